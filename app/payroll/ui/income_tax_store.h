// What the income tax's store actions, the QPD returns and the Income Tax panel share: the open
// business as the computation needs it.
#pragma once

#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "app/payroll/income_tax_work.h"
#include "app/payroll/return_paper.h"
#include "app/state/state.h"

namespace kestro::payroll {

// The open business's id, currencies, rates, legal form and TIN; none without one.
std::optional<TaxBusiness> taxBusinessOf(const state::StoreState& state);
// Who a return's paper is printed for (the open business and branch), in `currency` on `today`.
ReturnPaperInput returnPaperInputOf(const state::StoreState& state, const std::string& currency,
                                    const std::string& today);

// The four QPD rows of this year for the returns overview ({head "qpd", month, label, due, state,
// note, amountMinor}), the year's computation read once for the four.
nlohmann::json qpdOverviewRows(const state::StoreState& state, const std::string& today);
// The first QPD of today's year still to come, for the dashboard ({head, label, fileBy, state});
// null without a business.
nlohmann::json qpdDue(const state::StoreState& state, const std::string& today);

nlohmann::json toJson(const QpdReturn& r);
nlohmann::json toJson(const Itf12bReturn& r);

// The QPD return of the quarter opened on the Returns screen: every figure, sentence and
// enabled state, the ITF 12B laid out in TaRMS's order, and the amount typed for a payment
// (`typed.payAmount`) read as money. Null when there is no such return.
nlohmann::json qpdReturnPanel(const state::StoreState& state, int year, int quarter, const nlohmann::json& typed);

// The Income tax view of the Tax Reports screen: {year, currency} → every figure, sentence and
// enabled state of the panel, and with `print` its print job.
nlohmann::json incomeTaxPanelView(const state::StoreState& state, const nlohmann::json& args);

}  // namespace kestro::payroll
