// Construction of the main window: bands, controls, menus, toolbar, status
// bar and timers, and the window's own settings and about box. The other
// commands live in a file per concern (MainFormBuffer.cpp, MainFormDevice.cpp,
// ...).
#include "MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolButton>

#include "AboutD.h"
#include "DumpView.h"
#include "LogList.h"
#include "MessageBoxes.h"
#include "PowerShape.h"
#include "SettingsD.h"
#include "ToolbarPictures.h"

namespace ulvane {

namespace {

// The fixed client area in pixels. Every band is placed at absolute coordinates inside it, and
// BuildWindow derives the window's fixed size from it.
constexpr int kClientWidth = 610;
constexpr int kClientHeight = 536;

// The label is sized to its text with the window font already set. Its width therefore follows the
// substituted font and never needs a fixed number.
QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top) {
  auto* l = new QLabel(text, parent);
  l->move(left, top);
  l->adjustSize();
  return l;
}

// Draws a 3-pixel sunken line across the full client width, used between the caption, dump and log
// bands.
QFrame* MakeBevel(QWidget* parent, const char* name, int top) {
  auto* b = new QFrame(parent);
  b->setObjectName(QLatin1String(name));
  b->setFrameShape(QFrame::HLine);
  b->setFrameShadow(QFrame::Sunken);
  b->setGeometry(0, top, kClientWidth, 3);
  return b;
}

}  // namespace

// The flags leave out a maximize button, in keeping with the fixed size BuildWindow sets. The
// fonts are set before BuildWindow so labels sized there measure with them. The reply timeout is
// set before FormCreate runs. ConnectDeviceCommands needs the actions that BuildWindow creates, so
// it must come after it.
TMainForm::TMainForm(std::chrono::milliseconds replyTimeout, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      registry(QStringLiteral("Brenmoor"), QStringLiteral("ULVANE")) {
  setObjectName(QStringLiteral("TMainForm"));
  // Substitutions apply only when the named family is missing. The Windows font names then resolve
  // to the Liberation fonts, so the layout keeps similar metrics.
  QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
  QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  setWindowTitle(QString::fromLatin1(kAppTitle));
  port.SetReplyTimeout(replyTimeout);
  BuildWindow();
  ConnectDeviceCommands();
  FormCreate();
}

TMainForm::~TMainForm() {
  // The window stops filtering application events before FormDestroy runs. No key or wheel event
  // then reaches eventFilter while its state is torn down.
  qApp->removeEventFilter(this);
  FormDestroy();
}

void TMainForm::BuildWindow() {
  // Menus come first because BuildToolbar links each button to a menu action. With the actions
  // still unset, that connect would use uninitialised pointers.
  BuildMenus();
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  client->setFixedSize(kClientWidth, kClientHeight);
  setCentralWidget(client);

  // Created first so that the dump panel covers it.
  eDummy = new QLineEdit(client);
  eDummy->setObjectName(QStringLiteral("eDummy"));
  eDummy->setGeometry(56, 160, 121, 21);

  // The bands stack from the top: toolbar 0–62, caption 62–111, bevel 111–114, dump 114–401, bevel
  // 401–404, log 404–517 and status bar 517–536, filling the 536-pixel height exactly.
  BuildToolbar(client);
  BuildCaption(client);
  Bevel1 = MakeBevel(client, "Bevel1", 111);
  BuildDump(client);
  Bevel2 = MakeBevel(client, "Bevel2", 401);
  BuildLog(client);
  BuildStatusBar(client);

  // tmrAction is only configured here and left stopped. tmpPower runs from construction on, every
  // 500 ms.
  tmrAction = new QTimer(this);
  tmrAction->setObjectName(QStringLiteral("tmrAction"));
  tmrAction->setInterval(100);
  tmpPower = new QTimer(this);
  tmpPower->setObjectName(QStringLiteral("tmpPower"));
  tmpPower->setInterval(500);
  tmpPower->start();

  // Both file dialogs are Qt's own, non-native dialogs with the same filter list. Open accepts
  // only an existing file; Save accepts any name.
  auto makeDialog = [&](const char* name, const QString& caption, QFileDialog::AcceptMode mode) {
    auto* d = new QFileDialog(this, caption);
    d->setObjectName(QLatin1String(name));
    d->setOption(QFileDialog::DontUseNativeDialog);
    d->setAcceptMode(mode);
    d->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    d->setNameFilters(FileFilters());
    d->setDefaultSuffix(QStringLiteral("bin"));
    // A name typed without an extension gets the chosen format's.
    connect(d, &QFileDialog::filterSelected, d, [d](const QString& filter) {
      // The suffix follows the filter's position in FileFilters. Index 1 gives "hex" and index 2
      // gives "srec". Index 0, or -1 for a filter text not in the list, falls back to "bin".
      static const char* const suffixes[] = {"bin", "hex", "srec"};
      const int i = int(FileFilters().indexOf(filter));
      d->setDefaultSuffix(QLatin1String(i >= 1 && i <= 2 ? suffixes[i] : "bin"));
    });
    d->setSizeGripEnabled(true);
    return d;
  };
  OpenDialog = makeDialog("OpenDialog", QStringLiteral("Open"), QFileDialog::AcceptOpen);
  SaveDialog = makeDialog("SaveDialog", QStringLiteral("Save As"), QFileDialog::AcceptSave);

  // The window is laid out for this one size.
  adjustSize();
  // The height adds the menu bar's hint to the client's 536 pixels. With a 21-pixel bar, for
  // example, the window is fixed at 610 by 557.
  setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
}

void TMainForm::BuildMenus() {
  QMenuBar* bar = menuBar();
  auto item = [this](QMenu* menu, const char* name, const QString& caption) {
    // Each action gets an object name so it can be looked up by name like the other controls.
    QAction* a = menu->addAction(caption);
    a->setObjectName(QLatin1String(name));
    return a;
  };

  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  cmFileOpen = item(file, "cmFileOpen", QStringLiteral("&Open..."));
  cmFileSave = item(file, "cmFileSave", QStringLiteral("Save..."));
  file->addSeparator();
  cmFileExit = item(file, "cmFileExit", QStringLiteral("E&xit"));

  QMenu* buf = bar->addMenu(QStringLiteral("&Buffer"));
  cmBufferSwap = item(buf, "cmBufferSwap", QStringLiteral("Swap bytes"));
  cmBufferFill = item(buf, "cmBufferFill", QStringLiteral("Fill"));
  cmShadowEditor = item(buf, "cmShadowEditor", QStringLiteral("Shadow editor..."));
  // The shadow editor and firmware update items start disabled, and Detect and Settings start
  // hidden. Nothing in this file turns them on.
  cmShadowEditor->setEnabled(false);

  QMenu* dev = bar->addMenu(QStringLiteral("&Device"));
  cmDeviceDetect = item(dev, "cmDeviceDetect", QStringLiteral("&Detect"));
  cmDeviceDetect->setVisible(false);
  cmDeviceConnect = item(dev, "cmDeviceConnect", QStringLiteral("Connect..."));
  // Device commands carry an integer in data(). BuildToolbar copies it to the matching button's
  // "Tag" property, and the File items, which carry none, leave their buttons untagged.
  cmDeviceConnect->setData(3);
  cmDeviceConnect->setEnabled(false);
  // The separator is kept as a member, hidden for now, so it can be shown together with the items
  // around it.
  cmDeviceSeparator = dev->addSeparator();
  cmDeviceSeparator->setVisible(false);
  cmDeviceProgram = item(dev, "cmDeviceProgram", QStringLiteral("Program"));
  cmDeviceProgram->setData(4);
  dev->addSeparator();
  cmDeviceRead = item(dev, "cmDeviceRead", QStringLiteral("&Read"));
  cmDeviceRead->setData(5);
  cmDeviceWrite = item(dev, "cmDeviceWrite", QStringLiteral("&Write"));
  cmDeviceWrite->setData(6);
  cmDeviceVerify = item(dev, "cmDeviceVerify", QStringLiteral("&Verify"));
  cmDeviceVerify->setData(7);
  cmDeviceErase = item(dev, "cmDeviceErase", QStringLiteral("&Erase"));
  cmDeviceErase->setData(8);
  cmDeviceBlankCheck = item(dev, "cmDeviceBlankCheck", QStringLiteral("&Blank check"));
  cmDeviceBlankCheck->setData(9);
  dev->addSeparator();
  cmDeviceUnlock = item(dev, "cmDeviceUnlock", QStringLiteral("&Unlock"));
  cmDeviceUnlock->setData(11);

  QMenu* opt = bar->addMenu(QStringLiteral("&Options"));
  cmOptionsPort = item(opt, "cmOptionsPort", QStringLiteral("&Port..."));
  cmOptionsSkipErased = item(opt, "cmOptionsSkipErased", QStringLiteral("Skip erased blocks"));
  cmOptionsSkipErased->setCheckable(true);
  cmSettings = item(opt, "cmSettings", QStringLiteral("Settings..."));
  cmSettings->setVisible(false);
  cmFirmwareUpdate = item(opt, "cmFirmwareUpdate", QStringLiteral("Firmware update..."));
  cmFirmwareUpdate->setEnabled(false);

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  cmHelpStats = item(help, "cmHelpStats", QStringLiteral("Stats..."));
  cmHelpAbout = item(help, "cmHelpAbout", QStringLiteral("About..."));

  connect(cmFileOpen, &QAction::triggered, this, &TMainForm::cmFileOpenClick);
  connect(cmFileSave, &QAction::triggered, this, &TMainForm::cmFileSaveClick);
  connect(cmFileExit, &QAction::triggered, this, &TMainForm::cmFileExitClick);
  connect(cmBufferSwap, &QAction::triggered, this, &TMainForm::cmBufferSwapClick);
  connect(cmBufferFill, &QAction::triggered, this, &TMainForm::cmBufferFillClick);
  connect(cmOptionsPort, &QAction::triggered, this, &TMainForm::cmOptionsPortClick);
  // toggled fires on any change of the check state, including a setChecked call. Restoring the
  // saved option therefore also rewrites the setting and updates the driver.
  connect(cmOptionsSkipErased, &QAction::toggled, this, [this](bool on) {
    driver.SetSkipErased(on);
    registry.setValue(QStringLiteral("SkipErasedBlocks"), on);
  });
  connect(cmShadowEditor, &QAction::triggered, this, &TMainForm::cmShadowEditorClick);
  connect(cmHelpStats, &QAction::triggered, this, &TMainForm::cmHelpStatsClick);
  connect(cmSettings, &QAction::triggered, this, &TMainForm::cmSettingsClick);
  connect(cmHelpAbout, &QAction::triggered, this, &TMainForm::cmHelpAboutClick);
  BuildUpdate();
}

void TMainForm::BuildToolbar(QWidget* client) {
  ToolBar1 = new QFrame(client);
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  // The strip is 62 pixels high, with sunken edges at 0 and 60 framing the buttons.
  ToolBar1->setGeometry(0, 0, kClientWidth, 62);
  for (int top : {0, 60}) {
    auto* edge = new QFrame(ToolBar1);
    edge->setFrameShape(QFrame::HLine);
    edge->setFrameShadow(QFrame::Sunken);
    edge->setGeometry(0, top, kClientWidth, 2);
  }

  // Each entry ties a button member slot to its object name, hint text, picture index and the menu
  // action it mirrors.
  struct TButtonDef {
    QToolButton** button;
    const char* name;
    const char* hint;
    int image;
    QAction* command;
  };
  const TButtonDef defs[] = {
      {&btnOpen, "btnOpen", "Load file into buffer", 0, cmFileOpen},
      {&btnSave, "btnSave", "Save buffer into file", 1, cmFileSave},
      {&btnProgram, "btnProgram", "Erase, blank-check, write and verify device", 2, cmDeviceProgram},
      {&btnRead, "btnRead", "Read device into buffer", 3, cmDeviceRead},
      {&btnWrite, "btnWrite", "Write buffer to device", 4, cmDeviceWrite},
      {&btnVerify, "btnVerify", "Verify device against buffer", 5, cmDeviceVerify},
      {&btnErase, "btnErase", "Erase device", 6, cmDeviceErase},
      {&btnBlankCheck, "btnBlankCheck", "Blank check device", 7, cmDeviceBlankCheck},
  };
  // Buttons are 71 pixels apart, with an extra 16-pixel gap after Save and after Program. This
  // places Open at 0, Save at 71, Program at 158, Read at 245 and Blank check at 529, ending at
  // 600 within the 610-pixel width.
  int left = 0;
  for (const TButtonDef& d : defs) {
    auto* b = new QToolButton(ToolBar1);
    b->setObjectName(QLatin1String(d.name));
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStatusTip(QLatin1String(d.hint));
    QIcon icon;
    // The second argument selects which picture serves the enabled state and which the disabled
    // one. A disabled action therefore shows its own picture, not a greyed copy.
    icon.addPixmap(ToolbarPicture(d.image, true), QIcon::Normal);
    icon.addPixmap(ToolbarPicture(d.image, false), QIcon::Disabled);
    b->setIcon(icon);
    b->setIconSize(QSize(64, 48));
    b->setGeometry(left, 4, 71, 54);
    if (d.command->data().isValid()) b->setProperty("Tag", d.command->data());
    // The button does what its menu item does.
    connect(b, &QToolButton::clicked, d.command, &QAction::trigger);
    *d.button = b;
    left += 71;
    // The comparison works because the member was assigned just above in this iteration.
    if (b == btnSave || b == btnProgram) left += 16;
  }
}

void TMainForm::BuildCaption(QWidget* client) {
  pCaption = new QWidget(client);
  pCaption->setObjectName(QStringLiteral("pCaption"));
  // The caption band is 49 pixels high, directly under the 62-pixel toolbar.
  pCaption->setGeometry(0, 62, kClientWidth, 49);

  MakeLabel(pCaption, QStringLiteral("Device:"), 8, 8)->setObjectName(QStringLiteral("Label1"));
  cbDevice = new QComboBox(pCaption);
  cbDevice->setObjectName(QStringLiteral("cbDevice"));
  cbDevice->setGeometry(52, 4, 109, 21);
  cbDevice->setStatusTip(QStringLiteral("Device selection"));

  MakeLabel(pCaption, QStringLiteral("Region:"), 168, 8)->setObjectName(QStringLiteral("Label2"));
  cbRegion = new QComboBox(pCaption);
  cbRegion->setObjectName(QStringLiteral("cbRegion"));
  cbRegion->setGeometry(211, 4, 177, 21);
  cbRegion->setStatusTip(QStringLiteral("Device selection"));

  MakeLabel(pCaption, QStringLiteral("View as:"), 400, 8)->setObjectName(QStringLiteral("Label5"));
  cbViewMode = new QComboBox(pCaption);
  cbViewMode->setObjectName(QStringLiteral("cbViewMode"));
  cbViewMode->setGeometry(448, 4, 65, 21);
  // The order Bytes, Words, DWords gives the indices the view mode is read by. Index 0, bytes, is
  // the start.
  cbViewMode->addItems({QStringLiteral("Bytes"), QStringLiteral("Words"), QStringLiteral("DWords")});
  cbViewMode->setCurrentIndex(0);

  cbSwapBytes = new QCheckBox(QStringLiteral("Swap bytes"), pCaption);
  cbSwapBytes->setObjectName(QStringLiteral("cbSwapBytes"));
  cbSwapBytes->setGeometry(520, 6, 78, 17);

  MakeLabel(pCaption, QStringLiteral("Buffer size:"), 8, 32)->setObjectName(QStringLiteral("Label3"));
  mBufferSize = MakeLabel(pCaption, QStringLiteral("n/a"), 72, 32);
  mBufferSize->setObjectName(QStringLiteral("mBufferSize"));
  mBufferSize->setMinimumWidth(120);
  // Only the value label is drawn in navy; its caption "Buffer size:" keeps the default colour.
  QPalette navy = mBufferSize->palette();
  navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
  mBufferSize->setPalette(navy);

  MakeLabel(pCaption, QStringLiteral("TARGET POWERED:"), 456, 30)->setObjectName(QStringLiteral("Label4"));
  shPower = new TPowerShape(pCaption);
  shPower->setObjectName(QStringLiteral("shPower"));
  shPower->setGeometry(568, 27, 18, 18);

  // activated and clicked fire only on user action, not on programmatic changes. Both re-run the
  // same view update as a scroll does.
  connect(cbViewMode, &QComboBox::activated, this, &TMainForm::cbViewModeSelect);
  connect(cbSwapBytes, &QCheckBox::clicked, this, &TMainForm::cbViewModeSelect);
}

void TMainForm::BuildDump(QWidget* client) {
  pDump = new QWidget(client);
  pDump->setObjectName(QStringLiteral("pDump"));
  pDump->setGeometry(0, 114, kClientWidth, 287);
  pbDump = new TDumpView(pDump);
  pbDump->setObjectName(QStringLiteral("pbDump"));
  pbDump->setGeometry(0, 0, 590, 287);
  pbDump->setStatusTip(QStringLiteral("Buffer window"));
  pbDump->SetBuffer(&buffer);
  // The scroll bar starts with range 0 to 0, so it cannot move until a range is set elsewhere. It
  // never takes focus, which keeps keys going to the window.
  sb = new QScrollBar(Qt::Vertical, pDump);
  sb->setObjectName(QStringLiteral("sb"));
  sb->setGeometry(590, 0, 20, 287);
  sb->setFocusPolicy(Qt::NoFocus);
  sb->setSingleStep(1);
  sb->setPageStep(1);
  sb->setRange(0, 0);

  // valueChanged also fires on setValue calls. Any change of position, by the user or by code,
  // redraws through cbViewModeSelect.
  connect(sb, &QScrollBar::valueChanged, this, &TMainForm::cbViewModeSelect);
  connect(pbDump, &TDumpView::Clicked, this, &TMainForm::pbDumpClick);
  connect(pbDump, &TDumpView::DoubleClicked, this, &TMainForm::pbDumpDblClick);
  connect(pbDump, &TDumpView::MouseDown, this, &TMainForm::pbDumpMouseDown);
}

void TMainForm::BuildLog(QWidget* client) {
  lvLog = new TLogList(client);
  lvLog->setObjectName(QStringLiteral("lvLog"));
  // The log fills the 113 pixels between the second bevel and the status bar. Its columns of 60
  // and 500 pixels leave 50 of the 610 for the frame and scroll bar.
  lvLog->setGeometry(0, 404, kClientWidth, 517 - 404);
  lvLog->setColumnWidth(0, 60);
  lvLog->setColumnWidth(1, 500);
}

void TMainForm::BuildStatusBar(QWidget* client) {
  StatusBar = new QStatusBar(client);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  StatusBar->setSizeGripEnabled(false);
  StatusBar->setGeometry(0, 517, kClientWidth, 19);
  // The five fixed panels total 515 pixels. Panel 0 is where ShowHintInStatus writes control
  // hints.
  const int widths[5] = {300, 80, 35, 50, 50};
  for (int i = 0; i < 5; ++i) {
    auto* panel = new QLabel(StatusBar);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panel->setFixedWidth(widths[i]);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    StatusBar->addWidget(panel);
    statusPanels[i] = panel;
  }
}

// panel must be 0 to 4; the array is indexed without a check.
void TMainForm::SetStatus(int panel, const QString& text) { statusPanels[panel]->setText(text); }

QString TMainForm::StatusText(int panel) const { return statusPanels[panel]->text(); }

void TMainForm::ShowHintInStatus(const QString& hint) {
  // A hint "short|long" shows only the part after the first '|', with a leading space. "Open|Load
  // file" shows " Load file", and a hint without '|' is shown whole.
  const int bar = hint.indexOf(QLatin1Char('|'));
  SetStatus(0, QLatin1Char(' ') + (bar >= 0 ? hint.mid(bar + 1) : hint));
}

bool TMainForm::event(QEvent* e) {
  // Hints go to panel 0 only, never into a pop-up or the status line.
  if (e->type() == QEvent::StatusTip) {
    ShowHintInStatus(static_cast<QStatusTipEvent*>(e)->tip());
    return true;
  }
  // Returning true as handled stops QMainWindow from acting on the tooltip, so the window shows
  // none.
  if (e->type() == QEvent::ToolTip) return true;
  return QMainWindow::event(e);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* e) {
  auto* w = qobject_cast<QWidget*>(watched);
  // Only events for widgets inside this window are filtered. Events for dialogs, which are windows
  // of their own, pass through untouched.
  if (!w || w->window() != this) return false;
  switch (e->type()) {
    case QEvent::Wheel:
      // The window takes every wheel message, so no list or box scrolls.
      WheelOverDump(static_cast<QWheelEvent*>(e));
      // The wheel event is consumed whatever WheelOverDump returns.
      return true;
    case QEvent::ShortcutOverride:
      // While editing, keys must reach the editor, not a shortcut.
      if (editing) {
        // Accepting the override makes Qt deliver the key as a plain KeyPress, which FormKeyDown
        // then handles.
        e->accept();
        return true;
      }
      return false;
    case QEvent::KeyPress:
      return FormKeyDown(static_cast<QKeyEvent*>(e));
    case QEvent::KeyRelease:
      // While editing, key releases are swallowed as well, so no control sees a release without
      // its press.
      return editing;
    default:
      return false;
  }
}

// close() goes through the normal close handling rather than ending the application directly.
void TMainForm::cmFileExitClick() { close(); }

void TMainForm::cmSettingsClick() {
  // Kept with the window, like every earlier one; each use starts afresh.
  auto* dialog = new TSettingsDialog(this);
  // exec blocks until the dialog is dismissed.
  dialog->exec();
}

void TMainForm::cmHelpAboutClick() {
  // The about box lives on the stack and is destroyed as soon as exec returns.
  TAboutDialog dialog(this);
  dialog.exec();
}

}  // namespace ulvane
