/*
 * Sorts stock layers that have run out or soon will into two lists and values both at cost.
 * expiryWatch first keeps the layers with stock left, counting the undated ones, then has
 * data::layersExpiringWithin choose among them and turns the result into rows. The lists keep the
 * order that call returns, and the totals come last because they are summed from the finished
 * lists.
 */
#include "app/stock/expiry.h"

#include <algorithm>
#include <map>

#include "base/civil_time.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/rounding.h"
#include "app/data/wide_int.h"

namespace kestro::stock {

namespace {

// The check comes first because std::stoi throws on text that is not a number; fixed positions
// then split "2026-03-31" into 2026, 3 and 31.
std::optional<std::int64_t> expiryDayNumber(const std::string& date) {
  if (!data::isCalendarDate(date)) return std::nullopt;
  base::civil::Date d;
  d.year = std::stoi(date.substr(0, 4));
  d.month = std::stoi(date.substr(5, 2));
  d.day = std::stoi(date.substr(8, 2));
  return base::civil::daysFromCivil(d);
}

std::int64_t expiryListValue(const std::vector<ExpiryRow>& rows) {
  data::wide::i128 sum = 0;
  for (const ExpiryRow& r : rows) {
    sum += static_cast<data::wide::i128>(r.layer.qty_remaining) * r.layer.unit_cost;
  }
  // Rounding once keeps small lines from drifting: three lines of 500 at cost 1 sum to 1,500 and
  // give 2, where rounding each half up would give 3.
  return static_cast<std::int64_t>(data::wide::divRoundHalfAway(sum, 1000));
}

}  // namespace

// 60 stays 60, while 45 becomes 90.
int expiryWindow(std::int64_t days) {
  for (int w : EXPIRY_WINDOWS) {
    if (w == days) return w;
  }
  return EXPIRY_DEFAULT_WINDOW;
}

ExpiryWatch expiryWatch(const std::vector<data::StockLayer>& layers, const std::vector<data::Product>& products,
                        std::int64_t nowMs, int windowDays) {
  ExpiryWatch out;
  out.window = expiryWindow(windowDays);
  out.today = data::localDate(nowMs);
  const std::int64_t todayNumber = expiryDayNumber(out.today).value_or(0);
  std::map<std::string, std::string, std::less<>> names;
  for (const data::Product& p : products) names.emplace(p.id, p.name);

  std::vector<data::StockLayer> open;
  for (const data::StockLayer& l : layers) {
    if (l.qty_remaining <= 0) continue;
    open.push_back(l);
    if (!l.expiry_date) ++out.undated;
  }
  for (const data::StockLayer& l : data::layersExpiringWithin(open, nowMs, out.window)) {
    // Dereferencing here relies on the chosen layers having an expiry date.
    const auto day = expiryDayNumber(*l.expiry_date);
    if (!day) continue;
    ExpiryRow row;
    row.layer = l;
    const auto name = names.find(l.product_id);
    row.productName = name != names.end() ? name->second : data::shortReference(l.product_id);
    row.days = *day - todayNumber;
    row.expired = row.days < 0;
    row.flagged = row.expired || row.days <= 30;
    row.costValueMinor = data::lineAmount(l.qty_remaining, l.unit_cost);
    (row.expired ? out.expired : out.expiring).push_back(std::move(row));
  }
  out.valueExpiredMinor = expiryListValue(out.expired);
  out.valueExpiringMinor = expiryListValue(out.expiring);
  return out;
}

}  // namespace kestro::stock
