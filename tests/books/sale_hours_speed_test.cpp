// The Glance's takings by day and gross profit by product read from the hours kept of the sales
// answer exactly what the sales themselves give, through sales, voids, refunds, a build in slices
// cut short, and the sales the hours cannot serve.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/books/gross_profit.h"
#include "app/data/speed_build.h"
#include "app/data/speed_structures.h"
#include "tests/data/core_repository_fixture.h"

namespace kestro::testing {
namespace {

using Takings = std::vector<std::tuple<std::string, std::string, std::int64_t>>;
using Profit = std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t, std::int64_t>>;

const data::SpeedStructure& structure(std::string_view name) {
  for (const auto& s : data::SPEED_STRUCTURES) {
    if (s.name == name) return s;
  }
  throw std::logic_error("no such structure");
}

class SaleHoursTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    addProduct("p1", "Door hinge");
    addProduct("p2", "Padlock");
    ASSERT_EQ(data::ensureSpeedStructures(t.db()), 0);
  }

  Takings takings() {
    Takings out;
    for (const auto& d : repo.takingsByDay("biz", "2026-03-01", "2026-03-07")) out.emplace_back(d.date, d.currency, d.grossMinor);
    return out;
  }
  Profit profit() {
    Profit out;
    for (const auto& l : books::AccountingService(t.db()).grossProfitLines("biz", "2026-03-01", "2026-03-07")) {
      out.emplace_back(l.productId, l.productName, l.qtyMilli, l.revenue, l.cogs);
    }
    return out;
  }
  // Both reads as the sales themselves answer them: the hours are held back as a build under way
  // holds them, so the reads go to the sales.
  std::pair<Takings, Profit> plain() {
    t.db().exec(
        "INSERT INTO speed_build (name, source, upto, done, changes) VALUES ('speed_takings_hour', 'sale', 0, 0, 0), "
        "('speed_product_hour', 'sale', 0, 0, 0)");
    auto out = std::make_pair(takings(), profit());
    t.db().exec("DELETE FROM speed_build WHERE name IN ('speed_takings_hour', 'speed_product_hour')");
    return out;
  }
  bool served() {
    return data::saleHoursOf(t.db(), "speed_takings_hour", "biz", "2026-02-28T22:00:00.000Z",
                             "2026-03-07T22:00:00.000Z")
        .has_value();
  }
  void expectAgree(const std::string& when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(served());
    const auto [fast, fastProfit] = std::make_pair(takings(), profit());
    const auto [slow, slowProfit] = plain();
    EXPECT_EQ(fast, slow);
    EXPECT_EQ(fastProfit, slowProfit);
  }

  data::RefundToSave refund(const std::string& id, const std::string& of, std::int64_t qtyMilli, std::int64_t unit) {
    data::RefundToSave r;
    r.id = id;
    r.original = *repo.saleById(of);
    r.staffId = "cashier";
    r.approvedBy = "owner";
    r.reason = "Wrong size";
    const data::SaleLineRow original = repo.lineItemsForSale(of).at(0);
    data::SaleLineRow line = original;
    line.id = id + "-l1";
    line.saleId = id;
    line.quantityMilli = qtyMilli;
    line.lineTotal = qtyMilli * unit / 1000;
    line.cogs = qtyMilli * 100 / 1000;
    line.creditedLineId = original.id;
    r.lines = {line};
    data::PaymentRow pay;
    pay.id = id + "-p1";
    pay.method = "cash";
    pay.currency = r.original.currency;
    pay.amount = line.lineTotal;
    pay.amountBase = line.lineTotal;
    r.payments = {pay};
    r.subtotal = r.grandTotal = line.lineTotal;
    return r;
  }

  // A few days of trade, in two currencies and about local midnight (Harare is two hours ahead).
  void trade() {
    repo.saveSale(sale("s1", {{"p1", 3000, 450}, {"p2", 1000, 900}}, {{"cash", 2250}}, "2026-03-02T08:15:00.000Z"),
                  std::nullopt, {{"s1-l1", 300}, {"s1-l2", 500}});
    repo.saveSale(sale("s2", {{"p2", 2000, 900}}, {{"cash", 1800}}, "2026-03-02T21:59:59.999Z"), std::nullopt, {});
    repo.saveSale(sale("s3", {{"p1", 1000, 450}}, {{"cash", 450}}, "2026-03-02T22:00:00.000Z"), std::nullopt, {});
    repo.saveSale(sale("s4", {{"p1", 1500, 25000}}, {{"cash", 37500}}, "2026-03-03T10:00:00.000Z", "ZWG"),
                  std::nullopt, {});
    repo.saveSale(sale("s5", {{"p2", 1000, 900}}, {{"cash", 900}}, "2026-03-04T10:00:00.000Z"), std::nullopt, {});
  }
};

TEST_F(SaleHoursTest, TheHoursAnswerAsTheSalesDoThroughSalesVoidsAndRefunds) {
  expectAgree("no sales");
  EXPECT_TRUE(takings().empty());
  trade();
  expectAgree("sales");
  EXPECT_EQ(takings(), (Takings{{"2026-03-02", "USD", 1350 + 900 + 1800},
                                {"2026-03-03", "USD", 450},
                                {"2026-03-03", "ZWG", 37500},
                                {"2026-03-04", "USD", 900}}));

  repo.voidSale("s5", "owner", std::string("owner"), "Rang up twice");
  expectAgree("a void");
  // The day of a voided sale alone has no takings, though its hour keeps a row counting none.
  EXPECT_EQ(std::get<0>(takings().back()), "2026-03-03");

  repo.saveRefund(refund("r1", "s1", 2000, 450));
  expectAgree("a refund");
  clock.set("2026-03-05T12:00:00.000Z");
  repo.saveRefund(refund("r2", "s4", 1500, 25000));
  expectAgree("a refund of all of a sale in another currency");

  // Changes by hand follow too: a line's product and amount, a sale moved a day, one removed.
  t.db().exec("UPDATE sale_line_item SET product_id = 'p1', line_total = 1700, cogs = 50 WHERE id = 's2-l1'");
  expectAgree("a line changed");
  t.db().exec("UPDATE sale SET timestamp = '2026-03-05T09:00:00.000Z' WHERE id = 's3'");
  expectAgree("a sale moved");
  t.db().exec("DELETE FROM sale_line_item WHERE id = 's1-l2'");
  t.db().exec("DELETE FROM sale WHERE id = 's2'");
  expectAgree("a line and a sale removed");

  // And the whole rebuild makes the same hours as the writers kept.
  const auto kept = std::make_pair(takings(), profit());
  data::rebuildDerivedSpeedStructures(t.db());
  EXPECT_EQ(std::make_pair(takings(), profit()), kept);
}

TEST_F(SaleHoursTest, ABuildCutShortGoesOnAndCountsWhatChangedMeanwhileOnce) {
  trade();
  const auto before = plain();
  t.db().transaction([&](data::DbHandle& tx) {
    ASSERT_TRUE(data::beginSpeedBuild(tx, structure("speed_takings_hour")));
    ASSERT_TRUE(data::beginSpeedBuild(tx, structure("speed_product_hour")));
  });
  EXPECT_FALSE(served());
  EXPECT_EQ(std::make_pair(takings(), profit()), before);  // the sales themselves meanwhile

  // Two sales' rowids a slice: the first slices read, then a void on either side of where they
  // stopped, a refund and a new sale, and the rest of the build on a new connection as after a kill.
  ASSERT_TRUE(data::buildSpeedSlice(t.db(), 4));
  ASSERT_TRUE(data::buildSpeedSlice(t.db(), 4));
  repo.voidSale("s1", "owner", std::string("owner"), "Wrong till");
  repo.voidSale("s5", "owner", std::string("owner"), "Wrong till");
  repo.saveRefund(refund("r1", "s4", 500, 25000));
  repo.saveSale(sale("s6", {{"p2", 1000, 900}}, {{"cash", 900}}, "2026-03-06T10:00:00.000Z"), std::nullopt, {});
  {
    auto again = data::QueuedDatabase::open(t.path());
    while (data::buildSpeedSlice(*again, 4)) {
    }
  }
  expectAgree("the build finished");
  EXPECT_EQ(std::get<2>(takings().back()), 900);
}

TEST_F(SaleHoursTest, SalesTheHoursCannotServeAreReadThemselves) {
  trade();
  // A time not written as the till writes it does not compare with the days' bounds by its hour.
  t.db().exec("UPDATE sale SET timestamp = '2026-03-04 10:00' WHERE id = 's5'");
  EXPECT_FALSE(served());
  const auto slow = plain();
  EXPECT_EQ(std::make_pair(takings(), profit()), slow);
  t.db().exec("UPDATE sale SET timestamp = '2026-03-04T10:00:00.000Z' WHERE id = 's5'");
  EXPECT_TRUE(served());

  // Bounds off the hour (a time zone half an hour out) and a file without the hours.
  EXPECT_FALSE(data::saleHoursOf(t.db(), "speed_takings_hour", "biz", "2026-02-28T21:30:00.000Z",
                                 "2026-03-07T21:30:00.000Z"));
  EXPECT_FALSE(data::saleHoursOf(t.db(), "sale", "biz", "2026-02-28T22:00:00.000Z", "2026-03-07T22:00:00.000Z"));
  const auto kept = std::make_pair(takings(), profit());
  // As a file of a build that kept neither: the tables and the triggers that keep them gone.
  t.db().exec(
      "DROP TABLE speed_takings_hour; DROP TABLE speed_product_hour; DROP TRIGGER speed_takings_hour_sale_update; "
      "DROP TRIGGER speed_takings_hour_sale_delete; DROP TRIGGER speed_product_hour_sale_update; DROP TRIGGER "
      "speed_product_hour_sale_delete; DROP TRIGGER speed_product_hour_line_update; DROP TRIGGER "
      "speed_product_hour_line_delete");
  EXPECT_EQ(std::make_pair(takings(), profit()), kept);
  repo.voidSale("s5", "owner", std::string("owner"), "Rang up twice");  // writes go on without them
  data::ensureSpeedStructures(t.db());
  expectAgree("made again at start");
}

}  // namespace
}  // namespace kestro::testing
