// The certificates' store actions (actions_valuations.cpp, actions_certify.cpp): each a function
// of the store and its positional arguments, answering {ok: true, …} or {ok: false, error}; every
// change is one transaction. The contracting module gives each with its rule and audit entry.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/data/database.h"
#include "app/state/module.h"
#include "app/state/store.h"

namespace kestro::contracting {

// What the certificates read of the open business.
struct BusinessTerms {
  bool vatRegistered = false;
  bool pricesIncludeVat = true;
  std::optional<std::string> contractRevenue;
  std::int64_t whtBp = 3000;
  std::int64_t whtThresholdMinor = 100000;
};
BusinessTerms businessTermsOf(const state::StoreState& st);
// The standard rate on the day when the business is registered for VAT, else none.
std::optional<std::int64_t> certificateVatBp(const BusinessTerms& terms, const std::string& today);

// The contract's certificates panel as its JSON text; null when the contract is not the
// business's.
std::string certificateDetailText(data::DbHandle& db, const std::string& businessId, const std::string& contractId,
                                  const BusinessTerms& terms, const std::string& today);

// certificateDetail(contract id) → {basis, certificates, retention, advanceMinor, advanceInvoiced,
// whtSuffered, subcontractPayments, whtBp, whtThresholdMinor} or null, answered as its text.
std::string certificateDetail(state::Store& store, const nlohmann::json& args);
// addValuation(contract id, kind, valued-to date) → {ok, id, number}.
nlohmann::json addValuation(state::Store& store, const nlohmann::json& args);
// saveValuation(valuation id, {valued_to, materials_minor, release_minor, notes, lines}) → {ok}.
nlohmann::json saveValuation(state::Store& store, const nlohmann::json& args);
// valueValuation(valuation id), unvalueValuation(valuation id), cancelValuation(valuation id) → {ok}.
nlohmann::json valueValuation(state::Store& store, const nlohmann::json& args);
nlohmann::json unvalueValuation(state::Store& store, const nlohmann::json& args);
nlohmann::json cancelValuation(state::Store& store, const nlohmann::json& args);

// certifyValuation(valuation id, certified by) → {ok, saleId, totalMinor}: the certificate rung up
// on the employer's account at the till, its journals posted and its figures frozen in the sale's
// transaction.
nlohmann::json certifyValuation(state::Store& store, const nlohmann::json& args);
// recordWhtSuffered(valuation id, {date, amountMinor, certificateNo}) → {ok}.
nlohmann::json recordWhtSuffered(state::Store& store, const nlohmann::json& args);

// printPaymentCertificate(valuation id) → {ok, print}: the A4 certificate for the print dialog.
nlohmann::json printPaymentCertificate(state::Store& store, const nlohmann::json& args);

namespace valuation_texts {
std::optional<std::string> describeCertify(const state::DescribeInput& in);
std::optional<std::string> describeWht(const state::DescribeInput& in);
std::optional<std::string> describeAdd(const state::DescribeInput& in);
std::optional<std::string> describeSave(const state::DescribeInput& in);
}  // namespace valuation_texts

}  // namespace kestro::contracting
