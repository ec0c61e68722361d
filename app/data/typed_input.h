// Money and quantities as people type them on a page, and the bounds every stored price, cost,
// amount and quantity keeps. The one reader of typed money: every money field a page sends as
// text goes through `readMoneyText`, every typed count or quantity through `readQuantityText`.
// Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::data {

// The largest price, cost or amount a person may enter: 10^13 cents (100,000,000,000.00), and
// the largest quantity: 10^13 thousandths. Far below what int64 holds, so a product of a
// quantity and a price still fits in 128 bits and a sum of them never wraps.
inline constexpr std::int64_t MAX_ENTERED_AMOUNT = 10'000'000'000'000;
inline constexpr std::int64_t MAX_ENTERED_QTY = 10'000'000'000'000;

inline constexpr std::string_view POINT_FOR_CENTS = "Use a point for cents, for example 50.00.";
inline constexpr std::string_view AMOUNT_IN_FIGURES = "Type the amount in figures, for example 50.00.";
inline constexpr std::string_view AMOUNT_GROUPS = "Put commas only between groups of three figures, for example 1,234.56.";
inline constexpr std::string_view AMOUNT_TO_THE_CENT = "An amount goes to the cent: at most two figures after the point.";
inline constexpr std::string_view AMOUNT_NEGATIVE = "An amount cannot be below nothing.";
inline constexpr std::string_view AMOUNT_TOO_LARGE = "An amount can be at most 100,000,000,000.00.";
inline constexpr std::string_view AMOUNT_NOT_CENTS = "An amount must be a whole number of cents.";

inline constexpr std::string_view POINT_FOR_PARTS = "Use a point for part of a unit, for example 1.5.";
inline constexpr std::string_view QTY_IN_FIGURES = "Type the quantity in figures, for example 12 or 1.5.";
inline constexpr std::string_view QTY_TO_THOUSANDTHS =
    "A quantity goes to thousandths of a unit: at most three figures after the point.";
inline constexpr std::string_view QTY_NEGATIVE = "A quantity cannot be below nothing.";
inline constexpr std::string_view QTY_TOO_LARGE = "A quantity can be at most 10,000,000,000.";
inline constexpr std::string_view QTY_NOT_THOUSANDTHS = "A quantity must be a whole number of thousandths.";

// What was read: the value, or the sentence saying why it could not be.
struct TypedReading {
  std::optional<std::int64_t> value;
  std::string error;
  explicit operator bool() const { return value.has_value(); }
};

// Typed money in units as cents. Blanks around it are dropped and an empty text reads 0. A
// point separates the cents; a comma groups thousands only before groups of exactly three
// figures ("1,234.56" reads 123456, "50,00" is refused with POINT_FOR_CENTS). Refused: a
// sign, letters, an exponent, a second point, a third figure after the point that is not 0,
// and anything beyond MAX_ENTERED_AMOUNT.
TypedReading readMoneyText(std::string_view text);
// The same, throwing InvalidValue with the sentence.
std::int64_t moneyFromText(std::string_view text);

// A typed count or quantity in units as thousandths: a point for part of a unit, at most three
// figures after it, no commas ("1,5" is refused with POINT_FOR_PARTS), no sign; an empty text
// reads 0; anything beyond MAX_ENTERED_QTY refused.
TypedReading readQuantityText(std::string_view text);

// The sentence for an amount in cents outside 0..MAX_ENTERED_AMOUNT, or none.
std::optional<std::string> amountProblem(std::int64_t cents);
// The sentence for a quantity in thousandths outside 0..MAX_ENTERED_QTY, or none.
std::optional<std::string> quantityProblem(std::int64_t milli);

}  // namespace kestro::data
