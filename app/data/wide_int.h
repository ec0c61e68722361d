// 128-bit intermediates for exact money arithmetic. Internal to app/data.
#pragma once

#include <cstdint>

#include "app/data/invalid_value.h"

namespace kestro::data::wide {

__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

inline i128 abs128(i128 v) { return v < 0 ? -v : v; }

// n ÷ d rounded to the nearest integer, halves away from zero. d must not be 0.
inline i128 divRoundHalfAway(i128 n, i128 d) {
  if (d < 0) {
    n = -n;
    d = -d;
  }
  const i128 m = abs128(n);
  i128 q = m / d;
  if ((m % d) * 2 >= d) ++q;
  return n < 0 ? -q : q;
}

// n ÷ d rounded to the nearest integer, halves upward (toward +infinity). d must not be 0.
inline i128 divRoundHalfUp(i128 n, i128 d) {
  if (d < 0) {
    n = -n;
    d = -d;
  }
  // floor((2n + d) / 2d)
  const i128 num = 2 * n + d;
  const i128 den = 2 * d;
  i128 q = num / den;
  if (num % den != 0 && num < 0) --q;
  return q;
}

inline constexpr std::int64_t kInt64Max = INT64_MAX;

// Narrows to int64, failing with the sentence given when the value does not fit.
inline std::int64_t narrow(i128 v, const char* tooLarge) {
  if (v > static_cast<i128>(INT64_MAX) || v < static_cast<i128>(INT64_MIN)) {
    throw InvalidValue(tooLarge);
  }
  return static_cast<std::int64_t>(v);
}

}  // namespace kestro::data::wide
