// The JSON forms of the service methods screens call through `operations`: the audit trail's
// and the customers' of `repos`. The business a method reads or writes is always the store's,
// whatever business id a screen passed, so a desk can never reach another business's records.
#include <algorithm>
#include <stdexcept>

#include "app/books/opening_balances.h"
#include "app/payroll/payroll_json.h"
#include "app/state/action_args.h"
#include "app/state/operation_rules.h"
#include "app/state/services.h"
#include "app/state/subsystem_actions.h"
#include "app/state/view.h"
#include "app/stock/parties.h"
#include "app/state/action_args.h"

namespace kestro::state {

using nlohmann::json;

namespace {

// Gives the argument at a position, or a shared JSON null when fewer were sent, so callers test
// only its type and never the length. The reference points into `args` (or at the static null), so
// it must not outlive `args`.
const json& serviceMethodsArg(const json& args, std::size_t i) {
  static const json none;
  return i < args.size() ? args[i] : none;
}

// A missing key, a null and a value of another type all read as none rather than as an error,
// while an empty text stays a text: {"city": ""} gives "", {"city": 5} gives none. The object and
// `contains` tests must come first, because `[]` on a const json needs an object that has the key.
std::optional<std::string> optText(const json& object, const char* key) {
  if (object.is_object() && object.contains(key) && object[key].is_string()) return object[key].get<std::string>();
  return std::nullopt;
}

// None covers both a missing key and a value `args::whole` does not take, so a caller's `value_or`
// default applies to either.
std::optional<std::int64_t> optInt(const json& object, const char* key) {
  if (object.is_object() && object.contains(key)) return args::whole(object[key]);
  return std::nullopt;
}

// Throws instead of returning an empty id, so a method called with no business open ends here and
// no read or write is made under a blank one.
std::string serviceMethodsBusinessOf(const StoreState& state) {
  if (auto id = state.businessId()) return *id;
  throw std::runtime_error("No business is open.");
}

// Missing and non-text arguments become "", which the caller cannot tell from an empty text that
// was really sent.
std::string serviceMethodsTextArg(const json& args, std::size_t i) {
  const json& v = serviceMethodsArg(args, i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Keeps the order of `items`. Starting from `json::array()` matters for an empty list: it gives
// [], where a default json would give null.
template <class T, class F>
json listOf(const std::vector<T>& items, F view) {
  json out = json::array();
  for (const auto& item : items) out.push_back(view(item));
  return out;
}

// Builds the whole record from what was sent and reads nothing from the stored row, so a field
// left out arrives as none (or "" for the name), not as its old value. An id is required. The keys
// are snake_case here, unlike the employee's below.
data::Customer serviceMethodsCustomerFrom(const json& c, const std::string& businessId) {
  if (!c.is_object()) throw std::invalid_argument("Choose the customer to save.");
  data::Customer out;
  out.id = optText(c, "id").value_or("");
  if (out.id.empty()) throw std::invalid_argument("Choose the customer to save.");
  out.businessId = businessId;
  out.name = optText(c, "name").value_or("");
  out.phone = optText(c, "phone");
  out.email = optText(c, "email");
  out.vatNumber = optText(c, "vat_number");
  out.tin = optText(c, "tin");
  out.addressLine1 = optText(c, "address_line1");
  out.city = optText(c, "city");
  // What the customer editor's save checks, checked here too: this operation writes the same row.
  try {
    // A limit that reads as none is saved as 0.
    out.creditLimit = args::moneyField(c, "credit_limit").value_or(0);
  } catch (const std::invalid_argument& e) {
    // The reason alone would not say which field it is about, so the field is named in front of
    // it. Other exception types pass through unchanged.
    throw std::invalid_argument(std::string("Check the credit limit. ") + e.what());
  }
  // Without the key the record's own default stands. A boolean is taken as it is and a number is
  // active only when it equals 1, so 0 and 2 are both inactive; any other value, null included,
  // counts as active.
  if (c.contains("active")) {
    const json& a = c["active"];
    out.active = a.is_boolean() ? a.get<bool>() : (a.is_number() ? a.get<double>() == 1 : true);
  }
  return out;
}

// Every filter is optional, and a `q` that is no object leaves just the business, a limit of 100
// and an offset of 0. The business comes as its own parameter, so one named inside `q` has no
// effect.
data::AuditSearch searchFrom(const json& q, const std::string& businessId) {
  data::AuditSearch s;
  s.businessId = businessId;
  s.from = optText(q, "from");
  s.to = optText(q, "to");
  s.staffId = optText(q, "staffId");
  s.category = optText(q, "category");
  s.outcome = optText(q, "outcome");
  s.entity = optText(q, "entity");
  s.entityId = optText(q, "entityId");
  s.device = optText(q, "device");
  s.text = optText(q, "text");
  // Assigned only when an array was sent. Entries that are not texts are dropped, so ["a", 5] asks
  // for one action.
  if (q.is_object() && q.contains("attention") && q["attention"].is_array()) {
    std::vector<std::string> actions;
    for (const auto& a : q["attention"]) {
      if (a.is_string()) actions.push_back(a.get<std::string>());
    }
    s.attention = std::move(actions);
  }
  // Out-of-range numbers are pulled to the nearest bound rather than refused: 5000 becomes 1000
  // and -3 becomes 0.
  s.limit = std::clamp<std::int64_t>(optInt(q, "limit").value_or(100), 0, 1000);
  s.offset = std::max<std::int64_t>(optInt(q, "offset").value_or(0), 0);
  return s;
}

// Keeps the key in the object with a null value, so a reader always finds the same set of keys.
template <class T>
json orNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Uses the same camelCase keys that `employeeFrom` reads, so an employee sent out can come back
// through the editor. A row without a version goes out as version 1, and `tarms` stays null unless
// the employee has those details.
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
    out["tarms"] = {{"tin", orNull(t.tin)},           {"dateOfBirth", orNull(t.dateOfBirth)},
                    {"maritalStatus", orNull(t.maritalStatus)}, {"blind", t.blind},
                    {"disabled", t.disabled},          {"disabledChildren", t.disabledChildren},
                    {"fdsStatus", orNull(t.fdsStatus)}, {"firstName", orNull(t.firstName)},
                    {"middleName", orNull(t.middleName)}, {"lastName", orNull(t.lastName)},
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
  // Missing or null leaves the record's default. An amount that is present but not whole becomes
  // -1, which keeps it distinct from one that was never given.
  if (e.contains("basicMinor") && !e["basicMinor"].is_null()) {
    const auto basic = args::whole(e["basicMinor"]);
    out.basicMinor = basic ? *basic : -1;
  }
  out.nssaExempt = args::flag(e, "nssaExempt").value_or(false);
  out.active = args::flag(e, "active").value_or(true);
  out.version = args::wholeField(e, "version");
  // Anything but an object leaves the employee without these details; an empty object still makes
  // a set, with its texts none and `blind` and `disabled` false.
  if (e.contains("tarms") && e["tarms"].is_object()) {
    const json& t = e["tarms"];
    payroll::EmployeeTarms tarms;
    tarms.tin = optText(t, "tin");
    tarms.dateOfBirth = optText(t, "dateOfBirth");
    tarms.maritalStatus = optText(t, "maritalStatus");
    tarms.blind = args::flag(t, "blind").value_or(false);
    tarms.disabled = args::flag(t, "disabled").value_or(false);
    if (t.contains("disabledChildren") && t["disabledChildren"].is_number()) {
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

// The row's own keys are set after the slip's JSON is made, so they win should the slip use one of
// the same names.
json slipRowView(const payroll::PayslipRow& row) {
  json out = payroll::payslipJson(row.stored.slip);
  out["id"] = row.id;
  out["runId"] = row.runId;
  out["employeeId"] = row.employeeId;
  out["daysWorked"] = orNull(row.stored.daysWorked);
  return out;
}

json runSummaryView(const payroll::PayrollRunSummary& r) {
  return {{"id", r.id},           {"payFrequency", r.payFrequency}, {"periodStart", r.periodStart},
          {"periodEnd", r.periodEnd}, {"currency", r.currency},     {"status", r.status},
          {"entryId", orNull(r.entryId)}, {"postedAt", orNull(r.postedAt)}, {"createdAt", r.createdAt}};
}

}  // namespace

// Built once, on the first call, and kept until the program ends, so the returned reference stays
// valid. The handlers capture nothing: services, arguments and state are handed to them on each
// call, which is why one table serves every later state.
const ServiceMethodTable& builtInServiceMethods() {
  static const ServiceMethodTable table = [] {
    ServiceMethodTable t;
    // The limit is read from position 1 and position 0 is left unread. No limit means 200, and
    // 4000 is cut to 1000.
    t.add("repos.listAudit", [](Services& s, const json& args, const StoreState& st) {
      const json& limit = serviceMethodsArg(args, 1);
      const std::int64_t n = std::clamp<std::int64_t>(args::whole(limit).value_or(200), 0, 1000);
      return listOf(s.repos.listAudit(serviceMethodsBusinessOf(st), n), auditRowView);
    });
    t.add("repos.searchAudit", [](Services& s, const json& args, const StoreState& st) {
      auto page = s.repos.searchAudit(searchFrom(serviceMethodsArg(args, 0), serviceMethodsBusinessOf(st)));
      return json{{"rows", listOf(page.rows, auditRowView)}, {"total", page.total}};
    });
    t.add("repos.auditHistory", [](Services& s, const json& args, const StoreState& st) {
      return listOf(s.repos.auditHistory(serviceMethodsBusinessOf(st), serviceMethodsTextArg(args, 1), serviceMethodsTextArg(args, 2)), auditRowView);
    });
    t.add("repos.auditPeople", [](Services& s, const json&, const StoreState& st) {
      return listOf(s.repos.auditPeople(serviceMethodsBusinessOf(st)),
                    [](const data::AuditPerson& p) { return json{{"id", p.id}, {"name", p.name}}; });
    });
    t.add("repos.listCustomers", [](Services& s, const json&, const StoreState& st) {
      return listOf(s.repos.listCustomers(serviceMethodsBusinessOf(st)), customerView);
    });
    t.add("repos.listAllCustomers", [](Services& s, const json&, const StoreState& st) {
      return listOf(s.repos.listAllCustomers(serviceMethodsBusinessOf(st)), customerView);
    });
    // The look-up is by id alone, so the business is compared afterwards; another business's
    // customer gives null, exactly like an unknown id.
    t.add("repos.customerById", [](Services& s, const json& args, const StoreState& st) {
      auto c = s.repos.customerById(serviceMethodsTextArg(args, 0));
      return c && c->businessId == serviceMethodsBusinessOf(st) ? customerView(*c) : json(nullptr);
    });
    // Order matters: the JSON is read, `checkCustomer` judges it, the stored row's owner is
    // compared, and only then is anything written. What is saved is `checked.record`, not the
    // record as it was sent.
    t.add("repos.upsertCustomer", [](Services& s, const json& args, const StoreState& st) {
      const std::string businessId = serviceMethodsBusinessOf(st);
      stock::CustomerCheck checked = stock::checkCustomer(serviceMethodsCustomerFrom(serviceMethodsArg(args, 0), businessId));
      if (checked.problem) throw std::invalid_argument(*checked.problem);
      data::Customer& c = checked.record;
      // An id with no stored row passes, so this also saves a customer under an id the caller
      // chose. One held by another business is refused with the same sentence as a missing id,
      // which does not reveal that it exists.
      if (auto stored = s.repos.customerById(c.id); stored && stored->businessId != businessId) {
        throw std::invalid_argument("Choose the customer to save.");
      }
      // Saved in the name of whoever is logged in, not of whatever a screen says.
      s.repos.upsertCustomer(c, st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt);
      return json(nullptr);
    });
    // The payroll's: (business, ...) as the screens pass it; the business is always the store's.
    t.add("payroll.listEmployees", [](Services& s, const json& args, const StoreState& st) {
      const bool all = args::flagValue(serviceMethodsArg(args, 1)).value_or(false);
      return listOf(s.payroll.listEmployees(serviceMethodsBusinessOf(st), all), employeeView);
    });
    // The lower bound is 1 here, not 0 as for the audit lists: a limit of 0 still asks for one
    // run.
    t.add("payroll.listRuns", [](Services& s, const json& args, const StoreState& st) {
      const std::int64_t limit = std::clamp<std::int64_t>(args::whole(serviceMethodsArg(args, 1)).value_or(24), 1, 240);
      return listOf(s.payroll.listRuns(serviceMethodsBusinessOf(st), limit), runSummaryView);
    });
    // The run id is at position 0, unlike the neighbouring payroll methods, which read from
    // position 1.
    t.add("payroll.payslipsFor", [](Services& s, const json& args, const StoreState& st) {
      const std::string runId = serviceMethodsTextArg(args, 0);
      // Only a run of the store's business.
      const auto runs = s.db.queryOne("SELECT 1 FROM payroll_run WHERE id = ?1 AND business_id = ?2",
                                      {runId, serviceMethodsBusinessOf(st)});
      // `payslipsFor` is given only the run id, so this test is what ties the slips to the
      // business. An unknown run and another business's both give an empty list.
      if (!runs) return json::array();
      return listOf(s.payroll.payslipsFor(runId), slipRowView);
    });
    t.add("payroll.saveEmployee", [](Services& s, const json& args, const StoreState& st) {
      // Saved in the name of whoever is logged in, not of whatever a screen says.
      return json(s.payroll.saveEmployee(serviceMethodsBusinessOf(st), employeeFrom(serviceMethodsArg(args, 1)),
                                         st.currentStaff ? std::optional<std::string>(st.currentStaff->id)
                                                         : std::nullopt));
    });
    t.add("accounting.post", [](Services& s, const json& args, const StoreState& st) {
      // Reached from a page or a desk only for opening balances; every other journal has its
      // own action with its own checks. Posted in the store's business and branch, by whoever
      // is logged in.
      const json& d = serviceMethodsArg(args, 0);
      // Copied field by field, so only the date, the source and each line's account and amounts
      // get through; any other key sent is dropped. A missing amount becomes 0: a line with just
      // "debit": 500 has credit 0.
      books::JournalDraft given;
      given.date = optText(d, "date").value_or("");
      given.source = optText(d, "source").value_or("");
      if (d.is_object() && d.contains("lines") && d["lines"].is_array()) {
        for (const json& l : d["lines"]) {
          books::JournalDraftLine line;
          line.account_code = optText(l, "account_code").value_or("");
          line.debit = optInt(l, "debit").value_or(0);
          line.credit = optInt(l, "credit").value_or(0);
          given.lines.push_back(std::move(line));
        }
      }
      // Stays none when the loaded context has no branch.
      std::optional<std::string> branch;
      if (st.loaded().branch) branch = st.loaded().branch->id;
      const books::JournalDraft draft = books::openingDraftFromOutside(given, branch);
      return json(s.accounting.post(draft, serviceMethodsBusinessOf(st),
                                    st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt));
    });
    // Must run before the return, since the table is const from then on.
    addBankRecServiceMethods(t);
    return t;
  }();
  return table;
}

}  // namespace kestro::state
