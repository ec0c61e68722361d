// Exchange rates as exact fractions and the integer conversion of amounts with them. An
// amount converts by × numerator ÷ denominator in 128-bit integer arithmetic; no floating
// point. Pure functions; failures throw InvalidValue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"

namespace kestro::data {

// Positive terms in lowest terms once normalized.
struct ExchangeRate {
  std::int64_t numerator = 1;
  std::int64_t denominator = 1;
  bool operator==(const ExchangeRate&) const = default;
};

// Greatest common divisor of the absolute values; 1 for 0 and 0.
std::int64_t gcd(std::int64_t a, std::int64_t b);
// The denominator made positive (both signs change when it is negative), then both terms
// divided by their gcd.
ExchangeRate normalizeRate(ExchangeRate rate);

// A typed rate: the trimmed text must be digits with at most one point and at least one digit
// after a point ("1", "26.5", ".5"; not "1.", "-1", "1e5", ""), else it fails with
// "Invalid exchange rate: <text>"; zero fails with "Exchange rate must be greater than zero:
// <text>". The answer is exact and in lowest terms: "26.5" gives 53/2. A rate too fine or too
// large for 64-bit terms is invalid.
ExchangeRate parseRate(std::string_view text);
// A number given as such is read as its shortest text.
ExchangeRate parseRate(double value);

// The rate with at most six decimals, halves upward, trailing zeros (and a trailing point)
// dropped: 53/2 gives "26.5", 1/3 gives "0.333333", 2/1 gives "2".
std::string displayRate(ExchangeRate rate);

// The terms swapped, in lowest terms; fails with "Cannot invert a zero exchange rate".
ExchangeRate invertRate(ExchangeRate rate);

// cents × numerator ÷ denominator exactly, rounded half away from zero: 1000 at 53/2 gives
// 26500, 2 at 1/4 gives 1, -2 at 1/4 gives -1. Fails with "Exchange rate denominator cannot
// be zero", or "Converted amount is out of safe integer range: <value>" beyond ±(2^53 - 1).
std::int64_t convertMinor(std::int64_t cents, ExchangeRate rate);

struct ConvertedParts {
  std::vector<std::int64_t> converted;  // one a part, in the order given
  std::int64_t total = 0;               // convertMinor of the sum; the parts add up to it
};
// Converts a split amount so that the parts add up exactly to the converted whole:
// [100, 100, 100] at 1/3 gives total 100 and parts [33, 34, 33].
ConvertedParts convertParts(const std::vector<std::int64_t>& amounts, ExchangeRate rate);

// One `fx_rate` row: `effective_from` and `effective_to` are local dates "YYYY-MM-DD".
struct FxRate {
  std::string id;
  std::string from_currency;
  std::string to_currency;
  std::int64_t numerator = 1;
  std::int64_t denominator = 1;
  std::string effective_from;
  std::optional<std::string> effective_to;
};
// Reads the row's columns of the same names.
FxRate fxRateFromRow(const Row& row);

struct RateChoice {
  ExchangeRate rate;
  std::optional<std::string> rateId;  // none for a currency to itself
};
// The rate from one currency to another on a local date: 1/1 for the same currency; else the
// from→to row in force on the date (effective_from <= date, effective_to none or >= date) with
// the latest effective_from, the first given of equals; else the same search to→from,
// inverted; else none.
std::optional<RateChoice> rateFor(const std::vector<FxRate>& rows, std::string_view from,
                                  std::string_view to, std::string_view date);

}  // namespace kestro::data
