// The one checkout through the store: everything a sale writes, in one transaction, and the
// refusals that write nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/fiscal/receipt.h"
#include "app/fiscal/ui/fiscal_module.h"
#include "app/sales/checkout.h"
#include "app/fiscal/receipt_crypto.h"
#include "tests/sales/checkout_fixture.h"
#include "tests/fiscal/fiscal_test_keys.h"
#include "app/sales/ui/till_sale.h"
#include "app/stock/ui/products_screen.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Quantities are in thousandths and prices in cents, so 1000, 1000 and 2000 at 100 come to 100 +
// 100 + 200 = 400, and 500 in cash leaves 100 of change.
TEST_F(CheckoutTest, ACashSaleWritesEveryRowAndClearsTheSale) {
  setBusiness([](data::Business& b) { b.vatRegistered = true; });
  const auto a = stocked("a", 100), b = stocked("b", 100), c = stocked("c", 100);
  ring({{a, 1000}, {b, 1000}, {c, 2000}});
  const json view = pay({tender("cash", 500)});

  const std::string saleId = view["sale"]["id"];
  EXPECT_EQ(view["sale"]["grand_total"], 400);
  EXPECT_EQ(view["changeDue"], 100);
  const auto sale = repo.saleById(saleId);
  ASSERT_TRUE(sale);
  EXPECT_EQ(sale->staffId, "cashier");
  // Shelf prices include VAT: tax and net must add back to exactly the 400 charged, whatever way
  // the tax was rounded.
  EXPECT_EQ(sale->vatTotal + sale->subtotal, 400);
  EXPECT_EQ(written(), (Written{1, 3, 1, 3, 1, 1}));
  // Cost of goods from the layers, and stock on hand following them.
  EXPECT_EQ(repo.lineItemsForSale(saleId)[2].cogs, 80);
  EXPECT_EQ(count("SELECT quantity_on_hand_milli AS n FROM inventory WHERE product_id = 'c'"), 8000);

  // The books: tender, change, revenue, VAT as the receipt declares it, cost and stock.
  EXPECT_EQ(saleLine(saleId, "1000"), 400);  // 5.00 tendered less 1.00 change
  const auto receipt = t.db().queryOne("SELECT payload_json, status FROM fiscal_receipt WHERE sale_id = ?1", {saleId});
  const auto facts = fiscal::readPayloadFacts(receipt->text("payload_json"));
  // The payload holds one entry per tax group, so the declared tax is their sum. It has to match
  // both the sale row and account 2100, or the VAT return and the books would drift apart.
  std::int64_t declared = 0;
  for (const auto& tax : facts->taxes) declared += tax.taxAmountCents;
  EXPECT_EQ(declared, sale->vatTotal);
  // saleLine gives debits less credits for one account of one sale, so tax and revenue come out
  // negative, while cash and cost come out positive.
  EXPECT_EQ(saleLine(saleId, "2100"), -sale->vatTotal);
  EXPECT_EQ(saleLine(saleId, "4000"), -sale->subtotal);
  // Four units went out at a cost of 40 each: 160 into cost of goods here, and the same 160 out of
  // stock on the next line.
  EXPECT_EQ(saleLine(saleId, "5000"), 160);
  EXPECT_EQ(saleLine(saleId, "1200"), -160);
  // Summed over the whole journal, not just this sale, so an unbalanced entry shows up here even
  // when the accounts checked above are right.
  EXPECT_EQ(count("SELECT SUM(debit) - SUM(credit) AS n FROM journal_line"), 0);

  const auto st = store->state();
  EXPECT_TRUE(sales::tillSale(*st).cart.empty());
  EXPECT_TRUE(sales::tillSale(*st).customer.is_null());
  EXPECT_EQ(sales::tillSale(*st).lastSale["sale"]["id"], saleId);
  // Nothing reloads the context after the payment, so the sale itself must have moved the stock
  // figure held in the store: 10000 less the 1000 sold.
  EXPECT_EQ(st->loaded().inventory.at("a"), 9000);
  const auto audit = auditOf("checkout");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].outcome, "done");
}

// The VAT is worked out on the total of the tax group, not line by line. Three identical lines
// rounded alike could only give a multiple of three, such as 39 or 42, never the 40 expected here,
// and the revenue is what remains of 300, that is 260.
TEST_F(CheckoutTest, ThreeLinesOfOneDollarBookTheFortyCentsTheReceiptDeclares) {
  setBusiness([](data::Business& b) { b.vatRegistered = true; });
  const auto a = stocked("a", 100), b = stocked("b", 100), c = stocked("c", 100);
  ring({{a, 1000}, {b, 1000}, {c, 1000}});
  const std::string saleId = pay({tender("cash", 300)})["sale"]["id"];
  EXPECT_EQ(repo.saleById(saleId)->vatTotal, 40);
  EXPECT_EQ(saleLine(saleId, "2100"), -40);
  EXPECT_EQ(saleLine(saleId, "4000"), -260);
}

TEST_F(CheckoutTest, AZwgLegNeedsARateAndLocksTheOneItUsed) {
  const auto a = stocked("a", 1000);
  ring({{a, 1000}});
  // Row counts taken before the refused attempt. Comparing them afterwards shows that the refusal
  // left no rows behind.
  const Written before = written();
  EXPECT_EQ(failure({tender("cash", 500), tender("cash", 2000, "ZWG")}),
            "No exchange rate captured for ZWG to USD. Capture today's rate under Admin -> Exchange Rates before "
            "accepting ZWG.");
  EXPECT_EQ(written(), before);
  EXPECT_EQ(sales::tillSale(*store->state()).cart.size(), 1u);  // the cart is as it was

  rate("USD", "ZWG", 4, 1, "usd-zwg");  // only the other way round: used inverted
  // The same cart is paid again without ringing it up anew, which works only because the refusal
  // kept it. 2000 ZWG cents at 4 to the dollar are worth 500, and with the 500 in USD they cover
  // the 1000 exactly.
  const json view = pay({tender("cash", 500), tender("cash", 2000, "ZWG")});
  const auto payments = repo.paymentsForSale(view["sale"]["id"]);
  ASSERT_EQ(payments.size(), 2u);
  EXPECT_EQ(payments[1].fxRateId, "usd-zwg");
  EXPECT_EQ(payments[1].amountBase, 500);
  // The stored rate runs from the tender's currency to the base, so 4 ZWG to the dollar is kept as
  // 1 / 4 = 0.25.
  EXPECT_EQ(repo.saleById(view["sale"]["id"])->exchangeRate, 0.25);
  EXPECT_EQ(view["changeDue"], 0);
  // Once a payment refers to a rate, the rate's row is marked locked.
  EXPECT_EQ(count("SELECT locked AS n FROM fx_rate WHERE id = 'usd-zwg'"), 1);
  // The ZWG cash is on the books at its USD value, with its face amount beside it.
  const auto zwgLine = t.db().queryOne(
      "SELECT l.debit, l.currency, l.fc_amount FROM journal_line l WHERE l.currency = 'ZWG'");
  ASSERT_TRUE(zwgLine);
  EXPECT_EQ(zwgLine->integer("debit"), 500);
}

TEST_F(CheckoutTest, AZwgInvoicePostsItsJournalInUsd) {
  setBusiness([](data::Business& b) { b.vatRegistered = true; });
  const auto a = stocked("a", 1000);
  ring({{a, 1000}});
  store->setState([](state::StoreState& s) { sales::editTillSale(s, [](sales::TillSale& t) { t.invoiceCurrency = "ZWG"; }); });
  // The missing rate is named as USD to ZWG because the invoice has to be converted from the
  // catalogue's USD prices. The refusal for a ZWG tender on a USD sale names the opposite
  // direction.
  EXPECT_EQ(failure({tender("cash", 26500, "ZWG")}),
            "No exchange rate captured for USD to ZWG. Capture today's rate under Admin > Exchange Rates before "
            "invoicing in ZWG.");
  // 53 over 2 is 26.5 ZWG to the dollar, kept as a fraction of whole numbers. The 1000 USD cents
  // become 26500 ZWG cents, and 30000 tendered leaves 3500 of change.
  rate("USD", "ZWG", 53, 2);
  const json view = pay({tender("cash", 30000, "ZWG")});
  const std::string saleId = view["sale"]["id"];
  EXPECT_EQ(view["sale"]["currency"], "ZWG");
  EXPECT_EQ(view["sale"]["grand_total"], 26500);
  EXPECT_EQ(view["changeDue"], 3500);
  // 265.00 ZWG back at 2/53 is 10.00 USD; 300.00 tendered is 11.32; the change 1.32.
  EXPECT_EQ(saleLine(saleId, "1000"), 1000);
  // Tax and revenue are posted in USD cents although the invoice is in ZWG: 134 + 866 = 1000, the
  // USD value of the sale.
  EXPECT_EQ(saleLine(saleId, "2100"), -134);
  EXPECT_EQ(saleLine(saleId, "4000"), -866);
  // Tender and change are converted separately, each with its own rounding, and still have to
  // balance: 1132 in less 132 out is the 1000 credited.
  EXPECT_EQ(count("SELECT SUM(debit) - SUM(credit) AS n FROM journal_line"), 0);
  const auto entry = t.db().queryOne("SELECT memo FROM journal_entry WHERE source_id = ?1", {saleId});
  EXPECT_EQ(entry->text("memo"), "Sale at Till 1 by Rudo (invoiced in ZWG)");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_line WHERE currency = 'ZWG'"), 2);  // tender and change
  EXPECT_FALSE(sales::tillSale(*store->state()).invoiceCurrency);
}

// The limit is tested against what the customer already owes plus the unpaid part of the new sale.
// The figures run 9000 owed, then 11000 refused, 10000 accepted, and finally 12000 accepted from a
// manager.
TEST_F(CheckoutTest, TheCreditLimitHoldsForACashierAndYieldsToAManager) {
  const auto a = stocked("a", 9000), b = stocked("b", 2000);
  const auto c = customer("cust", 10000);
  // An earlier sale of 90.00 left wholly on account.
  attach(c);
  ring({{a, 1000}});
  logIn(*store, "manager");
  pay({});
  logIn(*store, "cashier");

  // A completed sale clears the buyer as well as the cart, so the customer must be attached again
  // before each new sale on account.
  attach(c);
  ring({{b, 1000}});
  const Written before = written();
  EXPECT_EQ(failure({}),
            "This would take Customer cust to $110.00 owed, over the $100.00 credit limit. Take more of it now, or ask "
            "a manager to complete the sale, or raise the limit under Customers.");
  EXPECT_EQ(written(), before);
  // Within the limit the cashier may sell on account.
  const json within = pay({tender("cash", 1000)});
  // Half of the 2000 is paid, so 1000 goes on account and brings the debt to 10000. That equals
  // the limit and is accepted: only going over it is refused.
  EXPECT_EQ(saleLine(within["sale"]["id"], "1100"), 1000);

  attach(c);
  ring({{b, 1000}});
  logIn(*store, "manager");
  // An empty message means that the sale went through. The customer is already at the limit, so
  // the whole 2000 lies over it and only the manager's login lets it pass.
  EXPECT_EQ(failure({}), "");
}

TEST_F(CheckoutTest, TheCreditLimitCountsASaleInZwgAtItsRate) {
  const auto a = stocked("a", 1000);
  const auto c = customer("cust", 10000);
  rate("USD", "ZWG", 25, 1);
  store->setState([](state::StoreState& s) { sales::editTillSale(s, [](sales::TillSale& t) { t.invoiceCurrency = "ZWG"; }); });
  attach(c);
  ring({{a, 11000}});  // 110.00 USD, 2,750.00 ZWG, all of it on account
  // The limit is in USD cents, so the unpaid 275000 ZWG cents count as 11000. Compared at face
  // value, the debt would look 25 times as large.
  EXPECT_EQ(failure({}),
            "This would take Customer cust to $110.00 owed, over the $100.00 credit limit. Take more of it now, or ask "
            "a manager to complete the sale, or raise the limit under Customers.");
}

TEST_F(CheckoutTest, AnUnpaidPartNeedsACustomer) {
  const auto a = stocked("a", 1000);
  ring({{a, 1000}});
  // One cent short is enough to be refused, since no customer is attached who could owe it.
  EXPECT_EQ(failure({tender("cash", 999)}),
            "This sale is not fully paid. Attach the customer it is owed by before completing it, or take the rest of "
            "the payment.");
}

// Removing the revenue account makes the posting fail after the cart has passed its checks. Sale,
// stock and fiscal day must all roll back together, and the cart must survive for another attempt.
TEST_F(CheckoutTest, AFailureAtTheJournalLeavesNothingOfTheSale) {
  const auto a = stocked("a", 1000);
  t.db().run("DELETE FROM account WHERE business_id = 'biz' AND code = '4000'");
  ring({{a, 2000}});
  const Written before = written();
  // Selling lowers the remaining quantity inside existing layer rows, which a count of rows can't
  // show, so the total itself is kept for comparison.
  const std::int64_t layersBefore = count("SELECT SUM(qty_remaining_milli) AS n FROM stock_layer");
  EXPECT_EQ(failure({tender("cash", 2000)}), "Unknown account code 4000");
  EXPECT_EQ(written(), before);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fiscal_day"), 0);
  EXPECT_EQ(count("SELECT SUM(qty_remaining_milli) AS n FROM stock_layer"), layersBefore);
  EXPECT_EQ(count("SELECT quantity_on_hand_milli AS n FROM inventory WHERE product_id = 'a'"), 10000);
  EXPECT_EQ(sales::tillSale(*store->state()).cart.size(), 1u);
  const auto audit = auditOf("checkout");
  // The audit row outlives the rollback, so it can't be part of the sale's own transaction.
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].outcome, "failed");
}

TEST_F(CheckoutTest, ServicesTouchNoStockAndCostNothing) {
  // A service with no stock and a cost of 900: the sale must neither fail for want of stock nor
  // book that 900 as cost of goods.
  const auto fix = stocked("fix", 2500, 0, 900, "standard", "service");
  ring({{fix, 1000}});
  const std::string saleId = pay({tender("card", 2500)})["sale"]["id"];
  EXPECT_EQ(repo.lineItemsForSale(saleId)[0].cogs, 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_consumption"), 0);
  EXPECT_EQ(saleLine(saleId, "1030"), 2500);
}

TEST_F(CheckoutTest, OnlyATenDigitTinGoesInTheBuyerBlock) {
  const auto a = stocked("a", 1000);
  // One digit too few, one too many, and a letter among ten characters. None of these stops the
  // sale; the receipt merely goes out without the buyer block.
  for (const auto& [tin, block] : std::vector<std::pair<std::string, bool>>{{"1234567890", true}, {"123456789", false},
                                                                            {"12345678901", false}, {"12345x7890", false}}) {
    SCOPED_TRACE(tin);
    attach(customer("c" + tin, 0, tin));
    ring({{a, 1000}});
    const std::string saleId = pay({tender("cash", 1000)})["sale"]["id"];
    const auto payload = t.db().queryOne("SELECT payload_json FROM fiscal_receipt WHERE sale_id = ?1", {saleId})->text("payload_json");
    EXPECT_EQ(payload.find("buyerData") != std::string::npos, block);
  }
}

TEST_F(CheckoutTest, TheLinkOfASaleAtMidnightIsDatedFromItsReceiptDate) {
  const auto key = fiscal::testing::makeTestKey();
  t.db().run("UPDATE till SET qr_url = 'https://verify.example/', fiscal_device_id = 321 WHERE id = 'till'");
  store->reloadContext();
  // The key goes into a copy of the context that then replaces the old one, so snapshots already
  // taken stay unchanged. This has to follow the reload, because the copy must carry the till's
  // new link address and device number.
  store->setState([&](state::StoreState& s) {
    auto next = std::make_shared<state::LoadedContext>(*s.context);
    next->slots.set(fiscal::SIGNING_KEY, fiscal::SigningKey::fromPkcs8(key.pkcs8Base64));
    s.context = std::move(next);
  });
  const auto a = stocked("a", 1000);
  clock.set("2026-03-05T21:59:59.000Z");  // 23:59:59 in Harare
  ring({{a, 1000}});
  // The day opens at this very second, so the receipt is dated the second after: midnight.
  const std::string saleId = pay({tender("cash", 1000)})["sale"]["id"];
  // Only the receipt moves past midnight. The sale keeps the time it was rung up, so the two can
  // fall on different days.
  EXPECT_EQ(repo.saleById(saleId)->timestamp, "2026-03-05T21:59:59.000Z");
  const auto row = t.db().queryOne("SELECT receipt_date, qr_code FROM fiscal_receipt WHERE sale_id = ?1", {saleId});
  EXPECT_EQ(row->text("receipt_date"), "2026-03-06T00:00:00");
  // <device, 10 digits><ddMMyyyy of the receipt date><global number, 10 digits><code>
  EXPECT_NE(row->text("qr_code").find("https://verify.example/000000032106032026"), std::string::npos)
      << row->text("qr_code");
}

// A calling subsystem's own work runs in the sale's transaction: undone with the sale, and
// undoing the sale when it fails.
TEST_F(CheckoutTest, TheCallersWorkStandsOrFallsWithTheSale) {
  // This test calls the checkout directly, without the store, so the request must supply what the
  // store would otherwise provide: business, branch, till, staff, cart and dates.
  const auto a = stocked("a", 1000);
  sales::CheckoutRequest req;
  req.business = *repo.getBusiness();
  req.branchId = "branch";
  req.till = *repo.getTill("till");
  req.staff = person("cashier");
  req.cart = {sales::cartLineFromJson(sales::cartLineJson({a, 1000, 1000, 0, {}, {}, {}, {}}))};
  req.timestamp = "2026-03-05T08:00:00.000Z";
  req.today = "2026-03-05";
  const std::vector<sales::Tender> cash = {{"cash", "manual", 1000, "USD", std::nullopt}};
  auto note = [](data::DbHandle& tx, const sales::SaleView& view) {
    tx.run("INSERT INTO staff_setting (staff_id, key, value, updated_at) VALUES ('cashier', ?1, 'x', 'now')", {view.sale.id});
  };
  const Written before = written();

  sales::CheckoutOptions throwing;
  // The row is written before the throw, so an empty table afterwards proves a rollback and not
  // merely that nothing was tried.
  throwing.within = [&](data::DbHandle& tx, const sales::SaleView& view) {
    note(tx, view);
    throw std::runtime_error("That certificate has already been invoiced.");
  };
  try {
    sales::checkout(t.db(), req, cash, throwing);
    ADD_FAILURE() << "the sale stood";
  } catch (const std::runtime_error& e) {
    // The caller's own message comes out of the checkout unchanged, so it can be shown as it
    // stands.
    EXPECT_STREQ(e.what(), "That certificate has already been invoiced.");
  }
  EXPECT_EQ(written(), before);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM staff_setting"), 0);

  sales::CheckoutOptions noting;
  noting.within = note;
  // The reverse case: the caller's work succeeds but the cash account is gone, so the posting
  // fails and must take the caller's row with it.
  t.db().run("DELETE FROM account WHERE business_id = 'biz' AND code = '1000'");
  EXPECT_THROW(sales::checkout(t.db(), req, cash, noting), std::exception);
  EXPECT_EQ(written(), before);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM staff_setting"), 0);

  // Puts the missing account back. The same request then goes through, since the two failed
  // attempts left nothing behind that could clash with it.
  books::AccountingService(t.db()).ensureChartOfAccounts("biz");
  const auto view = sales::checkout(t.db(), req, cash, noting);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM staff_setting"), 1);
  EXPECT_TRUE(view.sale.fiscalReceiptNo);
}

TEST_F(CheckoutTest, AQuotationInZwgIsInvoicedInZwg) {
  const auto a = stocked("a", 1000);
  sales::CartLine quoted{a, 1000, 30000, 0, {}, {}, {}, std::string("ZWG")};
  store->setState([&](state::StoreState& s) { sales::editTillSale(s, [&](sales::TillSale& t) { t.cart = {quoted}; }); });
  // No rate has been captured yet, but the refusal speaks of the quoted currency, so that check
  // comes before any rate is looked up.
  EXPECT_EQ(failure({tender("cash", 30000, "ZWG")}),
            "Product a was quoted in ZWG, so this sale is invoiced in ZWG. Switch the invoice back to ZWG.");
  rate("USD", "ZWG", 25, 1);
  store->setState([](state::StoreState& s) { sales::editTillSale(s, [](sales::TillSale& t) { t.invoiceCurrency = "ZWG"; }); });
  const json view = pay({tender("cash", 30000, "ZWG")});
  // Converting the quoted 30000 again at 25 would have asked for 750000.
  EXPECT_EQ(view["sale"]["grand_total"], 30000);  // the quoted price as it stands, not converted again
  store->setState([](state::StoreState& s) { sales::editTillSale(s, [](sales::TillSale& t) { t.cart.clear(); }); });
  EXPECT_EQ(failure({tender("cash", 100)}), "There is nothing in this sale yet.");
}

TEST_F(CheckoutTest, TheTillMustBeReady) {
  const auto a = stocked("a", 1000);
  ring({{a, 1000}});
  // No till in the context: the sale cannot be written anywhere.
  store->setState([](state::StoreState& s) {
    // The till is taken out of a copy of the context, and the copy is swapped in; the cart stays
    // filled, so the missing till is the only reason to refuse.
    auto loaded = std::make_shared<state::LoadedContext>(*s.context);
    loaded->till.reset();
    s.context = loaded;
  });
  EXPECT_EQ(failure({tender("cash", 1000)}), "Till is not ready");
}

// A sale names the products whose stock it changed, so Products & Pricing moves its count at
// reorder level on by those alone: after each sale it is what a reading of every figure says.
TEST_F(CheckoutTest, TheReorderCountAfterEachSaleIsWhatEveryFigureSays) {
  // With a level of 4000 on a and b, only b starts low, at 3000. The sales then take a through
  // 5000, 4000 and 3000, b to 2000 and c to nothing.
  const auto a = stocked("a", 100, 6000), b = stocked("b", 100, 3000), c = stocked("c", 100, 9000);
  t.db().run("UPDATE inventory SET reorder_level_milli = 4000 WHERE product_id IN ('a', 'b')");
  store->reloadContext();
  const auto reorderCount = [&](bool everyFigure) {
    state::StoreState st = *store->state();
    st.currentStaff = person("owner");
    // Dropping the kept reading from a copy makes the screen count from every stock figure. With
    // false, the count rests on whatever reading the sales have carried forward.
    if (everyFigure) {
      auto loaded = std::make_shared<state::LoadedContext>(st.loaded());
      loaded->stockRead.reset();
      st.context = loaded;
    }
    return stock::productsScreenView(st, json::object())["figures"][1]["value"].get<std::string>();
  };
  EXPECT_EQ(reorderCount(false), "1");
  const struct {
    std::vector<std::pair<data::Product, std::int64_t>> lines;
    const char* low;
  } sales[] = {
      {{{a, 1000}, {c, 1000}}, "1"},  // a: 5.000 of its 4.000
      {{{a, 1000}}, "2"},             // a: 4.000, at its level
      {{{a, 1000}, {b, 1000}}, "2"},  // both below theirs
      {{{c, 8000}}, "2"},             // c has no level
  };
  for (std::size_t i = 0; i < std::size(sales); ++i) {
    ring(sales[i].lines);
    pay({tender("cash", 10000)});
    const auto& read = store->state()->loaded().stockRead;
    // Without a reading carried over from the sale, both counts below would come from the full
    // figures and their agreement would prove nothing.
    ASSERT_TRUE(read && read->from) << i;
    EXPECT_EQ(reorderCount(false), sales[i].low) << i;
    EXPECT_EQ(reorderCount(true), sales[i].low) << i;
  }
}

}  // namespace
}  // namespace kestro::testing
