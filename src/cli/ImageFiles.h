// The image files of read, verify, write, program and backup as raw
// binary, Intel HEX or S-records: where a text image's records land in the
// region, and the base addresses the window keeps per region name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ImageFile.h"

namespace ulvane::cli {

// The bases kept per region name in the settings the window shares.
// Names are the interface's, as its region records carry them.
class TBaseTable {
 public:
  // Reads the group "ImageBase" of the settings.
  static TBaseTable FromSettings();
  std::optional<uint32_t> Of(const std::string& regionName) const;
  // Keeps base for the region in the settings, as the window does when it
  // loads a text image, so that a later save lands where the load came from.
  void Keep(const std::string& regionName, uint32_t base) const;

 private:
  std::map<std::string, uint32_t> bases_;  // by settings key
};

// The base a save writes at: the one given, else the one kept, else 0.
uint32_t SaveBase(std::optional<uint32_t> given, std::optional<uint32_t> remembered);

// "hex", "srec" or "bin", as --format names them.
const char* FormatName(TImageFormat format);
// The extension backup gives a region's file.
const char* FormatExtension(TImageFormat format);

}  // namespace ulvane::cli
