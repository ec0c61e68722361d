// The argument readers that read a page's input as the data layer's own values: amounts and
// quantities typed in units, and texts held to one line. They sit beside base/json_args.h's
// readers in the same namespace, so a handler names every reader as args::. Pure functions,
// thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/text_input.h"

namespace kestro::args {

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

}  // namespace kestro::args
