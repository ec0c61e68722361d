// The line editor: what it shows for what the cashier has typed (the fields, the line total,
// the discount's percent, whether a manager must approve), and applying the edit to the cart
// with the audit record of an approved override. An override is a unit price other than the
// reference price (the catalogue's, or the quotation's own for a line priced in another
// currency) or a discount above the business's threshold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/sales/cart_line.h"
#include "app/state/state.h"

namespace kestro::state {
class Store;
}

namespace kestro::sales {

// What was typed, as text; a field left out keeps the line's value.
struct LineEditInput {
  std::optional<std::string> quantity;
  std::optional<std::string> unitPrice;
  std::optional<std::string> discount;
};
LineEditInput lineEditInput(const nlohmann::json& args);

struct LineEdit {
  bool valid = true;
  std::string error;  // the first field that does not read, as a sentence
  std::int64_t quantityMilli = 0;
  std::int64_t unitPrice = 0;
  std::int64_t discount = 0;  // clamped to the new line amount
  std::int64_t referencePrice = 0;
  double discountPercent = 0;
  bool priceOverride = false;
  bool discountNeedsApproval = false;
  bool needsApproval() const { return priceOverride || discountNeedsApproval; }
};

// The business's discount threshold in percent (10 when none is set).
double discountThreshold(const state::StoreState& state);

LineEdit lineEdit(const CartLine& line, const LineEditInput& input, double thresholdPct);

// The audit record an approved edit leaves: {action, entity, entityId, detail}.
nlohmann::json overrideAuditEntry(const CartLine& line, const LineEdit& edit);

// The editor's view for the line of `key`; null when the line is gone.
nlohmann::json lineEditorView(const state::StoreState& state, const std::string& key, const LineEditInput& input);

// Applies the edit: price, then quantity, then the discount against the new amount. An edit
// that needs approval is refused without an approver who is active and may approve, and once
// applied leaves one audit record naming the approver. Answers {ok} or {ok: false, error}.
nlohmann::json applyLineEdit(state::Store& store, const std::string& key, const LineEditInput& input,
                             const std::optional<std::string>& approverId);

}  // namespace kestro::sales
