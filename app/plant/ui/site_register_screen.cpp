/*
 * Builds the site register screen, the form for a grade and the confirmation of the month's labour
 * move as JSON. The screen view settles the site and the day, loads the register and hands it to
 * registerPanel, which applies the asked change to the typed lines and has layOutLines price them.
 * Unsaved lines are kept in no state here: they arrive in the arguments and go back out in the
 * view. Saving is a separate step, in which a call with send answers a request that names a store
 * action, and a later call carrying its result answers the closing text.
 */
#include "app/plant/ui/site_register_screen.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/plant/jobs_service.h"
#include "app/plant/site_register.h"
#include "app/plant/ui/dispatch_screen.h"
#include "app/plant/ui/plant_forms.h"
#include "app/plant/ui/plant_scope.h"
#include "base/civil_time.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::plant {

using nlohmann::json;

namespace {

constexpr const char* REGISTER_INTRO =
    "Who worked on site, their hours and overtime (at 1.5 times), and the bill they worked on. Each is costed at "
    "their own rate, so the job sees its labour day by day. The payroll still pays them; at the month end the two "
    "are compared and the labour is moved to Contract labour.";
constexpr const char* GRADES_NOTICE =
    "Grades and minimum rates are entered by you, because they move with each agreement. The newest construction "
    "industry agreement found is Statutory Instrument 112 of 2021, amending SI 45 of 2013: confirm the current "
    "rates before setting them.";
// Sits in a line's worker field where an employee's id would otherwise be. A line with this value,
// or with no worker, is sent with the casual's name and ID number and without an employeeId.
constexpr const char* REGISTER_CASUAL = "casual";

bool siteMay(const state::StoreState& st, const char* p) { return data::hasPermission(st.currentStaff, p); }
bool mayKeepRegisters(const state::StoreState& st) {
  return siteMay(st, "estimates") || siteMay(st, "payroll") || siteMay(st, "stock");
}
// Stock alone lets someone keep registers but not grades, so that person sees the grades panel
// without its add and change labels.
bool mayKeepGrades(const state::StoreState& st) { return siteMay(st, "payroll") || siteMay(st, "estimates"); }
// The week the register prints runs from the Monday of the chosen day (1970-01-01 was a Thursday).
std::string mondayOf(const std::string& day) {
  namespace civil = base::civil;
  // Day 0 is a Thursday, three days after a Monday, so the remainder of n + 3 by 7 is the number
  // of days since Monday. For 1970-01-01, n is 0, the remainder is 3 and the result is 1969-12-29.
  // floorDiv keeps the remainder between 0 and 6 for days before 1970 as well. The text must
  // already be a date as YYYY-MM-DD, since the parts are cut out by position.
  const std::int64_t n = civil::daysFromCivil({std::stoi(day.substr(0, 4)), std::stoi(day.substr(5, 2)), std::stoi(day.substr(8, 2))});
  const civil::Date m = civil::civilFromDays(n - (n + 3 - civil::floorDiv(n + 3, 7) * 7));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", m.year, m.month, m.day);
  return text;
}

bool mayReadMonth(const state::StoreState& st) { return siteMay(st, "accounting") || siteMay(st, "payroll"); }

// Missing keys and values that are not text both read as empty, so hours sent as the number 8
// count as blank while the text "8" is read.
std::string registerTyped(const json& o, const char* key) {
  if (!o.is_object() || !o.contains(key) || !o[key].is_string()) return "";
  return o[key].get<std::string>();
}

std::string registerDayText(const std::string& day) { return data::isCalendarDate(day) ? data::formatDate(day) : day; }

// "8" for 80 tenths, "7.5" for 75.
std::string registerTenths(std::int64_t tenths) {
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "");
}
// Whole hours or one place after the point; empty is 0. None for anything else.
std::optional<std::int64_t> parseRegisterTenths(const std::string& typed) {
  const std::string s = base::trimmed(typed);
  if (s.empty()) return 0;
  const auto dot = s.find('.');
  const std::string whole = s.substr(0, dot);
  const std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  const auto digits = [](const std::string& d) { return d.find_first_not_of("0123456789") == std::string::npos; };
  // At most four whole digits keep stoll well within range, and a sign, a letter or a second point
  // fails one of these tests. So 7.5 gives 7 * 10 + 5 = 75, while .5 and 7.25 are refused.
  if (whole.empty() || whole.size() > 4 || frac.size() > 1 || !digits(whole) || !digits(frac)) return std::nullopt;
  // A point with nothing after it is refused too: 8 is 80 tenths, but "8." is unreadable.
  if (dot != std::string::npos && frac.empty()) return std::nullopt;
  return std::stoll(whole) * 10 + (frac.empty() ? 0 : frac[0] - '0');
}

// Turns a stored line into the texts of the form, the opposite of what layOutLines does when it
// reads them. Whatever is written here is parsed again on the next step, so hours and rate must be
// in a form that parseRegisterTenths and parseAmount accept.
json typedLineOf(const SiteDayLine& l) {
  return {{"worker", l.employeeId ? *l.employeeId : REGISTER_CASUAL},
          {"name", l.casualName.value_or("")},
          {"idNo", l.casualIdNo.value_or("")},
          {"grade", l.gradeId.value_or("")},
          {"bill", l.billNo ? std::to_string(*l.billNo) : ""},
          {"hours", registerTenths(l.hoursTenths)},
          {"overtime", registerTenths(l.overtimeTenths)},
          {"rate", data::formatMinor(l.rateMinor)}};
}

json typedDayOf(const RegisterDay& d) {
  json lines = json::array();
  for (const SiteDayLine& l : d.lines) lines.push_back(typedLineOf(l));
  return {{"keptBy", d.day.keptBy.value_or("")}, {"notes", d.day.notes.value_or("")}, {"lines", lines}};
}

// The pointer leads into the view's own grades, so it holds only while that view is alive and
// unchanged. Null means no grade, or an id the view does not list.
const SiteGrade* registerGradeOf(const SiteRegisterView& v, const std::string& id) {
  for (const SiteGrade& g : v.grades) {
    if (g.id == id) return &g;
  }
  return nullptr;
}

// January steps back into the year before: 2027-01-15 gives month 0, which becomes 2026-12.
std::string registerPreviousMonth(const std::string& today) {
  int y = std::stoi(today.substr(0, 4));
  int m = std::stoi(today.substr(5, 2)) - 1;
  if (m == 0) {
    m = 12;
    --y;
  }
  return std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m);
}

// The typed lines in two shapes, built in one pass and in the same order: lines for the screen to
// show, and input for saveSiteDay.
struct LaidOut {
  json lines = json::array();
  // Sums the lines that could be costed; a line with a blank or unreadable rate adds nothing.
  std::int64_t totalMinor = 0;
  std::optional<std::string> error;  // the first line that cannot be read
  json input;                        // SiteDayInput as the action takes it
};

// Each typed line with its cost and pill; the first unreadable hours or rate is the error.
LaidOut layOutLines(const SiteRegisterView& v, json& typedLines) {
  LaidOut out;
  out.input = json::array();
  for (std::size_t i = 0; i < typedLines.size(); ++i) {
    json& t = typedLines[i];
    const std::string n = std::to_string(i + 1);
    const std::string worker = registerTyped(t, "worker");
    const bool casual = worker == REGISTER_CASUAL || worker.empty();
    const SiteGrade* grade = registerGradeOf(v, registerTyped(t, "grade"));
    // A grade chosen on a line without a rate gives the line the grade's minimum.
    if (grade && base::trimmed(registerTyped(t, "rate")).empty() && grade->minRateMinor > 0) {
      // Written into the typed line itself, so that the rate is parsed just below and also returns
      // to the screen with the typed lines. A minimum of 0 fills nothing in.
      t["rate"] = data::formatMinor(grade->minRateMinor);
    }
    const auto hours = parseRegisterTenths(registerTyped(t, "hours"));
    const auto overtime = parseRegisterTenths(registerTyped(t, "overtime"));
    const TypedAmount rate = parseAmount(registerTyped(t, "rate"));
    // Hours are tested before the rate, and an error already set is kept, so the message names the
    // topmost faulty line.
    if ((!hours || !overtime) && !out.error) out.error = "Line " + n + ": hours such as 8 or 7.5.";
    if (rate.bad && !out.error) out.error = "Line " + n + ": the rate an hour, such as 2.60.";
    json cost = "";
    // Blank hours count as 0 and still give a cost, but a blank rate leaves the cost empty. The
    // cost is worked from tenths and cents: 7.5 hours at 2.60 go in as 75 and 260.
    if (hours && overtime && rate.given && !rate.bad) {
      const std::int64_t c = labourCost(*hours, *overtime, rate.cents);
      out.totalMinor += c;
      cost = data::formatAmount(c);
    }
    json pill = nullptr;
    // Only a warning: it sets no error, so the line can still be sent. With a minimum of 260
    // cents, a rate of 250 gets the pill and a rate of 260 does not.
    if (grade && rate.given && !rate.bad && rate.cents < grade->minRateMinor) {
      pill = {{"tone", "warn"}, {"text", "below " + data::formatAmount(grade->minRateMinor)}};
    }
    // Grades in use, and the line's own even when no longer used.
    json gradeOptions = json::array({{{"value", ""}, {"label", "No grade"}}});
    for (const SiteGrade& g : v.grades) {
      if (g.active || (grade && g.id == grade->id)) gradeOptions.push_back({{"value", g.id}, {"label", g.name}});
    }
    out.lines.push_back({{"n", i + 1},
                         {"worker", casual ? REGISTER_CASUAL : worker},
                         {"casual", casual},
                         {"name", registerTyped(t, "name")},
                         {"idNo", registerTyped(t, "idNo")},
                         {"grade", registerTyped(t, "grade")},
                         {"gradeOptions", gradeOptions},
                         {"bill", registerTyped(t, "bill")},
                         {"hours", registerTyped(t, "hours")},
                         {"overtime", registerTyped(t, "overtime")},
                         {"rate", registerTyped(t, "rate")},
                         {"cost", cost},
                         {"pill", pill},
                         {"removeLabel", "Remove"}});
    // Hours or a rate that cannot be read become null here, but registerPanel stops on the error
    // before such input is sent. A blank rate is no error and does go out as null, while blank
    // hours go out as 0.
    json line = {{"gradeId", registerTyped(t, "grade")},
                 {"hoursTenths", hours ? json(*hours) : json(nullptr)},
                 {"overtimeTenths", overtime ? json(*overtime) : json(nullptr)},
                 {"rateMinor", rate.given && !rate.bad ? json(rate.cents) : json(nullptr)}};
    const std::string bill = registerTyped(t, "bill");
    // Nine digits at most keep stoll within range; a blank or anything else goes out as null.
    line["billNo"] = !bill.empty() && bill.find_first_not_of("0123456789") == std::string::npos && bill.size() < 10
                         ? json(std::stoll(bill))
                         : json(nullptr);
    // A line carries either the casual's fields or an employeeId, not both. A name left over on an
    // employee's line is still shown in the lines but is not sent.
    if (casual) {
      line["casualName"] = registerTyped(t, "name");
      line["casualIdNo"] = registerTyped(t, "idNo");
    } else {
      line["employeeId"] = worker;
    }
    out.input.push_back(line);
  }
  return out;
}

// Works in a fixed order: take the typed day, apply op, price the lines, then answer. With send it
// gives an error or a request, with a result it gives the closing text, and otherwise the panel to
// draw. The caller tells these apart by their keys.
json registerPanel(const state::StoreState& st, const std::string& site,
                   const std::string& day, const SiteRegisterView& v, const json& a) {
  json p;
  const bool editable = mayKeepRegisters(st) && !v.locked;
  // Typed values win over the saved day, so changes not yet saved survive a redraw. The saved day
  // is used when nothing typed came in, and a day with neither starts empty.
  json typed = a.is_object() && a.contains("typed") && a["typed"].is_object()
                   ? a["typed"]
                   : (v.day ? typedDayOf(*v.day) : json{{"keptBy", ""}, {"notes", ""}, {"lines", json::array()}});
  // The steps below append to, erase from and index this value as a list, so anything else is
  // replaced by an empty one.
  if (!typed.contains("lines") || !typed["lines"].is_array()) typed["lines"] = json::array();
  const std::string op = args::textOr(a, "op");
  // Copying replaces the lines on the form but leaves who kept the day and the notes as typed.
  if (editable && op == "copy" && v.previous) typed["lines"] = typedDayOf(*v.previous)["lines"];
  if (editable && op == "add") {
    // A new line starts with the first employee, or a casual when there are none, the first bill
    // and 8 hours. Its rate is left blank so that choosing a grade can fill it.
    typed["lines"].push_back({{"worker", v.employees.empty() ? REGISTER_CASUAL : v.employees.front().id},
                              {"name", ""},
                              {"idNo", ""},
                              {"grade", ""},
                              {"bill", v.bills.empty() ? "" : std::to_string(v.bills.front().number)},
                              {"hours", "8"},
                              {"overtime", ""},
                              {"rate", ""}});
  }
  if (editable && op == "remove") {
    // The index counts from 0, while the line numbers shown and used in messages count from 1. One
    // outside the list changes nothing.
    const auto i = args::wholeField(a, "index");
    if (i && *i >= 0 && static_cast<std::size_t>(*i) < typed["lines"].size()) {
      typed["lines"].erase(static_cast<std::size_t>(*i));
    }
  }
  // Runs after the copy, add or remove, so the costs, total and error belong to the changed lines.
  LaidOut laid = layOutLines(v, typed["lines"]);

  if (args::flag(a, "send").value_or(false)) {
    if (laid.error) return {{"error", *laid.error}};
    json input = {{"contractId", site},
                  {"day", day},
                  {"keptBy", registerTyped(typed, "keptBy")},
                  {"notes", registerTyped(typed, "notes")},
                  {"lines", laid.input}};
    return {{"request", {{"action", "saveSiteDay"}, {"args", json::array({input})}}}};
  }
  if (a.is_object() && a.contains("result") && a["result"].is_object()) {
    const json& r = a["result"];
    // The cost comes from the answer of the save, not from the total worked out above, while the
    // number on site is counted from the typed lines.
    const std::int64_t cost = r.value("costMinor", std::int64_t{0});
    return {{"doneText", "The register for " + registerDayText(day) + " is saved: " + std::to_string(typed["lines"].size()) +
                             " on site, " + data::formatAmount(cost) + " to the job."},
            {"warnings", r.contains("warnings") ? r["warnings"] : json::array()}};
  }

  p["heading"] = registerDayText(day) + (v.day ? "" : ", not kept yet");
  // A day a site phone sent stays marked until the till saves it as its own.
  p["fromPhone"] = v.day && v.day->day.fromPhone ? json("Made on " + *v.day->day.fromPhone + ".") : json(nullptr);
  p["editable"] = editable;
  p["typed"] = typed;
  p["copyLabel"] = editable && v.previous ? json("Copy " + registerDayText(v.previous->day.day)) : json(nullptr);
  p["addLabel"] = editable ? json("Add a worker") : json(nullptr);
  p["keptBy"] = formField("keptBy", "Kept by", registerTyped(typed, "keptBy"), "The site foreman");
  p["notes"] = formField("notes", "Notes", registerTyped(typed, "notes"), "Rain stopped work at 15:00");
  p["columns"] = json::array({"Worker", "Grade", "Bill", "Hours", "Overtime", "Rate an hour", "Cost", ""});
  json workers = json::array();
  for (const NamedId& e : v.employees) workers.push_back({{"value", e.id}, {"label", e.name}});
  workers.push_back({{"value", REGISTER_CASUAL}, {"label", "A casual worker"}});
  p["workers"] = workers;
  p["casualNameLabel"] = "Name";
  p["casualIdLabel"] = "ID number";
  json bills = json::array({{{"value", ""}, {"label", "No bill"}}});
  for (const JobBill& b : v.bills) {
    bills.push_back({{"value", std::to_string(b.number)}, {"label", std::to_string(b.number) + ". " + b.title}});
  }
  p["bills"] = bills;
  p["lines"] = laid.lines;
  p["emptyText"] = laid.lines.empty()
                       ? json(std::string("Nobody on the register for this day. Add each worker") +
                              (v.previous ? ", or copy the last day kept" : "") + ".")
                       : json(nullptr);
  p["footLabel"] = "The day";
  p["total"] = data::formatAmount(laid.totalMinor);
  // Must not be called "error": the screen view takes that key to mean the answer to a send, and
  // would return this panel alone without the rest of the screen.
  p["lineError"] = laid.error ? json(*laid.error) : json(nullptr);
  p["saveLabel"] = editable ? json("Save the day") : json(nullptr);
  return p;
}

json gradesPanel(const state::StoreState& st, const SiteRegisterView& v) {
  const bool editor = mayKeepGrades(st);
  json rows = json::array();
  for (const SiteGrade& g : v.grades) {
    rows.push_back({{"id", g.id},
                    {"name", g.name + (g.active ? "" : " (no longer used)")},
                    {"minimum", data::formatAmount(g.minRateMinor)},
                    {"changeLabel", editor ? json("Change") : json(nullptr)}});
  }
  return {{"heading", "Grades and their minimum rates"},
          {"addLabel", editor ? json("Add a grade") : json(nullptr)},
          {"notice", GRADES_NOTICE},
          {"rows", rows},
          {"emptyText", v.grades.empty() ? json("No grades yet.") : json(nullptr)}};
}

json monthEndPanel(const state::StoreState& st, const PlantScope& scope, const json& a) {
  // Without a month in the arguments it shows the one before today's, whatever day the register
  // above is open on.
  const std::string period = args::text(a, "month").value_or(registerPreviousMonth(scope.today));
  json p{{"heading", "At the month end"}, {"month", period}};
  const auto m = labourMonth(st.ctx->db(), scope, period);
  if (!m) {
    p["error"] = "Give the month, such as 2027-01.";
    return p;
  }
  json rows = json::array();
  for (const ContractLabour& c : m->byContract) rows.push_back({{"label", c.label}, {"amount", data::formatAmount(c.minor)}});
  p["rows"] = rows;
  // The sign picks the label and the amount is shown without it: 5000 reads as paid and not on any
  // register, and -5000 as 5000 on the registers and not yet paid.
  const std::int64_t diff = m->differenceMinor;
  p["sums"] = json::array(
      {{{"label", "Site registers, all jobs"}, {"amount", data::formatAmount(m->totalMinor)}},
       {{"label", "Of which employees on the payroll"}, {"amount", data::formatAmount(m->employeesMinor)}},
       {{"label", "Paid through the payroll to the same people, on runs posted for " + period},
        {"amount", data::formatAmount(m->payrollMinor)}},
       {{"label", diff >= 0 ? "Paid and not on any register" : "On the registers and not yet paid"},
        {"amount", data::formatAmount(diff >= 0 ? diff : -diff)}}});
  p["casualText"] = m->casualsMinor > 0
                        ? json(data::formatAmount(m->casualsMinor) + " of it is casual labour, paid outside the payroll.")
                        : json(nullptr);
  p["movedText"] = nullptr;
  p["journalText"] = nullptr;
  p["moveLabel"] = nullptr;
  // A month already moved shows when and how much, and offers no second move. Otherwise the offer
  // needs the accounting permission and a total above zero.
  if (m->posted) {
    p["movedText"] = "Moved to Contract labour on " + (m->posted->createdAt ? registerDayText(data::toLocalDate(*m->posted->createdAt)) : std::string()) +
                     ": " + data::formatAmount(m->posted->totalMinor) + ".";
  } else if (siteMay(st, "accounting") && m->totalMinor > 0) {
    p["journalText"] = "One journal: Dr Contract labour, job by job, Cr Salaries and wages.";
    p["moveLabel"] = "Move it to Contract labour";
  }
  return p;
}

}  // namespace

// Answers the whole screen, or only the panel's reply when something was sent or saved. Without a
// scope or the right to keep registers, the view holds just the title and allowed false.
json siteRegisterScreenView(const state::StoreState& st, const json& a) {
  json view{{"title", "Site Register"}, {"allowed", false}};
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope || !mayKeepRegisters(st)) return view;
  view["allowed"] = true;
  const auto options = jobCostOptions(st.ctx->db(), state::workScope(st));
  if (!options || options->empty()) {
    view["emptyText"] = "No contracts yet. A site register is kept for a contract's site.";
    return view;
  }
  std::string site = args::textOr(a, "site");
  json sites = json::array();
  bool known = false;
  for (const JobCostOption& o : *options) {
    sites.push_back({{"value", o.contractId}, {"label", o.label}});
    known = known || o.contractId == site;
  }
  // A site that is missing, or not among this scope's contracts, falls back to the first one in
  // the list, so the register is read for a contract that was offered.
  if (!known) site = options->front().contractId;
  std::string day = args::textOr(a, "day");
  // Dates written as YYYY-MM-DD sort as text, so a plain comparison finds days after today. Those
  // and invalid dates become today, which also gives mondayOf and the month below a date they can
  // cut up.
  if (!data::isCalendarDate(day) || day > scope->today) day = scope->today;
  const auto v = siteRegister(st.ctx->db(), *scope, site, day);
  if (!v) return view;

  json reg = registerPanel(st, site, day, *v, a);
  // These replies go out bare, without title or head, so a caller has to look for them before
  // drawing the screen.
  if (reg.contains("request") || reg.contains("error") || reg.contains("doneText")) return reg;

  view["head"] = {{"siteLabel", "Site"}, {"sites", sites}, {"site", site}, {"day", day}, {"latestDay", scope->today}};
  // Printing asks for a different set of permissions than keeping: someone with stock alone can
  // fill in the register but gets no print label.
  const bool mayPrint = siteMay(st, "estimates") || siteMay(st, "accounting") || siteMay(st, "payroll");
  view["head"]["printLabel"] = mayPrint ? json("Print the week") : json(nullptr);
  view["head"]["printWeek"] = {{"contractId", site}, {"weekStart", mondayOf(day)}};
  view["intro"] = REGISTER_INTRO;
  const std::string period = day.substr(0, 7);
  view["lockedText"] =
      v->locked ? json(period + "'s site labour has been moved to Contract labour, so this day is kept as it was.")
                : json(nullptr);
  view["register"] = reg;
  view["grades"] = gradesPanel(st, *v);
  view["monthEnd"] = mayReadMonth(st) ? monthEndPanel(st, *scope, a) : json(nullptr);
  return view;
}

// Serves both a new grade and a change to one. An id that matches none of the business's grades
// gives the form for a new grade, and its request then carries a null id.
json siteGradeFormView(const state::StoreState& st, const json& a) {
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope || !mayKeepGrades(st)) return nullptr;
  const std::string id = args::textOr(a, "id");
  std::optional<SiteGrade> grade;
  for (SiteGrade& g : JobsService(st.ctx->db()).grades(scope->businessId)) {
    if (g.id == id) grade = std::move(g);
  }
  const json typed = a.is_object() && a.contains("typed") && a["typed"].is_object() ? a["typed"] : json::object();
  // A typed key counts even when its text is empty, so a name the user has cleared stays cleared
  // instead of springing back to the saved one.
  const std::string name = typed.contains("name") ? registerTyped(typed, "name") : (grade ? grade->name : "");
  const std::string min = typed.contains("min") ? registerTyped(typed, "min")
                                                : (grade ? data::formatMinor(grade->minRateMinor) : "");
  const bool active = typed.contains("active") && typed["active"].is_boolean() ? typed["active"].get<bool>()
                                                                               : (grade ? grade->active : true);
  if (args::flag(a, "send").value_or(false)) {
    // A blank minimum is accepted and sent as 0, which in the register neither fills in a rate nor
    // raises the warning.
    const TypedAmount m = parseAmount(min);
    if (m.bad) return {{"error", "The minimum rate an hour, such as 2.60."}};
    json g = {{"id", grade ? json(grade->id) : json(nullptr)},
              {"name", name},
              {"minRateMinor", m.given ? m.cents : 0},
              {"active", active}};
    return {{"request", {{"action", "saveSiteGrade"}, {"args", json::array({g})}}}};
  }
  return {{"fields", json::array({formField("name", "Grade", name, "Bricklayer, class 1"),
                                  formField("min", "Minimum an hour", min, "2.60")})},
          {"activeLabel", "In use"},
          {"active", active},
          {"cancelLabel", "Cancel"},
          {"submitLabel", "Save the grade"}};
}

// Asks before the month's labour is moved, and reports once it has been. The result is handled
// before the month is read, so the closing text uses the total the action returned.
json labourMoveView(const state::StoreState& st, const json& a) {
  const auto scope = plantScopeOf(st, st.clock());
  if (!scope || !siteMay(st, "accounting")) return nullptr;
  const std::string period = args::textOr(a, "month");
  if (a.is_object() && a.contains("result") && a["result"].is_object()) {
    return {{"doneText", data::formatAmount(a["result"].value("totalMinor", std::int64_t{0})) +
                             " moved to Contract labour, job by job."}};
  }
  const auto m = labourMonth(st.ctx->db(), *scope, period);
  if (!m) return nullptr;
  // The request carries the month and not the amount shown, so the total in the question is for
  // reading only.
  return {{"confirmText", "Move " + data::formatAmount(m->totalMinor) + " of " + period +
                              "'s site labour from Salaries and wages to Contract labour? That month's registers "
                              "are then kept as they are."},
          {"request", {{"action", "postLabourReclass"}, {"args", json::array({period})}}}};
}

}  // namespace kestro::plant
