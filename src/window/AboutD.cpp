/*
 * Builds the fixed-size About box by hand: a sunken frame holding three centred labels (title,
 * version, web address) and an OK button below it that accepts. An event filter makes the address
 * label act as a link, so a left-button release on it opens the address in the desktop's browser,
 * through the shell on Windows and through QDesktopServices elsewhere. The dialog is centred over
 * its parent each time it is shown.
 */
#include "AboutD.h"
#include "DialogFrame.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <QDesktopServices>
#endif

namespace ulvane {

const char* const kWebAddress = "www.ulvane.example";

TAboutDialog::TAboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutDialog"));
  setWindowTitle(QStringLiteral("About"));
  setWindowFlags(kDialogFlags);
  setFixedSize(233, 175);

  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::Box);
  frame->setFrameShadow(QFrame::Sunken);
  frame->setGeometry(8, 8, 217, 121);

  // Each label spans the frame less 4 pixels a side (4 + 209 + 4 = 217), so its text is centred
  // within the frame.
  auto centred = [frame](const char* name, const QString& text, int top) {
    auto* l = new QLabel(text, frame);
    l->setObjectName(QLatin1String(name));
    l->setAlignment(Qt::AlignCenter);
    l->setGeometry(4, top, 209, 20);
    return l;
  };
  Label1 = centred("Label1", QStringLiteral("Ulvane Programmer"), 22);
  QFont big = Label1->font();
  big.setBold(true);
  Label1->setFont(big);
  Label3 = centred("Label3", QStringLiteral("Version 1.0"), 50);
  mWww = centred("mWww", QLatin1String(kWebAddress), 84);
  QFont bold = mWww->font();
  bold.setBold(true);
  mWww->setFont(bold);
  mWww->setStyleSheet(QStringLiteral("color: navy"));
  mWww->setCursor(Qt::PointingHandCursor);
  mWww->installEventFilter(this);

  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(79, 140, 75, 25);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Placed after the base class has shown it, with its fixed size; a dialog with no parent keeps
  // the place the window system gives it.
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
}

bool TAboutDialog::eventFilter(QObject* watched, QEvent* e) {
  if (watched == mWww && e->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    mWwwClick();
    // The release is consumed, so the label does nothing more with it.
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

void TAboutDialog::mWwwClick() {
  const QString address = mWww->text();
  // A desktop without a browser is no reason to bother the user.
#ifdef _WIN32
  // The shell's "open" verb, as Explorer does for an address.
  const QString url = QUrl::fromUserInput(address).toString();
  ::ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(url.utf16()), nullptr, nullptr,
                  SW_SHOWNORMAL);
#else
  QDesktopServices::openUrl(QUrl::fromUserInput(address));
#endif
}

}  // namespace ulvane
