// Images as Intel HEX and Motorola S-record text: read into a buffer of a
// region's size through a base address, and written from one. Records carry
// absolute addresses, the buffer holds region offsets: byte i of the buffer
// is the byte at address base + i. No Qt, so that every front end shares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane {

enum class TImageFormat { Binary, IntelHex, SRecord };

// The format a file name stands for by its extension (".hex", ".ihx";
// ".s19", ".s28", ".s37", ".srec", ".mot"; any case); Binary for any other.
TImageFormat ImageFormatOfName(std::string_view fileName);
// The format a command line names: "bin", "hex" or "srec".
std::optional<TImageFormat> ImageFormatNamed(std::string_view name);

// Where a file is wrong: its line (counted from 1) and why.
struct TImageFault {
  size_t line = 0;
  std::string reason;
};

// The settings group both front ends keep each region's base in, and a
// region's name as the interface sends it as a key there: its text (as
// NameText gives it), where a slash would open a group of its own, so it,
// the backslash and the escape character are written as codes (%2F, %5C,
// %25). ImageBaseSetting is the group and the key together.
inline constexpr const char* kImageBaseGroup = "ImageBase";
std::string ImageBaseKey(std::string_view regionName);
std::string ImageBaseSetting(std::string_view regionName);

// The base a load suggests: the lowest record address rounded down to a
// multiple of the region size when that size is a power of two, else to
// 64 KiB.
uint32_t SuggestBase(uint32_t lowestAddress, uint32_t regionSize);

// The data records of one text image, every record checked on its own
// (characters, length, checksum, type) when parsed, and against the region
// when placed.
class TImageRecords {
 public:
  // Reads text as format (IntelHex or SRecord). False with the first fault
  // found; the records are then empty.
  bool Parse(TImageFormat format, std::string_view text, TImageFault& fault);

  bool HasData() const { return !pieces_.empty(); }
  // The lowest address a record gives a byte; 0 without data.
  uint32_t LowestAddress() const { return lowest_; }
  // Whether every byte the records give lies in [base, base + size).
  bool Fits(uint32_t base, uint32_t size) const;

  // Writes the records' bytes into out (size bytes) through base, 0xFF
  // where no record reaches. False with the first fault in the file's
  // order: a record outside [base, base + size), or one that gives an
  // address another byte than an earlier record did. covered is the count
  // of bytes the records reach. out is fully written either way, so callers
  // stage it.
  bool Place(uint32_t base, uint8_t* out, uint32_t size, uint64_t& covered, TImageFault& fault) const;

 private:
  struct TPiece {
    uint32_t address;
    uint32_t length;
    size_t at;  // into bytes_
    size_t line;
  };
  std::vector<TPiece> pieces_;
  std::vector<uint8_t> bytes_;
  uint32_t lowest_ = 0;
  uint64_t highestEnd_ = 0;  // one past the highest byte
};

// The base a load goes through: the one given; else the one kept for the
// region when every record fits there; else the suggestion from the lowest
// address.
uint32_t LoadBase(const TImageRecords& records, uint32_t regionSize, std::optional<uint32_t> given,
                  std::optional<uint32_t> remembered);

// What a load did.
struct TImageLoad {
  uint32_t base = 0;     // the base used
  uint64_t covered = 0;  // bytes the file gave
  uint32_t crc = 0;      // CRC-32 of the whole staged image, as a file load reports it
};

// A text image is loaded in stages, the same for every front end: Parse
// checks every record; LoadBase (or the user) chooses the base; PlaceImage
// makes the region's image from the records apart from the buffer, which
// the front end replaces only when it succeeded; ImageLoadedText is its log
// line. staged gets size bytes, 0xFF where no record reaches. A region too
// large for this computer's memory is a fault without a line.
bool PlaceImage(const TImageRecords& records, uint32_t base, uint32_t size, std::vector<uint8_t>& staged,
                TImageLoad& result, TImageFault& fault);
// "Loaded N bytes at base 0x%08X, CRC32 = %08X"
std::string ImageLoadedText(const TImageLoad& load);
// "Cannot load file "path". Line N: reason", without the line where none is
// to blame.
std::string ImageFaultText(std::string_view path, const TImageFault& fault);
// "Load failed at line N: reason"
std::string ImageFaultLogText(const TImageFault& fault);

// A base as the settings keep it under kImageBaseGroup: eight hex digits.
std::string ImageBaseText(uint32_t base);
std::optional<uint32_t> ImageBaseOfText(std::string_view text);

// Hex and S-record text larger than this is refused before it is read
// whole: 64 MiB is ample for the largest region in either format.
inline constexpr uint64_t kImageTextLimit = uint64_t(64) << 20;

// Loads text in format into buffer, whose size is the region's and stays
// so: through base when one is given, else through SuggestBase. Bytes no
// record reaches become 0xFF. On a fault buffer is left exactly as it was.
bool LoadImageText(TImageFormat format, std::string_view text, std::optional<uint32_t> base,
                   std::vector<uint8_t>& buffer, TImageLoad& result, TImageFault& fault);

struct TImageWriteOptions {
  // Leaves out runs of 0xFF that would fill at least one whole record:
  // erased flash needs no writing. The first record stays when all is
  // erased, as a file without data is refused.
  bool skipFF = false;
  // The text of the S-record header (S0); ignored for Intel HEX.
  std::string header;
};

// Bytes a record carries when written.
inline constexpr uint32_t kImageRecordBytes = 32;

// data (size bytes) as text records at base upward: S-records with an S0
// header, S1, S2 or S3 as the highest address needs and the matching end
// record; Intel HEX with extended linear address records and the end
// record. False with the reason when the image runs past 4 GiB.
bool WriteImageText(TImageFormat format, const uint8_t* data, uint32_t size, uint32_t base,
                    const TImageWriteOptions& options, std::string& text, std::string& reason);

}  // namespace ulvane
