// The frame every dialog of the application has: a title and a close box,
// nothing to resize, minimise or maximise.
#pragma once

#include <Qt>

namespace ulvane {

inline constexpr Qt::WindowFlags kDialogFlags =
    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

}  // namespace ulvane
