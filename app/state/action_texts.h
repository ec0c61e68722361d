// The detail texts the audit trail writes for the actions whose row tells more than its label,
// and the attempt texts put before a failure's message. Referenced from the catalogue's rows.
//
// Each reads the action's positional arguments (a JSON list) and result in the shapes the
// action takes and answers:
//   login, logout, dismissDeskLockoutNotices   no arguments read
//   runSetup           [answers {businessName, ...}]
//   saveStaff          [person {id, name, role, ...}, PIN or null]
//   saveCustomer       [customer {id, name, active, ...}]; switched off/on from the pictures
//   postManualJournal  [{date, memo, lines [{accountCode, debitMinor, creditMinor}]}]
//   checkout           result: the sale's view {sale {id, fiscal_receipt_no, grand_total,
//                      currency}, lines [...], payments [{method, amount, currency}], changeDue};
//                      the buyer from the state's `saleCustomer` at the start
//   payWithEcocash     [{msisdn, amountMinor, currency}] → {outcome: {state, …}, reference}
//   saveMobileMoneyConfig [{environment, …}, credentials or null] → {credentialsReplaced}
//   adjustStock        [product id, counted thousandths or the count typed in units] → {appliedQtyMilli, movedSinceCountMilli}
//   receiveGoods       [product id, thousandths (or typed units), unit cost or null, {boughtAs, supplierName,
//                      invoiceNo, paidFrom}]
//   closeShift         [{countedMinor, approverPin}]
//   voidSale           [sale id, PIN, reason]
//   refundSale         [sale id, lines, PIN, reason, method]
//   issueDebitNote     [sale id, lines, PIN, reason, method]
// A missing or mistyped field throws; the pipeline then writes the label with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state/audit.h"

namespace kestro::state::texts {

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

std::optional<std::string> describeRunSetup(const DescribeInput& in);
std::optional<std::string> describeLogin(const DescribeInput& in);
std::optional<std::string> describeLogout(const DescribeInput& in);
// "Automatic backup: <path>" for a file written; nothing for a run that was not due.
std::optional<std::string> describeAutomaticBackup(const DescribeInput& in);
std::optional<std::string> describeDismissLockouts(const DescribeInput& in);
std::optional<std::string> describeSaveStaff(const DescribeInput& in);
std::optional<std::string> describeSaveCustomer(const DescribeInput& in);
std::optional<std::string> describeSaveEmployee(const DescribeInput& in);
std::optional<std::string> describePostManualJournal(const DescribeInput& in);
std::optional<std::string> describeCheckout(const DescribeInput& in);
std::optional<std::string> describePayWithEcocash(const DescribeInput& in);
std::optional<std::string> describeSaveMobileMoney(const DescribeInput& in);
std::optional<std::string> describeAdjustStock(const DescribeInput& in);
std::optional<std::string> describeReceiveGoods(const DescribeInput& in);
// applyDataFix [{check} or {check, saleId, customerId}] → {fixed, skipped}
std::optional<std::string> describeApplyDataFix(const DescribeInput& in);

std::string attemptCloseShift(const nlohmann::json& args, const StoreState& state);
std::string attemptVoidSale(const nlohmann::json& args, const StoreState& state);
std::string attemptRefundSale(const nlohmann::json& args, const StoreState& state);
std::string attemptIssueDebitNote(const nlohmann::json& args, const StoreState& state);

}  // namespace kestro::state::texts
