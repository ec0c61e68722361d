/*
 * Builds the trail's sentences out of three kinds of small function: readers that take typed
 * values out of JSON, formatters for money, quantities, phones and ids, and describers that join
 * the two. A describer picks a positional argument with arg, which tolerates absence, then reads
 * its fields with requiredText, which throws. Nothing here writes to the store or carries anything
 * from one call to the next.
 */
#include "app/state/action_texts.h"

#include <stdexcept>

#include "app/data/ids.h"
#include "app/data/money.h"
#include "base/json_args.h"

namespace kestro::state::texts {

using nlohmann::json;

// Returns a reference, either into args or to one shared null, so args must outlive the result. A
// position past the end gives null and does not throw; the strict readers raise the error later.
const json& arg(const json& args, std::size_t i) {
  static const json none;
  if (args.is_array()) return i < args.size() ? args[i] : none;
  return i == 0 ? args : none;
}

[[noreturn]] void missing(std::string_view what) {
  throw std::runtime_error("no " + std::string(what) + " was given");
}

std::string requiredText(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) missing(key);
  return object[key].get<std::string>();
}

std::optional<std::string> optTextOf(const json& object, const char* key) {
  if (object.is_object() && object.contains(key) && object[key].is_string()) {
    return object[key].get<std::string>();
  }
  return std::nullopt;
}

std::int64_t integerOf(const json& value, std::string_view what) {
  if (auto n = args::whole(value)) return *n;
  missing(what);
}

std::optional<std::int64_t> optIntegerOf(const json& object, const char* key) {
  // An absent or non-numeric field counts as not given, but a number that args::whole rejects
  // still throws through integerOf.
  if (object.is_object() && object.contains(key) && object[key].is_number()) {
    return integerOf(object[key], key);
  }
  return std::nullopt;
}

std::string plural(std::int64_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

bool truthy(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  // Only the number 1 counts, so 2 is false while 1.0 is true.
  if (v.is_number()) return v.get<double>() == 1;
  if (v.is_string()) return v.get<std::string>() == "1";
  return false;
}

std::string amountText(std::int64_t cents, const std::optional<std::string>& currency, const StoreState& state) {
  std::string code = "USD";
  // An empty currency code is treated like none, so it falls through to the business's.
  if (currency && !currency->empty()) {
    code = *currency;
  } else if (state.loaded().business && !state.loaded().business->baseCurrency.empty()) {
    code = state.loaded().business->baseCurrency;
  }
  return data::formatMoney(cents, code);
}

std::string productName(const std::string& productId, const StoreState& state, const nlohmann::ordered_json& picture) {
  for (const auto& p : state.loaded().allProducts) {
    if (p.id == productId) return p.name;
  }
  for (const auto& p : state.loaded().products) {
    if (p.id == productId) return p.name;
  }
  if (picture.is_object() && picture.contains("name") && picture["name"].is_string()) {
    return picture["name"].get<std::string>();
  }
  return productId;
}

std::string shortId(std::string_view id) { return data::shortReference(id); }

std::string unitsText(std::int64_t milli) {
  const bool negative = milli < 0;
  // Negating as unsigned gives the lowest 64-bit value a magnitude too, where signed negation
  // would overflow.
  const std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(milli) : static_cast<std::uint64_t>(milli);
  std::string out = (negative ? "-" : "") + std::to_string(m / 1000);
  if (std::uint64_t frac = m % 1000) {
    // Adding 1000 keeps the leading zeros: 1050 leaves 50, which becomes "1050", then "050", then
    // "05", giving "1.05".
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}

std::string phoneText(std::string_view phone) {
  std::string digits;
  for (char c : phone) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // Exactly four digits are not shown, since they would be the whole number.
  if (digits.size() > 4) return "ending " + digits.substr(digits.size() - 4);
  return "(no number)";
}

std::string saveText(std::string_view what, std::string_view name, const nlohmann::ordered_json& before) {
  return std::string(before.is_null() ? "Added " : "Changed ") + std::string(what) + " " + std::string(name);
}

std::optional<std::string> describeLogin(const DescribeInput& in) {
  return in.state.isDesk() ? "Logged in at a desk" : "Logged in";
}

std::optional<std::string> describeLogout(const DescribeInput&) { return "Logged out"; }

std::optional<std::string> describeDismissLockouts(const DescribeInput&) {
  return "Dismissed the desk lockout notices";
}

std::optional<std::string> describeSaveStaff(const DescribeInput& in) {
  const json& person = arg(in.args, 0);
  std::string text = saveText("user", requiredText(person, "name"), in.before) + " (" + requiredText(person, "role") + ")";
  const json& pin = arg(in.args, 1);
  // Only the fact of a new PIN is told; its digits never enter the text.
  if (pin.is_string() && !pin.get<std::string>().empty()) text += ", with a new PIN";
  return text;
}

}  // namespace kestro::state::texts
