// Exact decimal text for the fiscal gateway, written from and read back into scaled integers.
//
// Amounts travel to the gateway as JSON numbers of currency units while the program keeps
// integer cents; the conversion must never pass through a floating-point value, so these
// functions work on the digits alone. All are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::fiscal {

// 128-bit integers for exact products of two 64-bit amounts (a GCC/Clang extension).
__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UWide;

// `value` / 10^scale in the shortest exact form: no exponent, no trailing zeros after the point,
// no point for a whole number and never "-0". decimalText(1250, 2) is "12.5", (-1155, 2) is
// "-11.55", (1200, 2) is "12", (0, 2) is "0". scale is 0 to 18.
std::string decimalText(std::int64_t value, int scale);

// Cents as currency units, the form every amount takes on the wire.
inline std::string unitsOfMinor(std::int64_t cents) { return decimalText(cents, 2); }
// Thousandths of a unit as units (quantities).
inline std::string unitsOfMilli(std::int64_t milli) { return decimalText(milli, 3); }
// Basis points as a percent: 1550 is "15.5".
inline std::string percentOfBp(std::int64_t bp) { return decimalText(bp, 2); }

// `value` / 10^scale with exactly `scale` digits after the point (1550, 2 gives "15.50";
// 0 gives "0.00"); the form percents take in signature sources.
std::string fixedDecimalText(std::int64_t value, int scale);

// Reads a JSON number text (optional minus, digits, optional fraction, optional exponent) as
// value × 10^scale, rounded half away from zero when it has more digits than that. Answers
// nullopt for anything that is not such a number or does not fit in 64 bits.
std::optional<std::int64_t> scaledOfDecimal(std::string_view text, int scale);

// round(a × b / c), halves away from zero, in exact 128-bit arithmetic; 0 when c is 0.
std::int64_t mulDivHalfAway(std::int64_t a, std::int64_t b, std::int64_t c);

}  // namespace kestro::fiscal
