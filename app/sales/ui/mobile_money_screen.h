// The Mobile Money screen ("mobilemoney"): the shop's EcoCash settings, the phone-number check,
// and Payments to Review. Every sentence, list and enabled state comes from here; the page only
// lays it out and sends the settings, refunds and "Check now" back as store actions.
//
// Drawn from what the page read through the actions (`mobileMoneyStatus`, `mobileMoneyReview`)
// and what the person has typed, so it reads no database and no secret itself. Pure and
// thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::sales {

// args {status, review, form?, typed?: {username, password, merchantPin}, number?, online?,
// checked?: the follow-up's answer, refunded?: {paymentId, outcome}, saved?, removed?}.
nlohmann::json mobileMoneyScreenView(const state::StoreState& state, const nlohmann::json& args);
// The "Payments to review" part alone, from the review answer.
nlohmann::json paymentsToReviewView(const nlohmann::json& review, const nlohmann::json& checked,
                                    const nlohmann::json& refunded);

}  // namespace kestro::sales
