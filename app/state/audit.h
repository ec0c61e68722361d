// The audit trail's pipeline: what each operation leaves in `audit_log`, how a row is composed
// from the outcome and the record pictured before and after, and the free-form writer.
//
// Writing a row never makes an operation fail: a failing write is logged to stderr as "Audit
// write failed" (never with values of the row) and dropped, and the operation's result or error
// reaches its caller unchanged. Secrets never reach a row: a field whose name says it holds one
// is shown as "(hidden)" / "(changed, hidden)". Thread-safe; the rows of operations that run
// side by side are written in the order the operations end.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/data/core_repository.h"
#include "app/state/state.h"
#include "base/clock.h"

namespace kestro::state {

enum class AuditKind : std::uint8_t {
  Read,    // nothing recorded (lookups, lists, reports)
  Cart,    // nothing recorded (the steps of building a sale)
  Self,    // the operation records its success itself; the pipeline its failures, refusals and
           // the field changes of its entity
  Record,  // the pipeline records the outcome
};
std::string_view auditKindName(AuditKind kind);  // "read", "cart", "self", "record"

// How the id of the record an entry pictures is found.
enum class EntityIdFrom : std::uint8_t {
  None,
  FirstArgId,          // the `id` of the first argument (an object), or the first argument (a text)
  FirstArgText,        // the first argument, a text
  ResultId,            // the `id` of the result, or the result itself when it is a text
  StoreTill,           // the till of the store's context
  FirstArgAssetId,     // the `assetId` of the first argument
  ResultEstimateId,    // the `id` of the result's `estimate`
  ResultTextElseSecondArgId,  // the result when it is a text, else the second argument's `id`
};

struct AuditEntity {
  std::string_view table;  // one of the repository's AUDITED_TABLES
  std::string_view kind;   // what the row's `entity` column says; the table's name when empty
  EntityIdFrom id = EntityIdFrom::None;
  constexpr bool present() const { return !table.empty(); }
  constexpr std::string_view entityKind() const { return kind.empty() ? table : kind; }
};

// What a `describe` sees: the arguments (a JSON list), the result, the store state as it was
// when the operation started, and the record's pictures (null when none).
struct DescribeInput {
  const nlohmann::json& args;
  const nlohmann::json& result;
  const StoreState& state;
  const nlohmann::ordered_json& before;
  const nlohmann::ordered_json& after;
};
// The detail text, or none to write no row. May throw; the row then says why in brackets.
using Describe = std::optional<std::string> (*)(const DescribeInput&);
// A short text of what was attempted, put before a failure's message. May throw (then none).
using Attempt = std::string (*)(const nlohmann::json& args, const StoreState& state);

struct AuditSpec {
  AuditKind kind = AuditKind::Read;
  std::string_view category;  // a key of AUDIT_CATEGORIES
  std::string_view label;
  AuditEntity entity;
  Describe describe = nullptr;  // "record" only
  Attempt attempt = nullptr;    // "self" only
  bool whoAfter = false;        // "record": in the name of the person logged in afterwards
  bool failuresSelf = false;    // "record": a failure the result reports is not recorded
  bool opensBusiness = false;   // "record": starts with no business open and ends with one
  constexpr bool recorded() const { return kind == AuditKind::Self || kind == AuditKind::Record; }
};

struct AuditCategory {
  std::string_view key;
  std::string_view label;
};
inline constexpr std::array<AuditCategory, 13> AUDIT_CATEGORIES = {{
    {"sales", "Sales, voids and refunds"},
    {"shifts", "Shifts and cash"},
    {"stock", "Stock"},
    {"products", "Products and prices"},
    {"customers", "Customers and suppliers"},
    {"documents", "Quotations, statements and reprints"},
    {"projects", "Projects, deposits and payments"},
    {"contracting", "Bills of quantities and contract work"},
    {"money", "Accounts and money"},
    {"fiscal", "ZIMRA fiscal device"},
    {"people", "Users and logins"},
    {"settings", "Settings"},
    {"system", "Backups, desks and the system"},
}};

struct LegacyAuditAction {
  std::string_view action;
  std::string_view category;
  std::string_view label;
};
inline constexpr std::array<LegacyAuditAction, 17> LEGACY_AUDIT_ACTIONS = {{
    {"void", "sales", "Sale voided"},
    {"refund", "sales", "Refund"},
    {"discount_override", "sales", "Discount override"},
    {"price_override", "sales", "Price override"},
    {"credit_note_prepared", "sales", "Credit note prepared"},
    {"credit_note_approved", "sales", "Credit note approved"},
    {"credit_note_declined", "sales", "Credit note declined"},
    {"credit_note_withdrawn", "sales", "Credit note withdrawn"},
    {"shift_open", "shifts", "Shift opened"},
    {"shift_close", "shifts", "Shift closed"},
    {"opening_balances", "money", "Opening balances"},
    {"login_failed", "people", "Failed login"},
    {"desk_lockout", "people", "Locked out of desks"},
    {"backup", "system", "Backup"},
    {"restore", "system", "Restore"},
    {"reprint", "documents", "Reprint"},
    {"config_change", "settings", "Settings changed"},
}};

// The category of a free-form entry: the repository files them (it fills the column).
using data::auditCategoryFor;

// --- Field changes ---

struct AuditChange {
  std::string field;
  std::string from;
  std::string to;
  friend bool operator==(const AuditChange&, const AuditChange&) = default;
};
nlohmann::json toJson(const std::vector<AuditChange>& changes);
// The list stored in `changes_json`; empty for nothing, bad JSON or JSON that is not a list.
std::vector<AuditChange> parseAuditChanges(const std::optional<std::string>& text);

// The changed fields between two pictures of a record (JSON objects; null for no picture).
std::vector<AuditChange> auditChanges(const nlohmann::ordered_json& before, const nlohmann::ordered_json& after);
// A field name as people read it: "vat_registered" gives "VAT registered".
std::string readableFieldName(std::string_view field);
// A field's value as the trail shows it ("(blank)", "Yes", "12.34", "35%", "3 lines" …).
std::string formatAuditValue(std::string_view field, const nlohmann::ordered_json& value);
// Whether a field's values are secrets that never reach the trail.
bool isSecretField(std::string_view field);
// A stored row as a picture: its columns in order.
nlohmann::ordered_json pictureOf(const std::optional<data::Row>& row);

// --- Writing ---

// The context an operation starts in and is written in.
struct AuditContext {
  std::shared_ptr<const StoreContext> ctx;
  std::optional<std::string> businessId;
  std::optional<data::Staff> staff;
};

// One operation run under the pipeline. `current` gives the store's state at any moment;
// `clock` stamps the row.
struct AuditRun {
  std::string_view name;
  const AuditSpec& spec;
  const nlohmann::json& args;
  std::function<std::shared_ptr<const StoreState>()> current;
  const base::Clock& clock;
};

// Runs `operation` and records its outcome: "refused" for NotAllowedHere, "failed" for any
// other error (with the sentence failureSentence shows for it) or a result {ok: false}, else
// done. Answers the operation's result; rethrows its error after the row is written.
nlohmann::json runAudited(const AuditRun& run, const std::function<nlohmann::json()>& operation);

// A free-form entry, written by the few operations that describe themselves.
struct LegacyAuditEntry {
  std::string action;
  std::optional<std::string> entity;
  std::optional<std::string> entityId;
  std::optional<std::string> detail;
  std::optional<std::string> approvedById;
  std::vector<AuditChange> changes;
  std::optional<std::string> outcome;  // none: "done"
};
// Writes the entry as `staffId` (none: nobody) in the business, with the device of `ctx`. The
// repository fills the category, the outcome "done" unless one is given, and the names. Nothing without a context
// or a business; a failure is logged and dropped. A change whose field names a secret is written
// hidden, whatever the caller put in it.
void writeLegacyAudit(const std::shared_ptr<const StoreContext>& ctx, const std::optional<std::string>& businessId,
                      const std::optional<std::string>& staffId, const LegacyAuditEntry& entry,
                      const base::Clock& clock);

}  // namespace kestro::state
