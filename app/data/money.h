// Money: an int64 number of cents (minor units) of a currency, "USD" or "ZWG". Reading typed
// amounts and writing them for people. Pure functions; failures throw InvalidValue.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestro::data {

inline constexpr std::array<std::string_view, 2> CURRENCIES = {"USD", "ZWG"};

struct CurrencySymbol {
  std::string_view currency;
  std::string_view symbol;
};
inline constexpr std::array<CurrencySymbol, 2> CURRENCY_SYMBOLS = {{{"USD", "$"}, {"ZWG", "ZWG "}}};

bool isCurrency(std::string_view currency);
// "$" for USD, "ZWG " for ZWG; any other code followed by a blank.
std::string currencySymbol(std::string_view currency);

// The largest amount of cents that the helpers accept or produce: 2^53 - 1.
inline constexpr std::int64_t MAX_SAFE_AMOUNT = 9007199254740991;

// Typed money as cents: the text trimmed and read exactly as a base-ten number (an empty text
// reads 0), times 100, rounded to the nearest cent with halves upward: "12.345" gives 1235,
// "1.005" gives 101, "-0.125" gives -12. Fails with "Invalid money value: <text>" for anything
// else or beyond MAX_SAFE_AMOUNT cents.
std::int64_t parseMoney(std::string_view text);
// A number given as such is read as the shortest text that names it (1.005 as "1.005").
std::int64_t parseMoney(double value);

// "-" for a negative amount, the whole units, a point and two digits: 123456 gives
// "1234.56", -5 gives "-0.05". No grouping.
std::string formatMinor(std::int64_t cents);
// "," between each group of three digits of the whole part, keeping a leading minus and what
// follows the point: "1234567.89" gives "1,234,567.89".
std::string groupThousands(std::string_view numberText);
// The grouped amount without currency: 123456 gives "1,234.56".
std::string formatAmount(std::int64_t cents);
// The symbol and the grouped amount, a minus before the symbol: 123456 USD gives "$1,234.56",
// -5 USD gives "-$0.05", -123456 ZWG gives "-ZWG 1,234.56".
std::string formatMoney(std::int64_t cents, std::string_view currency);

}  // namespace kestro::data
