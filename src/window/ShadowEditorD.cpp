/*
 * Builds the shadow editor with fixed pixel geometry inside a sunken frame: eight password boxes,
 * two control word boxes and six state labels. Every text change, including those LoadRecord
 * makes, runs eP0Change. eP0Change parses all ten boxes into a record through StoreRecord and
 * shows the six state texts TShadowStates derives from it. Fields and LoadRecord share one field
 * order: password parts at 0 to 7, censorship control at 8 and serial boot control at 9. The
 * window widens at construction when the font makes the state captions too wide.
 */
#include "ShadowEditorD.h"
#include "DialogFrame.h"

#include <algorithm>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

namespace ulvane {

namespace {

// Accepts any text but turns letters to upper case as they are typed.
class TUpperCase : public QValidator {
 public:
  using QValidator::QValidator;
  // Rewriting input in place upper-cases typed or pasted text. Returning Acceptable means no entry
  // is ever refused.
  State validate(QString& input, int&) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

}  // namespace

TShadowEditorDialog::TShadowEditorDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ShadowEditorDialog"));
  setWindowTitle(QStringLiteral("Shadow editor"));
  setWindowFlags(kDialogFlags);
  setFixedSize(306, 313);

  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::Box);
  frame->setFrameShadow(QFrame::Sunken);
  frame->setGeometry(8, 8, 290, 257);

  // Each label is sized to its text after placement, so its width reflects the current font.
  auto label = [frame](const QString& text, int left, int top) {
    auto* l = new QLabel(text, frame);
    l->move(left, top);
    l->adjustSize();
    return l;
  };
  // Connecting every box to eP0Change keeps the state labels current with each keystroke.
  auto field = [this, frame](const char* name, int left, int top, int width) {
    auto* e = new QLineEdit(frame);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(left, top, width, 21);
    connect(e, &QLineEdit::textChanged, this, &TShadowEditorDialog::eP0Change);
    return e;
  };

  label(QStringLiteral("Serial boot password:"), 8, 8);
  static const char* const names[8] = {"eP0", "eP1", "eP2", "eP3", "eP4", "eP5", "eP6", "eP7"};
  for (int i = 0; i < 8; ++i) {
    // Password boxes step 29 pixels and are 25 wide, leaving 4-pixel gaps. The last one spans x
    // 211 to 236.
    eP[i] = field(names[i], 8 + i * 29, 26, 25);
    eP[i]->setValidator(new TUpperCase(eP[i]));
  }
  label(QStringLiteral("Censorship Control:"), 8, 62);
  eCensorshipControl = field("eCensorshipControl", 229, 58, 49);
  label(QStringLiteral("Serial Boot Control:"), 8, 90);
  eSerialBootControl = field("eSerialBootControl", 229, 86, 49);

  auto* separator = new QFrame(frame);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  separator->setGeometry(8, 116, 274, 2);

  static const char* const captions[TShadowStates::kCount] = {
      "Internal boot mode, flash state:", "Internal boot mode, Nexus state:",
      "Internal boot mode, serial password:", "Serial boot mode, flash state:",
      "Serial boot mode, Nexus state:", "Serial boot mode, serial password:"};
  static const char* const valueNames[TShadowStates::kCount] = {"mFlashI", "mNexusI", "mPasswordI",
                                                                "mFlashS", "mNexusS", "mPasswordS"};
  // The captions, valueNames and values arrays share one order, and it must match the order of the
  // TShadowStates labels that eP0Change copies.
  QLabel** values[TShadowStates::kCount] = {&mFlashI, &mNexusI, &mPasswordI, &mFlashS, &mNexusS, &mPasswordS};
  // The values follow the widest caption, so no font cuts into them.
  int valueLeft = 200;
  for (int i = 0; i < TShadowStates::kCount; ++i)
    valueLeft = std::max(valueLeft, 8 + label(QLatin1String(captions[i]), 8, 128 + i * 20)->width() + 6);
  // Each value label gets the width of DISABLED, measured in the dialog's font, plus 4.
  const int valueWidth = fontMetrics().horizontalAdvance(QStringLiteral("DISABLED")) + 4;
  for (int i = 0; i < TShadowStates::kCount; ++i) {
    QLabel* v = label(QStringLiteral("n/a"), valueLeft, 128 + i * 20);
    v->setObjectName(QLatin1String(valueNames[i]));
    v->resize(valueWidth, v->height());
    v->setStyleSheet(QStringLiteral("color: navy"));
    *values[i] = v;
  }
  // A wide system font widens the window rather than cutting a state short.
  const int extra = std::max(0, valueLeft + valueWidth + 4 - frame->width());
  frame->resize(frame->width() + extra, frame->height());
  separator->resize(separator->width() + extra, separator->height());
  setFixedSize(306 + extra, 313);

  btnOk = new QPushButton(QStringLiteral("OK"), this);
  // Half of extra moves each button right, keeping the pair centred in the widened window.
  btnOk->setGeometry(72 + extra / 2, 276, 75, 25);
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setGeometry(160 + extra / 2, 276, 75, 25);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // Tab moves from the buttons through the eight password boxes to the two control words.
  QWidget* order[] = {btnOk, btnCancel, eP[0], eP[1], eP[2], eP[3], eP[4], eP[5], eP[6], eP[7],
                      eCensorshipControl, eSerialBootControl};
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

void TShadowEditorDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  // Focus starts on OK each time the dialog is shown, not in a password box.
  btnOk->setFocus();
}

TShadowRecord::TFields TShadowEditorDialog::Fields() const {
  TShadowRecord::TFields f;
  for (int i = 0; i < 8; ++i) f[size_t(i)] = eP[i]->text().toStdString();
  f[8] = eCensorshipControl->text().toStdString();
  f[9] = eSerialBootControl->text().toStdString();
  return f;
}

void TShadowEditorDialog::LoadRecord(const TShadowRecord& record) {
  const TShadowRecord::TFields f = record.Format();
  for (int i = 0; i < 8; ++i) eP[i]->setText(QString::fromStdString(f[size_t(i)]));
  eCensorshipControl->setText(QString::fromStdString(f[8]));
  eSerialBootControl->setText(QString::fromStdString(f[9]));
}

// Parses whatever text the boxes hold at the moment of the call.
TShadowRecord TShadowEditorDialog::StoreRecord() const { return TShadowRecord::Parse(Fields()); }

void TShadowEditorDialog::eP0Change() {
  const TShadowStates states = TShadowStates::Of(StoreRecord());
  QLabel* values[TShadowStates::kCount] = {mFlashI, mNexusI, mPasswordI, mFlashS, mNexusS, mPasswordS};
  // The state texts are C strings, read as Latin-1.
  for (int i = 0; i < TShadowStates::kCount; ++i) values[i]->setText(QLatin1String(states.labels[size_t(i)]));
}

}  // namespace ulvane
