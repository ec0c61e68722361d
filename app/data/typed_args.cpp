/*
 * Turns JSON arguments into amounts, quantities and texts, or throws InvalidValue with a sentence
 * for the user. money and quantity share typedNumber and differ only in the text reader, sentences
 * and range check they pass to it.
 */
#include "app/data/typed_args.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/data/invalid_value.h"
#include "app/data/typed_input.h"
#include "base/json_args.h"

namespace kestro::args {

using nlohmann::json;

namespace {

// The JSON type sets the unit: for money the number 1250 is 1250 cents, while the text "1250" is
// 1250 units, or 125000 cents. Null gives none, but blank text reads as 0.
std::optional<std::int64_t> typedNumber(const json& value, data::TypedReading (*readText)(std::string_view),
                                        std::string_view notWhole, std::string_view inFigures,
                                        std::optional<std::string> (*rangeProblem)(std::int64_t)) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) {
    const data::TypedReading r = readText(value.get_ref<const std::string&>());
    if (!r) throw data::InvalidValue(r.error);
    return r.value;
  }
  if (!value.is_number()) throw data::InvalidValue(std::string(inFigures));
  // A number too large for int64 is out of range, not a fraction.
  if (value.is_number_float() && std::fabs(value.get<double>()) >= 9.2e18) {
    throw data::InvalidValue(*rangeProblem(value.get<double>() < 0 ? -1 : std::numeric_limits<std::int64_t>::max()));
  }
  const auto n = whole(value);
  if (!n) {
    // An unsigned integer has no fraction, so a failure here is reported as too large.
    if (value.is_number_unsigned()) throw data::InvalidValue(*rangeProblem(std::numeric_limits<std::int64_t>::max()));
    throw data::InvalidValue(std::string(notWhole));
  }
  if (auto problem = rangeProblem(*n)) throw data::InvalidValue(*problem);
  return n;
}

}  // namespace

std::optional<std::int64_t> money(const json& value) {
  return typedNumber(value, data::readMoneyText, data::AMOUNT_NOT_CENTS, data::AMOUNT_IN_FIGURES, data::amountProblem);
}

std::optional<std::int64_t> moneyField(const json& object, const char* key) {
  // The contains test must come first, because operator[] on a const object requires the key to
  // exist.
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  return money(object[key]);
}

std::optional<std::int64_t> quantity(const json& value) {
  return typedNumber(value, data::readQuantityText, data::QTY_NOT_THOUSANDTHS, data::QTY_IN_FIGURES,
                     data::quantityProblem);
}

std::optional<std::string> cleanText(const json& object, const char* key, std::string_view label,
                                     data::TextLines lines) {
  auto t = text(object, key);
  data::requireText(label, t, lines);
  return t;
}

}  // namespace kestro::args
