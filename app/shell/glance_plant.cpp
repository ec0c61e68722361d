#include "app/shell/glance_plant.h"

#include <cmath>
#include <string>

#include "app/data/money.h"

namespace kestro::shell {

using nlohmann::json;

namespace {

std::int64_t whole(const json& j, const char* key) {
  if (!j.is_object()) return 0;
  const auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Hours come to one place ("344.0"), as a number with a point or without: counted in tenths.
std::int64_t tenths(const json& j, const char* key) {
  if (!j.is_object()) return 0;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return 0;
  return it->is_number_integer() ? it->get<std::int64_t>() * 10 : std::llround(it->get<double>() * 10);
}

std::string textOf(const json& j, const char* key) {
  if (!j.is_object()) return "";
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

const json& listAt(const json& j, const char* key) {
  static const json none = json::array();
  if (!j.is_object()) return none;
  const auto it = j.find(key);
  return it != j.end() && it->is_array() ? *it : none;
}

std::string_view detailFor(std::string_view tab) {
  if (tab == "hire") return "Open it under Hire.";
  if (tab == "jobcosts") return "Open it under Job Costs.";
  if (tab == "dispatch") return "Record its return, or call them.";
  return "Open it in the equipment register.";
}

void addAlerts(const json& alerts, std::string_view tabFor, std::vector<AttentionItem>& out) {
  if (!alerts.is_array()) return;
  for (const json& a : alerts) {
    const std::string id = textOf(a, "id");
    std::string tab(tabFor);
    // A machine overdue back from a customer is dealt with where returns are booked in.
    if (tab == "equipment" && id.starts_with("overdue")) tab = "dispatch";
    out.push_back({"equipment-" + id, textOf(a, "tone") == "bad" ? "urgent" : "soon", tab, textOf(a, "text"),
                   std::string(detailFor(tab))});
  }
}

}  // namespace

json hireAlerts(const json& hireList) {
  json out = json::array();
  for (const json& h : listAt(hireList, "hires")) {
    const json& note = h.contains("note") ? h["note"] : json();
    const std::string noteId = textOf(note, "id");
    const std::string customer = textOf(h, "customerName");
    const std::int64_t notInvoiced = h.contains("now") ? whole(h["now"], "netMinor") : 0;
    bool finalOut = false;
    for (const json& i : listAt(h, "invoices")) {
      if (i.contains("invoice") && textOf(i["invoice"], "kind") == "final") finalOut = true;
    }
    // Once the final invoice is out nothing more is invoiced on the note, whatever is worked out.
    if (h.value("settled", false) && !finalOut && notInvoiced > 0) {
      out.push_back({{"id", "hire-back-" + noteId},
                     {"tone", "bad"},
                     {"text", textOf(note, "number") + " is back with " + data::formatAmount(notInvoiced) +
                                  " not invoiced: " + customer + "."}});
    }
    const std::int64_t held = whole(h, "depositHeldMinor");
    if (finalOut && held > 0) {
      out.push_back({{"id", "hire-deposit-" + noteId},
                     {"tone", "warn"},
                     {"text", data::formatAmount(held) + " deposit still held for " + customer +
                                  ", and their hire is invoiced: pay it back."}});
    }
  }
  for (const json& e : listAt(hireList, "hiredIn")) {
    const std::int64_t over = whole(e, "differenceMinor");
    if (over <= 0) continue;
    const json& item = e.contains("equipment") ? e["equipment"] : json();
    out.push_back({{"id", "hiredin-" + textOf(item, "id")},
                   {"tone", "warn"},
                   {"text", textOf(e, "supplierName") + "'s invoice for " + textOf(item, "fleet_no") + " is " +
                                data::formatAmount(over) + " more than its dates."}});
  }
  return out;
}

std::vector<AttentionItem> plantAttention(const std::optional<json>& equipmentRegister,
                                          const std::optional<json>& hireList,
                                          const std::optional<json>& jobCostAlerts) {
  std::vector<AttentionItem> out;
  if (equipmentRegister) addAlerts(listAt(*equipmentRegister, "alerts"), "equipment", out);
  if (hireList) addAlerts(hireAlerts(*hireList), "hire", out);
  if (jobCostAlerts) addAlerts(*jobCostAlerts, "jobcosts", out);
  return out;
}

json plantFigures(const json& equipmentRegister, const json& utilisation, const json& exceptions) {
  std::int64_t out = 0;
  std::int64_t available = 0;
  std::int64_t earned = 0;
  for (const json& r : listAt(utilisation, "rows")) {
    out += tenths(r, "outHours");
    available += tenths(r, "availableHours");
    earned += whole(r, "hireEarnedMinor");
  }
  json used = nullptr;
  if (available > 0) used = (out * 10000 + available / 2) / available;
  json overdue = json::array();
  for (const json& o : listAt(exceptions, "overdue")) {
    overdue.push_back(textOf(o, "fleetNo") + ", " + std::to_string(whole(o, "daysLate")) + " day(s)");
  }
  json service = json::array();
  for (const json& m : listAt(exceptions, "maintenance")) service.push_back(textOf(m, "fleetNo"));
  const json counts = equipmentRegister.is_object() && equipmentRegister.contains("counts")
                          ? equipmentRegister["counts"]
                          : json::object();
  return {{"usedBp", std::move(used)},
          {"hireEarnedMinor", earned},
          {"onHire", whole(counts, "hire")},
          {"onSite", whole(counts, "site")},
          {"inYard", whole(counts, "yard")},
          {"inRepair", whole(counts, "repair")},
          {"overdue", std::move(overdue)},
          {"serviceDue", std::move(service)}};
}

}  // namespace kestro::shell
