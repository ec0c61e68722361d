/*
 * Checks amounts held as scaled integers on their way from text to integer, through a
 * multiply-and-divide, and back to text. It also checks a JSON reader and writer that keep each
 * number in the spelling it arrived in. Results are compared exactly, with no tolerance, and no
 * test depends on another.
 */
#include "app/fiscal/decimal.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/fiscal/receipt_json.h"

namespace kestro::fiscal {
namespace {

TEST(DecimalWriter, WritesUnitsWithoutSurplusDigitsOrNegativeZero) {
  struct Case {
    std::int64_t value;
    int scale;
    const char* text;
  };
  // 1250 at scale 2 is 12.50 and loses its trailing zero. The lowest int64 has no positive
  // counterpart in its type, so its digits cannot come from simply negating it.
  const Case cases[] = {
      {1200, 2, "12"},      {1250, 2, "12.5"},     {-1155, 2, "-11.55"}, {0, 2, "0"},
      {5, 2, "0.05"},       {-5, 2, "-0.05"},      {-100, 2, "-1"},      {1500, 3, "1.5"},
      {1, 3, "0.001"},      {-250, 3, "-0.25"},    {1550, 2, "15.5"},    {7, 0, "7"},
      {std::numeric_limits<std::int64_t>::min(), 2, "-92233720368547758.08"},
  };
  for (const auto& c : cases) EXPECT_EQ(decimalText(c.value, c.scale), c.text) << c.value;
  // The fixed form keeps the zeros that decimalText drops: 1550 is 15.50 here and 15.5 above.
  EXPECT_EQ(fixedDecimalText(1550, 2), "15.50");
  EXPECT_EQ(fixedDecimalText(0, 2), "0.00");
  EXPECT_EQ(fixedDecimalText(1450, 2), "14.50");
}

TEST(DecimalReader, ReadsJsonNumbersExactlyAndRoundsExtraDigitsHalfAway) {
  struct Case {
    const char* text;
    int scale;
    std::optional<std::int64_t> value;
  };
  // At scale 2, 0.0049 is 0.49 of a unit and becomes 0, while 0.005 is exactly half and moves away
  // from zero to 1. 1e30 does not fit an int64, so it reads as nothing rather than as a wrapped
  // number.
  const Case cases[] = {
      {"12.5", 2, 1250},   {"-11.55", 2, -1155}, {"12", 2, 1200},     {"0.005", 2, 1},
      {"-0.005", 2, -1},   {"0.0049", 2, 0},     {"1.5e2", 2, 15000}, {"15.5", 2, 1550},
      {"1e-9", 2, 0},      {"-0", 2, 0},         {"abc", 2, std::nullopt},
      {"1.", 2, std::nullopt}, {"", 2, std::nullopt}, {"1e30", 2, std::nullopt},
      {"123456789012.34", 2, 12345678901234},
  };
  for (const auto& c : cases) EXPECT_EQ(scaledOfDecimal(c.text, c.scale), c.value) << c.text;
}

TEST(DecimalArithmetic, MulDivRoundsHalfAwayFromZero) {
  EXPECT_EQ(mulDivHalfAway(100, 10000, 11550), 87);   // 86.58
  EXPECT_EQ(mulDivHalfAway(100, 1550, 11550), 13);    // 13.42
  EXPECT_EQ(mulDivHalfAway(5, 1, 2), 3);
  EXPECT_EQ(mulDivHalfAway(-5, 1, 2), -3);
  // A zero divisor gives 0 instead of a fault.
  EXPECT_EQ(mulDivHalfAway(1, 1, 0), 0);
}

TEST(PayloadJson, RewritingKeepsEveryNumberAndStringByteForByte) {
  const std::string text =
      R"({"a":12.5,"b":-11.55,"c":1e3,"d":"caf\u00e9 \"q\"","e":[true,null,0.10],"f":{}})";
  const auto parsed = parseJson(text);
  ASSERT_TRUE(parsed);
  // Numbers keep their own spelling (0.10 stays 0.10); strings come back in canonical escaping.
  EXPECT_EQ(parsed->write(), R"({"a":12.5,"b":-11.55,"c":1e3,"d":"café \"q\"","e":[true,null,0.10],"f":{}})");
  EXPECT_FALSE(parseJson("{\"a\":"));
  EXPECT_FALSE(parseJson("[1,2] trailing"));
}

}  // namespace
}  // namespace kestro::fiscal
