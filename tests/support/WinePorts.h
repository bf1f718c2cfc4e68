// What the Windows tests need of the Linux side under Wine: COM port
// numbers that no parallel test shares, paths both sides can name, and
// Linux programs started from the Windows test.
#pragma once

#include <string>

namespace ulvane::test {

// A COM port number claimed for the lifetime of the object, so that no
// test running beside shares it.
class TComClaim {
 public:
  TComClaim();
  ~TComClaim();
  TComClaim(const TComClaim&) = delete;
  TComClaim& operator=(const TComClaim&) = delete;

  int Number() const { return number_; }
  // "\\.\COMn", what TCom opens.
  std::string PortPath() const;
  // The Linux path of its link, $WINEPREFIX/dosdevices/comn.
  std::string LinkPath() const;

 private:
  int number_ = 0;
  void* claim_ = nullptr;
};

// Z:\tmp\x <-> /tmp/x; a path that is not on Z: is returned unchanged.
std::string UnixPath(const std::string& windowsPath);
std::string WindowsPath(const std::string& unixPath);

// Single quotes for /bin/sh.
std::string ShellQuote(const std::string& s);

// Starts a Linux program; Wine tells neither when it ends nor how, so the
// caller learns that from what the program leaves behind.
bool StartLinux(const std::string& commandLine);

}  // namespace ulvane::test
