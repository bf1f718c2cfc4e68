/*
 * Checks two log text helpers: LogTimeText pads each time field to two digits inside one space
 * either side, and ErrorBoxText decides whether to append a full stop.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "LogText.h"

namespace ulvane {
namespace {

TEST(LogText, TimeColumnHasTwoDigitsAndASpaceEachSide) {
  EXPECT_EQ(LogTimeText(9, 5, 3), " 09:05:03 ");
  EXPECT_EQ(LogTimeText(23, 59, 59), " 23:59:59 ");
  EXPECT_EQ(LogTimeText(0, 0, 0), " 00:00:00 ");
}

TEST(LogText, ErrorBoxAddsOneFullStopAfterLettersAndDigits) {
  // Per this table, a letter, digit, '?' or '~' at the end gains a full stop; '.', ')' and '-' do
  // not, and an empty string stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"Disk full", "Disk full."}, {"code 7", "code 7."},
      {"Done.", "Done."}, {"What?", "What?."},         {"(none)", "(none)"},
      {"a-", "a-"},       {"tilde~", "tilde~."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ErrorBoxText(in), out) << '"' << in << '"';
}

}  // namespace
}  // namespace ulvane
