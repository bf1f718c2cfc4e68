// The Windows half of TApplication. A GUI program there is asked to end
// through window messages, not signals: WM_CLOSE reaches the main window as
// a close event, and at logout or shutdown Qt turns WM_QUERYENDSESSION into
// commitDataRequest (which stops an update pass, see TUpdateDialog) and
// WM_ENDSESSION into the closing of every window. Console control events
// never reach a program of the Windows subsystem, so there is nothing more
// to catch.
#include "Application.h"

namespace ulvane {

void TApplication::WatchQuitSignals() {}

}  // namespace ulvane
