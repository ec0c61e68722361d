/*
 * Receives deliveries into a test database, corrects or edits them, and checks that stock layers,
 * journal entries and receipt rows agree. receiveGoods returns the receipt and entry ids; the
 * receipt id then goes to correctDelivery, which reverses the delivery and enters it again, or to
 * editDeliveryDetails, which changes the row itself. Quantities are thousandths of a unit, money
 * is in cents, and a unit cost is cents per whole unit. receiveGoods refuses bad input by throwing
 * StockError, while the other two return the sentence in their error field.
 */
#include "app/stock/goods_receipts.h"

#include <gtest/gtest.h>

#include "app/stock/stock_error.h"
#include "tests/stock/purchases_fixture.h"

namespace kestro::stock {
namespace {

class GoodsReceiptsTest : public testing::PurchasesTest {
 protected:
  // One product for each VAT treatment. The last figure is the cost price in cents, used when a
  // receipt gives no cost or a sale runs past the stock.
  void SetUp() override {
    PurchasesTest::SetUp();
    addProduct("cement", "Cement 50kg", "standard", 150);
    addProduct("seed", "Maize seed", "exempt", 100);
    addProduct("bread", "Bread", "zero-rated", 80);
  }

  // Buying on credit needs a supplier name, so a test of another refusal can start from these
  // options and break one field.
  static ReceiveGoodsOptions onCredit(bool charged = true) {
    ReceiveGoodsOptions o;
    o.paidFrom = "payable";
    o.supplierName = "Bulawayo Cement";
    o.supplierVatNumber = "100500600";
    o.supplierChargedVat = charged;
    return o;
  }

  // For receipts that should succeed: an empty result fails the test but lets it run on with a
  // blank GoodsReceived. A StockError is not caught here, so refusal tests call receiveGoods
  // themselves.
  GoodsReceived receive(const std::string& product, std::int64_t qty, std::optional<std::int64_t> cost,
                        const ReceiveGoodsOptions& o) {
    const auto r = receiveGoods(db(), scope, product, qty, cost, o);
    EXPECT_TRUE(r);
    return r.value_or(GoodsReceived{});
  }

  // Lists layers as quantity@unit cost, in the order the service gives them: "4000@200" is 4 units
  // at 2.00. Used-up and oversold layers do not appear, so an empty string means nothing is held.
  std::string layersOf(const std::string& product) {
    std::string out;
    for (const StockLayer& l : StockLayerService(db()).layersFor(product, "branch")) {
      if (!out.empty()) out += " ";
      out += std::to_string(l.qty_remaining) + "@" + std::to_string(l.unit_cost);
    }
    return out;
  }

  // net and vat are the corrected totals for the whole delivery, not differences from the old
  // ones. No quantity is set; the corrected receipt keeps that of the original.
  DeliveryCorrection correction(const std::string& id, std::int64_t net, std::int64_t vat) {
    DeliveryCorrection c;
    c.id = id;
    c.reason = "Invoice misread";
    c.netMinor = net;
    c.vatMinor = vat;
    c.vatClaimable = true;
    c.paidFrom = "payable";
    c.supplierName = "Bulawayo Cement";
    c.supplierVatNumber = "100500600";
    return c;
  }
};

// Ten units at 200 make 2000 net, and 15.5 % of that is 310. A registered business claims the 310
// apart from the stock, so the layer stays at 200; an unregistered one bears it as cost, (2000 +
// 310) / 10 = 231. Journal strings read account:debit:credit.
TEST_F(GoodsReceiptsTest, TheVatRuleAndTheLayerCost) {
  struct Case {
    std::string what;
    bool registered;
    std::string product;
    bool charged;
    std::int64_t vat;
    bool claimable;
    std::int64_t layerCost;
    std::string journal;
  };
  const Case cases[] = {
      {"registered and claiming", true, "cement", true, 310, true, 200, "1200:2000:0 1300:310:0 2000:0:2310"},
      {"not registered", false, "cement", true, 310, false, 231, "1200:2310:0 2000:0:2310"},
      {"zero-rated, box ticked", true, "bread", true, 0, false, 200, "1200:2000:0 2000:0:2000"},
      {"exempt, box ticked", true, "seed", true, 0, false, 200, "1200:2000:0 2000:0:2000"},
      {"supplier charged none", true, "cement", false, 0, false, 200, "1200:2000:0 2000:0:2000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one database, so registration is set afresh for each, and the check of
    // shelves against books covers all receipts so far.
    setVatRegistered(c.registered);
    const GoodsReceived r = receive(c.product, 10000, 200, onCredit(c.charged));
    EXPECT_EQ(r.netMinor, 2000);
    EXPECT_EQ(r.vatMinor, c.vat);
    EXPECT_EQ(r.vatClaimable, c.claimable);
    EXPECT_EQ(r.layerUnitCost, c.layerCost);
    EXPECT_EQ(linesOf(r.entryId), c.journal);
    EXPECT_FALSE(r.gapEntryId);
    const GoodsReceipt row = *GoodsReceiptService(db()).goodsReceipt(r.receiptId);
    EXPECT_EQ(row.grossAmount, 2000 + c.vat);
    EXPECT_EQ(row.qtyMilli, 10000);
    EXPECT_EQ(row.date, "2026-03-05");
    EXPECT_EQ(row.paidFrom, "payable");
    EXPECT_TRUE(row.supplierId);
    expectShelvesAgreeWithBooks();
  }
  EXPECT_EQ(rows("supplier"), 1);  // found again by name each time
  // Receiving also moves the product's cost price, here from 150 to the 200 of the latest cement
  // receipt.
  EXPECT_EQ(repos.productById("cement")->costPrice, 200);
}

// The sale took 5 × 100 = 500 out of the stock account with nothing on the shelves. The refill
// adds 5 × 120 = 600 but only fills the hole, leaving 100 in the books against empty shelves. The
// second entry moves that 100 to account 5100, and gapMinor is -100 because the books come down.
TEST_F(GoodsReceiptsTest, AnOversoldRefillSettlesTheGapToTheShelves) {
  sell("seed", 5000);  // 5 short, at the cost price of 100
  ASSERT_EQ(layersOf("seed"), "");
  ReceiveGoodsOptions cash;
  cash.paidFrom = "cash";
  const GoodsReceived r = receive("seed", 5000, 120, cash);
  EXPECT_EQ(r.gapMinor, -100);
  EXPECT_EQ(layersOf("seed"), "");  // the refill filled the oversold layer: no new layer
  EXPECT_EQ(linesOf(r.entryId), "1200:600:0 1000:0:600");
  ASSERT_TRUE(r.gapEntryId);
  EXPECT_EQ(linesOf(*r.gapEntryId), "5100:100:0 1200:0:100");
  EXPECT_EQ(books.journalAsDraft(*r.gapEntryId)->memo, "Stock cost settled to what the shelves hold: Maize seed");
  EXPECT_EQ(shelves(), 0);
  expectShelvesAgreeWithBooks();
}

// Each case breaks one rule. Default options meet the same refusal as a nameless credit purchase,
// so an unset paidFrom is not taken as cash.
TEST_F(GoodsReceiptsTest, RefusalsComeBeforeAnyWrite) {
  ReceiveGoodsOptions nobody;
  nobody.paidFrom = "payable";
  ReceiveGoodsOptions negative = onCredit();
  negative.netMinor = -1;
  ReceiveGoodsOptions card = onCredit();
  card.paidFrom = "card";
  struct Case {
    std::string product;
    std::int64_t qty;
    std::optional<std::int64_t> cost;
    ReceiveGoodsOptions options;
    std::string error;
  };
  const Case cases[] = {
      {"cement", 10000, 200, nobody,
       "Name the supplier. Goods bought on credit are owed to somebody, and the supplier accounts need "
       "to know who."},
      {"cement", 10000, 200, ReceiveGoodsOptions{},
       "Name the supplier. Goods bought on credit are owed to somebody, and the supplier accounts need "
       "to know who."},
      {"cement", 0, 200, onCredit(), "Say how many arrived."},
      {"cement", -2000, 200, onCredit(), "Say how many arrived."},
      {"cement", 1000, -5, onCredit(), "A cost cannot be below nothing."},
      {"cement", 1000, 200, negative, "The invoice amount cannot be below nothing."},
      {"cement", 1000, 200, card, "Say how it was paid: cash, bank, mobile money or on credit."},
      {"ghost", 1000, 200, onCredit(), "That product is not one of this business's products, so nothing was received."},
  };
  for (const Case& c : cases) {
    // Only StockError counts as a refusal; any other exception escapes and fails the test.
    try {
      receiveGoods(db(), scope, c.product, c.qty, c.cost, c.options);
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const StockError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // Supplier is counted too, since most cases name one that a late check would already have saved.
  for (const std::string table : {"goods_receipt", "stock_layer", "journal_entry", "supplier"}) {
    EXPECT_EQ(rows(table), 0) << table;
  }
  // The unchanged 150 also matters below, where a receipt without a cost comes to 10 × 150 = 1500.
  EXPECT_EQ(repos.productById("cement")->costPrice, 150);

  ReceiveGoodsOptions cash;
  cash.paidFrom = "cash";
  const GoodsReceived r = receive("cement", 10000, std::nullopt, cash);  // no supplier needed
  EXPECT_EQ(r.netMinor, 1500);  // at the product's cost price
  EXPECT_FALSE(GoodsReceiptService(db()).goodsReceipt(r.receiptId)->supplierId);
  EXPECT_EQ(rows("supplier"), 0);
  // A scope whose second field is unset gives an empty result, not a StockError.
  EXPECT_FALSE(receiveGoods(db(), StockScope{"biz", std::nullopt, "owner"}, "cement", 1000, 1, cash));
}

// netMinor is the net for the whole line: 3 bags at 900 make 2700, and over 30 units that is 90
// each, equal to the unit cost passed in. The boughtAs text follows the product name in the memo.
TEST_F(GoodsReceiptsTest, AnInvoiceAmountSetsTheLayerCost) {
  ReceiveGoodsOptions o = onCredit();
  o.netMinor = 2700;
  o.boughtAs = "3 x Bag of 10 kg at $9.00";
  const GoodsReceived r = receive("cement", 30000, 90, o);
  EXPECT_EQ(r.layerUnitCost, 90);
  EXPECT_EQ(r.vatMinor, 419);  // 2700 × 15.5 % = 418.5, to the nearest cent
  EXPECT_EQ(books.journalAsDraft(r.entryId)->memo, "Goods received: Cement 50kg, 3 x Bag of 10 kg at $9.00");
  expectShelvesAgreeWithBooks();
}

// The net rises from 2000 to 2500. All 10 units are still held, so each takes 50 of the extra 500
// and nothing goes to cost of sales. Credits show as negative balances: -2888 is the 2500 plus 388
// now owed.
TEST_F(GoodsReceiptsTest, CorrectionWithAllStockHeldGoesIntoTheLayers) {
  const GoodsReceived r = receive("cement", 10000, 200, onCredit());
  const DeliveryCorrected c = correctDelivery(db(), scope, correction(r.receiptId, 2500, 388));
  ASSERT_TRUE(c.ok) << c.error.value_or("");
  EXPECT_EQ(c.toCostOfSales, 0);
  EXPECT_EQ(c.date, "2026-03-05");
  EXPECT_FALSE(c.datedToday);
  EXPECT_EQ(layersOf("cement"), "10000@250");
  EXPECT_EQ(balance("1300"), 388);
  EXPECT_EQ(balance("2000"), -2888);
  expectShelvesAgreeWithBooks();

  // A correction leaves three rows: the original, a reversal with negative amounts and no
  // quantity, and the corrected version. The original points forward through correctedById; the
  // other two point back through correctsId.
  GoodsReceiptService receipts(db());
  const GoodsReceipt replaced = *receipts.goodsReceipt(r.receiptId);
  EXPECT_EQ(replaced.correctedById.value_or(""), c.correctedId);
  const GoodsReceipt corrected = *receipts.goodsReceipt(c.correctedId);
  EXPECT_EQ(corrected.correctsId.value_or(""), r.receiptId);
  EXPECT_EQ(corrected.qtyMilli, 10000);
  const auto reversing = db().queryOne(
      "SELECT id, net_amount, qty_milli, corrects_id FROM goods_receipt WHERE gross_amount < 0");
  EXPECT_EQ(reversing->integer("net_amount"), -2000);
  EXPECT_TRUE(reversing->isNull("qty_milli"));
  EXPECT_EQ(reversing->text("corrects_id"), r.receiptId);

  const auto audit = db().queryOne("SELECT detail, changes_json FROM audit_log WHERE action = 'correctDelivery'");
  EXPECT_EQ(audit->text("detail"), "Corrected a delivery: \"Invoice misread\". Reversed and entered again.");
  EXPECT_NE(audit->text("changes_json").find(R"({"field":"Cost before VAT","from":"20.00","to":"25.00"})"),
            std::string::npos);

  // Neither the replaced original nor the reversal can be corrected, so one delivery cannot be
  // reversed twice.
  EXPECT_EQ(correctDelivery(db(), scope, correction(r.receiptId, 2600, 0)).error.value_or(""),
            "This delivery was corrected already. Correct the version that replaced it.");
  EXPECT_EQ(correctDelivery(db(), scope, correction(reversing->text("id"), 2600, 0)).error.value_or(""),
            "This line reverses another; it is not corrected itself.");
}

// The extra 500 is shared by what is left of this delivery. With 4 of 10 units held, 200 goes onto
// the layer, raising it by 50 to 250, and the 300 for the 6 sold goes to cost of sales.
TEST_F(GoodsReceiptsTest, CorrectionWithPartSoldSplitsBetweenLayersAndCostOfSales) {
  ReceiveGoodsOptions cash;
  cash.paidFrom = "cash";
  receive("cement", 5000, 100, cash);  // older stock, sold first
  const GoodsReceived r = receive("cement", 10000, 200, onCredit());
  sell("cement", 11000);  // the older 5 and 6 of the delivery: 4 of its 10 left
  ASSERT_EQ(layersOf("cement"), "4000@200");
  expectShelvesAgreeWithBooks();

  const DeliveryCorrected c = correctDelivery(db(), scope, correction(r.receiptId, 2500, 388));
  ASSERT_TRUE(c.ok) << c.error.value_or("");
  EXPECT_EQ(layersOf("cement"), "4000@250");  // 40 % of the 500 onto the 4 still held
  EXPECT_EQ(c.toCostOfSales, 300);
  expectShelvesAgreeWithBooks();
  // The source filter picks out the correction's own entry among postings to account 5000.
  const auto cogs = db().queryOne(
      "SELECT e.memo AS memo FROM journal_entry e JOIN journal_line l ON l.entry_id = e.id "
      "JOIN account a ON a.id = l.account_id WHERE a.code = '5000' AND e.source = 'adjustment'");
  EXPECT_EQ(cogs->text("memo"), "Delivery corrected: the share already sold, at the corrected cost (Invoice misread)");
  const auto audit = db().queryOne("SELECT detail FROM audit_log WHERE action = 'correctDelivery'");
  EXPECT_EQ(audit->text("detail"),
            "Corrected a delivery: \"Invoice misread\". Reversed and entered again; 3.00 added to cost of "
            "sales for the part already sold.");
}

// The receipt is moved into February by hand because receiving dates it by the clock. Its journal
// entry keeps the March date, which is why no entry may carry another date at the end.
TEST_F(GoodsReceiptsTest, CorrectionOfAFiledPeriodIsDatedToday) {
  const GoodsReceived r = receive("cement", 10000, 200, onCredit());
  db().run("UPDATE goods_receipt SET date = '2026-02-12' WHERE id = ?1", {r.receiptId});
  db().run("INSERT INTO tax_filing (id, business_id, tax_head, period_label, filed_on) "
           "VALUES ('f1', 'biz', 'vat7', 'February 2026', '2026-03-01')");
  const DeliveryCorrected c = correctDelivery(db(), scope, correction(r.receiptId, 1800, 279));
  ASSERT_TRUE(c.ok) << c.error.value_or("");
  EXPECT_EQ(c.date, "2026-03-05");
  EXPECT_EQ(c.datedToday.value_or(""),
            "The VAT return for February 2026 is recorded as filed. The correction is dated today, so the "
            "filed figures are not rewritten.");
  // The two are the reversal and the corrected version; the original stays in February.
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM goods_receipt WHERE date = '2026-03-05'")->integer("n"), 2);
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM journal_entry WHERE date <> '2026-03-05'")->integer("n"), 0);
  expectShelvesAgreeWithBooks();
  EXPECT_NE(db().queryOne("SELECT detail FROM audit_log WHERE action = 'correctDelivery'")->text("detail")
                .find("Reversed and entered again, dated today."),
            std::string::npos);
}

// Every input but the last fails a check on its own fields. The last is well formed, with a VAT of
// zero allowed, and fails only when the delivery is looked up.
TEST_F(GoodsReceiptsTest, CorrectionChecksComeBeforeAnyRead) {
  const GoodsReceived r = receive("cement", 10000, 200, onCredit());
  // Counted after the receipt, so its own entry is not mistaken for one made by a refused
  // correction.
  const std::int64_t entries = rows("journal_entry");
  struct Case {
    DeliveryCorrection input;
    std::string error;
  };
  DeliveryCorrection noReason = correction(r.receiptId, 100, 0);
  noReason.reason = "ab";
  DeliveryCorrection noSupplier = correction(r.receiptId, 100, 0);
  noSupplier.supplierName = " ";
  DeliveryCorrection badVat = correction(r.receiptId, 100, 0);
  badVat.supplierVatNumber = "12 34";
  const Case cases[] = {
      {noReason, "Say why it is being corrected. The reason is kept with it in the audit trail."},
      {correction(r.receiptId, 0, 0), "Enter the corrected cost before VAT, above zero, and its VAT."},
      {correction(r.receiptId, 100, -1), "Enter the corrected cost before VAT, above zero, and its VAT."},
      {noSupplier, "Name the supplier. Goods bought on credit are owed to somebody."},
      {badVat, "VAT number must be digits only"},
      {correction("nope", 100, 0), "That delivery is no longer on record."},
  };
  for (const Case& c : cases) EXPECT_EQ(correctDelivery(db(), scope, c.input).error.value_or(""), c.error);
  EXPECT_EQ(rows("journal_entry"), entries);
  EXPECT_EQ(rows("goods_receipt"), 1);
}

// The braces hold receipt id, invoice number, supplier VAT number and reason. Values are compared
// after trimming, and an empty VAT number equals an absent one, so the second call finds no
// changes.
TEST_F(GoodsReceiptsTest, DetailsChangeInPlace) {
  ReceiveGoodsOptions o = onCredit();
  o.invoiceNo = "BC-101";
  // Starts without a VAT number, so adding one later counts as the second change beside the
  // invoice number.
  o.supplierVatNumber.reset();
  const GoodsReceived r = receive("cement", 10000, 200, o);
  EXPECT_EQ(editDeliveryDetails(db(), scope, {r.receiptId, "BC-101", "1234", ""}).error.value_or(""),
            "VAT number must be exactly 9 digits (this one has 4)");
  EXPECT_EQ(editDeliveryDetails(db(), scope, {r.receiptId, " BC-101 ", "", ""}).changes, 0);
  const DetailsChangeResult d = editDeliveryDetails(db(), scope, {r.receiptId, "BC-110", "100200300", "Typo"});
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.changes, 2);
  const GoodsReceipt row = *GoodsReceiptService(db()).goodsReceipt(r.receiptId);
  EXPECT_EQ(row.invoiceNo.value_or(""), "BC-110");
  EXPECT_EQ(row.supplierVatNumber.value_or(""), "100200300");
  // The audit line names the delivery by its old invoice number, the one it had before the edit.
  EXPECT_EQ(db().queryOne("SELECT detail FROM audit_log WHERE action = 'editDeliveryDetails'")->text("detail"),
            "Changed the details of a delivery, invoice BC-101: \"Typo\"");
  EXPECT_EQ(editDeliveryDetails(db(), StockScope{}, {r.receiptId, "", "", ""}).error.value_or(""),
            "No business is open.");
}

// The quantity limit of 10,000,000,000 units is 10^13 thousandths and the amount limit is 10^13
// cents, so those cases are one over. In the last case both figures sit exactly on their limits
// and pass alone, but their product would not fit in 64 bits, so the total needs its own check.
TEST_F(GoodsReceiptsTest, RefusedReceiptsWriteNothing) {
  struct Case {
    std::string what;
    std::string expiry;
    std::int64_t qty;
    std::int64_t cost;
    std::string sentence;
  };
  const Case cases[] = {
      {"a day written the other way round", "31/03/2026", 10000, 200,
       "Type the expiry date as year, month and day, for example 2026-03-31."},
      {"a day the month lacks", "2026-02-30", 10000, 200,
       "Type the expiry date as year, month and day, for example 2026-03-31."},
      {"a quantity beyond the bounds", "", 10'000'000'000'001, 200, "A quantity can be at most 10,000,000,000."},
      {"a cost beyond the bounds", "", 10000, 10'000'000'000'001, "An amount can be at most 100,000,000,000.00."},
      {"a delivery worth more than any amount", "", 10'000'000'000'000, 10'000'000'000'000,
       "The delivery would be worth more than 100,000,000,000.00. Check the quantity and the cost."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiveGoodsOptions o = onCredit();
    // An empty string here means the case has no expiry, and the option stays unset.
    if (!c.expiry.empty()) o.expiry = c.expiry;
    try {
      receiveGoods(db(), scope, "cement", c.qty, c.cost, o);
      ADD_FAILURE() << "received";
    } catch (const StockError& e) {
      EXPECT_EQ(e.what(), c.sentence);
    }
  }
  // A line break inside the invoice number is refused as well, and the counts below cover this
  // attempt too.
  ReceiveGoodsOptions crlf = onCredit();
  crlf.invoiceNo = "INV-1\r\nX";
  EXPECT_THROW(receiveGoods(db(), scope, "cement", 10000, 200, crlf), StockError);

  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM goods_receipt")->integer("n"), 0);
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM stock_layer")->integer("n"), 0);
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM journal_entry")->integer("n"), 0);
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM supplier")->integer("n"), 0);

  // A real day is kept as typed, so FEFO draws it in turn.
  ReceiveGoodsOptions dated = onCredit();
  dated.expiry = "2026-03-31";
  receive("cement", 10000, 200, dated);
  // No filter is needed: the refused receipts left no layers, so this is the only one.
  EXPECT_EQ(db().queryOne("SELECT expiry_date FROM stock_layer")->text("expiry_date"), "2026-03-31");
}

// The receipt takes its date from the clock, and the rate follows that date: 2000 at 15 % is 300,
// while the same delivery in March 2026 gives 310. The clock must therefore be set before each
// receipt.
TEST_F(GoodsReceiptsTest, TheVatOfADeliveryIsTheRateInForceOnItsDate) {
  setVatRegistered(true);
  // 1 June 2025: the standard rate was 15 %, not today's 15.5 %.
  clock.set("2025-06-01T08:00:00.000Z");
  const GoodsReceived r = receive("cement", 10000, 200, onCredit());
  EXPECT_EQ(r.netMinor, 2000);
  EXPECT_EQ(r.vatMinor, 300);
  clock.set("2026-03-05T08:00:00.000Z");
  EXPECT_EQ(receive("cement", 10000, 200, onCredit()).vatMinor, 310);
}

}  // namespace
}  // namespace kestro::stock
