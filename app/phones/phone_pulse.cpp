/*
 * Builds the small JSON text that shows an owner's phone how the shop is doing. The caller gets
 * the fiscal part from fiscalPulseOf, puts it into the input with the day's sales, and
 * buildShopPulse turns both into text without touching the database.
 */
#include "app/phones/phone_pulse.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/fiscal/fiscal_service.h"
#include "base/text.h"

namespace kestro::phones {

using Json = nlohmann::ordered_json;

// A trading name of blanks trims to empty and so falls back to the name as well.
std::string shopLabel(const data::Business& business) {
  std::string label = base::trimmed(business.tradingName.value_or(""));
  return label.empty() ? base::trimmed(business.name) : label;
}

std::string buildShopPulse(const ShopPulseInput& in) {
  std::int64_t takings = 0;
  std::int64_t count = 0;
  std::vector<books::MethodTotal> methods;
  // Without sales the totals stay 0 and the method list is written as an empty array.
  if (in.todaySales != nullptr) {
    const books::DailyExport day = books::dailyExport(*in.todaySales);
    takings = day.grossTotal;
    count = day.salesCount;
    for (const auto& m : day.byPaymentMethod) {
      if (m.amount != 0) methods.push_back(m);
    }
    // Stable, so methods with equal amounts keep the order dailyExport gave them. Amounts of 500,
    // 0 and -200 come out as 500, -200.
    std::stable_sort(methods.begin(), methods.end(),
                     [](const books::MethodTotal& a, const books::MethodTotal& b) { return a.amount > b.amount; });
  }
  Json byMethod = Json::array();
  for (const auto& m : methods) byMethod.push_back(Json{{"method", m.method}, {"minor", m.amount}});

  Json fiscal = nullptr;
  if (in.fiscal) {
    fiscal = Json::object();
    fiscal["dayNo"] = in.fiscal->dayNo ? Json(*in.fiscal->dayNo) : Json(nullptr);
    fiscal["dayOpen"] = in.fiscal->dayOpen;
    fiscal["receiptsWaiting"] = in.fiscal->receiptsWaiting;
    fiscal["lastReceiptAt"] = in.fiscal->lastReceiptAt ? Json(*in.fiscal->lastReceiptAt) : Json(nullptr);
  }

  // The JSON type keeps insertion order, so the order of these lines is the order of the members
  // in the text.
  Json out;
  out["kind"] = "kestro.shop-pulse";
  out["version"] = 1;
  out["at"] = in.nowIso;
  out["date"] = in.today;
  out["business"] = shopLabel(in.business);
  out["currency"] = in.business.baseCurrency;
  out["takingsMinor"] = takings;
  out["salesCount"] = count;
  out["byMethod"] = std::move(byMethod);
  out["fiscal"] = std::move(fiscal);
  out["vatRegistered"] = in.business.vatRegistered;
  // Bytes that are not valid UTF-8, say in a business name, are replaced; the default handler
  // would throw and lose the whole pulse.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<ShopPulseFiscal> fiscalPulseOf(data::DbHandle& db, const data::Till& till) {
  const auto present = [](const std::optional<std::string>& t) { return t && !t->empty(); };
  if (!present(till.deviceCertificate) || !till.fiscalDeviceId) return std::nullopt;
  fiscal::FiscalService service(db);
  ShopPulseFiscal out;
  const auto days = service.listDays(till.id, 1);
  if (!days.empty()) {
    const fiscal::FiscalDay& latest = days.front();
    out.dayNo = latest.fiscalDayNo;
    // A day marked closed still counts as open until its close is confirmed.
    out.dayOpen = !(latest.status == "closed" && latest.closeConfirmed);
  }
  const fiscal::FiscalQueueSummary queue = service.queueSummary(till.id);
  out.receiptsWaiting = queue.pending;
  out.lastReceiptAt = queue.lastReceiptDate;
  return out;
}

}  // namespace kestro::phones
