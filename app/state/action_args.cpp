/*
 * Turns one JSON value, or one field of a JSON record, into an optional C++ value. The field
 * readers check that the record and the key are there and hand the value to a value reader, and
 * flagValue in turn relies on whole. money and quantity share typedNumber and differ only in the
 * text reader, the sentences and the range check they pass it. The plain readers answer none for a
 * value of another type, while typedNumber keeps none for null and throws InvalidValue for what it
 * cannot accept.
 */
#include "app/state/action_args.h"

#include <cmath>
#include <limits>

#include "app/data/invalid_value.h"
#include "app/data/rounding.h"
#include "app/data/typed_input.h"

namespace kestro::state::args {

using nlohmann::json;

const json& at(const json& args, std::size_t i) {
  static const json none;
  // The result is a reference, so the null it falls back on has to outlive the call, hence the
  // static.
  return args.is_array() && i < args.size() ? args[i] : none;
}

bool given(const json& object, const char* key) {
  // contains must come before the brackets: on a const json, operator[] with a missing key is
  // undefined behaviour.
  return object.is_object() && object.contains(key) && !object[key].is_null();
}

std::optional<std::string> text(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  return textValue(object[key]);
}

std::string textOr(const json& object, const char* key, std::string otherwise) {
  auto t = text(object, key);
  return t ? *t : std::move(otherwise);
}

std::optional<std::string> textValue(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

std::optional<bool> flag(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  return flagValue(object[key]);
}

std::optional<bool> flagValue(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  // Going through whole lets 1.0 count as yes; 2 falls through and ends as none.
  if (auto n = whole(v); n && (*n == 0 || *n == 1)) return *n == 1;
  if (v.is_string()) {
    const auto s = v.get<std::string>();
    if (s == "1" || s == "0") return s == "1";
  }
  return std::nullopt;
}

std::optional<std::int64_t> whole(const json& value) {
  if (value.is_number_integer()) {
    // Without this check an unsigned value above the int64 maximum would come out of the
    // conversion negative.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    return data::exactInt64(value.get<double>());
  }
  return std::nullopt;
}

std::optional<std::int64_t> wholeField(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  return whole(object[key]);
}

bool fractional(const json& value) { return value.is_number() && !whole(value); }

namespace {

std::optional<std::int64_t> typedNumber(const json& value, data::TypedReading (*readText)(std::string_view),
                                        std::string_view notWhole, std::string_view inFigures,
                                        std::optional<std::string> (*rangeProblem)(std::int64_t)) {
  // As money, null gives none, 1250 gives 1250 cents, 12.5 throws notWhole and true throws
  // inFigures.
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) {
    const data::TypedReading r = readText(value.get_ref<const std::string&>());
    if (!r) throw data::InvalidValue(r.error);
    return r.value;
  }
  if (!value.is_number()) throw data::InvalidValue(std::string(inFigures));
  // A number too large for int64 is out of range, not a fraction.
  if (value.is_number_float() && std::fabs(value.get<double>()) >= 9.2e18) {
    // rangeProblem is dereferenced unchecked, so it must have a sentence for both -1 and the int64
    // maximum.
    throw data::InvalidValue(*rangeProblem(value.get<double>() < 0 ? -1 : std::numeric_limits<std::int64_t>::max()));
  }
  const auto n = whole(value);
  if (!n) {
    // An unsigned value reaches this point only when it is above int64, so it gets the range
    // sentence.
    if (value.is_number_unsigned()) throw data::InvalidValue(*rangeProblem(std::numeric_limits<std::int64_t>::max()));
    throw data::InvalidValue(std::string(notWhole));
  }
  if (auto problem = rangeProblem(*n)) throw data::InvalidValue(*problem);
  return n;
}

}  // namespace

std::optional<std::int64_t> money(const json& value) {
  return typedNumber(value, data::readMoneyText, data::AMOUNT_NOT_CENTS, data::AMOUNT_IN_FIGURES,
                     data::amountProblem);
}

std::optional<std::int64_t> moneyField(const json& object, const char* key) {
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

}  // namespace kestro::state::args
