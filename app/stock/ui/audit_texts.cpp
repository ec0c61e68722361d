/*
 * Builds the sentence an audit row shows for a saved customer, a stock count or a receipt of
 * goods. Each function starts its sentence from the action's arguments, then appends clauses for
 * whatever the pictures, result or options hold. Where the action answered with its own figures,
 * those are told beside or instead of what the page sent. The functions share no state and read
 * only their input.
 */
#include "app/stock/ui/audit_texts.h"

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>

#include "app/data/typed_args.h"
#include "app/state/action_texts.h"
#include "base/json_args.h"

namespace kestro::stock {

using nlohmann::json;
namespace texts = state::texts;

std::optional<std::string> describeSaveCustomer(const state::DescribeInput& in) {
  const json& customer = texts::arg(in.args, 0);
  std::string text = texts::saveText("customer", texts::requiredText(customer, "name"), in.before);
  // Both pictures must hold the flag, so a customer without a before picture gets no switching
  // clause. Active true before and false after adds "switched them off"; equal values add nothing.
  if (in.before.is_object() && in.after.is_object() && in.before.contains("active") && in.after.contains("active")) {
    const bool was = texts::truthy(in.before["active"]);
    const bool is = texts::truthy(in.after["active"]);
    if (was && !is) text += " and switched them off";
    if (!was && is) text += " and switched them back on";
  }
  return text;
}

std::optional<std::string> describeAdjustStock(const state::DescribeInput& in) {
  const json& productId = texts::arg(in.args, 0);
  if (!productId.is_string()) texts::missing("product");
  // The count as the page sent it: whole thousandths, or the figures typed in units.
  std::optional<std::int64_t> typed;
  // A count that cannot be read ends as an empty optional, like an absent one, so both give the
  // same "counted quantity" refusal. The dereference further down relies on that refusal not
  // returning.
  try {
    typed = args::quantity(texts::arg(in.args, 1));
  } catch (const std::exception&) {
    typed.reset();
  }
  if (!typed) texts::missing("counted quantity");
  const std::int64_t counted = *typed;
  std::string text =
      "Counted " + texts::unitsText(counted) + " of " + texts::productName(productId.get<std::string>(), in.state);
  const auto applied = texts::optIntegerOf(in.result, "appliedQtyMilli");
  // The test is for presence, not value: an applied 0 still reads as stock set to 0.
  text += applied ? ", stock set to " + texts::unitsText(*applied) : ", nothing changed";
  if (auto moved = texts::optIntegerOf(in.result, "movedSinceCountMilli"); moved && *moved != 0) {
    text += " (" + texts::unitsText(*moved) + " moved while it was being counted)";
  }
  return text;
}

std::optional<std::string> describeReceiveGoods(const state::DescribeInput& in) {
  const json& productId = texts::arg(in.args, 0);
  if (!productId.is_string()) texts::missing("product");
  std::optional<std::int64_t> typedQty;
  try {
    typedQty = args::quantity(texts::arg(in.args, 1));
  } catch (const std::exception&) {
    typedQty.reset();
  }
  if (!typedQty) texts::missing("quantity");
  std::int64_t qty = *typedQty;
  const json& unitCost = texts::arg(in.args, 2);
  const json& options = texts::arg(in.args, 3);
  // By a buying unit: what was booked is the action's answer, never what the page sent.
  std::optional<std::string> boughtAs;
  // With 3 bags of 10 kg, the page's count is 3000 thousandths but stockQtyMilli is 30000, so the
  // row tells 30 received, not 3.
  if (in.result.is_object() && in.result.contains("boughtAs")) {
    boughtAs = texts::optTextOf(in.result, "boughtAs");
    qty = texts::integerOf(in.result["stockQtyMilli"], "quantity");
  }
  std::string text =
      "Received " + texts::unitsText(qty) + " of " + texts::productName(productId.get<std::string>(), in.state);
  // The bought-as text already carries its price, so the unit cost is told only without it.
  if (boughtAs && !boughtAs->empty()) {
    text += " (" + *boughtAs + ")";
  } else if (unitCost.is_number()) {
    text += " at " + texts::amountText(texts::integerOf(unitCost, "unit cost"), std::nullopt, in.state) + " each";
  }
  if (auto supplier = texts::optTextOf(options, "supplierName"); supplier && !supplier->empty())
    text += " from " + *supplier;
  if (auto invoice = texts::optTextOf(options, "invoiceNo"); invoice && !invoice->empty())
    text += ", invoice " + *invoice;
  if (auto paidFrom = texts::optTextOf(options, "paidFrom"); paidFrom && !paidFrom->empty())
    text += ", paid from " + *paidFrom;
  return text;
}

}  // namespace kestro::stock
