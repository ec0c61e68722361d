/*
 * Reads typed money and quantities into whole cents and thousandths using integer arithmetic
 * alone, so no floating-point rounding creeps in. Both readers trim, split at the point, check the
 * figures and then let scaled build the value under a limit. The order of the checks decides which
 * sentence a person sees when several faults apply.
 */
#include "app/data/typed_input.h"

#include "app/data/invalid_value.h"
#include "base/text.h"

namespace kestro::data {

namespace {

bool typedIsDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view s) {
  // An empty text passes, so callers must themselves refuse input with no figures at all.
  for (char c : s) {
    if (!typedIsDigit(c)) return false;
  }
  return true;
}

TypedReading refused(std::string_view sentence) { return TypedReading{std::nullopt, std::string(sentence)}; }

// Figures after the point beyond `places` may only be zeros ("0.500" is fifty cents).
bool fitsPlaces(std::string_view fraction, std::size_t places) {
  // Extra figures are refused, not rounded: with two places "0.505" fails, while a fraction
  // shorter than places passes without entering the loop.
  for (std::size_t i = places; i < fraction.size(); ++i) {
    if (fraction[i] != '0') return false;
  }
  return true;
}

// whole × 10^places + the first `places` figures of the fraction, or none beyond `limit`.
std::optional<std::int64_t> scaled(std::string_view whole, std::string_view fraction, std::size_t places,
                                   std::int64_t limit) {
  // Expects digits only, which the callers check first. A short fraction is padded with zeros:
  // "1234" and "5" with two places go from 1234 to 12345 to 123450.
  std::int64_t value = 0;
  for (char c : whole) {
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;  // checked per figure, so it never wraps
  }
  for (std::size_t i = 0; i < places; ++i) {
    value = value * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    if (value > limit) return std::nullopt;
  }
  return value;
}

}  // namespace

TypedReading readMoneyText(std::string_view text) {
  const std::string_view t = base::trim(text);
  if (t.empty()) return TypedReading{0, {}};
  if (t.front() == '-') return refused(AMOUNT_NEGATIVE);
  // Leaves only figures, commas and points, so once the commas are gone scaled can subtract '0'
  // from each character.
  for (char c : t) {
    if (!typedIsDigit(c) && c != ',' && c != '.') return refused(AMOUNT_IN_FIGURES);
  }
  const std::size_t point = t.find('.');
  if (point != std::string_view::npos && t.find('.', point + 1) != std::string_view::npos) {
    return refused(AMOUNT_IN_FIGURES);
  }
  // Without a point, find gives npos and substr takes the whole text.
  const std::string_view wholeText = t.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
  if (fraction.find(',') != std::string_view::npos) return refused(POINT_FOR_CENTS);
  std::string whole;
  std::size_t start = 0;
  bool firstGroup = true;
  // Walks the comma groups and joins their figures: "1,234" becomes "1234". Text without a comma
  // is a single first group of any length, so "1234" is accepted too.
  while (true) {
    const std::size_t comma = wholeText.find(',', start);
    const std::string_view group = wholeText.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (firstGroup) {
      // A comma must follow one to three figures, so ",123" and "1234,567" are both refused.
      if (comma != std::string_view::npos && (group.empty() || group.size() > 3)) return refused(AMOUNT_GROUPS);
    } else if (group.size() != 3) {
      // "50,00" or "1,5": a comma where a point was meant.
      return refused(group.empty() ? AMOUNT_GROUPS : POINT_FOR_CENTS);
    }
    whole += group;
    firstGroup = false;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Refuses a lone point, while "5." reads 500 and ".5" reads 50.
  if (whole.empty() && fraction.empty()) return refused(AMOUNT_IN_FIGURES);
  if (!allDigits(fraction)) return refused(AMOUNT_IN_FIGURES);
  if (!fitsPlaces(fraction, 2)) return refused(AMOUNT_TO_THE_CENT);
  const auto cents = scaled(whole, fraction, 2, MAX_ENTERED_AMOUNT);
  if (!cents) return refused(AMOUNT_TOO_LARGE);
  return TypedReading{*cents, {}};
}

std::int64_t moneyFromText(std::string_view text) {
  TypedReading r = readMoneyText(text);
  if (!r) throw InvalidValue(r.error);
  return *r.value;
}

TypedReading readQuantityText(std::string_view text) {
  const std::string_view t = base::trim(text);
  if (t.empty()) return TypedReading{0, {}};
  if (t.front() == '-') return refused(QTY_NEGATIVE);
  // Checked before the figures, so that "1,5" gets the hint about the point instead of the general
  // sentence.
  if (t.find(',') != std::string_view::npos) return refused(POINT_FOR_PARTS);
  const std::size_t point = t.find('.');
  const std::string_view whole = t.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
  // A second point is caught here too: "1.2.3" leaves "2.3" as the fraction, which is not all
  // digits.
  if (!allDigits(whole) || !allDigits(fraction) || (whole.empty() && fraction.empty())) {
    return refused(QTY_IN_FIGURES);
  }
  if (!fitsPlaces(fraction, 3)) return refused(QTY_TO_THOUSANDTHS);
  // "1.5" becomes 1500 thousandths.
  const auto milli = scaled(whole, fraction, 3, MAX_ENTERED_QTY);
  if (!milli) return refused(QTY_TOO_LARGE);
  return TypedReading{*milli, {}};
}

std::optional<std::string> amountProblem(std::int64_t cents) {
  // Both bounds are themselves allowed: 0 and MAX_ENTERED_AMOUNT pass, matching the limit
  // readMoneyText gives to scaled.
  if (cents < 0) return std::string(AMOUNT_NEGATIVE);
  if (cents > MAX_ENTERED_AMOUNT) return std::string(AMOUNT_TOO_LARGE);
  return std::nullopt;
}

std::optional<std::string> quantityProblem(std::int64_t milli) {
  if (milli < 0) return std::string(QTY_NEGATIVE);
  if (milli > MAX_ENTERED_QTY) return std::string(QTY_TOO_LARGE);
  return std::nullopt;
}

}  // namespace kestro::data
