// The detail texts the audit trail writes for the actions whose row tells more than its label,
// and the readers the modules' own detail and attempt texts share. Referenced from the
// catalogue's rows.
//
// Each reads the action's positional arguments (a JSON list) and result in the shapes the
// action takes and answers:
//   login, logout, dismissDeskLockoutNotices   no arguments read
//   saveStaff          [person {id, name, role, ...}, PIN or null]
// A missing or mistyped field throws; the pipeline then writes the label with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state/audit.h"

namespace kestro::state::texts {

// Readers of the arguments and results as the detail texts take them: a missing or mistyped
// field throws (`missing`), and the pipeline then writes the label with the reason.
const nlohmann::json& arg(const nlohmann::json& args, std::size_t i);  // the i-th; a lone value is the 0th
[[noreturn]] void missing(std::string_view what);
std::string requiredText(const nlohmann::json& object, const char* key);
std::optional<std::string> optTextOf(const nlohmann::json& object, const char* key);
std::int64_t integerOf(const nlohmann::json& value, std::string_view what);  // a whole number
std::optional<std::int64_t> optIntegerOf(const nlohmann::json& object, const char* key);
std::string plural(std::int64_t n, std::string_view word);  // "1 line", "3 lines"
std::string quoted(const std::string& text);
bool truthy(const nlohmann::json& value);  // true, 1 or "1"

// Helpers shared by the detail texts.
// The amount in the currency given, else the business's base currency, else USD.
std::string amountText(std::int64_t cents, const std::optional<std::string>& currency, const StoreState& state);
// The product's name from the store's products, else the pictured row's, else its id.
std::string productName(const std::string& productId, const StoreState& state,
                        const nlohmann::ordered_json& picture = nullptr);
std::string shortId(std::string_view id);       // the first 8 characters
std::string unitsText(std::int64_t milli);      // 1500 gives "1.5"
std::string phoneText(std::string_view phone);  // "ending 4567", or "(no number)"
// "Added <what> <name>" without a before picture, else "Changed <what> <name>".
std::string saveText(std::string_view what, std::string_view name, const nlohmann::ordered_json& before);

std::optional<std::string> describeLogin(const DescribeInput& in);
std::optional<std::string> describeLogout(const DescribeInput& in);
std::optional<std::string> describeDismissLockouts(const DescribeInput& in);
std::optional<std::string> describeSaveStaff(const DescribeInput& in);

}  // namespace kestro::state::texts
