// An item's two small forms on the Equipment screen (view.equipmentItemForm): recording a
// service, and taking it out of the register (sold or scrapped, or back with its owner). Their
// fields with what is stored or typed, and, when the page asks to send, the store call it makes
// and the sentence shown once it is done, or the sentence that stops it.
#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/permissions.h"
#include "app/plant/equipment.h"
#include "app/plant/ui/equipment_screen.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::plant {

using nlohmann::json;

// Gives null whenever the form may not be shown: no open business, no permission, an item that
// cannot be used, or an unknown form name. Otherwise it builds the fields, and with `send` it adds
// either a request or an error to that same view.
json equipmentItemFormView(const state::StoreState& st, const json& a) {
  if (!st.ctx || !st.businessId()) return nullptr;
  if (!data::hasPermission(st.currentStaff, "stock") && !data::hasPermission(st.currentStaff, "estimates")) return nullptr;
  const auto item = EquipmentService(st.ctx->db()).get(args::textOr(a, "id"));
  // The item is fetched by id alone, so its business is checked here. A retired item gets neither
  // form.
  if (!item || item->businessId != *st.businessId() || item->retired()) return nullptr;
  const std::string form = args::textOr(a, "form");
  if (form != "service" && form != "retire") return nullptr;
  // This comes on top of the check above. Stock alone opens both forms, estimates alone only the
  // service one, and estimates together with accounting opens both; accounting alone opens
  // neither.
  if (form == "retire" && !data::hasPermission(st.currentStaff, "stock") &&
      !data::hasPermission(st.currentStaff, "accounting")) {
    return nullptr;
  }
  const std::string today = data::todayLocal(st.clock());
  const json& typed = a.contains("typed") && a["typed"].is_object() ? a["typed"] : json::object();
  auto value = [&](const char* key, const std::string& otherwise) {
    // Typed text wins over the default even when empty, so a cleared date or meter is not filled
    // in again.
    return typed.contains(key) && typed[key].is_string() ? typed[key].get<std::string>() : otherwise;
  };
  auto field = [](const char* key, const char* label, std::string v, const char* hint, const char* type) {
    return json{{"key", key}, {"label", label}, {"value", std::move(v)}, {"hint", hint}, {"type", type}};
  };
  json view{{"form", form}, {"cancelLabel", "Cancel"}};
  if (form == "service") {
    view["fields"] = json::array({
        field("date", "Serviced on", value("date", today), "", "date"),
        field("hours", "Hour meter at the service", value("hours", formatTenths(item->hoursTenths)), "", "text"),
        field("notes", "What was done", value("notes", ""), "250 h service, oil and filters", "text"),
    });
    view["submitLabel"] = "Record it";
  } else {
    view["fields"] = json::array({
        field("date", "On", value("date", today), "", "date"),
        field("reason", "Why", value("reason", ""),
              item->owned ? "Sold to Example Buyer" : "Off hired, their collection note 551", "text"),
    });
    view["submitLabel"] = "Take it out of the register";
  }
  if (!args::flag(a, "send").value_or(false)) return view;

  // Today stands in only when no date was typed at all; a cleared date is sent as "".
  const std::string date = base::trimmed(value("date", today));
  if (form == "service") {
    const std::string meter = base::trimmed(value("hours", formatTenths(item->hoursTenths)));
    const OptInt tenths = parseTenths(meter);
    // An empty meter is let through and sent as null. Text that cannot be read stops here, with
    // the fields still in the view and no request.
    if (!meter.empty() && !tenths) {
      view["error"] = "The hour meter at the service, such as 6,600.";
      return view;
    }
    // The order must match recordEquipmentServiceAction, which reads the id first and the object
    // second. The inner braces become an object because every element is a pair starting with a
    // string.
    view["request"] = {{"action", "recordEquipmentService"},
                       {"args", json::array({item->id, {{"date", date},
                                                        {"hoursTenths", tenths ? json(*tenths) : json(nullptr)},
                                                        {"notes", value("notes", "")}}})}};
    view["doneText"] = "Service recorded: the count to the next one starts again.";
    view["backToRegister"] = false;
  } else {
    const std::string reason = base::trimmed(value("reason", ""));
    // The arguments go by position: id, date, reason. A reason left blank or holding only spaces
    // is sent as null, unlike the service notes, which go exactly as typed.
    view["request"] = {{"action", "retireEquipment"},
                       {"args", json::array({item->id, date, reason.empty() ? json(nullptr) : json(reason)})}};
    view["doneText"] = item->owned ? item->fleetNo +
                                         " taken out of the register. Dispose of it in the fixed asset register too, "
                                         "so the books agree."
                                   : item->fleetNo + " recorded as back with its owner.";
    // True here and false after a service: once retired, the item gets null from this view, while
    // a serviced one can still be opened.
    view["backToRegister"] = true;
  }
  return view;
}

}  // namespace kestro::plant
