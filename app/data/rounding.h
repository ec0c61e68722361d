// The one rounding rule of derived amounts (halves away from zero) and the exact integer
// products that use it. Pure functions.
#pragma once

#include <cstdint>

namespace kestro::data {

// The nearest integer, halves away from zero: 2.5 gives 3, -2.5 gives -3. Not a finite
// number gives 0.
std::int64_t roundHalfAway(double x);

// The amount of a line: quantity (thousandths) × unit price (cents) ÷ 1000, rounded half away
// from zero, in exact integer arithmetic: 1500 × 333 gives 500, -1500 × 333 gives -500.
std::int64_t lineAmount(std::int64_t quantityMilli, std::int64_t unitPriceMinor);

// a × b ÷ c rounded half away from zero, exactly. Throws InvalidValue when c is 0 (callers
// check for an empty whole first) or the result is beyond int64.
std::int64_t mulDiv(std::int64_t a, std::int64_t b, std::int64_t c);

}  // namespace kestro::data
