// An exact non-negative-or-negative fraction in 128 bits, for what a plate uses and costs before
// the one rounding at the end: no double ever holds a quantity or an amount here. Kept reduced;
// a value that would outgrow 128 bits throws std::overflow_error with a sentence.
#pragma once

#include <cstdint>
#include <numeric>
#include <stdexcept>

namespace kestro::restaurant {

class Exact {
 public:
  __extension__ typedef __int128 i128;

  Exact() = default;
  Exact(std::int64_t whole) : num_(whole) {}  // NOLINT(google-explicit-constructor): a whole number is exact
  static Exact ratio(i128 num, i128 den) {
    Exact e;
    e.num_ = num;
    e.den_ = den;
    e.reduce();
    return e;
  }

  i128 num() const { return num_; }
  i128 den() const { return den_; }
  bool isZero() const { return num_ == 0; }
  bool positive() const { return num_ > 0; }

  friend Exact operator+(const Exact& a, const Exact& b) {
    if (a.den_ == b.den_) return ratio(checkedAdd(a.num_, b.num_), a.den_);
    const i128 g = gcd(a.den_, b.den_);
    const i128 da = a.den_ / g;
    return ratio(checkedAdd(checkedMul(a.num_, b.den_ / g), checkedMul(b.num_, da)), checkedMul(da, b.den_));
  }
  Exact& operator+=(const Exact& b) { return *this = *this + b; }
  friend Exact operator*(const Exact& a, const Exact& b) {
    // Cross-reduce first so the products stay small.
    const i128 g1 = gcd(abs(a.num_), b.den_);
    const i128 g2 = gcd(abs(b.num_), a.den_);
    return ratio(checkedMul(a.num_ / g1, b.num_ / g2), checkedMul(a.den_ / g2, b.den_ / g1));
  }
  // Divided by a whole number above 0.
  Exact over(std::int64_t d) const { return *this * ratio(1, d); }

  // Rounded to a whole number, halves upward.
  std::int64_t roundHalfUp() const {
    const i128 twice = checkedMul(num_, 2) + den_;
    const i128 den = den_ * 2;
    i128 q = twice / den;
    if (twice % den != 0 && twice < 0) --q;
    if (q > INT64_MAX || q < INT64_MIN) throw std::overflow_error("That amount is too large to work out.");
    return static_cast<std::int64_t>(q);
  }

  friend bool operator==(const Exact& a, const Exact& b) { return a.num_ == b.num_ && a.den_ == b.den_; }

 private:
  static i128 abs(i128 v) { return v < 0 ? -v : v; }
  static i128 gcd(i128 a, i128 b) {
    a = abs(a);
    b = abs(b);
    while (b != 0) {
      const i128 t = a % b;
      a = b;
      b = t;
    }
    return a == 0 ? 1 : a;
  }
  static i128 checkedMul(i128 a, i128 b) {
    i128 r;
    if (__builtin_mul_overflow(a, b, &r)) throw std::overflow_error("That amount is too large to work out.");
    return r;
  }
  static i128 checkedAdd(i128 a, i128 b) {
    i128 r;
    if (__builtin_add_overflow(a, b, &r)) throw std::overflow_error("That amount is too large to work out.");
    return r;
  }
  void reduce() {
    if (den_ == 0) throw std::overflow_error("That amount cannot be worked out.");
    if (den_ < 0) {
      num_ = -num_;
      den_ = -den_;
    }
    const i128 g = gcd(num_, den_);
    num_ /= g;
    den_ /= g;
  }

  i128 num_ = 0;
  i128 den_ = 1;
};

}  // namespace kestro::restaurant
