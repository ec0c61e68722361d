/*
 * Converts between scaled 64-bit integers and decimal text, and multiplies and divides amounts
 * with rounding, using integers only. The two writers split the magnitude into a whole part and a
 * fraction with a power of ten from a table. scaledOfDecimal goes the other way: it gathers the
 * digits and an exponent, then cuts or extends the digits to the wanted scale. Sums that may pass
 * 64 bits are held in 128 and checked before they are narrowed in the reader.
 */
#include "app/fiscal/decimal.h"

#include <array>
#include <cctype>
#include <limits>

namespace kestro::fiscal {
namespace {

// kPow10[n] is 10^n for n from 0 to 18, so a scale must go through clampScale before it is used as
// an index.
constexpr std::array<std::uint64_t, 19> kPow10 = {
    1ULL,
    10ULL,
    100ULL,
    1000ULL,
    10000ULL,
    100000ULL,
    1000000ULL,
    10000000ULL,
    100000000ULL,
    1000000000ULL,
    10000000000ULL,
    100000000000ULL,
    1000000000000ULL,
    10000000000000ULL,
    100000000000000ULL,
    1000000000000000ULL,
    10000000000000000ULL,
    100000000000000000ULL,
    1000000000000000000ULL,
};

// A scale out of range is moved to the nearest end instead of being refused: -1 becomes 0 and 25
// becomes 18.
int clampScale(int scale) { return scale < 0 ? 0 : (scale > 18 ? 18 : scale); }

// |value| without overflow for INT64_MIN.
std::uint64_t magnitude(std::int64_t value) {
  // Negates in unsigned arithmetic, where INT64_MIN becomes 9223372036854775808, a value the
  // signed type cannot hold.
  return value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
}

std::string padded(std::uint64_t fraction, int width) {
  std::string digits = std::to_string(fraction);
  if (static_cast<int>(digits.size()) >= width) return digits;
  return std::string(static_cast<std::size_t>(width) - digits.size(), '0') + digits;
}

}  // namespace

std::string decimalText(std::int64_t value, int scale) {
  scale = clampScale(scale);
  const std::uint64_t m = magnitude(value);
  const std::uint64_t whole = m / kPow10[scale];
  const std::uint64_t fraction = m % kPow10[scale];
  std::string out = value < 0 ? "-" : "";
  out += std::to_string(whole);
  if (fraction != 0) {
    // The zeros in front must be restored before those at the end are removed: 1205 at scale 2
    // leaves fraction 5, which becomes "05" and gives "12.05", not "12.5".
    std::string digits = padded(fraction, scale);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  return out;
}

std::string fixedDecimalText(std::int64_t value, int scale) {
  scale = clampScale(scale);
  const std::uint64_t m = magnitude(value);
  std::string out = value < 0 ? "-" : "";
  out += std::to_string(m / kPow10[scale]);
  if (scale > 0) {
    out += '.';
    out += padded(m % kPow10[scale], scale);
  }
  return out;
}

// With "12.345" at scale 2 the digits are "12345" and the exponent is -3, so the shift is -1: four
// digits are kept, the dropped 5 rounds up, and the answer is 1235.
std::optional<std::int64_t> scaledOfDecimal(std::string_view text, int scale) {
  scale = clampScale(scale);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  std::string digits;  // every significant digit, integer part then fraction
  int exponent = 0;    // the value is digits × 10^exponent
  const std::size_t intStart = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) digits += text[i++];
  if (i == intStart) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t fracStart = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      digits += text[i++];
      --exponent;
    }
    if (i == fracStart) return std::nullopt;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
    const std::size_t expStart = i;
    long exp = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      // Stops adding digits once the exponent has reached 100000, so a very long one cannot
      // overflow and still counts as huge.
      if (exp < 100000) exp = exp * 10 + (text[i] - '0');
      ++i;
    }
    if (i == expStart) return std::nullopt;
    exponent += static_cast<int>(expNegative ? -exp : exp);
  }
  if (i != text.size()) return std::nullopt;

  // Leading zeros carry nothing and would only count against the 64-bit limit.
  const std::size_t firstNonZero = digits.find_first_not_of('0');
  // A zero is 0 whatever its sign or exponent.
  if (firstNonZero == std::string::npos) return 0;
  digits.erase(0, firstNonZero);

  const int shift = exponent + scale;  // value × 10^scale = digits × 10^shift
  std::size_t keep = digits.size();
  bool roundUp = false;
  if (shift < 0) {
    const std::size_t drop = static_cast<std::size_t>(-shift);
    if (drop > digits.size()) return 0;  // below a tenth of the last place: rounds to 0
    // When every digit is dropped, the first one still decides the rounding: "0.5" at scale 0
    // keeps none and gives 1.
    keep = digits.size() - drop;
    roundUp = digits[keep] >= '5';
  }
  const UWide cap = static_cast<UWide>(std::numeric_limits<std::uint64_t>::max());
  UWide m = 0;
  for (std::size_t k = 0; k < keep; ++k) {
    m = m * 10 + static_cast<unsigned>(digits[k] - '0');
    if (m > cap) return std::nullopt;
  }
  // The digits start with a nonzero one, so m is at least 1 and passes the cap within 20 steps,
  // however large the shift.
  for (int k = 0; k < shift; ++k) {
    m *= 10;
    if (m > cap) return std::nullopt;
  }
  if (roundUp) m += 1;
  // The negative side reaches one further, so -9223372036854775808 is accepted; the check follows
  // the rounding, which may itself pass the limit.
  const UWide limit =
      static_cast<UWide>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  if (m > limit) return std::nullopt;
  if (negative) return static_cast<std::int64_t>(-static_cast<Wide>(m));
  return static_cast<std::int64_t>(m);
}

// Rounds the magnitude and puts the sign back after, so halves move away from zero on both sides:
// 5 × 1 / 2 gives 3 and -5 × 1 / 2 gives -3. The quotient must fit in 64 bits.
std::int64_t mulDivHalfAway(std::int64_t a, std::int64_t b, std::int64_t c) {
  if (c == 0) return 0;
  Wide n = static_cast<Wide>(a) * b;
  Wide d = c;
  if (d < 0) {
    n = -n;
    d = -d;
  }
  const bool negative = n < 0;
  const Wide m = negative ? -n : n;
  const Wide whole = m / d;
  const Wide rest = m % d;
  const Wide rounded = (rest * 2 >= d) ? whole + 1 : whole;
  return static_cast<std::int64_t>(negative ? -rounded : rounded);
}

}  // namespace kestro::fiscal
