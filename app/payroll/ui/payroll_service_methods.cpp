/*
 * Answers the payroll calls that list employees, runs and payslips and that save an employee.
 * Arguments come by position, and small readers turn a missing or mistyped one into a default.
 * Each method takes the business from the store, makes a PayrollService for that one call and
 * shapes what it lists with a view function. employeeFrom goes the other way, building the record
 * to save from the page's JSON, and its errors are left to reach the caller.
 */
#include "app/payroll/ui/payroll_service_methods.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/payroll/payroll_json.h"
#include "app/payroll/payroll_service.h"
#include "base/json_args.h"

namespace kestro::payroll {

using nlohmann::json;

namespace {

// The size is checked first because indexing a const array past its end is undefined. The null is
// static so that the reference returned stays valid after the call.
const json& serviceMethodArg(const json& arguments, std::size_t i) {
  static const json none;
  return i < arguments.size() ? arguments[i] : none;
}

std::string serviceMethodTextArg(const json& arguments, std::size_t i) {
  const json& v = serviceMethodArg(arguments, i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Throws instead of returning empty text, so no query or save goes ahead without a business.
std::string serviceMethodBusinessOf(const state::StoreState& state) {
  if (auto id = state.businessId()) return *id;
  throw std::runtime_error("No business is open.");
}

// A value of the wrong type counts as absent, but empty text is kept as a value, so "" and a
// missing key stay distinct.
std::optional<std::string> optText(const json& object, const char* key) {
  if (object.is_object() && object.contains(key) && object[key].is_string()) return object[key].get<std::string>();
  return std::nullopt;
}

template <class T, class F>
json listOf(const std::vector<T>& items, F view) {
  json out = json::array();
  for (const auto& item : items) out.push_back(view(item));
  return out;
}

// An absent value is written as null instead of dropping its key, so the page finds the same keys
// in every record.
template <class T>
json orNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// A record with no version is shown as version 1, as in the editor. tarms stays null when there
// are no details, which differs from an object whose fields are null.
json employeeView(const payroll::Employee& e) {
  json out = {{"id", e.id},
              {"employeeNo", orNull(e.employeeNo)},
              {"name", e.name},
              {"nationalId", orNull(e.nationalId)},
              {"nssaNumber", orNull(e.nssaNumber)},
              {"engagedOn", orNull(e.engagedOn)},
              {"terminatedOn", orNull(e.terminatedOn)},
              {"currency", e.currency},
              {"basicMinor", e.basicMinor},
              {"payFrequency", e.payFrequency},
              {"nssaExempt", e.nssaExempt},
              {"active", e.active},
              {"version", e.version.value_or(1)},
              {"tarms", nullptr}};
  if (e.tarms) {
    const payroll::EmployeeTarms& t = *e.tarms;
    out["tarms"] = {{"tin", orNull(t.tin)},
                    {"dateOfBirth", orNull(t.dateOfBirth)},
                    {"maritalStatus", orNull(t.maritalStatus)},
                    {"blind", t.blind},
                    {"disabled", t.disabled},
                    {"disabledChildren", t.disabledChildren},
                    {"fdsStatus", orNull(t.fdsStatus)},
                    {"firstName", orNull(t.firstName)},
                    {"middleName", orNull(t.middleName)},
                    {"lastName", orNull(t.lastName)},
                    {"position", orNull(t.position)}};
  }
  return out;
}

// An employee as the editor sends it. A basic pay given in part cents or as a text is refused
// rather than rounded.
payroll::Employee employeeFrom(const json& e) {
  if (!e.is_object()) throw payroll::PayrollError("Give the employee's name.");
  payroll::Employee out;
  out.id = optText(e, "id").value_or("");
  out.employeeNo = optText(e, "employeeNo");
  out.name = optText(e, "name").value_or("");
  out.nationalId = optText(e, "nationalId");
  out.nssaNumber = optText(e, "nssaNumber");
  out.engagedOn = optText(e, "engagedOn");
  out.terminatedOn = optText(e, "terminatedOn");
  out.currency = optText(e, "currency").value_or("USD");
  out.payFrequency = optText(e, "payFrequency").value_or("monthly");
  // A missing or null pay keeps the type's default. One that is not a whole number, such as 150.5,
  // becomes -1, an amount no pay can have, so it is not mistaken for a real figure.
  if (e.contains("basicMinor") && !e["basicMinor"].is_null()) {
    const auto basic = args::whole(e["basicMinor"]);
    out.basicMinor = basic ? *basic : -1;
  }
  out.nssaExempt = args::flag(e, "nssaExempt").value_or(false);
  out.active = args::flag(e, "active").value_or(true);
  // Left empty when the page sends no version; no 1 is put in here, unlike in employeeView.
  out.version = args::wholeField(e, "version");
  // Without an object here the record has no TaRMS details at all, while an empty object gives
  // details with every field at its default.
  if (e.contains("tarms") && e["tarms"].is_object()) {
    const json& t = e["tarms"];
    payroll::EmployeeTarms tarms;
    tarms.tin = optText(t, "tin");
    tarms.dateOfBirth = optText(t, "dateOfBirth");
    tarms.maritalStatus = optText(t, "maritalStatus");
    tarms.blind = args::flag(t, "blind").value_or(false);
    tarms.disabled = args::flag(t, "disabled").value_or(false);
    if (t.contains("disabledChildren") && t["disabledChildren"].is_number()) {
      // The cast drops any fraction, so 2.9 becomes 2. A count sent as text is passed over and the
      // default stays.
      tarms.disabledChildren = static_cast<std::int64_t>(t["disabledChildren"].get<double>());
    }
    tarms.fdsStatus = optText(t, "fdsStatus");
    tarms.firstName = optText(t, "firstName");
    tarms.middleName = optText(t, "middleName");
    tarms.lastName = optText(t, "lastName");
    tarms.position = optText(t, "position");
    out.tarms = tarms;
  }
  return out;
}

// Starts from the payslip's own JSON and adds the row's ids afterwards, so these win if a key is
// in both. daysWorked is null when none was stored.
json slipRowView(const payroll::PayslipRow& row) {
  json out = payroll::payslipJson(row.stored.slip);
  out["id"] = row.id;
  out["runId"] = row.runId;
  out["employeeId"] = row.employeeId;
  out["daysWorked"] = orNull(row.stored.daysWorked);
  return out;
}

json runSummaryView(const payroll::PayrollRunSummary& r) {
  return {{"id", r.id},
          {"payFrequency", r.payFrequency},
          {"periodStart", r.periodStart},
          {"periodEnd", r.periodEnd},
          {"currency", r.currency},
          {"status", r.status},
          {"entryId", orNull(r.entryId)},
          {"postedAt", orNull(r.postedAt)},
          {"createdAt", r.createdAt}};
}

}  // namespace

// The business read or written is always the store's, whatever id the screen passed first.
json listEmployeesMethod(data::DbHandle& db, const json& arguments, const state::StoreState& st) {
  // The flag is the second argument; when it is missing or is no flag, the narrower list is asked
  // for.
  const bool all = args::flagValue(serviceMethodArg(arguments, 1)).value_or(false);
  return listOf(PayrollService(db).listEmployees(serviceMethodBusinessOf(st), all), employeeView);
}

json listRunsMethod(data::DbHandle& db, const json& arguments, const state::StoreState& st) {
  // With no limit given 24 runs are asked for, and any other number is kept between 1 and 240: 0
  // becomes 1 and 1000 becomes 240.
  const std::int64_t limit = std::clamp<std::int64_t>(args::whole(serviceMethodArg(arguments, 1)).value_or(24), 1, 240);
  return listOf(PayrollService(db).listRuns(serviceMethodBusinessOf(st), limit), runSummaryView);
}

json payslipsForMethod(data::DbHandle& db, const json& arguments, const state::StoreState& st) {
  const std::string runId = serviceMethodTextArg(arguments, 0);
  // Only a run of the store's business.
  const auto runs =
      db.queryOne("SELECT 1 FROM payroll_run WHERE id = ?1 AND business_id = ?2", {runId, serviceMethodBusinessOf(st)});
  // An unknown run and one of another business both give an empty list, so the answer does not
  // tell the caller which it was. payslipsFor is given only the run id, so this check has to come
  // before it.
  if (!runs) return json::array();
  return listOf(PayrollService(db).payslipsFor(runId), slipRowView);
}

// The record is the second argument. If it is not an object, employeeFrom throws and nothing is
// saved.
json saveEmployeeMethod(data::DbHandle& db, const json& arguments, const state::StoreState& st) {
  // Saved in the name of whoever is logged in, not of whatever a screen says.
  return json(PayrollService(db).saveEmployee(
      serviceMethodBusinessOf(st), employeeFrom(serviceMethodArg(arguments, 1)),
      st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt));
}

}  // namespace kestro::payroll
