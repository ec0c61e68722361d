// The Glance's actions over a real database: the figures the owner and a stock-only person get,
// a cash-to-bank transfer in the books, money in and out the same from its speed table as from the
// lines, a download in the audit trail, and the layout kept per
// person in `staff_setting`.
#include <gtest/gtest.h>

#include "app/books/posting_rules.h"

#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/books/ui/books_module.h"
#include "app/fiscal/ui/fiscal_module.h"
#include "app/payroll/ui/payroll_module.h"
#include "app/shell/shell_module.h"
#include "app/books/accounting_service.h"
#include "app/books/posting_rules.h"
#include "app/shell/glance_figures.h"
#include "app/stock/stock_layers.h"
#include "app/data/core_repository.h"
#include "app/data/speed_build.h"
#include "app/data/speed_structures.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Seeds a test database through SQL, journal entries and saved sales, then reads the `glance`
// action back as one JSON object and compares its figures, attention list and screen with numbers
// worked out by hand or by a second route. The tests share the store, the database `t` and the
// clock of the base fixture. The clock is set before reads whose result hangs on the date.
// Business and product rows written straight into the tables are followed by `reloadContext`, and
// a login follows where the test is about a particular person's view.
class GlanceStoreTest : public SubsystemActionsTest {
 protected:
  // Extends the base fixture's list rather than replacing it, so the base actions stay callable
  // beside those of the books, fiscal, payroll and shell modules.
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, books::booksModule());
    add(list, fiscal::fiscalModule());
    add(list, payroll::payrollModule());
    add(list, shell::shellModule());
    return list;
  }

  // Posts one entry to `biz` directly through the accounting service, not through a store action.
  // `source` doubles as the memo, and each line reads account code, debit, credit in minor units,
  // so {"1000", 50000, 0} debits 500.00. The debits and credits of each call balance.
  void post(const std::string& date, const std::string& source, std::vector<books::JournalDraftLine> lines) {
    books::JournalDraft d;
    d.date = date;
    d.memo = source;
    d.source = source;
    d.lines = std::move(lines);
    books::AccountingService(t.db()).post(d, "biz", std::nullopt);
  }
};

// The banking moves 20000 from 1000 to 1010, so cash is 50000 - 20000 = 30000, the bank is 20000
// and the balance of both stays 50000. Counting the two lines of the transfer separately would
// show 20000 too much both in and out.
TEST_F(GlanceStoreTest, TheOwnerSeesTheBooksAndATransferIsNoMoneyInOrOut) {
  clock.set("2026-03-05T08:00:00.000Z");
  post("2026-03-02", "opening", {{"1000", 50000, 0}, {"3000", 0, 50000}});
  post("2026-03-04", "manual", {{"1010", 20000, 0}, {"1000", 0, 20000}});  // cash banked
  // A download of a backup three days ago, and no schedule.
  t.db().run("INSERT INTO audit_log (id, business_id, at, action, outcome) VALUES ('a1', 'biz', ?1, 'backup', 'done')",
             {std::string("2026-03-02T08:00:00.000Z")});

  const json g = store->call("glance", json::array({json::object()}));
  ASSERT_TRUE(g.is_object());
  EXPECT_EQ(g["asAt"], "2026-03-05");
  for (const char* part : {"month", "expenses", "cashFlow", "invoices", "money", "tax", "setup", "vat"}) {
    EXPECT_FALSE(g[part].is_null()) << part;
  }
  EXPECT_EQ(g["money"]["cashMinor"], 30000);
  EXPECT_EQ(g["money"]["bankMinor"], 20000);
  EXPECT_EQ(g["cashFlow"]["balanceMinor"], 50000);
  // The last week in the list is the current one. 2026-03-02 is a Monday, so both entries, of the
  // 2nd and the 4th, fall in it.
  const json& week = g["cashFlow"]["weeks"].back();
  EXPECT_EQ(week["monday"], "2026-03-02");
  EXPECT_EQ(week["inMinor"], 50000);  // the opening balance; the banking nets to nothing
  EXPECT_EQ(week["outMinor"], 0);
  // `rfind("backup", 0)` can match only at position 0, so it returns 0 just for ids that start
  // with that word. The audit row from three days ago has to be enough to keep such alerts out.
  for (const auto& a : g["attention"]) EXPECT_NE(a["id"].get<std::string>().rfind("backup", 0), 0u) << a["id"];
  for (const auto& item : g["setup"]) {
    if (item["id"] == "opening") {
      EXPECT_TRUE(item["done"]);
    }
  }
  // 08:00 UTC is 10:00 in Harare, still morning by either clock.
  EXPECT_EQ(g["screen"]["header"]["greeting"], "Good morning, Tendai");
  // The Glance writes nothing.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log"), 1);
  // The single audit row counted above is the one this test inserted, so the read has added none,
  // and it has not created a default schedule either.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM backup_schedule"), 0);
}

// A shop whose only opening entry is the stock typed on a product has not brought its books in.
TEST_F(GlanceStoreTest, OpeningStockAloneDoesNotCountAsOpeningBalancesEntered) {
  // The two readings differ only by the entry posted between them: stock of 1700 on a product
  // leaves the step open, and the entry against 3000 closes it.
  clock.set("2026-03-05T08:00:00.000Z");
  books::AccountingService(t.db()).post(books::openingStockJournal({"p1", "Cement", "2026-03-02", "branch", 1700}),
                                        "biz", std::nullopt);
  // Reads the Glance afresh on each call, so the second answer reflects the new entry. A missing
  // step is recorded as a failure, because a plain false would let the first expectation pass for
  // the wrong reason.
  const auto openingDone = [&] {
    const json g = store->call("glance", json::array({json::object()}));
    for (const auto& item : g["setup"]) {
      if (item["id"] == "opening") return item["done"].get<bool>();
    }
    ADD_FAILURE() << "no opening step";
    return false;
  };
  EXPECT_FALSE(openingDone());
  post("2026-03-02", "opening", {{"1000", 50000, 0}, {"3000", 0, 50000}});
  EXPECT_TRUE(openingDone());
}

// Each due item is what remains after payments. QPD is 1000000 estimated less 700000 paid, so
// 300000. PAYE is 20000 credited to 2300 less 10000, so the November credit is still open. VAT is
// 1500 + 3000 credited to 2100 less 1500, and that payment clears September first, leaving
// October's 3000.
TEST_F(GlanceStoreTest, TheTaxCardHoldsTheNextQpdFromTheYearsScheduleAndItsDueDatesFromTheLedgers) {
  clock.set("2026-12-10T08:00:00.000Z");
  // PAYE of a November run, half paid; VAT charged in October and September, September's paid.
  post("2026-11-30", "payroll", {{"6000", 50000, 0}, {"2300", 0, 20000}, {"1010", 0, 30000}});
  post("2026-12-05", "payment", {{"2300", 10000, 0}, {"1010", 0, 10000}});
  t.db().run("UPDATE business SET legal_form = 'company', vat_registered = 1, vat_category = 'C' WHERE id = 'biz'");
  // The legal form and VAT category were changed by SQL behind the store, so its context is read
  // again before the owner logs in and the Glance is asked for.
  store->reloadContext();
  logIn(*store, "owner");
  post("2026-09-10", "sale", {{"1000", 11500, 0}, {"4000", 0, 10000}, {"2100", 0, 1500}});
  post("2026-10-10", "sale", {{"1000", 23000, 0}, {"4000", 0, 20000}, {"2100", 0, 3000}});
  post("2026-10-20", "payment", {{"2100", 1500, 0}, {"1010", 0, 1500}});
  ASSERT_EQ(store->call("saveTaxYear", json::array({2026, "USD", {{"estimatedTaxMinor", 1000000}}}))["ok"], true);
  t.db().run("INSERT INTO qpd_payment (id, business_id, year, currency, paid_on, amount_minor, created_at) "
             "VALUES ('q1', 'biz', 2026, 'USD', '2026-06-20', 700000, '2026-06-20T08:00:00.000Z')");

  const json g = store->call("glance", json::array({json::object()}));
  ASSERT_TRUE(g.is_object());
  std::map<std::string, json> coming;
  // Keyed by kind so that the checks do not depend on the order of the list. The `count`
  // assertions come before each lookup because `operator[]` on the map would quietly add a null
  // entry for a missing kind.
  for (const auto& o : g["tax"]["comingUp"]) coming[o["kind"]] = o;
  ASSERT_TRUE(coming.count("qpd"));
  EXPECT_EQ(coming["qpd"]["label"], "QPD, quarter 4");
  EXPECT_EQ(coming["qpd"]["dueDate"], "2026-12-20");
  EXPECT_EQ(coming["qpd"]["amountMinor"], 300000);
  ASSERT_TRUE(coming.count("paye"));
  EXPECT_EQ(coming["paye"]["dueDate"], "2026-12-10");  // the November credit is the oldest unpaid
  ASSERT_TRUE(coming.count("vat"));
  EXPECT_EQ(coming["vat"]["amountMinor"], 3000);
  // October's VAT is what is left, so its period's date is the one shown.
  EXPECT_EQ(coming["vat"]["dueDate"], shell::vatDueDate(std::string("C"), std::string("2026-10-10")));
  bool alerted = false;
  for (const auto& a : g["attention"]) {
    // Other alerts may be present and are skipped, and `alerted` makes the test fail if this one
    // never appears. The clock stands at 10 December and the date is the 20th, hence 10 days.
    if (a["id"] != "qpd-next") continue;
    alerted = true;
    EXPECT_EQ(a["title"], "QPD4 due in 10 days");
    EXPECT_EQ(a["detail"], "$3,000.00 still to pay by 2026-12-20, on the estimate for the year.");
  }
  EXPECT_TRUE(alerted);
}

// The product has 2 on hand against a reorder level of 5, which yields the one alert expected. The
// money parts must be null rather than zero, so that a person without the right to them is not
// shown a figure.
TEST_F(GlanceStoreTest, AStockOnlyPersonSeesStockAndNoMoneyFigures) {
  t.db().run("INSERT INTO product (id, business_id, sku, name, cost_price, selling_price, active) "
             "VALUES ('p1', 'biz', 'p1', 'Sugar 2kg', 100, 200, 1)");
  t.db().run("INSERT INTO inventory (product_id, branch_id, quantity_on_hand, reorder_level) VALUES ('p1', 'branch', 2, 5)");
  store->reloadContext();
  logInWith(*store, {"manage", "stock"});
  const json g = store->call("glance", json::array({json::object()}));
  ASSERT_TRUE(g.is_object());
  EXPECT_FALSE(g["stock"].is_null());
  EXPECT_EQ(g["stock"]["low"][0]["name"], "Sugar 2kg");
  for (const char* part : {"today", "month", "expenses", "cashFlow", "invoices", "money", "tax", "trends", "setup", "vat"}) {
    EXPECT_TRUE(g[part].is_null()) << part;
  }
  ASSERT_EQ(g["attention"].size(), 1u);
  EXPECT_EQ(g["attention"][0]["id"], "stock-low");
  // The finished screen is checked as well as the raw figures, since a card drawn there for
  // another part would show this person something outside their rights.
  for (const auto& [id, card] : g["screen"]["cards"].items()) EXPECT_EQ(id, "stock");
}

// The Glance reads only the batches near their expiry; what it counts must be what the whole
// shelf says, at the edges of its 30 days.
TEST_F(GlanceStoreTest, TheExpiryCountsAreWhatEveryBatchOnTheShelfSays) {
  // From 5 March the thirtieth day is 4 April, so `day30` is the last batch inside the window and
  // `day31` the first outside it. `today` has not expired yet, while `expired` is one day past.
  clock.set("2026-03-05T08:00:00.000Z");  // 10:00 in Harare
  t.db().run("INSERT INTO product (id, business_id, sku, name, cost_price, selling_price, active) "
             "VALUES ('p1', 'biz', 'p1', 'Amoxil 500mg', 100, 200, 1)");
  t.db().run("INSERT INTO inventory (product_id, branch_id, quantity_on_hand_milli, reorder_level_milli) "
             "VALUES ('p1', 'branch', 70000, 0)");
  const std::pair<const char*, std::optional<std::string>> batches[] = {
      {"expired", "2026-03-04"},     {"today", "2026-03-05"},    {"day30", "2026-04-04"},
      {"day31", "2026-04-05"},       {"later", "2026-09-01"},    {"undated", std::nullopt},
      {"drained", "2026-03-10"},
  };
  for (const auto& [id, expiry] : batches) {
    // The drained batch expires on 10 March, well inside the window, but has nothing left. It
    // would raise the expiring count to 3 if the remaining quantity were ignored. The others keep
    // 10000 milli, which is 10 units.
    const std::int64_t left = std::string(id) == "drained" ? 0 : 10000;
    t.db().run("INSERT INTO stock_layer (id, product_id, branch_id, received_at, expiry_date, qty_received_milli, "
               "qty_remaining_milli, qty_received, qty_remaining, unit_cost, source) VALUES (?1, 'p1', 'branch', "
               "'2026-01-01T00:00:00.000Z', ?2, 10000, ?3, 10, ?4, 100, 'purchase')",
               {std::string(id), expiry ? data::Value(*expiry) : data::Value(), left,
                static_cast<double>(left) / 1000});
  }
  store->reloadContext();
  const json g = store->call("glance", json::array({json::object()}));
  ASSERT_TRUE(g.is_object());
  ASSERT_FALSE(g["stock"].is_null());

  // What every batch of the branch says, worked out as the Glance works it out.
  const auto every = stock::StockLayerService(t.db()).allLayers("branch");
  std::int64_t expired = 0, expiring = 0;
  // The window helper returns expired batches together with those about to expire, so they are
  // split here. Dates in YYYY-MM-DD form sort as text in calendar order, which makes the string
  // comparison valid.
  for (const auto& l : data::layersExpiringWithin(every, clock.now(), 30)) {
    ++(*l.expiry_date < std::string("2026-03-05") ? expired : expiring);
  }
  // Fixed numbers come first, so the comparison below cannot pass merely because both routes found
  // nothing.
  EXPECT_EQ(expired, 1);
  EXPECT_EQ(expiring, 2);  // today and the thirtieth day
  EXPECT_EQ(g["stock"]["expiredCount"], expired);
  EXPECT_EQ(g["stock"]["expiringCount"], expiring);
  std::map<std::string, std::string> attention;
  for (const auto& item : g["attention"]) attention[item["id"]] = item["title"];
  EXPECT_EQ(attention["stock-expired"], "1 batch past expiry still on the shelf");
  EXPECT_EQ(attention["stock-expiring"], "2 batches expiring within 30 days");
}

// The reads the Glance takes from the speed tables (an account's whole balance from its day
// totals, the sales on account with what each still owes) give the figures the plain reads give.
TEST_F(GlanceStoreTest, TheFiguresAreTheSameWithTheSpeedTablesSetAside) {
  clock.set("2026-03-05T08:00:00.000Z");
  ASSERT_EQ(data::ensureSpeedStructures(t.db()), 0);
  t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Rudo'), ('c2', 'biz', 'Farai')");
  post("2026-01-10", "purchase", {{"1200", 80000, 0}, {"2000", 0, 80000}});
  post("2026-03-03", "sale", {{"5000", 3000, 0}, {"1200", 0, 3000}});
  post("2026-03-03", "sale", {{"1100", 11500, 0}, {"4000", 0, 10000}, {"2100", 0, 1500}});
  // Saves a sale with its total and, when `paid` is above zero, one cash payment. With 0 the
  // document has no payment row at all, as for s3 and s4.
  const auto sell = [&](const std::string& id, std::optional<std::string> customer, std::int64_t total,
                        std::int64_t paid, const std::string& at) {
    data::SaleDocument doc;
    doc.sale.id = id;
    doc.sale.businessId = "biz";
    doc.sale.branchId = "branch";
    doc.sale.tillId = "till";
    doc.sale.staffId = "owner";
    doc.sale.timestamp = at;
    doc.sale.currency = "USD";
    doc.sale.subtotal = total;
    doc.sale.grandTotal = total;
    doc.sale.customerId = std::move(customer);
    if (paid > 0) doc.payments.push_back({id + "-p", id, "cash", "manual", paid, "USD", {}, {}, {}});
    data::CoreRepository(t.db()).saveSale(doc, std::nullopt, {});
  };
  sell("s1", "c1", 11500, 4000, "2026-01-05T08:00:00.000Z");
  sell("s2", std::nullopt, 2000, 2000, "2026-02-01T08:00:00.000Z");
  sell("s3", "c2", 6000, 0, "2026-03-01T08:00:00.000Z");
  sell("s4", "c1", -500, 0, "2026-03-02T08:00:00.000Z");
  sell("s5", "c2", 900, 1000, "2026-03-04T08:00:00.000Z");

  const json fast = store->call("glance", json::array({json::object()}));
  ASSERT_TRUE(fast.is_object());
  ASSERT_FALSE(fast["invoices"].is_null());
  // s1 still owes 11500 - 4000 = 7500, s3 owes 6000 and s4, a negative sale, takes off 500. s2 is
  // paid in full and adds nothing. s5 was paid 1000 for 900, and the extra 100 does not reduce the
  // total, which stays 13000.
  EXPECT_EQ(fast["invoices"]["totalMinor"], 7500 + 6000 - 500);
  ASSERT_FALSE(fast["stock"].is_null());
  // Account 1200 holds 80000 - 3000 = 77000, while no batch was entered, so the shelf is worth 0
  // and the difference is 0 - 77000.
  EXPECT_EQ(fast["stock"]["differenceMinor"], -77000);
  // Renaming hides the tables from the reads without losing their rows, so they can be put back
  // straight after the second read.
  t.db().exec("ALTER TABLE speed_account_day RENAME TO day_aside; ALTER TABLE speed_sale_owing RENAME TO owing_aside");
  const json plain = store->call("glance", json::array({json::object()}));
  t.db().exec("ALTER TABLE day_aside RENAME TO speed_account_day; ALTER TABLE owing_aside RENAME TO speed_sale_owing");
  EXPECT_EQ(fast, plain);
}

// Seven entries touch the money accounts. The fee leaves 29800 - 30000 = -200 in its week, the
// whole transfer leaves 0, and the week of 2 March loses 12000 to the reversal and 3000 to the
// purchase, 15000 in all. The same answer is then asked for in each state of the table, with
// `fast` as the reference.
TEST_F(GlanceStoreTest, MoneyInAndOutIsTheSameFromItsSpeedTableWhileItBuildsAndWithoutIt) {
  clock.set("2026-03-05T08:00:00.000Z");
  ASSERT_EQ(data::ensureSpeedStructures(t.db()), 0);
  books::AccountingService accounting(t.db());
  post("2026-01-26", "opening", {{"1000", 50000, 0}, {"3000", 0, 50000}});
  const std::string sale = accounting.post({"2026-02-03", "Sale", "sale", std::nullopt, std::nullopt,
                                            {{"1000", 12000, 0}, {"4000", 0, 12000}}},
                                           "biz", std::nullopt);
  post("2026-02-10", "manual", {{"1010", 29800, 0}, {"6000", 200, 0}, {"1000", 0, 30000}});  // banked, less a fee
  post("2026-02-17", "manual", {{"1010", 10000, 0}, {"1000", 0, 10000}});                    // banked whole
  post("2026-02-24", "sale", {{"1020", 5000, 0}, {"4000", 0, 5000}});
  accounting.postReversal(
      books::reversalJournal(*accounting.draftForEntry(sale), {"2026-03-03", "manual", "Reversal", std::nullopt}), "biz",
      std::nullopt, sale);
  post("2026-03-04", "purchase", {{"6000", 3000, 0}, {"1010", 0, 3000}});

  const json fast = store->call("glance", json::array({json::object()}));
  ASSERT_TRUE(fast.is_object());
  ASSERT_TRUE(data::hasSpeedTable(t.db(), "speed_money_entry"));
  // One row an entry, and none for an entry whose net is 0, so 7 - 1 = 6.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM speed_money_entry"), 6) << "the whole transfer nets to nothing";
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> weeks;
  for (const auto& w : fast["cashFlow"]["weeks"]) weeks[w["monday"]] = {w["inMinor"], w["outMinor"]};
  EXPECT_EQ(weeks["2026-02-09"], std::make_pair(std::int64_t{0}, std::int64_t{200}));
  EXPECT_EQ(weeks["2026-02-16"], std::make_pair(std::int64_t{0}, std::int64_t{0}));
  EXPECT_EQ(weeks["2026-03-02"], std::make_pair(std::int64_t{0}, std::int64_t{15000}));

  const auto glance = [&] { return store->call("glance", json::array({json::object()})); };
  t.db().transaction([&](data::DbHandle& tx) {
    for (const auto& s : data::SPEED_STRUCTURES) {
      // A failed ASSERT inside this lambda leaves only the lambda, so the assertion after the
      // transaction is what stops the test if the build did not begin.
      if (s.name == "speed_money_entry") {
        ASSERT_TRUE(data::beginSpeedBuild(tx, s));
      }
    }
  });
  ASSERT_FALSE(data::hasSpeedTable(t.db(), "speed_money_entry"));
  EXPECT_EQ(glance(), fast) << "while its table waits for its build";
  while (data::buildSpeedSlice(t.db(), 3)) EXPECT_EQ(glance(), fast) << "during its build";
  // The loop above builds in small slices and reads between them, so a table only partly filled
  // must not be used for the figures. It counts as present again once the last slice is in.
  ASSERT_TRUE(data::hasSpeedTable(t.db(), "speed_money_entry"));
  EXPECT_EQ(glance(), fast) << "once built";
  data::rebuildDerivedSpeedStructures(t.db());
  EXPECT_EQ(glance(), fast) << "after a rebuild";
  t.db().exec("ALTER TABLE speed_money_entry RENAME TO money_aside");
  EXPECT_EQ(glance(), fast) << "without its table";
}

// A layout naming only some cards is completed on saving: two go in and 13 come out, the named
// ones first. What is stored must equal what the action returned, so the screen and the table
// agree.
TEST_F(GlanceStoreTest, TheLayoutIsKeptPerPersonAndFollowsThemToADesk) {
  EXPECT_EQ(store->call("glanceLayout")["order"].size(), 13u);
  const json saved = store->call("saveGlanceLayout", json::array({{{"order", {"tax", "pl"}}, {"hidden", {"stock"}}}}));
  EXPECT_EQ(saved["order"][0], "tax");
  EXPECT_EQ(saved["order"].size(), 13u);
  const auto row = t.db().queryOne("SELECT value FROM staff_setting WHERE staff_id = 'owner' AND key = 'glance.layout'");
  ASSERT_TRUE(row);
  EXPECT_EQ(json::parse(row->text("value")), saved);
  // Checked before the layout is saved again further down, which would add to the audit trail.
  ASSERT_EQ(auditOf("saveGlanceLayout").size(), 1u);
  EXPECT_EQ(auditOf("saveGlanceLayout")[0].outcome, "done");

  // Stored text that is not JSON reads as the standard layout.
  t.db().run("UPDATE staff_setting SET value = 'not json' WHERE staff_id = 'owner'");
  EXPECT_EQ(store->call("glanceLayout")["hidden"].size(), 0u);
  // Puts the good layout back over the broken text, so that the desk has something of the owner's
  // to read.
  store->call("saveGlanceLayout", json::array({saved}));

  state::Store& d = deskStore();
  logIn(d, "owner");
  EXPECT_EQ(d.call("glanceLayout")["hidden"], json({"stock"}));
  // The first store now has another person logged in. Nothing hidden shows that the owner's choice
  // is not taken over by whoever uses the same store next.
  logIn(*store, "manager");
  EXPECT_EQ(store->call("glanceLayout")["hidden"].size(), 0u);
}

}  // namespace
}  // namespace kestro::testing
