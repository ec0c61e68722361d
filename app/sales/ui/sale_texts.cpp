/*
 * Turns an action's JSON arguments and result into the one-line details of the audit trail. The
 * describe functions word an action from its result, its arguments or both, while the attempt
 * functions have only the arguments to go on, since they serve actions that failed. The sales
 * module ties each to its action through describedBy or attempting. A field the sentence cannot do
 * without goes to missing(), and optional ones fall back to a neutral wording.
 */
#include "app/sales/ui/sale_texts.h"

#include <nlohmann/json.hpp>

#include "app/sales/ui/till_sale.h"
#include "app/state/action_texts.h"

namespace kestro::sales {

using nlohmann::json;
using state::DescribeInput;
using state::StoreState;
using state::texts::amountText;
using state::texts::arg;
using state::texts::missing;
using state::texts::optIntegerOf;
using state::texts::optTextOf;
using state::texts::phoneText;
using state::texts::plural;
using state::texts::quoted;
using state::texts::requiredText;
using state::texts::shortId;

std::optional<std::string> describeCheckout(const state::DescribeInput& in) {
  const json& view = in.result;
  if (!view.is_object() || !view.contains("sale")) missing("sale");
  const json& sale = view["sale"];
  const auto currency = optTextOf(sale, "currency");
  const auto receiptNo = optTextOf(sale, "fiscal_receipt_no");
  // The fiscal receipt number names the sale when there is one; the id is required only when that
  // number is absent or empty.
  std::string text = "Sale " + (receiptNo && !receiptNo->empty() ? *receiptNo : shortId(requiredText(sale, "id"))) +
                     " of " + amountText(optIntegerOf(sale, "grand_total").value_or(0), currency, in.state);
  const std::int64_t lineCount =
      view.contains("lines") && view["lines"].is_array() ? static_cast<std::int64_t>(view["lines"].size()) : 0;
  text += ", " + plural(lineCount, "line") + ", paid ";
  std::string paid;
  if (view.contains("payments") && view["payments"].is_array()) {
    for (const auto& p : view["payments"]) {
      // Payments are joined as they come, so a sale split over two reads "paid" first "and"
      // second.
      if (!paid.empty()) paid += " and ";
      // A payment without its own currency is worded in the sale's.
      paid += optTextOf(p, "method").value_or("") + " " +
              amountText(optIntegerOf(p, "amount").value_or(0),
                         optTextOf(p, "currency").value_or(currency.value_or("")), in.state);
    }
  }
  text += paid.empty() ? "nothing" : paid;
  // The sign decides the wording: 500 is change of 500, -500 is negated and written as 500 left on
  // account, and 0 adds nothing.
  const std::int64_t change = optIntegerOf(view, "changeDue").value_or(0);
  if (change > 0) text += ", change " + amountText(change, currency, in.state);
  if (change < 0) text += ", left on account " + amountText(-change, currency, in.state);
  if (auto buyer = optTextOf(tillSale(in.state).customer, "name")) text += " for " + *buyer;
  return text;
}

std::optional<std::string> describePayWithEcocash(const DescribeInput& in) {
  const json& request = arg(in.args, 0);
  const auto amount = optIntegerOf(request, "amountMinor");
  // missing() must not return, as the amount is dereferenced right after it.
  if (!amount) missing("amountMinor");
  std::string text = "EcoCash payment of " + amountText(*amount, optTextOf(request, "currency"), in.state) +
                     " from a phone " + phoneText(optTextOf(request, "msisdn").value_or("")) + ": ";
  // The outcome is EcoCash's answer as the till read it; its state is what the row says.
  auto outcome = optTextOf(in.result, "outcome");
  // An outcome not read as plain text is taken as an object, and its state is used instead.
  if (!outcome && in.result.is_object() && in.result.contains("outcome"))
    outcome = optTextOf(in.result["outcome"], "state");
  text += outcome && !outcome->empty() ? *outcome : "no answer";
  if (auto reference = optTextOf(in.result, "reference"); reference && !reference->empty()) {
    text += ", reference " + *reference;
  }
  return text;
}

std::optional<std::string> describeSaveMobileMoney(const DescribeInput& in) {
  // Only the exact word "live" counts as live; an absent environment or any other text reads as
  // sandbox.
  const bool live = optTextOf(arg(in.args, 0), "environment").value_or("sandbox") == "live";
  // The key is checked before it is indexed, because operator[] on a const json needs the key to
  // exist.
  const bool replaced = in.result.is_object() && in.result.contains("credentialsReplaced") &&
                        in.result["credentialsReplaced"].is_boolean() && in.result["credentialsReplaced"].get<bool>();
  return std::string("EcoCash settings saved (") + (live ? "live" : "sandbox") +
         (replaced ? ", credentials replaced" : "") + ")";
}

std::string attemptCloseShift(const json& args, const StoreState& state) {
  const json& close = arg(args, 0);
  const auto counted = optIntegerOf(close, "countedMinor");
  if (!counted) missing("countedMinor");
  std::string text = "closing with " + amountText(*counted, std::nullopt, state) + " counted";
  // Only the fact that a PIN was given is written, not its digits.
  if (auto pin = optTextOf(close, "approverPin"); pin && !pin->empty()) text += ", with an approval PIN";
  return text;
}

std::string attemptVoidSale(const json& args, const StoreState&) {
  const json& saleId = arg(args, 0);
  if (!saleId.is_string()) missing("sale");
  // Argument 1 is the PIN; it is passed over so that it stays out of the text.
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
  // Counts the entries of the lines array, not the quantities in them; anything but an array
  // counts as 0.
  return "refund of " + std::to_string(lines.is_array() ? lines.size() : 0) + " lines of sale " +
         shortId(saleId.get<std::string>()) + " by " + (method.is_string() ? method.get<std::string>() : "") +
         ", reason " + quoted(reason.is_string() ? reason.get<std::string>() : "");
}

// Uses only the sale id and the reason; the lines, the PIN and the method are left out.
std::string attemptIssueDebitNote(const json& args, const StoreState&) {
  const json& saleId = arg(args, 0);
  if (!saleId.is_string()) missing("sale");
  const json& reason = arg(args, 3);
  return "debit note against sale " + shortId(saleId.get<std::string>()) + ", reason " +
         quoted(reason.is_string() ? reason.get<std::string>() : "");
}

}  // namespace kestro::sales
