// The event log.
#include <QTime>
#include <QTreeWidget>

#include "LogText.h"
#include "MainForm.h"

namespace ulvane {

void TMainForm::LogMessage(const QString& text) {
  const QTime now = QTime::currentTime();
  auto* row = new QTreeWidgetItem(lvLog);
  row->setText(0, QString::fromStdString(LogTimeText(now.hour(), now.minute(), now.second())));
  row->setText(1, text);
  lvLog->scrollToItem(row);
  // The caller may go on working on this thread before the event loop runs
  // again; the line must be on screen now.
  lvLog->viewport()->repaint();
}

}  // namespace ulvane
