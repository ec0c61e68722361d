#include "app/data/rounding.h"

#include <cmath>

#include "app/data/invalid_value.h"
#include "app/data/wide_int.h"

namespace kestro::data {

namespace {
constexpr const char* kTooLarge = "The amount is too large to work with.";
constexpr const char* kDividedByZero = "The amount cannot be worked out, because it would be divided by zero.";
}

std::int64_t roundHalfAway(double x) {
  if (!std::isfinite(x)) return 0;
  // llround rounds halves away from zero; beyond the int64 range it would be undefined.
  if (auto r = roundedInt64(x)) return *r;
  throw InvalidValue(kTooLarge);
}

// 2^63 is the first double beyond int64; below it in magnitude every whole double converts exactly.
constexpr double kTwoTo63 = 9223372036854775808.0;

std::optional<std::int64_t> exactInt64(double x) {
  if (!std::isfinite(x) || std::trunc(x) != x || x >= kTwoTo63 || x < -kTwoTo63) return std::nullopt;
  return static_cast<std::int64_t>(x);
}

std::optional<std::int64_t> roundedInt64(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  const double r = std::round(x);  // halves away from zero
  return exactInt64(r);
}

std::int64_t lineAmount(std::int64_t quantityMilli, std::int64_t unitPriceMinor) {
  using wide::i128;
  return wide::narrow(wide::divRoundHalfAway(static_cast<i128>(quantityMilli) * unitPriceMinor, 1000),
                      kTooLarge);
}

std::int64_t sumLineAmounts(const std::vector<std::pair<std::int64_t, std::int64_t>>& quantityAndPrice) {
  using wide::i128;
  i128 total = 0;
  for (const auto& [quantity, price] : quantityAndPrice) {
    total += wide::divRoundHalfAway(static_cast<i128>(quantity) * price, 1000);
  }
  return wide::narrow(total, kTooLarge);
}

bool lineAmountBeyond(std::int64_t quantityMilli, std::int64_t unitPriceMinor, std::int64_t limit) {
  using wide::i128;
  return wide::abs128(wide::divRoundHalfAway(static_cast<i128>(quantityMilli) * unitPriceMinor, 1000)) > limit;
}

std::int64_t mulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
  using wide::i128;
  // A zero share of nothing is a fault of the caller, not an amount of 0: answering 0 would
  // post or price something as free without anyone seeing why.
  if (c == 0) throw InvalidValue(kDividedByZero);
  return wide::narrow(wide::divRoundHalfAway(static_cast<i128>(a) * b, c), kTooLarge);
}

std::int64_t mulDivHalfUp(std::int64_t a, std::int64_t b, std::int64_t c) {
  using wide::i128;
  if (c == 0) throw InvalidValue(kDividedByZero);
  return wide::narrow(wide::divRoundHalfUp(static_cast<i128>(a) * b, c), kTooLarge);
}

}  // namespace kestro::data
