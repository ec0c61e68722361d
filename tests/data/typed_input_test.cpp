/*
 * Checks the strict readers for text typed by people, which answer either a value or the sentence
 * explaining the refusal, and the checked conversions beneath them. Anything open to two readings,
 * or finer than the unit allows, is refused and not rounded. Each reader has a table run through a
 * shared helper, and the throwing counterparts are tested next to the readers that report. The
 * last tests hold conversions and sums to the int64 range, so a figure that does not fit never
 * wraps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/data/invalid_value.h"
#include "app/data/rounding.h"
#include "app/data/text_input.h"
#include "app/data/typed_input.h"

namespace kestro::data {
namespace {

// The text is a std::string so that a row can contain a NUL byte; the error only views its
// characters, which here belong to constants and literals that outlive the table.
struct Case {
  std::string text;
  std::optional<std::int64_t> value;
  std::string_view error;
};

// Both halves of a reading are compared for every row, so a refusal must carry no value and an
// accepted text must carry no sentence.
void expectReadings(TypedReading (*read)(std::string_view), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const TypedReading r = read(c.text);
    EXPECT_EQ(r.value, c.value) << "\"" << c.text << "\"";
    EXPECT_EQ(r.error, c.error) << "\"" << c.text << "\"";
  }
}

TEST(TypedMoney, ReadsWhatPeopleTypeAndRefusesWhatCouldBeMisread) {
  // Commas are accepted only as proper thousands groups. "50,00" looks like a decimal comma and
  // gets the advice about the point, while "1234,567" ends in three digits but starts with four,
  // so it is a grouping error. "0.005" is refused, not rounded, and empty text is 0. The 26-digit
  // row exceeds int64, so the limit has to hold while digits are still being gathered.
  expectReadings(readMoneyText, {
      {"1,234.56", 123456, ""},
      {"50,00", std::nullopt, POINT_FOR_CENTS},  // never 5,000.00
      {"1,5", std::nullopt, POINT_FOR_CENTS},
      {"12,345.6,7", std::nullopt, POINT_FOR_CENTS},
      {"0.5", 50, ""},
      {"0.005", std::nullopt, AMOUNT_TO_THE_CENT},
      {"0.500", 50, ""},  // trailing zeros are still whole cents
      {"-1", std::nullopt, AMOUNT_NEGATIVE},
      {"1e3", std::nullopt, AMOUNT_IN_FIGURES},
      {" 12 ", 1200, ""},
      {"12.3.4", std::nullopt, AMOUNT_IN_FIGURES},
      {"", 0, ""},
      {"   ", 0, ""},
      {".", std::nullopt, AMOUNT_IN_FIGURES},
      {".5", 50, ""},
      {"5.", 500, ""},
      {"$5", std::nullopt, AMOUNT_IN_FIGURES},
      {"1 234", std::nullopt, AMOUNT_IN_FIGURES},
      {"abc", std::nullopt, AMOUNT_IN_FIGURES},
      {"1,234,567.89", 123456789, ""},
      {"1234,567", std::nullopt, AMOUNT_GROUPS},
      {",500", std::nullopt, AMOUNT_GROUPS},
      {"1,,000", std::nullopt, AMOUNT_GROUPS},
      {"100000000000", 10'000'000'000'000, ""},  // the largest amount
      {"100000000000.01", std::nullopt, AMOUNT_TOO_LARGE},
      {"99999999999999999999999999", std::nullopt, AMOUNT_TOO_LARGE},
      {std::string("5\0", 2), std::nullopt, AMOUNT_IN_FIGURES},
  });
  EXPECT_EQ(moneyFromText("1,234.56"), 123456);
  // The throwing form refuses the same text that the reader above reports through its error.
  EXPECT_THROW(moneyFromText("50,00"), InvalidValue);
}

TEST(TypedQuantity, ReadsACountOrRefusesIt) {
  // Even a well-formed group such as "1,500" is refused here, unlike in money, because it could
  // mean 1500 or one and a half. The largest count is 10,000,000,000 units, held as 10^13
  // thousandths.
  expectReadings(readQuantityText, {
      {"1.5", 1500, ""},
      {"1,5", std::nullopt, POINT_FOR_PARTS},  // read as 0 it would write the shelf off
      {"1,500", std::nullopt, POINT_FOR_PARTS},
      {"1.2345", std::nullopt, QTY_TO_THOUSANDTHS},
      {"1.2340", 1234, ""},
      {"abc", std::nullopt, QTY_IN_FIGURES},
      {"12a", std::nullopt, QTY_IN_FIGURES},
      {"1e3", std::nullopt, QTY_IN_FIGURES},
      {"-1", std::nullopt, QTY_NEGATIVE},
      {" 7 ", 7000, ""},
      {"0", 0, ""},
      {"", 0, ""},
      {".", std::nullopt, QTY_IN_FIGURES},
      {"10000000000", 10'000'000'000'000, ""},
      {"10000000000.001", std::nullopt, QTY_TOO_LARGE},
  });
}

TEST(TypedText, ControlCharactersAreRefusedButTabsAndLinesWhereAFieldHoldsLines) {
  struct TextCase {
    std::string text;
    TextLines lines;
    bool ok;
  };
  // The explicit lengths keep the trailing NUL, which a plain literal would drop. Many allows
  // tabs, carriage returns and line feeds, but still refuses NUL, bell and DEL. NEL and © share
  // the lead byte c2, so the byte after it has to be examined to tell a control from text.
  const TextCase cases[] = {
      {"Zvomuya Hardware", TextLines::One, true},
      {"Mbare Musika — stall 4", TextLines::One, true},  // UTF-8 is text
      {std::string("Sugar\0", 6), TextLines::One, false},
      {"shop@example.com\r\nBcc: x@example.com", TextLines::One, false},
      {"a\tb", TextLines::One, false},
      {"12 Main St\nHarare", TextLines::Many, true},
      {"12 Main St\r\n\tHarare", TextLines::Many, true},
      {std::string("note\0", 5), TextLines::Many, false},
      {"bell\a", TextLines::Many, false},
      {"del\x7f", TextLines::Many, false},
      {"c1\xc2\x85", TextLines::One, false},  // NEL, a C1 control
      {"\xc2\xa9 2026", TextLines::One, true},  // © is text
  };
  for (const TextCase& c : cases) {
    // textProblem answers nullopt for acceptable text, hence the negation.
    EXPECT_EQ(!textProblem("name", c.text, c.lines).has_value(), c.ok) << c.text;
  }
  EXPECT_EQ(*textProblem("email address", std::string_view("a@b.co\n"), TextLines::One),
            "The email address must be one line of text, without line breaks, tabs or other control characters.");
  EXPECT_THROW(requireText("reason", std::string("x\0", 2), TextLines::Many), InvalidValue);
}

TEST(CheckedConversions, ADoubleBecomesAnInt64OnlyWhenItFits) {
  EXPECT_EQ(exactInt64(12.0), 12);
  EXPECT_EQ(exactInt64(12.5), std::nullopt);
  EXPECT_EQ(exactInt64(1e300), std::nullopt);  // once stored as -9223372036854775808
  // -2^63 is exactly the smallest int64 and fits, while 2^63 is one past the largest. The largest
  // int64 itself rounds to 2^63 as a double, so a "not greater than the maximum" test would let
  // 2^63 through.
  EXPECT_EQ(exactInt64(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(exactInt64(9223372036854775808.0), std::nullopt);
  EXPECT_EQ(exactInt64(std::nan("")), std::nullopt);
  EXPECT_EQ(roundedInt64(2.5), 3);
  EXPECT_EQ(roundedInt64(-2.5), -3);
  // Out of range, roundedInt64 answers nullopt where roundHalfAway throws.
  EXPECT_EQ(roundedInt64(-1e300), std::nullopt);
  EXPECT_THROW(roundHalfAway(1e19), InvalidValue);
}

TEST(CheckedConversions, StockValueSumsNeverWrap) {
  // 4e12 thousandths at 4,000,000 cents: the product passes 2^63, the value does not.
  EXPECT_EQ(sumLineAmounts({{4'000'000'000'000, 4'000'000}}), 16'000'000'000'000'000);
  // The first two lines cancel, leaving 2.5 cents, which rounds to 3.
  EXPECT_EQ(sumLineAmounts({{1500, 333}, {-1500, 333}, {2500, 1}}), 3);
  // A total beyond int64 is refused with a sentence, never shown as a negative figure.
  EXPECT_THROW(sumLineAmounts({{MAX_ENTERED_QTY, MAX_ENTERED_AMOUNT}}), InvalidValue);
}

}  // namespace
}  // namespace kestro::data
