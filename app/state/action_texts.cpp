#include "app/state/action_texts.h"

#include <stdexcept>

#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/number_text.h"
#include "app/state/action_args.h"

namespace kestro::state::texts {

namespace {

using nlohmann::json;

const json& arg(const json& args, std::size_t i) {
  static const json none;
  if (args.is_array()) return i < args.size() ? args[i] : none;
  return i == 0 ? args : none;
}

[[noreturn]] void missing(std::string_view what) {
  throw std::runtime_error("no " + std::string(what) + " was given");
}

std::string actionTextsTextOf(const json& object, const char* key) {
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
  if (v.is_number()) return v.get<double>() == 1;
  if (v.is_string()) return v.get<std::string>() == "1";
  return false;
}

}  // namespace

std::string amountText(std::int64_t cents, const std::optional<std::string>& currency, const StoreState& state) {
  std::string code = "USD";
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
  const std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(milli) : static_cast<std::uint64_t>(milli);
  std::string out = (negative ? "-" : "") + std::to_string(m / 1000);
  if (std::uint64_t frac = m % 1000) {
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
  if (digits.size() > 4) return "ending " + digits.substr(digits.size() - 4);
  return "(no number)";
}

std::string saveText(std::string_view what, std::string_view name, const nlohmann::ordered_json& before) {
  return std::string(before.is_null() ? "Added " : "Changed ") + std::string(what) + " " + std::string(name);
}

std::optional<std::string> describeLogin(const DescribeInput& in) {
  return in.state.isDesk() ? "Logged in at a desk" : "Logged in";
}

std::optional<std::string> describeRunSetup(const DescribeInput& in) {
  const std::string name(data::trimBlanks(actionTextsTextOf(arg(in.args, 0), "businessName")));
  if (name.empty()) missing("business name");
  return "Set up " + name + " on this machine";
}

std::optional<std::string> describeLogout(const DescribeInput&) { return "Logged out"; }

std::optional<std::string> describeAutomaticBackup(const DescribeInput& in) {
  if (!in.result.is_object() || !in.result.contains("path") || !in.result["path"].is_string()) return std::nullopt;
  return "Automatic backup: " + in.result["path"].get<std::string>();
}

std::optional<std::string> describeDismissLockouts(const DescribeInput&) {
  return "Dismissed the desk lockout notices";
}

std::optional<std::string> describeSaveEmployee(const DescribeInput& in) {
  const std::string name = in.after.is_object() && in.after.contains("name") && in.after["name"].is_string()
                               ? in.after["name"].get<std::string>()
                               : actionTextsTextOf(arg(in.args, 1), "name");
  std::string text = saveText("employee", name, in.before);
  const auto activeIn = [](const nlohmann::ordered_json& row) {
    return row.is_object() && row.contains("active") && row["active"].is_number() && row["active"].get<double>() == 1;
  };
  if (activeIn(in.before) && in.after.is_object() && !activeIn(in.after)) text += " and took them off the payroll";
  return text;
}

std::optional<std::string> describeSaveStaff(const DescribeInput& in) {
  const json& person = arg(in.args, 0);
  std::string text = saveText("user", actionTextsTextOf(person, "name"), in.before) + " (" + actionTextsTextOf(person, "role") + ")";
  const json& pin = arg(in.args, 1);
  if (pin.is_string() && !pin.get<std::string>().empty()) text += ", with a new PIN";
  return text;
}

std::optional<std::string> describeSaveCustomer(const DescribeInput& in) {
  const json& customer = arg(in.args, 0);
  std::string text = saveText("customer", actionTextsTextOf(customer, "name"), in.before);
  if (in.before.is_object() && in.after.is_object() && in.before.contains("active") && in.after.contains("active")) {
    const bool was = truthy(in.before["active"]);
    const bool is = truthy(in.after["active"]);
    if (was && !is) text += " and switched them off";
    if (!was && is) text += " and switched them back on";
  }
  return text;
}

std::optional<std::string> describePostManualJournal(const DescribeInput& in) {
  const json& input = arg(in.args, 0);
  if (!input.is_object() || !input.contains("lines") || !input["lines"].is_array()) missing("lines");
  std::int64_t debits = 0;
  std::int64_t count = 0;
  std::string lines;
  for (const auto& line : input["lines"]) {
    const auto code = optTextOf(line, "accountCode");
    const std::int64_t dr = optIntegerOf(line, "debitMinor").value_or(0);
    const std::int64_t cr = optIntegerOf(line, "creditMinor").value_or(0);
    if (!code || code->empty() || (dr == 0 && cr == 0)) continue;
    ++count;
    debits += dr;
    if (!lines.empty()) lines += ", ";
    lines += *code + (dr != 0 ? " Dr " + amountText(dr, std::nullopt, in.state)
                               : " Cr " + amountText(cr, std::nullopt, in.state));
  }
  return "Journal dated " + actionTextsTextOf(input, "date") + " " + quoted(optTextOf(input, "memo").value_or("")) + ", " +
         plural(count, "line") + ", " + amountText(debits, std::nullopt, in.state) + " each side: " + lines;
}

std::optional<std::string> describeCheckout(const DescribeInput& in) {
  const json& view = in.result;
  if (!view.is_object() || !view.contains("sale")) missing("sale");
  const json& sale = view["sale"];
  const auto currency = optTextOf(sale, "currency");
  const auto receiptNo = optTextOf(sale, "fiscal_receipt_no");
  std::string text = "Sale " + (receiptNo && !receiptNo->empty() ? *receiptNo : shortId(actionTextsTextOf(sale, "id"))) +
                     " of " + amountText(optIntegerOf(sale, "grand_total").value_or(0), currency, in.state);
  const std::int64_t lineCount =
      view.contains("lines") && view["lines"].is_array() ? static_cast<std::int64_t>(view["lines"].size()) : 0;
  text += ", " + plural(lineCount, "line") + ", paid ";
  std::string paid;
  if (view.contains("payments") && view["payments"].is_array()) {
    for (const auto& p : view["payments"]) {
      if (!paid.empty()) paid += " and ";
      paid += optTextOf(p, "method").value_or("") + " " +
              amountText(optIntegerOf(p, "amount").value_or(0), optTextOf(p, "currency").value_or(currency.value_or("")),
                         in.state);
    }
  }
  text += paid.empty() ? "nothing" : paid;
  const std::int64_t change = optIntegerOf(view, "changeDue").value_or(0);
  if (change > 0) text += ", change " + amountText(change, currency, in.state);
  if (change < 0) text += ", left on account " + amountText(-change, currency, in.state);
  if (auto buyer = optTextOf(in.state.saleCustomer, "name")) text += " for " + *buyer;
  return text;
}

std::optional<std::string> describePayWithEcocash(const DescribeInput& in) {
  const json& request = arg(in.args, 0);
  const auto amount = optIntegerOf(request, "amountMinor");
  if (!amount) missing("amountMinor");
  std::string text = "EcoCash payment of " + amountText(*amount, optTextOf(request, "currency"), in.state) +
                     " from a phone " + phoneText(optTextOf(request, "msisdn").value_or("")) + ": ";
  // The outcome is EcoCash's answer as the till read it; its state is what the row says.
  auto outcome = optTextOf(in.result, "outcome");
  if (!outcome && in.result.is_object() && in.result.contains("outcome")) outcome = optTextOf(in.result["outcome"], "state");
  text += outcome && !outcome->empty() ? *outcome : "no answer";
  if (auto reference = optTextOf(in.result, "reference"); reference && !reference->empty()) {
    text += ", reference " + *reference;
  }
  return text;
}

std::optional<std::string> describeSaveMobileMoney(const DescribeInput& in) {
  const bool live = optTextOf(arg(in.args, 0), "environment").value_or("sandbox") == "live";
  const bool replaced = in.result.is_object() && in.result.contains("credentialsReplaced") &&
                        in.result["credentialsReplaced"].is_boolean() && in.result["credentialsReplaced"].get<bool>();
  return std::string("EcoCash settings saved (") + (live ? "live" : "sandbox") + (replaced ? ", credentials replaced" : "") +
         ")";
}

std::optional<std::string> describeAdjustStock(const DescribeInput& in) {
  const json& productId = arg(in.args, 0);
  if (!productId.is_string()) missing("product");
  // The count as the page sent it: whole thousandths, or the figures typed in units.
  std::optional<std::int64_t> typed;
  try {
    typed = args::quantity(arg(in.args, 1));
  } catch (const std::exception&) {
    typed.reset();
  }
  if (!typed) missing("counted quantity");
  const std::int64_t counted = *typed;
  std::string text = "Counted " + unitsText(counted) + " of " + productName(productId.get<std::string>(), in.state);
  const auto applied = optIntegerOf(in.result, "appliedQtyMilli");
  text += applied ? ", stock set to " + unitsText(*applied) : ", nothing changed";
  if (auto moved = optIntegerOf(in.result, "movedSinceCountMilli"); moved && *moved != 0) {
    text += " (" + unitsText(*moved) + " moved while it was being counted)";
  }
  return text;
}

std::optional<std::string> describeReceiveGoods(const DescribeInput& in) {
  const json& productId = arg(in.args, 0);
  if (!productId.is_string()) missing("product");
  std::optional<std::int64_t> typedQty;
  try {
    typedQty = args::quantity(arg(in.args, 1));
  } catch (const std::exception&) {
    typedQty.reset();
  }
  if (!typedQty) missing("quantity");
  const std::int64_t qty = *typedQty;
  const json& unitCost = arg(in.args, 2);
  const json& options = arg(in.args, 3);
  std::string text = "Received " + unitsText(qty) + " of " + productName(productId.get<std::string>(), in.state);
  if (auto boughtAs = optTextOf(options, "boughtAs"); boughtAs && !boughtAs->empty()) {
    text += " (" + *boughtAs + ")";
  } else if (unitCost.is_number()) {
    text += " at " + amountText(integerOf(unitCost, "unit cost"), std::nullopt, in.state) + " each";
  }
  if (auto supplier = optTextOf(options, "supplierName"); supplier && !supplier->empty()) text += " from " + *supplier;
  if (auto invoice = optTextOf(options, "invoiceNo"); invoice && !invoice->empty()) text += ", invoice " + *invoice;
  if (auto paidFrom = optTextOf(options, "paidFrom"); paidFrom && !paidFrom->empty()) text += ", paid from " + *paidFrom;
  return text;
}

std::string attemptCloseShift(const json& args, const StoreState& state) {
  const json& close = arg(args, 0);
  const auto counted = optIntegerOf(close, "countedMinor");
  if (!counted) missing("countedMinor");
  std::string text = "closing with " + amountText(*counted, std::nullopt, state) + " counted";
  if (auto pin = optTextOf(close, "approverPin"); pin && !pin->empty()) text += ", with an approval PIN";
  return text;
}

std::string attemptVoidSale(const json& args, const StoreState&) {
  const json& saleId = arg(args, 0);
  if (!saleId.is_string()) missing("sale");
  const json& reason = arg(args, 2);
  return "void of sale " + shortId(saleId.get<std::string>()) + ", reason " +
         quoted(reason.is_string() ? reason.get<std::string>() : "");
}

std::string attemptRefundSale(const json& args, const StoreState&) {
  const json& saleId = arg(args, 0);
  if (!saleId.is_string()) missing("sale");
  const json& lines = arg(args, 1);
  const json& reason = arg(args, 3);
  const json& method = arg(args, 4);
  return "refund of " + std::to_string(lines.is_array() ? lines.size() : 0) + " lines of sale " +
         shortId(saleId.get<std::string>()) + " by " + (method.is_string() ? method.get<std::string>() : "") +
         ", reason " + quoted(reason.is_string() ? reason.get<std::string>() : "");
}

std::string attemptIssueDebitNote(const json& args, const StoreState&) {
  const json& saleId = arg(args, 0);
  if (!saleId.is_string()) missing("sale");
  const json& reason = arg(args, 3);
  return "debit note against sale " + shortId(saleId.get<std::string>()) + ", reason " +
         quoted(reason.is_string() ? reason.get<std::string>() : "");
}

}  // namespace kestro::state::texts
