/*
 * Answers the report screen, its print and its Excel save from one loosely typed argument. Each
 * entry point first turns that argument into a ReportChoice with reportChoiceOf, so a missing or
 * bad value becomes a default before anything is read. ctrRefusal then decides whether the
 * business, the person and the period allow the report. Screen and workbook share loadReport,
 * while the print reads the figures afresh and asks for HTML instead of JSON. Plant reports are
 * called directly, and contract reports are found by name in the store's catalogue, so they can be
 * absent.
 */
#include "app/plant/ui/ct_reports_screen.h"

#include <filesystem>

#include "app/data/dates.h"
#include "app/data/permissions.h"
#include "app/documents/print_helpers.h"
#include "app/documents/xlsx_writer.h"
#include "app/plant/plant_outputs.h"
#include "app/plant/plant_outputs_print.h"
#include "app/plant/plant_reports.h"
#include "app/plant/plant_reports_print.h"
#include "app/plant/ui/plant_reports_actions.h"
#include "app/plant/ui/plant_scope.h"
#include "app/plant/ui/yard_report_actions.h"
#include "app/state/operation_rules.h"
#include "base/base64.h"
#include "base/json_args.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

constexpr const char* CTR_INTRO =
    "Each report prints, saves to Excel, and says which account in the books it agrees with, so a month end or an "
    "audit can tick it off.";
// Used when a save fails without giving a reason of its own.
constexpr const char* CTR_NOT_SAVED = "The workbook was not saved.";
constexpr const char* CTR_NO_BUSINESS = "No business is open.";
constexpr const char* CTR_SWITCHED_OFF = "Contracting is switched off for this business.";
constexpr const char* CTR_RANGE_BACKWARDS = "The first day comes after the last. Choose a From on or before the To.";

// Who may read each report: any one of these.
std::vector<const char*> ctrPermissionsFor(const std::string& kind) {
  // These lists differ on purpose from report to report: "stock" opens utilisation and exceptions
  // only, and "payroll" opens labour only. The last return serves labour and would also serve a
  // kind not named above it.
  if (kind == "schedule") return {"estimates", "accounting", "financialReports"};
  if (kind == "retention" || kind == "wht") return {"accounting", "financialReports"};
  if (kind == "utilisation") return {"stock", "estimates", "accounting", "financialReports"};
  if (kind == "exceptions") return {"stock", "estimates", "accounting"};
  return {"accounting", "payroll", "estimates"};
}

bool ctrMayRead(const state::StoreState& st, const std::string& kind) {
  for (const char* p : ctrPermissionsFor(kind)) {
    if (data::hasPermission(st.currentStaff, p)) return true;
  }
  return false;
}

// The contract reports' readers and prints, by the names contracting offers them under.
struct CtrByName {
  // Looked up among the catalogue's service methods and called with positional arguments; `print`
  // is looked up among its view queries and called with named ones.
  const char* method;
  const char* print;
};
// Nothing comes back for the plant reports, which have branches of their own in loadReport and
// contractingReportPrintView. A report added to REPORT_LIST needs either an entry here or a branch
// in both, or it answers REPORT_NOT_IN_BUILD.
std::optional<CtrByName> ctrByNameOf(const std::string& kind) {
  if (kind == "schedule") return CtrByName{"contracts.schedule", "view.contractsSchedulePrint"};
  if (kind == "retention") return CtrByName{"contracts.retention", "view.retentionPrint"};
  if (kind == "wht") return CtrByName{"contracts.wht", "view.whtReportPrint"};
  return std::nullopt;
}

// A missing business row and a null column both count as switched off.
bool ctrContractingOn(const state::StoreState& st, const std::string& businessId) {
  const auto r = st.ctx->db().queryOne("SELECT contracting FROM business WHERE id = ?1", {businessId});
  return r && r->optInteger("contracting").value_or(0) != 0;
}

// The name printed at the head of a plant report: the trading name, or the business's name when
// the trading name is absent or empty.
std::string ctrIssuer(const state::StoreState& st) {
  const auto& b = st.context->business;
  if (!b) return "";
  return b->tradingName && !b->tradingName->empty() ? *b->tradingName : b->name;
}

// Why the report cannot be read at all for this person and period; empty when it can.
std::string ctrRefusal(const state::StoreState& st, const ReportChoice& c) {
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope) return CTR_NO_BUSINESS;
  if (!ctrContractingOn(st, scope->businessId)) return CTR_SWITCHED_OFF;
  if (!ctrMayRead(st, c.kind)) return REPORT_NOT_PERMITTED;
  const ReportKind* k = reportKindOf(c.kind);
  // The days are compared as text, which follows the calendar because the year comes first. Equal
  // days pass, giving a one-day report.
  if (k && k->period == ReportPeriod::Range && c.from > c.to) return CTR_RANGE_BACKWARDS;
  return "";
}

// The order matters, since the reader takes its days by position: one day for an as-at report,
// otherwise first day then last.
json ctrPeriodArgs(const ReportChoice& c) {
  const ReportKind* k = reportKindOf(c.kind);
  if (k && k->period == ReportPeriod::AsAt) return json::array({c.asAt});
  return json::array({c.from, c.to});
}

}  // namespace

// The kind that comes out is in REPORT_LIST whatever went in, and callers dereference reportKindOf
// on the strength of that. An unlisted kind becomes the first entry, the schedule.
ReportChoice reportChoiceOf(const json& a, const std::string& today) {
  const json given = a.is_object() ? a : json::object();
  ReportChoice c;
  c.kind = args::textOr(given, "kind");
  if (!reportKindOf(c.kind)) c.kind = std::string(REPORT_LIST.front().kind);
  // Each day falls back separately. With today 2025-03-10 and nothing given, the range is
  // 2025-02-01 to 2025-02-28; with only a From of 2025-03-01 given, To stays 2025-02-28 and
  // ctrRefusal turns the range down as backwards.
  const DayRange last = lastMonthOf(today);
  const auto dayOr = [&](const char* key, const std::string& otherwise) {
    const std::string typed = args::textOr(given, key);
    return data::isCalendarDate(typed) ? typed : otherwise;
  };
  c.asAt = dayOr("asAt", today);
  c.from = dayOr("from", last.from);
  c.to = dayOr("to", last.to);
  return c;
}

// On failure the data is null and the error holds a sentence to show; on success the error is
// empty and the data is a JSON object. Callers test the error alone.
LoadedReport loadReport(const state::StoreState& st, const ReportChoice& c) {
  if (std::string why = ctrRefusal(st, c); !why.empty()) return {nullptr, why};
  // Dereferenced below without a test because ctrRefusal has already answered when there is no
  // scope.
  const auto scope = plantScopeOf(st, st.clock());
  data::DbHandle& db = st.ctx->db();
  LoadedReport out;
  try {
    if (c.kind == "utilisation") {
      // The notes' times are the shop's wall clock to the minute, so "now" is read the same way.
      const auto u = plantUtilisation(db, scope->businessId, c.from, c.to, localMinuteText(st.clock().now()));
      out.data = u ? toJson(*u) : json(nullptr);
    } else if (c.kind == "exceptions") {
      out.data = toJson(plantExceptions(db, scope->businessId, scope->today));
    } else if (c.kind == "labour") {
      const auto r = labourReport(db, scope->businessId, c.from, c.to);
      out.data = r ? toJson(*r) : json(nullptr);
    } else {
      const auto byName = ctrByNameOf(c.kind);
      const auto* service = byName ? st.catalogue().serviceMethod(byName->method) : nullptr;
      if (!service || !service->method) return {nullptr, REPORT_NOT_IN_BUILD};
      // Checked before the reader runs and inside the try, so an exception from the check becomes
      // this report's error and the reader is not called.
      state::checkServiceOperation(byName->method, st);
      out.data = service->method(db, ctrPeriodArgs(c), st);
    }
  } catch (const std::exception& e) {
    return {nullptr, std::string("This report could not be worked out. ") + e.what()};
  }
  // Catches the nulls set above when utilisation or labour has no result, and a contract reader
  // that answers something other than an object.
  if (!out.data.is_object()) return {nullptr, "This report could not be read for this business."};
  return out;
}

json contractingReportsScreenView(const state::StoreState& st, const json& a) {
  json view{{"title", "Contracting reports"}, {"intro", CTR_INTRO}};
  const auto scope = plantScopeOf(st, st.clock());
  // With no business open the day comes from the clock, so the list and period boxes can still be
  // filled while loadReport supplies the error.
  const std::string today = scope ? scope->today : data::todayLocal(st.clock());
  const ReportChoice c = reportChoiceOf(a, today);
  const ReportKind& k = *reportKindOf(c.kind);
  json reports = json::array();
  for (const ReportKind& r : REPORT_LIST) {
    reports.push_back({{"kind", r.kind}, {"title", r.title}, {"subtitle", r.subtitle}, {"chosen", r.kind == c.kind}});
  }
  view["reports"] = reports;
  view["kind"] = c.kind;
  view["heading"] = k.title;
  const DayRange thisMonth = thisMonthOf(today), lastMonth = lastMonthOf(today);
  // The shape tells which day fields follow: one for "asAt", two plus the month shortcuts for
  // "range", and none for "none".
  json period{{"shape", k.period == ReportPeriod::AsAt ? "asAt" : k.period == ReportPeriod::Range ? "range" : "none"}};
  if (k.period == ReportPeriod::AsAt) {
    period["asAtLabel"] = "As at";
    period["asAt"] = c.asAt;
  } else if (k.period == ReportPeriod::Range) {
    period["fromLabel"] = "From";
    period["toLabel"] = "To";
    period["from"] = c.from;
    period["to"] = c.to;
    period["thisMonth"] = {{"label", "This month"}, {"from", thisMonth.from}, {"to", thisMonth.to}};
    period["lastMonth"] = {{"label", "Last month"}, {"from", lastMonth.from}, {"to", lastMonth.to}};
  }
  view["period"] = period;
  view["saveLabel"] = "Save to Excel";
  view["printLabel"] = "Print";
  view["workingText"] = "Working it out.";
  const LoadedReport loaded = loadReport(st, c);
  view["ready"] = loaded.error.empty();
  view["error"] = loaded.error.empty() ? json(nullptr) : json(loaded.error);
  view["report"] = loaded.error.empty() ? reportView(c.kind, loaded.data) : json(nullptr);
  return view;
}

// Answers {html, jobName} or {error}. ctrRefusal is asked again here because this path does not go
// through loadReport.
json contractingReportPrintView(const state::StoreState& st, const json& a) {
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope) return {{"error", CTR_NO_BUSINESS}};
  const ReportChoice c = reportChoiceOf(a, scope->today);
  if (std::string why = ctrRefusal(st, c); !why.empty()) return {{"error", why}};
  const std::string title(reportKindOf(c.kind)->title);
  data::DbHandle& db = st.ctx->db();
  try {
    std::string html;
    if (c.kind == "utilisation") {
      const auto u = plantUtilisation(db, scope->businessId, c.from, c.to, localMinuteText(st.clock().now()));
      if (u) html = plantUtilisationHtml(*u, ctrIssuer(st));
    } else if (c.kind == "exceptions") {
      html = plantExceptionsHtml(plantExceptions(db, scope->businessId, scope->today), ctrIssuer(st), scope->today);
    } else if (c.kind == "labour") {
      const auto r = labourReport(db, scope->businessId, c.from, c.to);
      if (r) html = labourReportHtml(*r, ctrIssuer(st));
    } else {
      const auto byName = ctrByNameOf(c.kind);
      const state::View* print = byName ? st.catalogue().viewQuery(byName->print) : nullptr;
      if (!print) return {{"error", REPORT_NOT_IN_BUILD}};
      // Of the three reports that reach this branch, only wht covers a range; schedule and
      // retention are read at a day.
      const json asked = c.kind == "wht" ? json{{"from", c.from}, {"to", c.to}} : json{{"asAt", c.asAt}};
      const json printed = (*print)(st, asked);
      if (printed.is_object()) html = args::textOr(printed, "html");
    }
    // Empty HTML is the common sign of failure: a plant report with no result, or a contract print
    // that gave no "html" text.
    if (html.empty()) return {{"error", "This report could not be read for this business."}};
    return {{"html", html}, {"jobName", title}};
  } catch (const std::exception& e) {
    return {{"error", std::string("This report could not be worked out. ") + e.what()}};
  }
}

// The choice is the first item of the argument list. The report is read again from it, so the
// workbook holds the figures as at the save, which can differ from those on screen.
json saveReportWorkbookAction(state::Store& store, const json& a) {
  const auto st = store.state();
  const auto scope = plantScopeOf(*st, store.clock());
  if (!scope) return {{"ok", false}, {"error", CTR_NO_BUSINESS}};
  const ReportChoice c = reportChoiceOf(args::at(a, 0), scope->today);
  const LoadedReport loaded = loadReport(*st, c);
  if (!loaded.error.empty()) return {{"ok", false}, {"error", loaded.error}};
  const std::string fileName = reportFileName(c, scope->today);
  std::string bytes;
  try {
    bytes = reportWorkbookBytes(reportWorkbook(c.kind, loaded.data), scope->today);
  } catch (const documents::WorkbookError& e) {
    return {{"ok", false}, {"error", e.what()}};
  }
  const documents::SaveResult saved =
      documents::saveBase64File(store.host(), fileName, base::encodeBase64(bytes), documents::XLSX_MIME);
  // The save's own result goes back under "save" on failure as well as success.
  if (!saved.ok) {
    return {{"ok", false}, {"error", saved.error.empty() ? CTR_NOT_SAVED : saved.error}, {"save", documents::toJson(saved)}};
  }
  // The name is taken from the path actually written when there is one, as it may differ from the
  // name asked for. A file "Retention 2025-03-31.xlsx" with location "Downloads" gives "Saved
  // Retention 2025-03-31.xlsx to Downloads."; without a location the sentence ends after the name.
  const std::string name = saved.path.empty() ? fileName : std::filesystem::path(saved.path).filename().string();
  const std::string where = saved.location.empty() ? std::string() : " to " + saved.location;
  return {{"ok", true}, {"message", "Saved " + name + where + "."}, {"fileName", name}, {"save", documents::toJson(saved)}};
}

}  // namespace kestro::plant
