// Texts of the event log and the general error box.
#pragma once

#include <string>

namespace ulvane {

// " hh:mm:ss " of a local time of day.
std::string LogTimeText(int hours, int minutes, int seconds);

// The general error box adds a full stop to a message that ends in a
// character after "." (a letter or a digit, say).
std::string ErrorBoxText(const std::string& message);

}  // namespace ulvane
