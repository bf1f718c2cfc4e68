/*
 * Wraps QMessageBox into the application's modal boxes. Errors and information get a single OK
 * button; questions get Yes and No and return true only when Yes was clicked. Every box is
 * parented through Owner so it opens over the active window, or over a visible main window when
 * none is active yet. exec blocks until the user answers.
 */
#include "MessageBoxes.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

#include "LogText.h"

namespace ulvane {

const char* const kAppTitle = "Ulvane Programmer";

namespace {

QWidget* Owner() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  // At start-up the window manager may not have activated the main window
  // yet; a box still belongs over it.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
  // With no window to own it, the box opens without a parent.
  return nullptr;
}

void Box(QMessageBox::Icon icon, const QString& caption, const QString& text) {
  // NoButton starts the box empty, so only the buttons added below appear, with their own
  // captions.
  QMessageBox box(icon, caption, text, QMessageBox::NoButton, Owner());
  box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.exec();
}

bool Question(QMessageBox::Icon icon, const QString& caption, const QString& text, bool defaultYes = true) {
  QMessageBox box(icon, caption, text, QMessageBox::NoButton, Owner());
  QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
  // defaultYes picks the button Enter presses. AskWarningDefaultNo passes false, so Enter alone
  // answers No.
  box.setDefaultButton(defaultYes ? yes : no);
  // Escape and the close box count as No.
  box.setEscapeButton(no);
  box.exec();
  // Any way out other than the Yes button, Escape included, leaves clickedButton unequal to yes
  // and gives false.
  return box.clickedButton() == yes;
}

}  // namespace

void ShowError(const QString& text) { Box(QMessageBox::Critical, QStringLiteral("Error"), text); }

void ShowInfo(const QString& text) { Box(QMessageBox::Information, QStringLiteral("Information"), text); }

bool AskYesNo(const QString& text) { return Question(QMessageBox::Question, QStringLiteral("Confirm"), text); }

bool AskWarning(const QString& text) { return Question(QMessageBox::Warning, QStringLiteral("Warning"), text); }

bool AskWarningDefaultNo(const QString& text) {
  return Question(QMessageBox::Warning, QStringLiteral("Warning"), text, false);
}

void ShowApplicationError(const QString& message) {
  Box(QMessageBox::Critical, QString::fromLatin1(kAppTitle),
      QString::fromStdString(ErrorBoxText(message.toStdString())));
}

}  // namespace ulvane
