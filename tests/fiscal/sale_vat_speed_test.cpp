// The per-sale VAT speed table: the watch, the threshold check and the sales totals of the
// Glance's VAT card come out the same summed by day from it as read sale by sale, over sales
// rung up at the till and after the sales, their lines and receipts are changed by hand; and
// what its triggers keep is what a rebuild makes.
#include <gtest/gtest.h>

#include <sstream>

#include "app/data/dates.h"
#include "app/data/speed_structures.h"
#include "app/fiscal/receipt_vat_speed.h"
#include "app/fiscal/sale_vat_days.h"
#include "app/fiscal/tax_service.h"
#include "app/fiscal/vat.h"
#include "app/fiscal/vat_schedules.h"
#include "base/clock.h"
#include "tests/sales/checkout_fixture.h"
#include "tests/state/store_fixture.h"

namespace kestro::testing {
namespace {

std::string totalsText(const fiscal::VatSalesTotals& t) {
  std::ostringstream o;
  o << t.documents << ' ' << t.invoices << ' ' << t.creditNotes << ' ' << t.debitNotes << ' ' << t.voided << ' '
    << t.standard << ' ' << t.zero << ' ' << t.exempt << ' ' << t.taxable << ' ' << t.amount << ' ' << t.vat << ' '
    << t.vatOnTop << ' ' << t.withoutVat.documents << ' ' << t.withoutVat.vat;
  return o.str();
}

// Everything the figures and the watch made of them answer, written out.
std::string figuresText(const fiscal::VatSalesFigures& f, const std::string& today) {
  std::ostringstream o;
  for (const auto& [date, taxable] : f.tally.taxableByDay) o << date << '=' << taxable << ' ';
  o << "\nwindow " << f.tally.standard << ' ' << f.tally.zero << ' ' << f.tally.exempt << " unconverted";
  for (const auto& d : f.tally.unconverted) o << ' ' << d.id << '/' << d.invoiceNo << '/' << d.currency;
  o << "\nbefore " << totalsText(f.before) << "\nregistered " << totalsText(f.registered);
  fiscal::VatWatchTerms terms;
  terms.today = today;
  terms.threshold = 100000;
  const fiscal::VatWatch w = fiscal::buildVatWatch(f.tally, terms);
  o << "\nwatch " << w.taxable << ' ' << w.passedOn.value_or("-") << ' ' << w.crossesOn.value_or("-") << ' '
    << w.pacePerMonth << ' ' << fiscal::vatWatchLevelName(w.level);
  for (const auto& p : w.points) o << ' ' << p.date << ':' << p.rolling;
  return o.str();
}

class SaleVatSpeedTest : public CheckoutTest {
 protected:
  void SetUp() override {
    CheckoutTest::SetUp();
    fiscal::installReceiptVatFiller();
    data::ensureSpeedStructures(t.db());
  }

  std::vector<data::FxRate> rates() {
    std::vector<data::FxRate> out;
    for (const auto& r : t.db().query("SELECT * FROM fx_rate")) out.push_back(data::fxRateFromRow(r));
    return out;
  }

  std::string figures(data::DbHandle* speed, const fiscal::VatRegistration& registration) {
    fiscal::TaxService tax(t.db());
    return figuresText(fiscal::loadVatSalesFigures(tax, speed, "biz", rates(), registration, "2025-01-01",
                                                   "2025-11-01", "2026-03-31"),
                       "2026-03-31");
  }

  // Both ways, which must agree, for a business not registered and one registered part-way;
  // answers the first.
  std::string bothWays(const std::string& context) {
    data::DbHandle* speed = &t.db();
    const fiscal::VatRegistration none, fromFebruary{true, std::string("2026-02-01")};
    const std::string answer = figures(speed, none);
    EXPECT_EQ(answer, figures(nullptr, none)) << context;
    EXPECT_EQ(figures(speed, fromFebruary), figures(nullptr, fromFebruary)) << context;
    fiscal::TaxService tax(t.db());
    fiscal::ThresholdCheck check{"biz", 100000, "2026-10-07", "2026-03-31"};
    const fiscal::VatWatch a = fiscal::thresholdWatch(tax, rates(), check, speed);
    const fiscal::VatWatch b = fiscal::thresholdWatch(tax, rates(), check);
    EXPECT_EQ(a.taxable, b.taxable) << context;
    EXPECT_EQ(a.passedOn, b.passedOn) << context;
    EXPECT_EQ(a.level, b.level) << context;
    expectHoursAgree(context);
    return answer;
  }

  // The days summed from the hours' table and sale by sale agree, for every day of the span, on
  // whole local days, registered or not, and on days off the hour (which the hours cannot serve).
  void expectHoursAgree(const std::string& context) {
    auto daysText = [](const std::optional<fiscal::SaleVatDays>& sums) {
      if (!sums) return std::string("none");
      std::ostringstream o;
      for (const auto& d : sums->days) {
        o << d.day << ':' << d.documents << ' ' << d.invoices << ' ' << d.creditNotes << ' ' << d.debitNotes << ' '
          << d.voided << ' ' << d.watchTaxable << ' ' << d.watchStandard << ' ' << d.zero << ' ' << d.exempt << ' '
          << d.standard << ' ' << d.taxable << ' ' << d.amount << ' ' << d.vat << ' ' << d.vatOnTop << ' '
          << d.withoutVatDocuments << ' ' << d.withoutVat << '\n';
      }
      for (const auto& other : sums->others) o << other.saleId << '@' << other.timestamp << '\n';
      return o.str();
    };
    const fiscal::VatRegistration fromFebruary{true, std::string("2026-02-01")};
    for (const int shiftMinutes : {0, 30}) {
      for (const bool partWay : {false, true}) {
        std::vector<fiscal::SaleVatDayTerms> terms;
        for (const auto& date : daysFrom("2025-01-01", "2026-03-31")) {
          const data::DayRange day = data::dayRange(date, date);
          auto shifted = [&](std::int64_t ms) { return base::toIsoInstant(ms + shiftMinutes * 60'000); };
          terms.push_back({shifted(day.startMs), shifted(day.endMs), fiscal::standardVatBpOn(date),
                           partWay && fiscal::registeredOn(fromFebruary, date)});
        }
        const auto byHour = fiscal::saleVatDays(t.db(), "biz", terms);
        EXPECT_EQ(daysText(byHour), daysText(fiscal::saleVatDays(t.db(), "biz", terms, false)))
            << context << " shifted " << shiftMinutes << (partWay ? " registered part-way" : "");
      }
    }
    // Each hour is kept at the rate of its date, so only the hours before a change read sale by sale.
    for (const auto& r : t.db().query("SELECT hour, bp FROM speed_sale_vat_hour")) {
      EXPECT_EQ(r.integer("bp"), fiscal::standardVatBpOn(r.text("hour").substr(0, 10))) << r.text("hour");
    }
  }

  static std::vector<std::string> daysFrom(const std::string& from, const std::string& to) {
    std::vector<std::string> out;
    for (std::int64_t ms = data::dayRange(from, from).startMs; ; ms += 86'400'000) {
      const std::string date = data::toLocalDate(base::toIsoInstant(ms + 3'600'000));
      if (date > to) break;
      out.push_back(date);
    }
    return out;
  }

  // The tables the sales' writers and their triggers keep, and what each sale still owes.
  static bool keptWithTheSales(std::string_view table) {
    return table == "speed_sale_vat" || table == "speed_sale_vat_hour" || table == "speed_sale_owing";
  }
  // The rows the writers and triggers kept, and the same after a rebuild from the sales.
  std::string tableRows() {
    std::ostringstream o;
    for (const char* table : {"speed_sale_vat", "speed_sale_vat_hour", "speed_sale_owing"}) {
      o << table << '\n';
      tableRowsOf(o, std::string("SELECT * FROM ") + table + " ORDER BY 1, 2, 3");
    }
    return o.str();
  }
  void tableRowsOf(std::ostringstream& o, const std::string& sql) {
    for (const auto& r : t.db().query(sql)) {
      for (const auto& v : r.values()) {
        if (const auto* i = std::get_if<std::int64_t>(&v)) o << *i;
        if (const auto* s = std::get_if<std::string>(&v)) o << *s;
        o << '|';
      }
      o << '\n';
    }
  }
  // The tables alone made again from the sales, their lines and the receipts' table as they are.
  void expectKeptAsRebuilt(const std::string& context) {
    const std::string kept = tableRows();
    for (const auto& structure : data::SPEED_STRUCTURES) {
      if (keptWithTheSales(structure.name)) {
        t.db().transaction([&](data::DbHandle& tx) { tx.exec(structure.rebuild); });
      }
    }
    EXPECT_EQ(tableRows(), kept) << context;
  }
};

TEST_F(SaleVatSpeedTest, FiguresAgreeSummedByDayAndSaleBySaleThroughHandEdits) {
  rate("USD", "ZWG", 27, 1, "", "2025-01-01");
  const auto s = stocked("s", 1155, 100000000), z = stocked("z", 433, 100000000, 40, "zero-rated"),
             e = stocked("e", 275, 100000000, 40, "exempt");
  const std::string first = sellAt("2025-03-02T08:00:00.000Z", {{s, 3000}, {z, 1000}, {e, 2000}});
  sellAt("2025-06-30T21:59:59.000Z", {{s, 20000}});  // the last second of a local day
  sellAt("2025-06-30T22:00:00.000Z", {{z, 20000}});  // and the first of the next
  const std::string unconverted = sellAt("2025-11-20T10:00:00.000Z", {{s, 1000}}, "ZWG");
  sellAt("2025-12-09T10:30:00.000Z", {{s, 1000}, {e, 1000}}, "ZWG");
  // The first local hours of the new standard rate, still the old year in UTC.
  sellAt("2025-12-31T22:15:00.000Z", {{s, 7000}, {z, 1000}});
  sellAt("2025-12-31T23:59:00.000Z", {{s, 1000}});
  const std::string voided = sellAt("2026-02-15T12:00:00.000Z", {{s, 2000}});
  const std::string edited = sellAt("2026-03-20T09:00:00.000Z", {{s, 4000}, {z, 3000}});
  sellAt("2026-03-31T21:59:59.000Z", {{e, 1000}, {s, 1000}});
  // The rate now starts after one ZWG sale: that sale counts nowhere but is named.
  t.db().run("UPDATE fx_rate SET effective_from = '2025-11-21'");
  t.db().run("UPDATE sale SET status = 'voided' WHERE id = ?1", {voided});
  expectKeptAsRebuilt("as sold");

  // The table serves the span: its US-dollar days are summed there, the ZWG sales read.
  const std::vector<fiscal::SaleVatDayTerms> span{{"2024-12-31T22:00:00.000Z", "2026-03-31T22:00:00.000Z", 1550, false}};
  const auto sums = fiscal::saleVatDays(t.db(), "biz", span);
  ASSERT_TRUE(sums.has_value());
  ASSERT_EQ(sums->days.size(), 1u);
  EXPECT_EQ(sums->days[0].documents, 8);
  EXPECT_EQ(sums->others.size(), 2u);

  const std::string sold = bothWays("as sold");
  // The whole-day sums come from the hours' table: a kept hour made wrong shows in them.
  {
    const std::vector<fiscal::SaleVatDayTerms> day{{"2025-06-30T22:00:00.000Z", "2025-07-01T22:00:00.000Z", 1500, false}};
    const auto kept = fiscal::saleVatDays(t.db(), "biz", day);
    t.db().exec("UPDATE speed_sale_vat_hour SET zero = zero + 1 WHERE hour = '2025-06-30T22'");
    const auto wrong = fiscal::saleVatDays(t.db(), "biz", day);
    ASSERT_TRUE(kept && wrong && kept->days.size() == 1 && wrong->days.size() == 1);
    EXPECT_EQ(wrong->days[0].zero, kept->days[0].zero + 1);
    EXPECT_EQ(fiscal::saleVatDays(t.db(), "biz", day, false)->days[0].zero, kept->days[0].zero);
    t.db().exec("UPDATE speed_sale_vat_hour SET zero = zero - 1 WHERE hour = '2025-06-30T22'");
  }
  EXPECT_NE(sold.find(unconverted), std::string::npos);
  EXPECT_NE(sold.find("2025-07-01="), std::string::npos);

  // Hand edits of every source the table follows; each changes the figures, and both ways agree.
  // A line added by hand is not followed (only the sales' writers add to the table) and is
  // counted by the next start, which finds the lines' watermark behind.
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"a line's amount", "UPDATE sale_line_item SET line_total = line_total + 1155, vat_amount = vat_amount + 155 "
                          "WHERE sale_id = '" + edited + "' AND product_id = 's'"},
      {"a line's VAT code", "UPDATE sale_line_item SET vat_code = 'exempt' WHERE sale_id = '" + edited +
                                "' AND product_id = 'z'"},
      {"a line removed", "DELETE FROM sale_line_item WHERE sale_id = '" + first + "' AND product_id = 'z'"},
      {"a line added", "INSERT INTO sale_line_item (id, sale_id, product_id, quantity, unit_price, vat_code, "
                       "vat_amount, line_total) VALUES ('hand', '" + first + "', 's', 1000, 100000, 'standard', "
                       "13420, 100000)"},
      {"a sale unvoided", "UPDATE sale SET status = 'completed' WHERE id = '" + voided + "'"},
      {"a sale moved in time", "UPDATE sale SET timestamp = '2025-08-01T10:00:00.000Z' WHERE id = '" + edited + "'"},
      {"a time written otherwise", "UPDATE sale SET timestamp = '2025-09-01T10:00:00Z' WHERE id = '" + first + "'"},
      {"a sale's currency", "UPDATE sale SET currency = 'ZWG' WHERE id = '" + edited + "'"},
      {"a payload rewritten", "UPDATE fiscal_receipt SET payload_json = json_set(payload_json, '$.receiptTaxes', "
                              "json('[{\"taxID\":3,\"taxPercent\":15.5,\"taxAmount\":9.99,"
                              "\"salesAmountWithTax\":23.1}]')) WHERE sale_id = '" + voided + "'"},
      {"a receipt removed", "DELETE FROM fiscal_receipt WHERE sale_id = '" + voided + "'"},
      {"a credit note written by hand",
       "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, vat_total, "
       "grand_total, original_sale_id) SELECT 'note', business_id, branch_id, till_id, staff_id, "
       "'2026-03-25T10:00:00.000Z', currency, 0, 0, 0, id FROM sale WHERE id = '" + voided + "'; "
       "INSERT INTO sale_line_item (id, sale_id, product_id, quantity, unit_price, vat_code, vat_amount, line_total) "
       "VALUES ('note-line', 'note', 's', -1000, 1155, 'standard', -155, -1155)"},
      {"a sale renamed", "UPDATE sale SET id = 'note-2' WHERE id = 'note'"},
      {"a sale removed", "DELETE FROM sale WHERE id = 'note-2'"},
  };
  std::string before = sold;
  for (const auto& [what, sql] : edits) {
    t.db().exec(sql);
    if (what == "a line added") data::ensureSpeedStructures(t.db());
    const std::string after = bothWays(what);
    EXPECT_NE(after, before) << what;
    before = after;
  }
  expectKeptAsRebuilt("after the edits");

  // The start reads the changed receipts' facts again; the figures stay.
  data::ensureSpeedStructures(t.db());
  EXPECT_EQ(t.db().queryOne("SELECT COUNT(*) AS n FROM speed_sale_vat WHERE receipt = 2")->integer("n"), 0);
  EXPECT_EQ(bothWays("filled at start"), before);

  // A row taken out of the table by hand sends the reads to the sales. A start counts nothing
  // (its triggers were all there), so the reads stay on the sales until a rebuild.
  t.db().run("DELETE FROM speed_sale_vat WHERE sale_id = ?1", {edited});
  EXPECT_FALSE(fiscal::saleVatDays(t.db(), "biz", span).has_value());
  EXPECT_EQ(bothWays("a row missing"), before);
  data::ensureSpeedStructures(t.db());
  EXPECT_EQ(bothWays("a row still missing after a start"), before);
  data::rebuildDerivedSpeedStructures(t.db());
  EXPECT_EQ(t.db().queryOne("SELECT COUNT(*) AS n FROM speed_sale_vat")->integer("n"),
            t.db().queryOne("SELECT COUNT(*) AS n FROM sale")->integer("n"));
  EXPECT_EQ(bothWays("rebuilt"), before);
  // A trigger that keeps it, dropped while sales are written, is made again at the next start,
  // which then rebuilds the table.
  t.db().exec("DROP TRIGGER speed_sale_vat_line_update");
  t.db().run("UPDATE sale_line_item SET line_total = line_total + 100 WHERE sale_id = ?1", {first});
  data::ensureSpeedStructures(t.db());
  expectKeptAsRebuilt("after a trigger was made again");
  EXPECT_NE(bothWays("a line changed while its trigger was gone"), before);
}

// Whatever writes the sales (the till, a refund, a debit note, a void, sales and lines written by
// hand or by an import, a last row removed and its rowid taken again, a restore), the VAT tables
// equal their rebuild and the figures read from them equal those read sale by sale once the next
// start has run; and a start after the writers alone rebuilds nothing, the sales' watermarks
// standing at their last rows.
TEST_F(SaleVatSpeedTest, EveryWayOfWritingTheSalesLeavesTheVatTablesAsTheirRebuild) {
  const auto s = stocked("s", 1155, 100000000), z = stocked("z", 433, 100000000, 40, "zero-rated"),
             e = stocked("e", 275, 100000000, 40, "exempt");
  const auto count = [&](const std::string& sql) { return t.db().queryOne(sql)->integer("n"); };
  const auto start = [&] {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(data::ensureSpeedStructures(t.db()), 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(data::speedMark(t.db(), data::SALE_MARK), count("SELECT COALESCE(MAX(rowid), 0) AS n FROM sale"));
    EXPECT_EQ(data::speedMark(t.db(), data::SALE_LINE_MARK),
              count("SELECT COALESCE(MAX(rowid), 0) AS n FROM sale_line_item"));
    return said.find("speed_sale_vat was behind its rows") != std::string::npos;
  };
  const auto same = [&](const std::string& when) {
    expectKeptAsRebuilt(when);
    bothWays(when);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM speed_sale_vat"), count("SELECT COUNT(*) AS n FROM sale")) << when;
  };
  const auto lineOf = [&](const std::string& saleId) { return repo.lineItemsForSale(saleId).at(0).id; };
  const auto handSale = [&](const std::string& id, const std::string& instant) {
    t.db().exec(
        "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
        "vat_total, grand_total) SELECT '" +
        id + "', business_id, branch_id, till_id, staff_id, '" + instant +
        "', currency, 0, 0, 0 FROM sale LIMIT 1; INSERT INTO sale_line_item (id, sale_id, product_id, "
        "quantity, unit_price, vat_code, vat_amount, line_total) VALUES ('" +
        id + "-1', '" + id + "', 's', 2000, 1155, 'standard', 310, 2310), ('" + id + "-2', '" + id +
        "', 'z', 1000, 433, "
        "'zero-rated', 0, 433)");
  };

  const std::string first = sellAt("2026-03-02T08:00:00.000Z", {{s, 3000}, {z, 1000}, {e, 2000}});
  const std::string second = sellAt("2026-03-02T08:30:00.000Z", {{s, 2000}, {e, 1000}});
  const std::string third = sellAt("2026-03-03T10:00:00.000Z", {{s, 1000}, {z, 2000}});
  // A sale left owing part of its total, on a buyer's account.
  clock.set("2026-03-03T11:00:00.000Z");
  ring({{s, 1000}, {e, 1000}});
  attach(customer("c1", 1000000));
  const std::string owed = pay({tender("cash", 500)})["sale"]["id"];
  EXPECT_EQ(count("SELECT owing AS n FROM speed_sale_owing WHERE sale_id = '" + owed + "'"),
            count("SELECT grand_total - 500 AS n FROM sale WHERE id = '" + owed + "'"));
  store->call("refundSale",
              nlohmann::json::array({first, nlohmann::json::array({{{"saleLineId", lineOf(first)}, {"qty", 1000}}}),
                                     MANAGER_PIN, "Faulty / damaged goods", "cash"}));
  store->call("issueDebitNote",
              nlohmann::json::array({second, nlohmann::json::array({{{"saleLineId", lineOf(second)}, {"amount", 500}}}),
                                     MANAGER_PIN, "Undercharged at the till", "cash"}));
  store->call("voidSale", nlohmann::json::array({third, MANAGER_PIN, "Wrong item rung up"}));
  EXPECT_GE(count("SELECT COUNT(*) AS n FROM sale WHERE original_sale_id IS NOT NULL"), 2);
  same("after the writers");
  EXPECT_FALSE(start());
  same("after a start");

  // A line added by hand to a written sale and a sale written as an import would, then a sale by
  // the till: the table lags until a start, which rebuilds it.
  t.db().exec(
      "INSERT INTO sale_line_item (id, sale_id, product_id, quantity, unit_price, vat_code, vat_amount, "
      "line_total) VALUES ('hand', '" +
      second + "', 's', 1000, 1155, 'standard', 155, 1155)");
  handSale("imported", "2026-03-04T09:00:00.000Z");
  sellAt("2026-03-04T11:00:00.000Z", {{z, 1000}, {s, 1000}});  // the writer takes no row before it for its own
  EXPECT_TRUE(start());
  same("after rows written by hand and a start");

  // The last line removed by hand is followed; a line written by hand under its freed rowid is
  // found by the next start.
  const std::int64_t lastLine = count("SELECT MAX(rowid) AS n FROM sale_line_item");
  t.db().exec("DELETE FROM sale_line_item WHERE rowid = (SELECT MAX(rowid) FROM sale_line_item)");
  same("after the last line was removed");
  t.db().exec(
      "INSERT INTO sale_line_item (id, sale_id, product_id, quantity, unit_price, vat_code, vat_amount, "
      "line_total) VALUES ('hand-2', '" +
      first + "', 'e', 1000, 275, 'exempt', 0, 275)");
  EXPECT_EQ(count("SELECT rowid AS n FROM sale_line_item WHERE id = 'hand-2'"), lastLine);
  EXPECT_TRUE(start());
  same("after a freed line rowid was taken by hand");

  // The last sale removed by hand with its lines, and a sale by the till under the freed rowids:
  // the marks went down with the rows, so the writer counts its own and a start rebuilds nothing.
  handSale("gone", "2026-03-05T09:00:00.000Z");
  EXPECT_TRUE(start());
  const std::int64_t goneSale = count("SELECT rowid AS n FROM sale WHERE id = 'gone'");
  t.db().exec("DELETE FROM sale_line_item WHERE sale_id = 'gone'; DELETE FROM sale WHERE id = 'gone'");
  same("after the last sale was removed");
  const std::string reused = sellAt("2026-03-05T10:00:00.000Z", {{s, 4000}, {e, 1000}});
  EXPECT_EQ(count("SELECT rowid AS n FROM sale WHERE id = '" + reused + "'"), goneSale);
  same("after a freed sale rowid was taken by the till");
  EXPECT_FALSE(start());
  // A sale removed from the middle moves nothing the writers need.
  t.db().exec("DELETE FROM sale_line_item WHERE sale_id = 'imported'; DELETE FROM sale WHERE id = 'imported'");
  sellAt("2026-03-06T10:00:00.000Z", {{s, 1000}});
  same("after a sale in the middle was removed");
  EXPECT_FALSE(start());

  // A restore puts every sale and line back by hand and rebuilds; the till then goes on from it.
  t.db().exec(
      "CREATE TEMP TABLE kept_sales AS SELECT * FROM sale; CREATE TEMP TABLE kept_lines AS SELECT * FROM "
      "sale_line_item; PRAGMA foreign_keys = OFF; DELETE FROM sale_line_item; DELETE FROM sale; "
      "INSERT INTO sale SELECT * FROM kept_sales; INSERT INTO sale_line_item SELECT * FROM kept_lines; "
      "PRAGMA foreign_keys = ON");
  data::rebuildDerivedSpeedStructures(t.db());
  same("after a restore");
  sellAt("2026-03-07T10:00:00.000Z", {{z, 1000}, {e, 3000}, {s, 2000}});
  same("after a sale following the restore");
  EXPECT_FALSE(start());
  same("after the last start");
}

}  // namespace
}  // namespace kestro::testing
