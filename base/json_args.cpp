/*
 * Reads typed values out of JSON, answering an empty optional on a mismatch instead of throwing.
 * The field readers check that the record is an object holding the key, then hand the value to the
 * matching value reader. Yes-or-no values and the fraction test both use the whole-number reader,
 * so its range rules reach them too.
 */
#include "base/json_args.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace kestro::args {

using nlohmann::json;

const json& at(const json& args, std::size_t i) {
  static const json none;
  return args.is_array() && i < args.size() ? args[i] : none;
}

bool given(const json& object, const char* key) {
  // The contains test has to come first, because operator[] on a const object must not be given a
  // missing key.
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
  // Going through whole lets 1.0 count as yes, while 2 falls through to none.
  if (auto n = whole(v); n && (*n == 0 || *n == 1)) return *n == 1;
  if (v.is_string()) {
    const auto s = v.get<std::string>();
    if (s == "1" || s == "0") return s == "1";
  }
  return std::nullopt;
}

std::optional<std::int64_t> whole(const json& value) {
  if (value.is_number_integer()) {
    // A larger unsigned value would come out negative once converted to int64.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    // Exactly an integer within int64: 2^63 itself is already beyond it.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    const double x = value.get<double>();
    if (!std::isfinite(x) || std::trunc(x) != x || x >= kTwoTo63 || x < -kTwoTo63) return std::nullopt;
    return static_cast<std::int64_t>(x);
  }
  return std::nullopt;
}

std::optional<std::int64_t> wholeField(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  return whole(object[key]);
}

// True also for numbers beyond int64, such as 1e300, since whole refuses those.
bool fractional(const json& value) { return value.is_number() && !whole(value); }

}  // namespace kestro::args
