/*
 * Builds the JSON a site phone works from: the yard's plant, the open notes, customers, contracts,
 * employees and grades. `sitePeopleOf` does the database reading, and its result is passed as
 * `people` to `buildSitePhoneData`, which works on JSON alone. The yard list and the open notes
 * both come from the register's rows: the first keeps them item by item, the second regroups them
 * note by note. The ids of signed notes travel inside `people` and come out only as each open
 * note's `signed` flag.
 */
#include "app/phones/site_phone_data.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/phones/answer_json.h"
#include "app/plant/jobs_service.h"

namespace kestro::phones {

using nlohmann::json;

namespace {

// False for anything but a JSON true; the type is tested first because `get<bool>` throws on other
// types.
bool flag(const json& value) { return value.is_boolean() && value.get<bool>(); }

json yardItem(const json& row) {
  const json& item = memberOf(row, "item");
  const json& where = memberOf(row, "where");
  // Made an array from the start, so an item that is out nowhere is sent as [] and not as null.
  json out = json::array();
  // Nothing is filtered here, so a note to a repairer is listed under its item even though
  // `openNotesOf` leaves it out.
  for (const json& o : listIn(memberOf(where, "out"))) {
    const json& note = memberOf(o, "note");
    out.push_back({{"dispatchId", memberOf(note, "id")}, {"number", memberOf(note, "number")},
                   {"qty", memberOf(o, "outstanding")}});
  }
  // Unclear values fall to a fixed side: a kind other than "counted" is sent as "serial", an item
  // without a true or false `owned` counts as owned, and one without `charge_by_hours` is not
  // charged by hours.
  return {{"id", memberOf(item, "id")},
          {"fleetNo", memberOf(item, "fleet_no")},
          {"name", memberOf(item, "name")},
          {"kind", memberOf(item, "kind") == "counted" ? "counted" : "serial"},
          {"owned", !memberOf(item, "owned").is_boolean() || memberOf(item, "owned").get<bool>()},
          {"qtyOwned", memberOf(item, "qty_owned")},
          {"inYard", memberOf(where, "inYard")},
          {"hoursTenths", memberOf(item, "hours_tenths")},
          {"byHours", flag(memberOf(item, "charge_by_hours"))},
          {"out", out}};
}

// The open notes not to a repairer, from the lines the register has out: newest first, each
// with its lines in their order on the note.
json openNotesOf(const json& rows, const json& destinations, const std::set<std::string>& signedNotes) {
  struct Open {
    json note;
    std::vector<std::pair<std::int64_t, json>> lines;  // by the line's place on the note
  };
  // Two items out on the same note arrive in different rows; the map brings their lines together
  // under one entry.
  std::map<std::string, Open> byId;
  for (const json& row : rows) {
    const json& item = memberOf(row, "item");
    for (const json& o : listIn(memberOf(memberOf(row, "where"), "out"))) {
      const json& note = memberOf(o, "note");
      const json& outstanding = memberOf(o, "outstanding");
      // A line goes to the phone only while something is still out on it, so a quantity of 0 or
      // one that is not a whole number is skipped. A note whose lines are all skipped gets no
      // entry at all.
      if (memberOf(note, "status") != "open" || memberOf(note, "dest_kind") == "repair" || !note.contains("id") ||
          !outstanding.is_number_integer() || outstanding.get<std::int64_t>() <= 0) {
        continue;
      }
      const json& line = memberOf(o, "line");
      const json& sort = memberOf(line, "sort");
      // The dumped id serves only as a grouping key. A text id keeps its quotes in it, so it would
      // not match the plain ids in `destinations` or `signedNotes`.
      Open& open = byId[memberOf(note, "id").dump()];
      open.note = note;
      // A line without a whole-number place counts as 0, which puts it ahead of lines placed from
      // 1 up.
      open.lines.emplace_back(sort.is_number_integer() ? sort.get<std::int64_t>() : 0,
                              json{{"id", memberOf(line, "id")},
                                   {"equipmentId", memberOf(item, "id")},
                                   {"fleetNo", memberOf(item, "fleet_no")},
                                   {"name", memberOf(item, "name")},
                                   {"kind", memberOf(item, "kind") == "counted" ? "counted" : "serial"},
                                   {"outstanding", outstanding},
                                   {"hoursOutTenths", memberOf(line, "hours_out_tenths")},
                                   {"byHours", flag(memberOf(item, "charge_by_hours"))}});
    }
  }
  // Sorting moves pointers, not whole notes. They stay valid because the map gets no further
  // entries.
  std::vector<Open*> notes;
  for (auto& [id, open] : byId) notes.push_back(&open);
  const auto text = [](const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  // Compared as text, latest `out_at` first, with the higher number first on a tie: of "N-011" and
  // "N-012" out at the same time, "N-012" leads. A note without a time compares as empty text and
  // goes last.
  std::sort(notes.begin(), notes.end(), [&](const Open* a, const Open* b) {
    const auto ka = std::make_pair(text(memberOf(a->note, "out_at")), text(memberOf(a->note, "number")));
    const auto kb = std::make_pair(text(memberOf(b->note, "out_at")), text(memberOf(b->note, "number")));
    return ka > kb;
  });
  json out = json::array();
  for (Open* open : notes) {
    // Stable, so lines with the same place keep the order in which the register's rows gave them.
    std::stable_sort(open->lines.begin(), open->lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    json lines = json::array();
    // The lines are moved out and the place is dropped, having served only for sorting; the
    // grouped entries are not read for lines again.
    for (auto& [sort, line] : open->lines) lines.push_back(std::move(line));
    const json& note = open->note;
    const std::string id = text(memberOf(note, "id"));
    out.push_back({{"id", id},
                   {"number", memberOf(note, "number")},
                   {"destKind", memberOf(note, "dest_kind")},
                   {"destination", memberOf(destinations, id.c_str())},
                   {"site", memberOf(note, "site")},
                   {"outAt", memberOf(note, "out_at")},
                   {"dueBackOn", memberOf(note, "due_back_on")},
                   {"signed", signedNotes.count(id) > 0},
                   {"lines", std::move(lines)}});
  }
  return out;
}

}  // namespace

// An employee whose `active` is NULL counts as active. The id breaks ties between equal names, so
// the order is the same on each call.
json sitePeopleOf(data::DbHandle& db, const std::string& businessId) {
  json employees = json::array();
  for (const data::Row& e :
       db.query("SELECT id, name FROM employee WHERE business_id = ?1 AND COALESCE(active, 1) = 1 ORDER BY name, id",
                {businessId})) {
    employees.push_back({{"id", e.text("id")}, {"name", e.text("name")}});
  }
  json grades = json::array();
  for (const plant::SiteGrade& g : plant::JobsService(db).grades(businessId)) {
    if (g.active) grades.push_back({{"id", g.id}, {"name", g.name}});
  }
  // The register's notes do not carry their signer.
  json signedNotes = json::array();
  // NULL and empty text both count as unsigned. Only open notes are asked for, as no others are
  // sent to the phone.
  for (const data::Row& n : db.query("SELECT id FROM dispatch_note WHERE business_id = ?1 AND status = 'open' AND "
                                     "COALESCE(signed_by, '') <> ''",
                                     {businessId})) {
    signedNotes.push_back(n.text("id"));
  }
  return {{"employees", employees}, {"grades", grades}, {"signedNotes", signedNotes}};
}

// None only when the register is not an object.
std::optional<json> buildSitePhoneData(const json& register_, const json& contracts, const json& people) {
  if (!register_.is_object()) return std::nullopt;
  json yard = json::array();
  for (const json& row : listIn(memberOf(register_, "rows"))) {
    // A retired item leaves the yard list only. The open notes are built from the unfiltered rows,
    // so a quantity of it still out stays on its note.
    if (memberOf(memberOf(row, "item"), "status") == "retired") continue;
    yard.push_back(yardItem(row));
  }
  std::set<std::string> signedNotes;
  for (const json& id : listIn(memberOf(people, "signedNotes"))) {
    // An id that is not text is passed over, since reading it as a string would throw.
    if (id.is_string()) signedNotes.insert(id.get<std::string>());
  }
  const json open = openNotesOf(listIn(memberOf(register_, "rows")), memberOf(register_, "destinations"), signedNotes);
  json customers = json::array();
  for (const json& c : listIn(memberOf(register_, "customers"))) {
    // Just the id and name are copied, so whatever else the register holds about a customer stays
    // off the phone.
    customers.push_back({{"id", memberOf(c, "id")}, {"name", memberOf(c, "name")}});
  }
  json jobs = json::array();
  for (const json& c : listIn(contracts)) {
    json bills = json::array();
    for (const json& b : listIn(memberOf(c, "bills"))) {
      bills.push_back({{"number", memberOf(b, "number")}, {"title", memberOf(b, "title")}});
    }
    // The contract's `contractId` is sent as `id`, the key the other lists use too.
    jobs.push_back({{"id", memberOf(c, "contractId")}, {"label", memberOf(c, "label")}, {"bills", bills}});
  }
  return json{{"yard", yard},
              {"open", open},
              {"customers", customers},
              {"contracts", jobs},
              {"employees", listIn(memberOf(people, "employees"))},
              {"grades", listIn(memberOf(people, "grades"))}};
}

}  // namespace kestro::phones
