#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "GuiSupport.h"

namespace ulvane::test {
namespace {

using Bytes = std::vector<uint8_t>;

class BufferFilesTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    form = MakeForm();
    answerer->boxes.clear();
  }

  void WriteFile(const QString& path, const Bytes& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
  }
  Bytes ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray a = f.readAll();
    return Bytes(a.begin(), a.end());
  }
  void SetBuffer(const Bytes& bytes) {
    form->AllocateBuffer(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), form->Buffer().Data());
  }
  Bytes BufferBytes() { return Bytes(form->Buffer().Data(), form->Buffer().Data() + form->Buffer().Size()); }

  // Runs a file command whose dialog picks path; after picking, then() runs
  // before the command goes on.
  void RunFileCommand(QAction* command, const QString& path, std::function<void()> then = {}) {
    answerer->OnDialog([path, then](QDialog* d) {
      auto* dialog = static_cast<QFileDialog*>(d);
      // selectFile clears the selection left from the last use but leaves a
      // focused name field alone: type the name too.
      dialog->selectFile(path);
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      name->setText(path);
      static_cast<QDialog*>(dialog)->accept();
      if (then) then();
    });
    command->trigger();
    EXPECT_EQ(answerer->dialogsSeen, 1);
  }
  QStringList LogSince(int from) { return LogLines(*form).mid(from); }

  QTemporaryDir dir;
  std::unique_ptr<TMainForm> form;
};

TEST_F(BufferFilesTest, AFileOfTheBufferSizeLoadsWithoutAQuestion) {
  SetBuffer(Bytes(4));
  const QString path = dir.filePath("word.bin");
  WriteFile(path, {0x78, 0x56, 0x34, 0x12});
  const int before = int(LogLines(*form).size());
  RunFileCommand(form->cmFileOpen, path);
  EXPECT_TRUE(answerer->boxes.empty());
  EXPECT_EQ(BufferBytes(), (Bytes{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(LogSince(before), (QStringList{QStringLiteral("Opening file [%1]...").arg(path),
                                           "Loaded 4 bytes, CRC32 = DF8A8A2B"}));
  EXPECT_EQ(form->BufferCrc(), 0xDF8A8A2Bu);
  EXPECT_TRUE(form->pbDump->RowText(0).startsWith(" 000000 | 78 56 34 12 "));
}

struct TSizeCase {
  const char* name;
  Bytes buffer;
  Bytes file;
  const char* answer;
  Bytes after;
  const char* loaded;  // "" when nothing is logged after the opening line
};

TEST_F(BufferFilesTest, ADifferentSizeAsksFirst) {
  const TSizeCase cases[] = {
      {"shorter, yes", Bytes(8, 0xEE), {'a', 'b', 'c', 'd', 'e'}, "&Yes",
       {'a', 'b', 'c', 'd', 'e', 0xEE, 0xEE, 0xEE}, "Loaded 5 bytes, CRC32 = "},
      {"longer, yes", Bytes(4, 0x00), {'a', 'b', 'c', 'd', 'e', 'f'}, "&Yes", {'a', 'b', 'c', 'd'},
       "Loaded 4 bytes, CRC32 = A62F1C36"},
      {"longer, no", Bytes(4, 0x11), {'a', 'b', 'c', 'd', 'e', 'f'}, "&No", Bytes(4, 0x11), ""},
      {"closed", Bytes(4, 0x11), {'a', 'b'}, "<close>", Bytes(4, 0x11), ""},
      {"no buffer yet", {}, {1, 2, 3}, "&Yes", {}, "Loaded 0 bytes, CRC32 = FFFFFFFF"},
  };
  for (const TSizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetBuffer(c.buffer);
    answerer->boxes.clear();
    answerer->dialogsSeen = 0;
    const QString path = dir.filePath(QString::fromLatin1(c.name) + ".bin");
    WriteFile(path, c.file);
    const int before = int(LogLines(*form).size());
    answerer->AnswerNext(QString::fromLatin1(c.answer));
    RunFileCommand(form->cmFileOpen, path);
    ASSERT_EQ(answerer->boxes.size(), 1u);
    EXPECT_EQ(answerer->boxes[0].caption, "Warning");
    EXPECT_EQ(answerer->boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answerer->boxes[0].text, "File size is not equal to buffer size. Continue?");
    EXPECT_EQ(answerer->boxes[0].buttons, (QStringList{"&Yes", "&No"}));
    EXPECT_EQ(BufferBytes(), c.after);
    const QStringList lines = LogSince(before);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], QStringLiteral("Opening file [%1]...").arg(path));
    if (*c.loaded) {
      ASSERT_EQ(lines.size(), 2);
      EXPECT_TRUE(lines[1].startsWith(QLatin1String(c.loaded))) << lines[1].toStdString();
    } else {
      EXPECT_EQ(lines.size(), 1);
    }
  }
}

TEST_F(BufferFilesTest, TheCrcOfAShortLoadCoversTheWholeBuffer) {
  SetBuffer(Bytes(8, 0xFF));
  const QString path = dir.filePath("short.bin");
  WriteFile(path, {0xFF, 0xFF, 0xFF, 0xFF});
  answerer->AnswerNext("&Yes");
  RunFileCommand(form->cmFileOpen, path);
  // Two words of FF, although the file held only one.
  EXPECT_EQ(LastLogLine(*form), "Loaded 4 bytes, CRC32 = C704DD7B");
}

TEST_F(BufferFilesTest, LoadingEndsEditing) {
  SetBuffer(Bytes(16));
  form->EnterEditMode();
  const QString path = dir.filePath("sixteen.bin");
  WriteFile(path, Bytes(16, 0x5A));
  RunFileCommand(form->cmFileOpen, path);
  EXPECT_FALSE(form->Editing());
  EXPECT_TRUE(form->sb->isEnabled());
  EXPECT_EQ(BufferBytes(), Bytes(16, 0x5A));
}

TEST_F(BufferFilesTest, AFileThatCannotBeOpenedShowsTheGeneralErrorBox) {
  SetBuffer({1, 2, 3, 4});
  const QString path = dir.filePath("vanishing.bin");
  WriteFile(path, {9, 9, 9, 9});
  RunFileCommand(form->cmFileOpen, path, [path] { QFile::remove(path); });
  ASSERT_EQ(answerer->boxes.size(), 1u);
  EXPECT_EQ(answerer->boxes[0].caption, "Ulvane Programmer");
  EXPECT_EQ(answerer->boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(answerer->boxes[0].text,
            QStringLiteral("Cannot open file \"%1\". No such file or directory.").arg(path));
  EXPECT_EQ(BufferBytes(), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(LastLogLine(*form), QStringLiteral("Opening file [%1]...").arg(path));
}

TEST_F(BufferFilesTest, AFileThatFailsWhileBeingReadLeavesTheBufferAsItWas) {
  // Opens, but every read of its first page fails with an I/O error.
  const QString path = dir.filePath("memory.bin");
  ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), path));
  SetBuffer({1, 2, 3, 4});
  answerer->AnswerNext("&Yes");  // its size is given as 0
  RunFileCommand(form->cmFileOpen, path);
  ASSERT_EQ(answerer->boxes.size(), 2u);
  EXPECT_EQ(answerer->boxes[1].caption, "Ulvane Programmer");
  EXPECT_EQ(answerer->boxes[1].icon, QMessageBox::Critical);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Cannot read file \"[^\"]+\"\\. .*Input/output error\\.$"))
                  .match(answerer->boxes[1].text)
                  .hasMatch())
      << answerer->boxes[1].text.toStdString();
  EXPECT_EQ(BufferBytes(), (Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(LastLogLine(*form).startsWith("Opening file [")) << LastLogLine(*form).toStdString();
}

TEST_F(BufferFilesTest, SaveWritesTheRawImageAndReplacesAnOldFile) {
  SetBuffer({0, 1, 2, 3, 4, 5, 6});
  const QString path = dir.filePath("image.bin");
  RunFileCommand(form->cmFileSave, path);
  EXPECT_EQ(ReadFile(path), (Bytes{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(LogLines(*form).mid(LogLines(*form).size() - 2),
            (QStringList{QStringLiteral("Saving file [%1]...").arg(path), "Saved 7 bytes"}));

  // Replacing asks (the dialog's own question), then writes the new image.
  SetBuffer({0xAA, 0xBB});
  answerer->dialogsSeen = 0;
  answerer->AnswerNext("&Yes");
  RunFileCommand(form->cmFileSave, path);
  EXPECT_EQ(ReadFile(path), (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(LastLogLine(*form), "Saved 2 bytes");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"image.bin"});

  // A name without extension gets ".bin"; an empty buffer saves an empty file.
  form->AllocateBuffer(0);
  answerer->dialogsSeen = 0;
  RunFileCommand(form->cmFileSave, dir.filePath("empty"));
  EXPECT_TRUE(QFile::exists(dir.filePath("empty.bin")));
  EXPECT_EQ(QFileInfo(dir.filePath("empty.bin")).size(), 0);
  EXPECT_EQ(LastLogLine(*form), "Saved 0 bytes");
}

TEST_F(BufferFilesTest, AFileThatCannotBeCreatedShowsTheGeneralErrorBox) {
  SetBuffer({1, 2});
  const QString sub = dir.filePath("sub");
  ASSERT_TRUE(QDir().mkpath(sub));
  const QString path = sub + "/out.bin";
  RunFileCommand(form->cmFileSave, path, [sub] { QDir(sub).removeRecursively(); });
  ASSERT_EQ(answerer->boxes.size(), 1u);
  EXPECT_EQ(answerer->boxes[0].caption, "Ulvane Programmer");
  EXPECT_TRUE(answerer->boxes[0].text.startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(path)))
      << answerer->boxes[0].text.toStdString();
  EXPECT_TRUE(answerer->boxes[0].text.endsWith(".")) << answerer->boxes[0].text.toStdString();
  EXPECT_EQ(LastLogLine(*form), QStringLiteral("Saving file [%1]...").arg(path));
}

TEST_F(BufferFilesTest, AWriteThatFailsPartWayKeepsThePreviousFile) {
  const QString path = dir.filePath("precious.bin");
  const Bytes old(100, 0x42);
  WriteFile(path, old);
  SetBuffer(Bytes(256 * 1024, 0x17));
  // A file size limit makes the write fail after the first part.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  answerer->AnswerNext("&Yes");  // replace it
  RunFileCommand(form->cmFileSave, path);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(ReadFile(path), old);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"precious.bin"});
  ASSERT_EQ(answerer->boxes.size(), 2u);
  EXPECT_TRUE(answerer->boxes[1].text.startsWith(QStringLiteral("Cannot write file \"%1\".").arg(path)))
      << answerer->boxes[1].text.toStdString();
  EXPECT_NE(LastLogLine(*form).left(5), "Saved");
}

// Each dialog opens where the file last chosen in it lies, also when the
// user typed that file's full path: a bare name typed next lands there.
TEST_F(BufferFilesTest, TheDialogsOpenInTheFolderOfTheFileLastChosen) {
  const QString browsed = dir.filePath("browsed"), typed = dir.filePath("typed");
  ASSERT_TRUE(QDir().mkpath(browsed));
  ASSERT_TRUE(QDir().mkpath(typed));
  for (const QString& folder : {browsed, typed})
    for (const char* name : {"first.bin", "second.bin", "third.bin"}) WriteFile(folder + '/' + name, {7, 7});
  SetBuffer({1, 2});
  struct TCase {
    const char* name;
    QAction* command;
  };
  for (const TCase& c : {TCase{"Open", form->cmFileOpen}, TCase{"Save", form->cmFileSave}}) {
    SCOPED_TRACE(c.name);
    // Types name into the dialog's name field, after moving the dialog to
    // folder when one is given, and says where the dialog opened.
    auto pick = [&](const QString& folder, const QString& name) {
      QString opened;
      answerer->dialogsSeen = 0;
      if (c.command == form->cmFileSave) answerer->AnswerNext("&Yes");  // replace it
      answerer->OnDialog([&](QDialog* d) {
        auto* dialog = static_cast<QFileDialog*>(d);
        opened = dialog->directory().absolutePath();
        if (!folder.isEmpty()) dialog->setDirectory(folder);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        field->selectAll();
        QTest::keyClicks(field, name);
        QTest::keyClick(field, Qt::Key_Return);
      });
      const int before = int(LogLines(*form).size());
      c.command->trigger();
      EXPECT_EQ(answerer->dialogsSeen, 1);
      const QStringList lines = LogSince(before);
      EXPECT_FALSE(lines.isEmpty());
      return std::pair(opened, lines.value(0));
    };
    const QString verb = QLatin1String(c.command == form->cmFileOpen ? "Opening" : "Saving");
    auto chosen = [&](const QString& path) { return QStringLiteral("%1 file [%2]...").arg(verb, path); };

    EXPECT_EQ(pick(browsed, "first.bin").second, chosen(browsed + "/first.bin"));
    EXPECT_EQ(pick({}, typed + "/second.bin"), std::pair(browsed, chosen(typed + "/second.bin")));
    EXPECT_EQ(pick({}, "third.bin"), std::pair(typed, chosen(typed + "/third.bin")));
  }
}

// Saving over a file the user may write works in a folder where the user
// may not create files, where no temporary file can go beside it.
TEST_F(BufferFilesTest, SaveReplacesAWritableFileInAFolderThatIsNotWritable) {
  const QString folder = dir.filePath("locked");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = folder + "/image.bin";
  WriteFile(path, Bytes(100, 0x42));
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
  // For the superuser permissions do not count: the save runs as nobody on
  // this thread then, which leaves both the file and the folder's search
  // open and the folder's writing closed.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ::setfsuid(65534);
    if (::setfsuid(uid_t(-1)) != 65534)
      GTEST_SKIP() << "running as root without the right to change the file system user";
  }
  QFile probe(folder + "/probe");
  const bool folderRefuses = !probe.open(QIODevice::WriteOnly);
  if (!folderRefuses) probe.remove();

  SetBuffer({0xAA, 0xBB, 0xCC});
  answerer->AnswerNext("&Yes");  // replace it
  RunFileCommand(form->cmFileSave, path);
  if (root) ::setfsuid(0);
  ::chmod(QFile::encodeName(folder).constData(), 0755);

  ASSERT_TRUE(folderRefuses) << "the folder could be written";
  // Only the question whether to replace the file.
  ASSERT_GE(answerer->boxes.size(), 1u);
  EXPECT_EQ(answerer->boxes.size(), 1u) << answerer->boxes.back().text.toStdString();
  EXPECT_EQ(ReadFile(path), (Bytes{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(LastLogLine(*form), "Saved 3 bytes");
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"image.bin"});
}

TEST_F(BufferFilesTest, FillAndSwapChangeWholeWordsAndRepaint) {
  SetBuffer({1, 2, 3, 4, 5, 6});
  form->cmBufferFill->trigger();
  EXPECT_EQ(BufferBytes(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 5, 6}));
  EXPECT_TRUE(form->pbDump->RowText(0).startsWith(" 000000 | FF FF FF FF 05 06 "));

  SetBuffer({1, 2, 3, 4, 5});
  form->cmBufferSwap->trigger();
  EXPECT_EQ(BufferBytes(), (Bytes{4, 3, 2, 1, 5}));
  EXPECT_TRUE(form->pbDump->RowText(0).startsWith(" 000000 | 04 03 02 01 05 "));
  form->cmBufferSwap->trigger();
  EXPECT_EQ(BufferBytes(), (Bytes{1, 2, 3, 4, 5}));

  // Neither logs nor touches the CRC.
  const int lines = int(LogLines(*form).size());
  const uint32_t crc = form->BufferCrc();
  form->cmBufferFill->trigger();
  form->cmBufferSwap->trigger();
  EXPECT_EQ(int(LogLines(*form).size()), lines);
  EXPECT_EQ(form->BufferCrc(), crc);
}

TEST_F(BufferFilesTest, AllocationSetsTheSizeLabelAndZeroes) {
  EXPECT_EQ(form->mBufferSize->text(), "n/a");
  SetBuffer(Bytes(0x4000, 0x33));
  EXPECT_EQ(form->mBufferSize->text(), "0x4000");
  form->AllocateBuffer(0x4000);
  EXPECT_EQ(BufferBytes(), Bytes(0x4000, 0));
  form->AllocateBuffer(0xABC);
  EXPECT_EQ(form->mBufferSize->text(), "0xABC");
}

TEST_F(BufferFilesTest, AnAllocationThatFailsLeavesAnEmptyBufferAndSaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' allocators end the process on an allocation the system
  // refuses rather than throwing std::bad_alloc, and their shadow memory
  // does not fit under a capped address space anyway.
  GTEST_SKIP() << "not under a sanitizer";
#endif
  SetBuffer(Bytes(64, 0x99));
  ASSERT_TRUE(UnderCappedAddressSpace([&] { form->AllocateBuffer(0xFFFFFFFF); }));

  EXPECT_EQ(form->Buffer().Size(), 0u);
  EXPECT_EQ(form->mBufferSize->text(), "0x0");
  EXPECT_EQ(form->sb->maximum(), 0);
  EXPECT_EQ(form->pbDump->RowText(0), "");
  ASSERT_EQ(answerer->boxes.size(), 1u);
  EXPECT_EQ(answerer->boxes[0].caption, "Error");
  EXPECT_EQ(answerer->boxes[0].text, "Not enough memory for a buffer of 4294967295 bytes");
  EXPECT_EQ(LastLogLine(*form), "Not enough memory for a buffer of 4294967295 bytes");
  // Editing and filling the empty buffer touch nothing.
  form->EnterEditMode();
  form->cmBufferFill->trigger();
  EXPECT_EQ(form->Buffer().Size(), 0u);
}

}  // namespace
}  // namespace ulvane::test

namespace ulvane::test {
namespace {

struct TOddFileCase {
  const char* name;
  std::function<QString(const QString& dir)> make;  // returns the path to choose
  const char* loaded;                              // the log line after the question
};

// Files a user can pick that are not plain images of the buffer's size:
// each asks the size question and loads what there is, without hanging and
// without touching bytes the file does not reach.
TEST_F(BufferFilesTest, OddFilesAskAndLoadOnlyWhatTheyHold) {
  const TOddFileCase cases[] = {
      {"empty file",
       [](const QString& dir) {
         QFile f(dir + "/empty.bin");
         f.open(QIODevice::WriteOnly);
         return f.fileName();
       },
       "Loaded 0 bytes, CRC32 = "},
      {"named pipe with no writer",
       [](const QString& dir) {
         const QString p = dir + "/pipe.bin";
         EXPECT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
         return p;
       },
       "Loaded 0 bytes, CRC32 = "},
      // Its size is the buffer size modulo 2^32: only a 64-bit comparison asks.
      {"sparse file of 4 GiB and 8 bytes",
       [](const QString& dir) {
         QFile f(dir + "/huge.bin");
         f.open(QIODevice::WriteOnly);
         f.resize((qint64(1) << 32) + 8);
         return f.fileName();
       },
       "Loaded 8 bytes, CRC32 = "},
  };
  for (const TOddFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetBuffer({1, 2, 3, 4, 5, 6, 7, 8});
    answerer->boxes.clear();
    answerer->dialogsSeen = 0;
    const QString path = c.make(dir.path());
    answerer->AnswerNext("&Yes");
    RunFileCommand(form->cmFileOpen, path);
    ASSERT_EQ(answerer->boxes.size(), 1u);
    EXPECT_EQ(answerer->boxes[0].text, "File size is not equal to buffer size. Continue?");
    EXPECT_TRUE(LastLogLine(*form).startsWith(QLatin1String(c.loaded))) << LastLogLine(*form).toStdString();
    if (QLatin1String(c.loaded).startsWith(QLatin1String("Loaded 0")))
      EXPECT_EQ(BufferBytes(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    else
      EXPECT_EQ(BufferBytes(), Bytes(8, 0));
  }
}

}  // namespace
}  // namespace ulvane::test
