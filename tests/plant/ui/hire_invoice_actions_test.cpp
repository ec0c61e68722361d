// Hires invoiced through the real checkout: the price that gives back the charge as the net, the
// invoices of one note numbered in turn with nothing charged twice, the till's own sale left alone,
// a failure that takes everything back, a deposit set against the final invoice and the rest paid
// back, two invoicings of one note at once, the month end, and a machine by the meter.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/books/statements.h"
#include "app/plant/hire_invoice.h"
#include "app/plant/ui/hire_invoice_actions.h"
#include "app/plant/ui/plant_module.h"
#include "app/plant/ui/plant_scope.h"
#include "app/sales/ui/account_sale.h"
#include "tests/sales/checkout_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Runs hire invoices through the checkout, with the plant module added to the checkout's own, and
// checks the sale, the invoice rows, the deposit and the journals against each other. The usual
// path is a machine, a dispatch note, perhaps a deposit, a return, then the invoice; the helpers
// pass on the ids that link these steps. The store, its till cart and the database are shared by
// the steps of a test, so several tests also check that the cart ends empty. After each test the
// books must still balance.
class HireInvoiceTest : public CheckoutTest {
 protected:
  // Keeps the checkout's modules and adds the plant one, so that a single store answers both the
  // hire actions and the till actions.
  std::vector<const state::Module*> modules() override {
    auto list = CheckoutTest::modules();
    add(list, plant::plantModule());
    return list;
  }
  void SetUp() override {
    CheckoutTest::SetUp();
    customer("c1");
    logIn(*store, "owner");
    // Set after the dates the tests use for returns and month ends, so those days have already
    // ended when they are invoiced.
    clock.set("2026-03-10T08:00:00.000Z");
  }
  // Checked for every test, including those where an invoice is refused or fails, so a half-posted
  // journal shows up even if the test itself did not look for it. It reads the database before the
  // base class tears down.
  void TearDown() override {
    books::AccountingService accounting(t.db());
    EXPECT_TRUE(books::trialBalance(accounting.balances("biz")).balanced);
    CheckoutTest::TearDown();
  }
  json act(const std::string& action, json args) { return store->call(action, std::move(args)); }
  // EXPECT is used because ASSERT cannot be used in a function that returns a value. On failure
  // the test goes on with an empty id, so the first failure reported is the one to read.
  std::string item(json fields) {
    const json r = act("saveEquipment", json::array({std::move(fields)}));
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r.value("id", "");
  }
  std::string machine(const std::string& fleet, std::int64_t dayRate) {
    return item({{"fleet_no", fleet}, {"name", "Excavator"}, {"day_rate_minor", dayRate}});
  }
  // Sends one machine on one line, which lineOf and bringBack count on.
  std::string sendOut(const std::string& equipmentId, const std::string& outAt) {
    const json r = act("createDispatch", json::array({{{"destKind", "customer"},
                                                       {"customerId", "c1"},
                                                       {"outAt", outAt},
                                                       {"dueBackOn", "2026-04-30"},
                                                       {"lines", json::array({{{"equipmentId", equipmentId}}})}}}));
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r.value("id", "");
  }
  // Takes one row with no order, so it suits notes with a single line. The optional is read
  // unchecked: the note must exist.
  std::string lineOf(const std::string& dispatchId) {
    return t.db().queryOne("SELECT id FROM dispatch_line WHERE dispatch_id = ?1", {dispatchId})->text("id");
  }
  // Fields in more are laid over the return line, so they can add damage or a meter reading, or
  // replace the quantity. The ASSERT here ends this helper but not the test that called it.
  void bringBack(const std::string& dispatchId, const std::string& backAt, json more = json::object()) {
    json line{{"dispatchLineId", lineOf(dispatchId)}, {"qty", 1}};
    for (auto& [k, v] : more.items()) line[k] = v;
    const json r = act("createReturn",
                       json::array({{{"dispatchId", dispatchId}, {"backAt", backAt}, {"lines", json::array({line})}}}));
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
  }
  // A null day asks for the final invoice, which needs everything back; a date asks for an invoice
  // to the end of that day.
  json invoice(const std::string& dispatchId, json day = nullptr) {
    return act("invoiceHire", json::array({dispatchId, std::move(day)}));
  }
  std::string deposit(const std::string& dispatchId, std::int64_t amount) {
    const json r = act("takeHireDeposit", json::array({dispatchId, {{"date", "2026-03-01"}, {"amountMinor", amount},
                                                                     {"paidFrom", "bank"}}}));
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r.value("id", "");
  }
  std::size_t cartSize() { return sales::tillSale(*store->state()).cart.size(); }
  // The text is put straight after FROM, so it may carry a WHERE clause as well as the table name.
  std::int64_t n(const std::string& sql) { return count("SELECT COUNT(*) AS n FROM " + sql); }
  // A journal's lines as code and signed amount, debits positive, by code.
  using Lines = std::vector<std::pair<std::string, std::int64_t>>;
  // The order by code matters, as the tests compare the whole list with one written in that order.
  // Credits come out negative.
  Lines entry(const std::string& entryId) {
    Lines out;
    for (const auto& r : t.db().query("SELECT a.code AS code, l.debit - l.credit AS amount FROM journal_line l JOIN "
                                      "account a ON a.id = l.account_id WHERE l.entry_id = ?1 ORDER BY a.code",
                                      {entryId})) {
      out.emplace_back(r.text("code"), r.integer("amount"));
    }
    return out;
  }
  void vatInclusive() {
    setBusiness([](data::Business& b) {
      b.vatRegistered = true;
      b.vatNumber = "123456789";
      b.pricesIncludeVat = true;
    });
  }
};

// One day at 100000 with 15500 VAT makes 115500. The cart needs the price with VAT in it, while
// the hire invoice must still show the exact net.
TEST_F(HireInvoiceTest, WithPricesIncludingVatTheCartCarriesTheChargeAndItsVatAndTheInvoiceKeepsTheNet) {
  vatInclusive();
  const std::string dn = sendOut(machine("EX-01", 100000), "2026-03-01T08:00");
  bringBack(dn, "2026-03-02T08:00");
  const json r = invoice(dn);
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r["totalMinor"], 115500);
  EXPECT_EQ(r["depositAppliedMinor"], 0);
  const std::string saleId = r["saleId"];
  const auto line = t.db().queryOne(
      "SELECT l.unit_price, l.line_total, l.vat_amount, p.sku FROM sale_line_item l JOIN product p ON p.id = "
      "l.product_id WHERE l.sale_id = ?1",
      {saleId});
  EXPECT_EQ(line->integer("line_total"), 115500);  // rung up at 1,155.00
  EXPECT_EQ(line->integer("unit_price"), 100000);  // kept net of VAT
  EXPECT_EQ(line->integer("vat_amount"), 15500);
  EXPECT_EQ(line->text("sku"), "KESTRO-HIRE");
  const auto inv = t.db().queryOne("SELECT * FROM hire_invoice WHERE dispatch_id = ?1", {dn});
  EXPECT_EQ(inv->integer("number"), 1);
  EXPECT_EQ(inv->text("kind"), "final");
  EXPECT_EQ(inv->text("sale_id"), saleId);
  EXPECT_EQ(inv->integer("net_minor"), 100000);
  EXPECT_EQ(inv->integer("vat_minor"), 15500);
  // The sale credits 4000 with the net, and this journal moves it to 4500. That is why 4000 ends
  // at zero below.
  EXPECT_EQ(entry(inv->text("entry_id")), (Lines{{"4000", 100000}, {"4500", -100000}}));
  EXPECT_EQ(balanceOf("4000"), 0);
  EXPECT_EQ(balanceOf("1100"), 115500);  // on the customer's account
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fiscal_receipt WHERE sale_id = ?1", {saleId}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sale WHERE id = ?1 AND customer_id = 'c1'", {saleId}), 1);
  EXPECT_EQ(cartSize(), 0u);
  // The two products that carry hire charges are kept inactive.
  EXPECT_EQ(n("product WHERE sku LIKE 'KESTRO-HIRE%' AND active = 0"), 2);
  // A second final invoice is refused, and the refusal is audited beside the first call.
  EXPECT_EQ(invoice(dn)["error"], "Its final invoice has been issued.");
  ASSERT_EQ(auditOf("invoiceHire").size(), 2u);
  EXPECT_EQ(auditOf("invoiceHire")[0].category, "contracting");
}

// Each invoice charges the hire to date less what was invoiced before, so part days at a month end
// are neither lost nor charged twice. From 10 January 08:00 there are 21 whole days to the end of
// January, 49 to the end of February and 52 to the return, giving 21, 28 and 3.
TEST_F(HireInvoiceTest, TwoMonthEndsThenTheFinalAreNumberedInTurnAndChargeNothingTwice) {
  const std::string dn = sendOut(machine("EX-01", 10000), "2026-01-10T08:00");
  // Delivery is set on the note itself and must be charged once, on the first invoice, although
  // three are issued.
  t.db().run("UPDATE dispatch_note SET transport_minor = 5000 WHERE id = ?1", {dn});
  ASSERT_TRUE(invoice(dn, "2026-01-31").value("ok", false));
  // An invoice to 31 January runs to midnight at the start of 1 February, which is the time named
  // in the refusal.
  EXPECT_EQ(invoice(dn, "2026-01-31")["error"], "It is already invoiced to 2026-02-01 00:00.");
  ASSERT_TRUE(invoice(dn, "2026-02-28").value("ok", false));
  EXPECT_EQ(invoice(dn)["error"], "Some of it is still out. Invoice it at a month end, or when everything is back.");
  bringBack(dn, "2026-03-03T08:00", {{"damageMinor", 2500}, {"condition", "Bent bucket"}});
  const json last = invoice(dn);
  ASSERT_TRUE(last.value("ok", false)) << last.dump();

  const auto invoices = t.db().query("SELECT number, kind, net_minor FROM hire_invoice ORDER BY number");
  ASSERT_EQ(invoices.size(), 3u);
  EXPECT_EQ(invoices[0].integer("net_minor"), 21 * 10000 + 5000);  // whole days, with the delivery
  EXPECT_EQ(invoices[1].integer("net_minor"), 28 * 10000);
  EXPECT_EQ(invoices[2].integer("net_minor"), 3 * 10000 + 2500);  // the rest of 52 days, and the damage
  EXPECT_EQ(invoices[0].text("kind"), "interim");
  EXPECT_EQ(invoices[2].text("kind"), "final");
  EXPECT_EQ(invoices[2].integer("number"), 3);
  EXPECT_EQ(n("hire_invoice_line WHERE kind = 'transport'"), 1);
  EXPECT_EQ(t.db().queryOne("SELECT SUM(amount_minor) AS s FROM hire_invoice_line WHERE kind = 'hire'")->integer("s"),
            52 * 10000);
  // The last hire line holds the running total of 52 days as well as its own 3.
  EXPECT_EQ(t.db().queryOne("SELECT hire_to_date_minor FROM hire_invoice_line l JOIN hire_invoice i ON i.id = "
                            "l.invoice_id WHERE i.number = 3 AND l.kind = 'hire'")
                ->integer("hire_to_date_minor"),
            52 * 10000);
  // The damage is carried by the recovery product and booked as recovered.
  EXPECT_EQ(balanceOf("4510"), -2500);
  // Hire and delivery are booked together in 4500; the damage is kept out of it.
  EXPECT_EQ(balanceOf("4500"), -(52 * 10000 + 5000));
  EXPECT_EQ(n("sale"), 3);

  // The hire service offers the same invoices, by their end, and every line of them.
  const json listed = act("hire.invoices", json::array());
  ASSERT_EQ(listed.size(), 3u) << listed.dump();
  EXPECT_EQ(listed[0]["net_minor"], 21 * 10000 + 5000);
  EXPECT_EQ(listed[2]["kind"], "final");
  EXPECT_EQ(listed[2]["dispatch_id"], dn);
  EXPECT_TRUE(listed[2]["sale_id"].is_string());
  std::int64_t hired = 0;
  for (const json& l : act("hire.invoiceLines", json::array())) {
    if (l["kind"] == "hire") hired += l["amount_minor"].get<std::int64_t>();
  }
  EXPECT_EQ(hired, 52 * 10000);
}

TEST_F(HireInvoiceTest, ASaleAtTheTillIsLeftAsItWas) {
  const std::string dn = sendOut(machine("EX-01", 10000), "2026-03-01T08:00");
  bringBack(dn, "2026-03-02T08:00");
  stocked("p1", 500);
  // Reloaded so that the store's state takes in the product just stocked before it goes in the
  // cart.
  store->reloadContext();
  ASSERT_NO_THROW(act("addToCart", json::array({"p1"})));
  // The invoice is rung up through the same till, so with a sale under way it must refuse rather
  // than join or clear that cart.
  EXPECT_EQ(invoice(dn)["error"], sales::SALE_IN_PROGRESS);
  EXPECT_EQ(cartSize(), 1u);
  EXPECT_EQ(n("hire_invoice"), 0);
  EXPECT_EQ(n("sale"), 0);
}

TEST_F(HireInvoiceTest, AFailureInsideTheSaleLeavesNoSaleInvoiceOrDepositChangeAndAnEmptyCart) {
  const std::string dn = sendOut(machine("EX-01", 50000), "2026-03-01T08:00");
  const std::string dep = deposit(dn, 200000);
  bringBack(dn, "2026-03-04T08:00");
  // The deposit has already posted a journal, so the count after the failure is compared with this
  // one and not with zero.
  const std::int64_t entries = n("journal_entry");
  // Renaming the account makes the move to 4500 fail after the sale has begun. It is put back
  // straight after the call, so that the retry at the end can succeed.
  t.db().run("UPDATE account SET code = '4599' WHERE code = '4500' AND business_id = 'biz'");
  const json r = invoice(dn);
  t.db().run("UPDATE account SET code = '4500' WHERE code = '4599' AND business_id = 'biz'");
  // The default is true, so an answer without an ok field fails the test instead of passing as a
  // refusal.
  EXPECT_FALSE(r.value("ok", true)) << r.dump();
  EXPECT_FALSE(r.value("error", "").empty());
  EXPECT_EQ(n("sale"), 0);
  EXPECT_EQ(n("fiscal_receipt"), 0);
  EXPECT_EQ(n("hire_invoice"), 0);
  EXPECT_EQ(n("hire_invoice_line"), 0);
  EXPECT_EQ(n("customer_receipt"), 0);
  EXPECT_EQ(n("journal_entry"), entries);
  const auto d = t.db().queryOne("SELECT status, applied_minor FROM hire_deposit WHERE id = ?1", {dep});
  EXPECT_EQ(d->text("status"), "held");
  EXPECT_EQ(d->integer("applied_minor"), 0);
  EXPECT_EQ(cartSize(), 0u);
  // The customer put on the till for the invoice must come off too, or the next sale could go to
  // their account.
  EXPECT_EQ(sales::tillSale(*store->state()).customer, nullptr);
  // Once mended it goes through.
  EXPECT_TRUE(invoice(dn).value("ok", false));
}

// Three days at 50000 use 150000 of the 200000 held, and the other 50000 is refunded.
TEST_F(HireInvoiceTest, ADepositIsSetAgainstTheFinalInvoiceAndWhatIsLeftPaidBack) {
  const std::string dn = sendOut(machine("EX-01", 50000), "2026-03-01T08:00");
  const std::string dep = deposit(dn, 200000);
  bringBack(dn, "2026-03-04T08:00");
  const json r = invoice(dn);
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r["totalMinor"], 150000);
  EXPECT_EQ(r["depositAppliedMinor"], 150000);
  auto d = t.db().queryOne("SELECT * FROM hire_deposit WHERE id = ?1", {dep});
  // Part of the deposit is still owed back, so it stays held after being used. It becomes applied
  // once the rest has been paid out.
  EXPECT_EQ(d->text("status"), "held");
  EXPECT_EQ(d->integer("applied_minor"), 150000);
  EXPECT_EQ(d->text("applied_sale_id"), r["saleId"].get<std::string>());
  // Setting the deposit against the invoice is recorded as a customer receipt with the method
  // deposit, so no new money appears in the bank.
  const auto receipt = t.db().queryOne("SELECT method, amount_minor, memo FROM customer_receipt");
  EXPECT_EQ(receipt->text("method"), "deposit");
  EXPECT_EQ(receipt->integer("amount_minor"), 150000);
  EXPECT_EQ(receipt->text("memo"), "Hire deposit applied to Hire invoice 1, " +
                                       t.db().queryOne("SELECT number FROM dispatch_note")->text("number"));

  const json back = act("refundHireDeposit", json::array({dep, {{"date", "2026-03-06"}, {"paidFrom", "bank"}}}));
  ASSERT_TRUE(back.value("ok", false)) << back.dump();
  EXPECT_EQ(back["refundedMinor"], 50000);
  d = t.db().queryOne("SELECT * FROM hire_deposit WHERE id = ?1", {dep});
  EXPECT_EQ(d->text("status"), "applied");

  // Received, the hire journal, applied and paid back, beside the sale's own journal.
  EXPECT_EQ(entry(d->text("entry_id")), (Lines{{"1010", 200000}, {"2170", -200000}}));
  EXPECT_EQ(entry(t.db().queryOne("SELECT entry_id FROM hire_invoice")->text("entry_id")),
            (Lines{{"4000", 150000}, {"4500", -150000}}));
  const auto applied = t.db().queryOne(
      "SELECT id FROM journal_entry WHERE source = 'contract' AND memo LIKE 'Deposit applied to Hire invoice 1, %'");
  ASSERT_TRUE(applied.has_value());
  // The deposit owed in 2170 is used to clear the customer's account in 1100.
  EXPECT_EQ(entry(applied->text("id")), (Lines{{"1100", -150000}, {"2170", 150000}}));
  EXPECT_EQ(entry(d->text("refund_entry_id")), (Lines{{"1010", -50000}, {"2170", 50000}}));
  // In 2170, 200000 received less 150000 applied and 50000 refunded leaves nothing. The bank in
  // 1010 keeps 200000 less 50000, which equals the hire.
  EXPECT_EQ(balanceOf("2170"), 0);
  EXPECT_EQ(balanceOf("1100"), 0);
  EXPECT_EQ(balanceOf("1010"), 150000);
  EXPECT_EQ(balanceOf("4500"), -150000);
  EXPECT_EQ(balanceOf("4000"), 0);
}

TEST_F(HireInvoiceTest, TwoInvoicingsOfOneNoteAtOnceIssueOneInvoice) {
  const std::string dn = sendOut(machine("EX-01", 10000), "2026-03-01T08:00");
  bringBack(dn, "2026-03-04T08:00");
  json one, two;
  // Each thread writes its own result, and both are joined before either is read.
  std::thread first([&] { one = invoice(dn); });
  std::thread second([&] { two = invoice(dn); });
  first.join();
  second.join();
  EXPECT_NE(one.value("ok", false), two.value("ok", false)) << one.dump() << two.dump();
  const json& refused = one.value("ok", false) ? two : one;
  // Which refusal the loser gets depends on how far the winner was: finished before the loser
  // looked, finished after the loser had worked out its charge, or still holding the till. Any of
  // the three is right, but there must be a single sale, invoice and receipt.
  const std::set<std::string> sentences{"Its final invoice has been issued.", plant::INVOICED_MEANWHILE,
                                        sales::SALE_IN_PROGRESS};
  EXPECT_EQ(sentences.count(refused.value("error", "")), 1u) << refused.dump();
  EXPECT_EQ(n("sale"), 1);
  EXPECT_EQ(n("hire_invoice"), 1);
  EXPECT_EQ(n("fiscal_receipt"), 1);
}

// Plays out the race in a fixed order, without threads: the charge is worked out, another invoice
// is issued, then the old charge is put through.
TEST_F(HireInvoiceTest, AnInvoiceWorkedOutBeforeAnotherWasIssuedIsRefusedInsideTheSale) {
  const std::string dn = sendOut(machine("EX-01", 10000), "2026-02-01T08:00");
  const auto scope = *plant::plantScopeOf(*store->state(), store->clock());
  // Held as a copy from before the other invoice, so it still says that nothing has been invoiced.
  auto stale = *plant::HireService(t.db()).noteData("biz", dn);
  const auto prepared = plant::prepareHireInvoice(stale, std::string("2026-02-28"), false, "2026-03-10T10:00");
  ASSERT_FALSE(prepared.refusal);
  ASSERT_TRUE(invoice(dn, "2026-02-28").value("ok", false));
  // The check has to be made again when the sale is written, since the preparation passed. The
  // counts of one show that the refused sale was not kept.
  const json r = plant::issueHireInvoice(*store, scope, stale, prepared.build);
  EXPECT_EQ(r["error"], plant::INVOICED_MEANWHILE);
  EXPECT_EQ(n("sale"), 1);
  EXPECT_EQ(n("hire_invoice"), 1);
  EXPECT_EQ(cartSize(), 0u);
}

// Covers four hires: one still out, one with no rate, one already back and one sent out after the
// month end.
TEST_F(HireInvoiceTest, TheMonthEndInvoicesEachHireOnceListsWhatCannotBePricedAndFinishesWhatIsBack) {
  const std::string out = sendOut(machine("EX-01", 10000), "2026-02-01T08:00");
  const std::string unpriced = sendOut(item({{"fleet_no", "GEN-2"}, {"name", "Generator"}}), "2026-02-02T08:00");
  const std::string back = sendOut(machine("EX-03", 20000), "2026-02-03T08:00");
  bringBack(back, "2026-02-20T08:00");
  // It leaves on 1 March at 08:00, after the period has closed at midnight, so it appears neither
  // as done nor as skipped.
  sendOut(machine("EX-04", 20000), "2026-03-01T08:00");  // out after that day
  const auto numberOf = [&](const std::string& id) {
    return t.db().queryOne("SELECT number FROM dispatch_note WHERE id = ?1", {id})->text("number");
  };
  EXPECT_EQ(act("invoiceMonthEndHires", json::array({"28 Feb"}))["error"], "Give the month end to invoice to.");

  json r = act("invoiceMonthEndHires", json::array({"2026-02-28"}));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  ASSERT_EQ(r["done"].size(), 2u) << r.dump();
  EXPECT_EQ(r["done"][0]["number"], numberOf(out));
  // From 1 February 08:00 to midnight at the end of the 28th is 27 whole days.
  EXPECT_EQ(r["done"][0]["totalMinor"], 27 * 10000);
  EXPECT_EQ(r["done"][1]["number"], numberOf(back));
  // The hire that came back is charged to its return, 3 to 20 February, so 17 days, and gets a
  // final invoice from the month-end run.
  EXPECT_EQ(r["done"][1]["totalMinor"], 17 * 20000);
  ASSERT_EQ(r["skipped"].size(), 1u);
  EXPECT_EQ(r["skipped"][0]["number"], numberOf(unpriced));
  const std::string why = r["skipped"][0]["why"];
  // Searching back from position 0 tests that the text starts with the fleet number and leaves the
  // rest of the wording free.
  EXPECT_EQ(why.rfind("GEN-2: ", 0), 0u) << why;
  EXPECT_EQ(t.db().queryOne("SELECT kind FROM hire_invoice WHERE dispatch_id = ?1", {back})->text("kind"), "final");
  EXPECT_EQ(t.db().queryOne("SELECT kind FROM hire_invoice WHERE dispatch_id = ?1", {out})->text("kind"), "interim");

  // Running the same month end again is harmless: hires already invoiced drop out silently, and
  // the unpriced one is listed again with the same reason.
  r = act("invoiceMonthEndHires", json::array({"2026-02-28"}));
  EXPECT_EQ(r["done"], json::array());
  ASSERT_EQ(r["skipped"].size(), 1u) << r.dump();
  EXPECT_EQ(r["skipped"][0]["why"], why);
  EXPECT_EQ(n("hire_invoice"), 2);
  // The refused date counts as well, making three audits with the two runs.
  EXPECT_EQ(auditOf("invoiceMonthEndHires").size(), 3u);
}

// No reading is given when the machine goes out, so the 64000 stored on it serves as the starting
// meter. Back at 64300, it has run 300 tenths, or 30 hours at 4500, which is 135000.
TEST_F(HireInvoiceTest, AMachineByTheMeterSentOutOnItsStoredMeterGetsAPricedFinalInvoice) {
  const std::string ex = item({{"fleet_no", "EX-01"},
                               {"name", "Excavator"},
                               {"hours_tenths", 64000},
                               {"charge_by_hours", 1},
                               {"hour_rate_minor", 4500}});
  const std::string dn = sendOut(ex, "2026-03-01T08:00");
  bringBack(dn, "2026-03-04T08:00", {{"hoursInTenths", 64300}});
  const json r = invoice(dn);
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r["totalMinor"], 30 * 4500);
  EXPECT_EQ(t.db().queryOne("SELECT description FROM hire_invoice_line")->text("description"),
            "Hire of EX-01, Excavator: 30 h on the meter");
}

}  // namespace
}  // namespace kestro::testing
