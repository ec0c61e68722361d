/*
 * Parses, shows, inverts and applies exchange rates held as integer fractions, and picks the
 * stored rate for a date. parseRate and invertRate finish in normalizeRate, so their results are
 * reduced; rateFor hands out a direct row's terms as stored and reduces only an inverted one.
 * Amounts are converted by convertMinor, which convertParts calls once for the sum before sharing
 * out the result.
 */
#include "app/data/rates.h"

#include <cmath>

#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "app/data/number_text.h"
#include "app/data/wide_int.h"
#include "base/text.h"

namespace kestro::data {

using wide::i128;

namespace {

std::string wideText(i128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  // The unsigned negation also holds for the lowest 128-bit value.
  wide::u128 m = negative ? static_cast<wide::u128>(0) - static_cast<wide::u128>(v)
                          : static_cast<wide::u128>(v);
  std::string out;
  while (m > 0) {
    // Digits come lowest first, so each goes in at the front.
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  return negative ? "-" + out : out;
}

}  // namespace

std::int64_t gcd(std::int64_t a, std::int64_t b) {
  std::uint64_t x = a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
  std::uint64_t y = b < 0 ? 0 - static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b);
  // Answering 1 keeps normalizeRate from dividing by zero.
  if (x == 0 && y == 0) return 1;
  // For 265 and 10 the pair becomes 10 and 5, then 5 and 0, so the answer is 5 and 265/10 reduces
  // to 53/2. If x is the smaller, the first pass merely swaps them.
  while (y != 0) {
    std::uint64_t r = x % y;
    x = y;
    y = r;
  }
  return static_cast<std::int64_t>(x);
}

ExchangeRate normalizeRate(ExchangeRate r) {
  if (r.denominator < 0) {
    r.numerator = -r.numerator;
    r.denominator = -r.denominator;
  }
  const std::int64_t g = gcd(r.numerator, r.denominator);
  return ExchangeRate{r.numerator / g, r.denominator / g};
}

ExchangeRate parseRate(std::string_view text) {
  const std::string_view t = base::trim(text);
  auto invalid = [&] { return InvalidValue("Invalid exchange rate: " + std::string(text)); };
  const std::size_t point = t.find('.');
  std::string_view whole = t.substr(0, point);
  std::string_view frac = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
  if (t.empty() || (point != std::string_view::npos && frac.empty())) throw invalid();
  // A second point ends up in the fraction and is refused here, as are signs and exponents.
  for (std::string_view part : {whole, frac}) {
    for (char c : part) {
      if (c < '0' || c > '9') throw invalid();
    }
  }
  // Trailing zeros of the fraction change nothing but the size of the terms.
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  std::string digits = std::string(whole) + std::string(frac);
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    throw InvalidValue("Exchange rate must be greater than zero: " + std::string(text));
  }
  // "0.05" has the digits "005", which become 5 over 100 and reduce to 1/20. The fraction keeps
  // its own zeros, because its length sets the denominator.
  digits.erase(0, first);
  // Eighteen digits stay below 10^18, so neither the numerator nor the power of ten can overflow
  // an int64. Zeros that carry no value are already gone and do not count towards the limit.
  if (digits.size() > 18 || frac.size() > 18) throw invalid();
  std::int64_t numerator = std::stoll(digits);
  std::int64_t denominator = 1;
  for (std::size_t i = 0; i < frac.size(); ++i) denominator *= 10;
  return normalizeRate(ExchangeRate{numerator, denominator});
}

ExchangeRate parseRate(double value) { return parseRate(numberText(value)); }

std::string displayRate(ExchangeRate rate) {
  if (rate.denominator == 0) throw InvalidValue("Exchange rate denominator cannot be zero");
  // The rate in millionths, so the last six digits are the decimals.
  const i128 micro = wide::divRoundHalfUp(static_cast<i128>(rate.numerator) * 1000000, rate.denominator);
  const bool negative = micro < 0;
  std::string digits = wideText(negative ? -micro : micro);
  // Seven digits guarantee one before the point: 1/20 is 50000 millionths, padded to "0050000",
  // which gives "0.05".
  if (digits.size() < 7) digits.insert(0, 7 - digits.size(), '0');
  std::string out = digits.substr(0, digits.size() - 6);
  std::string frac = digits.substr(digits.size() - 6);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) out += "." + frac;
  return negative ? "-" + out : out;
}

ExchangeRate invertRate(ExchangeRate rate) {
  if (rate.numerator == 0) throw InvalidValue("Cannot invert a zero exchange rate");
  return normalizeRate(ExchangeRate{rate.denominator, rate.numerator});
}

std::int64_t convertMinor(std::int64_t cents, ExchangeRate rate) {
  if (rate.denominator == 0) throw InvalidValue("Exchange rate denominator cannot be zero");
  const i128 v = wide::divRoundHalfAway(static_cast<i128>(cents) * rate.numerator, rate.denominator);
  // The range is checked while the value is still 128 bits wide, so the cast below loses nothing.
  if (v > MAX_SAFE_AMOUNT || v < -MAX_SAFE_AMOUNT) {
    throw InvalidValue("Converted amount is out of safe integer range: " + wideText(v));
  }
  return static_cast<std::int64_t>(v);
}

ConvertedParts convertParts(const std::vector<std::int64_t>& amounts, ExchangeRate rate) {
  i128 sum = 0;
  for (std::int64_t a : amounts) sum += a;
  ConvertedParts out;
  // The sum is converted once, since parts rounded separately could miss the total. An empty list
  // gives a total of 0 and no parts.
  out.total = convertMinor(wide::narrow(sum, "The amount is too large to work with."), rate);
  i128 left = out.total;
  i128 sourceLeft = sum;
  out.converted.reserve(amounts.size());
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    i128 part;
    if (i + 1 == amounts.size()) {
      part = left;  // the last part takes what is left, so the parts add up to the total
    } else if (sourceLeft == 0) {
      // Amounts of opposite sign can cancel out before the last part, and there would be nothing
      // to divide by.
      part = 0;
    } else {
      // Each part is its share of what is still left, so earlier rounding is evened out. For [100,
      // 100, 100] at 1/3: 100 × 100 ÷ 300 gives 33, 67 × 100 ÷ 200 gives 34, and the last takes
      // 33.
      const i128 share = wide::divRoundHalfUp(wide::abs128(left * amounts[i]), wide::abs128(sourceLeft));
      part = left < 0 ? -share : (left > 0 ? share : 0);
    }
    out.converted.push_back(static_cast<std::int64_t>(part));
    left -= part;
    sourceLeft -= amounts[i];
  }
  return out;
}

FxRate fxRateFromRow(const Row& row) {
  FxRate r;
  r.id = row.text("id");
  r.from_currency = row.text("from_currency");
  r.to_currency = row.text("to_currency");
  r.numerator = row.integer("numerator");
  r.denominator = row.integer("denominator");
  r.effective_from = row.text("effective_from");
  r.effective_to = row.optText("effective_to");
  return r;
}

namespace {

// The answer points into rows, so it holds only while that vector is unchanged. Dates are compared
// as text, which matches calendar order for "YYYY-MM-DD".
const FxRate* inForce(const std::vector<FxRate>& rows, std::string_view from, std::string_view to,
                      std::string_view date) {
  const FxRate* best = nullptr;
  for (const FxRate& r : rows) {
    if (r.from_currency != from || r.to_currency != to) continue;
    if (r.effective_from > date) continue;
    if (r.effective_to && *r.effective_to < date) continue;
    // The strict comparison keeps the earlier row when two start on the same date.
    if (best == nullptr || r.effective_from > best->effective_from) best = &r;
  }
  return best;
}

}  // namespace

std::optional<RateChoice> rateFor(const std::vector<FxRate>& rows, std::string_view from,
                                  std::string_view to, std::string_view date) {
  if (from == to) return RateChoice{ExchangeRate{1, 1}, std::nullopt};
  // A direct row wins even when a reverse row started later.
  if (const FxRate* r = inForce(rows, from, to, date)) {
    return RateChoice{ExchangeRate{r->numerator, r->denominator}, r->id};
  }
  if (const FxRate* r = inForce(rows, to, from, date)) {
    // The id is that of the reverse row, although the rate returned is its inverse. A zero
    // numerator in that row makes invertRate throw.
    return RateChoice{invertRate(ExchangeRate{r->numerator, r->denominator}), r->id};
  }
  return std::nullopt;
}

}  // namespace kestro::data
