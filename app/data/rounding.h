// The one rounding rule of derived amounts (halves away from zero) and the exact integer
// products that use it. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kestro::data {

// The nearest integer, halves away from zero: 2.5 gives 3, -2.5 gives -3. Not a finite
// number gives 0.
std::int64_t roundHalfAway(double x);

// The only ways a double becomes an int64 in this code, since a cast of a value outside the
// int64 range is undefined: x itself when it is a whole number within int64, else none; and
// the nearest integer (halves away from zero) when that is within int64, else none.
std::optional<std::int64_t> exactInt64(double x);
std::optional<std::int64_t> roundedInt64(double x);

// The amount of a line: quantity (thousandths) × unit price (cents) ÷ 1000, rounded half away
// from zero, in exact integer arithmetic: 1500 × 333 gives 500, -1500 × 333 gives -500.
std::int64_t lineAmount(std::int64_t quantityMilli, std::int64_t unitPriceMinor);

// The sum of lineAmount(quantity, unit price) over the pairs, added in 128 bits so that no
// product or partial sum wraps. Throws InvalidValue when the total is beyond int64.
std::int64_t sumLineAmounts(const std::vector<std::pair<std::int64_t, std::int64_t>>& quantityAndPrice);

// Whether |lineAmount(quantity, unit price)| is beyond `limit`, worked out without overflow.
bool lineAmountBeyond(std::int64_t quantityMilli, std::int64_t unitPriceMinor, std::int64_t limit);

// a × b ÷ c rounded half away from zero, exactly. Throws InvalidValue when c is 0 (callers
// check for an empty whole first) or the result is beyond int64.
std::int64_t mulDiv(std::int64_t a, std::int64_t b, std::int64_t c);

// a × b ÷ c rounded to the nearest integer with halves toward +infinity (2.5 gives 3, -2.5
// gives -2), exactly in 128 bits: the rounding of shares held back or recovered. Throws
// InvalidValue when c is 0 or the result is beyond int64.
std::int64_t mulDivHalfUp(std::int64_t a, std::int64_t b, std::int64_t c);

}  // namespace kestro::data
