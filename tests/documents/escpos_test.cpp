/*
 * Checks the exact bytes that EscPosBuilder sends to a receipt printer, and the text helpers that
 * lay out its lines. Calls are chained on a temporary builder and build hands over the collected
 * bytes, so each case starts with nothing selected. That matters for accented letters, whose code
 * page command depends on what the same builder has already sent. The last tests cover column
 * counts, word wrapping and padding, which work on plain text.
 */
#include "app/documents/escpos.h"

#include <gtest/gtest.h>

#include "app/documents/receipt_print.h"

namespace kestro::documents {
namespace {

using B = Bytes;
using namespace std::string_view_literals;

TEST(EscPosBuilder, EachCommandAppendsItsBytes) {
  struct Case {
    const char* what;
    B bytes;
    B expected;
  };
  // Double size is 17 because it sets width (16) and height (1) together. cut first feeds three
  // lines, so the last printed line clears the blade.
  const Case cases[] = {
      {"init", EscPosBuilder().init().build(), {27, 64}},
      {"align centre", EscPosBuilder().align(Align::Center).build(), {27, 97, 1}},
      {"align right", EscPosBuilder().align(Align::Right).build(), {27, 97, 2}},
      {"bold on", EscPosBuilder().bold(true).build(), {27, 69, 1}},
      {"bold off", EscPosBuilder().bold(false).build(), {27, 69, 0}},
      {"double size", EscPosBuilder().doubleSize(true).doubleSize(false).build(), {29, 33, 17, 29, 33, 0}},
      {"line", EscPosBuilder().line("ab").line().build(), {'a', 'b', 10, 10}},
      {"rule", EscPosBuilder().rule(3, '=').build(), {'=', '=', '=', 10}},
      {"feed", EscPosBuilder().feed(2).build(), {27, 100, 2}},
      {"cut", EscPosBuilder().cut().build(), {27, 100, 3, 29, 86, 0}},
      {"drawer pin 2", EscPosBuilder().openDrawer().build(), {27, 112, 0, 25, 250}},
      {"drawer pin 5", EscPosBuilder().openDrawer(5).build(), {27, 112, 1, 25, 250}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.what;
}

// Latin letters print from PC850, selected once before the first of them and again after each
// ESC @ (which returns the printer to its default table); anything else above ASCII is one "?",
// and control bytes in a name can never open the drawer.
TEST(EscPosBuilder, LatinLettersPrintFromTheirCodePageAndNothingElseAboveAscii) {
  struct Case {
    const char* what;
    B bytes;
    B expected;
  };
  // A whole emoji gives one '?', not one for each of its four bytes, and a broken sequence loses
  // only its bad byte. Control bytes, including a line feed inside text, also become '?'. That row
  // needs the sv suffix to carry its zero byte, and its literal is split because the b would
  // otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"plain ASCII selects nothing", EscPosBuilder().text("Cafe").build(), {'C', 'a', 'f', 'e'}},
      {"e acute", EscPosBuilder().text("Caf\xC3\xA9").build(), {'C', 'a', 'f', 27, 116, 2, 0x82}},
      {"selected once for several", EscPosBuilder().text("\xC3\xA8").line("\xC3\xB1\xC2\xA3").build(),
       {27, 116, 2, 0x8A, 0xA4, 0x9C, 10}},
      {"again after init", EscPosBuilder().text("\xC3\xA8").init().text("\xC3\xA8").build(),
       {27, 116, 2, 0x8A, 27, 64, 27, 116, 2, 0x8A}},
      {"capitals and the sharp s", EscPosBuilder().text("\xC3\x89\xC3\x9F").build(), {27, 116, 2, 0x90, 0xE1}},
      {"emoji", EscPosBuilder().text("\xF0\x9F\x98\x80!").build(), {'?', '!'}},
      {"euro sign, not in the table", EscPosBuilder().text("\xE2\x82\xAC").build(), {'?'}},
      {"broken UTF-8", EscPosBuilder().text("\xC3(").build(), {'?', '('}},
      {"control bytes", EscPosBuilder().text("a\x1Bp\x00\x19\xFA" "b\x7F\n"sv).build(),
       {'a', '?', 'p', '?', '?', '?', 'b', '?', '?'}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.what;
  // Six characters from ten bytes: é takes two bytes and the emoji four.
  EXPECT_EQ(printedLength("Caf\xC3\xA9 \xF0\x9F\x98\x80"), 6u);
}

TEST(EscPosBuilder, RowsKeepOneSpaceWhenTooLong) {
  // Two and two characters in a width of 8 leave four spaces.
  EXPECT_EQ(EscPosBuilder().row("ab", "cd", 8).build(), (B{'a', 'b', ' ', ' ', ' ', ' ', 'c', 'd', 10}));
  // Six and four characters do not fit in 8. Nothing is cut off: the row runs to 11 with its
  // single space.
  EXPECT_EQ(EscPosBuilder().row("abcdef", "ghij", 8).build(), (B{'a', 'b', 'c', 'd', 'e', 'f', ' ', 'g', 'h', 'i', 'j', 10}));
  // Width counts characters, not bytes.
  EXPECT_EQ(EscPosBuilder().row("\xC3\xA9", "x", 4).build(), (B{27, 116, 2, 0x82, ' ', ' ', 'x', 10}));
}

TEST(EscPosBuilder, QrCodeUsesModelTwoAndLevelM) {
  const B bytes = EscPosBuilder().qr("AB").build();
  // The 5 in the fourth command is its data length: the two characters of AB and the three bytes
  // 49, 80, 48 before them.
  const B expected = {29, 40, 107, 4, 0, 49, 65, 50, 0,   29, 40, 107, 3, 0, 49, 67, 6,
                      29, 40, 107, 3, 0, 49, 69, 49,      29, 40, 107, 5, 0, 49, 80, 48, 'A', 'B',
                      29, 40, 107, 3, 0, 49, 81, 48,      10};
  EXPECT_EQ(bytes, expected);
}

TEST(ReceiptColumns, FiftyEightMillimetresAndNarrowerGiveThirtyTwo) {
  EXPECT_EQ(receiptColumns(58), 32);
  EXPECT_EQ(receiptColumns(57), 32);
  EXPECT_EQ(receiptColumns(80), 42);
  EXPECT_EQ(receiptColumns(76), 42);
}

TEST(WrapWords, JoinsWordsWhileTheyFit) {
  struct Case {
    const char* text;
    int width;
    std::vector<std::string> lines;
  };
  // Runs of spaces shrink to one when a text is wrapped. "Cost of sales" would be 13 wide, so it
  // breaks before sales. A word longer than the width stands uncut on its own line, and empty text
  // still gives one line.
  const Case cases[] = {
      {"fits as it is", 20, {"fits as it is"}},
      {"Cost of  sales   and other", 10, {"Cost of", "sales and", "other"}},
      {"a incomprehensibilities b", 6, {"a", "incomprehensibilities", "b"}},
      {"", 5, {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapWords(c.text, c.width), c.lines) << c.text;
  EXPECT_EQ(padLeft("ab", 5), "   ab");
  // Text already wider than the field is returned whole, so an amount never loses digits.
  EXPECT_EQ(padLeft("abcdef", 3), "abcdef");
}

}  // namespace
}  // namespace kestro::documents
