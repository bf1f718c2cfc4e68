/*
 * Formats the event log's time column text and the general error box's message text, both as
 * std::string.
 */
#include "LogText.h"

#include <cstdio>

namespace ulvane {

std::string LogTimeText(int hours, int minutes, int seconds) {
  char text[32];
  std::snprintf(text, sizeof text, " %.02d:%.02d:%.02d ", hours, minutes, seconds);
  return text;
}

std::string ErrorBoxText(const std::string& message) {
  // Bytes above '.' get a full stop: "Port busy" becomes "Port busy.", while "Done." or "Stop!"
  // and an empty message return unchanged.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

}  // namespace ulvane
