// Reading the arguments of store actions and view queries as pages send them: a JSON list of
// values and records whose fields carry the names the records are given. A field of another type
// than the one read counts as not given, so a page can never make a handler read a number as a
// text or the other way round. (The readers of amounts and quantities typed in units are the
// data layer's, app/data/typed_args.h, in the same namespace.) Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace kestro::args {

// The i-th argument; null when there are fewer.
const nlohmann::json& at(const nlohmann::json& args, std::size_t i);

// The field is there and not null.
bool given(const nlohmann::json& object, const char* key);
// A text field; none when missing or not a text.
std::optional<std::string> text(const nlohmann::json& object, const char* key);
std::string textOr(const nlohmann::json& object, const char* key, std::string otherwise = {});
// A text value itself; none when it is not a text.
std::optional<std::string> textValue(const nlohmann::json& value);
// A yes-or-no value: true or false, 1 or 0, "1" or "0"; none otherwise.
std::optional<bool> flagValue(const nlohmann::json& value);
std::optional<bool> flag(const nlohmann::json& object, const char* key);

// A whole number: an integer, or a number with nothing after the point, within the range of
// int64; none for anything else (a fraction, a text, null).
std::optional<std::int64_t> whole(const nlohmann::json& value);
std::optional<std::int64_t> wholeField(const nlohmann::json& object, const char* key);
// The value is a number but not a whole one (a fraction of a cent or of a thousandth).
bool fractional(const nlohmann::json& value);

}  // namespace kestro::args
