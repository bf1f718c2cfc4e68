// The files ulvane reads and writes: an image read whole before anything is
// sent, and results written to a temporary file that takes its name only
// when everything is in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulvane::cli {

// Reads a whole file that is not a folder: a regular file, or a pipe or a
// terminal to its end, waiting for its writer as cat does. More than limit
// bytes are refused, a regular file before it is read. kExitOk, kExitFile
// with the reason, or kExitInterrupted.
int ReadWholeFile(const std::string& path, uint64_t limit, std::vector<uint8_t>& data, std::string& reason);

// A file that appears under its name only on Commit; until then, and after
// a failure, only a hidden temporary file in the same folder exists, and it
// is removed when this goes. A symbolic link is followed: its target is
// replaced and the link stays. A folder or an existing file that is not a
// regular one (a device, a FIFO, a socket) is refused at once.
class TOutputFile {
 public:
  explicit TOutputFile(std::string path);
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // False when the temporary file could not be made; reason says why.
  bool Ready(std::string& reason) const;
  bool Commit(const uint8_t* data, size_t size, std::string& reason);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string target_;  // path_, its links followed
  std::string temporary_;
  int fd_ = -1;
  int error_ = 0;
  int slot_ = -1;  // in the list of live temporary files
};

// Unlinks every temporary file of a TOutputFile still alive. Only
// async-signal-safe calls: for a signal handler that ends the program
// without the destructors.
void RemoveTemporaryFiles() noexcept;

// The list of live temporary files RemoveTemporaryFiles goes through, for
// TOutputFile on each platform: a slot for path (UTF-8), -1 when full.
int RegisterTemporary(const std::string& path);
void ForgetTemporary(int slot);
// Removes the file at a UTF-8 path with async-signal-safe calls only; one
// per platform.
void RemoveFileNow(const char* path) noexcept;

// What both platforms' ReadWholeFile share: the limit, the memory and the
// words for them. Each call returns kExitOk to go on, or kExitFile with
// data emptied and reason set.
class TWholeRead {
 public:
  TWholeRead(uint64_t limit, std::vector<uint8_t>& data, std::string& reason)
      : limit_(limit), data_(data), reason_(reason) {}
  // A file that tells its size: one too large is refused unread, and the
  // room for the rest is taken at once.
  int Expect(uint64_t size);
  // One piece as it was read; a pipe or a device that never ends is
  // stopped one piece past the limit.
  int Add(const uint8_t* piece, size_t size);

 private:
  int Fail(std::string reason);
  int TooLarge();

  uint64_t limit_;
  std::vector<uint8_t>& data_;
  std::string& reason_;
};

// FILE with the port's name before its extension: dump.bin, COM3 gives
// dump.COM3.bin.
std::string PortFileName(const std::string& path, const std::string& port);
// Lower-case letters, digits and single hyphens: a name that is safe in any
// shell and on any file system.
std::string Slug(const std::string& text);
// The folder exists and holds anything at all.
bool FolderHoldsFiles(const std::string& path);
std::string Sha256Hex(const uint8_t* data, size_t size);
// Now, as 2024-05-01T12:00:00Z.
std::string UtcNow();
// This computer's name, as the network knows it.
std::string HostName();

// Adds text, whole lines, to the end of the record at path: one write of
// all of it, on disk before this returns, so that lines from several
// threads and processes never mix and none is lost in a power cut. path is
// made when missing, with 0644 less the umask as any other file. Empty
// text only checks that the record can be opened for adding. False with
// the reason when nothing, or not all of text, went in.
bool AppendRecord(const std::string& path, const std::string& text, std::string& reason);

}  // namespace ulvane::cli
