/*
 * Turns the plant actions' JSON answers into attention items and the Plant card's figures. Alerts
 * from the register and from job costs arrive ready made, while the hire list is first worked into
 * alerts of the same shape by hireAlerts; addAlerts then maps all three to items. Most members are
 * read through the helpers of glance_json.h, which give 0, empty text or an empty list for a
 * missing one. Nothing is kept between calls.
 */
#include "app/shell/glance_plant.h"

#include <cmath>
#include <string>

#include "app/data/money.h"
#include "app/shell/glance_json.h"

namespace kestro::shell {

using nlohmann::json;

namespace {

// Hours come to one place ("344.0"), as a number with a point or without: counted in tenths.
std::int64_t tenths(const json& j, const char* key) {
  if (!j.is_object()) return 0;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return 0;
  // 344 and 344.0 both give 3440. Rounding is needed because a fraction such as 12.3 has no exact
  // binary form, and cutting off could lose a tenth.
  return it->is_number_integer() ? it->get<std::int64_t>() * 10 : std::llround(it->get<double>() * 10);
}

// Each alert becomes one item, in the order given. The "equipment-" prefix is used for every tab,
// so "hire-back-7" becomes "equipment-hire-back-7". A tone of "bad" makes it urgent, and any other
// tone, or none, makes it soon.
void addAlerts(const json& alerts, std::string_view tabFor, std::vector<AttentionItem>& out) {
  if (!alerts.is_array()) return;
  for (const json& a : alerts) {
    const std::string id = glanceText(a, "id");
    std::string tab(tabFor);
    // A machine overdue back from a customer is dealt with where returns are booked in.
    if (tab == "equipment" && id.starts_with("overdue")) tab = "dispatch";
    out.push_back({"equipment-" + id, glanceText(a, "tone") == "bad" ? "urgent" : "soon", tab, glanceText(a, "text"),
                   std::string(plantAttentionDetail(tab))});
  }
}

}  // namespace

// The last line serves "equipment" and any tab not listed, so a new tab needs its own line here to
// get its own sentence.
std::string_view plantAttentionDetail(std::string_view tab) {
  if (tab == "hire") return "Open it under Hire.";
  if (tab == "jobcosts") return "Open it under Job Costs.";
  if (tab == "tenderpack") return "Open it under Tender Pack.";
  if (tab == "ctreports") return "Open it under Contracting, Reports.";
  if (tab == "dispatch") return "Record its return, or call them.";
  return "Open it in the equipment register.";
}

json hireAlerts(const json& hireList) {
  json out = json::array();
  for (const json& h : glanceList(hireList, "hires")) {
    // The conditional yields a temporary, and binding it to a const reference keeps it alive to
    // the end of the loop body.
    const json& note = h.contains("note") ? h["note"] : json();
    const std::string noteId = glanceText(note, "id");
    const std::string customer = glanceText(h, "customerName");
    const std::int64_t notInvoiced = h.contains("now") ? glanceInt(h["now"], "netMinor") : 0;
    // One final invoice among any number is enough. It also splits the two alerts below: the first
    // needs it absent and the second needs it present, so a hire raises at most one of them.
    bool finalOut = false;
    for (const json& i : glanceList(h, "invoices")) {
      if (i.contains("invoice") && glanceText(i["invoice"], "kind") == "final") finalOut = true;
    }
    // Once the final invoice is out nothing more is invoiced on the note, whatever is worked out.
    if (h.value("settled", false) && !finalOut && notInvoiced > 0) {
      // Its tone of "bad" makes this one urgent; the deposit and hired-in alerts are "warn" and
      // come out as soon.
      out.push_back({{"id", "hire-back-" + noteId},
                     {"tone", "bad"},
                     {"text", glanceText(note, "number") + " is back with " + data::formatAmount(notInvoiced) +
                                  " not invoiced: " + customer + "."}});
    }
    // A deposit still held before the final invoice is normal and raises nothing.
    const std::int64_t held = glanceInt(h, "depositHeldMinor");
    if (finalOut && held > 0) {
      out.push_back({{"id", "hire-deposit-" + noteId},
                     {"tone", "warn"},
                     {"text", data::formatAmount(held) + " deposit still held for " + customer +
                                  ", and their hire is invoiced: pay it back."}});
    }
  }
  for (const json& e : glanceList(hireList, "hiredIn")) {
    const std::int64_t over = glanceInt(e, "differenceMinor");
    // An invoice equal to or below what the dates come to needs no action; only a positive
    // difference is reported.
    if (over <= 0) continue;
    const json& item = e.contains("equipment") ? e["equipment"] : json();
    out.push_back({{"id", "hiredin-" + glanceText(item, "id")},
                   {"tone", "warn"},
                   {"text", glanceText(e, "supplierName") + "'s invoice for " + glanceText(item, "fleet_no") + " is " +
                                data::formatAmount(over) + " more than its dates."}});
  }
  return out;
}

// An input without a value adds no items. The register keeps its alerts under a member, whereas
// jobCostAlerts is itself the list.
std::vector<AttentionItem> plantAttention(const std::optional<json>& equipmentRegister,
                                          const std::optional<json>& hireList,
                                          const std::optional<json>& jobCostAlerts) {
  std::vector<AttentionItem> out;
  if (equipmentRegister) addAlerts(glanceList(*equipmentRegister, "alerts"), "equipment", out);
  if (hireList) addAlerts(hireAlerts(*hireList), "hire", out);
  if (jobCostAlerts) addAlerts(*jobCostAlerts, "jobcosts", out);
  return out;
}

json plantFigures(const json& equipmentRegister, const json& utilisation, const json& exceptions) {
  std::int64_t out = 0;
  std::int64_t available = 0;
  std::int64_t earned = 0;
  // Hours are summed over all machines before dividing, so a machine with many available hours
  // weighs more than one with few. Averaging each row's own share would give another figure.
  for (const json& r : glanceList(utilisation, "rows")) {
    out += tenths(r, "outHours");
    available += tenths(r, "availableHours");
    earned += glanceInt(r, "hireEarnedMinor");
  }
  json used = nullptr;
  // The share in ten-thousandths, rounded by adding half the divisor: 2.0 hours out of 3.0 is (20
  // * 10000 + 15) / 30 = 6667, or 66.67%. The tenths cancel out. With no hours available it stays
  // null, which keeps "nothing to measure" apart from a true 0 and avoids dividing by zero.
  if (available > 0) used = (out * 10000 + available / 2) / available;
  json overdue = json::array();
  for (const json& o : glanceList(exceptions, "overdue")) {
    overdue.push_back(glanceText(o, "fleetNo") + ", " + std::to_string(glanceInt(o, "daysLate")) + " day(s)");
  }
  json service = json::array();
  for (const json& m : glanceList(exceptions, "maintenance")) service.push_back(glanceText(m, "fleetNo"));
  // Without counts an empty object stands in, so the four numbers below read as 0.
  const json counts = equipmentRegister.is_object() && equipmentRegister.contains("counts")
                          ? equipmentRegister["counts"]
                          : json::object();
  return {{"usedBp", std::move(used)},
          {"hireEarnedMinor", earned},
          {"onHire", glanceInt(counts, "hire")},
          {"onSite", glanceInt(counts, "site")},
          {"inYard", glanceInt(counts, "yard")},
          {"inRepair", glanceInt(counts, "repair")},
          {"overdue", std::move(overdue)},
          {"serviceDue", std::move(service)}};
}

}  // namespace kestro::shell
