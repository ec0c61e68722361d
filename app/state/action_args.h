// Reading the arguments of the subsystems' store actions as pages send them: a JSON list of
// values and records whose fields carry the names the records are given (the tables' column
// names for stored rows, camelCase for the inputs of an operation). A field of another type
// than the one read counts as not given, so a page can never make a handler read a number as
// a text or the other way round. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/data/text_input.h"

#include "app/state/state.h"

namespace kestro::state::args {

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

// An amount as a page sends it: whole cents as a number, or the money text typed in units
// ("1,234.56", read by data::readMoneyText). None when null or missing. Throws
// data::InvalidValue with the sentence for anything else: a fraction of a cent, a negative
// amount, one beyond data::MAX_ENTERED_AMOUNT, an unreadable text.
std::optional<std::int64_t> money(const nlohmann::json& value);
std::optional<std::int64_t> moneyField(const nlohmann::json& object, const char* key);
// A quantity the same way: whole thousandths as a number, or the text typed in units (read by
// data::readQuantityText).
std::optional<std::int64_t> quantity(const nlohmann::json& value);

// A text field that must hold one line of text (or several, with `lines` Many): none when
// missing or not a text; throws data::InvalidValue naming `label` when it holds control
// characters.
std::optional<std::string> cleanText(const nlohmann::json& object, const char* key, std::string_view label,
                                     data::TextLines lines = data::TextLines::One);

}  // namespace kestro::state::args
