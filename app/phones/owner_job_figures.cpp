/*
 * Joins the plant register, the contracts schedule and the contracts' own details into one object
 * of jobs and alerts. `buildOwnerJobFigures` drives it: plant alerts first, then contract by
 * contract in the order given, with the helpers appending to one shared alerts array. Nothing
 * sorts that array afterwards, so the order of the calls is the order the alerts come out in.
 * Input is read through `memberOf` and `listIn`, so a missing member turns into null, an empty
 * list or an empty text instead of an exception.
 */
#include "app/phones/owner_job_figures.h"

#include <algorithm>
#include <map>
#include <vector>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/phones/answer_json.h"

namespace kestro::phones {

using nlohmann::json;

namespace {

// Clearances ending within this many days, today included, are flagged.
constexpr std::int64_t CLEARANCE_WARNING_DAYS = 30;

// Whole numbers become decimal text, so an id held as 7 in one answer matches "7" in another.
// Null, fractions, booleans and objects all become the empty text.
std::string textOf(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return "";
}

json alert(const std::string& id, const std::string& tone, const char* area, const std::string& text,
           const json& detail) {
  return {{"id", id}, {"tone", tone}, {"area", area}, {"text", text}, {"detail", detail}};
}

// The plant still out on the contract's open notes, from the lines the register has out: newest
// note first, each note's lines in their order.
json onSiteOf(const json& register_, const std::string& contractId) {
  // The sort fields sit beside the finished entry because the line's `sort` is not part of what is
  // sent out.
  struct Out {
    std::string outAt, number;
    std::int64_t sort = 0;
    json entry;
  };
  std::vector<Out> found;
  for (const json& row : listIn(memberOf(register_, "rows"))) {
    const json& item = memberOf(row, "item");
    for (const json& o : listIn(memberOf(memberOf(row, "where"), "out"))) {
      const json& note = memberOf(o, "note");
      const json& outstanding = memberOf(o, "outstanding");
      // A null member is unequal to any text, so a note without a status or destination kind is
      // passed over, as is a line with nothing left outstanding.
      if (memberOf(note, "status") != "open" || memberOf(note, "dest_kind") != "contract" ||
          textOf(memberOf(note, "contract_id")) != contractId || !outstanding.is_number_integer() ||
          outstanding.get<std::int64_t>() <= 0) {
        continue;
      }
      const json& sort = memberOf(memberOf(o, "line"), "sort");
      const std::string outAt = textOf(memberOf(note, "out_at"));
      // A line without a whole-number `sort` counts as 0, and an item whose `owned` is not a
      // boolean counts as owned. `since` is the first ten characters of the out time, its date
      // part.
      found.push_back({outAt, textOf(memberOf(note, "number")), sort.is_number_integer() ? sort.get<std::int64_t>() : 0,
                       {{"fleetNo", memberOf(item, "fleet_no")},
                        {"name", memberOf(item, "name")},
                        {"since", outAt.substr(0, 10)},
                        {"number", memberOf(note, "number")},
                        {"owned", !memberOf(item, "owned").is_boolean() || memberOf(item, "owned").get<bool>()}}});
    }
  }
  // Times and numbers compare as text, which follows the calendar only while the times share one
  // year-first format. The number comes before `sort` so that two notes sent out at the same
  // moment do not have their lines mixed.
  std::stable_sort(found.begin(), found.end(), [](const Out& a, const Out& b) {
    if (a.outAt != b.outAt) return a.outAt > b.outAt;
    if (a.number != b.number) return a.number > b.number;
    return a.sort < b.sort;
  });
  json out = json::array();
  for (Out& f : found) out.push_back(std::move(f.entry));
  return out;
}

void moneyAlerts(json& alerts, const std::string& today, const std::string& id, const std::string& number,
                 const std::string& customer, const json& row) {
  for (const json& u : listIn(memberOf(row, "unpaid"))) {
    const std::string due = textOf(memberOf(u, "dueOn"));
    // Both days are YYYY-MM-DD, so comparing them as text compares the dates. Something due today
    // is not yet overdue: due 2024-03-01 gives "1 day past due" on 2024-03-02 and nothing the day
    // before.
    if (!data::isCalendarDate(due) || due >= today) continue;
    const std::int64_t days = data::calendarDaysBetween(due, today);
    const std::string label = textOf(memberOf(u, "label"));
    const json& left = memberOf(u, "leftMinor");
    const std::int64_t owed = left.is_number_integer() ? left.get<std::int64_t>() : 0;
    // The id comes from the contract and the label, not the day count, so the same debt keeps its
    // id while its text changes from day to day.
    alerts.push_back(alert("unpaid-" + id + "-" + label, "bad", "money",
                           label + " unpaid, " + std::to_string(days) + (days == 1 ? " day" : " days") + " past due",
                           number + ", " + customer + ": " + data::formatAmount(owed) + " still owed"));
  }
}

void clearanceAlerts(json& alerts, const std::string& today, const std::string& number, const json& detail) {
  for (const json& s : listIn(memberOf(detail, "subcontracts"))) {
    if (memberOf(s, "status") != "let") continue;
    const std::string supplier = textOf(memberOf(s, "supplier_id"));
    // The first clearance listed for the supplier settles the matter: both breaks stop the search
    // there, so the order of the list counts. If its end is not a calendar date, no alert is
    // raised.
    for (const json& k : listIn(memberOf(detail, "clearances"))) {
      if (textOf(memberOf(k, "supplierId")) != supplier) continue;
      const std::string ends = textOf(memberOf(k, "to"));
      if (!data::isCalendarDate(ends)) break;
      const std::int64_t left = data::calendarDaysBetween(today, ends);
      // With today 1 June, an end on 1 July is 30 days off and flagged, while 2 July is 31 and is
      // not. An end already past gives a negative count and no alert here.
      if (left >= 0 && left <= CLEARANCE_WARNING_DAYS) {
        alerts.push_back(alert("clearance-" + textOf(memberOf(s, "id")), "warn", "tax",
                               textOf(memberOf(k, "name")) + "'s tax clearance ends " + ends,
                               "SC " + textOf(memberOf(s, "number")) + " on " + number +
                                   ": without it, 30% is withheld from their payments"));
      }
      break;
    }
  }
}

}  // namespace

bool liveContract(std::string_view status) {
  return status == "signed" || status == "on_site" || status == "practical";
}

// The status is not tested here, so `in.contracts` must already hold the live contracts and no
// others.
json buildOwnerJobFigures(const OwnerFiguresInput& in) {
  json alerts = json::array();
  for (const json& a : listIn(memberOf(in.register_, "alerts"))) {
    alerts.push_back(alert(textOf(memberOf(a, "id")), textOf(memberOf(a, "tone")), "plant", textOf(memberOf(a, "text")),
                           nullptr));
  }
  std::map<std::string, const json*> rows;
  // The map points into `in.schedule` rather than copying rows, which holds because the input
  // outlives this call. If two rows share an id, the later one is used.
  for (const json& row : listIn(memberOf(in.schedule, "rows"))) rows[textOf(memberOf(row, "id"))] = &row;

  json jobs = json::array();
  for (const OwnerContract& c : in.contracts) {
    const std::string id = textOf(memberOf(c.contract, "id"));
    const auto found = rows.find(id);
    // This comes before the alert calls, so a contract that is left out adds no alerts of its own
    // either.
    if (!c.detail.is_object() || found == rows.end()) continue;
    const json& row = *found->second;
    const std::string number = textOf(memberOf(c.contract, "number"));
    const std::string title = textOf(memberOf(c.contract, "title"));
    const json& customerName = memberOf(c.detail, "customerName");
    const std::string customer = customerName.is_string() && !customerName.get<std::string>().empty()
                                     ? customerName.get<std::string>()
                                     : std::string("the employer");

    moneyAlerts(alerts, in.today, id, number, customer, row);
    for (const json& a : listIn(memberOf(c.detail, "attention"))) {
      const std::string text = textOf(memberOf(a, "text"));
      alerts.push_back(alert("cover-" + id + "-" + text, memberOf(a, "tone") == "bad" ? "bad" : "warn", "cover", text,
                             number + " " + title));
    }
    clearanceAlerts(alerts, in.today, number, c.detail);
    for (const json& a : listIn(memberOf(c.costReport, "alerts"))) {
      const std::string alertId = textOf(memberOf(a, "id"));
      // `rfind` with position 0 tests the beginning only: "register-5" falls under register,
      // "cost-register" under cost.
      alerts.push_back(alert(alertId, textOf(memberOf(a, "tone")), alertId.rfind("register", 0) == 0 ? "register" : "cost",
                             textOf(memberOf(a, "text")), nullptr));
    }

    json job = {{"id", id}, {"number", number}, {"title", title}, {"status", memberOf(c.contract, "status")}};
    // A figure the row lacks is written as null, so each job carries the same set of members.
    for (const char* key : {"customer", "adjustedMinor", "certifiedGrossMinor", "certifiedLabel", "invoicedMinor",
                            "paidMinor", "owedMinor", "owedDueOn", "retentionHeldMinor", "costToDateMinor",
                            "marginToDateBp", "forecastMarginMinor", "forecastMarginBp", "overBills"}) {
      job[key] = memberOf(row, key);
    }
    job["onSite"] = onSiteOf(in.register_, id);
    jobs.push_back(std::move(job));
  }
  return {{"jobs", jobs}, {"alerts", alerts}};
}

}  // namespace kestro::phones
