// The VAT return through the store over sales rung up at the till: the buckets equal what the
// stored payloads declare, taken apart here with SQLite's own JSON functions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/fiscal/ui/fiscal_module.h"
#include "app/fiscal/vat_schedules.h"
#include "tests/sales/checkout_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class VatReturnStoreTest : public CheckoutTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = CheckoutTest::modules();
    add(list, fiscal::fiscalModule());
    return list;
  }

  json vat7(const std::string& from, const std::string& to, const std::string& currency) {
    logIn(*store, "owner");
    return store->call("vat7", json::array({json{{"periodStart", from}, {"periodEnd", to}, {"currency", currency}}}));
  }

  // A note against a sale, recorded as the fiscal record keeps one: the sale's own document
  // copied with its type and tax groups replaced.
  void note(const std::string& saleId, const std::string& type, std::int64_t globalNo, const std::string& taxes) {
    t.db().run(
        "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, vat_total, "
        "grand_total, original_sale_id) SELECT ?2 || ?3, business_id, branch_id, till_id, staff_id, timestamp, "
        "currency, 0, 0, 0, id FROM sale WHERE id = ?1",
        {saleId, type, globalNo});
    t.db().run(
        "INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, fiscal_day_id, receipt_type, receipt_counter, "
        "receipt_global_no, invoice_no, receipt_currency, receipt_total_cents, receipt_date, payload_json, status, created_at) "
        "SELECT ?2 || ?3, ?2 || ?3, business_id, till_id, fiscal_day_id, ?2, receipt_counter + ?3, ?3, "
        "'N-' || ?3, receipt_currency, 0, receipt_date, json_set(payload_json, '$.receiptTaxes', json(?4)), status, created_at "
        "FROM fiscal_receipt WHERE sale_id = ?1",
        {saleId, type, globalNo, taxes});
  }

  // What the stored payloads declare for one bucket, summed by SQLite.
  std::int64_t declared(const std::string& currency, const std::string& where, const std::string& field) {
    return t.db()
        .queryOne("SELECT COALESCE(SUM(CAST(ROUND(json_extract(g.value, '$." + field +
                      "') * 100) AS INTEGER)), 0) AS n FROM fiscal_receipt fr, json_each(fr.payload_json, "
                      "'$.receiptTaxes') g WHERE fr.receipt_currency = ?1 AND substr(fr.receipt_date, 1, 7) = "
                      "'2026-03' AND " + where,
                  {currency})
        ->integer("n");
  }
};

TEST_F(VatReturnStoreTest, AGeneratedMonthReconcilesToTheReceiptsToTheCent) {
  setBusiness([](data::Business& b) { b.vatRegistered = true; });
  rate("USD", "ZWG", 27, 1);
  const auto s = stocked("s", 1155, 1000000), z = stocked("z", 433, 1000000, 40, "zero-rated"),
             e = stocked("e", 275, 1000000, 40, "exempt");
  const std::string first = sellAt("2026-03-02T08:00:00.000Z", {{s, 3000}, {z, 1000}, {e, 2000}});
  sellAt("2026-03-09T10:30:00.000Z", {{s, 1000}}, "ZWG");
  const std::string voided = sellAt("2026-03-15T12:00:00.000Z", {{s, 2000}, {e, 1000}});
  sellAt("2026-03-20T09:00:00.000Z", {{z, 3000}, {e, 1000}}, "ZWG");
  // 23:59:59 on the last day in Harare, and the first second of April.
  sellAt("2026-03-31T21:59:59.000Z", {{s, 1000}});
  sellAt("2026-03-31T22:00:00.000Z", {{s, 5000}});
  t.db().run("UPDATE sale SET status = 'voided' WHERE id = ?1", {voided});
  note(first, "CreditNote", 900, R"([{"taxID":1,"taxPercent":15.5,"taxAmount":-1.55,"salesAmountWithTax":-11.55}])");
  note(first, "DebitNote", 901, R"([{"taxId":1,"taxPercent":15.5,"taxAmount":0.31,"salesAmountWithTax":2.31}])");

  for (const std::string currency : {"USD", "ZWG"}) {
    const json r = vat7("2026-03-01", "2026-03-31", currency);
    const json& report = r["report"];
    const std::string notes = "fr.receipt_type NOT IN ('CreditNote', 'DebitNote')";
    auto both = [&](const std::string& where, const json& bucket, bool absolute = false) {
      const std::int64_t tax = declared(currency, where, "taxAmount");
      const std::int64_t gross = declared(currency, where, "salesAmountWithTax");
      EXPECT_EQ(bucket["vatCents"], absolute ? std::llabs(tax) : tax) << currency << " " << where;
      EXPECT_EQ(bucket["exclusiveCents"], absolute ? std::llabs(gross - tax) : gross - tax) << currency << " " << where;
      return tax;
    };
    const auto standard = both(notes + " AND json_extract(g.value, '$.taxPercent') > 0", report["standardRated"]);
    const auto zero = both(notes + " AND json_extract(g.value, '$.taxPercent') = 0", report["zeroRated"]);
    const auto exempt = both(notes + " AND json_type(g.value, '$.taxPercent') IS NULL", report["exempt"]);
    const auto credit = both("fr.receipt_type = 'CreditNote'", report["creditNotes"], true);
    const auto debit = both("fr.receipt_type = 'DebitNote'", report["debitNotes"], true);
    EXPECT_EQ(report["netOutputTaxCents"], standard + zero + exempt - std::llabs(credit) + std::llabs(debit)) << currency;
    // Not a comparison of two empty sets: each currency carries standard, zero-rated and exempt sales.
    EXPECT_GT(standard, 0) << currency;
    EXPECT_GT(report["zeroRated"]["exclusiveCents"].get<std::int64_t>(), 0) << currency;
    EXPECT_GT(report["exempt"]["exclusiveCents"].get<std::int64_t>(), 0) << currency;
  }

  const json usd = vat7("2026-03-01", "2026-03-31", "USD");
  // Three March sales and the two notes; the sale at midnight belongs to April.
  EXPECT_EQ(usd["documents"].size(), 5u);
  EXPECT_EQ(usd["report"]["creditNotes"]["vatCents"], 155);
  EXPECT_EQ(usd["report"]["creditNotes"]["exclusiveCents"], 1000);
  EXPECT_EQ(usd["report"]["debitNotes"]["vatCents"], 31);  // the older spelling of the tax id still reads
  // The voided sale is still declared and named with its tax.
  const json& voidedList = usd["report"]["reconciliation"]["voidedInBooks"];
  ASSERT_EQ(voidedList.size(), 1u);
  EXPECT_GT(voidedList[0]["taxCents"].get<std::int64_t>(), 0);
  EXPECT_FALSE(usd["ties"].get<bool>());
  EXPECT_NE(usd["workingPaper"].get<std::string>().find("OUTPUT TAX SCHEDULE"), std::string::npos);
  EXPECT_TRUE(usd["inputTax"].is_null());
  EXPECT_EQ(vat7("2026-04-01", "2026-04-30", "USD")["documents"].size(), 1u);

  logIn(*store, "owner");
  EXPECT_EQ(store->call("taxCurrencies", json::array({"2026-03-01", "2026-03-31"})), json::array({"USD", "ZWG"}));
  EXPECT_EQ(store->call("taxCurrencies", json::array({"2026-04-01", "2026-04-30"})), json::array({"USD"}));
}

TEST_F(VatReturnStoreTest, AnUnreadablePayloadIsNamedAndTheRegisterDoesNotTie) {
  setBusiness([](data::Business& b) { b.vatRegistered = true; });
  const auto s = stocked("s", 1155, 100000);
  const std::string sale = sellAt("2026-03-02T08:00:00.000Z", {{s, 1000}});
  t.db().run("UPDATE fiscal_receipt SET payload_json = '{not json' WHERE sale_id = ?1", {sale});
  const json r = vat7("2026-03-01", "2026-03-31", "USD");
  EXPECT_EQ(r["report"]["standardRated"]["vatCents"], 0);
  EXPECT_FALSE(r["ties"].get<bool>());
  EXPECT_NE(r["registerSummary"].get<std::string>().find("1 that could not be read"), std::string::npos);
  EXPECT_NE(r["workingPaper"].get<std::string>().find("could not be read, so its tax is not in these figures."),
            std::string::npos);
}

TEST_F(VatReturnStoreTest, TheInputSideReadsPurchasesInTheirCurrencyOnly) {
  t.db().run(
      "INSERT INTO expense (id, business_id, date, supplier, supplier_vat_number, reference, description, net_amount, "
      "vat_amount, gross_amount, vat_claimable) VALUES "
      "('e1', 'biz', '2026-03-03', 'Acme', '123456789', 'A-1', 'Rent', 10000, 1550, 11550, 1), "
      "('e2', 'biz', '2026-03-04', 'Bolt', NULL, 'B-1', 'Tools', 1000, 155, 1155, 1)");
  t.db().run(
      "INSERT INTO goods_receipt (id, business_id, supplier_name, supplier_vat_number, invoice_no, date, currency, "
      "net_amount, vat_amount, gross_amount, vat_claimable) VALUES "
      "('g1', 'biz', 'Zim Foods', '987654321', 'Z-9', '2026-03-05', 'ZWG', 27000, 4185, 31185, 1)");
  t.db().run("INSERT INTO bad_debt_recovery (id, business_id, received_on, currency, amount_minor, output_tax_minor) "
             "VALUES ('r1', 'biz', '2026-03-06', 'USD', 1155, 155)");
  const json usd = vat7("2026-03-01", "2026-03-31", "USD");
  ASSERT_FALSE(usd["inputTax"].is_null());
  EXPECT_EQ(usd["inputTax"]["claimable"]["vatCents"], 1550);
  EXPECT_EQ(usd["inputTax"]["unsupported"]["vatCents"], 155);
  EXPECT_EQ(usd["badDebtsRecovered"]["outputTaxCents"], 155);
  // The recovery's output tax is in the position, not in the buckets.
  EXPECT_EQ(usd["report"]["netOutputTaxCents"], 0);
  EXPECT_EQ(usd["position"]["outputTaxCents"], 155);
  EXPECT_EQ(usd["position"]["netCents"], 155 - 1550);
  EXPECT_NE(usd["workingPaper"].get<std::string>().find("VAT WORKING PAPER"), std::string::npos);
  // The ZWG return of a business kept in USD has no expenses, only its ZWG goods.
  const json zwg = vat7("2026-03-01", "2026-03-31", "ZWG");
  ASSERT_EQ(zwg["inputTax"]["invoices"].size(), 1u);
  EXPECT_EQ(zwg["inputTax"]["invoices"][0]["supplierName"], "Zim Foods");

  EXPECT_EQ(vat7("2026-03-31", "2026-03-01", "USD")["error"], "The period ends before it starts.");
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::testing {
namespace {

TEST_F(VatReturnStoreTest, TheTillsThresholdCheckKeepsItsVerdictForThirtyMinutes) {
  setBusiness([](data::Business& b) {
    b.vatRegistered = false;
    b.vatThresholdMinor = 100000;  // US$1,000 for the test
  });
  const auto s = stocked("s", 60000, 1000000);
  auto check = [&] { return store->call("vatThresholdPassed", json::array()); };
  sellAt("2026-03-05T08:00:00.000Z", {{s, 1000}});
  EXPECT_EQ(check(), false);  // 600.00 of taxable sales
  sellAt("2026-03-05T08:10:00.000Z", {{s, 1000}});
  EXPECT_EQ(check(), false);  // the verdict of ten minutes ago, nothing read
  clock.advance(30 * 60 * 1000);
  EXPECT_EQ(check(), true);  // 1,200.00 over 1,000.00

  // A ZWG sale without a rate for its date is not converted and counts nowhere.
  rate("USD", "ZWG", 27, 1);
  sellAt("2026-03-05T09:00:00.000Z", {{s, 1000}}, "ZWG");
  fiscal::TaxService tax(t.db());
  const auto unconverted = fiscal::loadVatSalesDocs(tax, "biz", {}, "2026-03-05", "2026-03-05");
  ASSERT_EQ(unconverted.size(), 3u);
  EXPECT_TRUE(unconverted[0].usd.has_value());  // USD needs no rate
  EXPECT_FALSE(unconverted[2].usd.has_value());
  EXPECT_EQ(unconverted[2].currency, "ZWG");

  // A registered business has nothing to watch.
  setBusiness([](data::Business& b) { b.vatRegistered = true; });
  EXPECT_EQ(check(), false);
}

}  // namespace
}  // namespace kestro::testing
