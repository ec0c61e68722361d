#include "app/data/decimal_text.h"

#include "app/data/wide_int.h"

namespace kestro::data::decimal {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<Decimal> read(std::string_view s) {
  Decimal out;
  std::size_t pos = 0;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) out.negative = s[pos++] == '-';
  std::string all;
  std::size_t digitCount = 0;
  std::int64_t fraction = 0;
  while (pos < s.size() && isDigit(s[pos])) {
    all += s[pos++];
    ++digitCount;
  }
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && isDigit(s[pos])) {
      all += s[pos++];
      ++digitCount;
      ++fraction;
    }
  }
  if (digitCount == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    bool negExp = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negExp = s[pos++] == '-';
    if (pos >= s.size() || !isDigit(s[pos])) return std::nullopt;
    while (pos < s.size() && isDigit(s[pos])) {
      // Past a million the value is zero or overflows either way; stop counting.
      if (exponent < 1000000) exponent = exponent * 10 + (s[pos] - '0');
      ++pos;
    }
    if (negExp) exponent = -exponent;
  }
  if (pos != s.size()) return std::nullopt;

  std::size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) {
    out.negative = false;
    return out;  // zero
  }
  std::size_t last = all.find_last_not_of('0');
  out.digits = all.substr(first, last - first + 1);
  out.exponent = exponent - fraction + static_cast<std::int64_t>(all.size() - 1 - last);
  return out;
}

std::optional<std::int64_t> scaledHalfUp(const Decimal& v, int scale, std::int64_t limit) {
  if (v.digits.empty()) return 0;
  const std::int64_t e = v.exponent + scale;
  const auto n = static_cast<std::int64_t>(v.digits.size());
  // The whole part is digits[0, keep); the first dropped digit decides the rounding.
  const std::int64_t keep = n + e;
  if (keep > 19) return std::nullopt;
  wide::u128 magnitude = 0;
  for (std::int64_t i = 0; i < keep; ++i) {
    magnitude = magnitude * 10 + (i < n ? static_cast<unsigned>(v.digits[static_cast<std::size_t>(i)] - '0') : 0);
  }
  if (keep >= 0 && keep < n) {
    const int dropped = v.digits[static_cast<std::size_t>(keep)] - '0';
    const bool moreAfter = keep + 1 < n;  // digits carry no trailing zeros
    // Halves go upward: away from zero for a positive value, toward it for a negative one.
    const bool up = v.negative ? (dropped > 5 || (dropped == 5 && moreAfter)) : dropped >= 5;
    if (up) ++magnitude;
  }
  if (magnitude > static_cast<wide::u128>(limit)) return std::nullopt;
  const auto m = static_cast<std::int64_t>(magnitude);
  return v.negative ? -m : m;
}

}  // namespace kestro::data::decimal
