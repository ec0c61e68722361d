// Quantities: an int64 number of thousandths of the product's unit (1000 is one unit).
// Pure functions; failures throw InvalidValue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::data {

inline constexpr std::int64_t QTY_SCALE = 1000;

// A quantity as thousandths: the text trimmed and read exactly as a base-ten number (an empty
// text reads 0), times 1000, rounded with halves upward: "1.0005" gives 1001. Fails with
// "Invalid quantity: <text>" for anything else or beyond 2^53 - 1 thousandths.
std::int64_t parseQty(std::string_view text);
// A number given as such is read as the shortest text that names it.
std::int64_t parseQty(double value);

// Typed input: the trimmed text must be an optional minus, digits and at most one point, with
// at most three digits after it, and at least one digit in all ("", ".", "-" are refused).
// The thousandths, or none when refused: "-0.5" gives -500, "1.2345" none.
std::optional<std::int64_t> parseQtyInput(std::string_view text);

// The quantity in whole units, for display arithmetic only.
double qtyToUnits(std::int64_t thousandths);

// A minus when negative, the whole units and, when there is a fraction, a point and up to
// three digits without trailing zeros: 1500 gives "1.5", 2000 "2", -250 "-0.25", 1 "0.001".
std::string formatQty(std::int64_t thousandths);

}  // namespace kestro::data
