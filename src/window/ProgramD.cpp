/*
 * Builds the Program dialog. Five checkboxes are stacked in a vertical layout in the order erase,
 * blank check, write, verify, read, followed by AddOkCancel's part of the layout.
 */
#include "ProgramD.h"
#include "DialogFrame.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace ulvane {

TProgramDialog::TProgramDialog(QWidget* parent)
    : QDialog(parent, kDialogFlags) {
  setObjectName(QStringLiteral("TProgramDialog"));
  // A window does not take its owner's font by itself.
  if (parent) setFont(parent->font());
  setWindowTitle(QStringLiteral("Program"));
  auto* layout = new QVBoxLayout(this);
  // Each checkbox is created unchecked, gets an object name and is appended to the layout in call
  // order.
  auto box = [&](const char* name, const QString& caption) {
    auto* c = new QCheckBox(caption, this);
    c->setObjectName(QLatin1String(name));
    layout->addWidget(c);
    return c;
  };
  cbErase = box("cbErase", QStringLiteral("Erase"));
  cbBlankCheck = box("cbBlankCheck", QStringLiteral("Blank check"));
  cbWrite = box("cbWrite", QStringLiteral("Write"));
  cbVerify = box("cbVerify", QStringLiteral("Verify"));
  cbRead = box("cbRead", QStringLiteral("Read"));

  AddOkCancel(this, layout);
  // SetFixedSize makes the window take the layout's size hint and stops the user resizing it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace ulvane
