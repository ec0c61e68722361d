/*
 * Converts quantities between text, doubles and whole thousandths. parseQty rounds extra decimals
 * and throws on failure, while parseQtyInput refuses them and returns none.
 */
#include "app/data/quantity.h"

#include <cmath>

#include "app/data/decimal_text.h"
#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "app/data/number_text.h"
#include "base/text.h"

namespace kestro::data {

std::int64_t parseQty(std::string_view text) {
  std::string_view t = base::trim(text);
  if (t.empty()) return 0;
  if (auto d = decimal::read(t)) {
    if (auto milli = decimal::scaledHalfUp(*d, 3, MAX_SAFE_AMOUNT)) return *milli;
  }
  throw InvalidValue("Invalid quantity: " + std::string(text));
}

std::int64_t parseQty(double value) {
  if (!std::isfinite(value)) throw InvalidValue("Invalid quantity: " + numberText(value));
  // Going through the text rounds the decimal as written, not the nearby binary value: 1.0005
  // gives 1001.
  return parseQty(numberText(value));
}

std::optional<std::int64_t> parseQtyInput(std::string_view text) {
  std::string_view t = base::trim(text);
  std::size_t pos = 0;
  if (pos < t.size() && t[pos] == '-') ++pos;
  std::size_t digits = 0, afterPoint = 0;
  bool point = false;
  for (; pos < t.size(); ++pos) {
    const char c = t[pos];
    if (c >= '0' && c <= '9') {
      ++digits;
      if (point) ++afterPoint;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  // With at most three decimals the scaling below is exact, so typed input is never rounded.
  if (digits == 0 || afterPoint > 3) return std::nullopt;
  auto d = decimal::read(t);
  if (!d) return std::nullopt;
  return decimal::scaledHalfUp(*d, 3, MAX_SAFE_AMOUNT);
}

double qtyToUnits(std::int64_t thousandths) {
  return static_cast<double>(thousandths) / static_cast<double>(QTY_SCALE);
}

std::string formatQty(std::int64_t thousandths) {
  // Negating as unsigned also gives the magnitude of the lowest int64, where a signed negation
  // would overflow.
  const std::uint64_t m = thousandths < 0 ? 0 - static_cast<std::uint64_t>(thousandths)
                                          : static_cast<std::uint64_t>(thousandths);
  std::string out = (thousandths < 0 ? "-" : "") + std::to_string(m / 1000);
  if (std::uint64_t frac = m % 1000) {
    std::string f = std::to_string(frac);
    // Restores the leading zeros: 1050 leaves 50, padded to "050" and cut to "05", giving "1.05".
    f.insert(0, 3 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

}  // namespace kestro::data
