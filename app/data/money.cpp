/*
 * Converts between typed amounts and whole cents, and writes cents for display. Both parseMoney
 * overloads end in the same exact decimal reading, so no binary fraction enters the rounding.
 * Output is built in layers: formatMinor writes the digits, formatAmount groups them and
 * formatMoney adds the symbol.
 */
#include "app/data/money.h"

#include <cmath>

#include "app/data/decimal_text.h"
#include "app/data/invalid_value.h"
#include "app/data/number_text.h"
#include "base/text.h"

namespace kestro::data {

bool isCurrency(std::string_view currency) {
  for (std::string_view c : CURRENCIES) {
    if (c == currency) return true;
  }
  return false;
}

std::string currencySymbol(std::string_view currency) {
  for (const CurrencySymbol& s : CURRENCY_SYMBOLS) {
    if (s.currency == currency) return std::string(s.symbol);
  }
  return std::string(currency) + " ";
}

std::int64_t parseMoney(std::string_view text) {
  std::string_view t = base::trim(text);
  if (t.empty()) return 0;
  if (auto d = decimal::read(t)) {
    // An amount beyond the limit yields no value and falls through to the same throw as unreadable
    // text.
    if (auto cents = decimal::scaledHalfUp(*d, 2, MAX_SAFE_AMOUNT)) return *cents;
  }
  throw InvalidValue("Invalid money value: " + std::string(text));
}

std::int64_t parseMoney(double value) {
  if (!std::isfinite(value)) throw InvalidValue("Invalid money value: " + numberText(value));
  // Going through text matters: 1.005 * 100 in binary is just under 100.5 and would round to 100,
  // not 101.
  return parseMoney(numberText(value));
}

std::string formatMinor(std::int64_t cents) {
  // Unsigned, so that the most negative int64 has a magnitude too.
  const std::uint64_t m = cents < 0 ? 0 - static_cast<std::uint64_t>(cents)
                                    : static_cast<std::uint64_t>(cents);
  std::string frac = std::to_string(m % 100);
  // 5 cents leaves "5", which must become "05".
  if (frac.size() < 2) frac.insert(0, "0");
  return (cents < 0 ? "-" : "") + std::to_string(m / 100) + "." + frac;
}

std::string groupThousands(std::string_view number) {
  std::string sign;
  if (!number.empty() && number.front() == '-') {
    sign = "-";
    number.remove_prefix(1);
  }
  const std::size_t point = number.find('.');
  std::string_view whole = number.substr(0, point);
  std::string_view rest = point == std::string_view::npos ? std::string_view() : number.substr(point);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // For "1234567", commas go in where 6 and 3 digits remain.
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  return sign + grouped + std::string(rest);
}

std::string formatAmount(std::int64_t cents) { return groupThousands(formatMinor(cents)); }

std::string formatMoney(std::int64_t cents, std::string_view currency) {
  std::string amount = formatAmount(cents);
  // The amount already starts with a minus; it is cut off and put before the symbol.
  if (cents < 0) return "-" + currencySymbol(currency) + amount.substr(1);
  return currencySymbol(currency) + amount;
}

}  // namespace kestro::data
