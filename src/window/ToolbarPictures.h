// The toolbar's pictures, drawn in code: eight actions, each as an enabled
// picture and a greyed one, 64 x 48 pixels.
#pragma once

#include <QPixmap>

namespace ulvane {

constexpr int kToolbarPictureCount = 8;

// index 0..7: OPEN, SAVE, PROGRAM, READ, WRITE, VERIFY, ERASE, BLANK?
QImage ToolbarImage(int index, bool enabled);
QPixmap ToolbarPicture(int index, bool enabled);

}  // namespace ulvane
