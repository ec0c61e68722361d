// The Audit Trail screen and the record history dialog: what a page of the trail shows, the
// filters' description, the CSV export and the A4 print, over audit rows as `repos.searchAudit`
// and `repos.auditHistory` give them (the JSON of `auditRowView`). The rows are read through
// the store's `operations`, so the same code serves the counter and a desk. Pure functions
// apart from the two store actions at the foot; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/state/store.h"

namespace kestro::shell {

inline constexpr std::int64_t AUDIT_PAGE_SIZE = 100;
inline constexpr std::int64_t AUDIT_EXPORT_MAX = 5000;

struct AuditFilters {
  std::string from;  // "YYYY-MM-DD" or empty
  std::string to;
  std::string staffId;
  std::string category;
  std::string outcome;  // empty, "done", "refused" or "failed"
  std::string text;
  bool attention = false;
  bool any() const;
};
AuditFilters auditFiltersFrom(const nlohmann::json& given);

struct AuditPersonName {
  std::string id;
  std::string name;
};

// The question for `repos.searchAudit`: the set filters only, "needs a look" as the list of
// attention actions.
nlohmann::json auditSearchQuery(const AuditFilters& filters, std::int64_t limit, std::int64_t offset);

// "03 Mar 2026, 09:05:33" in local time; the text itself when it is no instant.
std::string auditWhenText(std::string_view instant);
// "Counter", "Desk: <name>", or "A desk" for a device no paired desk is known by.
std::string auditWhereText(const nlohmann::json& row);
// "Done", "Refused", "Did not go through"; an entry without outcome is done.
std::string auditOutcomeLabel(std::string_view outcome);
// "Field: before -> after; …" for the row's changes; empty without any.
std::string auditChangesLine(const nlohmann::json& row);
// "2026-03-01 to 2026-03-05, Rudo, Sales, voids and refunds, Refused, needing a look,
// containing "50%"", or "everything".
std::string describeAuditFilters(const AuditFilters& filters, const std::vector<AuditPersonName>& people,
                                 std::string_view today);
// "Nothing matches.", "1 entry", "7,000 entries".
std::string auditCountText(std::int64_t total);

// The page of the screen for the rows of one page, their total and the filters.
nlohmann::json auditTrailPageView(const state::Catalogue& catalogue, const nlohmann::json& rows, std::int64_t total, std::int64_t page,
                                  const AuditFilters& filters, const std::vector<AuditPersonName>& people,
                                  std::string_view today);
// The export: a line of column names, then one line a row, every cell through csvCell.
std::string auditTrailCsv(const state::Catalogue& catalogue, const nlohmann::json& rows);
// The A4 landscape print of the rows.
std::string auditTrailPrintHtml(const state::Catalogue& catalogue, std::string_view businessName, std::string_view description,
                                const nlohmann::json& rows, std::string_view printedAt);
// The export's note: the saved message, and when the cap was reached, that older entries were
// left out.
std::string auditExportNote(std::string_view savedMessage, std::size_t fetched);

// The history dialog's view of one record's rows (oldest first, as read), shown newest first.
nlohmann::json recordHistoryView(const state::Catalogue& catalogue, const nlohmann::json& rows,
                                 std::string_view title);

// The store actions: auditTrail {filters, page, mode "page" | "export" | "print"} and
// recordHistory {entity, id, title}.
nlohmann::json auditTrailAction(state::Store& store, const nlohmann::json& args);
nlohmann::json recordHistoryAction(state::Store& store, const nlohmann::json& args);

}  // namespace kestro::shell
