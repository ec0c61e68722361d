/*
 * Checks customer and supplier accounts from bare figures up to the screen. Statement rows, pages
 * and logos are tried on hand-built items without a database; settlements, receipts, statements
 * and the accounts view run on a seeded one. There, actions go through store->call, and the tests
 * compare the JSON answer with ledger balances, row counts and the audit trail. Amounts are whole
 * cents, and a positive ledger balance is a debit.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/stock/ui/stock_module.h"
#include "app/books/ledgers.h"
#include "app/data/core_repository.h"
#include "app/stock/ui/account_documents.h"
#include "app/stock/ui/accounts_screen.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::stock {
namespace {

using nlohmann::json;

// amount is signed and holds what was left owing: positive for an invoice, negative for a receipt.
// paid is what was paid when the sale was made and comes on top, so 6000 with 4000 paid stands for
// an invoice of 10000.
books::AccountItem item(std::string id, std::string date, std::int64_t amount, std::string description,
                        std::optional<std::int64_t> paid = std::nullopt) {
  return {std::move(id), std::move(date), amount, "REF-" + std::to_string(amount), std::move(description), std::nullopt, paid};
}

TEST(StatementRows, APartPaidInvoiceShowsWhole_ThenWhatWasPaid_AndOlderItemsOpenTheBalance) {
  // Item a is dated before the period, so it gets no line and its 2500 becomes the opening
  // balance. Item b gives two lines, 10000 invoiced and 4000 paid, and c gives the third: 2500 +
  // 10000 - 4000 - 1000 = 7500.
  const StatementFigures f = statementRows(
      {item("b", "2026-03-10", 6000, "Sale on account", 4000), item("a", "2026-02-01", 2500, "Sale on account"),
       item("c", "2026-03-12", -1000, "Receipt")},
      "2026-03-01", "2026-03-31");
  EXPECT_EQ(f.opening, 2500);
  ASSERT_EQ(f.lines.size(), 3u);
  EXPECT_EQ(f.lines[0].description, "Invoice");
  EXPECT_EQ(f.lines[0].debit, 10000);
  EXPECT_EQ(f.lines[1].description, "Paid when invoiced");
  EXPECT_EQ(f.lines[1].credit, 4000);
  EXPECT_EQ(f.lines[1].balance, 2500 + 6000);  // moved by 60.00
  EXPECT_EQ(f.lines[2].credit, 1000);
  EXPECT_EQ(f.closing, 7500);
  ASSERT_EQ(f.ageing.size(), 5u);
  EXPECT_EQ(f.ageing[0].label, "Current");
  // The oldest item is 58 days old on 2026-03-31, so the first two bands carry the whole balance.
  // Only their sum is tested, not how the receipt is spread between them.
  EXPECT_EQ(f.ageing[0].amount + f.ageing[1].amount, 7500);
}

// The names hold characters with a meaning in HTML and the logo is not image data, so each page
// made from this also exercises escaping.
CustomerStatement statementOf(StatementFigures f) {
  CustomerStatement s;
  s.supplier.name = "Moyo & <Sons>";
  s.supplier.logo = "javascript:alert(1)";
  s.customer.name = "Rudo \"R\" <b>";
  s.currency = "USD";
  // f.to has to be read before f is moved into s.figures below, or the date could come from an
  // emptied string.
  s.statementDate = f.to;
  s.figures = std::move(f);
  return s;
}

TEST(StatementHtml, EmptyPeriodsCreditBalancesAndHostileTextsReadAsTheyShould) {
  const std::string empty = statementHtml(statementOf(statementRows({}, "2026-03-01", "2026-03-31")));
  EXPECT_NE(empty.find("No invoices or payments in this period."), std::string::npos);
  EXPECT_NE(empty.find("Balance brought forward"), std::string::npos);
  EXPECT_NE(empty.find("Amount due $0.00"), std::string::npos);
  // The escaped name must be present and the raw tag absent. Absence alone would also hold if the
  // name were left off the page.
  EXPECT_NE(empty.find("Moyo &amp; &lt;Sons&gt;"), std::string::npos);
  EXPECT_EQ(empty.find("<b>\""), std::string::npos);
  EXPECT_EQ(empty.find("<Sons>"), std::string::npos);
  EXPECT_EQ(empty.find("javascript:"), std::string::npos);

  // A receipt with no invoice closes at -2500, which the page shows without the sign as $25.00 in
  // credit.
  const std::string credit =
      statementHtml(statementOf(statementRows({item("r", "2026-03-05", -2500, "Receipt")}, "2026-03-01", "2026-03-31")));
  EXPECT_NE(credit.find("In credit $25.00"), std::string::npos);
  EXPECT_NE(credit.find("This account is in credit. Nothing is owed"), std::string::npos);
  EXPECT_EQ(credit.find("Amount due"), std::string::npos);

  struct Logo {
    std::string logo;
    bool kept;
  };
  // PNG and JPEG data in base64 is kept and SVG is not. The last text begins like a good PNG, but
  // its quote would end an HTML attribute, so the prefix alone cannot decide.
  for (const Logo& l : std::vector<Logo>{{"data:image/png;base64,iVBORw0KGgo=", true},
                                         {"data:image/jpeg;base64,/9j/4AAQ", true},
                                         {"data:image/svg+xml;base64,PHN2Zz4=", false},
                                         {"data:image/png;base64,AAA\" onerror=\"x", false}}) {
    SCOPED_TRACE(l.logo);
    EXPECT_EQ(safeLogo(l.logo).has_value(), l.kept);
  }
}

class AccountsTest : public kestro::testing::SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, stock::stockModule());
    return list;
  }
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Rudo Traders')");
    t.db().run("INSERT INTO supplier (id, business_id, name) VALUES ('s1', 'biz', 'Bolt Supplies')");
    t.db().run("INSERT INTO business (id, name, created_at) VALUES ('other', 'Other', '2026-01-01T00:00:00Z')");
    // c9 is a real row under another business. A lookup by id alone would find it, so a refusal
    // for c9 shows that the business is checked too.
    t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c9', 'other', 'Not Ours')");
  }
  // Saves one sale to c1 on 2026-03-01 and leaves total - paid owing: 10000 with 4000 paid leaves
  // 6000. No payment row is written when paid is 0.
  void sell(const std::string& id, std::int64_t total, std::int64_t paid) {
    data::SaleDocument doc;
    doc.sale.id = id;
    doc.sale.businessId = "biz";
    doc.sale.branchId = "branch";
    doc.sale.tillId = "till";
    doc.sale.staffId = "owner";
    doc.sale.timestamp = "2026-03-01T08:00:00.000Z";
    doc.sale.currency = "USD";
    doc.sale.subtotal = total;
    doc.sale.grandTotal = total;
    doc.sale.customerId = "c1";
    if (paid > 0) doc.payments.push_back({id + "-p", id, "cash", "manual", paid, "USD", {}, {}, {}});
    data::CoreRepository(t.db()).saveSale(doc, std::nullopt, {});
  }
  json settle(json given) { return store->call("recordSettlement", json::array({std::move(given)})); }
};

TEST_F(AccountsTest, ASettlementIsRefusedInOrderAndNeverForAnotherBusinesssParty) {
  struct Case {
    json given;
    std::string error;
  };
  // Each case has a single fault, so the error shows which check spoke. The missing dates are not
  // faults: the supplier payment at the end succeeds without one.
  const std::vector<Case> cases = {
      {{{"which", "debtors"}, {"partyId", "c1"}, {"amountMinor", 0}, {"method", "cash"}}, "Enter an amount above zero."},
      {{{"which", "debtors"}, {"amountMinor", 500}, {"method", "cash"}}, "Choose a customer."},
      {{{"which", "creditors"}, {"amountMinor", 500}, {"method", "cash"}}, "Choose a supplier."},
      {{{"which", "debtors"}, {"partyId", "c9"}, {"amountMinor", 500}, {"method", "cash"}}, "That customer could not be found."},
      {{{"which", "debtors"}, {"partyId", "c1"}, {"amountMinor", 500}, {"method", "payable"}},
       "A customer receipt has to arrive somewhere real: cash, bank or mobile money."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.dump());
    EXPECT_EQ(settle(c.given), (json{{"ok", false}, {"error", c.error}}));
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM customer_receipt"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), 0);

  // Text is read as currency units and a number as cents: "25.00" becomes 2500, while 1000 below
  // stays 1000.
  const json ok = settle({{"which", "debtors"}, {"partyId", "c1"}, {"date", "2026-03-05"}, {"amountMinor", "25.00"},
                          {"method", "bank"}, {"memo", "Rudo Traders on account"}});
  ASSERT_EQ(ok["ok"], true);
  EXPECT_TRUE(ok["receiptId"].is_string());
  EXPECT_EQ(balanceOf("1010"), 2500);
  // No invoice was open, so the receipt takes 1100 below zero; in the same way the supplier
  // payment leaves a debit of 1000 on 2000.
  EXPECT_EQ(balanceOf("1100"), -2500);
  EXPECT_EQ(settle({{"which", "creditors"}, {"partyId", "s1"}, {"amountMinor", 1000}, {"method", "cash"}})["ok"], true);
  EXPECT_EQ(balanceOf("2000"), 1000);
}

TEST_F(AccountsTest, AReceiptShowsTheInvoiceAsItStoodJustAfterIt) {
  sell("sale-1", 10000, 0);
  const auto& ledgersReceipt = [&](std::int64_t amount, const std::string& date) {
    return books::LedgersService(t.db()).recordCustomerReceipt({"biz", "branch", "c1", date, "USD", amount, "cash", std::nullopt,
                                                    std::nullopt, std::nullopt, "owner", std::string("sale-1")});
  };
  const auto first = ledgersReceipt(3000, "2026-03-02");
  ledgersReceipt(2000, "2026-03-03");
  // A write-off after the first receipt is not yet counted on it.
  t.db().run("INSERT INTO bad_debt (id, business_id, sale_id, customer_id, written_off_on, currency, amount_minor, "
             "vat_relief_minor) VALUES ('bd', 'biz', 'sale-1', 'c1', '2026-03-04', 'USD', 1000, 0)");
  // Asks for the first receipt after more has happened: 10000 - 3000 = 7000 is expected. Counting
  // the later 2000 receipt and the 1000 write-off as well would give 4000.
  const json r = store->call("paymentReceipt", json::array({first.id}));
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["receiptNo"], "RCT-000001");
  EXPECT_EQ(r["balance"], "$70.00");
  EXPECT_EQ(r["paidToDate"], "$30.00");
  EXPECT_EQ(r["settled"], false);
  const std::string page = r["print"]["html"];
  EXPECT_NE(page.find("Balance still to pay"), std::string::npos);
  EXPECT_NE(page.find("Received by Tendai. Issued by Kestro POS"), std::string::npos);
  EXPECT_EQ(r["print"]["jobName"], "Receipt RCT-000001");
  EXPECT_EQ(store->call("paymentReceipt", json::array({"nothing"})), json(nullptr));
}

TEST_F(AccountsTest, AStatementIsMadeForTheCustomerAndRecordedOnTheTrail) {
  sell("sale-1", 10000, 4000);
  const json s = store->call("customerStatement", json::array({"c1", "2026-03-01", "2026-03-31"}));
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s["figures"]["closing"], 6000);
  EXPECT_EQ(s["print"]["jobName"], "Statement Rudo Traders");
  EXPECT_NE(s["print"]["html"].get<std::string>().find("Paid when invoiced"), std::string::npos);
  // Making the statement writes its own audit row, under the action reprint.
  const auto trail = auditOf("reprint");
  ASSERT_EQ(trail.size(), 1u);
  EXPECT_EQ(trail[0].detail, "Statement for Rudo Traders, 2026-03-01 to 2026-03-31, balance 60.00 USD");
  EXPECT_EQ(store->call("customerStatement", json::array({"c9", "2026-03-01", "2026-03-31"})), json(nullptr));
}

TEST_F(AccountsTest, TheScreenAgesAtTheDateReadsTheAmountAsTypedAndAgreesWithTheLedger) {
  sell("sale-1", 10000, 0);
  ASSERT_EQ(settle({{"which", "debtors"}, {"partyId", "c1"}, {"date", "2026-03-20"}, {"amountMinor", 2500},
                    {"method", "cash"}})["ok"], true);
  auto screen = [&](json args) { return accountsScreenView(*store->state(), args); };
  // Before the receipt the whole invoice is outstanding.
  json v = screen({{"asAt", "2026-03-10"}});
  ASSERT_EQ(v["ageing"]["rows"].size(), 1u);
  EXPECT_EQ(v["ageing"]["rows"][0]["total"], "$100.00");
  EXPECT_EQ(v["ageing"]["rows"][0]["buckets"][1], "-");
  EXPECT_EQ(v["ageing"]["rows"][0]["statement"]["aria"], "Print a statement for Rudo Traders");
  v = screen({{"asAt", "2026-03-31"}, {"form", {{"partyId", "c1"}, {"amount", "1,250.5"}}}});
  EXPECT_EQ(v["ageing"]["total"], "$75.00");
  // The comma groups thousands and a single decimal means tens of cents, so "1,250.5" is 125050.
  // With 10000 - 2500 = 7500 open, 117550 is left over, the $1,175.50 in the sentence.
  EXPECT_EQ(v["form"]["settlement"]["amountMinor"], 125050);
  EXPECT_EQ(v["form"]["settlement"]["memo"], "Rudo Traders on account");
  EXPECT_EQ(v["form"]["doneText"],
            "Recorded $1,250.50. It has been applied to the oldest invoice first; $1,175.50 is left as credit on the "
            "account.");
  // What the sentence after recording says depends on what was open.
  json w = screen({{"asAt", "2026-03-31"}, {"form", {{"partyId", "c1"}, {"amount", "75"}}}});
  EXPECT_EQ(w["form"]["doneText"], "Recorded $75.00. It has been applied to the oldest invoice first.");
  w = screen({{"asAt", "2026-03-10"}, {"which", "creditors"}, {"form", {{"partyId", "s-none"}, {"amount", "5"}}}});
  EXPECT_EQ(w["form"]["doneText"], "Recorded $5.00. No invoice was open, so it stands as credit on the account.");
  EXPECT_EQ(w["note"].get<std::string>().rfind("What you owe, and how long", 0), 0u);
  // v still holds the view for 1,250.5, since the later ones went into w.
  EXPECT_TRUE(v["form"]["mayRecord"]);
  EXPECT_EQ(v["statement"]["problem"], "Choose the customer the statement is for.");
  v = screen({{"asAt", "2026-03-31"}, {"statement", {{"customerId", "c1"}, {"from", "2026-04-01"}}},
              {"form", {{"amount", "12,5"}}}});
  EXPECT_EQ(v["statement"]["problem"], "The statement has to start before it ends.");
  // Here the comma stands where the cents would start, so the amount is refused and not read as
  // 125 or 12.50.
  EXPECT_EQ(v["form"]["problem"], "Use a point for cents, for example 50.00.");
  EXPECT_FALSE(v["form"]["mayRecord"]);
  ASSERT_TRUE(v["recent"].is_object());
  EXPECT_EQ(v["recent"]["rows"][0]["for"], "On account");

  // Only an unapplied credit: listed with its note and a total of 0.
  t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c3', 'biz', 'Ahead Ltd')");
  ASSERT_EQ(settle({{"which", "debtors"}, {"partyId", "c3"}, {"date", "2026-03-20"}, {"amountMinor", 900},
                    {"method", "cash"}})["ok"], true);
  v = screen({{"asAt", "2026-03-31"}});
  // Without this flag the loop would pass when the row is missing.
  bool found = false;
  for (const json& r : v["ageing"]["rows"]) {
    if (r["name"] != "Ahead Ltd") continue;
    found = true;
    EXPECT_EQ(r["credit"], "$9.00 in credit, not applied to any invoice");
    EXPECT_EQ(r["total"], "$0.00");
  }
  EXPECT_TRUE(found);
  // The sale was saved without its journal, so the ledger holds only the receipts.
  EXPECT_EQ(v["agreement"]["text"], "Out by $100.00 against the ledger");
  EXPECT_FALSE(v["agreement"]["agrees"]);
}

}  // namespace
}  // namespace kestro::stock
