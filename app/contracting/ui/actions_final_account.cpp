/*
 * Builds the final account of one contract for the screen and for printing, both from the same
 * finalAccountFor lookup. Each way in needs a business with contracting switched on and answers
 * null otherwise, so a caller sees "not available" and "no such contract" alike.
 */
#include <nlohmann/json.hpp>

#include "app/contracting/contract_report_print.h"
#include "app/contracting/contract_reports.h"
#include "app/contracting/final_account.h"
#include "app/contracting/ui/boq_action_support.h"
#include "app/contracting/ui/contract_action_support.h"
#include "app/contracting/ui/contract_report_actions.h"
#include "app/contracting/ui/final_account_actions.h"
#include "base/json_args.h"

namespace kestro::contracting {

using nlohmann::json;

json finalAccountJson(data::DbHandle& db, const std::string& businessId, const std::string& contractId) {
  // The empty check comes first, so contractingOn is not asked about a blank business.
  if (businessId.empty() || !boq_support::contractingOn(db, businessId)) return nullptr;
  const auto view = finalAccountFor(db, businessId, contractId);
  return view ? toJson(*view) : json(nullptr);
}

json finalAccountAction(state::Store& store, const json& arguments) {
  const auto scope = contract_support::scopeOf(store);
  if (!scope) return nullptr;
  // A missing id becomes "", which goes to the lookup like any other id.
  return finalAccountJson(store.state()->ctx->db(), scope->businessId,
                          args::textValue(args::at(arguments, 0)).value_or(""));
}

json finalAccountPrintView(const state::StoreState& st, const json& arguments) {
  const auto business = st.businessId();
  // Printing also asks reportMay for accounting and estimates, which finalAccountJson does not.
  if (!st.ctx || !business || !reportMay(st, {"accounting", "estimates"})) return nullptr;
  data::DbHandle& db = st.ctx->db();
  if (!boq_support::contractingOn(db, *business)) return nullptr;
  const auto view = finalAccountFor(db, *business, args::textOr(arguments, "id"));
  if (!view) return nullptr;
  return {{"html", finalAccountHtml(*view, reportIssuer(st))}, {"jobName", finalAccountTitle(*view)}};
}

}  // namespace kestro::contracting
