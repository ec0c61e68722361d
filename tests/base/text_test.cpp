#include "base/text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kestro::base {
namespace {

TEST(Trim, TakesEveryBlankAPersonCanPasteAndNothingElse) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"  Sugar 2kg \t\r\n", "Sugar 2kg"},
      {"\xC2\xA0"
       "Bread\xC2\xA0",
       "Bread"},  // no-break spaces from a spreadsheet
      {"\xEF\xBB\xBF"
       "counter\n",
       "counter"},  // a byte-order mark at the start of a file
      {"\xE2\x80\x89"
       "Tea\xE3\x80\x80",
       "Tea"},  // a thin space and an ideographic space
      {"\xE2\x80\xA8"
       "Line\xE2\x80\xA9",
       "Line"},                      // line and paragraph separators
      {"Two  words", "Two  words"},  // blanks inside stay
      {" \t\xC2\xA0 ", ""},
      {"", ""},
      {"\xC2 x", "\xC2 x"},  // a broken sequence is no blank
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
      {"\x01"
       "tab\x01",
       "\x01"
       "tab\x01"},  // control characters are refused elsewhere, not hidden
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
  EXPECT_EQ(trimmed(" x "), "x");
}

}  // namespace
}  // namespace kestro::base
