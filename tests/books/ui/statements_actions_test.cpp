// The statements' store actions over a real database: a small month of a hardware shop posted
// through the books, then its cash flows, its checks, its accountant pack (zipped and opened
// by real tools) and the Financial Reports view.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/books/ui/books_module.h"
#include "app/books/ui/books_screens.h"
#include "app/books/accountant_pack.h"
#include "app/data/speed_structures.h"
#include "app/data/zip_stored.h"
#include "tests/state/subsystem_actions_fixture.h"
#include "tests/support/needed_tools.h"

namespace kestro::state {
namespace {

using nlohmann::json;

// Posts journals straight into a test database, then reads the books back in two ways: through
// store actions, which answer or throw, and through the Financial Reports view, which is worked
// out from the store's state. Postings come before the reading, since the expected figures are
// derived from them. Amounts are whole minor units, so 250000 is shown as 2,500.00. Many
// expectations lean on the fixture's clock, which stands at 5 March 2026, 10:00 +02:00. The larger
// texts are compared byte for byte with golden files, so a change to a posting can move both the
// figures and those files.
class StatementsActionTest : public testing::SubsystemActionsTest {
 protected:
  // Extends the base fixture's list instead of replacing it, so the store is built with the
  // modules of both.
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, books::booksModule());
    return list;
  }

  // Goes through the accounting service and not through a store action, so a journal marked "sale"
  // or "purchase" has no sale, supplier bill or asset record behind it. Several expectations
  // depend on that gap, such as the failing creditors check and the gross profit tab that finds no
  // sales.
  void post(const std::string& date, const std::string& source, const std::string& memo,
            std::vector<books::JournalDraftLine> lines) {
    books::JournalDraft d;
    d.date = date;
    d.memo = memo;
    d.source = source;
    d.lines = std::move(lines);
    books::AccountingService(t.db()).post(d, "biz", std::string("owner"));
  }

  // Capital banked in February; in March a cash sale with VAT, equipment bought on credit,
  // its first month's depreciation, a bank charge and a hand-posted journal whose memo would
  // be a formula in a spreadsheet.
  void postMonth() {
    using books::creditLine;
    using books::debitLine;
    // The postings leave cash and bank at 500000 + 11500 - 250 = 511250. Only the second and the
    // last March entries touch cash in the month; the purchase and the depreciation do not.
    // Several tests and golden files share these amounts, so changing one here means working out
    // all of them again.
    post("2026-02-20", "opening", "Capital", {debitLine("1010", 500000), creditLine("3000", 500000)});
    post("2026-03-02", "sale", "Sale", {debitLine("1000", 11500), creditLine("4000", 10000), creditLine("2100", 1500)});
    post("2026-03-03", "purchase", "Drill press", {debitLine("1500", 60000), creditLine("2000", 60000)});
    post("2026-03-04", "depreciation", "March", {debitLine("6200", 1000), creditLine("1510", 1000)});
    post("2026-03-04", "manual", "=HYPERLINK(\"http://x\")", {debitLine("6040", 250), creditLine("1010", 250)});
  }

  // The arguments travel as a positional list, which is why callers wrap even a single object in
  // json::array. Some actions are called here in both forms, with two date strings or with one
  // object holding "from" and "to".
  json call(const std::string& action, const json& args) { return store->call(action, args); }
  // Works on the store's current state without calling an action, so options such as the tab, the
  // comparison and printing are plain keys of one object and not a positional list.
  json viewOf(const json& args) { return books::financialsScreenView(*store->state(), args); }
};

TEST_F(StatementsActionTest, CashFlowOfTheMonthAgreesBothWaysAndTiesToCash) {
  postMonth();
  // The period opens after February's capital, so 500000 is opening cash and not a receipt. March
  // adds 11500 from the sale and takes 250 for the bank charge: the net is 11250 and closing cash
  // 511250.
  const json cf = call("cashFlowStatement", json::array({{{"from", "2026-03-01"}, {"to", "2026-03-05"}}}));
  EXPECT_EQ(cf["openingCash"], 500000);
  EXPECT_EQ(cf["closingCash"], 511250);
  EXPECT_EQ(cf["net"], 11250);
  // The equipment bought on credit moved no cash, so its 60000 is reported apart from the flows
  // and is not part of the net.
  EXPECT_EQ(cf["nonCash"], 60000);
  EXPECT_TRUE(cf["checks"]["methodsAgree"].get<bool>());
  EXPECT_TRUE(cf["checks"]["tiesToCash"].get<bool>());
  EXPECT_EQ(cf["direct"]["operating"][0], (json{{"label", "Received from customers"}, {"amount", 11500}}));

  // The first period runs backwards. The second is in order when compared as text, but 30 February
  // is not a day, so checking the order alone would let it through.
  for (const json& bad : {json{{"from", "2026-03-31"}, {"to", "2026-03-01"}}, json{{"from", "2026-02-30"}, {"to", "2026-03-01"}}}) {
    EXPECT_THROW(call("cashFlowStatement", json::array({bad})), std::invalid_argument) << bad.dump();
  }
}

TEST_F(StatementsActionTest, ChecksOfTheMonthInTheirOrder) {
  postMonth();
  const json checks = call("statementChecks", json::array({{{"from", "2026-03-01"}, {"to", "2026-03-05"}}}));
  // The ids are kept twice: the vector holds the order in which the checks arrive, and the map
  // finds a check by id whatever its place. An id missing from the map gives a null value, so the
  // expectation fails with its name and the test goes on.
  std::vector<std::string> ids;
  std::map<std::string, json> byId;
  for (const json& c : checks) {
    ids.push_back(c["id"]);
    byId[c["id"]] = c;
  }
  // This period ends on the clock's day, so the list includes "assets". The last part of the test
  // relies on this order too, because there the checks are picked by position.
  EXPECT_EQ(ids, (std::vector<std::string>{"tb", "entries", "sofp", "re", "debtors", "creditors", "stock", "assets",
                                           "bankrec", "cf-methods", "cf-cash", "suspense", "future", "health", "vat"}));
  // Only checks that the posted month settles by itself are listed as passing. The others compare
  // the books with records outside the journal or need someone's work, and three of them are
  // looked at one by one below.
  for (const char* passing : {"tb", "entries", "sofp", "re", "cf-methods", "cf-cash", "suspense", "future", "health"}) {
    EXPECT_EQ(byId[passing]["state"], "passed") << passing << ": " << byId[passing]["detail"];
  }
  // The equipment is in the books but not in the register, and nobody has reconciled the bank.
  EXPECT_EQ(byId["assets"]["detail"],
            "Property, Plant and Equipment 600.00, the asset register at cost 0.00: a difference of 600.00.");
  // The check names the account, not only the fault. The opening capital and the bank charge were
  // both posted to 1010, and no reconciliation was made for it.
  EXPECT_EQ(byId["bankrec"]["detail"], "1010 Bank: never reconciled.");
  // The supplier's bill was posted by hand, so no supplier's balance stands behind it.
  EXPECT_EQ(byId["creditors"]["state"], "check");

  // A period that ended before today compares neither stock nor assets.
  const json past = call("statementChecks", json::array({"2026-03-01", "2026-03-04"}));
  // The clock stands on 5 March, so a period to 4 March is already past. Stock stays in its place
  // as information only, while the assets check is left out altogether, which moves "bankrec" up
  // from position 8 to 7.
  EXPECT_EQ(past[6]["id"], "stock");
  EXPECT_EQ(past[6]["state"], "info");
  EXPECT_EQ(past[7]["id"], "bankrec");
}

TEST_F(StatementsActionTest, APersonWithoutFinancialReportsIsRefused) {
  // The person has the "manage" permission alone. The dates are valid and in order, so the refusal
  // cannot come from the period check.
  logInWith(*store, {"manage"});
  EXPECT_NE(refusal(*store, "statementChecks", json::array({"2026-03-01", "2026-03-05"})), "");
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so callers that must tell a missing file from an empty one have to look for
// it first.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares with the golden file; a difference writes what was made beside it for review.
void expectGolden(const std::string& name, const std::string& made) {
  // Existence is asked separately because a missing file would read as empty text and so match an
  // empty result. The failure is not fatal, which lets a test that compares several files report
  // each one that differs in a single run.
  const std::filesystem::path golden = std::filesystem::path(KESTRO_SOURCE_DIR) / "tests/books/ui/golden" / name;
  if (!std::filesystem::exists(golden) || slurp(golden) != made) {
    std::ofstream(std::filesystem::path(KESTRO_BINARY_DIR) / name, std::ios::binary) << made;
    ADD_FAILURE() << name << " differs from its golden copy; what was made is in the build folder.";
  }
}

// The Trial Balance tab shows each account's opening, the period's debits and credits and the
// closing balance; its closing totals are the accountant pack's trial balance as at the end.
TEST_F(StatementsActionTest, TheTrialBalanceShowsOpeningMovementsAndClosing) {
  using books::creditLine;
  using books::debitLine;
  // The bookkeeper's walk: 2,500.00 in the bank at the start of March, 235.00 paid out in March.
  post("2026-02-20", "opening", "Capital", {debitLine("1010", 250000), creditLine("3000", 250000)});
  // Rent of 23500 leaves the bank at 250000 - 23500 = 226500, shown as 2,265.00. The closing
  // debits are then 2,265.00 + 235.00 = 2,500.00, equal to the capital on the credit side.
  post("2026-03-10", "manual", "Rent", {debitLine("6000", 23500), creditLine("1010", 23500)});
  const json v = viewOf({{"from", "2026-03-01"}, {"to", "2026-03-31"}, {"tab", "trial"}});
  const json& trial = v["trial"];
  EXPECT_EQ(trial["columns"], (json{"Code", "Account", "Opening 2026-03-01", "Debits", "Credits",
                                    "Closing debit 2026-03-31", "Closing credit 2026-03-31"}));
  // Opening balances carry Dr or Cr in one column, while closing balances are split over two. An
  // amount of nothing is an empty cell and not 0.00, and Rent, first used in March, has an empty
  // opening.
  EXPECT_EQ(trial["rows"], (json{{"1010", "Bank", "2,500.00 Dr", "", "235.00", "2,265.00", ""},
                                 {"3000", "Owner's Capital", "2,500.00 Cr", "", "", "", "2,500.00"},
                                 {"6000", "Rent", "", "235.00", "", "235.00", ""}}));
  EXPECT_EQ(trial["totals"], (json{"", "Totals", "", "235.00", "235.00", "2,500.00", "2,500.00"}));
  EXPECT_EQ(trial["status"], "Balanced");
  EXPECT_EQ(v["print"]["csvLabel"], "Save as CSV");

  const json files = call("buildAccountantPack", json::array({"2026-03-01", "2026-03-31"}));
  // Position 1 is the trial balance and position 0 the notes. Both state the closing total of
  // 2500.00, without the thousands separator that the screen uses, so the search text differs from
  // the one expected of the tab.
  const std::string tb = files[1]["content"];
  EXPECT_NE(tb.find(",Total,2500.00,2500.00"), std::string::npos) << tb;
  const std::string notes = files[0]["content"];
  EXPECT_NE(notes.find("Debits and credits both come to USD 2500.00."), std::string::npos) << notes;

  // Printing is the same view with one more key; the finished page comes back under "printJob".
  // Finding the bank's closing balance as a table cell shows that the page was laid out from the
  // same figures as the tab.
  const json printed = viewOf({{"from", "2026-03-01"}, {"to", "2026-03-31"}, {"tab", "trial"}, {"print", true}});
  EXPECT_NE(printed["printJob"]["a4Page"].get<std::string>().find("<td>2,265.00</td>"), std::string::npos);
  const json saved = call("saveFinancialsCsv", json::array({{{"from", "2026-03-01"}, {"to", "2026-03-31"}, {"tab", "trial"}}}));
  EXPECT_TRUE(saved["ok"].get<bool>()) << saved.dump();
}

TEST_F(StatementsActionTest, ThePackHoldsItsFilesInOrderWithItsNotesAndManifest) {
  postMonth();
  const json files = call("buildAccountantPack", json::array({"2026-03-01", "2026-03-31"}));
  std::vector<std::string> names;
  for (const json& f : files) names.push_back(f["name"]);
  // The order is fixed by this list and is not a sort by name: the cash flows, 05b, come after 09.
  // The tests pick files by position, 1 for the trial balance, 5 for the financial position and 9
  // for the cash flows, so a file added in the middle shifts them.
  EXPECT_EQ(names, (std::vector<std::string>{"00-READ-ME-notes-to-the-accountant.txt", "01-trial-balance.csv",
                                             "02-general-ledger.csv", "03-profit-or-loss.csv",
                                             "04-income-statement.csv", "05-financial-position.csv",
                                             "06-debtors-ageing.csv", "07-creditors-ageing.csv",
                                             "09-hand-posted-journals.csv", "05b-cash-flows.csv", "10-manifest.txt"}));
  std::string notes = files[0]["content"];
  // The preparing moment is the clock's.
  EXPECT_NE(notes.find("Prepared      2026-03-05 10:00 +02:00 by Kestro POS"), std::string::npos);
  expectGolden("accountant-pack-notes.txt", notes);
  expectGolden("accountant-pack-manifest.txt", files.back()["content"]);
  expectGolden("accountant-pack-trial-balance.csv", files[1]["content"]);
  expectGolden("accountant-pack-financial-position.csv", files[5]["content"]);
  expectGolden("accountant-pack-cash-flows.csv", files[9]["content"]);
  // The audit is counted after one call and before the saving call below, which uses the same
  // action; moved further down, it could count more than the one entry expected.
  EXPECT_EQ(auditOf("buildAccountantPack").size(), 1u);

  // Saving: with no host the page downloads the archive itself.
  const json saved = call("buildAccountantPack", json::array({{{"from", "2026-03-01"}, {"to", "2026-03-31"}, {"save", true}}}));
  EXPECT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  EXPECT_EQ(saved["save"]["path"], "accountant-pack-2026-03-01-to-2026-03-31.zip");
  EXPECT_EQ(saved["save"]["download"]["mimeType"], "application/zip");
  EXPECT_EQ(saved["message"].get<std::string>().substr(0, 14), "Accountant pac");
  EXPECT_NE(saved["message"].get<std::string>().find(" 11 files."), std::string::npos);
}

// The pack as an accountant opens it: python's zipfile reads every entry, LibreOffice turns
// each CSV into a workbook, and openpyxl finds the amounts as numbers and no formula anywhere.
TEST_F(StatementsActionTest, RealToolsOpenThePack) {
  // Python is named by its full path because openpyxl has to be present for that very interpreter,
  // which is also the one that runs the script below. LibreOffice is looked up on the PATH, as the
  // script does.
  const bool haveTools = std::system("command -v soffice >/dev/null 2>&1") == 0 &&
                         std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") == 0;
  KESTRO_NEEDS_TOOL(haveTools,
                    "Missing on this machine: LibreOffice (libreoffice-calc-nogui) or python3-openpyxl, so the "
                    "accountant's pack was not opened in them. ./kestro installs what it needs.");
  postMonth();
  const json files = call("buildAccountantPack", json::array({"2026-03-01", "2026-03-31"}));
  std::vector<data::ZipEntry> entries;
  for (const json& f : files) entries.push_back({f["name"], f["content"]});
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kestro-pack-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Each temporary stream closes at the end of its statement, so both files are complete on disk
  // before python starts.
  std::ofstream(dir / "pack.zip", std::ios::binary) << data::zipStored(entries, "2026-03-05 10:00");
  // The script checks the checksums, that entries are stored uncompressed and that names carry the
  // UTF-8 flag, bit 0x800. LibreOffice gets a profile inside the folder, so a running copy or a
  // user's settings do not interfere, and reads the CSVs as comma separated and double quoted. The
  // trial balance must hold 5000.0 as a number, from the capital of 500000. The hand-posted memo
  // must survive as text that does not begin with an equals sign.
  std::ofstream(dir / "open.py") << R"py(
import sys, zipfile, subprocess, pathlib, openpyxl
d = pathlib.Path(sys.argv[1])
z = zipfile.ZipFile(d / "pack.zip")
assert z.testzip() is None
out = d / "x"
out.mkdir(exist_ok=True)
names = z.namelist()
for i in z.infolist():
    assert i.compress_type == zipfile.ZIP_STORED, i.filename
    assert i.flag_bits & 0x800, i.filename
    (out / i.filename).write_bytes(z.read(i))
csvs = [str(out / n) for n in names if n.endswith(".csv")]
subprocess.run(["soffice", "-env:UserInstallation=file://" + str(d / "profile"), "--headless",
                "--infilter=CSV:44,34,76,1", "--convert-to", "xlsx", "--outdir", str(d / "xlsx")] + csvs,
               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
numbers = 0
for c in csvs:
    wb = openpyxl.load_workbook(d / "xlsx" / (pathlib.Path(c).stem + ".xlsx"))
    for row in wb.active.iter_rows():
        for cell in row:
            assert cell.data_type != "f", (c, cell.coordinate, cell.value)
            if isinstance(cell.value, str):
                assert not cell.value.startswith("="), (c, cell.value)
            if isinstance(cell.value, (int, float)):
                numbers += 1
tb = openpyxl.load_workbook(d / "xlsx" / "01-trial-balance.xlsx").active
values = [c.value for r in tb.iter_rows() for c in r]
assert 5000.0 in values, values
journals = openpyxl.load_workbook(d / "xlsx" / "09-hand-posted-journals.xlsx").active
memos = [c.value for r in journals.iter_rows() for c in r if isinstance(c.value, str) and "HYPERLINK" in c.value]
assert memos, "the typed memo is kept as text"
print(len(names), numbers)
)py";
  // Both output streams go to one file, so the message of a failed python assertion can be shown
  // with the test's failure.
  const std::string command = "/usr/bin/python3 " + (dir / "open.py").string() + " " + dir.string() + " > " +
                              (dir / "out.txt").string() + " 2>&1";
  const int rc = std::system(command.c_str());
  // The output is read here for the message, so the folder may be removed only after this line.
  EXPECT_EQ(rc, 0) << slurp(dir / "out.txt");
  std::filesystem::remove_all(dir);
}

// A month's ledger written row by row, with fixed ids and posting times so that every byte of
// the pack can be kept: entries sharing a posting time (ordered by id), lines out of account
// order and two on one account, a foreign leg with and without its amount, memos a spreadsheet
// would read as formulas or split, a line on the tax charge, another business's entry, and
// entries either side of the month.
void writeFixedLedger(data::DbHandle& db) {
  // The second business needs its own chart before its lines are written: a line finds its account
  // by business and code, and the lookup gives NULL when there is no such account.
  db.run("INSERT INTO business (id, name, created_at) VALUES ('biz-2', 'Other Shop', '2026-01-01T00:00:00.000Z')");
  books::AccountingService(db).ensureChartOfAccounts("biz-2");
  const auto entry = [&](const char* id, const char* business, const char* date, const char* at, const char* source,
                         std::optional<std::string> memo) {
    // Writes the row directly, because a journal posted through the service offers no way here to
    // choose the id and the posting time. Nothing checks that an entry balances on this path, so
    // the lines below must be kept equal by hand, as in e-02, where 10000 + 1500 = 11500.
    db.run("INSERT INTO journal_entry (id, business_id, date, memo, source, created_by, created_at) "
           "VALUES (?1, ?2, ?3, ?4, ?5, 'owner', ?6)",
           {std::string(id), std::string(business), std::string(date), data::optionalValue(memo), std::string(source),
            std::string(at)});
  };
  // Numbers the lines across all entries, from line-1 on. The ids follow the order of the calls,
  // so moving or inserting a line renumbers those after it.
  int lineNo = 0;
  const auto line = [&](const char* entryId, const char* business, const char* code, std::int64_t debit,
                        std::int64_t credit, std::optional<std::string> memo = std::nullopt,
                        std::optional<std::string> currency = std::nullopt,
                        std::optional<std::int64_t> fc = std::nullopt) {
    db.run("INSERT INTO journal_line (id, entry_id, account_id, debit, credit, memo, currency, fc_amount) "
           "VALUES (?1, ?2, (SELECT id FROM account WHERE business_id = ?3 AND code = ?4), ?5, ?6, ?7, ?8, ?9)",
           {"line-" + std::to_string(++lineNo), std::string(entryId), std::string(business), std::string(code), debit,
            credit, data::optionalValue(memo), data::optionalValue(currency), data::optionalValue(fc)});
  };
  entry("e-01", "biz", "2026-02-27", "2026-02-27T07:00:00.000Z", "opening", "Capital");
  line("e-01", "biz", "1010", 500000, 0);
  line("e-01", "biz", "3000", 0, 500000);
  entry("e-02", "biz", "2026-03-01", "2026-03-01T09:00:00.000Z", "sale", "Sale, cash \"walk-in\"");
  line("e-02", "biz", "4000", 0, 10000, "Sales (net of VAT)");
  line("e-02", "biz", "2100", 0, 1500, "VAT");
  line("e-02", "biz", "1000", 11500, 0);
  // Written before e-04-a though both carry the same posting time, so neither insertion order nor
  // time alone gives the expected order. The next entry, e-03, has a lower id but was posted an
  // hour later, which catches a sort by id alone.
  entry("e-04-b", "biz", "2026-03-02", "2026-03-02T10:00:00.000Z", "sale", "Second at ten");
  line("e-04-b", "biz", "1000", 2000, 0);
  line("e-04-b", "biz", "4000", 0, 2000);
  entry("e-04-a", "biz", "2026-03-02", "2026-03-02T10:00:00.000Z", "sale", "First at ten");
  line("e-04-a", "biz", "4000", 0, 3000);
  line("e-04-a", "biz", "1000", 3000, 0);
  entry("e-03", "biz", "2026-03-02", "2026-03-02T11:00:00.000Z", "sale", "Cost of the morning");
  line("e-03", "biz", "1200", 0, 3000, "Second layer");
  line("e-03", "biz", "5000", 6000, 0);
  line("e-03", "biz", "1200", 0, 3000, "First layer");
  entry("e-05", "biz", "2026-03-10", "2026-03-10T12:00:00.000Z", "sale", std::nullopt);
  // One leg has 324000 in the foreign currency beside 12000 in the books; the other names the
  // currency but has no amount, so NULL must be handled as well as a figure.
  line("e-05", "biz", "1000", 12000, 0, std::nullopt, "ZWG", 324000);
  line("e-05", "biz", "4000", 0, 12000, std::nullopt, "ZWG", std::nullopt);
  entry("e-06", "biz", "2026-03-15", "2026-03-15T08:30:00.000Z", "manual", "=HYPERLINK(\"http://x\")");
  line("e-06", "biz", "6040", 250, 0, "+1 fee");
  line("e-06", "biz", "6040", 100, 0, "-2\tsplit\nover lines");
  line("e-06", "biz", "1010", 0, 350, "@bank");
  // Dated on the last day of the month and posted at 23:59 UTC, which is already 1 April at
  // +02:00. The entry dated 1 April below is the first day outside the period.
  entry("e-07", "biz", "2026-03-31", "2026-03-31T23:59:00.000Z", "income_tax", "Tax, 2026");
  line("e-07", "biz", "9900", 500, 0);
  line("e-07", "biz", "2410", 0, 500);
  entry("e-08", "biz", "2026-04-01", "2026-04-01T00:00:00.000Z", "sale", "April");
  line("e-08", "biz", "1000", 100, 0);
  line("e-08", "biz", "4000", 0, 100);
  entry("e-09", "biz-2", "2026-03-05", "2026-03-05T09:00:00.000Z", "sale", "Another shop");
  line("e-09", "biz-2", "1000", 999, 0);
  line("e-09", "biz-2", "4000", 0, 999);
}

// Every file of the pack as the action answers it, and the archive as it is saved.
std::string packBytes(state::Store& store) {
  std::string out;
  for (const json& f : store.call("buildAccountantPack", json::array({"2026-03-01", "2026-03-31"}))) {
    const std::string content = f["content"];
    // The byte count in each heading makes a change of length visible even where the text looks
    // the same. The archive is added as base64, so the golden file stays text while still covering
    // every byte of the zip.
    out += "==== " + f["name"].get<std::string>() + " (" + std::to_string(content.size()) + " bytes)\n" + content +
           "\n";
  }
  const json saved = store.call("buildAccountantPack", json::array({{{"from", "2026-03-01"}, {"to", "2026-03-31"},
                                                                    {"save", true}}}));
  out += "==== archive\n" + saved["save"]["download"]["base64"].get<std::string>() + "\n";
  return out;
}

TEST_F(StatementsActionTest, ThePackIsTheSameByteForByteWithOrWithoutTheSpeedStructures) {
  writeFixedLedger(t.db());
  // The result is kept for the second comparison, so the two runs are also held against each other
  // and not only against the golden file. The notes carry the preparing moment, so equality needs
  // a clock that gives the same time for both.
  const std::string plain = packBytes(*store);
  expectGolden("accountant-pack-fixed-ledger.txt", plain);
  // Runs after the ledger is written, so whatever it keeps has to be right for rows that were
  // already there, not only for later postings.
  data::ensureSpeedStructures(t.db());  // as at every start
  EXPECT_EQ(packBytes(*store), plain);
}

// Every row must have a label, since reading a missing key of a constant JSON object is undefined.
json labelsOf(const json& rows) {
  json out = json::array();
  for (const json& r : rows) out.push_back(r["label"]);
  return out;
}

TEST_F(StatementsActionTest, TheFinancialReportsViewLaysOutEachTab) {
  postMonth();
  // Last year's March: a sale of another kind, so the comparison merges accounts by code.
  post("2025-03-10", "sale", "Sale", {books::debitLine("1000", 5000), books::creditLine("4300", 5000)});

  // Without arguments the view takes the month so far, from its first day to the clock's day. The
  // gross profit tab reports no sales although a "sale" journal was posted, so it does not take
  // its figures from the journal.
  const json first = viewOf(json::object());
  EXPECT_EQ(first["from"], "2026-03-01");
  EXPECT_EQ(first["to"], "2026-03-05");
  EXPECT_EQ(first["tabs"].size(), 8u);
  EXPECT_EQ(first["tabs"][0]["label"], "Gross Profit");
  EXPECT_EQ(first["grossProfit"]["none"], "No sales in this period.");
  EXPECT_EQ(first["grossProfit"]["figures"][2]["label"], "Gross profit · 0.0%");

  const json income = viewOf({{"from", "2026-03-01"}, {"to", "2026-03-31"}, {"tab", "income"}, {"compare", "prior_year"}});
  EXPECT_EQ(income["compare"]["note"], "Comparing against 2025-03-01 to 2025-03-31");
  const json& rows = income["income"]["rows"];
  EXPECT_EQ(labelsOf(rows), (json{"Revenue", "4300 - Interest Received", "Net revenue", "Cost of sales", "None",
                                  "Gross profit", "Gross margin", "Operating expenses", "6040 - Bank Charges",
                                  "6200 - Depreciation", "Total operating expenses", "Net profit for the period"}));
  // Account 4300 was used only in the earlier year, yet it keeps its row, with 0.00 for this
  // period and 50.00 for the prior one. Expenses are shown in brackets, so the bank charge of 250
  // reads (2.50).
  EXPECT_EQ(rows[1]["value"], "0.00");
  EXPECT_EQ(rows[1]["prior"], "50.00");
  EXPECT_EQ(rows[8]["value"], "(2.50)");
  EXPECT_EQ(income["income"]["columns"], (json{"", "2026-03-01 to 2026-03-31", "2025-03-01 to 2025-03-31"}));
  EXPECT_EQ(income["print"]["a4Label"], "Print on A4");

  const json position = viewOf({{"from", "2026-03-01"}, {"to", "2026-03-31"}, {"tab", "position"}, {"compare", "prior_period"}});
  // A position is a single day, so the prior period becomes the day before the first of March and
  // not a range.
  EXPECT_EQ(position["compare"]["note"], "Comparing against the position as at 2026-02-28");
  EXPECT_EQ(position["position"]["status"], "Balanced");

  const json ifrs = viewOf({{"from", "2026-03-01"}, {"to", "2026-03-31"}, {"tab", "ifrs18"}, {"compare", "prior_year"}});
  EXPECT_EQ(ifrs["ifrs18"]["columns"], (json{"Account", "2026-03-01 to 2026-03-31", "Comparative"}));
  EXPECT_EQ(ifrs["ifrs18"]["notes"].size(), 3u);

  // The ledger brings February's capital forward and carries the balance down.
  const json ledger = viewOf({{"from", "2026-03-01"}, {"to", "2026-03-31"}, {"tab", "ledger"}, {"account", "1010"}});
  EXPECT_EQ(ledger["ledger"]["rows"], (json{{"1 Mar 2026", "Brought forward", "", "", "", "5,000.00 Dr"},
                                            {"4 Mar 2026", "=HYPERLINK(\"http://x\")", "manual", "", "2.50", "4,997.50 Dr"},
                                            {"31 Mar 2026", "Carried down", "", "", "", "4,997.50 Dr"}}));

  // A month with no postings still shows what each account holds.
  const json trial = viewOf({{"from", "2026-04-01"}, {"to", "2026-04-30"}, {"tab", "trial"}});
  EXPECT_EQ(trial["trial"]["none"], nullptr);
  // April has no movement, so debits and credits are empty and the opening of 5,000.00 - 2.50 =
  // 4,997.50 is also the closing balance. The bank is the second row because 1000 comes before
  // 1010.
  EXPECT_EQ(trial["trial"]["rows"][1], (json{"1010", "Bank", "4,997.50 Dr", "", "", "4,997.50", ""}));
  EXPECT_EQ(trial["trial"]["status"], "Balanced");

  const json checks = viewOf({{"from", "2026-03-01"}, {"to", "2026-03-05"}, {"tab", "checks"}});
  EXPECT_EQ(checks["checks"]["note"]["heading"], "3 checks need attention");
  EXPECT_EQ(checks["checks"]["groups"][0]["label"], "The books");
  EXPECT_EQ(checks["checks"]["groups"][1]["label"], "Cash and bank");
  EXPECT_EQ(checks["checks"]["groups"][2]["checks"][0]["pill"], "Note");

  // The printed income statement carries the checks' summary on its face.
  const json printed = viewOf({{"from", "2026-03-01"}, {"to", "2026-03-05"}, {"tab", "income"}, {"print", true}});
  const std::string page = printed["printJob"]["a4Page"];
  EXPECT_NE(page.find("Income Statement"), std::string::npos);
  EXPECT_NE(page.find("Prepared from the books of account. 3 checks need attention on 5 Mar 2026"), std::string::npos);

  // The view answers a backwards period with a message to show, where the cash flow action throws
  // for the same dates.
  const json backwards = viewOf({{"from", "2026-03-31"}, {"to", "2026-03-01"}});
  EXPECT_EQ(backwards["periodError"], "Choose a period whose first day is not after its last.");
}

}  // namespace
}  // namespace kestro::state
