// The application's main window: toolbar, device and view selection, the
// dump of the data buffer, the event log and the status bar. It owns the
// interface port and the data buffer for the whole run.
#pragma once

#include <QMainWindow>
#include <QSettings>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "DataBuffer.h"
#include "DevicePort.h"
#include "DumpLayout.h"
#include "TargetDriver.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFile;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QScrollBar;
class QStatusBar;
class QTimer;
class QToolButton;
class QWidget;

namespace ulvane {

class TActionDialog;
class TDumpView;
class TLogList;
enum class TImageFormat;
class TPowerShape;

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  // replyTimeout is shortened by tests only.
  explicit TMainForm(std::chrono::milliseconds replyTimeout = TDevicePort::kReplyTimeout,
                     QWidget* parent = nullptr);
  ~TMainForm() override;

  // Shows the window, then opens and identifies the saved port.
  void Start();

  // Interface connection.
  void OpenInterface();
  void CloseInterface();
  void UpdateCommands();
  int PortNumber() const { return portNumber; }
  TDevicePort& Port() { return port; }
  uint32_t RegionFlags() const { return regionFlags; }
  // Region selection hands the capabilities of the chosen region here.
  void SetRegionFlags(uint32_t flags) {
    regionFlags = flags;
    UpdateCommands();
  }

  // Data buffer.
  void AllocateBuffer(uint32_t size);
  const TDataBuffer& Buffer() const { return buffer; }
  TDataBuffer& Buffer() { return buffer; }
  uint32_t BufferCrc() const { return bufferCrc; }
  // The entries of the Open and Save dialogs; the format of each.
  static const QStringList& FileFilters();
  static TImageFormat FilterFormat(int index, const QString& fileName);

  // Dump view.
  void RepaintDump();
  void EnterEditMode();
  void LeaveEditMode();
  bool Editing() const { return editing; }
  TCaret Caret() const { return caret; }
  int VisibleRows() const { return visibleRows; }
  int CharWidth() const { return charWidth; }
  int CharHeight() const { return charHeight; }
  int CharsPerLine() const { return charsPerLine; }

  // Event log and status bar.
  void LogMessage(const QString& text);
  QString StatusText(int panel) const;
  void ShowHintInStatus(const QString& hint);

 public slots:
  // Shadow editor (MainFormBuffer.cpp), firmware update (MainFormUpdate.cpp),
  // statistics (MainFormInterface.cpp), settings and about (MainForm.cpp).
  void cmShadowEditorClick();
  void cmFirmwareUpdateClick();
  void cmHelpStatsClick();
  void cmSettingsClick();
  void cmHelpAboutClick();

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private slots:
  void cmFileOpenClick();
  void cmFileSaveClick();
  void cmFileExitClick();
  void cmBufferSwapClick();
  void cmBufferFillClick();
  void cmOptionsPortClick();
  void cbViewModeSelect();
  void pbDumpClick();
  void pbDumpDblClick();
  void pbDumpMouseDown(QPoint pos, Qt::MouseButton button);

 private:
  void BuildWindow();
  void BuildMenus();
  void BuildToolbar(QWidget* client);
  void BuildCaption(QWidget* client);
  void BuildDump(QWidget* client);
  void BuildLog(QWidget* client);
  void BuildStatusBar(QWidget* client);
  void BuildUpdate();
  void FormCreate();
  void FormDestroy();
  void SetStatus(int panel, const QString& text);
  bool FormKeyDown(QKeyEvent* key);
  void FormKeyPress(QChar ch);
  void PlaceCaret();
  bool WheelOverDump(QWheelEvent* wheel);
  int ReadIntegerDef(const QString& name, int def);
  // Intel HEX and S-record files (MainFormBuffer.cpp). The base address is
  // remembered per region name.
  void LoadImageFile(QFile& file, const QString& path, TImageFormat format);
  std::optional<uint32_t> RememberedBase();
  void RememberBase(uint32_t base);

  // Settings kept open for the run.
  QSettings registry;
  int portNumber = 1;
  TDevicePort port;
  uint32_t regionFlags = 0;

  TDataBuffer buffer;
  uint32_t bufferCrc = 0xFFFFFFFF;

  int charWidth = 0;
  int charHeight = 0;
  int visibleRows = 0;
  int charsPerLine = 0;
  bool editing = false;
  TCaret caret;

 public:
  // Controls, named as the commands and bands they are.
  QAction *cmFileOpen, *cmFileSave, *cmFileExit;
  QAction *cmBufferSwap, *cmBufferFill, *cmShadowEditor;
  QAction *cmDeviceDetect, *cmDeviceConnect, *cmDeviceSeparator, *cmDeviceProgram, *cmDeviceRead,
      *cmDeviceWrite, *cmDeviceVerify, *cmDeviceErase, *cmDeviceBlankCheck, *cmDeviceUnlock;
  QAction *cmOptionsPort, *cmOptionsSkipErased, *cmSettings, *cmFirmwareUpdate;
  QAction *cmHelpStats, *cmHelpAbout;
  QFrame* ToolBar1;
  QToolButton *btnOpen, *btnSave, *btnProgram, *btnRead, *btnWrite, *btnVerify, *btnErase, *btnBlankCheck;
  QWidget* pCaption;
  QComboBox *cbDevice, *cbRegion, *cbViewMode;
  QCheckBox* cbSwapBytes;
  QLabel* mBufferSize;
  TPowerShape* shPower;
  QFrame *Bevel1, *Bevel2;
  QWidget* pDump;
  TDumpView* pbDump;
  QScrollBar* sb;
  QLineEdit* eDummy;
  TLogList* lvLog;
  QStatusBar* StatusBar;
  QLabel* statusPanels[5];
  QTimer *tmrAction, *tmpPower;
  QFileDialog *OpenDialog, *SaveDialog;
  QFileDialog* odFirmware = nullptr;

  // Target connection, catalogue, device operations and the power
  // indicator (MainFormDevice.cpp).
 public:
  void LoadDevices();
  void LoadRegions();
  void PowerIndicatorOn();
  void TargetPowerOff();
  bool PowerOn() const { return powerOn; }
  const std::deque<uint8_t>& PendingActions() const { return pendingActions.Pending(); }
  const RegionRecord& CurrentRegion() const { return currentRegion; }

 private slots:
  void cbDeviceSelect();
  void cbRegionSelect();
  void cmDeviceConnectClick();
  void evDeviceAction(QObject* sender);
  void tmrActionTimer();
  void tmpPowerTimer();

 private:
  void ConnectDeviceCommands();
  void ClearRegion();
  int RunActionDialog(uint8_t action);
  void EndProgramming(bool failed);
  void AbandonProgramming();
  void PowerIndicatorOff();

  // The agent transfer, the catalogue and the operations; the window steps
  // them one per tick of its progress dialog.
  TTargetDriver driver{port};
  // The steps of a Program sequence still to run.
  TProgramChain& pendingActions = driver.Chain();
  TPassword targetPassword = kBuiltInPassword;
  RegionRecord currentRegion;
  TActionDialog* actionDialog = nullptr;
  bool deviceCommandRunning = false;
  bool powerOn = false;
  bool blinkPhase = false;
};

}  // namespace ulvane
