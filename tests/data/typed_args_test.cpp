// The readers of amounts, quantities and one-line texts in the arguments pages send: every way a
// page can send a value, and the sentence each refusal carries.
#include "app/data/typed_args.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/data/invalid_value.h"
#include "app/data/typed_input.h"

namespace kestro::args {
namespace {

using nlohmann::json;

// A row with neither a read value nor an error stands for a value that was not given: the reader
// answers nullopt without refusing.
struct Case {
  json value;
  std::optional<std::int64_t> read;  // when accepted
  std::string error;                 // when refused
};

// Runs one reader over the table. An unexpected refusal fails too, since its sentence is compared
// with the row's empty error.
void expectReads(std::optional<std::int64_t> (*reader)(const json&), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(reader(c.value), c.read) << c.value.dump();
      // Needed because refused rows also hold nullopt in read: a reader that quietly answered
      // nullopt would pass the comparison above.
      EXPECT_TRUE(c.error.empty()) << c.value.dump() << " was read, not refused";
    } catch (const data::InvalidValue& e) {
      EXPECT_EQ(e.what(), c.error) << c.value.dump();
    }
  }
}

TEST(TypedArgs, AnAmountIsWholeCentsOrTheTextTypedInUnits) {
  const std::string tooLarge(data::AMOUNT_TOO_LARGE);
  const std::string negative(data::AMOUNT_NEGATIVE);
  // The JSON type decides the unit: the number 1250 is cents, while the text "12.50" is units, and
  // both give 1250. A fractional number is therefore refused instead of being taken as units. The
  // largest uint64 would turn into -1 if cast to int64 and earn the wrong sentence.
  const std::vector<Case> cases = {
      {json(nullptr), std::nullopt, ""},
      {json(1250), 1250, ""},
      {json(1250.0), 1250, ""},  // a whole number sent as a double
      {json("12.50"), 1250, ""},
      {json("1,234.56"), 123456, ""},
      {json(12.5), std::nullopt, std::string(data::AMOUNT_NOT_CENTS)},
      {json(-1), std::nullopt, negative},
      {json(data::MAX_ENTERED_AMOUNT), data::MAX_ENTERED_AMOUNT, ""},
      {json(data::MAX_ENTERED_AMOUNT + 1), std::nullopt, tooLarge},
      {json(1e19), std::nullopt, tooLarge},  // beyond int64: out of range, not a fraction
      {json(-1e19), std::nullopt, negative},
      {json(std::numeric_limits<std::uint64_t>::max()), std::nullopt, tooLarge},
      {json("50,00"), std::nullopt, std::string(data::POINT_FOR_CENTS)},
      {json(true), std::nullopt, std::string(data::AMOUNT_IN_FIGURES)},
      {json::array({1}), std::nullopt, std::string(data::AMOUNT_IN_FIGURES)},
  };
  expectReads(money, cases);
}

TEST(TypedArgs, AQuantityIsWholeThousandthsOrTheTextTypedInUnits) {
  // The number 1500 and the text "1.5" are the same quantity, since numbers count thousandths. The
  // number 0.5 is half a thousandth and is refused, not read as half a unit.
  const std::vector<Case> cases = {
      {json(nullptr), std::nullopt, ""},
      {json(1500), 1500, ""},
      {json("1.5"), 1500, ""},
      {json(0.5), std::nullopt, std::string(data::QTY_NOT_THOUSANDTHS)},
      {json(-1000), std::nullopt, std::string(data::QTY_NEGATIVE)},
      {json(1e19), std::nullopt, std::string(data::QTY_TOO_LARGE)},
      {json("1,5"), std::nullopt, std::string(data::POINT_FOR_PARTS)},
      {json("many"), std::nullopt, std::string(data::QTY_IN_FIGURES)},
      {json(json::object()), std::nullopt, std::string(data::QTY_IN_FIGURES)},
  };
  expectReads(quantity, cases);
}

TEST(TypedArgs, AFieldThatIsMissingIsNotGivenButOneOfTheWrongKindIsRefused) {
  const json given = {{"price", "2.00"}, {"cost", nullptr}, {"name", "Tea"}, {"count", 3}};
  // The field holds text, so it is read in units: "2.00" is 200 cents.
  EXPECT_EQ(moneyField(given, "price"), 200);
  // A null field, an absent one and a container that is not an object all answer nullopt, so a
  // caller cannot tell them apart by the result.
  EXPECT_EQ(moneyField(given, "cost"), std::nullopt);
  EXPECT_EQ(moneyField(given, "missing"), std::nullopt);
  EXPECT_EQ(moneyField(json::array({given}), "price"), std::nullopt);  // not a record
  EXPECT_THROW(moneyField(json{{"price", "two"}}, "price"), data::InvalidValue);
}

TEST(TypedArgs, ACleanTextRefusesControlCharactersNamingTheField) {
  // The second argument of cleanText is the key looked up and the third is the wording used in a
  // refusal, which is why "name" can be reported as "product name".
  const json given = {{"name", "Tea\nCoffee"}, {"notes", "First\nSecond"}, {"count", 3}, {"ok", " Tea "}};
  EXPECT_EQ(cleanText(given, "ok", "name"), " Tea ");  // read as typed; trimming is the caller's
  // A number under the key counts as no text given; it is neither converted nor refused.
  EXPECT_EQ(cleanText(given, "count", "count"), std::nullopt);
  EXPECT_EQ(cleanText(given, "missing", "name"), std::nullopt);
  EXPECT_EQ(cleanText(given, "notes", "notes", data::TextLines::Many), "First\nSecond");
  try {
    cleanText(given, "name", "product name");
    // Reached only when nothing was thrown; without it, a reader that accepted the line break
    // would pass unnoticed.
    FAIL() << "a line break in a one-line field was kept";
  } catch (const data::InvalidValue& e) {
    EXPECT_EQ(std::string(e.what()),
              "The product name must be one line of text, without line breaks, tabs or other control characters.");
  }
}

}  // namespace
}  // namespace kestro::args
