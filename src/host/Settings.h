// The settings the window and the command line share: the registry key
// HKCU\Software\Brenmoor\ULVANE on Windows, ~/.config/Brenmoor/ULVANE.conf
// on Linux.
#pragma once

#include <QSettings>

namespace ulvane {

QSettings ProgramSettings();

}  // namespace ulvane
