// The Contracting reports screen: the period chosen (last month in January is December before),
// each report laid out from what its reader answers, the ties, and the workbooks read back by
// openpyxl; then through the store over a real database: the yard's reports and site labour read,
// printed and saved, the contract reports read by name or said to be missing, and each report
// open only to those who may read it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/contracting/contract_reports.h"
#include "app/plant/ui/ct_reports.h"
#include "app/plant/ui/ct_reports_screen.h"
#include "app/state/rules.h"
#include "base/base64.h"
#include "tests/plant/ui/plant_store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// --- Fixtures of the contract reports, made as contracting makes them ---

contracting::Tie tie(std::string code, std::string name, std::int64_t report, std::int64_t ledger) {
  // The difference keeps its sign, report less ledger: 0 against 1250 gives -1250. The workbook
  // shows that sign, while the screen gives only the distance.
  return {std::move(code), std::move(name), report, ledger, report - ledger};
}

// Two contracts that differ wherever the layout has a choice: with and without a client, owed
// before and after the as-at day, work in progress above and below nothing. Amounts are in minor
// units and shares in basis points, so a stageBp of 4000 is 40%. C-002 comes before C-001, and the
// tests expect that order to be kept.
json scheduleFixture() {
  contracting::ContractsSchedule s;
  s.asAt = "2026-03-31";
  contracting::ScheduleRow a;
  a.id = "c2";
  a.number = "C-002";
  // The ampersand and the angle brackets have a meaning in the XML inside a workbook, so reading
  // this title back unchanged shows that they were escaped on the way in.
  a.title = "Clinic & <ward>";
  a.customer = "Ministry of Health";
  a.basis = "certificate";
  a.adjustedMinor = 15000000;
  a.certifiedGrossMinor = 5000000;
  a.certifiedLabel = "IPC 2";
  a.invoicedMinor = 5750000;
  a.paidMinor = 4600000;
  a.owedMinor = 1150000;
  a.owedDueOn = "2026-03-22";
  a.retentionHeldMinor = 250000;
  a.costToDateMinor = 4000000;
  a.forecastCostMinor = 10000000;
  a.forecastMarginBp = 3333;
  a.wipMinor = 1000000;
  a.stageBp = 4000;
  contracting::ScheduleRow b;
  b.id = "c1";
  b.number = "C-001";
  b.title = "Depot";
  b.basis = "completion";
  b.adjustedMinor = 200000;
  b.certifiedGrossMinor = 300000;
  b.owedDueOn = "2026-04-10";
  b.owedMinor = 10;
  b.wipMinor = -300000;
  s.rows = {a, b};
  // The first tie agrees and the second is 1250 apart, so both kinds of pill can be looked for in
  // one report.
  s.ties = {tie("1130", "Retention receivable", 250000, 250000), tie("1135", "Contract asset", 0, 1250)};
  return contracting::toJson(s);
}

// The list of subcontractors is left empty, so one answer shows both a filled table and one that
// says "None."
json retentionFixture() {
  contracting::RetentionReport r;
  r.asAt = "2026-03-31";
  r.clients = {{"C-002", "Clinic", "Ministry of Health", 2000000, 1000000, 1000000,
                "the rest at the end of the defects period"}};
  r.ties = {tie("1130", "Retention receivable", 1000000, 1000000), tie("2160", "Retention payable", 0, 0)};
  return contracting::toJson(r);
}

json whtFixture() {
  contracting::WhtReport w;
  w.from = "2026-02-01";
  w.to = "2026-02-28";
  // The first row has no certificate yet and the second has one. Together they come to 150000 +
  // 90000 = 240000, the figure of the 1160 tie below.
  w.suffered = {{"2026-02-10", "C-002", std::string("Ministry of Health"), 150000, std::nullopt},
                {"2026-02-20", "C-002", std::string("Ministry of Health"), 90000, std::string("WHT-77")}};
  w.deducted = {{"2026-02-15", "C-002", "Roofing (Pvt) Ltd", 1000000, 300000}};
  w.ties = {tie("1160", "Withholding tax suffered", 240000, 240000), tie("2420", "Withholding tax payable", 300000, 0)};
  return contracting::toJson(w);
}

// The texts of a view's table, row by row: each cell as bold, text, sub and pill joined by "|".
std::vector<std::vector<std::string>> cellTexts(const json& table) {
  // Flattening the cells lets a whole row be compared at once. A pill on an otherwise empty cell
  // comes out as "|not yet given". Only these four keys are read, so anything else in a cell, such
  // as a bar, needs a check of its own.
  std::vector<std::vector<std::string>> out;
  for (const json& row : table.at("rows")) {
    std::vector<std::string> cells;
    for (const json& c : row.at("cells")) {
      std::string t = c.value("bold", "");
      // The space goes in only when there is bold text, so plain cells do not begin with a blank.
      if (!t.empty()) t += " ";
      t += c.value("text", "");
      if (c.contains("sub")) t += "|" + c["sub"].get<std::string>();
      if (c.contains("pill")) t += "|" + c["pill"]["text"].get<std::string>();
      cells.push_back(t);
    }
    out.push_back(cells);
  }
  return out;
}

// Every sheet of a workbook as openpyxl reads it: {name, rows}, each row's trailing blanks left off
// and days as "YYYY-MM-DD".
json readBack(const std::string& bytes) {
  // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
  // string literal. A fresh directory for each call keeps readings from overwriting each other.
  char pattern[] = "/tmp/ct_reports_XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  {
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before Python starts. Binary mode keeps the bytes of the workbook as they
    // are.
    std::ofstream(dir / "r.xlsx", std::ios::binary) << bytes;
    // Blanks are dropped only at the end of a row and at the end of a sheet. An empty row in the
    // middle stays as an empty list, which is how the tests see the gap before the ties. Days
    // arrive as datetimes, which JSON cannot hold, so they are turned into text.
    std::ofstream(dir / "read.py") << "import json, sys, datetime, openpyxl\n"
                                      "wb = openpyxl.load_workbook(sys.argv[1])\n"
                                      "out = []\n"
                                      "for ws in wb.worksheets:\n"
                                      "    rows = []\n"
                                      "    for row in ws.iter_rows(values_only=True):\n"
                                      "        cells = [v.date().isoformat() if isinstance(v, datetime.datetime) else v for v in row]\n"
                                      "        while cells and cells[-1] is None: cells.pop()\n"
                                      "        rows.append(cells)\n"
                                      "    while rows and not rows[-1]: rows.pop()\n"
                                      "    out.append({'name': ws.title, 'rows': rows})\n"
                                      "print(json.dumps(out))\n";
  }
  // Errors go into the same file as the output, so if the script fails its traceback is what the
  // check below prints.
  const std::string command = "/usr/bin/python3 " + (dir / "read.py").string() + " " + (dir / "r.xlsx").string() +
                              " > " + (dir / "out.json").string() + " 2>&1";
  const int rc = std::system(command.c_str());
  std::ifstream in(dir / "out.json");
  std::stringstream got;
  got << in.rdbuf();
  // The text has been read into memory by now, so the directory can go before the check and is
  // cleared away on failure too.
  std::filesystem::remove_all(dir);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that has to give one back.
  EXPECT_EQ(rc, 0) << got.str();
  return rc == 0 ? json::parse(got.str()) : json::array();
}

// Goes all the way from a report's answer to the cells another program finds in the file, so a
// mistake in the writing shows up as well as one in the layout.
json readBack(std::string_view kind, const json& data) {
  return readBack(plant::reportWorkbookBytes(plant::reportWorkbook(kind, data), "2026-03-05"));
}

TEST(ContractingReportsPeriod, ThisMonthAndLastMonthOfEachDay) {
  struct Case {
    const char* today;
    plant::DayRange thisMonth;
    plant::DayRange lastMonth;
  };
  // This month runs up to today and not to the month's end. The days chosen are the awkward ones:
  // January goes back into the year before, 1 March 2028 finds a February of 29 days, and 31 May
  // must end April on the 30th.
  const Case cases[] = {
      {"2027-01-15", {"2027-01-01", "2027-01-15"}, {"2026-12-01", "2026-12-31"}},
      {"2028-03-01", {"2028-03-01", "2028-03-01"}, {"2028-02-01", "2028-02-29"}},
      {"2026-03-05", {"2026-03-01", "2026-03-05"}, {"2026-02-01", "2026-02-28"}},
      {"2026-05-31", {"2026-05-01", "2026-05-31"}, {"2026-04-01", "2026-04-30"}},
  };
  for (const Case& c : cases) {
    const plant::DayRange t = plant::thisMonthOf(c.today), l = plant::lastMonthOf(c.today);
    EXPECT_EQ(t.from, c.thisMonth.from) << c.today;
    EXPECT_EQ(t.to, c.thisMonth.to) << c.today;
    EXPECT_EQ(l.from, c.lastMonth.from) << c.today;
    EXPECT_EQ(l.to, c.lastMonth.to) << c.today;
  }
  // Nothing chosen: the first report, as at today, and last month for a range.
  const plant::ReportChoice none = plant::reportChoiceOf(json::object(), "2027-01-15");
  EXPECT_EQ(none.kind, "schedule");
  EXPECT_EQ(none.asAt, "2027-01-15");
  EXPECT_EQ(none.from, "2026-12-01");
  EXPECT_EQ(none.to, "2026-12-31");
  // Month 13 does not exist, so From falls back to the first day of last month as if nothing had
  // been typed. The valid To is kept, which shows that each end is judged by itself.
  const plant::ReportChoice typed =
      plant::reportChoiceOf({{"kind", "labour"}, {"from", "2026-13-01"}, {"to", "2027-01-10"}}, "2027-01-15");
  EXPECT_EQ(typed.kind, "labour");
  EXPECT_EQ(typed.from, "2026-12-01");
  EXPECT_EQ(typed.to, "2027-01-10");
  EXPECT_EQ(plant::reportFileName(typed, "2027-01-15"), "Site labour 2026-12-01 to 2027-01-10.xlsx");
  // The fields are kind, as-at day, from and to. A report as at a day carries that day in its file
  // name.
  EXPECT_EQ(plant::reportFileName({"retention", "2026-03-31", "", ""}, "2027-01-15"), "Retention 2026-03-31.xlsx");
  // This report has no period, so its file is named after today even though an as-at day is given
  // here.
  EXPECT_EQ(plant::reportFileName({"exceptions", "2026-03-31", "", ""}, "2027-01-15"),
            "Plant overdue, lost and due a service 2027-01-15.xlsx");
}

TEST(ContractingReportsViews, TiesAgreeOrSayHowFarApartWithoutTheSign) {
  // The same gap of 1250 is given once in each direction, and both must read "Apart by 12.50".
  const json ties = plant::reportTies(contracting::toJson(contracting::ContractsSchedule{
      "2026-03-31", {}, {tie("1130", "Retention receivable", 10000, 10000), tie("2150", "Advances from clients", 0, 1250),
                         tie("1135", "Contract asset", 1250, 0)}})["ties"]);
  EXPECT_EQ(ties.at("columns"), json({"Ties to the books", "This report", "The account", ""}));
  ASSERT_EQ(ties.at("rows").size(), 3u);
  EXPECT_EQ(ties["rows"][0], (json{{"account", "1130 Retention receivable"},
                                   {"report", "100.00"},
                                   {"ledger", "100.00"},
                                   {"pill", {{"text", "Agrees"}, {"tone", "ok"}}}}));
  EXPECT_EQ(ties["rows"][1]["pill"]["text"], "Apart by 12.50");
  EXPECT_EQ(ties["rows"][2]["pill"]["text"], "Apart by 12.50");
  // No ties gives null and not an empty table, so a report without any can leave the block out.
  EXPECT_TRUE(plant::reportTies(json::array()).is_null());
}

TEST(ContractingReportsViews, TheContractReportsLaidOutFromWhatTheyAnswer) {
  const json schedule = plant::reportView("schedule", scheduleFixture());
  EXPECT_EQ(schedule.at("kind"), "schedule");
  const json& blocks = schedule.at("blocks");
  ASSERT_EQ(blocks.size(), 3u) << schedule.dump();
  EXPECT_EQ(blocks[0].at("columns")[3], "Invoiced, with VAT");
  const auto rows = cellTexts(blocks[0]);
  ASSERT_EQ(rows.size(), 3u);
  // Amounts of nothing are left blank, as in the two empty cells after the retention. C-002 was
  // due on 22 March and the report is as at 31 March, hence "past due". Its 3333 basis points are
  // rounded to one decimal, 33.3%.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"C-002 Clinic & <ward>|Ministry of Health, on certificates", "150,000.00",
                                               "50,000.00|IPC 2", "57,500.00", "46,000.00", "11,500.00|past due",
                                               "2,500.00", "", "", "40,000.00", "10,000.00|under-claimed, 40.0% done",
                                               "33.3%"}));
  // Due after the as-at day is not past due; work in progress below nothing is in brackets.
  EXPECT_EQ(rows[1][0], "C-001 Depot|by completion");
  EXPECT_EQ(rows[1][5], "0.10");
  // C-001 has no stage set, so its share done reads 0.0%. It has no forecast margin either, and
  // that cell stays empty instead of showing a nought.
  EXPECT_EQ(rows[1][10], "(3,000.00)|over-claimed, 0.0% done");
  EXPECT_EQ(rows[1][11], "");
  EXPECT_EQ(rows[2][0], "Total");
  // 15000000 + 200000 minor units. Work in progress is added with its sign, so 1000000 - 300000
  // gives 7,000.00.
  EXPECT_EQ(rows[2][1], "152,000.00");
  EXPECT_EQ(rows[2][10], "7,000.00");
  EXPECT_TRUE(blocks[0]["rows"][2]["total"].get<bool>());
  EXPECT_EQ(blocks[1].at("type"), "note");
  EXPECT_EQ(blocks[2].at("type"), "ties");
  EXPECT_EQ(blocks[2]["rows"][1]["pill"]["text"], "Apart by 12.50");

  // One contract has no total row; none has the sentence.
  json one = scheduleFixture();
  // Takes C-001 out of the rows and leaves the single contract C-002, whose figures a total would
  // only repeat.
  one["rows"].erase(1);
  EXPECT_EQ(cellTexts(plant::reportView("schedule", one)["blocks"][0]).size(), 1u);
  const json empty = plant::reportView("schedule", contracting::toJson(contracting::ContractsSchedule{"2026-03-31", {}, {}}));
  EXPECT_EQ(empty["blocks"][0]["empty"], "No contract is signed, on site or at completion.");
  // The table with its sentence and one more block. With no ties to show, the third block is gone.
  EXPECT_EQ(empty["blocks"].size(), 2u);

  const json retention = plant::reportView("retention", retentionFixture());
  EXPECT_EQ(retention["blocks"][0]["title"], "Held by our clients");
  EXPECT_EQ(cellTexts(retention["blocks"][0])[0],
            (std::vector<std::string>{"C-002 Clinic", "Ministry of Health", "20,000.00", "10,000.00", "10,000.00",
                                      "the rest at the end of the defects period"}));
  EXPECT_EQ(retention["blocks"][1]["title"], "Held from our subcontractors");
  EXPECT_EQ(retention["blocks"][1]["empty"], "None.");

  const json wht = plant::reportView("wht", whtFixture());
  ASSERT_EQ(wht["blocks"].size(), 4u);
  // The dash-free date is the screen's own form of 2026-02-10. The fourth cell has no text at all,
  // only the remark that the certificate is still to come.
  EXPECT_EQ(cellTexts(wht["blocks"][0])[0],
            (std::vector<std::string>{"10 Feb 2026", "C-002", "Ministry of Health", "|not yet given", "1,500.00"}));
  EXPECT_EQ(cellTexts(wht["blocks"][0])[1][3], "WHT-77");
  EXPECT_EQ(wht["blocks"][1]["columns"][3], "Paid, gross");
  // 300000 was deducted and the account stands at 0, so the whole amount is the gap. The note in
  // the last block tells the reader why such a gap can be in order.
  EXPECT_EQ(wht["blocks"][2]["rows"][1]["pill"]["text"], "Apart by 3,000.00");
  EXPECT_EQ(wht["blocks"][3]["text"],
            "The ties compare everything up to the end of the period. What has been paid over to ZIMRA, or used "
            "against income tax, shows as the difference.");
  const json none = plant::reportView("wht", contracting::toJson(contracting::WhtReport{"2026-02-01", "2026-02-28", {}, {}, {}}));
  EXPECT_EQ(none["blocks"][0]["empty"], "None in the period.");
  EXPECT_EQ(none["blocks"][1]["empty"], "None in the period.");
}

TEST(ContractingReportsWorkbooks, TheContractReportsInUnitsWithTheirTiesAfterAnEmptyRow) {
  const json schedule = readBack("schedule", scheduleFixture());
  ASSERT_EQ(schedule.size(), 1u);
  EXPECT_EQ(schedule[0]["name"], "Contracts schedule");
  const json& s = schedule[0]["rows"];
  // The as-at line, the headings, two contracts, an empty row, the heading of the ties and two
  // ties.
  ASSERT_EQ(s.size(), 8u) << s.dump();
  EXPECT_EQ(s[0], json({"As at 2026-03-31"}));
  EXPECT_EQ(s[1], json({"Contract", "Title", "Client", "Basis", "Adjusted sum", "Certified to date", "Invoiced with VAT",
                        "Paid", "Owed", "Retention held", "Advance to recover", "Valued not certified", "Cost to date",
                        "Forecast cost", "Work in progress", "Share done %", "Forecast margin %"}));
  // Cells hold plain numbers in whole units, so 15000000 becomes 150000. Unlike on screen, a
  // nought is written as 0, and the margin keeps both decimals: 3333 basis points is 33.33.
  EXPECT_EQ(s[2], json({"C-002", "Clinic & <ward>", "Ministry of Health", "on certificates", 150000, 50000, 57500, 46000,
                        11500, 2500, 0, 0, 40000, 100000, 10000, 40, 33.33}));
  // A contract without a client leaves its cell empty, and the columns after it stay in place.
  EXPECT_EQ(s[3][2], nullptr);
  // Below nothing is a negative number here and not brackets, so a spreadsheet can add it up.
  EXPECT_EQ(s[3][14], -3000);
  EXPECT_EQ(s[4], json::array());
  EXPECT_EQ(s[5], json({"Ties to the books", "This report", "The account", "Difference"}));
  // The difference keeps its sign in the workbook: 0 - 12.5.
  EXPECT_EQ(s[7], json({"1135 Contract asset", 0, 12.5, -12.5}));

  const json retention = readBack("retention", retentionFixture());
  // Both sides of retention share one sheet, and the first column tells them apart, as in "By
  // clients" on the row below.
  EXPECT_EQ(retention[0]["rows"][1], json({"Held", "Contract", "Title", "Party", "Held", "Released", "Still held",
                                           "Next release"}));
  EXPECT_EQ(retention[0]["rows"][2], json({"By clients", "C-002", "Clinic", "Ministry of Health", 20000, 10000, 10000,
                                           "the rest at the end of the defects period"}));

  // The first tie under the clients' sheet, the other under the subcontractors'.
  const json wht = readBack("wht", whtFixture());
  ASSERT_EQ(wht.size(), 2u);
  EXPECT_EQ(wht[0]["name"], "Withheld by clients");
  // These sheets have no line for the period, so the headings are in the first row and the empty
  // row before the tie falls at index 3.
  EXPECT_EQ(wht[0]["rows"], json({{"Date", "Contract", "Client", "Certificate", "Withheld"},
                                  {"2026-02-10", "C-002", "Ministry of Health", nullptr, 1500},
                                  {"2026-02-20", "C-002", "Ministry of Health", "WHT-77", 900},
                                  json::array(),
                                  {"Ties to the books", "This report", "The account", "Difference"},
                                  {"1160 Withholding tax suffered", 2400, 2400, 0}}));
  EXPECT_EQ(wht[1]["name"], "Withheld from subs");
  EXPECT_EQ(wht[1]["rows"][1], json({"2026-02-15", "C-002", "Roofing (Pvt) Ltd", 10000, 3000}));
  // Index 4 follows the headings, the one deduction, the empty row and the heading of the ties.
  EXPECT_EQ(wht[1]["rows"][4], json({"2420 Withholding tax payable", 3000, 0, 3000}));

  // With no rows and no ties, the heading rows only.
  const json empty = readBack("schedule", contracting::toJson(contracting::ContractsSchedule{"2026-03-31", {}, {}}));
  // The as-at line and the headings. Without ties, the empty row and their heading are left out as
  // well.
  EXPECT_EQ(empty[0]["rows"].size(), 2u);
  const json noWht = readBack("wht", contracting::toJson(contracting::WhtReport{"2026-02-01", "2026-02-28", {}, {}, {}}));
  EXPECT_EQ(noWht[0]["rows"], json({{"Date", "Contract", "Client", "Certificate", "Withheld"}}));
  EXPECT_EQ(noWht[1]["rows"], json({{"Date", "Contract", "Subcontractor", "Paid gross", "Withheld"}}));
}

TEST(ContractingReportsWorkbooks, TheYardsReportsWithNoRowsKeepTheirHeadings) {
  const json use = readBack("utilisation", {{"from", "2026-02-01"}, {"to", "2026-02-28"}, {"rows", json::array()}});
  EXPECT_EQ(use[0]["rows"], json({{"2026-02-01 to 2026-02-28"},
                                  {"Fleet no", "Item", "Kind", "Owned", "Days out", "On hire", "Our sites", "Available",
                                   "Used %", "Hire invoiced", "Internal", "Cost"}}));
  // No period line comes first here, because this report does not take one. All three sheets are
  // made even when there is nothing to list.
  const json late = readBack("exceptions", {{"overdue", json::array()}, {"lost", json::array()}, {"maintenance", json::array()}});
  ASSERT_EQ(late.size(), 3u);
  EXPECT_EQ(late[0]["name"], "Overdue");
  EXPECT_EQ(late[0]["rows"], json({{"Fleet no", "Item", "Note", "With", "Due back", "Days late", "Still out"}}));
  EXPECT_EQ(late[1]["rows"], json({{"Fleet no", "Item", "Note", "Date", "How many", "Why"}}));
  EXPECT_EQ(late[2]["name"], "Service due");
  EXPECT_EQ(late[2]["rows"], json({{"Fleet no", "Item", "State", "Last serviced"}}));
  // A total is given, but with no rows to add up the sheet gets no total line.
  const json labour = readBack("labour", {{"from", "2026-02-01"}, {"to", "2026-02-28"}, {"rows", json::array()}, {"totalMinor", 0}});
  EXPECT_EQ(labour[0]["rows"], json({{"2026-02-01 to 2026-02-28"},
                                     {"Contract", "Title", "Grade", "Bill", "Days", "Hours", "Overtime", "Cost"}}));
}

// --- Through the store ---

// Offers the contract reports by name, as contracting does, with answers the test sets.
json offeredSchedule = nullptr;
// Built once and shared by the tests that use it. The schedule is looked up at the moment of the
// call, so a test has to set offeredSchedule before it reads the report. Only the schedule is
// offered; retention and withholding tax stay absent.
const state::Module& contractReportsDouble() {
  static const state::Module module{"contract-reports-double", [](state::ModuleBuilder& m) {
    using namespace state::rules;
    // Any one of the three keys is enough beside "manage": the permission test opens the schedule
    // with estimates alone and with financialReports alone.
    m.serviceMethod({"contracts.schedule", management(P("accounting", "estimates", "financialReports")), read()},
                    [](data::DbHandle&, const json& a, const state::StoreState&) {
                      json s = offeredSchedule;
                      // The day asked for replaces the one in the answer the test set, so the
                      // caller's argument can be seen to arrive.
                      s["asAt"] = a.at(0);
                      return s;
                    });
    m.viewQuery("view.contractsSchedulePrint", [](const state::StoreState&, const json& a) -> json {
      return {{"html", "<p>schedule as at " + a.value("asAt", "") + "</p>"}, {"jobName", "Contracts schedule"}};
    });
  }};
  return module;
}

class ContractingReportsScreenTest : public PlantStoreTest {
 protected:
  void SetUp() override {
    PlantStoreTest::SetUp();
    // Without this the screen answers only that Contracting is switched off, as the end of the
    // first test shows.
    t.db().run("UPDATE business SET contracting = 1 WHERE id = 'biz'");
  }
  json screen(json args) { return plant::contractingReportsScreenView(*store->state(), std::move(args)); }
  // A machine out to a site since the first of February, due back on the third and not back.
  void machineOut() {
    const std::string id = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator"}, {"kind", "serial"}});
    // Out from the first moment of February, so every one of its 28 days counts. Due on 3 March
    // with today the 5th, it is two days late. The destination 'other' counts as days out but
    // neither as on hire nor as one of our sites.
    t.db().run(
        "INSERT INTO dispatch_note (id, business_id, number, dest_kind, site, out_at, due_back_on, status) "
        "VALUES ('d1', 'biz', 'DN-000001', 'other', 'Km 14', '2026-02-01T00:00', '2026-03-03', 'open')");
    t.db().run("INSERT INTO dispatch_line (id, dispatch_id, equipment_id, sort, qty) VALUES ('d1-1', 'd1', ?1, 1, 1)",
               {id});
  }
};

// Adds the double to the modules the store is built with. The class it derives from goes without,
// and there the same report says it is not in the build.
class ContractingReportsByNameTest : public ContractingReportsScreenTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = ContractingReportsScreenTest::modules();
    add(list, contractReportsDouble());
    return list;
  }
};

TEST_F(ContractingReportsScreenTest, TheYardsReportsShownPrintedAndSaved) {
  machineOut();
  const json v = screen({{"kind", "utilisation"}});
  EXPECT_EQ(v.at("title"), "Contracting reports");
  ASSERT_EQ(v.at("reports").size(), 6u);
  EXPECT_EQ(v["reports"][2], (json{{"kind", "utilisation"},
                                   {"title", "Plant utilisation"},
                                   {"subtitle", "Days out of days available, earnings and cost per item"},
                                   {"chosen", true}}));
  EXPECT_EQ(v.at("kind"), "utilisation");
  EXPECT_EQ(v.at("heading"), "Plant utilisation");
  // Today is 5 March 2026: last month is February.
  EXPECT_EQ(v.at("period").at("from"), "2026-02-01");
  EXPECT_EQ(v.at("period").at("to"), "2026-02-28");
  EXPECT_EQ(v["period"]["thisMonth"], (json{{"label", "This month"}, {"from", "2026-03-01"}, {"to", "2026-03-05"}}));
  EXPECT_TRUE(v.at("ready").get<bool>()) << v.dump();
  const auto rows = cellTexts(v["report"]["blocks"][0]);
  ASSERT_EQ(rows.size(), 1u);
  // Out for 28 of 28 days available, so 100.0%. The three blanks at the end are amounts of
  // nothing, which the workbook further down writes as 0.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"EX-01 Excavator", "28", "0", "0", "28", "100.0%", "", "", ""}));
  // Checked apart from the row because cellTexts does not read the bar.
  EXPECT_EQ(v["report"]["blocks"][0]["rows"][0]["cells"][5]["bar"], 100);

  const json late = screen({{"kind", "exceptions"}});
  EXPECT_EQ(late["period"]["shape"], "none");
  // The days late stand in the pill or the smaller text of a cell with no text of its own, hence
  // "|2".
  EXPECT_EQ(cellTexts(late["report"]["blocks"][0])[0],
            (std::vector<std::string>{"EX-01 Excavator", "DN-000001", "Km 14", "3 Mar 2026", "|2", "1"}));
  EXPECT_EQ(late["report"]["blocks"][1]["empty"], "Nothing has been written off.");

  const json labour = screen({{"kind", "labour"}});
  EXPECT_EQ(labour["report"]["blocks"][0]["empty"], "No site registers in the period.");

  const json printed = plant::contractingReportPrintView(*store->state(), {{"kind", "labour"}, {"from", "2026-02-01"}, {"to", "2026-02-28"}});
  EXPECT_EQ(printed.at("jobName"), "Site labour");
  // The printed page has its own wording for an empty period, a little shorter than the sentence
  // on the screen.
  EXPECT_NE(printed.at("html").get<std::string>().find("No registers in the period."), std::string::npos);
  EXPECT_EQ(plant::contractingReportPrintView(*store->state(), {{"kind", "exceptions"}}).at("jobName"),
            "Plant overdue, lost and due a service");

  // Outside the installed program the workbook comes back as a download.
  const json saved = act("saveReportWorkbook", json::array({{{"kind", "utilisation"}}}));
  ASSERT_TRUE(saved.value("ok", false)) << saved.dump();
  EXPECT_EQ(saved.at("message"), "Saved Plant utilisation 2026-02-01 to 2026-02-28.xlsx to your Downloads folder.");
  const auto bytes = base::decodeBase64(saved.at("save").at("download").at("base64").get<std::string>());
  ASSERT_TRUE(bytes);
  const json book = readBack(std::string(bytes->begin(), bytes->end()));
  // Row 2 comes after the period line and the headings. The fleet number and the name, one cell on
  // screen, are two columns here.
  EXPECT_EQ(book[0]["rows"][2], json({"EX-01", "Excavator", "serial", "yes", 28, 0, 0, 28, 100, 0, 0, 0}));
  // Saving a report changes no records, and no audit entry is expected for it.
  EXPECT_TRUE(auditOf("saveReportWorkbook").empty());

  // The switch is changed in the table with the store already open, and the very next reading has
  // to follow it.
  t.db().run("UPDATE business SET contracting = 0 WHERE id = 'biz'");
  EXPECT_EQ(screen({{"kind", "utilisation"}}).at("error"), "Contracting is switched off for this business.");
}

TEST_F(ContractingReportsScreenTest, AContractReportThisBuildLacksSaysSo) {
  const json v = screen(json::object());
  // Nothing was chosen, so the schedule as at today is picked. The period is still answered beside
  // the error.
  EXPECT_EQ(v.at("kind"), "schedule");
  EXPECT_EQ(v.at("period").at("asAt"), "2026-03-05");
  EXPECT_FALSE(v.at("ready").get<bool>());
  EXPECT_EQ(v.at("error"), plant::REPORT_NOT_IN_BUILD);
  EXPECT_TRUE(v.at("report").is_null());
  // Printing and saving find their report separately from the screen, so each is asked, and for a
  // different report.
  EXPECT_EQ(plant::contractingReportPrintView(*store->state(), {{"kind", "wht"}}).at("error"), plant::REPORT_NOT_IN_BUILD);
  EXPECT_EQ(act("saveReportWorkbook", json::array({{{"kind", "retention"}}})).at("error"), plant::REPORT_NOT_IN_BUILD);
}

TEST_F(ContractingReportsByNameTest, TheScheduleReadByNameForItsDayAndPrintedUnderItsTitle) {
  offeredSchedule = scheduleFixture();
  const json v = screen({{"kind", "schedule"}, {"asAt", "2026-02-28"}});
  ASSERT_TRUE(v.at("ready").get<bool>()) << v.dump();
  // The two contracts and their total.
  EXPECT_EQ(cellTexts(v["report"]["blocks"][0]).size(), 3u);
  const json printed = plant::contractingReportPrintView(*store->state(), {{"kind", "schedule"}, {"asAt", "2026-02-28"}});
  // The day in the page is the one asked for and not the 2026-03-31 of the data, so the choice
  // reached the print query too.
  EXPECT_EQ(printed, (json{{"html", "<p>schedule as at 2026-02-28</p>"}, {"jobName", "Contracts schedule"}}));
  const json saved = act("saveReportWorkbook", json::array({{{"kind", "schedule"}, {"asAt", "2026-02-28"}}}));
  EXPECT_EQ(saved.value("fileName", ""), "Contracts schedule 2026-02-28.xlsx") << saved.dump();
}

TEST_F(ContractingReportsByNameTest, EachReportOpenToThoseWhoMayReadIt) {
  offeredSchedule = scheduleFixture();
  struct Case {
    std::vector<std::string> keys;
    const char* kind;
    bool may;
  };
  // Each case holds "manage" and one other key, so that second key decides. Retention and
  // withholding tax are not offered by the double, yet the answer must be that they are not
  // permitted: the right to read is checked before whether the report exists.
  const Case cases[] = {
      {{"manage", "estimates"}, "schedule", true},     {{"manage", "estimates"}, "retention", false},
      {{"manage", "estimates"}, "wht", false},         {{"manage", "estimates"}, "labour", true},
      {{"manage", "payroll"}, "labour", true},         {{"manage", "payroll"}, "utilisation", false},
      {{"manage", "stock"}, "exceptions", true},       {{"manage", "financialReports"}, "exceptions", false},
      {{"manage", "financialReports"}, "schedule", true},
  };
  for (const Case& c : cases) {
    logInWith(*store, c.keys);
    const json v = screen({{"kind", c.kind}});
    // Compares with the one refusal and not with ready, so a report that is permitted but fails
    // for some other reason still counts as open.
    EXPECT_EQ(v.at("error") != plant::REPORT_NOT_PERMITTED, c.may) << c.kind << " " << c.keys[1] << v.dump();
    const json printed = plant::contractingReportPrintView(*store->state(), {{"kind", c.kind}});
    // A page that prints has no error key, so an empty string stands for it.
    EXPECT_EQ(printed.value("error", "") != plant::REPORT_NOT_PERMITTED, c.may) << c.kind;
  }
}

TEST_F(ContractingReportsScreenTest, ARangeThatRunsBackwardsIsRefused) {
  // Both days are valid by themselves, so neither is replaced by last month's. It is only their
  // order that is refused.
  const json v = screen({{"kind", "labour"}, {"from", "2026-03-10"}, {"to", "2026-03-01"}});
  EXPECT_EQ(v.at("error"), "The first day comes after the last. Choose a From on or before the To.");
  EXPECT_FALSE(v.at("ready").get<bool>());
}

}  // namespace
}  // namespace kestro::testing
