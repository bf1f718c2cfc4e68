// The application's modal message boxes.
#pragma once

#include <QString>

class QWidget;

namespace ulvane {

extern const char* const kAppTitle;

void ShowError(const QString& text);
void ShowInfo(const QString& text);
// True only for "Yes"; closing the box otherwise answers No.
bool AskYesNo(const QString& text);
// The warning question of a file load whose size differs from the buffer.
bool AskWarning(const QString& text);
// The same box with No as its default button, for what a slip of the Enter
// key must not do.
bool AskWarningDefaultNo(const QString& text);
// The general error box for a failure that ended a command.
void ShowApplicationError(const QString& message);

}  // namespace ulvane
