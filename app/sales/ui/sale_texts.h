// The detail texts the audit trail writes for the till's actions whose row tells more than its
// label, and the attempt texts put before a failure's message. Each reads the action's arguments
// and result (and the state as it was when the action started) and throws for a missing or
// mistyped field; the pipeline then writes the label with the reason.
//
// The shapes read, beside the checkout's below:
//   payWithEcocash         [{msisdn, amountMinor, currency}] → {outcome: {state, …}, reference}
//   saveMobileMoneyConfig  [{environment, …}, credentials or null] → {credentialsReplaced}
//   closeShift             [{countedMinor, approverPin}]
//   voidSale               [sale id, PIN, reason]
//   refundSale             [sale id, lines, PIN, reason, method]
//   issueDebitNote         [sale id, lines, PIN, reason, method]
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/state/audit.h"

namespace kestro::sales {

// checkout: the result is the sale's view {sale {id, fiscal_receipt_no, grand_total, currency},
// lines [...], payments [{method, amount, currency}], changeDue}; the buyer is the till sale's
// at the start.
std::optional<std::string> describeCheckout(const state::DescribeInput& in);
std::optional<std::string> describePayWithEcocash(const state::DescribeInput& in);
std::optional<std::string> describeSaveMobileMoney(const state::DescribeInput& in);

// The attempt texts put before a failure's message.
std::string attemptCloseShift(const nlohmann::json& args, const state::StoreState& state);
std::string attemptVoidSale(const nlohmann::json& args, const state::StoreState& state);
std::string attemptRefundSale(const nlohmann::json& args, const state::StoreState& state);
std::string attemptIssueDebitNote(const nlohmann::json& args, const state::StoreState& state);

}  // namespace kestro::sales
