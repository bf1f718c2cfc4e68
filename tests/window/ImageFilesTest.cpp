// Intel HEX and S-record files through the window's Open and Save dialogs:
// the format the user chose, the base address question, the log, faults;
// and, against the simulated target, a file another tool made goes to the
// target, comes back and is saved for that tool again.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "BaseAddressD.h"
#include "GuiSupport.h"
#include "ImageFile.h"
#include "SimProcess.h"
#include "Stm32Crc.h"

namespace ulvane::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The entries of the file dialogs, in their order.
enum TEntry { kBinary = 0, kIntelHex = 1, kSRecord = 2, kAllFiles = 3, kKeepEntry = -1 };

// 01 02 03 04 at 0x08000010 (with a linear address record).
const QByteArray kHexFile = ":020000040800F2\n:0400100001020304E2\n:00000001FF\n";
// The same as S-records.
const QByteArray kSrecFile = "S0030000FC\nS3090800001001020304D4\nS70500000000FA\n";

class ImageFilesTest : public TGuiTest {
 protected:
  void TearDown() override {
    form.reset();
    sim.reset();
    TGuiTest::TearDown();
  }

  void MakeWindow() {
    form = MakeForm();
    answerer->boxes.clear();
  }
  // A window on the simulator, connected to the target.
  void StartSim(std::vector<std::string> options = {}) {
    sim = std::make_unique<TSimProcess>(options);
    SavePort(1, sim->Link());
    form = MakeForm(1000ms);
    ASSERT_TRUE(form->Port().IsOpen());
    ConnectTarget(*form);
    ASSERT_EQ(LastLogLine(*form), "Agent: Ulvane flash agent, v1.4");
  }
  void Choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
  }
  void SetBuffer(const Bytes& bytes) {
    form->AllocateBuffer(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), form->Buffer().Data());
  }
  Bytes BufferBytes() { return Bytes(form->Buffer().Data(), form->Buffer().Data() + form->Buffer().Size()); }
  void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QStringList LogSince(int from) { return LogLines(*form).mid(from); }

  // File > Open... or File > Save...: chooses entry in the dialog's list of
  // file types as a user does (kKeepEntry leaves it), types path and
  // accepts. base answers the base question, which must come then: "" takes
  // the suggestion, "<cancel>" cancels, anything else is typed over it;
  // without base no question may come.
  void RunFileCommand(QAction* command, const QString& path, int entry, std::optional<QString> base = std::nullopt) {
    answerer->dialogsSeen = 0;
    suggested.clear();
    regionText.clear();
    answerer->OnDialog([path, entry](QDialog* d) {
      auto* dialog = qobject_cast<QFileDialog*>(d);
      ASSERT_NE(dialog, nullptr);
      if (entry != kKeepEntry) {
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        // What a click on an entry of the list sends.
        types->setCurrentIndex(entry);
        emit types->activated(entry);
        emit types->textActivated(types->currentText());
      }
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      name->setText(path);
      static_cast<QDialog*>(dialog)->accept();
    });
    if (base)
      answerer->OnDialog([this, base](QDialog* d) {
        auto* ask = qobject_cast<TBaseAddressD*>(d);
        ASSERT_NE(ask, nullptr);
        EXPECT_EQ(ask->windowTitle(), "Base address");
        suggested = ask->eBase->text();
        regionText = ask->mRegion->text();
        if (*base == "<cancel>") {
          ask->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
          return;
        }
        if (!base->isEmpty()) ask->eBase->setText(*base);
        ask->findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
      });
    command->trigger();
    EXPECT_EQ(answerer->dialogsSeen, base ? 2 : 1);
  }

  static QString Crc(const Bytes& b) {
    return QString::asprintf("%08X", Crc32Block(0xFFFFFFFF, b.data(), int32_t(b.size() / 4)));
  }
  static QString SrecCat() {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
    EXPECT_FALSE(tool.isEmpty()) << "srec_cat is missing: scripts/setup installs it (package srecord)";
    return tool;
  }

  QTemporaryDir dir;
  TLeaveProgressAlone progress;
  std::unique_ptr<TSimProcess> sim;
  std::unique_ptr<TMainForm> form;
  QString suggested, regionText;  // what the last base question showed
};

TEST_F(ImageFilesTest, BothDialogsOfferTheImageFormatsAfterBinaryAndTheirExtensions) {
  MakeWindow();
  const QStringList entries{"Binary file (*.bin)", "Intel HEX (*.hex *.ihx)",
                            "Motorola S-record (*.s19 *.s28 *.s37 *.srec *.mot)", "All files (*)"};
  EXPECT_EQ(form->OpenDialog->nameFilters(), entries);
  EXPECT_EQ(form->SaveDialog->nameFilters(), entries);
  EXPECT_EQ(form->SaveDialog->selectedNameFilter(), entries[0]);

  // A name typed without an extension gets the chosen format's, and the
  // file is in that format.
  SetBuffer({1, 2, 3, 4});
  struct TCase {
    int entry;
    const char* file;
    const char* starts;
    const char* saved;
  };
  const TCase cases[] = {
      {kIntelHex, "plain.hex", ":020000040800F2\n:0400000001020304", "Saved 4 bytes at base 0x08000000"},
      {kSRecord, "plain.srec", "S0030000FC\nS30908000000", "Saved 4 bytes at base 0x08000000"},
      {kBinary, "plain.bin", "\x01\x02\x03\x04", "Saved 4 bytes"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    // Before a region is chosen no base is kept: each image save asks.
    RunFileCommand(form->cmFileSave, dir.filePath("plain"), c.entry,
                   c.entry == kBinary ? std::nullopt : std::optional<QString>("08000000"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{c.file});
    EXPECT_TRUE(ReadFile(dir.filePath(c.file)).startsWith(c.starts)) << ReadFile(dir.filePath(c.file)).toStdString();
    EXPECT_EQ(LastLogLine(*form), c.saved);
    if (c.entry != kBinary) {
      EXPECT_EQ(suggested, "00000000");
    }
  }
}

TEST_F(ImageFilesTest, TheFormatFollowsTheChosenEntryElseTheExtension) {
  MakeWindow();
  struct TCase {
    const char* name;
    int entry;
    const char* file;
    QByteArray content;
    const char* result;  // the last log line
  };
  const TCase cases[] = {
      {"Intel HEX chosen, any name", kIntelHex, "image.txt", kHexFile, "Loaded 4 bytes at base 0x08000000, CRC32 = "},
      {"all files, .s19", kAllFiles, "image.s19", kSrecFile, "Loaded 4 bytes at base 0x08000000, CRC32 = "},
      {"all files, .IHX", kAllFiles, "image.IHX", kHexFile, "Loaded 4 bytes at base 0x08000000, CRC32 = "},
      {"S-record chosen, .hex", kSRecord, "image.hex", kHexFile,
       "Load failed at line 1: no 'S' at the start of the record"},
  };
  const Bytes loaded = [] {
    Bytes b(0x20, 0xFF);
    std::copy_n(Bytes{1, 2, 3, 4}.begin(), 4, b.begin() + 0x10);
    return b;
  }();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetBuffer(Bytes(0x20, 0x77));
    answerer->boxes.clear();
    const QString path = dir.filePath(c.file);
    WriteFile(path, c.content);
    const int before = int(LogLines(*form).size());
    const bool loads = QLatin1String(c.result).startsWith(QLatin1String("Loaded"));
    RunFileCommand(form->cmFileOpen, path, c.entry, loads ? std::optional<QString>("") : std::nullopt);
    const QStringList lines = LogSince(before);
    ASSERT_EQ(lines.size(), 2) << lines.join(" | ").toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Opening file [%1]...").arg(path));
    EXPECT_TRUE(lines[1].startsWith(QLatin1String(c.result))) << lines[1].toStdString();
    if (loads) {
      EXPECT_EQ(suggested, "08000000");
      EXPECT_EQ(regionText, "Buffer of 0x20 bytes");
      EXPECT_TRUE(answerer->boxes.empty());
      EXPECT_EQ(BufferBytes(), loaded);
      // The CRC of the whole buffer, as a raw load gives it.
      EXPECT_EQ(lines[1].right(8), Crc(loaded));
      EXPECT_EQ(form->BufferCrc(), Crc(loaded).toUInt(nullptr, 16));
      EXPECT_TRUE(form->pbDump->RowText(1).startsWith(" 000010 | 01 02 03 04 FF ")) << form->pbDump->RowText(1).toStdString();
    } else {
      EXPECT_EQ(BufferBytes(), Bytes(0x20, 0x77));
    }
  }

  // Binary chosen: a raw load whatever the name, with its size question.
  SetBuffer(Bytes(0x20, 0x77));
  answerer->boxes.clear();
  answerer->AnswerNext("&No");
  RunFileCommand(form->cmFileOpen, dir.filePath("image.hex"), kBinary);
  ASSERT_EQ(answerer->boxes.size(), 1u);
  EXPECT_EQ(answerer->boxes[0].text, "File size is not equal to buffer size. Continue?");
}

TEST_F(ImageFilesTest, AFaultIsReportedWithItsLineAndTheBufferStaysAsItWas) {
  MakeWindow();
  struct TCase {
    const char* name;
    QByteArray content;
    std::optional<QString> base;  // the answer to the base question, if it comes
    QString fault;                // "line N: reason", or empty for none
    TEntry entry = kIntelHex;
  };
  const TCase cases[] = {
      {"a checksum, before any question", ":020000040800F2\n:0400100001020304E3\n:00000001FF\n", std::nullopt,
       "line 2: checksum E3, should be E2"},
      {"a record outside the base typed", kHexFile, "08000100",
       "line 2: 0x08000010-0x08000013 lies outside the region 0x08000100-0x0800011F"},
      {"two bytes for one address", ":020000040800F2\n:0400100001020304E2\n:020012000309E0\n:00000001FF\n", "",
       "line 3: 0x08000013 gets 09 here but 04 on line 2"},
      {"the question cancelled", kHexFile, "<cancel>", ""},
      // Loaded, these would fill the buffer with 0xFF for the next write.
      {"no data, before any question", ":020000040800F2\n:00000001FF\n", std::nullopt, "line 3: the file holds no data"},
      {"S-records cut short, before any question", kSrecFile.left(kSrecFile.lastIndexOf("S7")), std::nullopt,
       "line 3: the file ends without an end or count record", kSRecord},
  };
  Bytes before(0x20);
  for (size_t i = 0; i < before.size(); ++i) before[i] = uint8_t(i * 3);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetBuffer(before);
    const uint32_t crc = form->BufferCrc();
    form->EnterEditMode();
    answerer->boxes.clear();
    // A percent sign in the name stays as it is in the texts.
    const QString path = dir.filePath("faulty %2.hex");
    WriteFile(path, c.content);
    const int mark = int(LogLines(*form).size());
    RunFileCommand(form->cmFileOpen, path, c.entry, c.base);

    EXPECT_EQ(BufferBytes(), before);
    EXPECT_EQ(form->BufferCrc(), crc);
    EXPECT_TRUE(form->Editing());
    QStringList expected{QStringLiteral("Opening file [%1]...").arg(path)};
    if (c.fault.isEmpty()) {
      EXPECT_TRUE(answerer->boxes.empty());
    } else {
      expected << "Load failed at " + c.fault;
      ASSERT_EQ(answerer->boxes.size(), 1u);
      EXPECT_EQ(answerer->boxes[0].caption, "Ulvane Programmer");
      EXPECT_EQ(answerer->boxes[0].icon, QMessageBox::Critical);
      const QString line = c.fault.left(c.fault.indexOf(':')).replace("line", "Line");
      EXPECT_EQ(answerer->boxes[0].text,
                QStringLiteral("Cannot load file \"%1\". %2%3.").arg(path, line, c.fault.mid(c.fault.indexOf(':'))));
    }
    EXPECT_EQ(LogSince(mark), expected);
    form->LeaveEditMode();
  }
}

TEST_F(ImageFilesTest, AFileThatFailsWhileBeingReadAsksNothingAndLeavesTheBuffer) {
  MakeWindow();
  // Opens, but every read of its first page fails with an I/O error.
  const QString path = dir.filePath("memory.hex");
  ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), path));
  SetBuffer({1, 2, 3, 4});
  RunFileCommand(form->cmFileOpen, path, kIntelHex);
  ASSERT_EQ(answerer->boxes.size(), 1u);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Cannot read file \"[^\"]+\"\\. .*Input/output error\\.$"))
                  .match(answerer->boxes[0].text)
                  .hasMatch())
      << answerer->boxes[0].text.toStdString();
  EXPECT_EQ(BufferBytes(), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(LastLogLine(*form), QStringLiteral("Opening file [%1]...").arg(path));
}

TEST_F(ImageFilesTest, TheBaseIsKeptPerRegionNameSuggestedWhereTheFileFitsAndUsedForSaving) {
  StartSim();
  Choose(form->cbDevice, 1);  // the EEPROM, 32 KiB
  ASSERT_EQ(form->CurrentRegion().name, "EEPROM");
  // 01 02 03 04 at 0x00F08010.
  const QByteArray file = ":0200000400F00A\n:048010000102030462\n:00000001FF\n";
  const QString path = dir.filePath("eeprom.hex");
  WriteFile(path, file);

  // Rounded to the region's size; the user puts it elsewhere.
  RunFileCommand(form->cmFileOpen, path, kIntelHex, "f04000");
  EXPECT_EQ(suggested, "00F08000");
  EXPECT_EQ(regionText, "Region \"EEPROM\", 0x8000 bytes");
  EXPECT_TRUE(LastLogLine(*form).startsWith("Loaded 4 bytes at base 0x00F04000, CRC32 = ")) << LastLogLine(*form).toStdString();
  EXPECT_EQ(Bytes(form->Buffer().Data() + 0x4010, form->Buffer().Data() + 0x4014), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Settings()->value("ImageBase/EEPROM").toString(), "00F04000");

  // Next time the kept base is suggested, while the file fits there.
  RunFileCommand(form->cmFileOpen, path, kKeepEntry, "");
  EXPECT_EQ(suggested, "00F04000");
  const QString far = dir.filePath("far.hex");
  WriteFile(far, ":020000041000EA\n:0400100001020304E2\n:00000001FF\n");
  RunFileCommand(form->cmFileOpen, far, kKeepEntry, "<cancel>");
  EXPECT_EQ(suggested, "10000000");
  EXPECT_EQ(Settings()->value("ImageBase/EEPROM").toString(), "00F04000");

  // Saving uses the kept base without asking.
  const QString saved = dir.filePath("eeprom.s19");
  RunFileCommand(form->cmFileSave, saved, kSRecord);
  EXPECT_EQ(LastLogLine(*form), "Saved 32768 bytes at base 0x00F04000");
  TImageRecords records;
  TImageFault fault;
  const QByteArray text = ReadFile(saved);
  ASSERT_TRUE(records.Parse(TImageFormat::SRecord, std::string_view(text.constData(), size_t(text.size())), fault))
      << fault.reason;
  EXPECT_EQ(records.LowestAddress(), 0x00F04000u);
  // The header names the region.
  EXPECT_TRUE(text.startsWith("S0090000454550524F4D2E\n")) << text.left(40).toStdString();

  // Another region has a base of its own.
  Choose(form->cbDevice, 0);  // the program flash, 2 MiB
  RunFileCommand(form->cmFileOpen, path, kIntelHex, "");
  EXPECT_EQ(suggested, "00E00000");
  EXPECT_EQ(Settings()->value("ImageBase/Program flash").toString(), "00E00000");
  EXPECT_EQ(Settings()->value("ImageBase/EEPROM").toString(), "00F04000");
  // A region without a kept base asks when saving, from 0.
  Choose(form->cbRegion, 1);  // the shadow block
  RunFileCommand(form->cmFileSave, dir.filePath("shadow.hex"), kIntelHex, "FFFC00");
  EXPECT_EQ(suggested, "00000000");
  EXPECT_EQ(regionText, "Region \"Shadow block\", 0x400 bytes");
  EXPECT_EQ(LastLogLine(*form), "Saved 1024 bytes at base 0x00FFFC00");
  EXPECT_TRUE(ReadFile(dir.filePath("shadow.hex")).startsWith(":0200000400FFFB\n:20FC0000"));
  EXPECT_EQ(Settings()->value("ImageBase/Shadow block").toString(), "00FFFC00");
}

// The interface holds names one byte a character; the window shows and keys
// them as the command line does, so a base ulvane kept for "Zähler" is the
// window's too.
TEST_F(ImageFilesTest, ANameBeyondAsciiIsShownAndKeptAsTheCommandLineKeepsIt) {
  StartSim({"--region", "1.0:name=Z\u00e4hler"});
  Choose(form->cbDevice, 1);
  ASSERT_EQ(form->cbRegion->currentText(), QStringLiteral("Z\u00e4hler"));
  Settings()->setValue(QStringLiteral("ImageBase/Z\u00e4hler"), "00F04000");
  const QString path = dir.filePath("eeprom.hex");
  WriteFile(path, ":0200000400F00A\n:048010000102030462\n:00000001FF\n");
  RunFileCommand(form->cmFileOpen, path, kIntelHex, "");
  EXPECT_EQ(suggested, "00F04000");
  EXPECT_EQ(regionText, QStringLiteral("Region \"Z\u00e4hler\", 0x8000 bytes"));
  EXPECT_EQ(Bytes(form->Buffer().Data() + 0x4010, form->Buffer().Data() + 0x4014), (Bytes{1, 2, 3, 4}));
}

// A technician opens an S-record file another tool made, writes it to the
// target, reads the region back and saves it as Intel HEX, which the other
// tool reads back to the same bytes.
TEST_F(ImageFilesTest, AnSRecordFileFromAnotherToolGoesToTheTargetAndBackAsIntelHex) {
  const QString srecCat = SrecCat();
  ASSERT_FALSE(srecCat.isEmpty());
  StartSim();
  Choose(form->cbDevice, 1);  // the EEPROM, 32 KiB
  const Bytes image = RandomBytes(32768, 14);
  const std::string bin = dir.filePath("image.bin").toStdString();
  WriteBytes(bin, image);
  const QString made = dir.filePath("made.s19");
  std::string out;
  ASSERT_EQ(RunProgram({srecCat.toStdString(), bin, "-binary", "-offset", "0x00F08000", "-o", made.toStdString(),
                        "-motorola"},
                       &out),
            0)
      << out;

  RunFileCommand(form->cmFileOpen, made, kSRecord, "");
  EXPECT_EQ(suggested, "00F08000");
  EXPECT_EQ(LastLogLine(*form), "Loaded 32768 bytes at base 0x00F08000, CRC32 = " + Crc(image));

  answerer->AnswerNext("&Yes");
  form->cmDeviceWrite->trigger();
  EXPECT_TRUE(LastLogLine(*form).startsWith("Programming OK, 32768 bytes written")) << LastLogLine(*form).toStdString();
  Choose(form->cbRegion, 0);  // the same region again: the buffer is zeroed
  ASSERT_EQ(BufferBytes(), Bytes(32768, 0));
  form->cmDeviceRead->trigger();
  EXPECT_TRUE(LastLogLine(*form).startsWith("Successfully read 32768 bytes, CRC32 = " + Crc(image)))
      << LastLogLine(*form).toStdString();

  const QString saved = dir.filePath("back.hex");
  RunFileCommand(form->cmFileSave, saved, kIntelHex);
  EXPECT_EQ(LastLogLine(*form), "Saved 32768 bytes at base 0x00F08000");
  const std::string back = dir.filePath("back.bin").toStdString();
  ASSERT_EQ(RunProgram({srecCat.toStdString(), saved.toStdString(), "-intel", "-offset", "-0x00F08000", "-o", back,
                        "-binary"},
                       &out),
            0)
      << out;
  EXPECT_EQ(out, "");
  EXPECT_TRUE(ReadBytes(back) == image);
}

}  // namespace
}  // namespace ulvane::test
