#include "app/phones/site_phone_data.h"

#include <optional>

#include "app/phones/answer_json.h"
#include "app/plant/jobs_service.h"

namespace kestro::phones {

using nlohmann::json;

namespace {

bool flag(const json& value) { return value.is_boolean() && value.get<bool>(); }

json yardItem(const json& row) {
  const json& item = memberOf(row, "item");
  const json& where = memberOf(row, "where");
  json out = json::array();
  for (const json& o : listIn(memberOf(where, "out"))) {
    const json& note = memberOf(o, "note");
    out.push_back({{"dispatchId", memberOf(note, "id")}, {"number", memberOf(note, "number")},
                   {"qty", memberOf(o, "outstanding")}});
  }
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

std::optional<json> openNote(const json& view) {
  const json& note = memberOf(view, "note");
  if (memberOf(note, "status") != "open" || memberOf(note, "dest_kind") == "repair") return std::nullopt;
  json lines = json::array();
  for (const json& l : listIn(memberOf(view, "lines"))) {
    const json& equipment = memberOf(l, "equipment");
    const json& outstanding = memberOf(l, "outstanding");
    // A line whose item is gone from the records cannot be returned from a phone.
    if (!equipment.is_object() || !outstanding.is_number_integer() || outstanding.get<std::int64_t>() <= 0) continue;
    const json& line = memberOf(l, "line");
    lines.push_back({{"id", memberOf(line, "id")},
                     {"equipmentId", memberOf(equipment, "id")},
                     {"fleetNo", memberOf(equipment, "fleet_no")},
                     {"name", memberOf(equipment, "name")},
                     {"kind", memberOf(equipment, "kind") == "counted" ? "counted" : "serial"},
                     {"outstanding", outstanding},
                     {"hoursOutTenths", memberOf(line, "hours_out_tenths")},
                     {"byHours", flag(memberOf(equipment, "charge_by_hours"))}});
  }
  const json& signer = memberOf(note, "signed_by");
  return json{{"id", memberOf(note, "id")},
              {"number", memberOf(note, "number")},
              {"destKind", memberOf(note, "dest_kind")},
              {"destination", memberOf(view, "destination")},
              {"site", memberOf(note, "site")},
              {"outAt", memberOf(note, "out_at")},
              {"dueBackOn", memberOf(note, "due_back_on")},
              {"signed", signer.is_string() && !signer.get<std::string>().empty()},
              {"lines", lines}};
}

}  // namespace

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
  return {{"employees", employees}, {"grades", grades}};
}

std::optional<json> buildSitePhoneData(const json& register_, const json& dispatches, const json& contracts,
                                       const json& people) {
  if (!register_.is_object() || !dispatches.is_array()) return std::nullopt;
  json yard = json::array();
  for (const json& row : listIn(memberOf(register_, "rows"))) {
    if (memberOf(memberOf(row, "item"), "status") == "retired") continue;
    yard.push_back(yardItem(row));
  }
  json open = json::array();
  for (const json& view : dispatches) {
    if (auto note = openNote(view)) open.push_back(std::move(*note));
  }
  json customers = json::array();
  for (const json& c : listIn(memberOf(register_, "customers"))) {
    customers.push_back({{"id", memberOf(c, "id")}, {"name", memberOf(c, "name")}});
  }
  json jobs = json::array();
  for (const json& c : listIn(contracts)) {
    json bills = json::array();
    for (const json& b : listIn(memberOf(c, "bills"))) {
      bills.push_back({{"number", memberOf(b, "number")}, {"title", memberOf(b, "title")}});
    }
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
