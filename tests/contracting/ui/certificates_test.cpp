// Certificates invoiced through the real checkout: the invoice's price and VAT, the certificate's
// journals on either revenue basis, the cart left alone or emptied, a failure that takes the whole
// sale back, two certifyings of one certificate, and the withholding tax an employer deducts.
#include <gtest/gtest.h>

#include <thread>

#include "app/books/ledgers.h"
#include "app/fiscal/vat.h"
#include "app/sales/ui/account_sale.h"
#include "app/sales/ui/till_sale.h"
#include "app/stock/ui/import_screens.h"
#include "tests/contracting/ui/certificates_fixture.h"

namespace kestro::testing {
namespace {

// Works backwards from a net due to the unit price that gives it. At 1550 basis points a due of
// 1,000,000 needs an inclusive price of 1,155,000, which splits into 1,000,000 and 155,000.
// Rounding could lose a minor unit on some amounts, so every due from 1 to 1,000,000 is tried.
// With either flag off there is no VAT to fold in and the price is the net itself.
TEST(UnitPriceForNet, InclusivePricingGivesBackEveryNet) {
  for (std::int64_t due = 1; due <= 1000000; ++due) {
    const std::int64_t price = sales::unitPriceForNet(due, 1550, true, true);
    const auto split = fiscal::splitVatAtBp(price, 1550, true);
    // An assertion that ends the test at the first wrong amount, as a rounding mistake could
    // otherwise print hundreds of thousands of failures.
    ASSERT_EQ(split.net, due) << "price " << price;
  }
  EXPECT_EQ(sales::unitPriceForNet(1000000, 1550, true, false), 1000000);
  EXPECT_EQ(sales::unitPriceForNet(1000000, 1550, false, true), 1000000);
}

TEST_F(CertificatesTest, TheInvoiceChargesTheDueWithVatAsTheBusinessPrices) {
  struct Case {
    bool registered;
    bool inclusive;
    std::int64_t total;
    std::int64_t vat;
  };
  // The due is 10 % of 10,000,000, so 1,000,000. A registered business adds 15.5 % to it, 155,000,
  // whether its prices include VAT or not; an unregistered one charges the bare due.
  const Case cases[] = {{true, true, 1155000, 155000}, {true, false, 1155000, 155000}, {false, true, 1000000, 0}};
  terms("contract_sum_minor = 10000000, advance_bp = 1000");  // an advance of 10,000.00
  for (const auto& c : cases) {
    setBusiness([&](data::Business& b) {
      b.vatRegistered = c.registered;
      if (c.registered) b.vatNumber = "123456789";
      b.pricesIncludeVat = c.inclusive;
    });
    // Clears the advance of the pass before so that another can be started on the same contract.
    // The sales of earlier passes stay, which is why the checks below look things up by this
    // pass's sale id.
    t.db().run("DELETE FROM valuation");
    const std::string a = started("advance");
    const json r = certify(a);
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["totalMinor"], c.total);
    const auto sale = t.db().queryOne("SELECT subtotal, vat_total, grand_total, customer_id FROM sale WHERE id = ?1",
                                      {r["saleId"].get<std::string>()});
    EXPECT_EQ(sale->integer("vat_total"), c.vat) << c.registered << c.inclusive;
    EXPECT_EQ(sale->text("customer_id"), "c1");
    const auto v = row(a);
    EXPECT_EQ(v.status, "certified");
    EXPECT_EQ(v.certifiedBy, "Q. Surveyor");
    EXPECT_EQ(v.dueMinor, 1000000);
    EXPECT_EQ(v.vatMinor, c.vat);
    // Debits are positive and credits negative here. The sale credits the net to 4000 like any
    // other, and this journal moves it on to 2150, so an advance ends as money owed back in work
    // and not as revenue. The VAT takes no part in it.
    EXPECT_EQ(entry(v.entryId), (Lines{{"2150", -1000000}, {"4000", 1000000}}));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fiscal_receipt WHERE sale_id = ?1", {r["saleId"].get<std::string>()}),
              1);
    EXPECT_EQ(cartSize(), 0u);
  }
  // One hidden product carries them all, never among the till's products.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM product WHERE sku = 'KESTRO-CONTRACT-WORK' AND active = 0"), 1);
}

// Retention of 5 % on 10,000,000 is 500,000 and the advance is recovered at 10 %, 1,000,000, which
// leaves 8,500,000 to invoice. The sale alone would show only that net as revenue, so the
// certificate's journal credits the missing 1,500,000.
TEST_F(CertificatesTest, AnInterimCertificateOnTheCertificateBasisTakesItsRevenueNow) {
  workedTerms();
  certifiedAdvance();
  const std::string ipc = started();
  // The empty array measures no bill lines; the whole gross comes from the last argument, the
  // materials on site.
  ASSERT_EQ(measure(ipc, json::array(), 10000000)["ok"], true);  // gross 100,000.00
  const json r = certify(ipc);
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["totalMinor"], 8500000);
  const auto v = row(ipc);
  EXPECT_EQ(v.grossToDateMinor, 10000000);
  EXPECT_EQ(v.retentionToDateMinor, 500000);
  EXPECT_EQ(v.advanceToDateMinor, 1000000);
  EXPECT_EQ(v.netToDateMinor, 8500000);
  EXPECT_EQ(entry(v.entryId), (Lines{{"1130", 500000}, {"2150", 1000000}, {"4000", -1500000}}));
  EXPECT_EQ(balance("1130"), 500000);
  EXPECT_EQ(balance("2150"), -10000000 + 1000000);
  EXPECT_EQ(balance("4000"), -10000000);  // the work is revenue; the advance was not
}

// On this basis revenue is taken by a separate accrual, 1135 against 4000, and the certificate's
// journal must then take back the 8,500,000 the invoice credits to 4000, or the same work would
// count twice. What is left on 4000 is the accrual's 10,000,000.
TEST_F(CertificatesTest, OnTheCompletionBasisTheWorkIsValuedAndClearedInTheSaleOrWhenValued) {
  workedTerms("completion");
  certifiedAdvance();
  const std::string ipc = started();
  ASSERT_EQ(measure(ipc, json::array(), 10000000)["ok"], true);
  ASSERT_EQ(certify(ipc)["ok"], true);
  const auto v = row(ipc);
  EXPECT_EQ(entry(v.accrualEntryId), (Lines{{"1135", 10000000}, {"4000", -10000000}}));
  EXPECT_EQ(entry(v.entryId), (Lines{{"1130", 500000}, {"1135", -10000000}, {"2150", 1000000}, {"4000", 8500000}}));
  EXPECT_EQ(balance("1135"), 0);

  // Valued at the month end, then an approved variation adds work before it is certified: the
  // gap is taken when certified, and the contract asset still clears exactly.
  const json vo = act("addVariation", json::array({contractId, {{"title", "Extra door"}}}));
  // One door, 1000 thousandths, at 200,000. The line is written straight to the database while the
  // variation is still unapproved.
  t.db().run(
      "INSERT INTO variation_line (id, variation_id, sort, kind, description, qty_milli, rate_minor) VALUES "
      "('vl1', ?1, 1, 'new', 'Door', 1000, 200000)",
      {vo["id"].get<std::string>()});
  const std::string two = started();
  json line{{"boq_line_id", nullptr}, {"variation_id", vo["id"]}, {"qty_done_milli", nullptr}, {"pct_done_bp", 10000}};
  // Figures are to date: 20,000,000 includes the 10,000,000 already certified, so valuing accrues
  // only the 10,000,000 between them. The door is claimed at 100 % but adds nothing yet, as its
  // variation is not approved.
  ASSERT_EQ(measure(two, json::array({line}), 20000000)["ok"], true);
  ASSERT_EQ(act("valueValuation", json::array({two}))["ok"], true);
  EXPECT_EQ(balance("1135"), 10000000);
  // Approving between valuing and certifying raises the gross to date to 20,200,000. Certifying
  // has to accrue the extra 200,000 before it clears 1135; clearing the new gross against the old
  // accrual would leave the account 200,000 in credit.
  t.db().run("UPDATE variation SET status = 'approved' WHERE id = ?1", {vo["id"].get<std::string>()});
  const json r = certify(two);
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(balance("1135"), 0);
  EXPECT_EQ(row(two).grossToDateMinor, 20200000);
}

// A certificate is invoiced through the same cart the cashier uses, so certifying has to refuse
// while a line is in it. The refusal must change nothing: the line stays, the certificate stays a
// draft and no sale is written.
TEST_F(CertificatesTest, ASaleAtTheTillIsNeverDisturbed) {
  terms("contract_sum_minor = 10000000, advance_bp = 1000");
  const std::string a = started("advance");
  stocked("p1", 500);
  store->reloadContext();
  ASSERT_NO_THROW(act("addToCart", json::array({"p1"})));
  ASSERT_EQ(cartSize(), 1u);
  EXPECT_EQ(certify(a)["error"], "A sale is being rung up at the till. Finish it or clear it first.");
  EXPECT_EQ(cartSize(), 1u);
  EXPECT_EQ(row(a).status, "draft");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sale"), 0);
}

TEST_F(CertificatesTest, AFailureInsideTheSaleLeavesNothing) {
  terms("contract_sum_minor = 10000000, advance_bp = 1000");
  const std::string a = started("advance");
  // With its code changed, the 2150 account that the advance's journal credits can't be found, so
  // the failure comes from the books and not from a check made up front.
  t.db().run("UPDATE account SET code = '2159' WHERE code = '2150' AND business_id = 'biz'");
  const json r = certify(a);
  EXPECT_EQ(r["ok"], false) << r.dump();
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sale"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fiscal_receipt"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), 0);
  EXPECT_EQ(cartSize(), 0u);
  // The rollback of the database doesn't reach the till's state in memory. The employer put on the
  // sale has to be taken off as well, or the next customer's sale would go on their account.
  EXPECT_EQ(sales::tillSale(*store->state()).customer, nullptr);
  EXPECT_EQ(row(a).status, "draft");
  t.db().run("UPDATE account SET code = '2150' WHERE code = '2159' AND business_id = 'biz'");
}

// Each thread writes to its own variable, and both are joined before either is read. Which one
// wins is left open: the test asks only that the two answers differ and that one invoice, one
// receipt and one contract journal exist.
TEST_F(CertificatesTest, TwoCertifyingsAtOnceIssueOneInvoice) {
  terms("contract_sum_minor = 10000000, advance_bp = 1000");
  const std::string a = started("advance");
  json one, two;
  std::thread first([&] { one = certify(a); });
  std::thread second([&] { two = certify(a); });
  first.join();
  second.join();
  EXPECT_NE(one["ok"], two["ok"]) << one.dump() << two.dump();
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sale"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fiscal_receipt"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'contract'"), 1);
  EXPECT_EQ(certify(a)["error"], "It has already been certified.");
}

TEST_F(CertificatesTest, RefusalsBeforeAnythingIsRungUp) {
  const std::string ipc = started();
  EXPECT_EQ(certify(ipc)["error"], "Nothing is due on this certificate.");
  // Nothing is due at this point either, yet the answer is about the name, so a blank name is
  // refused before the amount is looked at.
  EXPECT_EQ(certify(ipc, "  ")["error"], "Say who certified it: the QS or the architect, as named on the certificate.");
  terms("customer_id = NULL");
  // A tenth of the roof gives the certificate something due, so that the missing employer is the
  // reason for the refusal.
  ASSERT_EQ(measure(ipc, json::array({pct(roof, 1000)}))["ok"], true);
  EXPECT_EQ(certify(ipc)["error"],
            "Name the employer on the contract first: the certificate's invoice goes on their account.");
  EXPECT_EQ(certify("nope")["error"], "That certificate could no longer be found.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sale"), 0);
}

// Tax withheld is recorded as a customer receipt against the invoice, so it is held to two limits.
// All the tax on one certificate may not pass its invoice: 300,000 and another 300,000 exceed
// 500,000. Nor may it pass what is still owed once other payments are counted.
TEST_F(CertificatesTest, WithholdingTaxSettlesTheInvoiceUpToWhatItOwes) {
  terms("contract_sum_minor = 5000000, advance_bp = 1000");  // an invoice of 5,000.00
  const std::string a = certifiedAdvance();
  const auto wht = [&](std::int64_t amount) {
    return act("recordWhtSuffered",
               json::array({a, {{"date", "2026-04-10"}, {"amountMinor", amount}, {"certificateNo", " W-17 "}}}));
  };
  ASSERT_EQ(wht(300000)["ok"], true);
  EXPECT_EQ(wht(300000)["error"], "That is more than the certificate's invoice.");
  EXPECT_EQ(wht(0)["error"], "Give the tax withheld.");
  EXPECT_EQ(balance("1160"), 300000);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM wht_suffered WHERE certificate_no = 'W-17' AND amount_minor = 300000"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM customer_receipt WHERE method = 'withholding' AND sale_id = ?1",
                  {*row(a).saleId}),
            1);
  // Paid 1,800.00 since: 200.00 is still owed, and tax withheld cannot settle more.
  books::NewCustomerReceipt paid;
  paid.businessId = "biz";
  paid.customerId = "c1";
  paid.date = "2026-04-11";
  paid.currency = "USD";
  paid.amountMinor = 180000;
  paid.method = "bank";
  paid.saleId = row(a).saleId;
  books::LedgersService(t.db()).recordCustomerReceipt(paid);
  // 500,000 less 300,000 withheld and 180,000 paid leaves 20,000. One minor unit more is refused
  // and the exact amount is taken.
  EXPECT_EQ(wht(20001)["error"], "That is more than the $200.00 the certificate's invoice still owes.");
  EXPECT_EQ(wht(20000)["ok"], true);
}

TEST_F(CertificatesTest, TheTillsOwnProductCodeIsNeverTakenBySavingOrImporting) {
  terms("contract_sum_minor = 10000000, advance_bp = 1000");
  certifiedAdvance();
  // The code is in lower case with spaces around it, so the check has to trim it and ignore case
  // to catch it.
  const json product{{"id", "p9"}, {"sku", " kestro-contract-work "}, {"name", "Work"}, {"cost_price", 0},
                     {"selling_price", 100}};
  EXPECT_THROW(
      {
        try {
          act("saveProduct", json::array({product, 0, 0}));
        } catch (const std::exception& e) {
          // The message is checked inside the block and the exception thrown on again, because
          // EXPECT_THROW sees only the type and needs the exception to reach it.
          EXPECT_STREQ(e.what(), "Codes beginning KESTRO- are kept for the till's own products.");
          throw;
        }
      },
      std::exception);
  const std::string text = "SKU,Name,Cost,Price\nKESTRO-CONTRACT-WORK,Work,1,2\n";
  const json v = stock::productImportView(*store->state(), json{{"text", text}});
  ASSERT_EQ(v["rows"].size(), 1u);
  EXPECT_EQ(v["rows"][0]["errors"], "Codes beginning KESTRO- are kept for the till's own products");
  // The import is run in spite of the error the preview shows, to prove that the row is skipped
  // and the hidden product keeps its zero price and stays inactive.
  act("importProducts", json::array({text, v["reading"]}));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM product WHERE sku LIKE 'kestro-%'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM product WHERE sku = 'KESTRO-CONTRACT-WORK' AND active = 0 AND "
                  "selling_price = 0"),
            1);
}

TEST_F(CertificatesTest, TheCertificatePrintsItsFiguresAndEscapesEveryText) {
  workedTerms();
  t.db().run("UPDATE contract SET title = '<b>Duplex</b> & \"pool\"' WHERE id = ?1", {contractId});
  certifiedAdvance();
  const std::string ipc = started();
  // Materials of 10,000,000 and 40 % of the roof make the gross of 10,493,827 on which the
  // retention below is worked out.
  ASSERT_EQ(measure(ipc, json::array({pct(roof, 4000)}), 10000000)["ok"], true);
  // A failed ASSERT returns without a value, which a lambda returning a string can't do, so EXPECT
  // is used here.
  const auto html = [&](const std::string& id) {
    const json r = act("printPaymentCertificate", json::array({id}));
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["print"]["dialogHtml"].get<std::string>();
  };
  std::string page = html(ipc);
  EXPECT_NE(page.find("<!DOCTYPE html>"), std::string::npos);
  EXPECT_NE(page.find("INTERIM PAYMENT CERTIFICATE No. 2"), std::string::npos);
  EXPECT_NE(page.find("Draft, not yet certified."), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;Duplex&lt;/b&gt; &amp; &quot;pool&quot;"), std::string::npos);
  EXPECT_EQ(page.find("<b>Duplex</b>"), std::string::npos);
  // Retention of 5 % on 104,938.27 is 5,246.91, shown as a deduction.
  EXPECT_NE(page.find("(5,246.91)"), std::string::npos) << page;
  EXPECT_NE(page.find("Materials on site"), std::string::npos);
  ASSERT_EQ(certify(ipc, "Q. Surveyor")["ok"], true);
  page = html(ipc);
  EXPECT_NE(page.find("Certified by Q. Surveyor, "), std::string::npos);
  EXPECT_NE(page.find("Invoiced on its own fiscal tax invoice."), std::string::npos);
  EXPECT_EQ(page.find("Draft, not yet certified."), std::string::npos);
}

TEST_F(CertificatesTest, AWholeContractLeavesTheBooksAsItsCertificatesFroze) {
  // A fatal failure inside the helper ends only the helper. This wrapper ends the test too, so the
  // checks below don't run on half a contract.
  ASSERT_NO_FATAL_FAILURE(wholeContract());
  const auto ipc = row(wholeLast);
  EXPECT_EQ(ipc.retentionToDateMinor, 2500000);
  EXPECT_EQ(ipc.advanceToDateMinor, 5000000);
  EXPECT_EQ(row(wholeRelease).releaseMinor, 1250000);
  // The ledger is compared with the figures frozen on the certificates: 2,500,000 held less
  // 1,250,000 released leaves 1,250,000 receivable.
  EXPECT_EQ(balance("1130"), *ipc.retentionToDateMinor - row(wholeRelease).releaseMinor);
  // The advance certificate keeps its amount in releaseMinor. What the interims haven't recovered
  // of it is still a liability, hence the minus sign.
  EXPECT_EQ(balance("2150"), -(row(wholeAdvance).releaseMinor - *ipc.advanceToDateMinor));
  EXPECT_EQ(balance("1135"), 0);
  EXPECT_EQ(balance("1160"), 765000);
  // Revenue is the work certified: the advance and the release were never revenue again.
  EXPECT_EQ(balance("4000"), -*ipc.grossToDateMinor);
  const json d = detail();
  EXPECT_EQ(d["retention"]["outstandingMinor"], 1250000);
  EXPECT_EQ(d["retention"]["nextReleaseIs"], "defects");
  EXPECT_EQ(d["whtSuffered"].size(), 1u);
  EXPECT_EQ(d["subcontractPayments"].size(), 1u);
  EXPECT_EQ(d["advanceInvoiced"], true);
}

}  // namespace
}  // namespace kestro::testing
