/*
 * Returns a fresh QSettings, by value, on fixed organization and application names.
 */
#include "Settings.h"

namespace ulvane {

QSettings ProgramSettings() { return QSettings(QStringLiteral("Brenmoor"), QStringLiteral("ULVANE")); }

}  // namespace ulvane
