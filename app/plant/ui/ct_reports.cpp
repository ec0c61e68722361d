/*
 * Turns the loaded JSON of six contract and plant reports into blocks for the screen and sheets
 * for a workbook. reportView and reportWorkbook each pick a builder by kind, and the two builders
 * of a kind read mostly the same keys, so a renamed key has to change in both. Absent values read
 * as empty text, zero or an empty list, so a partly filled report still draws. Screen cells hold
 * finished text, while sheet cells keep numbers and days as values, which reportWorkbookBytes
 * formats as it writes the file. All of it works from its arguments, with no loading or posting.
 */
#include "app/plant/ui/ct_reports.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/documents/xlsx_writer.h"
#include "app/plant/equipment.h"
#include "app/plant/job_costing.h"
#include "app/plant/plant_reports.h"
#include "app/plant/plant_reports_print.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

// --- Reading a loaded report: a missing or null member reads as nothing ---

std::string ctrText(const json& j, const char* key) {
  // A member of another type reads as empty too, and so does any key of a value that is not an
  // object, since find then answers end().
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
std::int64_t ctrInt(const json& j, const char* key) {
  // A fractional number is accepted and loses its fraction: 12.7 reads as 12.
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}
OptInt ctrOptInt(const json& j, const char* key) {
  // Keeps an absent figure apart from zero, for cells where a blank and a 0 mean different things.
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? OptInt(it->get<std::int64_t>()) : std::nullopt;
}
const json& ctrList(const json& j, const char* key) {
  // Static because the function answers a reference, and a local empty list would be gone on
  // return. A list that is found refers into j, so j has to outlive its use.
  static const json none = json::array();
  const auto it = j.find(key);
  return it != j.end() && it->is_array() ? *it : none;
}
// Hours as the yard's reports answer them, to one place, back in tenths.
std::int64_t ctrTenthsOfHours(const json& j, const char* key) {
  // Rounded and not cut off, because a figure such as 7.3 has no exact double; it comes back as
  // 73.
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? std::llround(it->get<double>() * 10.0) : 0;
}
// An absent day stays blank and never reaches formatDate.
std::string ctrDay(const std::string& day) { return day.empty() ? std::string() : data::formatDate(day); }

// --- Cells on screen ---

json ctrCell(const std::string& text) { return {{"text", text}}; }
// The num flag tells figures apart from text cells, so blank figures carry it as well.
json ctrFig(const std::string& text) { return {{"text", text}, {"num", true}}; }
json ctrAmount(std::int64_t minor) { return ctrFig(reportAmount(minor)); }
// Only an exact zero is left blank; a negative amount still shows.
json ctrAmountOrBlank(std::int64_t minor) { return ctrFig(minor == 0 ? std::string() : reportAmount(minor)); }
// The sub key is left out when there is nothing to put in it, so a reader of the cell may find it
// absent.
json ctrItem(const std::string& bold, const std::string& text, const std::string& sub = "") {
  json c{{"bold", bold}, {"text", text}};
  if (!sub.empty()) c["sub"] = sub;
  return c;
}
// Works on its own copy, so the caller has to use the returned cell; the one passed in keeps no
// pill.
json ctrPill(json cell, const std::string& text, const std::string& tone) {
  cell["pill"] = {{"text", text}, {"tone", tone}};
  return cell;
}
// Empty parts are skipped along with their comma: "Client", "" and "hired in" give "Client, hired
// in".
std::string ctrJoin(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    out += (out.empty() ? "" : ", ") + p;
  }
  return out;
}

json ctrRow(json cells, bool total = false) { return {{"cells", std::move(cells)}, {"total", total}}; }
// The columns must be in the order of each row's cells, since nothing ties a cell to its heading
// but its position.
json ctrTable(const std::string& title, std::vector<std::string> columns, json rows, const std::string& empty) {
  json t{{"type", "table"}, {"columns", std::move(columns)}, {"rows", std::move(rows)}};
  if (!title.empty()) t["title"] = title;
  // Tested on the table, because rows has been moved from by now.
  if (t["rows"].empty()) t["empty"] = empty;
  return t;
}
json ctrNote(const std::string& text) { return {{"type", "note"}, {"text", text}}; }

// Everything but "completion" reads as on certificates, a missing basis included.
std::string ctrBasisWords(const std::string& basis) {
  return basis == "completion" ? "by completion" : "on certificates";
}

constexpr const char* CTR_WIP_NOTE =
    "Work in progress is the value of the work done, by the share of the forecast cost spent, less what is "
    "certified. It is shown here only and never posted; a contract by completion carries its valued work in "
    "Contract asset instead.";
constexpr const char* CTR_USE_NOTE =
    "Time in for repair is not available; a day on our own site counts as out; hired-in plant counts only while "
    "on hire to us. Internal is our own site days at the internal day rate, a costing figure and not income. Cost "
    "is depreciation charged in the period, or what the owner invoiced for plant hired in.";
constexpr const char* CTR_WHT_NOTE =
    "The ties compare everything up to the end of the period. What has been paid over to ZIMRA, or used against "
    "income tax, shows as the difference.";
constexpr const char* CTR_NONE_IN_PERIOD = "None in the period.";

// One pass over the contracts builds the rows and adds up the columns, so the total row is made of
// the same figures as the rows above it.
json ctrScheduleView(const json& d) {
  const std::string asAt = ctrText(d, "asAt");
  json rows = json::array();
  // Adjusted, certified, invoiced, paid, owed, retention, advance, valued, cost, work in progress.
  std::array<std::int64_t, 10> sum{};
  const json& list = ctrList(d, "rows");
  for (const json& r : list) {
    // The order is that of sum, and the cells below pick figures by position: 1 is certified, 4
    // owed, 9 work in progress. Moving one means changing the cells and the total row with it.
    const std::int64_t money[10] = {ctrInt(r, "adjustedMinor"),      ctrInt(r, "certifiedGrossMinor"),
                                    ctrInt(r, "invoicedMinor"),      ctrInt(r, "paidMinor"),
                                    ctrInt(r, "owedMinor"),          ctrInt(r, "retentionHeldMinor"),
                                    ctrInt(r, "advanceLeftMinor"),   ctrInt(r, "valuedNotCertifiedMinor"),
                                    ctrInt(r, "costToDateMinor"),    ctrInt(r, "wipMinor")};
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += money[i];
    json certified = ctrAmount(money[1]);
    if (const std::string label = ctrText(r, "certifiedLabel"); !label.empty()) certified["sub"] = label;
    json owed = ctrAmount(money[4]);
    const std::string dueOn = ctrText(r, "owedDueOn");
    // Compared as YYYY-MM-DD text. A sum due on the report's own day is not yet past due, and with
    // no asAt nothing is.
    if (!dueOn.empty() && dueOn < asAt) owed = ctrPill(owed, "past due", "bad");
    json wip = ctrAmount(money[9]);
    // The sign gives the word: above zero, more work is valued than certified; below zero, more is
    // certified than valued. At zero only the share done is shown.
    wip["sub"] = ctrJoin({money[9] > 0 ? "under-claimed" : money[9] < 0 ? "over-claimed" : "",
                          percentOnePlace(ctrInt(r, "stageBp")) + " done"});
    // A contract without a forecast margin gets a blank cell, not 0%.
    const OptInt margin = ctrOptInt(r, "forecastMarginBp");
    rows.push_back(ctrRow(json::array(
        {ctrItem(ctrText(r, "number"), ctrText(r, "title"),
                 ctrJoin({ctrText(r, "customer"), ctrBasisWords(ctrText(r, "basis"))})),
         ctrAmount(money[0]), certified, ctrAmount(money[2]), ctrAmount(money[3]), owed,
         ctrAmountOrBlank(money[5]), ctrAmountOrBlank(money[6]), ctrAmountOrBlank(money[7]), ctrAmount(money[8]),
         wip, ctrFig(margin ? percentOnePlace(*margin) : "")})));
  }
  // With a single contract the total would only repeat its row. The margin column stays blank, as
  // percentages cannot be added up.
  if (list.size() > 1) {
    rows.push_back(ctrRow(json::array({ctrCell("Total"), ctrAmount(sum[0]), ctrAmount(sum[1]), ctrAmount(sum[2]),
                                       ctrAmount(sum[3]), ctrAmount(sum[4]), ctrAmountOrBlank(sum[5]),
                                       ctrAmountOrBlank(sum[6]), ctrAmountOrBlank(sum[7]), ctrAmount(sum[8]),
                                       ctrAmount(sum[9]), ctrFig("")}),
                          true));
  }
  return json::array({ctrTable("",
                               {"Contract", "Adjusted sum", "Certified to date", "Invoiced, with VAT", "Paid", "Owed",
                                "Retention held", "Advance to recover", "Valued, not certified", "Cost to date",
                                "Work in progress", "Forecast margin"},
                               rows, "No contract is signed, on site or at completion."),
                      ctrNote(CTR_WIP_NOTE)});
}

// Serves both sides of retention, so the clients and subcontractors lists must use the same keys.
// The next release is shown as the text it comes as.
json ctrRetentionTable(const std::string& title, const json& list) {
  json rows = json::array();
  for (const json& r : list) {
    rows.push_back(ctrRow(json::array({ctrItem(ctrText(r, "contract"), ctrText(r, "title")),
                                       ctrCell(ctrText(r, "party")), ctrAmount(ctrInt(r, "heldMinor")),
                                       ctrAmount(ctrInt(r, "releasedMinor")), ctrAmount(ctrInt(r, "stillMinor")),
                                       ctrCell(ctrText(r, "next"))})));
  }
  return ctrTable(title, {"Contract", "Held by or from", "Held", "Released", "Still held", "Next release"}, rows,
                  "None.");
}

json ctrRetentionView(const json& d) {
  return json::array({ctrRetentionTable("Held by our clients", ctrList(d, "clients")),
                      ctrRetentionTable("Held from our subcontractors", ctrList(d, "subcontractors"))});
}

json ctrUtilisationView(const json& d) {
  json rows = json::array();
  for (const json& r : ctrList(d, "rows")) {
    // A row without its equipment still shows its hours and amounts, just with no name.
    const json& e = r.contains("equipment") && r["equipment"].is_object() ? r["equipment"] : json::object();
    // Only an explicit false means hired in; an absent or null value counts as owned. The sheet
    // applies the same test, and the two must agree.
    const bool owned = !e.contains("owned") || e["owned"] != false;
    const std::string counted =
        ctrText(e, "kind") == "counted" ? "counted, " + data::groupThousands(std::to_string(ctrInt(e, "qty_owned")))
                                        : "";
    json used = ctrFig("");
    // With no usedBp the cell is blank and has no bar, which differs from a share of 0.
    if (const OptInt bp = ctrOptInt(r, "usedBp")) {
      used = ctrFig(percentOnePlace(*bp));
      // Whole percents kept within the bar: 8750 gives 87, and 12500 is held at 100 while the text
      // is still made from the full figure.
      used["bar"] = std::clamp<std::int64_t>(*bp / 100, 0, 100);
    }
    // The data holds hours and the columns say days: each figure is read as tenths of an hour and
    // daysText makes the day figure from it.
    rows.push_back(ctrRow(json::array(
        {ctrItem(ctrText(e, "fleet_no"), ctrText(e, "name"), ctrJoin({counted, owned ? "" : "hired in"})),
         ctrFig(daysText(ctrTenthsOfHours(r, "outHours"))), ctrFig(daysText(ctrTenthsOfHours(r, "hireHours"))),
         ctrFig(daysText(ctrTenthsOfHours(r, "siteHours"))),
         ctrFig(daysText(ctrTenthsOfHours(r, "availableHours"))), used,
         ctrAmountOrBlank(ctrInt(r, "hireEarnedMinor")), ctrAmountOrBlank(ctrInt(r, "internalMinor")),
         ctrAmountOrBlank(ctrInt(r, "costMinor"))})));
  }
  return json::array({ctrTable("",
                               {"Item", "Days out", "On hire", "Our sites", "Available", "Used", "Hire invoiced",
                                "Internal", "Cost"},
                               rows, "No equipment in the register."),
                      ctrNote(CTR_USE_NOTE)});
}

// The three lists are independent, and each table has its own sentence for when it is empty.
json ctrExceptionsView(const json& d) {
  json overdue = json::array();
  for (const json& o : ctrList(d, "overdue")) {
    overdue.push_back(ctrRow(json::array(
        {ctrItem(ctrText(o, "fleetNo"), ctrText(o, "name")), ctrCell(ctrText(o, "number")),
         ctrCell(ctrText(o, "destination")), ctrCell(ctrDay(ctrText(o, "dueBackOn"))),
         ctrPill(ctrFig(""), data::groupThousands(std::to_string(ctrInt(o, "daysLate"))), "bad"),
         ctrFig(data::groupThousands(std::to_string(ctrInt(o, "qty"))))})));
  }
  json lost = json::array();
  for (const json& l : ctrList(d, "lost")) {
    lost.push_back(ctrRow(json::array({ctrItem(ctrText(l, "fleetNo"), ctrText(l, "name")),
                                       ctrCell(ctrText(l, "number")), ctrCell(ctrDay(ctrText(l, "date"))),
                                       ctrFig(data::groupThousands(std::to_string(ctrInt(l, "qty")))),
                                       ctrCell(ctrText(l, "reason"))})));
  }
  // The state and its tone arrive already decided in the data; nothing is judged here.
  json service = json::array();
  for (const json& s : ctrList(d, "maintenance")) {
    service.push_back(ctrRow(json::array({ctrItem(ctrText(s, "fleetNo"), ctrText(s, "name")),
                                          ctrPill(ctrCell(""), ctrText(s, "text"), ctrText(s, "tone")),
                                          ctrCell(ctrDay(ctrText(s, "lastServiceOn")))})));
  }
  return json::array(
      {ctrTable("Overdue back", {"Item", "Note", "With", "Due back", "Days late", "Still out"}, overdue,
                "Nothing is overdue."),
       ctrTable("Written off as lost", {"Item", "Note", "Date", "How many", "Why"}, lost,
                "Nothing has been written off."),
       ctrTable("Due a service", {"Item", "State", "Last serviced"}, service, "Nothing is due a service.")});
}

// Shows tax withheld in both directions. The ties and the closing note are added by reportView,
// not here.
json ctrWhtView(const json& d) {
  json suffered = json::array();
  for (const json& s : ctrList(d, "suffered")) {
    // A missing certificate number is a state to follow up, so it shows as a warning pill and not
    // as a blank.
    const std::string cert = ctrText(s, "certificateNo");
    suffered.push_back(ctrRow(json::array(
        {ctrCell(ctrDay(ctrText(s, "date"))), ctrCell(ctrText(s, "contract")), ctrCell(ctrText(s, "client")),
         cert.empty() ? ctrPill(ctrCell(""), "not yet given", "warn") : ctrCell(cert),
         ctrAmount(ctrInt(s, "amountMinor"))})));
  }
  json deducted = json::array();
  for (const json& w : ctrList(d, "deducted")) {
    deducted.push_back(ctrRow(json::array(
        {ctrCell(ctrDay(ctrText(w, "date"))), ctrCell(ctrText(w, "contract")), ctrCell(ctrText(w, "subcontractor")),
         ctrAmount(ctrInt(w, "grossMinor")), ctrAmount(ctrInt(w, "whtMinor"))})));
  }
  return json::array({ctrTable("Withheld by our clients", {"Date", "Contract", "Client", "Their certificate", "Withheld"},
                               suffered, CTR_NONE_IN_PERIOD),
                      ctrTable("Withheld from subcontractors",
                               {"Date", "Contract", "Subcontractor", "Paid, gross", "Withheld"}, deducted,
                               CTR_NONE_IN_PERIOD)});
}

// The total is the data's own totalMinor and is not added up from the rows, unlike the contracts
// schedule.
json ctrLabourView(const json& d) {
  json rows = json::array();
  const json& list = ctrList(d, "rows");
  for (const json& r : list) {
    // Labour not tied to a bill has a blank here, not bill 0.
    const OptInt bill = ctrOptInt(r, "billNo");
    rows.push_back(ctrRow(json::array(
        {ctrItem(ctrText(r, "contract"), ctrText(r, "title")), ctrCell(ctrText(r, "grade")),
         ctrCell(bill ? std::to_string(*bill) : ""), ctrFig(data::groupThousands(std::to_string(ctrInt(r, "days")))),
         ctrFig(formatTenths(ctrInt(r, "hoursTenths"))), ctrFig(formatTenths(ctrInt(r, "overtimeTenths"))),
         ctrAmount(ctrInt(r, "costMinor"))})));
  }
  // Shown even for one row, and left out for none so that the table's empty sentence can appear.
  if (!list.empty()) {
    rows.push_back(ctrRow(json::array({ctrCell("Total"), ctrCell(""), ctrCell(""), ctrFig(""), ctrFig(""), ctrFig(""),
                                       ctrAmount(ctrInt(d, "totalMinor"))}),
                          true));
  }
  return json::array({ctrTable("", {"Contract", "Grade", "Bill", "Days", "Hours", "Overtime", "Cost"}, rows,
                               "No site registers in the period.")});
}

// --- Cells of a sheet ---

SheetCell ctrT(const std::string& text) {
  // Empty text gives a default cell and not a text cell with nothing in it.
  return text.empty() ? SheetCell{} : SheetCell{SheetCell::Kind::Text, text, 0, 0};
}
// The places are the decimals to display; reportWorkbookBytes has formats for 0, 1 and 2.
SheetCell ctrN(double value, int places) { return SheetCell{SheetCell::Kind::Number, "", value, places}; }
// Written as a real number so that the workbook can calculate with it: 12345 becomes 123.45.
SheetCell ctrUnits(std::int64_t minor) { return ctrN(static_cast<double>(minor) / 100.0, 2); }
// Holds the day as text for now; it becomes a date cell when the workbook is written.
SheetCell ctrD(const std::string& day) {
  return day.empty() ? SheetCell{} : SheetCell{SheetCell::Kind::Day, day, 0, 0};
}
std::vector<SheetCell> ctrHeads(std::initializer_list<const char*> heads) {
  std::vector<SheetCell> row;
  for (const char* h : heads) row.push_back(ctrT(h));
  return row;
}

// The ties after an empty row, under their own heading row.
void ctrTieRows(Sheet& s, const std::vector<const json*>& ties) {
  // Returns before the spacer, so a sheet without ties has no stray empty row or heading at its
  // end.
  if (ties.empty()) return;
  s.rows.emplace_back();
  s.rows.push_back(ctrHeads({"Ties to the books", "This report", "The account", "Difference"}));
  for (const json* t : ties) {
    s.rows.push_back({ctrT(ctrText(*t, "account") + " " + ctrText(*t, "name")), ctrUnits(ctrInt(*t, "reportMinor")),
                      ctrUnits(ctrInt(*t, "ledgerMinor")), ctrUnits(ctrInt(*t, "differenceMinor"))});
  }
}
// Takes positions from first up to but not including last, and a last beyond the end is cut back,
// so SIZE_MAX means all the rest. The pointers refer into d, which must stay alive while they are
// used.
std::vector<const json*> ctrTiesOf(const json& d, std::size_t first, std::size_t last) {
  std::vector<const json*> out;
  const json& ties = ctrList(d, "ties");
  for (std::size_t i = first; i < std::min(last, ties.size()); ++i) out.push_back(&ties[i]);
  return out;
}

// Carries more than the screen table: the forecast cost has a column, and title, client and basis
// each get their own. There is no total row.
std::vector<Sheet> ctrScheduleSheets(const json& d) {
  Sheet s{"Contracts schedule", {}};
  s.rows.push_back({ctrT("As at " + ctrText(d, "asAt"))});
  s.rows.push_back(ctrHeads({"Contract", "Title", "Client", "Basis", "Adjusted sum", "Certified to date",
                             "Invoiced with VAT", "Paid", "Owed", "Retention held", "Advance to recover",
                             "Valued not certified", "Cost to date", "Forecast cost", "Work in progress",
                             "Share done %", "Forecast margin %"}));
  for (const json& r : ctrList(d, "rows")) {
    const OptInt margin = ctrOptInt(r, "forecastMarginBp");
    std::vector<SheetCell> row{ctrT(ctrText(r, "number")), ctrT(ctrText(r, "title")), ctrT(ctrText(r, "customer")),
                               ctrT(ctrBasisWords(ctrText(r, "basis")))};
    // These keys must follow the headings from "Adjusted sum" to "Work in progress", as a cell
    // lands in its column by position alone.
    for (const char* key : {"adjustedMinor", "certifiedGrossMinor", "invoicedMinor", "paidMinor", "owedMinor",
                            "retentionHeldMinor", "advanceLeftMinor", "valuedNotCertifiedMinor", "costToDateMinor",
                            "forecastCostMinor", "wipMinor"}) {
      row.push_back(ctrUnits(ctrInt(r, key)));
    }
    // Hundredths of a percent to percent: 6250 is written as 62.5.
    row.push_back(ctrN(static_cast<double>(ctrInt(r, "stageBp")) / 100.0, 1));
    // As on screen, no forecast margin leaves the cell empty and not 0.
    row.push_back(margin ? ctrN(static_cast<double>(*margin) / 100.0, 1) : SheetCell{});
    s.rows.push_back(std::move(row));
  }
  ctrTieRows(s, ctrTiesOf(d, 0, SIZE_MAX));
  return {s};
}

std::vector<Sheet> ctrRetentionSheets(const json& d) {
  Sheet s{"Retention", {}};
  s.rows.push_back({ctrT("As at " + ctrText(d, "asAt"))});
  s.rows.push_back(ctrHeads({"Held", "Contract", "Title", "Party", "Held", "Released", "Still held", "Next release"}));
  // Both sides share one sheet, so the first column says which side a row belongs to. On screen
  // they are two tables.
  for (const auto& [key, side] : {std::pair{"clients", "By clients"}, std::pair{"subcontractors", "From subcontractors"}}) {
    for (const json& r : ctrList(d, key)) {
      s.rows.push_back({ctrT(side), ctrT(ctrText(r, "contract")), ctrT(ctrText(r, "title")), ctrT(ctrText(r, "party")),
                        ctrUnits(ctrInt(r, "heldMinor")), ctrUnits(ctrInt(r, "releasedMinor")),
                        ctrUnits(ctrInt(r, "stillMinor")), ctrT(ctrText(r, "next"))});
    }
  }
  ctrTieRows(s, ctrTiesOf(d, 0, SIZE_MAX));
  return {s};
}

std::vector<Sheet> ctrUtilisationSheets(const json& d) {
  Sheet s{"Plant utilisation", {}};
  s.rows.push_back({ctrT(ctrText(d, "from") + " to " + ctrText(d, "to"))});
  s.rows.push_back(ctrHeads({"Fleet no", "Item", "Kind", "Owned", "Days out", "On hire", "Our sites", "Available",
                             "Used %", "Hire invoiced", "Internal", "Cost"}));
  for (const json& r : ctrList(d, "rows")) {
    const json& e = r.contains("equipment") && r["equipment"].is_object() ? r["equipment"] : json::object();
    const bool owned = !e.contains("owned") || e["owned"] != false;
    std::vector<SheetCell> row{ctrT(ctrText(e, "fleet_no")), ctrT(ctrText(e, "name")), ctrT(ctrText(e, "kind")),
                               ctrT(owned ? "yes" : "hired in")};
    // hoursToDays is given tenths of an hour and its answer is divided by 10 for the cell, so an
    // answer of 35 is written as 3.5 days.
    for (const char* key : {"outHours", "hireHours", "siteHours", "availableHours"}) {
      row.push_back(ctrN(static_cast<double>(hoursToDays(ctrTenthsOfHours(r, key))) / 10.0, 1));
    }
    const OptInt used = ctrOptInt(r, "usedBp");
    // Blank when no share was worked out, so it is not mistaken for plant that stood idle.
    row.push_back(used ? ctrN(static_cast<double>(*used) / 100.0, 1) : SheetCell{});
    // Zero amounts are written as 0 here, where the screen leaves them blank.
    for (const char* key : {"hireEarnedMinor", "internalMinor", "costMinor"}) row.push_back(ctrUnits(ctrInt(r, key)));
    s.rows.push_back(std::move(row));
  }
  return {s};
}

// Answers three sheets whatever the data holds; an empty list leaves a sheet with its heading row
// only. Due, loss and service days are day cells, so the workbook can sort them as dates.
std::vector<Sheet> ctrExceptionsSheets(const json& d) {
  Sheet overdue{"Overdue", {ctrHeads({"Fleet no", "Item", "Note", "With", "Due back", "Days late", "Still out"})}};
  for (const json& o : ctrList(d, "overdue")) {
    overdue.rows.push_back({ctrT(ctrText(o, "fleetNo")), ctrT(ctrText(o, "name")), ctrT(ctrText(o, "number")),
                            ctrT(ctrText(o, "destination")), ctrD(ctrText(o, "dueBackOn")),
                            ctrN(static_cast<double>(ctrInt(o, "daysLate")), 0),
                            ctrN(static_cast<double>(ctrInt(o, "qty")), 0)});
  }
  Sheet lost{"Lost", {ctrHeads({"Fleet no", "Item", "Note", "Date", "How many", "Why"})}};
  for (const json& l : ctrList(d, "lost")) {
    lost.rows.push_back({ctrT(ctrText(l, "fleetNo")), ctrT(ctrText(l, "name")), ctrT(ctrText(l, "number")),
                         ctrD(ctrText(l, "date")), ctrN(static_cast<double>(ctrInt(l, "qty")), 0),
                         ctrT(ctrText(l, "reason"))});
  }
  Sheet service{"Service due", {ctrHeads({"Fleet no", "Item", "State", "Last serviced"})}};
  for (const json& m : ctrList(d, "maintenance")) {
    service.rows.push_back({ctrT(ctrText(m, "fleetNo")), ctrT(ctrText(m, "name")), ctrT(ctrText(m, "text")),
                            ctrD(ctrText(m, "lastServiceOn"))});
  }
  return {overdue, lost, service};
}

// Each side gets its own sheet with its own ties beneath. A missing certificate is an empty cell
// here, without the screen's "not yet given".
std::vector<Sheet> ctrWhtSheets(const json& d) {
  Sheet byClients{"Withheld by clients", {ctrHeads({"Date", "Contract", "Client", "Certificate", "Withheld"})}};
  for (const json& s : ctrList(d, "suffered")) {
    byClients.rows.push_back({ctrD(ctrText(s, "date")), ctrT(ctrText(s, "contract")), ctrT(ctrText(s, "client")),
                              ctrT(ctrText(s, "certificateNo")), ctrUnits(ctrInt(s, "amountMinor"))});
  }
  // Relies on the order of the ties: the first belongs to what clients withheld, and the rest go
  // under the subcontractors' sheet below. A tie put in front of it would land on the wrong sheet.
  ctrTieRows(byClients, ctrTiesOf(d, 0, 1));
  Sheet fromSubs{"Withheld from subs", {ctrHeads({"Date", "Contract", "Subcontractor", "Paid gross", "Withheld"})}};
  for (const json& w : ctrList(d, "deducted")) {
    fromSubs.rows.push_back({ctrD(ctrText(w, "date")), ctrT(ctrText(w, "contract")),
                             ctrT(ctrText(w, "subcontractor")), ctrUnits(ctrInt(w, "grossMinor")),
                             ctrUnits(ctrInt(w, "whtMinor"))});
  }
  ctrTieRows(fromSubs, ctrTiesOf(d, 1, SIZE_MAX));
  return {byClients, fromSubs};
}

// Hours and overtime are held in tenths, so 75 is written as 7.5. The sheet has no total row,
// unlike the table on screen.
std::vector<Sheet> ctrLabourSheets(const json& d) {
  Sheet s{"Site labour", {}};
  s.rows.push_back({ctrT(ctrText(d, "from") + " to " + ctrText(d, "to"))});
  s.rows.push_back(ctrHeads({"Contract", "Title", "Grade", "Bill", "Days", "Hours", "Overtime", "Cost"}));
  for (const json& r : ctrList(d, "rows")) {
    const OptInt bill = ctrOptInt(r, "billNo");
    s.rows.push_back({ctrT(ctrText(r, "contract")), ctrT(ctrText(r, "title")), ctrT(ctrText(r, "grade")),
                      bill ? ctrN(static_cast<double>(*bill), 0) : SheetCell{},
                      ctrN(static_cast<double>(ctrInt(r, "days")), 0),
                      ctrN(static_cast<double>(ctrInt(r, "hoursTenths")) / 10.0, 1),
                      ctrN(static_cast<double>(ctrInt(r, "overtimeTenths")) / 10.0, 1),
                      ctrUnits(ctrInt(r, "costMinor"))});
  }
  return {s};
}

// The first eight characters of YYYY-MM-DD are the year and month with both dashes, so only the
// day is replaced.
std::string ctrMonthStart(const std::string& day) { return day.substr(0, 8) + "01"; }

}  // namespace

// Answers a pointer into REPORT_LIST, which the caller must not free, or null for a kind that is
// not listed.
const ReportKind* reportKindOf(std::string_view kind) {
  for (const ReportKind& k : REPORT_LIST) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

// Ends today and not on the last day of the month.
DayRange thisMonthOf(const std::string& today) { return {ctrMonthStart(today), today}; }

// Answers the whole previous month, first day to last, and expects today as YYYY-MM-DD.
DayRange lastMonthOf(const std::string& today) {
  int year = std::atoi(today.substr(0, 4).c_str());
  int month = std::atoi(today.substr(5, 2).c_str()) - 1;
  // In January the subtraction gives 0, which stands for December of the year before.
  if (month == 0) {
    month = 12;
    --year;
  }
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Tested on the year after the step back above, since that is the year the answer falls in. A
  // day in March 2024 gives February 2024 and so 29 days; 1900 would not be a leap year, 2000 is.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = month == 2 && leap ? 29 : DAYS[month - 1];
  // Single digits need the leading zero, as days are compared as text and cut up by position
  // elsewhere.
  const auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  const std::string yearMonth = std::to_string(year) + "-" + two(month) + "-";
  return {yearMonth + "01", yearMonth + two(last)};
}

// Answers null when there is nothing to compare, which reportView uses to leave the block out.
json reportTies(const json& ties) {
  if (!ties.is_array() || ties.empty()) return nullptr;
  json rows = json::array();
  for (const json& t : ties) {
    // Only an exact zero agrees; there is no tolerance for rounding. The sign is dropped for the
    // words, so -250 and 250 read the same.
    const std::int64_t apart = ctrInt(t, "differenceMinor");
    rows.push_back({{"account", ctrText(t, "account") + " " + ctrText(t, "name")},
                    {"report", reportAmount(ctrInt(t, "reportMinor"))},
                    {"ledger", reportAmount(ctrInt(t, "ledgerMinor"))},
                    {"pill", apart == 0 ? json{{"text", "Agrees"}, {"tone", "ok"}}
                                        : json{{"text", "Apart by " + reportAmount(apart < 0 ? -apart : apart)},
                                               {"tone", "bad"}}}});
  }
  return {{"type", "ties"}, {"columns", {"Ties to the books", "This report", "The account", ""}}, {"rows", rows}};
}

// The kinds are exclusive, so at most one builder runs, and an unknown kind answers an empty list
// of blocks under its own name.
json reportView(std::string_view kind, const json& data) {
  json blocks = json::array();
  // Data not loaded yet, or of the wrong shape, becomes an empty object, so the builders draw
  // their empty tables.
  const json d = data.is_object() ? data : json::object();
  if (kind == "schedule") blocks = ctrScheduleView(d);
  if (kind == "retention") blocks = ctrRetentionView(d);
  if (kind == "utilisation") blocks = ctrUtilisationView(d);
  if (kind == "exceptions") blocks = ctrExceptionsView(d);
  if (kind == "wht") blocks = ctrWhtView(d);
  if (kind == "labour") blocks = ctrLabourView(d);
  // Only these three kinds show ties on screen, and they come after the kind's own tables.
  if (kind == "schedule" || kind == "retention" || kind == "wht") {
    if (json ties = reportTies(d.contains("ties") ? d["ties"] : json()); !ties.is_null()) blocks.push_back(ties);
  }
  // Placed after the ties because it explains the differences they show.
  if (kind == "wht") blocks.push_back(ctrNote(CTR_WHT_NOTE));
  return {{"kind", kind}, {"blocks", blocks}};
}

// Answers no sheets for an unknown kind. The ties are added inside the sheet builders, as each has
// to choose the sheet they go under.
std::vector<Sheet> reportWorkbook(std::string_view kind, const json& data) {
  const json d = data.is_object() ? data : json::object();
  if (kind == "schedule") return ctrScheduleSheets(d);
  if (kind == "retention") return ctrRetentionSheets(d);
  if (kind == "utilisation") return ctrUtilisationSheets(d);
  if (kind == "exceptions") return ctrExceptionsSheets(d);
  if (kind == "wht") return ctrWhtSheets(d);
  if (kind == "labour") return ctrLabourSheets(d);
  return {};
}

// Works on any sheets, not just those above: the kind of each cell alone decides how it is
// written, and rows may differ in length.
std::string reportWorkbookBytes(const std::vector<Sheet>& sheets, const std::string& fileDate) {
  documents::XlsxWriter w(fileDate);
  // Ordered so that a cell's decimal places are the index of its format: 0, 1, then 2.
  const int numberFormats[] = {w.addFormat("#,##0"), w.addFormat("#,##0.0"), w.addFormat("#,##0.00")};
  const int dayFormat = w.addFormat("d mmm yyyy");
  for (const Sheet& s : sheets) {
    const int id = w.addSheet(s.name);
    // Starts at 1 so that the last column, widest - 1, is never below 0, even for a sheet without
    // rows.
    std::size_t widest = 1;
    for (const auto& row : s.rows) widest = std::max(widest, row.size());
    w.columnWidth(id, 0, static_cast<int>(widest) - 1, 16);
    for (std::size_t r = 0; r < s.rows.size(); ++r) {
      for (std::size_t c = 0; c < s.rows[r].size(); ++c) {
        const SheetCell& cell = s.rows[r][c];
        const int row = static_cast<int>(r), col = static_cast<int>(c);
        switch (cell.kind) {
          // Nothing is written for a blank, yet it still holds its position, so the cells after it
          // stay in their columns.
          case SheetCell::Kind::Blank: break;
          case SheetCell::Kind::Text: w.text(id, row, col, cell.text); break;
          case SheetCell::Kind::Number:
            // The clamp keeps the index inside the three formats; a cell asking for 4 places is
            // shown with 2.
            w.number(id, row, col, cell.number, numberFormats[std::clamp(cell.places, 0, 2)]);
            break;
          case SheetCell::Kind::Day: w.date(id, row, col, cell.text, dayFormat); break;
        }
      }
    }
  }
  return w.finish();
}

// The name carries the period the report covers: both days for a range, one day for a position.
// Any other kind takes today's date, and one that is not listed is called "Report".
std::string reportFileName(const ReportChoice& choice, const std::string& today) {
  const ReportKind* k = reportKindOf(choice.kind);
  const std::string title = k ? std::string(k->title) : std::string("Report");
  if (k && k->period == ReportPeriod::Range) return title + " " + choice.from + " to " + choice.to + ".xlsx";
  if (k && k->period == ReportPeriod::AsAt) return title + " " + choice.asAt + ".xlsx";
  return title + " " + today + ".xlsx";
}

}  // namespace kestro::plant
