/*
 * Tests the shadow editor dialog, which shows and edits a twelve-byte record at offset 0x1D8 of
 * the form's buffer: eight single-byte password fields in eP, then two 16-bit control words shown
 * high byte first. The fixture fills a 0x4000-byte buffer with a pattern and keeps a copy in
 * before, so ExpectRecord can require that only the record's twelve bytes changed. Run registers
 * the answer for the modal dialog, fires cmShadowEditorClick and rejects the dialog if the action
 * left it open. The cases cover display, state labels, focus order, which ways of closing store
 * edits, hex parsing and buffers too small for the record.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "GuiSupport.h"
#include "ShadowEditorD.h"

namespace ulvane::test {
namespace {

class ShadowEditorTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    form = MakeForm();
    answerer->boxes.clear();
    ASSERT_TRUE(form->Buffer().Allocate(0x4000));
    uint8_t* d = form->Buffer().Data();
    // Byte i holds i*7+3 modulo 256, so neighbouring bytes differ and a stray write is likely to
    // show: byte 0 is 3, byte 1 is 10, and byte 0x1D8 is 0xEB.
    for (uint32_t i = 0; i < form->Buffer().Size(); ++i) d[i] = uint8_t(i * 7 + 3);
    before.assign(d, d + form->Buffer().Size());
  }

  std::vector<uint8_t> Bytes() const {
    const uint8_t* d = form->Buffer().Data();
    return {d, d + form->Buffer().Size()};
  }
  // The buffer must equal the one before, except for the record, which must
  // hold these twelve bytes.
  void ExpectRecord(const std::vector<uint8_t>& record) {
    std::vector<uint8_t> want = before;
    std::copy(record.begin(), record.end(), want.begin() + 0x1D8);
    EXPECT_EQ(Bytes(), want);
  }
  static QStringList Labels(TShadowEditorDialog* d) {
    return {d->mFlashI->text(),  d->mNexusI->text(), d->mPasswordI->text(),
            d->mFlashS->text(), d->mNexusS->text(), d->mPasswordS->text()};
  }
  // Puts the record in the buffer and resets before to match, so later comparisons measure only
  // what the dialog writes.
  void WriteRecord(const std::vector<uint8_t>& record) {
    std::copy(record.begin(), record.end(), form->Buffer().Data() + 0x1D8);
    before = Bytes();
  }
  // Runs the command; action gets the shown dialog and closes it.
  void Run(std::function<void(TShadowEditorDialog*)> action) {
    bool seen = false;
    answerer->OnDialog([&](QDialog* d) {
      seen = true;
      auto* editor = qobject_cast<TShadowEditorDialog*>(d);
      ASSERT_NE(editor, nullptr);
      action(editor);
      // Rejects a dialog the action left open, so the modal call returns and the test can go on.
      if (editor->isVisible()) editor->reject();
    });
    form->cmShadowEditorClick();
    EXPECT_TRUE(seen);
  }

  std::unique_ptr<TMainForm> form;
  std::vector<uint8_t> before;
};

TEST_F(ShadowEditorTest, ShowsTheRecordAndItsStates) {
  WriteRecord({0x5A, 0x3C, 0x96, 0xE1, 0x0F, 0x7B, 0xC4, 0x28, 0x55, 0xAA, 0x55, 0xAA});
  Run([&](TShadowEditorDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Shadow editor");
    EXPECT_EQ(d->height(), 313);
    EXPECT_GE(d->width(), 306);
    QStringList fields;
    for (QLineEdit* e : d->eP) fields << e->text();
    fields << d->eCensorshipControl->text() << d->eSerialBootControl->text();
    EXPECT_EQ(fields, QStringList({"5A", "3C", "96", "E1", "0F", "7B", "C4", "28", "55AA", "55AA"}));
    EXPECT_EQ(Labels(d), QStringList({"ENABLED", "ENABLED", "PUBLIC", "ENABLED", "DISABLED", "FLASH"}));
    // Clearing a control word counts as its default: the states stay.
    d->eSerialBootControl->clear();
    EXPECT_EQ(Labels(d), QStringList({"ENABLED", "ENABLED", "PUBLIC", "ENABLED", "DISABLED", "FLASH"}));
    // Changing only the censorship word from 55AA to 55AB changes the first three labels and
    // leaves the three serial-boot labels as they were.
    d->eCensorshipControl->setText("55AB");
    EXPECT_EQ(Labels(d), QStringList({"ENABLED", "DISABLED", "FLASH", "ENABLED", "DISABLED", "FLASH"}));
  });
  EXPECT_EQ(Bytes(), before);
}

TEST_F(ShadowEditorTest, AFreshBufferShowsZerosAndTheirStates) {
  // Allocating again leaves the buffer all zeros, as the 00 and 0000 fields below show, so before
  // is taken afresh.
  ASSERT_TRUE(form->Buffer().Allocate(0x4000));
  before = Bytes();
  Run([&](TShadowEditorDialog* d) {
    for (QLineEdit* e : d->eP) EXPECT_EQ(e->text(), "00");
    EXPECT_EQ(d->eCensorshipControl->text(), "0000");
    EXPECT_EQ(d->eSerialBootControl->text(), "0000");
    EXPECT_EQ(Labels(d), QStringList({"ENABLED", "DISABLED", "FLASH", "DISABLED", "ENABLED", "PUBLIC"}));
    d->btnOk->click();
  });
  EXPECT_EQ(Bytes(), before);
}

TEST_F(ShadowEditorTest, FocusStartsOnOkAndTabFollowsTheFields) {
  Run([&](TShadowEditorDialog* d) {
    EXPECT_EQ(d->focusWidget(), d->btnOk);
    EXPECT_TRUE(d->btnOk->isDefault());
    QList<QWidget*> order;
    QWidget* w = d->btnOk;
    // Walks the focus chain once round from OK, keeping only widgets that take focus by Tab, which
    // gives the order Tab visits them.
    do {
      if (w->focusPolicy() & Qt::TabFocus) order << w;
      w = w->nextInFocusChain();
    } while (w != d->btnOk);
    QList<QWidget*> want{d->btnOk, d->btnCancel};
    for (QLineEdit* e : d->eP) want << e;
    want << d->eCensorshipControl << d->eSerialBootControl;
    EXPECT_EQ(order, want);
  });
}

TEST_F(ShadowEditorTest, ClosingDecidesWhatIsStored) {
  const std::vector<uint8_t> record{1, 2, 3, 4, 5, 6, 7, 8, 0x12, 0x34, 0xAB, 0xCD};
  struct TCase {
    const char* name;
    std::function<void(TShadowEditorDialog*)> edit;
    std::function<void(TShadowEditorDialog*)> close;
    std::vector<uint8_t> stored;
  };
  auto ok = [](TShadowEditorDialog* d) { d->btnOk->click(); };
  auto enter = [](TShadowEditorDialog* d) { QTest::keyClick(d->eP[2], Qt::Key_Return); };
  auto cancel = [](TShadowEditorDialog* d) { d->btnCancel->click(); };
  auto escape = [](TShadowEditorDialog* d) { QTest::keyClick(d->eP[0], Qt::Key_Escape); };
  // Return on a focused Cancel presses Cancel rather than the default OK, so nothing is stored.
  auto enterOnCancel = [](TShadowEditorDialog* d) {
    d->btnCancel->setFocus();
    QTest::keyClick(d->btnCancel, Qt::Key_Return);
  };
  auto frame = [](TShadowEditorDialog* d) { d->close(); };
  // Traced through OK: 1FF keeps its low byte 0xFF; the emptied field stores the built-in byte
  // 0x3C; 12345 keeps its low 16 bits and is stored as 0x23 0x45; lowercase aa55 is stored as 0xAA
  // 0x55.
  auto edits = [](TShadowEditorDialog* d) {
    d->eP[0]->setText("1FF");
    d->eP[1]->clear();
    d->eCensorshipControl->setText("12345");
    d->eSerialBootControl->setText("aa55");
  };
  auto none = [](TShadowEditorDialog*) {};
  const TCase cases[] = {
      {"OK at once", none, ok, record},
      {"Enter at once", none, enter, record},
      {"OK after edits", edits, ok, {0xFF, 0x3C, 3, 4, 5, 6, 7, 8, 0x23, 0x45, 0xAA, 0x55}},
      {"Enter after edits", edits, enter, {0xFF, 0x3C, 3, 4, 5, 6, 7, 8, 0x23, 0x45, 0xAA, 0x55}},
      {"Cancel after edits", edits, cancel, record},
      {"Escape after edits", edits, escape, record},
      {"Enter on Cancel after edits", edits, enterOnCancel, record},
      {"close box after edits", edits, frame, record},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewrites the record each round, so the bytes one case stored cannot decide the next case.
    WriteRecord(record);
    Run([&](TShadowEditorDialog* d) {
      c.edit(d);
      c.close(d);
      EXPECT_FALSE(d->isVisible());
    });
    ExpectRecord(c.stored);
  }
}

TEST_F(ShadowEditorTest, TypingMakesPasswordDigitsUpperCaseOnly) {
  WriteRecord({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Run([&](TShadowEditorDialog* d) {
    d->eP[3]->clear();
    QTest::keyClicks(d->eP[3], "a");
    EXPECT_EQ(d->eP[3]->text(), "A");
    d->eCensorshipControl->clear();
    QTest::keyClicks(d->eCensorshipControl, "aa55");
    EXPECT_EQ(d->eCensorshipControl->text(), "aa55");
    // No length limit.
    QTest::keyClicks(d->eP[4], "bcdef");
    EXPECT_EQ(d->eP[4]->text(), "00BCDEF");
    // The typed letters follow the existing 00; on OK only the lowest byte, 0xEF, is stored, while
    // the A typed into eP[3] stores 0x0A.
    d->btnOk->click();
  });
  ExpectRecord({0, 0, 0, 0x0A, 0xEF, 0, 0, 0, 0xAA, 0x55, 0, 0});
}

TEST_F(ShadowEditorTest, EmptyPasswordFieldStoresTheBuiltInByte) {
  WriteRecord({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Run([&](TShadowEditorDialog* d) {
    for (QLineEdit* e : d->eP) e->clear();
    d->btnOk->click();
  });
  // Each emptied password field stores its own built-in byte; the control words were left at 0000
  // and stay zero.
  ExpectRecord({0x5A, 0x3C, 0x96, 0xE1, 0x0F, 0x7B, 0xC4, 0x28, 0, 0, 0, 0});
}

TEST_F(ShadowEditorTest, ABufferTooSmallForTheRecordIsRefused) {
  // The record ends at 0x1D8 + 12 = 0x1E4, so every size below that, down to zero, gives one Error
  // box and no dialog.
  for (uint32_t size : {0u, 0x1D8u, 0x1E3u}) {
    ASSERT_TRUE(form->Buffer().Allocate(size));
    answerer->boxes.clear();
    form->cmShadowEditorClick();
    ASSERT_EQ(answerer->boxes.size(), 1u) << size;
    EXPECT_EQ(answerer->boxes[0].caption, "Error");
    EXPECT_EQ(answerer->dialogsSeen, 0);
  }
  // The smallest buffer that holds it opens the editor.
  ASSERT_TRUE(form->Buffer().Allocate(0x1E4));
  before = Bytes();
  Run([](TShadowEditorDialog* d) { d->btnOk->click(); });
  EXPECT_EQ(Bytes(), before);
}

}  // namespace
}  // namespace ulvane::test
