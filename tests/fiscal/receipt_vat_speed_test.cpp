// The receipts' VAT speed table: the VAT reads answer the same with it, without it, with rows
// missing, after a rebuild and after a payload was rewritten, over sales rung up at the till.
#include "app/fiscal/receipt_vat_speed.h"

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "app/data/speed_structures.h"
#include "app/fiscal/tax_service.h"
#include "tests/sales/checkout_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Everything a read answers, written out, so that two answers compare field by field.
std::string vatReadText(const fiscal::Vat7Input& in) {
  std::ostringstream o;
  for (const auto& d : in.documents) {
    o << d.receiptType << '|' << d.receiptGlobalNo << '|' << d.invoiceNo << '|' << d.receiptDate << '|' << d.status
      << '|' << d.fdmsReceiptId.value_or("-") << '|' << d.voided << '|' << d.readable << '|';
    if (d.customer) o << d.customer->name << '/' << d.customer->tin << '/' << d.customer->vatNumber;
    o << '|' << fiscal::encodeTaxGroups(d.taxes) << '\n';
  }
  for (const auto& day : in.days) o << day.fiscalDayNo << ' ' << day.closeConfirmed << '\n';
  return o.str();
}

std::string vatReadText(const std::vector<fiscal::SaleVatRow>& rows) {
  std::ostringstream o;
  for (const auto& r : rows) {
    o << r.id << '|' << r.timestamp << '|' << r.currency << '|' << r.status << '|' << r.originalSaleId.value_or("-")
      << '|' << r.invoiceNo << '|' << r.customerName << '|' << r.standard << '|' << r.standardVat << '|' << r.zero
      << '|' << r.exempt << '|' << r.receiptType << '|'
      << (r.receiptVat ? std::to_string(*r.receiptVat) : std::string("none")) << '\n';
  }
  return o.str();
}

class ReceiptVatSpeedTest : public CheckoutTest {
 protected:
  void SetUp() override {
    CheckoutTest::SetUp();
    fiscal::installReceiptVatFiller();
    data::ensureSpeedStructures(t.db());
  }

  // A note against a sale, written straight into the fiscal record as older data would be,
  // so that it has no row of the table until one is filled.
  void note(const std::string& saleId, const std::string& type, std::int64_t globalNo, const std::string& taxes) {
    t.db().run(
        "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, vat_total, "
        "grand_total, original_sale_id) SELECT ?2 || ?3, business_id, branch_id, till_id, staff_id, timestamp, "
        "currency, 0, 0, 0, id FROM sale WHERE id = ?1",
        {saleId, type, globalNo});
    t.db().run(
        "INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, fiscal_day_id, receipt_type, receipt_counter, "
        "receipt_global_no, invoice_no, receipt_currency, receipt_total_cents, receipt_date, payload_json, status, "
        "created_at) SELECT ?2 || ?3, ?2 || ?3, business_id, till_id, fiscal_day_id, ?2, receipt_counter + ?3, ?3, "
        "'N-' || ?3, receipt_currency, 0, receipt_date, json_set(payload_json, '$.receiptTaxes', json(?4), "
        "'$.buyerData', json('{\"buyerRegisterName\":\"Acme \\\"Ltd\\\"; 1,2\",\"VATNumber\":\"123\"}')), status, "
        "created_at FROM fiscal_receipt WHERE sale_id = ?1",
        {saleId, type, globalNo, taxes});
  }

  std::int64_t rows() { return t.db().queryOne("SELECT COUNT(*) AS n FROM speed_receipt_vat")->integer("n"); }

  // Both reads with the table and without it, which must agree; answers the one with it.
  std::pair<std::string, std::string> bothWays(const std::string& context) {
    fiscal::TaxService kept(t.db()), plain(t.db(), false);
    const std::string month = vatReadText(kept.vat7Input("till", "2026-03-01", "2026-03-31", "USD")) +
                              vatReadText(kept.vat7Input("till", "2026-03-01", "2026-03-31", "ZWG"));
    const std::string sales = vatReadText(kept.salesByVatClass("biz", "2026-02-28T22:00:00.000Z", "2026-03-31T22:00:00.000Z"));
    EXPECT_EQ(month, vatReadText(plain.vat7Input("till", "2026-03-01", "2026-03-31", "USD")) +
                         vatReadText(plain.vat7Input("till", "2026-03-01", "2026-03-31", "ZWG")))
        << context;
    EXPECT_EQ(sales, vatReadText(plain.salesByVatClass("biz", "2026-02-28T22:00:00.000Z", "2026-03-31T22:00:00.000Z")))
        << context;
    return {month, sales};
  }
};

TEST_F(ReceiptVatSpeedTest, TheReadsAgreeWithAndWithoutTheTableAndAfterARebuild) {
  setBusiness([](data::Business& b) { b.vatRegistered = true; });
  rate("USD", "ZWG", 27, 1);
  const auto s = stocked("s", 1155, 1000000), z = stocked("z", 433, 1000000, 40, "zero-rated"),
             e = stocked("e", 275, 1000000, 40, "exempt");
  const std::string first = sellAt("2026-03-02T08:00:00.000Z", {{s, 3000}, {z, 1000}, {e, 2000}});
  sellAt("2026-03-09T10:30:00.000Z", {{s, 1000}, {e, 1000}}, "ZWG");
  const std::string voided = sellAt("2026-03-15T12:00:00.000Z", {{s, 2000}});
  const std::string broken = sellAt("2026-03-20T09:00:00.000Z", {{z, 3000}});
  sellAt("2026-03-31T21:59:59.000Z", {{e, 1000}});
  t.db().run("UPDATE sale SET status = 'voided' WHERE id = ?1", {voided});
  EXPECT_EQ(rows(), 5);  // every receipt of the till wrote its row with it
  note(first, "CreditNote", 900, R"([{"taxID":1,"taxPercent":15.5,"taxAmount":-1.55,"salesAmountWithTax":-11.55}])");
  note(first, "DebitNote", 901, R"([{"taxId":1,"taxPercent":15.5,"taxAmount":0.31,"salesAmountWithTax":2.31},)"
                                R"({"taxID":3,"taxAmount":0,"salesAmountWithTax":1.005}])");
  EXPECT_EQ(rows(), 5);

  // Two receipts without rows: they are read from their payloads.
  const auto [month, sales] = bothWays("rows missing");
  EXPECT_NE(month.find("Acme \"Ltd\"; 1,2/"), std::string::npos);
  EXPECT_NE(month.find("1,1550,-155,-1155"), std::string::npos);  // the credit note's group, exact
  EXPECT_NE(month.find("3,,0,101"), std::string::npos);            // an exempt group, rounded half away

  data::ensureSpeedStructures(t.db());  // the start fills what is missing
  EXPECT_EQ(rows(), 7);
  EXPECT_EQ(bothWays("filled at start"), std::make_pair(month, sales));

  data::rebuildDerivedSpeedStructures(t.db());
  EXPECT_EQ(rows(), 7);
  EXPECT_EQ(bothWays("rebuilt"), std::make_pair(month, sales));

  // A payload rewritten by hand takes its row away; the reads see the new text at once.
  t.db().run("UPDATE fiscal_receipt SET payload_json = '{not json' WHERE sale_id = ?1", {broken});
  EXPECT_EQ(rows(), 6);
  const auto [afterMonth, afterSales] = bothWays("payload rewritten");
  EXPECT_NE(afterMonth, month);
  EXPECT_NE(afterSales, sales);
  data::ensureSpeedStructures(t.db());
  EXPECT_EQ(rows(), 7);
  EXPECT_EQ(bothWays("unreadable row kept"), std::make_pair(afterMonth, afterSales));

  // A receipt taken away by hand takes its row with it.
  t.db().run("DELETE FROM fiscal_receipt WHERE id = 'DebitNote901'");
  t.db().run("DELETE FROM sale WHERE id = 'DebitNote901'");
  EXPECT_EQ(rows(), 6);
  bothWays("receipt removed");

  // Without the table at all, as on a file where it could not be made, the receipt's write goes on.
  t.db().exec("DROP TRIGGER speed_receipt_vat_changed; DROP TRIGGER speed_receipt_vat_gone; "
              "DROP TABLE speed_receipt_vat");
  sellAt("2026-03-25T09:00:00.000Z", {{s, 1000}});
  EXPECT_FALSE(fiscal::hasReceiptVat(t.db()));
  const std::string without = vatReadText(fiscal::TaxService(t.db()).vat7Input("till", "2026-03-01", "2026-03-31", "USD"));
  data::ensureSpeedStructures(t.db());
  EXPECT_EQ(rows(), 7);
  EXPECT_EQ(vatReadText(fiscal::TaxService(t.db()).vat7Input("till", "2026-03-01", "2026-03-31", "USD")), without);
}

// A period's receipts are read by a range over their receipt dates (so that an index serves
// it): the same receipts, days and currencies as the day part of each date compared with the
// period, at the last second of a day and the first of the next, for dates written by hand.
TEST_F(ReceiptVatSpeedTest, APeriodHoldsTheReceiptsWhoseDayFallsInIt) {
  rate("USD", "ZWG", 27, 1);
  const auto s = stocked("s", 1155, 1000000);
  for (const char* at : {"2026-02-28T21:59:59.000Z", "2026-02-28T22:00:00.000Z", "2026-03-15T10:00:00.000Z",
                         "2026-03-31T21:59:59.000Z", "2026-03-31T22:00:00.000Z", "2026-04-30T21:59:59.000Z"}) {
    sellAt(at, {{s, 1000}});
  }
  sellAt("2026-03-10T10:00:00.000Z", {{s, 1000}}, "ZWG");
  const std::string bare = sellAt("2026-03-20T10:00:00.000Z", {{s, 1000}});
  const std::string next = sellAt("2026-03-21T10:00:00.000Z", {{s, 1000}});
  t.db().run("UPDATE fiscal_receipt SET receipt_date = '2026-03-31' WHERE sale_id = ?1", {bare});
  t.db().run("UPDATE fiscal_receipt SET receipt_date = '2026-04-01' WHERE sale_id = ?1", {next});

  const auto plain = [&](const char* sql, const std::string& from, const std::string& to, const std::string& currency) {
    std::vector<std::string> out;
    for (const auto& r : t.db().query(sql, {std::string("till"), from, to, currency})) out.push_back(r.text("v"));
    return out;
  };
  struct Period {
    std::string from, to;
  };
  const std::vector<Period> periods = {{"2026-03-01", "2026-03-31"}, {"2026-02-28", "2026-02-28"}, {"2026-03-31", "2026-03-31"},
                                       {"2026-04-01", "2026-04-30"}, {"2026-03-05", "2026-03-01"}, {"2026-01-01", "2026-12-31"}};
  fiscal::TaxService tax(t.db());
  for (const Period& p : periods) {
    SCOPED_TRACE(p.from + " to " + p.to);
    for (const std::string currency : {"USD", "ZWG"}) {
      const fiscal::Vat7Input in = tax.vat7Input("till", p.from, p.to, currency);
      std::vector<std::string> numbers, days;
      for (const auto& d : in.documents) numbers.push_back(std::to_string(d.receiptGlobalNo));
      for (const auto& d : in.days) days.push_back(std::to_string(d.fiscalDayNo));
      EXPECT_EQ(numbers, plain("SELECT receipt_global_no AS v FROM fiscal_receipt WHERE till_id = ?1 AND receipt_currency = ?4 "
                               "AND substr(receipt_date, 1, 10) BETWEEN ?2 AND ?3 ORDER BY receipt_global_no",
                               p.from, p.to, currency));
      EXPECT_EQ(days, plain("SELECT fd.fiscal_day_no AS v FROM fiscal_day fd WHERE fd.till_id = ?1 AND ?4 = ?4 AND EXISTS "
                            "(SELECT 1 FROM fiscal_receipt fr WHERE fr.fiscal_day_id = fd.id AND "
                            "substr(fr.receipt_date, 1, 10) BETWEEN ?2 AND ?3) ORDER BY fd.fiscal_day_no",
                            p.from, p.to, currency));
    }
    EXPECT_EQ(tax.currenciesInPeriod("till", p.from, p.to),
              plain("SELECT DISTINCT receipt_currency AS v FROM fiscal_receipt WHERE till_id = ?1 AND ?4 = ?4 AND "
                    "substr(receipt_date, 1, 10) BETWEEN ?2 AND ?3 ORDER BY receipt_currency",
                    p.from, p.to, ""));
  }
  EXPECT_FALSE(tax.vat7Input("till", "2026-03-31", "2026-03-31", "USD").documents.empty());
}

TEST(ReceiptVatGroupsTest, TaxGroupsSurviveTheTableAndABadTextIsRefused) {
  const std::vector<fiscal::Vat7TaxGroup> groups{{3, 1550, -155, -1155}, {2, 0, 0, 500}, {1, std::nullopt, 0, 275}};
  const std::string text = fiscal::encodeTaxGroups(groups);
  EXPECT_EQ(text, "3,1550,-155,-1155;2,0,0,500;1,,0,275");
  const auto back = fiscal::decodeTaxGroups(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(fiscal::encodeTaxGroups(*back), text);
  EXPECT_TRUE(fiscal::decodeTaxGroups("")->empty());
  for (const char* bad : {"3,1550,-155", "3,1550,-155,-1155,9", "x,1,2,3", "3,15.5,1,2", "3,1,2,3;", "3,1,2,"}) {
    EXPECT_FALSE(fiscal::decodeTaxGroups(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kestro::testing
