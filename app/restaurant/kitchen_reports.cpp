/*
 * Sorts menu plates into classes by how well they sell and what they earn, and works out what a
 * plate's price leaves before and after VAT registration. The classes are relative: each plate is
 * measured against totals over the plates given in the same call, so adding or removing one can
 * change the class of others.
 */
#include "app/restaurant/kitchen_reports.h"

#include <algorithm>

#include "app/data/rounding.h"
#include "app/fiscal/vat.h"

namespace kestro::restaurant {

namespace {

std::optional<std::int64_t> shareBpOf(std::int64_t part, std::int64_t whole) {
  // A free plate has no food cost share, which is reported as none and not as 0.
  if (whole == 0) return std::nullopt;
  return data::mulDiv(part, 10000, whole);
}

// a × b ÷ c rounded up, for c > 0 and a, b ≥ 0 whose product fits (a plate's cost times 10000).
std::int64_t mulDivUp(std::int64_t a, std::int64_t b, std::int64_t c) { return (a * b + c - 1) / c; }

}  // namespace

const MenuClass& menuClass(std::string_view id) {
  for (const auto& c : MENU_CLASSES) {
    if (c.id == id) return c;
  }
  // An unknown id gets the last entry, "neither", so the order of MENU_CLASSES matters.
  return MENU_CLASSES.back();
}

MenuEngineering menuEngineering(const std::vector<MenuPlateIn>& plates) {
  MenuEngineering out;
  std::int64_t totalQty = 0, totalProfit = 0, count = 0;
  for (const auto& p : plates) {
    // Unsold plates count neither here nor in the second pass, which also keeps the divisions by
    // quantity there away from zero.
    if (p.qtyMilli <= 0) continue;
    totalQty += p.qtyMilli;
    totalProfit += p.netMinor - p.costMinor;
    ++count;
  }
  out.averageProfitPerPlateMinor = totalQty == 0 ? 0 : data::mulDiv(totalProfit, 1000, totalQty);
  // 70 % of an even share, in whole basis points: 10000 / n × 0.7 = 7000 / n.
  out.popularAtBp = count == 0 ? 0 : data::mulDiv(7000, 1, count);
  for (const auto& p : plates) {
    if (p.qtyMilli <= 0) continue;
    MenuPlateRow r;
    r.productId = p.productId;
    r.name = p.name;
    r.qtyMilli = p.qtyMilli;
    r.netMinor = p.netMinor;
    r.costMinor = p.costMinor;
    r.grossProfitMinor = p.netMinor - p.costMinor;
    r.profitPerPlateMinor = data::mulDiv(r.grossProfitMinor, 1000, p.qtyMilli);
    r.shareBp = data::mulDiv(p.qtyMilli, 10000, totalQty);
    // With four plates sold the bar is 7000 / 4 = 1750, so a plate needs 17.5 % of the quantity
    // sold.
    r.popular = r.shareBp >= out.popularAtBp;
    r.profitable = r.profitPerPlateMinor >= out.averageProfitPerPlateMinor;
    r.menuClass = r.popular ? (r.profitable ? "backbone" : "thin") : (r.profitable ? "slow" : "neither");
    r.foodCostBp = shareBpOf(p.costMinor, p.netMinor);
    out.rows.push_back(std::move(r));
  }
  std::stable_sort(out.rows.begin(), out.rows.end(),
                   [](const MenuPlateRow& a, const MenuPlateRow& b) { return a.grossProfitMinor > b.grossProfitMinor; });
  return out;
}

std::int64_t roundUpToTenCents(std::int64_t cents) {
  const std::int64_t r = cents % 10;
  if (r == 0) return cents;
  // The remainder of a negative number is negative: -123 leaves -3 and becomes -120, while 123
  // becomes 130.
  return r > 0 ? cents + (10 - r) : cents - r;
}

PriceSuggestion priceSuggestion(std::int64_t price, std::int64_t cost, std::string_view vatCode, std::int64_t target,
                                bool pricesIncludeVat) {
  PriceSuggestion s;
  s.priceMinor = price;
  s.costMinor = cost;
  s.nowNetMinor = price;
  s.nowFoodCostBp = shareBpOf(cost, price);
  const fiscal::VatSplit then = fiscal::splitVat(price, vatCode, pricesIncludeVat, true);
  s.thenNetMinor = then.net;
  s.thenVatMinor = then.vat;
  s.thenFoodCostBp = shareBpOf(cost, s.thenNetMinor);
  // The price that keeps k once registered. Before VAT the price is what is kept; including it,
  // a standard-rated price climbs by 10 cents until what is left after VAT reaches k.
  const auto keeping = [&](std::int64_t k) {
    std::int64_t p = roundUpToTenCents(k);
    if (!pricesIncludeVat || vatCode != "standard") return p;
    while (fiscal::splitVat(p, vatCode, true, true).net < k) p += 10;
    return p;
  };
  s.keepProfitPriceMinor = pricesIncludeVat ? keeping(price) : price;
  // Rounded up so the food cost does not pass the target: a cost of 300 at 3500 needs 857.14, so
  // 858, and keeping() starts from 860.
  if (target > 0 && cost > 0) s.targetPriceMinor = keeping(mulDivUp(cost, 10000, target));
  return s;
}

}  // namespace kestro::restaurant
