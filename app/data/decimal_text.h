// Exact reading of decimal number texts, for money and quantities typed by people: the digits
// are scaled and rounded as digits, never through a binary float. Internal to app/data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::data::decimal {

// value = (negative ? -1 : 1) × digits × 10^exponent; `digits` has no leading or trailing
// zeros, and is empty for zero.
struct Decimal {
  bool negative = false;
  std::string digits;
  std::int64_t exponent = 0;
};

// Reads a trimmed text in the usual base-ten notation: an optional sign, digits with at most
// one point (at least one digit in all), and an optional exponent ("1.5", "-.5", "5.", "+2",
// "1e3"). None for anything else.
std::optional<Decimal> read(std::string_view text);

// value × 10^scale rounded to the nearest integer, halves upward; none when the magnitude of
// the result is beyond `limit`.
std::optional<std::int64_t> scaledHalfUp(const Decimal& value, int scale, std::int64_t limit);

}  // namespace kestro::data::decimal
