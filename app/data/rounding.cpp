#include "app/data/rounding.h"

#include <cmath>

#include "app/data/wide_int.h"

namespace kestro::data {

namespace {
constexpr const char* kTooLarge = "The amount is too large to work with.";
}

std::int64_t roundHalfAway(double x) {
  if (!std::isfinite(x)) return 0;
  // llround rounds halves away from zero; beyond the int64 range it would be undefined.
  if (x >= 9.2e18 || x <= -9.2e18) throw InvalidValue(kTooLarge);
  return std::llround(x);
}

std::int64_t lineAmount(std::int64_t quantityMilli, std::int64_t unitPriceMinor) {
  using wide::i128;
  return wide::narrow(wide::divRoundHalfAway(static_cast<i128>(quantityMilli) * unitPriceMinor, 1000),
                      kTooLarge);
}

std::int64_t mulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
  using wide::i128;
  if (c == 0) return 0;
  return wide::narrow(wide::divRoundHalfAway(static_cast<i128>(a) * b, c), kTooLarge);
}

}  // namespace kestro::data
