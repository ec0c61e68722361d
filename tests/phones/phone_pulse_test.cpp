// The shop's pulse as the phone reads it: the day's takings by method, largest first with the
// methods that came to nothing left out, and the fiscal figures only on a till with a device.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/phones/phone_pulse.h"

namespace kestro::phones {
namespace {

using nlohmann::json;

// The trading name is padded and holds quotation marks. The pulse must prefer it to the name, trim
// it and escape it.
data::Business pulseBusiness() {
  data::Business b;
  b.id = "biz";
  b.name = "Chipo's Hardware";
  b.tradingName = "  Chipo \"Tools\"  ";
  b.baseCurrency = "USD";
  b.vatRegistered = true;
  return b;
}

// Subtotal and total are the same figure, so these sales carry no VAT.
data::SaleRow sale(const std::string& id, std::int64_t total, const std::string& status = "completed") {
  data::SaleRow s;
  s.id = id;
  s.businessId = "biz";
  s.currency = "USD";
  s.timestamp = "2026-12-17T08:00:00.000Z";
  s.grandTotal = total;
  s.subtotal = total;
  s.status = status;
  return s;
}

// The id is made from the sale and the method, so a sale can have one payment of each method
// before ids repeat.
data::PaymentRow payment(const std::string& sale, const std::string& method, std::int64_t amount) {
  data::PaymentRow p;
  p.id = sale + method;
  p.saleId = sale;
  p.method = method;
  p.amount = amount;
  p.currency = "USD";
  return p;
}

TEST(ShopPulse, TakingsByMethodLargestFirstWithoutTheEmptyOnesAndNoFiscalWithoutADevice) {
  books::DailyExportInput day;
  day.date = "2026-12-17";
  day.baseCurrency = "USD";
  // The sale of 0 still counts as a sale, so `salesCount` is 3 although only two of them bring
  // money in.
  day.sales = {sale("s1", 500), sale("s2", 2000), sale("s3", 0)};
  day.payments = {payment("s1", "cash", 500), payment("s2", "ecocash", 2000), payment("s3", "card", 0)};
  const data::Business b = pulseBusiness();
  // The day is passed by pointer and has to outlive the call. The empty `fiscal` stands for a till
  // without a device and must be written as null.
  const json pulse = json::parse(buildShopPulse(
      {.nowIso = "2026-12-17T09:00:00.000Z", .today = "2026-12-17", .business = b, .todaySales = &day, .fiscal = {}}));
  EXPECT_EQ(pulse["kind"], "kestro.shop-pulse");
  EXPECT_EQ(pulse["business"], "Chipo \"Tools\"");
  EXPECT_EQ(pulse["takingsMinor"], 2500);
  EXPECT_EQ(pulse["salesCount"], 3);
  // Ecocash comes first with 2000 although cash was taken first, and card is left out because it
  // came to 0.
  EXPECT_EQ(pulse["byMethod"], json::parse(R"([{"method":"ecocash","minor":2000},{"method":"cash","minor":500}])"));
  EXPECT_TRUE(pulse["fiscal"].is_null());
  EXPECT_EQ(pulse["vatRegistered"], true);

  // Members in their fixed order, written compact.
  const std::string nothing = buildShopPulse(
      {.nowIso = "2026-12-17T09:00:00.000Z", .today = "2026-12-17", .business = b, .todaySales = nullptr,
       .fiscal = ShopPulseFiscal{}});
  // The whole text is compared, since the parsed form above cannot show the order of the members.
  EXPECT_EQ(nothing,
            R"({"kind":"kestro.shop-pulse","version":1,"at":"2026-12-17T09:00:00.000Z","date":"2026-12-17",)"
            R"("business":"Chipo \"Tools\"","currency":"USD","takingsMinor":0,"salesCount":0,"byMethod":[],)"
            R"("fiscal":{"dayNo":null,"dayOpen":false,"receiptsWaiting":0,"lastReceiptAt":null},"vatRegistered":true})");
}

}  // namespace
}  // namespace kestro::phones
