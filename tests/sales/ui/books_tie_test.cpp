// Two months of the till over a real database, in USD and ZWG: split and zero-rated sales, exempt
// lines, a VAT-registered buyer, a void, refunds (one in ZWG, one through a desk's credit-note
// request), a debit note and two sales in the last second of March. The VAT returns are summed
// here from the stored payloads with SQLite's own JSON functions, converted at the sale's rate
// by hand, and the books must hold exactly that, period by period.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "app/books/payment_methods.h"
#include "app/books/posting_rules.h"
#include "app/books/ui/books_module.h"
#include "app/documents/documents.h"
#include "app/stock/ui/account_documents.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/ui/fiscal_module.h"
#include "tests/fiscal/fiscal_test_keys.h"
#include "tests/sales/ui/credit_notes_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class BooksTieTest : public CreditNotesTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = CreditNotesTest::modules();
    add(list, fiscal::fiscalModule());
    add(list, books::booksModule());
    return list;
  }

  std::string lineOf(const std::string& sale, std::size_t i) { return repo.lineItemsForSale(sale)[i].id; }

  std::string sellWith(const std::string& instant, const std::vector<std::pair<data::Product, std::int64_t>>& lines,
                       const std::vector<json>& tenders, const std::string& currency = "USD") {
    clock.set(instant);
    logIn(*store, "cashier");
    ring(lines);
    if (currency != "USD") {
      store->setState([&](state::StoreState& s) {
        sales::editTillSale(s, [&](sales::TillSale& t) { t.invoiceCurrency = currency; });
      });
    }
    const json r = pay(tenders);
    EXPECT_TRUE(r.contains("sale")) << r.dump();
    return r["sale"]["id"];
  }

  // The tax one document declares, summed by SQLite from its stored payload.
  std::map<std::string, std::int64_t> declaredByDocument(const std::string& from, const std::string& to) {
    std::map<std::string, std::int64_t> out;
    for (const auto& r : t.db().query(
             "SELECT fr.sale_id, COALESCE(SUM(CAST(ROUND(json_extract(g.value, '$.taxAmount') * 100) AS INTEGER)), 0) "
             "AS tax FROM fiscal_receipt fr, json_each(fr.payload_json, '$.receiptTaxes') g "
             "WHERE substr(fr.receipt_date, 1, 10) BETWEEN ?1 AND ?2 GROUP BY fr.sale_id",
             {from, to})) {
      out[r.text("sale_id")] = r.integer("tax");
    }
    return out;
  }

  std::string currencyOf(const std::string& docId) {
    return t.db().queryOne("SELECT receipt_currency AS c FROM fiscal_receipt WHERE sale_id = ?1", {docId})->text("c");
  }

  // Credits less debits of VAT Output over the journals dated in the period.
  std::int64_t vatOutputInBooks(const std::string& from, const std::string& to) {
    return t.db()
        .queryOne("SELECT COALESCE(SUM(l.credit - l.debit), 0) AS n FROM journal_line l JOIN journal_entry e ON "
                  "e.id = l.entry_id JOIN account a ON a.id = l.account_id WHERE a.code = '2100' AND e.date BETWEEN "
                  "?1 AND ?2",
                  {from, to})
        ->integer("n");
  }

  json vat7(const std::string& from, const std::string& to, const std::string& currency) {
    logIn(*store, "owner");
    return store->call("vat7", json::array({json{{"periodStart", from}, {"periodEnd", to}, {"currency", currency}}}));
  }
};

// ZWG cents to USD cents at 1 USD = 26.5 ZWG, halves away from zero, worked apart from the code.
std::int64_t zwgToUsd(std::int64_t zwg) {
  const std::int64_t twice = zwg * 2;
  const std::int64_t q = twice / 53, r = twice % 53;
  if (2 * std::llabs(r) >= 53) return q + (twice < 0 ? -1 : 1);
  return q;
}

TEST_F(BooksTieTest, TheReturnsAndTheBooksAgreeToTheCentInBothCurrenciesAcrossMidnight) {
  const auto key = fiscal::testing::makeTestKey();
  t.db().run("UPDATE till SET qr_url = 'https://verify.example/', fiscal_device_id = 321 WHERE id = 'till'");
  store->reloadContext();
  store->setState([&](state::StoreState& s) {
    auto next = std::make_shared<state::LoadedContext>(*s.context);
    next->slots.set(fiscal::SIGNING_KEY, fiscal::SigningKey::fromPkcs8(key.pkcs8Base64));
    s.context = std::move(next);
  });
  rate("USD", "ZWG", 53, 2);
  const auto s = stocked("s", 1000, 1000000), b = stocked("b", 99, 1000000),
             z = stocked("z", 433, 1000000, 40, "zero-rated"), e = stocked("e", 275, 1000000, 40, "exempt");
  auto registered = customer("buyer");
  t.db().run("UPDATE customer SET vat_number = '10012345', tin = '2000123456' WHERE id = 'buyer'");

  // 30 March: cash, a split of card and EcoCash, ZWG, a VAT-registered buyer, and a void.
  const std::string mixed = sellWith("2026-03-30T07:00:00.000Z", {{s, 3000}, {z, 1000}, {e, 2000}}, {tender("cash", 4383)});
  const std::string split = sellWith("2026-03-30T08:00:00.000Z", {{b, 1000}, {b, 1000}, {s, 1000}},
                                     {tender("card", 600), tender("ecocash", 598)});
  const std::string zwg = sellWith("2026-03-30T09:00:00.000Z", {{s, 2000}, {b, 1000}, {b, 1000}, {e, 1000}},
                                   {tender("cash", 100000000, "ZWG")}, "ZWG");
  attach(registered);
  const std::string toBuyer = sellWith("2026-03-30T10:00:00.000Z", {{s, 5000}}, {tender("cash", 5000)});
  const std::string voided = sellWith("2026-03-30T11:00:00.000Z", {{b, 2000}, {s, 1000}}, {tender("cash", 1198)});
  ASSERT_EQ(store->call("voidSale", json::array({voided, MANAGER_PIN, "Wrong item rung up"}))["ok"], true);

  // 31 March: refunds (two lines of one tax group, and part of the ZWG sale), a debit note on two
  // lines, the credit note a desk prepared, and two sales in the last second of the day.
  clock.set("2026-03-31T08:00:00.000Z");
  logIn(*store, "cashier");
  auto refund = [&](const std::string& sale, const json& lines) {
    const json r =
        store->call("refundSale", json::array({sale, lines, MANAGER_PIN, "Faulty / damaged goods", "cash"}));
    EXPECT_EQ(r["ok"], true) << r.dump();
  };
  refund(split, json::array({{{"saleLineId", lineOf(split, 0)}, {"qty", 1000}},
                             {{"saleLineId", lineOf(split, 1)}, {"qty", 1000}}}));
  refund(zwg, json::array({{{"saleLineId", lineOf(zwg, 1)}, {"qty", 1000}},
                           {{"saleLineId", lineOf(zwg, 2)}, {"qty", 1000}},
                           {{"saleLineId", lineOf(zwg, 0)}, {"qty", 1000}}}));
  refund(mixed, json::array({{{"saleLineId", lineOf(mixed, 0)}, {"qty", 1000}}}));
  const json debit = store->call(
      "issueDebitNote", json::array({toBuyer,
                                     json::array({{{"saleLineId", lineOf(toBuyer, 0)}, {"amount", 99}},
                                                  {{"saleLineId", lineOf(toBuyer, 0)}, {"amount", 99}}}),
                                     MANAGER_PIN, "Undercharged at the till", "cash"}));
  ASSERT_EQ(debit["ok"], true) << debit.dump();
  const std::string requested = prepare(1000);
  const json issued = issue(requested);
  ASSERT_EQ(issued["ok"], true) << issued.dump();
  const std::string lastOfMarch = sellWith("2026-03-31T21:59:59.000Z", {{b, 1000}, {b, 1000}}, {tender("cash", 198)});
  const std::string firstOfApril = sellWith("2026-03-31T21:59:59.000Z", {{b, 1000}, {b, 1000}}, {tender("cash", 198)});
  sellWith("2026-04-01T08:00:00.000Z", {{s, 1000}, {b, 1000}, {b, 1000}}, {tender("cash", 100000, "ZWG")}, "ZWG");

  // The debit note declares more than its lines' own VAT: the books follow the declaration.
  const auto debitTax = declaredByDocument("2026-03-31", "2026-03-31")[debit["noteId"]];
  EXPECT_EQ(debitTax, 27);
  EXPECT_EQ(repo.saleById(debit["noteId"])->vatTotal, 26);
  // The second sale of the last second is on April's receipt, and so in April's books.
  EXPECT_EQ(t.db().queryOne("SELECT receipt_date AS d FROM fiscal_receipt WHERE sale_id = ?1", {firstOfApril})->text("d"),
            "2026-04-01T00:00:00");
  EXPECT_EQ(t.db().queryOne("SELECT date AS d FROM journal_entry WHERE source_id = ?1", {firstOfApril})->text("d"),
            "2026-04-01");
  EXPECT_EQ(t.db().queryOne("SELECT date AS d FROM journal_entry WHERE source_id = ?1", {lastOfMarch})->text("d"),
            "2026-03-31");

  // The gateway has accepted everything and the days are closed.
  t.db().run("UPDATE fiscal_receipt SET status = 'accepted'");
  t.db().run("UPDATE fiscal_day SET close_confirmed = 1");

  struct Month {
    std::string from, to;
  };
  for (const Month& m : {Month{"2026-03-01", "2026-03-31"}, Month{"2026-04-01", "2026-04-30"}}) {
    SCOPED_TRACE(m.from);
    std::map<std::string, std::int64_t> returnOf;
    std::int64_t booksShouldHold = 0;
    for (const auto& [doc, tax] : declaredByDocument(m.from, m.to)) {
      const std::string currency = currencyOf(doc);
      returnOf[currency] += tax;
      booksShouldHold += currency == "ZWG" ? zwgToUsd(tax) : tax;
    }
    ASSERT_EQ(returnOf.size(), 2u) << "both currencies trade in the month";
    for (const auto& [currency, tax] : returnOf) {
      SCOPED_TRACE(currency);
      const json r = vat7(m.from, m.to, currency);
      EXPECT_EQ(r["report"]["netOutputTaxCents"], tax);
      const json& reg = r["report"]["reconciliation"];
      EXPECT_EQ(reg["gaps"], json::array());
      EXPECT_EQ(reg["voidedInBooks"], json::array());
      EXPECT_TRUE(r["ties"].get<bool>()) << r["registerSummary"];
    }
    EXPECT_EQ(vatOutputInBooks(m.from, m.to), booksShouldHold);

    const json checks = store->call("statementChecks", json::array({json{{"from", m.from}, {"to", m.to}}}));
    bool sawVat = false;
    for (const json& c : checks) {
      if (c["id"] == "vat-out") {
        sawVat = true;
        EXPECT_EQ(c["state"], "passed") << c.dump();
      }
      if (c["group"] == "tax") {
        EXPECT_NE(c["state"], "check") << c.dump();
      }
    }
    EXPECT_TRUE(sawVat);
  }
}

// One table names each way of paying and says where its money lands: the documents, the account
// history and the postings all read it, so a bank transfer is "Bank transfer" and Bank everywhere.
TEST(PaymentMethods, EveryScreenNamesAndBooksAMethodAlike) {
  for (const books::PaymentMethod& m : books::PAYMENT_METHODS) {
    SCOPED_TRACE(std::string(m.id));
    EXPECT_EQ(documents::paymentMethodLabel(m.id), m.label);
    EXPECT_EQ(stock::receiptMethodLabel(m.id), m.label);
    EXPECT_EQ(books::paymentMethodLabel(m.id), m.label);
    if (m.id != "deposit") {
      EXPECT_EQ(books::tenderAccount(m.id), m.account);
    }
  }
  EXPECT_EQ(books::tenderAccount("bank"), "1010");
  EXPECT_EQ(books::paymentMethodLabel("voucher"), "voucher");
  EXPECT_EQ(books::tenderAccount("voucher"), "1040");
}

}  // namespace
}  // namespace kestro::testing
