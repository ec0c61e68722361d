// The reprint actions over a real database: sales written with CoreRepository::saveSale, read
// back with their receipt documents, and the reprint recorded on the audit trail.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/sales/ui/sales_module.h"
#include "tests/state/store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class ReprintActionsTest : public StoreTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = StoreTest::modules();
    add(list, sales::salesModule());
    return list;
  }
  void SetUp() override {
    StoreTest::SetUp();
    addProduct("cement", "Cement <50kg>", 1155);
    logIn(*store, "owner");
  }

  void sell(const std::string& id, const std::string& at, std::int64_t total, const std::string& status = "completed") {
    data::SaleDocument d;
    d.sale.id = id;
    d.sale.businessId = "biz";
    d.sale.branchId = "branch";
    d.sale.tillId = "till";
    d.sale.staffId = "cashier";
    d.sale.timestamp = at;
    d.sale.currency = "USD";
    d.sale.subtotal = total - total * 155 / 1155;
    d.sale.vatTotal = total * 155 / 1155;
    d.sale.grandTotal = total;
    d.sale.status = status;
    d.lines = {{id + "-l", id, "cement", 1000, total, 0, "standard", d.sale.vatTotal, total, 0, 1550, {}, {}, {}}};
    d.payments = {{id + "-p", id, "cash", "manual", total, "USD", {}, {}, {}}};
    repo.saveSale(d, std::nullopt, {});
  }
};

TEST_F(ReprintActionsTest, RecentSalesNewestFirstWithTheirTexts) {
  sell("s1", "2026-03-05T07:00:00.000Z", 1155);
  sell("s2", "2026-03-05T07:30:00.000Z", 2310, "refunded");
  sell("s3", "2026-03-05T07:45:00.000Z", 500, "voided");
  const json sales = store->call("recentSalesForReprint");
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[0]["id"], "s2");
  EXPECT_EQ(sales[0]["refund"], true);
  EXPECT_EQ(sales[0]["amountText"], "$23.10");
  EXPECT_EQ(sales[0]["timeText"], "05/03/2026, 09:30:00");
  EXPECT_EQ(sales[1]["searchText"], "05/03/2026, 09:00:00 $11.55");
}

TEST_F(ReprintActionsTest, LoadingASaleGivesItsReceiptAndRecordsTheReprint) {
  sell("s1", "2026-03-05T07:00:00.000Z", 1155);
  const json sale = store->call("loadSaleForReprint", json::array({"s1"}));
  ASSERT_TRUE(sale.is_object());
  EXPECT_EQ(sale["sale"]["grand_total"], 1155);
  EXPECT_EQ(sale["lines"][0]["product"]["name"], "Cement <50kg>");
  const json& receipt = sale["receipt"];
  EXPECT_EQ(receipt["title"], "Reprint receipt");
  EXPECT_EQ(receipt["closeLabel"], "Done");
  EXPECT_EQ(receipt["view"]["reprint"], true);
  // Outside the installed application there is no thermal path: the dialog prints the page.
  EXPECT_TRUE(receipt["thermal"].is_null());
  EXPECT_EQ(receipt["printLabel"], "Print");
  EXPECT_NE(receipt["elementHtml"].get<std::string>().find("Cement &lt;50kg&gt;"), std::string::npos);
  EXPECT_NE(receipt["a4"]["html"].get<std::string>().find("copy-mark"), std::string::npos);

  bool recorded = false;
  for (const auto& row : auditRows()) {
    if (row.action == "reprint") {
      recorded = true;
      EXPECT_EQ(row.detail, "Reprinted receipt for sale of $11.55");
      EXPECT_EQ(row.entity, "sale");
      EXPECT_EQ(row.entityId, "s1");
    }
  }
  EXPECT_TRUE(recorded);
}

TEST_F(ReprintActionsTest, MissingSalesAndTheLastSale) {
  EXPECT_TRUE(store->call("loadSaleForReprint", json::array({"nope"})).is_null());
  EXPECT_TRUE(store->call("reprintLastSale").is_null());
  sell("s1", "2026-03-05T07:00:00.000Z", 1155);
  sell("s2", "2026-03-05T07:30:00.000Z", 2310);
  const json last = store->call("reprintLastSale");
  EXPECT_EQ(last["sale"]["id"], "s2");
  EXPECT_EQ(last["receipt"]["view"]["grandTotal"], "$23.10");
}

TEST_F(ReprintActionsTest, ACopyNeedsThePermissionToPrintA4) {
  sell("s1", "2026-03-05T07:00:00.000Z", 1155);
  EXPECT_EQ(store->call("recentSalesForReprint")[0]["mayReprint"], true);
  logIn(*store, "cashier");
  EXPECT_THROW(store->call("loadSaleForReprint", json::array({"s1"})), std::exception);
  const json listed = store->call("recentSalesForReprint");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["mayReprint"], false);  // the dialog offers no copy of an earlier one
  // The last receipt is the cashier's to reprint, and the copy is on the trail as any other.
  EXPECT_EQ(store->call("reprintLastSale")["sale"]["id"], "s1");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log WHERE action = 'reprint' AND entity_id = 's1' AND "
                  "staff_id = 'cashier'"),
            1);
}

// The A4 tax invoice is offered to whoever may print A4, and at the till to anybody serving a
// buyer registered for VAT, who needs it to claim the input tax.
TEST_F(ReprintActionsTest, ASaleToAVatRegisteredBuyerOffersItsA4InvoiceAtTheTill) {
  struct Case {
    const char* who;
    const char* buyerVat;  // nullptr: no buyer on the sale
    bool offered;
  };
  const Case cases[] = {
      {"owner", nullptr, true},      {"cashier", nullptr, false}, {"cashier", "  ", false},
      {"cashier", "220012345", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.who) + " " + (c.buyerVat ? c.buyerVat : "no buyer"));
    const std::string id = "s" + std::to_string(++n);
    sell(id, "2026-03-05T07:0" + std::to_string(n) + ":00.000Z", 1155);
    if (c.buyerVat) {
      data::Customer buyer;
      buyer.id = "c-" + id;
      buyer.businessId = "biz";
      buyer.name = "Chipo Builders";
      buyer.vatNumber = std::string(c.buyerVat);
      repo.upsertCustomer(buyer);
      t.db().run("UPDATE sale SET customer_id = ?1 WHERE id = ?2", {buyer.id, id});
    }
    logIn(*store, c.who);
    EXPECT_EQ(store->call("reprintLastSale")["receipt"]["mayPrintA4"], c.offered);
  }
}

}  // namespace
}  // namespace kestro::testing
