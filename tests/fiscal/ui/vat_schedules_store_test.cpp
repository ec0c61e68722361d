// The VAT schedules through the store over sales rung up at the till: registration part-way
// through a period, a ZWG sale without a rate, the watch over two years whatever the period,
// the Glance's tile, the print and the spreadsheet as a real spreadsheet program reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/fiscal/ui/fiscal_module.h"
#include "app/data/speed_structures.h"
#include "app/fiscal/vat_schedules.h"
#include "tests/sales/checkout_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Extends the checkout fixture with the fiscal module, so that sales rung up at the till can be
// read back as VAT schedules through the same store. The tests change the business and some table
// rows behind the till's back, then check the JSON the store answers with.
class VatSchedulesStoreTest : public CheckoutTest {
 protected:
  std::vector<const state::Module*> modules() override {
    // Starts from the checkout fixture's own list, because the tests still need everything that
    // rings up a sale.
    auto list = CheckoutTest::modules();
    add(list, fiscal::fiscalModule());
    return list;
  }

  // Logs in as the owner before each call, whoever used the store last; in the spreadsheet test
  // that was a cashier. The extra object carries choices such as print or save, and from and to
  // overwrite any keys of the same name in it.
  json schedules(const std::string& from, const std::string& to, json extra = json::object()) {
    logIn(*store, "owner");
    extra["from"] = from;
    extra["to"] = to;
    return store->call("vatSchedules", json::array({extra}));
  }

};

TEST_F(VatSchedulesStoreTest, RegisteringOnTheFirstOfMarchSplitsFebruaryFromMarch) {
  // Prices are in cents and sold quantities in thousandths: 10000 of an 11.55 item is ten of them,
  // 115.50.
  const auto s = stocked("s", 1155, 1000000), z = stocked("z", 500, 1000000, 40, "zero-rated");
  sellAt("2026-02-10T08:00:00.000Z", {{s, 10000}});  // 115.50, no VAT charged yet
  const std::string voidedBefore = sellAt("2026-02-11T08:00:00.000Z", {{s, 1000}});
  // The status is set straight in the table once the sale is complete, so the row keeps the
  // figures it was sold with and only its status tells the schedules to leave it out.
  t.db().run("UPDATE sale SET status = 'voided' WHERE id = ?1", {voidedBefore});
  // Registration is switched on only after the February sales, so those were rung up without VAT,
  // while the March ones below carry it.
  setBusiness([](data::Business& b) {
    b.vatRegistered = true;
    b.vatRegisteredFrom = "2026-03-01";
  });
  // Two at 11.55 make 23.10, of which 3.10 is VAT, and the zero-rated item adds 5.00 with none.
  sellAt("2026-03-02T08:00:00.000Z", {{s, 2000}, {z, 1000}});
  const std::string voidedAfter = sellAt("2026-03-03T08:00:00.000Z", {{s, 1000}});
  t.db().run("UPDATE sale SET status = 'voided' WHERE id = ?1", {voidedAfter});
  // One purchase from before registration that shows no VAT, one after it without a supplier VAT
  // number, and one after it with everything a claim needs.
  t.db().run(
      "INSERT INTO expense (id, business_id, date, supplier, supplier_vat_number, reference, description, net_amount, "
      "vat_amount, gross_amount, vat_claimable) VALUES "
      "('e1', 'biz', '2026-02-03', 'Acme', '123456789', 'A-1', 'Rent', 10000, 0, 10000, 1), "
      "('e2', 'biz', '2026-03-04', 'Bolt', NULL, 'B-1', 'Tools', 1000, 155, 1155, 1), "
      "('e3', 'biz', '2026-03-05', 'Acme', '123456789', 'A-2', 'Rent', 10000, 1550, 11550, 1)");

  const json r = schedules("2026-02-01", "2026-03-31");
  const json& before = r["sales"]["before"];
  const json& after = r["sales"]["registered"];
  // A voided sale still counts as a document, here and on the registered side, so that none goes
  // missing from the paper.
  EXPECT_EQ(before["documents"], 2);
  EXPECT_EQ(before["voided"], 1);
  EXPECT_EQ(before["amount"], 11550);     // the voided sale adds nothing
  EXPECT_EQ(before["vat"], 1550);         // VAT inside 115.50 at 15.5 %
  // The VAT if prices had been raised instead: 15.5 % of 115.50 is 17.9025, rounded to 17.90.
  EXPECT_EQ(before["vatOnTop"], 1790);
  EXPECT_EQ(before["taxable"], 10000);
  EXPECT_EQ(after["documents"], 2);
  EXPECT_EQ(after["vat"], 310 + 155);     // the voided sale keeps its VAT once registered
  // Taxable sales include the zero-rated 5.00 but not the voided sale's 10.00, although that
  // sale's VAT is in the figure above.
  EXPECT_EQ(after["taxable"], 2000 + 500);
  EXPECT_EQ(r["purchases"]["before"]["claimableVat"], 1342);  // inside 100.00 at 15.5 %
  EXPECT_EQ(r["purchases"]["registered"]["claimableVat"], 1550);
  EXPECT_EQ(r["purchases"]["registered"]["unsupportedVat"], 155);
  // Output of 4.65 less a claim of 15.50 gives -10.85, which the screen shows further down as
  // money to get back. The unsupported 1.55 takes no part.
  EXPECT_EQ(r["positions"]["registered"]["net"], 310 + 155 - 1550);
  EXPECT_FALSE(r["positions"]["whatIf"].is_null());
  EXPECT_TRUE(r["watch"].is_null());  // registered as of the period's end

  const json& screen = r["screen"];
  EXPECT_EQ(screen["note"],
            "Registered from 1 March 2026: before that date the figures are what registering would have meant, from it "
            "the VAT actually charged and claimed. Everything is in US dollars, a ZWG document converted at the rate on "
            "its own date. A working paper, not a return; nothing here is sent to ZIMRA.");
  EXPECT_EQ(screen["figures"][3]["title"], "VAT since registering");
  EXPECT_EQ(screen["figures"][3]["value"], "$10.85 to get back");
  EXPECT_EQ(screen["figures"][4]["title"], "Before registering, prices unchanged");
  // The four sales include both voided ones.
  EXPECT_EQ(screen["count"], "4 sales documents and 3 purchases in the period, every one on the paper.");
  EXPECT_EQ(screen["suppliers"],
            "No VAT number on record for 1 supplier (Bolt), so nothing bought from them counts as claimable.");

  const json printed = schedules("2026-02-01", "2026-03-31", {{"print", "sales"}});
  EXPECT_EQ(printed["title"], "Sales schedule 2026-02-01 to 2026-03-31");
  const std::string html = printed["html"];
  EXPECT_NE(html.find("Before registration on 1 March 2026"), std::string::npos);
  EXPECT_NE(html.find("From registration on 1 March 2026"), std::string::npos);
  // Both refusals come back in an error field: a print choice that is not known, and a period
  // whose end is before its start.
  EXPECT_EQ(schedules("2026-02-01", "2026-03-31", {{"print", "everything"}})["error"], "Choose which schedule to print.");
  EXPECT_EQ(schedules("2026-03-31", "2026-02-01")["error"], "The period ends before it starts.");
}

TEST_F(VatSchedulesStoreTest, AZwgSaleWithoutARateIsUnconvertedAndAShortPeriodStillWatchesTwoYears) {
  // The threshold is 10,000.00, so neither sale passes it alone, but June's 6,000.00 and March's
  // 5,000.00 do together.
  setBusiness([](data::Business& b) { b.vatThresholdMinor = 1000000; });
  const auto s = stocked("s", 100000, 1000000);
  sellAt("2025-06-10T08:00:00.000Z", {{s, 6000}});  // 6,000.00 last June
  sellAt("2026-03-03T08:00:00.000Z", {{s, 5000}});
  // The rate has to exist while the ZWG sale is rung up; it is deleted afterwards to leave a
  // document that cannot be converted.
  rate("USD", "ZWG", 27, 1);
  sellAt("2026-03-04T08:00:00.000Z", {{s, 1000}}, "ZWG");
  // The rate the till used is taken away again, as if it had never been entered for that date.
  t.db().run("DELETE FROM fx_rate");
  // The delete went past the store, so its context is read again before the schedules are asked
  // for.
  store->reloadContext();
  const json r = schedules("2026-03-01", "2026-03-05");
  // The ZWG sale goes to its own list and not among the lines. The June sale is outside the
  // period, which leaves one line.
  ASSERT_EQ(r["sales"]["unconverted"].size(), 1u);
  EXPECT_EQ(r["sales"]["lines"].size(), 1u);
  ASSERT_FALSE(r["watch"].is_null());
  EXPECT_EQ(r["watch"]["taxable"], 1100000);  // the June sale is in the twelve months to 5 March
  EXPECT_EQ(r["watch"]["level"], "passed");
  // The day the running total crossed the threshold: 6,000.00 until then, 11,000.00 with the sale
  // of 3 March.
  EXPECT_EQ(r["watch"]["passedOn"], "2026-03-03");
  // Two years of sales are read in the order of the speed index, their lines from it alone.
  data::ensureSpeedStructures(t.db());
  std::string plan;
  // SQLite answers with one row for each step of the plan, and their details are joined so that
  // the whole plan can be searched and printed on failure.
  for (const auto& row : t.db().query(
           "EXPLAIN QUERY PLAN SELECT s.id FROM sale s LEFT JOIN sale_line_item li ON li.sale_id = s.id "
           "WHERE s.business_id = 'biz' AND s.timestamp >= '2024' AND s.timestamp < '2027' "
           "GROUP BY s.timestamp, s.id ORDER BY s.timestamp, s.id",
           {})) {
    plan += row.text("detail") + "\n";
  }
  EXPECT_NE(plan.find("speed_sale_business_time"), std::string::npos) << plan;
  // SQLite names a temporary B-tree when it has to sort or group rows itself. Its absence shows
  // that the index already delivers them in the order asked for.
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  const std::string note = r["screen"]["notes"][0];
  EXPECT_NE(note.find("Enter the rates under Exchange Rates."), std::string::npos);
  // Finding the text at position 0 means that the note starts with it.
  EXPECT_EQ(r["screen"]["note"].get<std::string>().rfind("Not registered for VAT.", 0), 0u);

  // The Glance takes no period, so the clock decides which day its twelve months end on.
  clock.set("2026-03-05T10:00:00.000Z");
  logIn(*store, "owner");
  const json glance = store->call("vatGlance", json::array());
  EXPECT_EQ(glance["kind"], "watch");
  EXPECT_EQ(glance["watch"]["taxable"], 1100000);
  // Each sale uses the rate of its own date: 600000 × 15 / 115 is 78261 and 500000 × 15.5 / 115.5
  // is 67100.
  EXPECT_EQ(glance["whatIf"]["output"], 78261 + 67100);  // inside 6,000.00 at 15 % and 5,000.00 at 15.5 %
}

TEST_F(VatSchedulesStoreTest, TheGlanceOfARegisteredBusinessShowsItsPeriod) {
  // Registered without a start date. With category C and the clock on 10 March, the Glance's
  // period is the single month of March.
  setBusiness([](data::Business& b) {
    b.vatRegistered = true;
    b.vatCategory = "C";
  });
  const auto s = stocked("s", 1155, 1000000);
  sellAt("2026-03-02T08:00:00.000Z", {{s, 1000}});
  t.db().run(
      "INSERT INTO expense (id, business_id, date, supplier, supplier_vat_number, reference, description, net_amount, "
      "vat_amount, gross_amount, vat_claimable) VALUES ('e2', 'biz', '2026-03-04', 'Bolt', NULL, 'B-1', 'Tools', 1000, "
      "155, 1155, 1)");
  clock.set("2026-03-10T10:00:00.000Z");
  logIn(*store, "owner");
  const json g = store->call("vatGlance", json::array());
  EXPECT_EQ(g["kind"], "period");
  EXPECT_EQ(g["period"]["label"], "March 2026");
  EXPECT_EQ(g["position"]["output"], 155);
  // The expense has VAT but no supplier VAT number, so its 1.55 is reported apart as unsupported.
  EXPECT_EQ(g["unsupportedVat"], 155);
  EXPECT_EQ(g["unsupportedCount"], 1);
}

// The spreadsheet as LibreOffice reads it: a customer named "=1+1" stays text, amounts are numbers.
TEST_F(VatSchedulesStoreTest, TheSpreadsheetOpensWithNamesAsTextAndAmountsAsNumbers) {
  // Missing tools fail the test instead of skipping it, so a machine without them cannot pass for
  // one where the spreadsheet was checked.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0 ||
      std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0) {
    GTEST_FAIL() << "LibreOffice (libreoffice-calc-nogui) and python3-openpyxl are needed; ./kestro installs them.";
  }
  const auto s = stocked("s", 1155, 1000000);
  data::Customer c = customer("c");
  c.name = "=1+1";
  repo.upsertCustomer(c);
  clock.set("2026-03-02T08:00:00.000Z");
  logIn(*store, "cashier");
  // The sale is taken step by step here because the customer has to be attached between ringing up
  // and paying.
  ring({{s, 1000}});
  attach(c);
  pay({tender("cash", 10000000)});

  const json saved = schedules("2026-03-01", "2026-03-31", {{"save", true}});
  ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  EXPECT_EQ(saved["message"], "Saved to your Downloads folder.");
  EXPECT_EQ(saved["save"]["download"]["fileName"], "vat-schedules-2026-03-01-to-2026-03-31.csv");

  // The answer above is checked for its message and file name; the cells are checked on a CSV
  // built here from the same database.
  fiscal::TaxService tax(t.db());
  fiscal::VatBusiness business;
  business.id = "biz";
  const std::string csv =
      fiscal::vatSchedulesCsv(fiscal::buildVatSchedules(tax, business, {}, "2026-03-01", "2026-03-31", "2026-03-31T00:00:00.000Z"));
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("kestro-vat-csv-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "schedules.csv", std::ios::binary) << csv; }
  // HOME points into the temporary directory, so LibreOffice keeps its profile there and neither
  // reads nor changes the user's own. The CSV stream above is a temporary, closed before this
  // command reads the file.
  const std::string convert = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                              "' soffice --headless --norestore --infilter=CSV:44,34,76 --convert-to xlsx "
                              "schedules.csv >/dev/null 2>&1";
  ASSERT_EQ(std::system(convert.c_str()), 0);
  // Row 2 is the first one under the headings, with the name in the sixth column and the amount in
  // the ninth. The name is searched for and not compared whole, because the CSV puts an apostrophe
  // in front of it. The script's exit code carries the verdict back.
  const std::string check =
      "/usr/bin/python3 -c \"import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1]).active; r=[c for c in ws[2]]; "
      "name=r[5]; amount=r[8]; "
      "ok = name.data_type=='s' and '=1+1' in str(name.value) and isinstance(amount.value,(int,float)) "
      "and abs(amount.value-11.55)<1e-9; sys.exit(0 if ok else 1)\" '" +
      (dir / "schedules.xlsx").string() + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestro::testing
