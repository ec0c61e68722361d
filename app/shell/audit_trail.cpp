/*
 * Turns audit rows into what the Audit Trail screen and the history dialog show, save or print,
 * and holds the two store actions that fetch those rows. auditTrailAction reads the filters with
 * auditFiltersFrom, lets auditSearchQuery put them as a search, and hands the rows to the page,
 * CSV or print builder its mode asks for. recordHistoryAction takes one record's rows to
 * recordHistoryView. The builders share small readers that treat a missing or wrongly typed text
 * field as empty, so an incomplete row still gives a line.
 */
#include "app/shell/audit_trail.h"

#include <ctime>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/documents/print_helpers.h"
#include "app/data/csv.h"
#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/shell/back_office.h"
#include "app/state/audit.h"
#include "app/state/catalogue.h"
#include "base/clock.h"
#include "base/local_time.h"
#include "base/text.h"

namespace kestro::shell {

using nlohmann::json;

namespace audit_trail_detail {

// The actions the trail's "needs a look" filter picks out.
constexpr std::array<std::string_view, 20> ATTENTION_ACTIONS = {
    "void",          "refund",          "discount_override",    "price_override",
    "voidSale",      "refundSale",      "issueCreditNote",      "issueDebitNote",
    "credit_note_prepared", "credit_note_approved", "refundEcocashPayment", "reverseManualJournal",
    "deleteEstimate", "adjustStock",    "saveStaff",            "restore",
    "restoreBackup", "login_failed",    "desk_lockout",         "generateDeviceKey"};

// Indexed by tm_mon, which runs from 0 to 11, so January has to stay first. Fixed names keep the
// dates in English whatever the system's locale.
constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads a string member and gives an empty string when the value is not an object, lacks the key
// or holds another type. The contains test has to come before the lookup: operator[] on a const
// json must not be asked for a key that is not there.
std::string text(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>()
                                                                                : std::string();
}

// Breaks an instant into the machine's local calendar time, or gives nullopt when it cannot be
// read. The division drops the milliseconds towards zero, so an instant before 1970 needs one
// second less to round down: -1500 ms gives -1 from the division and a remainder of -500, hence -2
// seconds. localtime_r fills the caller's own struct, so calls on several threads do not share a
// buffer.
std::optional<std::tm> localTime(std::string_view instant) {
  const auto ms = base::instantMillis(instant);
  if (!ms) return std::nullopt;
  const std::time_t seconds = static_cast<std::time_t>(*ms / 1000 - (*ms % 1000 < 0 ? 1 : 0));
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

// A row without a category is labelled as settings. A key that AUDIT_CATEGORIES does not hold
// comes back as it is, so the area is still named.
std::string categoryLabel(std::string_view key) {
  const std::string_view k = key.empty() ? std::string_view("settings") : key;
  for (const auto& c : state::AUDIT_CATEGORIES) {
    if (c.key == k) return std::string(c.label);
  }
  return std::string(k);
}

// Puts a comma wherever the number of digits still to come is a multiple of three: for 7000 that
// is at i = 1 with three left, giving "7,000". The i > 0 test keeps 100 from becoming ",100".
// Expects n of zero or more, since a minus sign would count as a digit.
std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string entriesText(std::size_t n) { return grouped(static_cast<std::int64_t>(n)) + (n == 1 ? " entry" : " entries"); }

// Decides the mark on a row of the page. An outcome other than "done" marks it whatever the action
// was; a done row, or one without an outcome, is marked when its action is in ATTENTION_ACTIONS.
// The list also goes out with the search, so a change to it alters both the mark and the filter.
bool isAttention(const json& row) {
  const std::string outcome = text(row, "outcome");
  if (!outcome.empty() && outcome != "done") return true;
  const std::string action = text(row, "action");
  for (auto a : ATTENTION_ACTIONS) {
    if (a == action) return true;
  }
  return false;
}

// The changes travel inside the row as JSON text under "changes_json", not as a nested array, so
// they are parsed here. A null, missing or non-string value is passed on as nullopt.
std::vector<state::AuditChange> changesOf(const json& row) {
  const json& c = row.is_object() && row.contains("changes_json") ? row["changes_json"] : json(nullptr);
  return state::parseAuditChanges(c.is_string() ? std::optional<std::string>(c.get<std::string>()) : std::nullopt);
}

std::string whoText(const json& row) {
  const std::string name = text(row, "staff_name");
  return name.empty() ? std::string("No one logged in") : name;
}

json optionList(std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
  json out = json::array();
  for (const auto& [value, label] : items) out.push_back({{"value", value}, {"label", label}});
  return out;
}

// The header group repeats the column names on each printed page, and the break rules keep a row
// from being split across two pages where it fits on one.
constexpr std::string_view PRINT_CSS =
    "@page { size: A4 landscape; margin: 12mm; }\n"
    "body { font-family: sans-serif; font-size: 9pt; color: #000; margin: 0; }\n"
    "h1 { font-size: 14pt; margin: 0 0 2mm; }\n"
    "p.sub { margin: 0 0 4mm; }\n"
    "table { width: 100%; border-collapse: collapse; }\n"
    "thead { display: table-header-group; }\n"
    "tr { page-break-inside: avoid; break-inside: avoid; }\n"
    "th, td { text-align: left; vertical-align: top; border-bottom: 0.2mm solid #999; padding: 1mm 1.5mm; }\n"
    "td.changes { color: #333; }\n";

}  // namespace audit_trail_detail

using namespace audit_trail_detail;

// Decides whether the page offers "Show everything". A filter added to the struct has to be added
// here too, and in auditFiltersFrom, auditSearchQuery and describeAuditFilters, or it would act
// without being shown.
bool AuditFilters::any() const {
  return !from.empty() || !to.empty() || !staffId.empty() || !category.empty() || !outcome.empty() || !text.empty() ||
         attention;
}

// Builds the filters from whatever the screen sent and drops what it cannot use instead of
// failing: a date that is not a calendar date or an unknown outcome becomes empty, which means no
// filter. The staff id and category are taken as given. Text is trimmed, so a search of blanks
// counts as no search.
AuditFilters auditFiltersFrom(const json& given) {
  AuditFilters f;
  f.from = text(given, "from");
  f.to = text(given, "to");
  if (!f.from.empty() && !data::isCalendarDate(f.from)) f.from.clear();
  if (!f.to.empty() && !data::isCalendarDate(f.to)) f.to.clear();
  f.staffId = text(given, "staffId");
  f.category = text(given, "category");
  f.outcome = text(given, "outcome");
  if (f.outcome != "done" && f.outcome != "refused" && f.outcome != "failed") f.outcome.clear();
  f.text = base::trimmed(text(given, "text"));
  // The value has to be the boolean true: the number 1 or the string "true" is of another JSON
  // type and leaves the filter off.
  f.attention = given.is_object() && given.contains("attention") && given["attention"] == true;
  return f;
}

// An unset filter is left out of the query altogether, so an empty string is never sent as
// something to match. The limit and offset are always present.
json auditSearchQuery(const AuditFilters& f, std::int64_t limit, std::int64_t offset) {
  json q = {{"limit", limit}, {"offset", offset}};
  if (!f.from.empty()) q["from"] = f.from;
  if (!f.to.empty()) q["to"] = f.to;
  if (!f.staffId.empty()) q["staffId"] = f.staffId;
  if (!f.category.empty()) q["category"] = f.category;
  if (!f.outcome.empty()) q["outcome"] = f.outcome;
  if (!f.text.empty()) q["text"] = f.text;
  if (f.attention) {
    json actions = json::array();
    for (auto a : ATTENTION_ACTIONS) actions.push_back(a);
    q["attention"] = actions;
  }
  return q;
}

std::string auditWhenText(std::string_view instant) {
  const auto t = localTime(instant);
  if (!t) return std::string(instant);
  char buffer[48];
  // A string_view does not promise a closing zero, which %s needs, so the month is copied into a
  // std::string that lives until the call ends. tm_year counts from 1900. The day is padded to two
  // digits here, unlike in the history dialog.
  std::snprintf(buffer, sizeof buffer, "%02d %s %d, %02d:%02d:%02d", t->tm_mday, std::string(MONTHS[t->tm_mon]).c_str(),
                t->tm_year + 1900, t->tm_hour, t->tm_min, t->tm_sec);
  return buffer;
}

std::string auditWhereText(const json& row) {
  if (text(row, "device").empty()) return "Counter";
  const std::string name = text(row, "device_name");
  return name.empty() ? std::string("A desk") : "Desk: " + name;
}

std::string auditOutcomeLabel(std::string_view outcome) {
  if (outcome == "refused") return "Refused";
  if (outcome == "failed") return "Did not go through";
  return "Done";
}

std::string auditChangesLine(const json& row) {
  std::string out;
  for (const auto& c : changesOf(row)) {
    if (!out.empty()) out += "; ";
    out += c.field + ": " + c.from + " -> " + c.to;
  }
  return out;
}

// Puts the set filters into words for the head of the print, in a fixed order and joined by
// commas. A range open at one end is closed in words: an end date of 2026-03-05 alone reads "the
// start to 2026-03-05", and a start date alone runs to today's date.
std::string describeAuditFilters(const AuditFilters& f, const std::vector<AuditPersonName>& people,
                                 std::string_view today) {
  std::vector<std::string> parts;
  if (!f.from.empty() || !f.to.empty()) {
    parts.push_back((f.from.empty() ? std::string("the start") : f.from) + " to " +
                    (f.to.empty() ? std::string(today) : f.to));
  }
  if (!f.staffId.empty()) {
    // Stands when the id is not among the people given, so the print still says that the rows were
    // narrowed to somebody without showing a bare id.
    std::string who = "one person";
    for (const auto& p : people) {
      if (p.id == f.staffId) who = p.name;
    }
    parts.push_back(who);
  }
  if (!f.category.empty()) parts.push_back(categoryLabel(f.category));
  if (!f.outcome.empty()) parts.push_back(auditOutcomeLabel(f.outcome));
  if (f.attention) parts.emplace_back("needing a look");
  if (!f.text.empty()) parts.push_back("containing \"" + f.text + "\"");
  if (parts.empty()) return "everything";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

// The test for zero or less comes before the cast, since a negative total turned into std::size_t
// would read as an enormous count.
std::string auditCountText(std::int64_t total) {
  return total <= 0 ? std::string("Nothing matches.") : entriesText(static_cast<std::size_t>(total));
}

json auditTrailPageView(const state::Catalogue& catalogue, const json& rows, std::int64_t total, std::int64_t page, const AuditFilters& f,
                        const std::vector<AuditPersonName>& people, std::string_view today) {
  // Rounds up, so a part-filled last page counts: 250 entries at 100 a page give (250 + 99) / 100
  // = 3. The page number starts at 0 and is shown one higher; with three pages, page 2 reads "Page
  // 3 of 3" and has "Older" switched off because 2 + 1 is not below 3.
  const std::int64_t pages = total <= 0 ? 0 : (total + AUDIT_PAGE_SIZE - 1) / AUDIT_PAGE_SIZE;
  json shown = json::array();
  // A range loop over a JSON object would walk its member values as if they were rows, so anything
  // but an array is replaced by an empty one.
  for (const json& row : rows.is_array() ? rows : json::array()) {
    const auto changes = changesOf(row);
    json changeRows = json::array();
    for (const auto& c : changes) changeRows.push_back({{"field", c.field}, {"before", c.from}, {"after", c.to}});
    const std::string outcome = text(row, "outcome");
    const std::string role = text(row, "staff_role");
    const std::string detail = text(row, "detail");
    const std::string approver = text(row, "approver_name");
    // Stays null for a row without changes, which leaves nothing to unfold. Otherwise both button
    // texts carry the count, as in "Show 1 change" and "Hide 1 change".
    json toggle = nullptr;
    if (!changes.empty()) {
      const std::string n = std::to_string(changes.size()) + (changes.size() == 1 ? " change" : " changes");
      toggle = {{"show", "Show " + n}, {"hide", "Hide " + n}};
    }
    shown.push_back({{"id", text(row, "id")},
                     {"when", auditWhenText(text(row, "at"))},
                     {"who", whoText(row)},
                     {"role", role.empty() ? json(nullptr) : json(roleLabel(role))},
                     {"where", auditWhereText(row)},
                     {"what", catalogue.auditLabel(text(row, "action"))},
                     {"area", categoryLabel(text(row, "category"))},
                     {"outcome", outcome.empty() || outcome == "done" ? json(nullptr) : json(auditOutcomeLabel(outcome))},
                     {"detail", detail.empty() ? std::string("-") : detail},
                     {"approvedBy", approver.empty() ? json(nullptr) : json("Approved by " + approver)},
                     {"changes", changeRows},
                     {"toggle", toggle},
                     {"attention", isAttention(row)}});
  }
  // The empty value is what auditFiltersFrom reads as no filter, so choosing "Everyone" or "All
  // areas" lifts the restriction.
  json who = json::array({{{"value", ""}, {"label", "Everyone"}}});
  for (const auto& p : people) who.push_back({{"value", p.id}, {"label", p.name}});
  json areas = json::array({{{"value", ""}, {"label", "All areas"}}});
  for (const auto& c : state::AUDIT_CATEGORIES) areas.push_back({{"value", c.key}, {"label", c.label}});
  // Null marks a part that does not apply: "showEverything" when no filter is set, and "pager"
  // when the entries fit on one page or there are none. The option values for the outcome must
  // match the words auditFiltersFrom accepts, or the choice would be dropped there.
  return {
      {"heading", "Audit Trail"},
      {"print", "Print"},
      {"export", "Export CSV"},
      {"intro",
       "Everything that changed something in this business: who did it, when, where, and what it was before. Entries "
       "cannot be changed or removed, by anyone."},
      {"today", today},
      {"filters",
       {{"from", "From"},
        {"to", "To"},
        {"who", "Who"},
        {"whoOptions", who},
        {"area", "Area"},
        {"areaOptions", areas},
        {"outcome", "Outcome"},
        {"outcomeOptions", optionList({{"", "Any"}, {"done", "Done"}, {"refused", "Refused"},
                                       {"failed", "Did not go through"}})},
        {"search", "Search"},
        {"searchPlaceholder", "A product, an invoice number, a name"},
        {"attention",
         "Only what needs a look: voids, refunds, overrides, stock counts, user changes, and anything refused or not "
         "gone through"},
        {"todayButton", "Today"},
        {"showEverything", f.any() ? json("Show everything") : json(nullptr)}}},
      {"count", auditCountText(total)},
      {"total", total},
      {"columns", json::array({"When", "Who", "Where", "What", "Detail"})},
      {"changeColumns", json::array({"Field", "Before", "After"})},
      {"rows", shown},
      {"empty", "No entries."},
      {"pager", pages > 1 ? json{{"newer", "Newer"},
                                 {"newerEnabled", page > 0},
                                 {"text", "Page " + std::to_string(page + 1) + " of " + std::to_string(pages)},
                                 {"older", "Older"},
                                 {"olderEnabled", page + 1 < pages}}
                          : json(nullptr)},
      {"page", page},
  };
}

// The column names and the cells below are two separate lists of ten that must keep the same
// order. Unlike the page, the file spells out "Done" and leaves the Who cell empty when nobody was
// logged in.
std::string auditTrailCsv(const state::Catalogue& catalogue, const json& rows) {
  std::string out = "When,Who,Role,Where,Area,What,Detail,Outcome,Approved by,Changes";
  for (const json& row : rows.is_array() ? rows : json::array()) {
    // The shop's own time with its offset: a spreadsheet shows it as the person lived it.
    const std::string at = text(row, "at");
    // An instant that cannot be read goes into the cell as it was stored, so the row is kept.
    const auto instant = base::instantMillis(at);
    const std::string cells[] = {instant ? base::toLocalIsoWithOffset(*instant) : at,
                                 text(row, "staff_name"),
                                 text(row, "staff_role").empty() ? std::string() : roleLabel(text(row, "staff_role")),
                                 auditWhereText(row),
                                 categoryLabel(text(row, "category")),
                                 catalogue.auditLabel(text(row, "action")),
                                 text(row, "detail"),
                                 auditOutcomeLabel(text(row, "outcome")),
                                 text(row, "approver_name"),
                                 auditChangesLine(row)};
    // The line break goes before each row, so the file does not end in one and an export without
    // rows is just the line of column names.
    out += '\n';
    bool first = true;
    for (const auto& cell : cells) {
      if (!first) out += ',';
      first = false;
      out += data::csvCell(cell);
    }
  }
  return out;
}

// Builds one self-contained HTML page with its style inside. Values taken from the rows, the
// business name and the description go through escapeHtml, because a product or staff name may
// hold characters such as < or & that would otherwise be read as markup. Any new cell has to do
// the same.
std::string auditTrailPrintHtml(const state::Catalogue& catalogue, std::string_view businessName, std::string_view description, const json& rows,
                                std::string_view printedAt) {
  const std::size_t n = rows.is_array() ? rows.size() : 0;
  std::string sub = std::string(description) + ". " + entriesText(n);
  // newestRows stops at AUDIT_EXPORT_MAX, so a count that reaches it is the sign that the cap
  // ended the reading.
  if (n >= static_cast<std::size_t>(AUDIT_EXPORT_MAX)) sub += ", the newest " + std::to_string(AUDIT_EXPORT_MAX) + " only";
  sub += ". Printed " + std::string(printedAt) + ".";
  std::string h = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Audit trail</title><style>";
  h += PRINT_CSS;
  h += "</style></head><body><h1>" + data::escapeHtml(std::string(businessName) + ": audit trail") + "</h1>";
  h += "<p class=\"sub\">" + data::escapeHtml(sub) + "</p>";
  h += "<table><thead><tr><th>When</th><th>Who</th><th>Where</th><th>What</th><th>Detail</th></tr></thead><tbody>";
  if (n == 0) h += "<tr><td colspan=\"5\">Nothing matches.</td></tr>";
  for (std::size_t i = 0; i < n; ++i) {
    const json& row = rows[i];
    const std::string outcome = text(row, "outcome");
    const std::string role = text(row, "staff_role");
    h += "<tr><td>" + data::escapeHtml(auditWhenText(text(row, "at"))) + "</td>";
    h += "<td>" + data::escapeHtml(whoText(row));
    if (!role.empty()) h += "<br>" + data::escapeHtml(roleLabel(role));
    h += "</td><td>" + data::escapeHtml(auditWhereText(row)) + "</td>";
    h += "<td>" + data::escapeHtml(catalogue.auditLabel(text(row, "action")));
    if (!outcome.empty() && outcome != "done") h += " <b>(" + data::escapeHtml(auditOutcomeLabel(outcome)) + ")</b>";
    h += "</td><td>" + data::escapeHtml(text(row, "detail"));
    const std::string approver = text(row, "approver_name");
    if (!approver.empty()) h += "<br>Approved by " + data::escapeHtml(approver);
    const std::string changes = auditChangesLine(row);
    if (!changes.empty()) h += "<br><span class=\"changes\">" + data::escapeHtml(changes) + "</span>";
    h += "</td></tr>";
  }
  h += "</tbody></table></body></html>";
  return h;
}

// Takes the number of rows fetched, not a total from the search, and compares it with the cap:
// 4,999 rows leave the saved message as it is, 5,000 add the sentence about narrowing the dates.
std::string auditExportNote(std::string_view savedMessage, std::size_t fetched) {
  std::string out(savedMessage);
  if (fetched >= static_cast<std::size_t>(AUDIT_EXPORT_MAX)) {
    out += " Only the newest " + std::to_string(AUDIT_EXPORT_MAX) + " entries were included; narrow the dates for the rest.";
  }
  return out;
}

// Walks the rows backwards instead of sorting them, so the newest stands first as long as they
// arrive oldest first. Each row becomes one line such as "3 Mar 2026, 09:05 by Rudo, at a desk";
// the place is added only when the row names a device.
json recordHistoryView(const state::Catalogue& catalogue, const json& rows, std::string_view title) {
  json items = json::array();
  const json list = rows.is_array() ? rows : json::array();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const json& row = *it;
    std::string when = text(row, "at");
    // The dialog's time leaves out the seconds. Text that is no instant stays in the line as it
    // was stored.
    if (const auto t = localTime(when)) {
      char buffer[48];
      std::snprintf(buffer, sizeof buffer, "%d %s %d, %02d:%02d", t->tm_mday, std::string(MONTHS[t->tm_mon]).c_str(),
                    t->tm_year + 1900, t->tm_hour, t->tm_min);
      when = buffer;
    }
    const std::string name = text(row, "staff_name");
    std::string line = when + " by " + (name.empty() ? std::string("no one logged in") : name);
    if (!text(row, "device").empty()) {
      const std::string device = text(row, "device_name");
      line += ", at " + (device.empty() ? std::string("a desk") : device);
    }
    json changes = json::array();
    for (const auto& c : changesOf(row)) changes.push_back({{"field", c.field}, {"from", c.from}, {"to", c.to}});
    const std::string detail = text(row, "detail");
    items.push_back({{"id", text(row, "id")},
                     {"label", catalogue.auditLabel(text(row, "action"))},
                     {"line", line},
                     {"detail", detail.empty() ? json(nullptr) : json(detail)},
                     {"changes", changes}});
  }
  return {{"title", "History: " + std::string(title)},
          {"rows", items},
          {"empty",
           "Nothing recorded yet. Changes are recorded from version 1.8.9 on, so anything done to this record before "
           "then is not here."},
          {"to", "to"},
          {"close", "Close"}};
}

namespace audit_trail_detail {

// An answer that is not an array gives no people, which leaves "Everyone" as the sole choice in
// the Who filter.
std::vector<AuditPersonName> peopleOf(const json& answer) {
  std::vector<AuditPersonName> out;
  for (const json& p : answer.is_array() ? answer : json::array()) out.push_back({text(p, "id"), text(p, "name")});
  return out;
}

json search(state::Store& store, const AuditFilters& f, std::int64_t limit, std::int64_t offset) {
  return store.operations().call("repos.searchAudit", json::array({auditSearchQuery(f, limit, offset)}));
}

// Up to AUDIT_EXPORT_MAX rows from the newest, asked for in the pieces a search answers.
json newestRows(state::Store& store, const AuditFilters& f) {
  // Must not be more than one search will answer, which is 1000 rows. With a larger piece, the
  // capped answer would look like a short one and the loop below would stop after the first round.
  constexpr std::int64_t piece = 1000;
  json rows = json::array();
  while (static_cast<std::int64_t>(rows.size()) < AUDIT_EXPORT_MAX) {
    // The rows gathered so far serve as the next offset: for 2,300 matches the calls start at 0,
    // 1000 and 2000.
    const json answer = search(store, f, piece, static_cast<std::int64_t>(rows.size()));
    const json& got = answer.is_object() && answer.contains("rows") ? answer["rows"] : json::array();
    for (const json& r : got) {
      if (static_cast<std::int64_t>(rows.size()) >= AUDIT_EXPORT_MAX) break;
      rows.push_back(r);
    }
    // A short piece means that the matches have run out; in the example of 2,300 the third answer
    // holds 300 rows and ends the loop. An empty answer, or one without rows, ends it as well, so
    // the loop cannot spin without progress.
    if (static_cast<std::int64_t>(got.size()) < piece) break;
  }
  return rows;
}

// A desk uses the business name held in its state when there is one. Otherwise the trading name
// goes before the registered one, and with no business loaded the name is empty.
std::string businessNameOf(const state::StoreState& st) {
  if (st.isDesk() && st.deskBusinessName) return *st.deskBusinessName;
  const auto& b = st.loaded().business;
  if (!b) return "";
  return b->tradingName && !b->tradingName->empty() ? *b->tradingName : b->name;
}

}  // namespace audit_trail_detail

// Runs one of three paths by mode: "export" saves a CSV, "print" returns HTML with a job name, and
// any other mode, including none, gives a page of the screen. Missing arguments mean no filters
// and the first page. Export and print read up to the cap from the newest row and ignore the page
// number.
json auditTrailAction(state::Store& store, const json& args) {
  const json& given = args.is_array() && !args.empty() ? args[0] : json::object();
  const AuditFilters f = auditFiltersFrom(given.is_object() && given.contains("filters") ? given["filters"] : json());
  const std::string mode = text(given, "mode");
  const auto st = store.state();
  const std::string today = data::localDate(store.clock().now());
  // Export returns before the people are read, as the rows carry the staff names themselves and
  // the file describes no filters. The names are needed below for the Who choices and for the
  // print's description.
  if (mode == "export") {
    const json rows = newestRows(store, f);
    const documents::SaveResult saved =
        documents::saveTextFile(store.host(), "audit-trail-" + today + ".csv", auditTrailCsv(store.catalogue(), rows), "text/csv");
    return {{"ok", saved.ok},
            {"message", auditExportNote(documents::savedMessage(saved, "Audit trail"), rows.size())},
            {"save", documents::toJson(saved)}};
  }
  const std::string businessId = st->businessId().value_or("");
  const auto people = peopleOf(store.operations().call("repos.auditPeople", json::array({businessId})));
  if (mode == "print") {
    const json rows = newestRows(store, f);
    return {{"ok", true},
            {"jobName", "Audit trail"},
            {"html", auditTrailPrintHtml(store.catalogue(), businessNameOf(*st), describeAuditFilters(f, people, today), rows,
                                         auditWhenText(base::toIsoInstant(store.clock().now())))}};
  }
  // A page that is missing or not a whole number means the first one, and a negative page is
  // raised to 0 so that the offset never falls below zero. Page 2 asks for 100 rows from offset
  // 200.
  std::int64_t page = 0;
  if (given.is_object() && given.contains("page") && given["page"].is_number_integer()) {
    page = std::max<std::int64_t>(given["page"].get<std::int64_t>(), 0);
  }
  const json answer = search(store, f, AUDIT_PAGE_SIZE, page * AUDIT_PAGE_SIZE);
  const std::int64_t total = answer.is_object() && answer.contains("total") && answer["total"].is_number_integer()
                                 ? answer["total"].get<std::int64_t>()
                                 : 0;
  return auditTrailPageView(store.catalogue(), answer.is_object() && answer.contains("rows") ? answer["rows"] : json::array(), total, page,
                            f, people, today);
}

// Both the kind of record and its id are required, and the check throws before anything is read.
// The title is used for the heading alone and may be empty.
json recordHistoryAction(state::Store& store, const json& args) {
  const json& given = args.is_array() && !args.empty() ? args[0] : json::object();
  const std::string entity = text(given, "entity");
  const std::string id = text(given, "id");
  if (entity.empty() || id.empty()) throw std::invalid_argument("Choose the record whose history to read.");
  const std::string businessId = store.state()->businessId().value_or("");
  const json rows = store.operations().call("repos.auditHistory", json::array({businessId, entity, id}));
  return recordHistoryView(store.catalogue(), rows, text(given, "title"));
}

}  // namespace kestro::shell
