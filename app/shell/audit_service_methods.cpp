/*
 * Answers four questions about the audit log of the open business as JSON: the latest list, a
 * filtered search, one record's history and the people in it. Each method reads its positional
 * arguments through the small helpers, asks a repository made for that call, and turns the rows
 * into JSON with listOf. Missing or mistyped text arguments count as not given, but having no open
 * business throws. No state is kept between calls.
 */
#include "app/shell/audit_service_methods.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/data/core_repository.h"
#include "app/state/view.h"
#include "base/json_args.h"

namespace kestro::shell {

using nlohmann::json;

namespace audit_methods_detail {

// The shared static null lets a short argument list be read without a bounds error while still
// returning a reference.
const json& argAt(const json& args, std::size_t i) {
  static const json none;
  return i < args.size() ? args[i] : none;
}

std::string textArgAt(const json& args, std::size_t i) {
  const json& v = argAt(args, i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> optText(const json& object, const char* key) {
  if (object.is_object() && object.contains(key) && object[key].is_string()) return object[key].get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> optInt(const json& object, const char* key) {
  if (object.is_object() && object.contains(key)) return args::whole(object[key]);
  return std::nullopt;
}

std::string businessOf(const state::StoreState& state) {
  if (auto id = state.businessId()) return *id;
  throw std::runtime_error("No business is open.");
}

template <class T, class F>
json listOf(const std::vector<T>& items, F view) {
  json out = json::array();
  for (const auto& item : items) out.push_back(view(item));
  return out;
}

// The business id comes from the state and not from the query, so a page cannot ask for another
// business's log.
data::AuditSearch searchFrom(const json& q, const std::string& businessId) {
  data::AuditSearch s;
  s.businessId = businessId;
  s.from = optText(q, "from");
  s.to = optText(q, "to");
  s.staffId = optText(q, "staffId");
  s.category = optText(q, "category");
  s.outcome = optText(q, "outcome");
  s.entity = optText(q, "entity");
  s.entityId = optText(q, "entityId");
  s.device = optText(q, "device");
  s.text = optText(q, "text");
  // An empty array still sets the filter, to an empty list, which differs from leaving it out.
  if (q.is_object() && q.contains("attention") && q["attention"].is_array()) {
    std::vector<std::string> actions;
    for (const auto& a : q["attention"]) {
      if (a.is_string()) actions.push_back(a.get<std::string>());
    }
    s.attention = std::move(actions);
  }
  // A limit of 5000 becomes 1000, -5 becomes 0 and a missing one 100; an offset of -20 becomes 0.
  s.limit = std::clamp<std::int64_t>(optInt(q, "limit").value_or(100), 0, 1000);
  s.offset = std::max<std::int64_t>(optInt(q, "offset").value_or(0), 0);
  return s;
}

}  // namespace audit_methods_detail

// The limit is the second argument; the first is not read. It defaults to 200, not the search's
// 100.
json listAuditMethod(data::DbHandle& db, const json& args, const state::StoreState& st) {
  using namespace audit_methods_detail;
  const json& limit = argAt(args, 1);
  const std::int64_t n = std::clamp<std::int64_t>(args::whole(limit).value_or(200), 0, 1000);
  return listOf(data::CoreRepository(db).listAudit(businessOf(st), n), state::auditRowView);
}

json searchAuditMethod(data::DbHandle& db, const json& args, const state::StoreState& st) {
  using namespace audit_methods_detail;
  auto page = data::CoreRepository(db).searchAudit(searchFrom(argAt(args, 0), businessOf(st)));
  return json{{"rows", listOf(page.rows, state::auditRowView)}, {"total", page.total}};
}

// Reads the second and third arguments; either one missing is passed on as empty text.
json auditHistoryMethod(data::DbHandle& db, const json& args, const state::StoreState& st) {
  using namespace audit_methods_detail;
  return listOf(data::CoreRepository(db).auditHistory(businessOf(st), textArgAt(args, 1), textArgAt(args, 2)),
                state::auditRowView);
}

json auditPeopleMethod(data::DbHandle& db, const json&, const state::StoreState& st) {
  using namespace audit_methods_detail;
  return listOf(data::CoreRepository(db).auditPeople(businessOf(st)), [](const data::AuditPerson& p) {
    return json{{"id", p.id}, {"name", p.name}};
  });
}

}  // namespace kestro::shell
