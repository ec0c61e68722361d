/*
 * Exercises the arithmetic under money: typed text or doubles become whole cents, thousandths or
 * reduced fractions, which are then rounded, converted and written back as text. Most tests walk a
 * table of inputs and expected results, and refusals are compared by their whole sentence through
 * one shared helper. Two rounding rules are pinned side by side: multiplying and dividing sends
 * halves away from zero, while parsing text sends them upward. A change to either rule shows up in
 * the negative cases first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "app/data/number_text.h"
#include "app/data/quantity.h"
#include "app/data/rates.h"
#include "app/data/rounding.h"

namespace kestro::data {
namespace {

// Runs fn and answers the sentence of the InvalidValue it throws ("" when none).
template <class F>
std::string refusal(F&& fn) {
  // Only InvalidValue is caught, so an exception of another type escapes and fails the test
  // instead of passing as a refusal.
  try {
    fn();
  } catch (const InvalidValue& e) {
    return e.what();
  }
  // Reached when fn returns normally; comparing "" with an expected sentence then fails and shows
  // that nothing was refused.
  return "";
}

TEST(Rounding, HalvesGoAwayFromZeroInExactArithmetic) {
  struct Case {
    std::int64_t a, b, c, expected;
  };
  // 1500 × 333 / 1000 is 499.5, which becomes 500, and the negative twin becomes -500. The last
  // row multiplies to 3.6e19, past the int64 limit of about 9.22e18, so the product needs a wider
  // intermediate.
  const Case cases[] = {
      {1500, 333, 1000, 500},   {-1500, 333, 1000, -500}, {1, 1, 2, 1},
      {-1, 1, 2, -1},           {1, 1, 3, 0},
      // Products past 2^63 still divide exactly.
      {4'000'000'000'000'000'000, 9, 1'000, 36'000'000'000'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mulDiv(c.a, c.b, c.c), c.expected) << c.a << " " << c.b << " " << c.c;
  }
  // Dividing by nothing is refused rather than answered as 0.
  EXPECT_EQ(refusal([] { mulDiv(5, 7, 0); }),
            "The amount cannot be worked out, because it would be divided by zero.");
  // The quantity is in thousandths and the price in cents: 1.5 units at 333 cents is 499.5,
  // rounded to 500.
  EXPECT_EQ(lineAmount(1500, 333), 500);
  EXPECT_EQ(lineAmount(-1500, 333), -500);
  EXPECT_EQ(lineAmount(2500, 1), 3);  // 2.5 cents
  EXPECT_EQ(roundHalfAway(2.5), 3);
  EXPECT_EQ(roundHalfAway(-2.5), -3);
  // This is the largest double below one half. Adding 0.5 and taking the floor would give 1,
  // because the sum itself rounds up to 1.0.
  EXPECT_EQ(roundHalfAway(0.49999999999999994), 0);
}

TEST(Money, ParsesTypedTextExactly) {
  struct Case {
    const char* text;
    std::int64_t cents;
  };
  // Halves go toward positive infinity: "-0.125" is -12.5 cents and reads as -12, while "-0.126"
  // is -12.6 and reads as -13. Blank text counts as 0. The last row is 2^53 - 1 cents, the largest
  // amount accepted.
  const Case cases[] = {
      {"12.345", 1235},  // halves upward after scaling
      {"1.005", 101},    // a binary float would make this 100
      {"0.285", 29},     {"8.675", 868},   {"-0.125", -12},  // halves upward, not away
      {"-0.126", -13},   {"", 0},          {"   ", 0},       {" 12 ", 1200},
      {"5.", 500},       {".5", 50},       {"+3", 300},      {"1e3", 100000},
      {"1.5e-2", 2},     {"0001.10", 110}, {"90071992547409.91", 9007199254740991},
  };
  for (const Case& c : cases) EXPECT_EQ(parseMoney(c.text), c.cents) << c.text;
  // The double nearest 1.005 lies slightly below it, so scaling it directly would round to 100;
  // going through the text "1.005" gives 101.
  EXPECT_EQ(parseMoney(1.005), 101);  // a number is read as its shortest text
  EXPECT_EQ(parseMoney(12.5), 1250);

  // Grouping commas are refused here, although exponents and a leading plus are accepted above.
  // The last text is 2^53 cents, one more than the largest accepted.
  for (const char* bad : {"abc", "1.2.3", "12abc", "0x10", "Infinity", ".", "-", "1e", "1,000",
                          "90071992547409.92"}) {
    EXPECT_EQ(refusal([&] { parseMoney(bad); }), std::string("Invalid money value: ") + bad);
  }
  EXPECT_EQ(refusal([] { parseMoney(std::nan("")); }), "Invalid money value: NaN");
}

TEST(Money, FormatsForPeople) {
  struct Case {
    std::int64_t cents;
    const char* currency;
    const char* minor;
    const char* money;
  };
  // The minus sign goes before the symbol or code, and only a code is followed by a space.
  // INT64_MIN has no positive int64 counterpart, so its digits cannot be had by simply negating
  // it.
  const Case cases[] = {
      {123456, "USD", "1234.56", "$1,234.56"},
      {-5, "USD", "-0.05", "-$0.05"},
      {100000000, "ZWG", "1000000.00", "ZWG 1,000,000.00"},
      {0, "ZWG", "0.00", "ZWG 0.00"},
      {-123456, "ZWG", "-1234.56", "-ZWG 1,234.56"},
      {99, "USD", "0.99", "$0.99"},
      {INT64_MIN, "USD", "-92233720368547758.08", "-$92,233,720,368,547,758.08"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatMinor(c.cents), c.minor);
    EXPECT_EQ(formatMoney(c.cents, c.currency), c.money);
  }
  EXPECT_EQ(formatAmount(123456), "1,234.56");
  EXPECT_EQ(groupThousands("1234567.89"), "1,234,567.89");
  // The sign does not count as a digit when groups are formed, so no comma follows it.
  EXPECT_EQ(groupThousands("-123456"), "-123,456");
  EXPECT_EQ(groupThousands("999"), "999");
  EXPECT_TRUE(isCurrency("ZWG"));
  EXPECT_FALSE(isCurrency("ZWL"));
}

TEST(Quantity, ParsesAndFormatsThousandths) {
  struct Case {
    const char* text;
    std::int64_t milli;
  };
  // Digits past the third decimal are rounded, halves upward: "1.0005" is 1000.5 thousandths and
  // gives 1001, while "-0.0005" is -0.5 and gives 0.
  for (const Case& c : {Case{"1.5", 1500}, Case{"", 0}, Case{"1.0005", 1001}, Case{"-0.0005", 0},
                        Case{"2", 2000}, Case{"0.001", 1}}) {
    EXPECT_EQ(parseQty(c.text), c.milli) << c.text;
  }
  EXPECT_EQ(parseQty(0.1), 100);
  EXPECT_EQ(refusal([] { parseQty("two"); }), "Invalid quantity: two");

  struct InputCase {
    const char* text;
    std::optional<std::int64_t> milli;
  };
  // This reader is stricter than parseQty: a fourth decimal, an exponent, a plus sign or empty
  // text gives nullopt, where parseQty rounds "1.0005" and reads "" as 0.
  const InputCase inputs[] = {
      {"-0.5", -500}, {"1.234", 1234}, {" 3 ", 3000}, {"5.", 5000}, {".25", 250},
      {"1.2345", std::nullopt}, {"", std::nullopt}, {".", std::nullopt}, {"-", std::nullopt},
      {"1e3", std::nullopt},    {"+1", std::nullopt}, {"1.2.3", std::nullopt},
  };
  for (const InputCase& c : inputs) EXPECT_EQ(parseQtyInput(c.text), c.milli) << c.text;

  struct FormatCase {
    std::int64_t milli;
    const char* text;
  };
  for (const FormatCase& c : {FormatCase{1500, "1.5"}, FormatCase{2000, "2"}, FormatCase{-250, "-0.25"},
                              FormatCase{1, "0.001"}, FormatCase{0, "0"}, FormatCase{-1010, "-1.01"}}) {
    EXPECT_EQ(formatQty(c.milli), c.text);
  }
  EXPECT_DOUBLE_EQ(qtyToUnits(1500), 1.5);
}

TEST(NumberText, WritesTheShortestPlainForm) {
  struct Case {
    double v;
    const char* text;
  };
  // Plain digits are kept for 1.23e20 and down to 0.000001; 1e21 and 1e-7 switch to an exponent,
  // as in JavaScript's number text.
  for (const Case& c : {Case{0.1, "0.1"}, Case{5.0, "5"}, Case{-12.5, "-12.5"}, Case{1e21, "1e+21"},
                        Case{1e-7, "1e-7"}, Case{123e18, "123000000000000000000"},
                        Case{0.000001, "0.000001"}, Case{1.5e-10, "1.5e-10"}}) {
    EXPECT_EQ(numberText(c.v), c.text);
  }
}

TEST(Rates, ParseDisplayInvert) {
  struct Case {
    const char* text;
    ExchangeRate rate;
    const char* shown;
  };
  // Rates are held in lowest terms: "26.5" is 265/10, reduced to 53/2, and "0.0400" becomes 1/25.
  // The display is worked out from the fraction, so typed trailing zeros do not come back.
  const Case cases[] = {
      {"26.5", {53, 2}, "26.5"}, {"1", {1, 1}, "1"},         {".5", {1, 2}, "0.5"},
      {" 25 ", {25, 1}, "25"},   {"0.0400", {1, 25}, "0.04"}, {"13.6543", {136543, 10000}, "13.6543"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseRate(c.text), c.rate) << c.text;
    EXPECT_EQ(displayRate(c.rate), c.shown);
  }
  EXPECT_EQ(parseRate(26.5), (ExchangeRate{53, 2}));
  // A fraction without a finite decimal is shown rounded to six places.
  EXPECT_EQ(displayRate({1, 3}), "0.333333");
  EXPECT_EQ(displayRate({2, 3}), "0.666667");
  EXPECT_EQ(displayRate({2, 1}), "2");
  // Some of these pass as money: "1.", "-1", "1e5" and "" are refused only as rates. The
  // twenty-digit text is beyond int64.
  for (const char* bad : {"1.", "-1", "1e5", "", "abc", "1.2.3", "12345678901234567890"}) {
    EXPECT_EQ(refusal([&] { parseRate(bad); }), std::string("Invalid exchange rate: ") + bad);
  }
  EXPECT_EQ(refusal([] { parseRate("0.000"); }), "Exchange rate must be greater than zero: 0.000");

  EXPECT_EQ(invertRate({53, 2}), (ExchangeRate{2, 53}));
  // Inverting also reduces: 4/6 turns into 6/4 and then 3/2.
  EXPECT_EQ(invertRate({4, 6}), (ExchangeRate{3, 2}));
  EXPECT_EQ(refusal([] { invertRate({0, 1}); }), "Cannot invert a zero exchange rate");
  // A negative sign is carried by the numerator, so equal rates compare equal field by field.
  EXPECT_EQ(normalizeRate({6, -4}), (ExchangeRate{-3, 2}));
  // Answering 1 for two zeros keeps a reduction by the result from dividing by zero.
  EXPECT_EQ(gcd(0, 0), 1);
  EXPECT_EQ(gcd(-12, 18), 6);
}

TEST(Rates, ConvertExactly) {
  struct Case {
    std::int64_t cents;
    ExchangeRate rate;
    std::int64_t converted;
  };
  // Halves go away from zero: 2 × 1/4 is 0.5 and gives 1, and its negative gives -1. In the large
  // case the exact result is 9007199254731983.8, which rounds up to the figure ending in 984.
  const Case cases[] = {
      {1000, {53, 2}, 26500}, {1, {1, 3}, 0},  {2, {1, 4}, 1},   {-2, {1, 4}, -1},
      {3, {1, 2}, 2},         {-3, {1, 2}, -2}, {100, {-1, -3}, 33},
      // 2^53 - 1 cents at a rate with large terms: no precision is lost on the way.
      {9007199254740991, {999999999999, 1000000000000}, 9007199254731984},
  };
  for (const Case& c : cases) EXPECT_EQ(convertMinor(c.cents, c.rate), c.converted) << c.cents;
  // Twice 2^53 - 1 still fits an int64, but results are held to the 2^53 - 1 limit; the sentence
  // carries the figure that was refused.
  EXPECT_EQ(refusal([] { convertMinor(9007199254740991, {2, 1}); }),
            "Converted amount is out of safe integer range: 18014398509481982");
  EXPECT_EQ(refusal([] { convertMinor(1, {1, 0}); }), "Exchange rate denominator cannot be zero");

  struct PartsCase {
    std::vector<std::int64_t> amounts;
    ExchangeRate rate;
    std::vector<std::int64_t> parts;
    std::int64_t total;
  };
  // The parts must add up to the converted sum. Three amounts of 100 at 1/3 would each round to 33
  // and lose a cent; differences between the rounded running totals 33, 67 and 100 give 33, 34,
  // 33.
  const PartsCase parts[] = {
      {{100, 100, 100}, {1, 3}, {33, 34, 33}, 100},
      {{1000, 0, 500}, {53, 2}, {26500, 0, 13250}, 39750},
      {{}, {2, 1}, {}, 0},
      {{-100, -100, -100}, {1, 3}, {-33, -34, -33}, -100},
      {{100, -100, 50}, {1, 1}, {100, -100, 50}, 50},
  };
  for (const PartsCase& c : parts) {
    ConvertedParts got = convertParts(c.amounts, c.rate);
    EXPECT_EQ(got.converted, c.parts);
    EXPECT_EQ(got.total, c.total);
  }
}

TEST(Rates, RateForADate) {
  // A nullopt end date leaves a rate open-ended. The order matters, since two rows start on the
  // same day and the one listed first is expected to win.
  std::vector<FxRate> rows = {
      {"old", "USD", "ZWG", 20, 1, "2025-01-01", "2025-12-31"},
      {"new", "USD", "ZWG", 27, 1, "2026-01-01", std::nullopt},
      {"newer-same-day", "USD", "ZWG", 28, 1, "2026-01-01", std::nullopt},
      {"back", "ZWG", "USD", 1, 25, "2024-06-01", std::nullopt},
  };
  struct Case {
    const char* from;
    const char* to;
    const char* date;
    std::optional<ExchangeRate> rate;
    std::optional<std::string> id;
  };
  // A row in the asked direction wins over a reversed one: ZWG to USD in March 2026 takes "back"
  // from 2024, not the newer 27/1 inverted. The same currency on both sides gives 1/1 with no id.
  const Case cases[] = {
      {"USD", "USD", "2026-03-01", ExchangeRate{1, 1}, std::nullopt},
      {"USD", "ZWG", "2026-03-01", ExchangeRate{27, 1}, "new"},  // first given of equals
      {"USD", "ZWG", "2025-12-31", ExchangeRate{20, 1}, "old"},  // an end date is included
      {"USD", "ZWG", "2024-12-31", ExchangeRate{25, 1}, "back"}, // the reverse row, inverted
      {"ZWG", "USD", "2026-03-01", ExchangeRate{1, 25}, "back"},
      {"USD", "ZWG", "2024-01-01", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = rateFor(rows, c.from, c.to, c.date);
    // Stops the test on a mismatch, so c.rate certainly holds a value when it is dereferenced
    // below.
    ASSERT_EQ(got.has_value(), c.rate.has_value()) << c.from << c.to << c.date;
    if (got) {
      EXPECT_EQ(got->rate, *c.rate) << c.date;
      EXPECT_EQ(got->rateId, c.id) << c.date;
    }
  }
  // Only ZWG → USD at 1/25 in force: USD → ZWG is 25/1 with that rate's id.
  auto only = rateFor({rows[3]}, "USD", "ZWG", "2026-03-01");
  ASSERT_TRUE(only);
  EXPECT_EQ(only->rate, (ExchangeRate{25, 1}));
  EXPECT_EQ(only->rateId, "back");
}

}  // namespace
}  // namespace kestro::data
