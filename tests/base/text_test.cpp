#include "base/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "base/utf8.h"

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

// The trim reads a text from both ends; it must cut exactly where reading every sequence from
// the start would, whatever broken sequences stand around the blanks.
TEST(Trim, FromBothEndsAsReadFromTheStart) {
  const auto forward = [](std::string_view text) {
    std::size_t begin = 0, end = 0;
    bool seen = false;
    for (std::size_t i = 0; i < text.size();) {
      std::uint32_t cp = 0;
      std::size_t n = utf8Sequence(text, i, cp);
      const bool blank = n != 0 && isBlank(cp);
      if (n == 0) n = 1;
      if (!blank) {
        if (!seen) begin = i;
        seen = true;
        end = i + n;
      }
      i += n;
    }
    return seen ? text.substr(begin, end - begin) : std::string_view();
  };
  const std::string_view pieces[] = {
      " ",        "\t",   "\n",   "\xC2\xA0", "\xE2\x80\xA8", "\xE3\x80\x80",     "\xEF\xBB\xBF", "x",
      "\xC3\xA9", "\x80", "\xA0", "\xE2\x80", "\xC2",         "\xF0\x9F\x98\x80", "\xE3\x80",     "\xFF"};
  std::mt19937 random(20261217);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int count = static_cast<int>(random() % 7);
    for (int k = 0; k < count; ++k) text += pieces[random() % std::size(pieces)];
    ASSERT_EQ(trim(text), forward(text)) << i;
  }
}

}  // namespace
}  // namespace kestro::base
