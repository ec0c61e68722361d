// What the income tax's store actions, the QPD returns and the Income Tax panel share: the open
// business as the computation needs it.
#pragma once

#include <optional>

#include "app/payroll/income_tax_work.h"
#include "app/payroll/return_paper.h"
#include "app/state/state.h"
#include "app/state/store.h"

namespace kestro::state {

// The open business's id, currencies, rates, legal form and TIN; none without one.
std::optional<payroll::TaxBusiness> taxBusinessOf(const StoreState& state);
// Who a return's paper is printed for (the open business and branch), in `currency` on `today`.
payroll::ReturnPaperInput returnPaperInputOf(const StoreState& state, const std::string& currency,
                                             const std::string& today);

// qpdReturnFor, markQpdFiled, itf12bFor, adoptQpdEstimate (called by registerIncomeTaxActions).
void registerQpdReturnActions(ActionRegistry& registry);

}  // namespace kestro::state

#include <nlohmann/json_fwd.hpp>

namespace kestro::state {

// The four QPD rows of this year for the returns overview ({head "qpd", month, label, due, state,
// note, amountMinor}), the year's computation read once for the four.
nlohmann::json qpdOverviewRows(const StoreState& state, const std::string& today);
// The first QPD of today's year still to come, for the dashboard ({head, label, fileBy, state});
// null without a business.
nlohmann::json qpdDue(const StoreState& state, const std::string& today);

nlohmann::json toJson(const payroll::QpdReturn& r);
nlohmann::json toJson(const payroll::Itf12bReturn& r);

}  // namespace kestro::state

namespace kestro::state {

// The QPD return of the quarter opened on the Returns screen: every figure, sentence and
// enabled state, the ITF 12B laid out in TaRMS's order, and the amount typed for a payment
// (`typed.payAmount`) read as money. Null when there is no such return.
nlohmann::json qpdReturnPanel(const StoreState& state, int year, int quarter, const nlohmann::json& typed);

}  // namespace kestro::state
