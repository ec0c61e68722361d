/*
 * Writes sales into the fixture's database and checks the sales report made from them, as the
 * action's JSON, as its CSV export and as the screen's view. The first tests use small or
 * generated sets of sales to pin down the period check, the order of documents and agreement with
 * plain SQL. The month tests then build a fixed set of documents by hand and compare whole exports
 * with it, so changing one amount in that set-up shifts the expected rows of many cases. Times are
 * stored in UTC while the report works in local days, two hours ahead, which decides what falls
 * inside a period.
 */
#include <gtest/gtest.h>

#include "app/books/ui/books_module.h"
#include "app/books/ui/books_screens.h"
#include "app/data/money.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

class SalesReportActionTest : public testing::SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, books::booksModule());
    return list;
  }

  // Writes a completed sale paid in full by one method. It has no line items, so it adds to
  // receipts and takings but not to cost. Every call uses the same timestamp, which the test of
  // ordering depends on.
  void sell(const std::string& id, std::int64_t total, const std::string& method) {
    data::SaleDocument doc;
    doc.sale.id = id;
    doc.sale.businessId = "biz";
    doc.sale.branchId = "branch";
    doc.sale.tillId = "till";
    doc.sale.staffId = "owner";
    doc.sale.timestamp = "2026-03-05T08:00:00.000Z";
    doc.sale.currency = "USD";
    doc.sale.grandTotal = total;
    doc.sale.fiscalReceiptNo = "R-" + id;
    doc.payments.push_back({id + "-p", id, method, "manual", total, "USD", {}, {}, {}});
    repo.saveSale(doc, std::nullopt, {});
  }
};

TEST_F(SalesReportActionTest, TheReportComesWithItsChoicesAndItsExportWhenAsked) {
  sell("s1", 1000, "cash");
  sell("s2", 2500, "ecocash");
  try {
    store->call("salesReport", json::array({{{"from", "2026-03-31"}, {"to", "2026-03-01"}}}));
    // Reached only if the call did not throw; without it, a backwards period that was accepted
    // would pass unnoticed.
    ADD_FAILURE() << "a period backwards was read";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Choose a period whose first day is not after its last.");
  }

  const json answer = store->call(
      "salesReport", json::array({{{"from", "2026-03-01"}, {"to", "2026-03-31"}, {"filters", {{"method", "cash"}}},
                                   {"grouping", "day"}, {"export", true}}}));
  // The cash filter keeps the 1000 sale and drops the 2500 one.
  EXPECT_EQ(answer["report"]["currencies"][0]["receipts"], 1);
  EXPECT_EQ(answer["report"]["currencies"][0]["net"]["gross"], 1000);
  // The choices are not narrowed by the filter in force: the other method stays on offer while
  // only cash is shown. "account" is offered too, though neither sale left anything unpaid.
  EXPECT_EQ(answer["choices"]["methods"], json::array({"cash", "ecocash", "account"}));
  EXPECT_EQ(answer["choices"]["staff"][0]["name"], "Tendai");
  EXPECT_EQ(answer["fileName"], "sales-day-2026-03-01-to-2026-03-31.csv");
  EXPECT_NE(answer["csv"].get<std::string>().find("2026-03-05,1,10.00"), std::string::npos);
}

// Sales rung up in the same millisecond keep the order they were written in, whatever their ids.
TEST_F(SalesReportActionTest, SalesOfOneInstantComeInTheOrderTheyWereWritten) {
  // The ids are written in reverse alphabetical order with one shared timestamp, so a report that
  // broke ties by id would give aa, mm, zz and fail.
  for (const char* id : {"zz", "mm", "aa"}) sell(id, 1000, "cash");
  const json answer =
      store->call("salesReport", json::array({{{"from", "2026-03-05"}, {"to", "2026-03-05"}, {"grouping", "receipts"}}}));
  std::vector<std::string> ids;
  for (const json& d : answer["report"]["currencies"][0]["documents"]) ids.push_back(d["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"zz", "mm", "aa"}));
}

// More sales than one slice of the read, many of them rung up in the same millisecond with ids
// out of step with the order they were written in: the report read a slice at a time agrees
// with plain SQL over the same file, before and after another sale is written, and the screen's
// page of receipts is the SQL's rows at that place.
TEST_F(SalesReportActionTest, AReadInSlicesAgreesWithPlainSqlOverTheFile) {
  t.db().run(
      "INSERT INTO product (id, business_id, sku, name, category, cost_price, selling_price, active, kind, "
      "version) VALUES ('p1', 'biz', 'P1', 'Bread', 'Bakery', 80, 120, 1, 'stock', 1)");
  // One transaction holds all 13500 inserts, three for each sale, so they are committed together
  // rather than one by one.
  t.db().transaction([](data::DbHandle& tx) {
    for (int i = 0; i < 4500; ++i) {
      // 7919 shares no factor with 4500, so each i gives a different id, yet the ids jump about:
      // x0, x3419, x2338, x1257. Changing either number can bring duplicate ids or put them back
      // in step with the writing order.
      const std::string id = "x" + std::to_string(i * 7919 % 4500);
      char at[32];
      // 300 sales share each instant, on days 2 to 16: i = 299 is still on the 2nd, i = 300 is on
      // the 3rd, and i = 4499 is on the 16th.
      std::snprintf(at, sizeof at, "2026-03-%02dT08:00:00.000Z", 2 + i / 300);
      const std::int64_t total = 100 + i % 37;
      // ?3 fills both subtotal and grand total because VAT is zero. Every fiftieth sale is voided,
      // which makes 90 voided and 4410 completed.
      tx.run(
          "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
          "vat_total, grand_total, status) VALUES (?1, 'biz', 'branch', 'till', 'owner', ?2, 'USD', ?3, 0, ?3, ?4)",
          {id, std::string(at), total, std::string(i % 50 == 0 ? "voided" : "completed")});
      tx.run(
          "INSERT INTO sale_line_item (id, sale_id, product_id, quantity, quantity_milli, unit_price, vat_code, "
          "vat_amount, line_total, cogs) VALUES (?1, ?2, 'p1', 1, 1000, ?3, 'standard', 0, ?3, 80)",
          {id + "-l", id, total});
      tx.run("INSERT INTO payment (id, sale_id, method, amount, currency) VALUES (?1, ?2, 'cash', ?3, 'USD')",
             {id + "-p", id, total});
    }
  });
  // The order to match: by time, then by rowid, which follows the order of writing. Voided sales
  // are included because the report lists them too. The query runs afresh on each call, so it also
  // sees a sale added later.
  const auto sqlOrder = [&] {
    std::vector<std::string> ids;
    for (const auto& r : t.db().query("SELECT id FROM sale WHERE business_id = 'biz' ORDER BY timestamp, rowid")) {
      ids.push_back(r.text("id"));
    }
    return ids;
  };
  // Compares the whole report with SQL over the same tables and returns the gross, which is used
  // further down to check the screen. The documents include voided sales, while receipts, gross
  // and cost count completed ones only. The step text tells a failure of the first call from one
  // of the second.
  const auto agrees = [&](const std::string& step) {
    const json answer = store->call(
        "salesReport", json::array({{{"from", "2026-03-01"}, {"to", "2026-03-31"}, {"grouping", "receipts"}}}));
    const json& usd = answer["report"]["currencies"][0];
    std::vector<std::string> ids;
    for (const json& d : usd["documents"]) ids.push_back(d["id"]);
    EXPECT_EQ(ids, sqlOrder()) << step;
    const auto figures = t.db().queryOne(
        "SELECT count(*) AS n, sum(grand_total) AS gross FROM sale WHERE business_id = 'biz' AND status = 'completed'");
    EXPECT_EQ(usd["receipts"], figures->integer("n")) << step;
    EXPECT_EQ(usd["net"]["gross"], figures->integer("gross")) << step;
    EXPECT_EQ(usd["cost"], t.db()
                               .queryOne("SELECT sum(li.cogs) AS cost FROM sale_line_item li JOIN sale s ON s.id = "
                                         "li.sale_id WHERE s.business_id = 'biz' AND s.status = 'completed'")
                               ->integer("cost"))
        << step;
    // The days are added up on their own, so a sale dropped or counted twice between slices shows
    // here even if the overall total is right.
    std::int64_t byDay = 0;
    for (const json& row : usd["byDay"]) byDay += row["gross"].get<std::int64_t>();
    EXPECT_EQ(byDay, figures->integer("gross")) << step;
    return figures->integer("gross");
  };
  agrees("as written");

  // receiptsFrom counts from zero, while the text on the page counts from one. Starting at 4200,
  // the page holds places 4200 to 4399, shown as 4,201 to 4,400, with the neighbouring pages
  // starting at 4000 and 4400. The 4,500 includes the voided sales.
  const json page = books::screens::salesReportView(
      *store->state(),
      {{"from", "2026-03-01"}, {"to", "2026-03-31"}, {"grouping", "receipts"}, {"receiptsFrom", 4200}});
  const json& detail = page["parts"][0]["detail"];
  ASSERT_EQ(detail["rows"].size(), 200u);
  EXPECT_EQ(detail["rows"][0]["id"], sqlOrder()[4200]);
  EXPECT_EQ(detail["page"]["text"], "Receipts 4,201 to 4,400 of 4,500.");
  EXPECT_EQ(detail["page"]["previous"], 4000);
  EXPECT_EQ(detail["page"]["next"], 4400);

  // This sale shares the instant of the 300 sales on the 5th but is written last, so it belongs at
  // place 1200, in the middle of the list rather than at its end. It raises the gross by 5000 and,
  // having no lines, leaves the cost as it was.
  sell("later", 5000, "cash");
  const std::int64_t gross = agrees("after another sale");
  const json byDay = books::screens::salesReportView(*store->state(), {{"from", "2026-03-01"}, {"to", "2026-03-31"}});
  EXPECT_EQ(byDay["parts"][0]["figures"][0]["value"], data::formatMoney(gross, "USD"));
  EXPECT_TRUE(byDay["parts"][0]["detail"]["rows"].is_array());
}

// A month of the till's own documents on two tills by two cashiers, in two currencies, with
// change off the cash, a part left on account, a void, a credit note, a debit note and sales
// either side of local midnight at both ends of the month.
class SalesReportMonthTest : public SalesReportActionTest {
 protected:
  void SetUp() override {
    // This override replaces the base set-up, so it has to call it first; the tills, products and
    // documents below are added to what that prepares.
    SalesReportActionTest::SetUp();
    data::Till back;
    back.id = "till2";
    back.branchId = "branch";
    back.deviceLabel = "Back";
    back.deviceFingerprint = "fp2";
    repo.insertTill(back);
    // The spaces around the category are deliberate: the report has to show it as "Drinks". Repair
    // has no category at all and is expected under "No category".
    product("cola", "Cola", " Drinks ");
    product("chips", "Chips", "Snacks");
    product("repair", "Repair", std::nullopt);
    data::Customer rudo;
    rudo.id = "rudo-c";
    rudo.businessId = "biz";
    rudo.name = "Rudo Moyo";
    repo.upsertCustomer(rudo);

    // Local 2026-02-28 23:50: the day before the month.
    document({"s0", "2026-02-28T21:50:00.000Z", 999, 0}, {{"chips", 1000, 999, 0}}, {{"cash", 999}});
    // Local 2026-03-01 00:10; paid 12000 for 11500.
    document({"s1", "2026-02-28T22:10:00.000Z", 11500, 1500, "R-1"}, {{"cola", 1000, 11500, 1500, 6000}},
             {{"cash", 12000}});
    // Only 6000 of the 11500 is paid, so 5500 is left on account, the 55.00 in the export. The
    // line has no cost, which leaves the cost and profit columns blank in groups made up only of
    // such sales.
    Doc onAccount{"s2", "2026-03-05T08:00:00.000Z", 11500, 1500, "R-2"};
    onAccount.till = "till2";
    onAccount.staff = "cashier";
    onAccount.customer = "rudo-c";
    document(onAccount, {{"repair", 1000, 11500, 1500, 0, 0, "labour"}}, {{"cash", 6000}});
    // Local 23:59, a minute before the void's midnight.
    document({"s3", "2026-03-05T21:59:00.000Z", 3000, 390, "R-3"},
             {{"cola", 1000, 2000, 260, 800, 100}, {"chips", 1000, 1000, 130, 500}}, {{"ecocash", 3000}});
    // 22:00 UTC is exactly local midnight, so the void belongs to the 6th. It is listed among the
    // receipts but adds nothing to the sales, VAT or payments.
    Doc voided{"v1", "2026-03-05T22:00:00.000Z", 4000, 0, "R-4"};
    voided.status = "voided";
    document(voided, {{"chips", 1000, 4000, 0}}, {{"cash", 4000}});
    // A credit note carries negative amounts throughout, cost included: -1200 takes back part of
    // the 6000 charged on s1. It lowers the net figures but is not counted as a receipt.
    Doc credit{"cn", "2026-03-06T08:00:00.000Z", -2300, -300, "R-5"};
    credit.status = "refunded";
    credit.original = "s1";
    document(credit, {{"cola", -1000, -2300, -300, -1200}}, {{"cash", -2300}});
    // The empty number is left unset and comes out as "not numbered". With an original sale and a
    // positive total, the document is expected as a debit note, and unlike the credit note it
    // counts as a receipt.
    Doc debit{"dn", "2026-03-06T09:00:00.000Z", 500, 65, ""};
    debit.original = "s3";
    document(debit, {{"repair", 1000, 500, 65}}, {{"cash", 500}});
    Doc zwg{"z1", "2026-03-07T10:00:00.000Z", 50000, 6522, "R-6"};
    zwg.currency = "ZWG";
    zwg.till = "till2";
    zwg.staff = "cashier";
    document(zwg, {{"chips", 1000, 50000, 6522}}, {{"cash", 50000}});
    // Local 2026-04-01 00:30: the day after.
    document({"late", "2026-03-31T22:30:00.000Z", 777, 0, "R-7"}, {{"chips", 1000, 777, 0}}, {{"cash", 777}});
  }

  void product(const std::string& id, const std::string& name, std::optional<std::string> category) {
    data::Product p;
    p.id = id;
    p.businessId = "biz";
    p.sku = id;
    p.name = name;
    p.category = std::move(category);
    repo.insertProduct(p);
  }

  // Filled by position up to the receipt number, so the order of these fields matters to the
  // set-up above. The time is UTC. Anything beyond the defaults, such as another till or status,
  // is set by name afterwards.
  struct Doc {
    std::string id, at;
    std::int64_t total = 0, vat = 0;
    std::string number;
    std::string currency = "USD";
    std::string till = "till";
    std::string staff = "owner";
    std::string status = "completed";
    std::optional<std::string> customer, original;
  };
  // Quantities are in thousandths, so 1000 is one item and -1000 is one taken back. The total is
  // already net of the discount: in s3 the lines of 2000 and 1000 make the 3000 of the sale, with
  // the 100 discount not taken off again.
  struct Line {
    std::string product;
    std::int64_t qtyMilli, total, vat, cogs = 0, discount = 0;
    std::optional<std::string> note;
  };
  struct Pay {
    std::string method;
    std::int64_t amount;
  };

  // Turns the short forms above into a full sale document and saves it. Payments are passed on as
  // handed over, without checking them against the total: s1 is overpaid by 500 and s2 falls short
  // by 5500, and the report has to sort out both.
  void document(const Doc& d, const std::vector<Line>& lines, const std::vector<Pay>& payments) {
    data::SaleDocument doc;
    doc.sale.id = d.id;
    doc.sale.businessId = "biz";
    doc.sale.branchId = "branch";
    doc.sale.tillId = d.till;
    doc.sale.staffId = d.staff;
    doc.sale.timestamp = d.at;
    doc.sale.currency = d.currency;
    doc.sale.grandTotal = d.total;
    doc.sale.vatTotal = d.vat;
    doc.sale.subtotal = d.total - d.vat;
    doc.sale.status = d.status;
    if (!d.number.empty()) doc.sale.fiscalReceiptNo = d.number;
    doc.sale.customerId = d.customer;
    doc.sale.originalSaleId = d.original;
    // Costs travel beside the lines, keyed by line id, so each id has to be unique and the same in
    // both places: s3 gives s3-l0 and s3-l1.
    std::map<std::string, std::int64_t> cogs;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Line& l = lines[i];
      data::SaleLineRow row;
      row.id = d.id + "-l" + std::to_string(i);
      row.saleId = d.id;
      row.productId = l.product;
      row.quantityMilli = l.qtyMilli;
      row.lineTotal = l.total;
      row.vatAmount = l.vat;
      row.discount = l.discount;
      row.note = l.note;
      cogs[row.id] = l.cogs;
      doc.lines.push_back(row);
    }
    for (std::size_t i = 0; i < payments.size(); ++i) {
      doc.payments.push_back({d.id + "-p" + std::to_string(i), d.id, payments[i].method, "manual",
                              payments[i].amount, d.currency, {}, {}, payments[i].amount});
    }
    repo.saveSale(doc, std::nullopt, cogs);
  }

  // Always asks for the export, so the csv is there for every case; the report and the choices
  // come in the same answer.
  json march(const json& filters, const std::string& grouping, bool withLines) {
    return store->call("salesReport", json::array({{{"from", "2026-03-01"},
                                                    {"to", "2026-03-31"},
                                                    {"filters", filters},
                                                    {"grouping", grouping},
                                                    {"withLines", withLines},
                                                    {"export", true}}}));
  }
};

// Every row of the export, for each way of narrowing and grouping the month: a figure, a
// document or a group row that comes out wrong shows here as its line.
TEST_F(SalesReportMonthTest, EveryRowOfTheMonthComesOutAsTheTillRangItUp) {
  struct Case {
    const char* name;
    json filters;
    // An empty grouping gives the summary of totals instead of a table of groups.
    std::string grouping;
    // With lines, the document's own columns are repeated for each item. R-3 has two items and so
    // takes two rows, both showing 30.00.
    bool withLines;
    // The Currency column appears only when the result holds more than one currency, so the header
    // changes with the filter: narrowing to Drinks leaves USD alone and drops it.
    std::vector<std::string> rows;
  };
  // The USD sales of 265.00 are s1, s2, s3 and the debit note: 115 + 115 + 30 + 5. The credit note
  // takes off 23.00, leaving 242.00. Cash is 115 + 60 + 5 - 23 = 157.00, with the change on s1
  // already taken off. Under a category filter only the matching lines count, so R-3 shows 20.00
  // instead of 30.00, though its payment still reads 30.00 and the summary has no payment rows.
  const std::vector<Case> cases = {
      {"summary", json::object(), "", false,
       {"Currency,Line,Amount", "USD,Sales,265.00", "USD,Credit notes,-23.00", "USD,Net sales with VAT,242.00",
        "USD,VAT,31.55", "USD,Net sales before VAT,210.45", "USD,Cost,61.00", "USD,Gross profit,149.45",
        "USD,Paid by Cash,157.00", "USD,Paid by EcoCash,30.00", "USD,\"Paid by On account, not yet paid\",55.00",
        "ZWG,Sales,500.00", "ZWG,Credit notes,0.00", "ZWG,Net sales with VAT,500.00", "ZWG,VAT,65.22",
        "ZWG,Net sales before VAT,434.78", "ZWG,Cost,0.00", "ZWG,Gross profit,434.78", "ZWG,Paid by Cash,500.00"}},
      {"every receipt with its lines", json::object(), "receipts", true,
       {"Currency,Date,Time,Receipt,Kind,Against,Voided,Till,Cashier,Customer,Paid by,On account,VAT,With VAT,"
        "Item,Quantity,Item VAT,Item with VAT",
        "USD,2026-03-01,00:10,R-1,Invoice,,,Till 1,Tendai,,Cash 115.00,0.00,15.00,115.00,Cola,1,15.00,115.00",
        "USD,2026-03-05,10:00,R-2,Invoice,,,Back,Rudo,Rudo Moyo,Cash 60.00,55.00,15.00,115.00,Repair (labour),1,"
        "15.00,115.00",
        "USD,2026-03-05,23:59,R-3,Invoice,,,Till 1,Tendai,,EcoCash 30.00,0.00,3.90,30.00,Cola,1,2.60,20.00",
        "USD,2026-03-05,23:59,R-3,Invoice,,,Till 1,Tendai,,EcoCash 30.00,0.00,3.90,30.00,Chips,1,1.30,10.00",
        "USD,2026-03-06,00:00,R-4,Invoice,,Yes,Till 1,Tendai,,Cash 40.00,0.00,0.00,40.00,Chips,1,0.00,40.00",
        "USD,2026-03-06,10:00,R-5,Credit note,R-1,,Till 1,Tendai,,Cash -23.00,0.00,-3.00,-23.00,Cola,-1,-3.00,-23.00",
        "USD,2026-03-06,11:00,not numbered,Debit note,R-3,,Till 1,Tendai,,Cash 5.00,0.00,0.65,5.00,Repair,1,0.65,"
        "5.00",
        "ZWG,2026-03-07,12:00,R-6,Invoice,,,Back,Rudo,,Cash 500.00,0.00,65.22,500.00,Chips,1,65.22,500.00"}},
      {"by day", json::object(), "day", false,
       {"Currency,Day,Receipts,With VAT,VAT,Before VAT,Of which refunded,Cost,Profit",
        "USD,2026-03-01,1,115.00,15.00,100.00,0.00,60.00,40.00",
        "USD,2026-03-05,2,145.00,18.90,126.10,0.00,13.00,113.10",
        "USD,2026-03-06,1,-18.00,-2.35,-15.65,23.00,-12.00,-3.65", "ZWG,2026-03-07,1,500.00,65.22,434.78,0.00,,"}},
      {"by product", json::object(), "product", false,
       {"Currency,Product,Quantity,With VAT,VAT,Before VAT,Of which refunded,Cost,Profit",
        "USD,Repair,2,120.00,15.65,104.35,0.00,,", "USD,Cola,1,112.00,14.60,97.40,23.00,56.00,41.40",
        "USD,Chips,1,10.00,1.30,8.70,0.00,5.00,3.70", "ZWG,Chips,1,500.00,65.22,434.78,0.00,,"}},
      {"by category", json::object(), "category", false,
       {"Currency,Category,Receipts,With VAT,VAT,Before VAT,Of which refunded,Cost,Profit",
        "USD,No category,2,120.00,15.65,104.35,0.00,,", "USD,Drinks,2,112.00,14.60,97.40,23.00,56.00,41.40",
        "USD,Snacks,1,10.00,1.30,8.70,0.00,5.00,3.70", "ZWG,Snacks,1,500.00,65.22,434.78,0.00,,"}},
      {"by cashier", json::object(), "cashier", false,
       {"Currency,Cashier,Receipts,With VAT,VAT,Before VAT,Of which refunded,Cost,Profit",
        "USD,Tendai,3,127.00,16.55,110.45,23.00,61.00,49.45", "USD,Rudo,1,115.00,15.00,100.00,0.00,,",
        "ZWG,Rudo,1,500.00,65.22,434.78,0.00,,"}},
      {"by customer", json::object(), "customer", false,
       {"Currency,Customer,Receipts,With VAT,VAT,Before VAT,Of which refunded,Cost,Profit",
        "USD,\"Cash sales, no customer named\",3,127.00,16.55,110.45,23.00,61.00,49.45",
        "USD,Rudo Moyo,1,115.00,15.00,100.00,0.00,,", "ZWG,\"Cash sales, no customer named\",1,500.00,65.22,434.78,"
        "0.00,,"}},
      {"Drinks only", {{"category", "Drinks"}}, "", false,
       {"Line,Amount", "Sales,135.00", "Credit notes,-23.00", "Net sales with VAT,112.00", "VAT,14.60",
        "Net sales before VAT,97.40", "Cost,56.00", "Gross profit,41.40"}},
      {"Drinks, every receipt", {{"category", "Drinks"}}, "receipts", true,
       {"Date,Time,Receipt,Kind,Against,Voided,Till,Cashier,Customer,Paid by,On account,VAT,With VAT,Item,Quantity,"
        "Item VAT,Item with VAT",
        "2026-03-01,00:10,R-1,Invoice,,,Till 1,Tendai,,Cash 115.00,0.00,15.00,115.00,Cola,1,15.00,115.00",
        "2026-03-05,23:59,R-3,Invoice,,,Till 1,Tendai,,EcoCash 30.00,0.00,2.60,20.00,Cola,1,2.60,20.00",
        "2026-03-06,10:00,R-5,Credit note,R-1,,Till 1,Tendai,,Cash -23.00,0.00,-3.00,-23.00,Cola,-1,-3.00,-23.00"}},
      {"left on account", {{"method", "account"}}, "receipts", false,
       {"Date,Time,Receipt,Kind,Against,Voided,Till,Cashier,Customer,Paid by,On account,VAT,With VAT",
        "2026-03-05,10:00,R-2,Invoice,,,Back,Rudo,Rudo Moyo,Cash 60.00,55.00,15.00,115.00"}},
      {"the back till", {{"tillId", "till2"}}, "cashier", false,
       {"Currency,Cashier,Receipts,With VAT,VAT,Before VAT,Of which refunded,Cost,Profit",
        "USD,Rudo,1,115.00,15.00,100.00,0.00,,", "ZWG,Rudo,1,500.00,65.22,434.78,0.00,,"}},
      {"the owner's EcoCash", {{"staffId", "owner"}, {"method", "ecocash"}}, "day", false,
       {"Day,Receipts,With VAT,VAT,Before VAT,Of which refunded,Cost,Profit",
        "2026-03-05,1,30.00,3.90,26.10,0.00,13.00,13.10"}},
      {"one customer", {{"customerId", "rudo-c"}}, "customer", false,
       {"Customer,Receipts,With VAT,VAT,Before VAT,Of which refunded,Cost,Profit",
        "Rudo Moyo,1,115.00,15.00,100.00,0.00,,"}},
      {"nothing chosen matches", {{"tillId", "nowhere"}}, "", false, {"Line,Amount"}},
  };
  for (const Case& c : cases) {
    // The whole file is compared, including the UTF-8 byte order mark at the start and the CRLF
    // after every row, the last one too.
    std::string expected = "\xEF\xBB\xBF";
    for (const std::string& row : c.rows) expected += row + "\r\n";
    EXPECT_EQ(march(c.filters, c.grouping, c.withLines)["csv"].get<std::string>(), expected) << c.name;
  }

  // What the export leaves out: the discounts, the voids, the documents' order and the choices.
  const json all = march(json::object(), "", false);
  const json& usd = all["report"]["currencies"][0];
  // The discount on the cola line of s3.
  EXPECT_EQ(usd["discounts"], 100);
  EXPECT_EQ(usd["voided"], json({{"count", 1}, {"gross", 4000}}));
  std::vector<std::string> ids;
  for (const json& d : usd["documents"]) ids.push_back(d["id"]);
  // s0 and late are missing because their local days are 28 February and 1 April, while s1 is in
  // although its UTC date is in February. z1 is listed under its own currency.
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s2", "s3", "v1", "cn", "dn"}));
  // Cola comes second, after Repair, as the rows run from the highest takings down. Two sold and
  // one credited leave 1000 thousandths.
  EXPECT_EQ(usd["byProduct"][1]["qtyMilli"], 1000);
  EXPECT_EQ(all["report"]["empty"], false);
  const json& choices = all["choices"];
  // Sorted by the label shown and not by id, so till2 comes before till.
  EXPECT_EQ(choices["tills"], json::parse(R"([{"id":"till2","label":"Back"},{"id":"till","label":"Till 1"}])"));
  EXPECT_EQ(choices["staff"], json::parse(R"([{"id":"cashier","name":"Rudo"},{"id":"owner","name":"Tendai"}])"));
  EXPECT_EQ(choices["customers"], json::parse(R"([{"id":"rudo-c","name":"Rudo Moyo"}])"));
  EXPECT_EQ(choices["categories"], json({"Drinks", "No category", "Snacks"}));
  EXPECT_EQ(choices["methods"], json({"cash", "ecocash", "account"}));
  EXPECT_TRUE(march({{"tillId", "nowhere"}}, "", false)["report"]["empty"].get<bool>());
}

}  // namespace
}  // namespace kestro::state
