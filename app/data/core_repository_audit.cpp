// The audit trail: writing entries, picturing audited rows, and searching the trail.
#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "app/data/core_repository.h"
#include "app/data/core_repository_support.h"
#include "base/text.h"

namespace kestro::data {

using namespace repo;

namespace {

// Writes audit entries and reads them back. On the way in, an entry without a category gets one
// from two fixed tables of actions and entities, and name snapshots it lacks are looked up in
// `staff`. On the way out, the search turns the set filters into one WHERE text with numbered
// parameters, which serves both the total and the page of rows. The history of one record is that
// same search, reversed. The plain listing has its own SQL but shares the row reader, so both
// queries must yield the column names that reader asks for.
struct Category {
  std::string_view key;
  std::string_view category;
};

// The free-form actions and the areas they belong to.
constexpr std::array<Category, 17> ACTION_CATEGORIES = {{
    {"void", "sales"},
    {"refund", "sales"},
    {"discount_override", "sales"},
    {"price_override", "sales"},
    {"credit_note_prepared", "sales"},
    {"credit_note_approved", "sales"},
    {"credit_note_declined", "sales"},
    {"credit_note_withdrawn", "sales"},
    {"shift_open", "shifts"},
    {"shift_close", "shifts"},
    {"opening_balances", "money"},
    {"login_failed", "people"},
    {"desk_lockout", "people"},
    {"backup", "system"},
    {"restore", "system"},
    {"reprint", "documents"},
    {"config_change", "settings"},
}};

// The size in the type must equal the number of rows. A spare element would have an empty key, and
// an entry without an entity, looked up as "", would match it and get an empty category instead of
// "settings".
constexpr std::array<Category, 18> ENTITY_CATEGORIES = {{
    {"business", "settings"},
    {"payment_detail", "settings"},
    {"mobile_money", "settings"},
    {"customer", "customers"},
    {"supplier", "customers"},
    {"product", "products"},
    {"estimate", "documents"},
    {"sale", "sales"},
    {"mobile_payment", "sales"},
    {"shift", "shifts"},
    {"fx_rate", "money"},
    {"depreciation", "money"},
    {"till", "fiscal"},
    {"fiscal_day", "fiscal"},
    {"fiscal_receipt", "fiscal"},
    {"staff", "people"},
    {"desk", "system"},
    {"desk_service", "system"},
}};

template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<Category, N>& table, std::string_view key) {
  // A linear search where the first match wins. The views handed back point at string literals, so
  // they stay valid.
  for (const auto& c : table) {
    if (c.key == key) return c.category;
  }
  return std::nullopt;
}

// The snapshot name when there is one, else the person's current name.
constexpr const char* AUDIT_SELECT =
    "SELECT a.id AS id, a.business_id AS business_id, a.at AS at, a.action AS action, "
    "a.staff_id AS staff_id, a.approved_by_id AS approved_by_id, a.entity AS entity, "
    "a.entity_id AS entity_id, a.detail AS detail, a.device AS device, a.category AS category, "
    "a.outcome AS outcome, a.changes_json AS changes_json, "
    "COALESCE(NULLIF(a.staff_name, ''), s.name, a.staff_name) AS staff_name, "
    "COALESCE(NULLIF(a.staff_role, ''), s.role, a.staff_role) AS staff_role, "
    "COALESCE(NULLIF(a.approver_name, ''), ap.name, a.approver_name) AS approver_name, "
    "d.name AS device_name "
    "FROM audit_log a "
    "LEFT JOIN staff s ON s.id = a.staff_id "
    "LEFT JOIN staff ap ON ap.id = a.approved_by_id "
    "LEFT JOIN paired_desk d ON d.id = a.device ";

// Reads by column name, so it serves both AUDIT_SELECT and the `a.*` rows of `listAudit`. A column
// added here must be in both queries.
AuditRow readAudit(const Row& r) {
  AuditRow a;
  a.id = r.text("id");
  a.businessId = r.text("business_id");
  a.at = r.text("at");
  a.action = r.text("action");
  a.staffId = r.optText("staff_id");
  a.approvedById = r.optText("approved_by_id");
  a.entity = r.optText("entity");
  a.entityId = r.optText("entity_id");
  a.detail = r.optText("detail");
  a.device = r.optText("device");
  a.category = r.optText("category");
  a.outcome = r.optText("outcome");
  a.changesJson = r.optText("changes_json");
  a.staffName = r.optText("staff_name");
  a.staffRole = r.optText("staff_role");
  a.approverName = r.optText("approver_name");
  a.deviceName = r.optText("device_name");
  return a;
}

// The text as a LIKE pattern matching it literally anywhere, with ! as the escape character.
std::string containsPattern(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    // The escape character is escaped too, or a "!" typed by the user would swallow the character
    // after it. "50%" becomes "%50!%%": the middle % is literal, the outer two are wildcards.
    if (c == '%' || c == '_' || c == '!') out += '!';
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace

// "config_change" with "product" gives "products", while with an unlisted entity it falls through
// to its own row in the action table, "settings". "void" gives "sales" whatever the entity; an
// unlisted action with "customer" gives "customers".
std::string auditCategoryFor(std::string_view action, std::string_view entity) {
  auto ofEntity = lookup(ENTITY_CATEGORIES, entity);
  if (action == "config_change" && ofEntity) return std::string(*ofEntity);
  if (auto ofAction = lookup(ACTION_CATEGORIES, action)) return std::string(*ofAction);
  if (ofEntity) return std::string(*ofEntity);
  return "settings";
}

void CoreRepository::insertAudit(const AuditEntry& e) {
  // A category the caller gives is stored as it is, without a check against the tables.
  std::string category = e.category ? *e.category : auditCategoryFor(e.action, e.entity.value_or(""));
  // The name snapshots come from `staff` in the same statement, so they are the names at the
  // moment the row is written.
  db_.run(
      "INSERT INTO audit_log (id, business_id, at, action, staff_id, approved_by_id, entity, "
      "entity_id, detail, device, category, outcome, changes_json, staff_name, staff_role, "
      "approver_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
      "COALESCE(?14, (SELECT name FROM staff WHERE id = ?5)), "
      "COALESCE(?15, (SELECT role FROM staff WHERE id = ?5)), "
      "COALESCE(?16, (SELECT name FROM staff WHERE id = ?6)))",
      {e.id, e.businessId, instant(e.at), e.action, text(e.staffId), text(e.approvedById), text(e.entity),
       text(e.entityId), text(e.detail), text(e.device), category, e.outcome.value_or("done"),
       text(e.changesJson), text(e.staffName), text(e.staffRole), text(e.approverName)});
}

// A table name cannot be a bound parameter, so it has to be joined into the SQL text; the check
// against the list comes first for that reason.
std::optional<Row> CoreRepository::auditSnapshot(std::string_view table, const std::string& id) {
  auto it = std::find(AUDITED_TABLES.begin(), AUDITED_TABLES.end(), table);
  if (it == AUDITED_TABLES.end()) {
    throw std::invalid_argument(std::string(table) + " is not a table the audit trail pictures.");
  }
  // The name is taken from the fixed list, never from the caller's text.
  return db_.queryOne("SELECT * FROM " + std::string(*it) + " WHERE id = ?1", {id});
}

std::vector<AuditRow> CoreRepository::auditRows(const std::string& whereSql, const Params& params,
                                                std::int64_t limit, std::int64_t offset) {
  // Limit and offset go after the caller's parameters, so the numbers already written into
  // `whereSql` stay right. With the business alone as ?1, the limit is ?2 and the offset ?3. The
  // rowid settles the order of entries with the same instant, so pages do not shuffle them.
  Params p = params;
  p.emplace_back(std::in_place_type<std::int64_t>, limit);
  p.emplace_back(std::in_place_type<std::int64_t>, offset);
  std::string sql = std::string(AUDIT_SELECT) + whereSql +
                    " ORDER BY a.at DESC, a.rowid DESC LIMIT ?" + std::to_string(p.size() - 1) +
                    " OFFSET ?" + std::to_string(p.size());
  std::vector<AuditRow> out;
  for (const auto& r : db_.query(sql, p)) out.push_back(readAudit(r));
  return out;
}

AuditPage CoreRepository::searchAudit(const AuditSearch& q) {
  std::string where = "WHERE a.business_id = ?1";
  Params params{q.businessId};
  // Appends one condition and its one value. Each "?#" in the condition becomes the number of that
  // value, so a condition may use it several times: as the second parameter, all of them become
  // ?2.
  auto add = [&](const std::string& condition, Value value) {
    params.push_back(std::move(value));
    std::string n = "?" + std::to_string(params.size());
    std::string c = condition;
    for (std::size_t at; (at = c.find("?#")) != std::string::npos;) c.replace(at, 2, n);
    where += " AND " + c;
  };

  if (q.from) add("a.at >= ?#", dayRange(*q.from, *q.from).start);
  // The upper bound is exclusive and is the end of the last day, so entries made during that day
  // are included.
  if (q.to) add("a.at < ?#", dayRange(*q.to, *q.to).end);
  if (q.staffId) add("a.staff_id = ?#", *q.staffId);
  if (q.category) add("a.category = ?#", *q.category);
  if (q.entity) add("a.entity = ?#", *q.entity);
  if (q.entityId) add("a.entity_id = ?#", *q.entityId);
  if (q.outcome) {
    // Rows with no stored outcome count as done, in line with the default `insertAudit` writes.
    if (*q.outcome == "done") {
      add("(a.outcome = ?# OR a.outcome IS NULL OR a.outcome = '')", *q.outcome);
    } else {
      add("a.outcome = ?#", *q.outcome);
    }
  }
  if (q.device) {
    // "counter" is not a stored device id: it stands for entries without a device and so binds no
    // value.
    if (*q.device == "counter") {
      where += " AND (a.device IS NULL OR a.device = '')";
    } else {
      add("a.device = ?#", *q.device);
    }
  }
  // Refused and failed entries match whatever their action; the listed actions are added to them.
  // With two parameters already bound, "void" and "refund" become ?3 and ?4. An empty list leaves
  // just the outcome test, since the OR part is then skipped.
  if (q.attention) {
    std::string actions;
    for (const auto& action : *q.attention) {
      params.push_back(action);
      if (!actions.empty()) actions += ", ";
      actions += "?" + std::to_string(params.size());
    }
    where += " AND (a.outcome IN ('refused', 'failed')";
    if (!actions.empty()) where += " OR a.action IN (" + actions + ")";
    where += ")";
  }
  if (q.text) {
    // Text of nothing but blanks is no filter; otherwise it would become the pattern "%%".
    std::string t = base::trimmed(*q.text);
    if (!t.empty()) {
      add("(a.detail LIKE ?# ESCAPE '!' OR a.action LIKE ?# ESCAPE '!' OR "
          "a.changes_json LIKE ?# ESCAPE '!' OR a.entity_id LIKE ?# ESCAPE '!' OR "
          "a.staff_name LIKE ?# ESCAPE '!')",
          containsPattern(t));
    }
  }

  AuditPage page;
  // The count runs without the joins, so a condition may refer to columns of `a` and nothing else.
  auto count = db_.queryOne("SELECT COUNT(*) AS n FROM audit_log a " + where, params);
  page.total = count ? count->integer("n") : 0;
  // SQLite reads a negative LIMIT as no limit, so it is raised to 0, which gives an empty page
  // beside the full total.
  page.rows = auditRows(where, params, std::max<std::int64_t>(q.limit, 0),
                        std::max<std::int64_t>(q.offset, 0));
  return page;
}

std::vector<AuditRow> CoreRepository::auditHistory(const std::string& businessId,
                                                   const std::string& entity,
                                                   const std::string& entityId) {
  AuditSearch q;
  q.businessId = businessId;
  q.entity = entity;
  q.entityId = entityId;
  q.limit = 500;
  // The search gives the newest 500, so for a longer history it is the oldest entries that are
  // left out. The reversal then puts the kept ones oldest first.
  auto rows = searchAudit(q).rows;
  std::reverse(rows.begin(), rows.end());
  return rows;
}

std::vector<AuditPerson> CoreRepository::auditPeople(const std::string& businessId) {
  std::vector<AuditPerson> out;
  // Grouping by id gives one row a person even when the snapshots hold several names. MAX skips
  // nulls, so an empty snapshot cannot win over a real one.
  for (const auto& r : db_.query(
           "SELECT a.staff_id AS id, COALESCE(MAX(s.name), MAX(NULLIF(a.staff_name, '')), a.staff_id) AS name "
           "FROM audit_log a LEFT JOIN staff s ON s.id = a.staff_id "
           "WHERE a.business_id = ?1 AND a.staff_id IS NOT NULL AND a.staff_id <> '' "
           "GROUP BY a.staff_id ORDER BY name, id",
           {businessId})) {
    out.push_back({r.text("id"), r.text("name")});
  }
  return out;
}

// The current name comes first here and the snapshot second, the reverse of AUDIT_SELECT: a
// renamed person shows under the new name.
std::vector<AuditRow> CoreRepository::listAudit(const std::string& businessId, std::int64_t limit) {
  std::vector<AuditRow> out;
  for (const auto& r : db_.query(
           "SELECT a.*, COALESCE(s.name, a.staff_name) AS staff_name_now, "
           "COALESCE(ap.name, a.approver_name) AS approver_name_now, d.name AS device_name "
           "FROM audit_log a LEFT JOIN staff s ON s.id = a.staff_id "
           "LEFT JOIN staff ap ON ap.id = a.approved_by_id LEFT JOIN paired_desk d ON d.id = a.device "
           "WHERE a.business_id = ?1 ORDER BY a.at DESC, a.rowid DESC LIMIT ?2",
           {businessId, std::max<std::int64_t>(limit, 0)})) {
    AuditRow a = readAudit(r);
    // `a.*` already carries the snapshot under `staff_name`, so the current name has its own alias
    // and replaces what `readAudit` took. The role stays the stored one.
    a.staffName = r.optText("staff_name_now");
    a.approverName = r.optText("approver_name_now");
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace kestro::data
