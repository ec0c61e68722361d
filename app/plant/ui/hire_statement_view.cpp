/*
 * Builds the printable statement of one customer's hire: it checks the open business and the
 * reader's permissions, loads the entry worked to the current local minute, and returns its HTML
 * with a print job name, or null when a check fails.
 */
#include "app/plant/ui/hire_statement_view.h"

#include <nlohmann/json.hpp>

#include "app/data/permissions.h"
#include "app/plant/hire_list.h"
#include "app/plant/hire_statement.h"
#include "app/plant/ui/plant_scope.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

json hireStatementPrintView(const state::StoreState& st, const json& a) {
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope) return nullptr;
  const bool mayRead = data::hasPermission(st.currentStaff, "accounting") ||
                       data::hasPermission(st.currentStaff, "estimates") ||
                       data::hasPermission(st.currentStaff, "stock");
  if (!mayRead) return nullptr;
  const auto entry =
      hireEntry(st.ctx->db(), scope->businessId, args::textOr(a, "id"), localMinuteText(st.clock().now()));
  if (!entry) return nullptr;
  const auto& b = st.context->business;
  // The trading name heads the statement only when it is set and not empty; otherwise the plain
  // name does, and with no business the heading is empty.
  const std::string businessName = !b ? "" : b->tradingName && !b->tradingName->empty() ? *b->tradingName : b->name;
  const std::string currency = b ? b->baseCurrency : "USD";
  return {{"html", hireStatementHtml(*entry, businessName, currency, scope->today)},
          {"jobName", entry->note.number + " hire statement"}};
}

}  // namespace kestro::plant
