/*
 * Finds where a contract action works, runs its change in one transaction and reads the loose JSON
 * fields a page sends. The scope is settled before the database is touched, so a body runs only
 * with an open business. A Refused thrown by the body leaves the transaction, which undoes its
 * writes, and is then answered as a refusal; other exceptions pass on to the caller. The date
 * readers keep "nothing given" apart from "given but unreadable", so an action can refuse the
 * second.
 */
#include "app/contracting/ui/contract_action_support.h"

#include "app/contracting/ui/boq_action_support.h"
#include "app/data/dates.h"
#include "app/state/state.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::contracting::contract_support {

using nlohmann::json;

std::optional<Scope> scopeOf(state::Store& store) {
  const auto st = store.state();
  if (!st->ctx) return std::nullopt;
  const data::WorkScope work = state::workScope(*st);
  if (!work.hasBusiness()) return std::nullopt;
  Scope scope{*work.businessId, std::nullopt, work.staffId, data::todayLocal(store.clock())};
  if (work.hasBranch()) scope.branchId = work.branchId;
  return scope;
}

json refusal(std::string sentence) { return boq_support::refusal(std::move(sentence)); }

json done(json more) { return boq_support::done(std::move(more)); }

json writing(state::Store& store, const std::function<json(data::DbHandle&, const Scope&)>& body) {
  const auto scope = scopeOf(store);
  if (!scope) return refusal(NO_BUSINESS);
  const auto st = store.state();
  try {
    return st->ctx->db().transaction([&](data::DbHandle& tx) { return body(tx, *scope); });
  } catch (const Refused& r) {
    return refusal(r.what());
  }
}

std::optional<Contract> ownContract(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  if (id.empty()) return std::nullopt;
  auto c = ContractsService(db).get(id);
  // Another business's contract gets the same empty answer as a missing one, so callers need a
  // single check.
  if (!c || c->businessId != businessId) return std::nullopt;
  return c;
}

bool certificateValued(data::DbHandle& db, const std::string& contractId) {
  auto r =
      db.queryOne("SELECT COUNT(*) AS n FROM valuation WHERE contract_id = ?1 AND status = 'valued'", {contractId});
  return r && r->integer("n") > 0;
}

DateField dateValue(const json& value) {
  if (value.is_null()) return {};
  // A number or an object is a bad date, not an absent one; null and blank text mean none.
  if (!value.is_string()) return {true, std::nullopt};
  const std::string text = base::trimmed(value.get<std::string>());
  if (text.empty()) return {};
  if (!data::isCalendarDate(text)) return {true, std::nullopt};
  return {false, text};
}

DateField dateField(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return {};
  return dateValue(object.at(key));
}

OptText textField(const json& object, const char* key) {
  const auto t = args::text(object, key);
  if (!t) return std::nullopt;
  std::string s = base::trimmed(*t);
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace kestro::contracting::contract_support
