// The event log.
#include <QTime>

#include "LogList.h"
#include "LogText.h"
#include "MainForm.h"

namespace ulvane {

// Each log line pairs the local wall-clock time, formatted by LogTimeText, with the text.
void TMainForm::LogMessage(const QString& text) {
  const QTime now = QTime::currentTime();
  lvLog->Append(QString::fromStdString(LogTimeText(now.hour(), now.minute(), now.second())), text);
}

}  // namespace ulvane
