// Intel HEX and S-record images against independent tools: files srec_cat
// and objcopy make load to the bytes they were made from, and files we
// write convert back with them to the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ImageFile.h"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string Hex(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08X", v);
  return s;
}

class ImageToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"srec_cat", "objcopy"})
      ASSERT_EQ(std::system((std::string("command -v ") + tool + " >/dev/null").c_str()), 0)
          << tool << " is missing: scripts/setup installs it (packages srecord, binutils)";
    std::string templ = (fs::temp_directory_path() / "ulvane-image-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir = templ;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Path(const std::string& name) const { return (dir / name).string(); }
  // Runs a shell command in the folder; its exit status, what it printed in
  // output.
  int Run(const std::string& command, std::string& output) {
    const int status = std::system(("cd '" + dir.string() + "' && " + command + " >tool.out 2>&1").c_str());
    output = Read("tool.out");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const std::string& name) {
    std::ifstream f(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  void Write(const std::string& name, const Bytes& data) {
    Write(name, std::string(data.begin(), data.end()));
  }

  // Random bytes with runs of 0xFF of several lengths, one at the end.
  static Bytes Image(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(gen());
    for (const auto& [from, length] : {std::pair<size_t, size_t>{n / 7, 100}, {n / 3, 31}, {n / 2, 32}, {n - 40, 40}})
      if (from + length <= n) std::fill_n(b.begin() + ptrdiff_t(from), length, 0xFF);
    return b;
  }

  fs::path dir;
};

struct TMadeBy {
  const char* name;
  TImageFormat format;
  std::string command;  // makes "made" from "image.bin"; %B is the base
  uint32_t base;
  size_t size;
};

TEST_F(ImageToolsTest, FilesTheToolsMakeLoadToTheBytesTheyWereMadeFrom) {
  const TMadeBy cases[] = {
      {"srec_cat Intel HEX", TImageFormat::IntelHex, "srec_cat image.bin -binary -offset %B -o made -intel", 0x0800FFE1,
       70013},
      {"srec_cat Intel HEX, 16 bytes a record", TImageFormat::IntelHex,
       "srec_cat image.bin -binary -offset %B -o made -intel -obs=16", 0x00FF0000, 0x20000},
      {"srec_cat S37 with count, no end record", TImageFormat::SRecord,
       "srec_cat image.bin -binary -offset %B -o made -motorola", 0x0800FFE1, 70013},
      {"srec_cat S19, 64 bytes a record, start address", TImageFormat::SRecord,
       "srec_cat image.bin -binary -offset %B -o made -motorola -obs=64 -execution-start-address=0x1000", 0x1000,
       0xE000},
      {"srec_cat S28", TImageFormat::SRecord, "srec_cat image.bin -binary -offset %B -o made -motorola", 0x00F00000,
       0x12345},
      {"objcopy Intel HEX", TImageFormat::IntelHex,
       "objcopy -I binary -O ihex --change-addresses %B image.bin made", 0x0800FFE1, 70013},
      // Below 1 MiB objcopy gives segment addresses.
      {"objcopy Intel HEX with segments", TImageFormat::IntelHex,
       "objcopy -I binary -O ihex --change-addresses %B image.bin made", 0x8000, 70013},
      {"objcopy S-records", TImageFormat::SRecord, "objcopy -I binary -O srec --change-addresses %B image.bin made",
       0x0800FFE1, 70013},
      {"objcopy S3 forced, 64 bytes a record", TImageFormat::SRecord,
       "objcopy -I binary -O srec --srec-forceS3 --srec-len=64 --change-addresses %B image.bin made", 0x1000, 3000},
  };
  unsigned seed = 1;
  for (const TMadeBy& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = Image(c.size, seed++);
    Write("image.bin", image);
    std::string command = c.command, output;
    command.replace(command.find("%B"), 2, Hex(c.base));
    ASSERT_EQ(Run(command, output), 0) << command << ": " << output;

    Bytes buffer(c.size, 0x00);
    TImageLoad load;
    TImageFault fault;
    ASSERT_TRUE(LoadImageText(c.format, Read("made"), c.base, buffer, load, fault))
        << "line " << fault.line << ": " << fault.reason;
    EXPECT_TRUE(buffer == image);
    EXPECT_EQ(load.covered, c.size);
    // Without a base given, the suggested one finds the file in a region
    // of a power of two that holds it.
    uint32_t region = 1;
    while (c.base % region + c.size > region) region <<= 1;
    buffer.assign(region, 0);
    ASSERT_TRUE(LoadImageText(c.format, Read("made"), std::nullopt, buffer, load, fault)) << fault.reason;
    EXPECT_EQ(load.base, c.base - c.base % region);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer.begin() + ptrdiff_t(c.base - load.base)));
  }
}

struct TOurs {
  uint32_t base;
  size_t size;
};

TEST_F(ImageToolsTest, FilesWeWriteConvertBackWithTheToolsToTheSameBytes) {
  // S1, S2, S3 across 24 bits, and Intel HEX across 64 KiB.
  const TOurs cases[] = {{0x1000, 3000}, {0x20000, 5000}, {0x00FF8000, 0x9000}, {0x0800FFE1, 70013}};
  unsigned seed = 100;
  for (const TOurs& c : cases)
    for (TImageFormat format : {TImageFormat::IntelHex, TImageFormat::SRecord})
      for (bool skip : {false, true}) {
        const bool hex = format == TImageFormat::IntelHex;
        SCOPED_TRACE(testing::Message() << Hex(c.base) << " + " << c.size << (hex ? " hex" : " srec")
                                        << (skip ? " skipping FF" : ""));
        const Bytes image = Image(c.size, seed++);
        Write("image.bin", image);
        std::string text, reason, output;
        ASSERT_TRUE(WriteImageText(format, image.data(), uint32_t(c.size), c.base, {skip, "ulvane"}, text, reason));
        Write("ours", text);

        // srec_cat says nothing about a file it finds in order, and fills
        // what was left out with 0xFF as the buffer had it.
        const std::string end = Hex(uint32_t(c.base + c.size));
        ASSERT_EQ(Run(std::string("srec_cat ours ") + (hex ? "-intel" : "-motorola") + " -fill 0xFF " + Hex(c.base) +
                          " " + end + " -offset -" + Hex(c.base) + " -o back.bin -binary",
                      output),
                  0)
            << output;
        EXPECT_EQ(output, "");
        EXPECT_TRUE(Read("back.bin") == Read("image.bin"));

        if (skip) continue;
        ASSERT_EQ(Run(std::string("objcopy -I ") + (hex ? "ihex" : "srec") + " -O binary ours back.bin", output), 0)
            << output;
        EXPECT_TRUE(Read("back.bin") == Read("image.bin"));
      }
}

}  // namespace
}  // namespace ulvane
