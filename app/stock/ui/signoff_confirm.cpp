/*
 * Ties breaking a sign-off to one permission, checked when the view offers the confirmation and
 * again when the action arrives.
 */
#include "app/stock/ui/signoff_confirm.h"

#include <nlohmann/json.hpp>

#include "app/data/permissions.h"
#include "base/json_args.h"

namespace kestro::stock {

std::optional<books::SignOffOverride> signOffBreakConfirmed(const state::StoreState& st, const nlohmann::json& given) {
  if (args::flag(given, "confirmSignedOff").value_or(false) && data::hasPermission(st.currentStaff, "accounting")) {
    // Constructed inside the returned optional, so no temporary override is made and destroyed on
    // the way.
    return std::optional<books::SignOffOverride>(std::in_place);
  }
  return std::nullopt;
}

void addSignOffConfirm(nlohmann::json& view, const state::StoreState& st) {
  view["signOffRefusalEnding"] = books::SIGN_OFF_REFUSAL_ENDING;
  // Both branches are wrapped as json because the conditional needs one common type.
  view["confirmSignedOffLabel"] = data::hasPermission(st.currentStaff, "accounting")
                                      ? nlohmann::json(books::CONFIRM_SIGNED_OFF_LABEL)
                                      : nlohmann::json(nullptr);
}

}  // namespace kestro::stock
