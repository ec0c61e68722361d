/*
 * Turns the store's state and the page's arguments into one JSON view holding labels, lists, form
 * answers and the calculated run. payrollView checks the permission, loads the employees once and
 * hands them, with the currency and today's date, to helpers that each build one panel. The page
 * sends its typed text back with each call, so a panel is worked out afresh from the arguments and
 * the stored records. A form answers with a problem, with a record ready to save, or with neither
 * while too little is typed. Those records go back to the page for it to send on; the helpers do
 * not save them.
 */
#include "app/data/rounding.h"
#include "app/payroll/ui/payroll_screen.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/typed_input.h"
#include "app/payroll/payroll_runs.h"
#include "app/payroll/returns.h"
#include "app/payroll/payslip_paper.h"
#include "app/payroll/ui/payslip_actions.h"
#include "app/data/permissions.h"

namespace kestro::payroll {

using nlohmann::json;

namespace {

// The order here is the order of the choices in both the run picker and the add form. The words
// are compared as they stand with an employee's payFrequency and become labels through
// capitalised.
constexpr std::string_view FREQUENCIES[] = {"monthly", "fortnightly", "weekly", "daily"};

// A value that is not an object, a missing key and a value that is not text all read as empty
// text, so callers may pass a null. The contains check must come before the index, because
// indexing a const json with a key it lacks is undefined.
std::string textArg(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// Changes only a first letter from a to z, so "weekly" becomes "Weekly"; empty text and text
// starting with anything else come back unchanged.
std::string capitalised(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Completes the sentence "Nobody is paid ...", where "daily" is worded "by the day" and the other
// frequencies read well as they are.
std::string paidHow(std::string_view f) {
  if (f == "daily") return "by the day";
  return std::string(f);
}

// Whatever is not matched above the last line comes out as "month", so a new frequency needs its
// own branch here or its labels will speak of months.
std::string unitOf(std::string_view f) {
  if (f == "daily") return "day";
  if (f == "weekly") return "week";
  if (f == "fortnightly") return "fortnight";
  return "month";
}

// One ticked person's typed amounts as a run line; a text that is no amount of nil or more
// marks the line, which the run then refuses with its sentence.
struct Typed {
  // The preview is calculated from this line while the page is given sent, so both must be filled
  // from the same readings or the posted run would differ from the one shown.
  PayrollRunLine line;
  json sent;  // the line as postPayrollRun takes it
};
// The days worked are read and sent only when daily is true; on any other run a daysWorked entry
// is ignored.
Typed typedLine(const std::string& employeeId, const json& entry, bool daily) {
  Typed t;
  t.line.employeeId = employeeId;
  json extra = json::object();
  // Pairs each JSON key with the member it fills, so one loop writes both the run line and the
  // payload. The same key names the page's typed entry and the amount in extra.
  const std::pair<const char*, std::int64_t PayrollRunLine::*> fields[] = {
      {"overtimeMinor", &PayrollRunLine::overtimeMinor},   {"allowancesMinor", &PayrollRunLine::allowancesMinor},
      {"bonusMinor", &PayrollRunLine::bonusMinor},         {"benefitsMinor", &PayrollRunLine::benefitsMinor},
      {"pensionMinor", &PayrollRunLine::pensionMinor},     {"medicalAidMinor", &PayrollRunLine::medicalAidMinor},
      {"otherDeductionsMinor", &PayrollRunLine::otherDeductionsMinor}};
  for (const auto& [key, member] : fields) {
    // A key that is missing or is not text goes through the same reader as empty text, so an
    // untouched box and an unsent one are treated alike.
    const std::string typed = entry.is_object() && entry.contains(key) && entry[key].is_string() ? entry[key].get<std::string>() : "";
    const data::TypedReading reading = data::readMoneyText(typed);
    if (!reading) {
      // The loop carries on after a bad amount, so the rest of the line is still read. The bad one
      // keeps the member's default and is left out of extra.
      t.line.badAmount = true;
      continue;
    }
    const std::int64_t v = *reading.value;
    t.line.*member = v;
    // Amounts of nil are not sent, so a person with nothing extra goes out with an empty object.
    // Days worked differ: on a daily run they are sent even at zero.
    if (v != 0) extra[key] = v;
  }
  if (daily) {
    const std::string typed = entry.is_object() && entry.contains("daysWorked") && entry["daysWorked"].is_string()
                                  ? entry["daysWorked"].get<std::string>() : "";
    // Read as every typed quantity is, then rounded to whole days: "2.5" is two and a half days,
    // paid as three, never 25.
    std::int64_t days = 0;
    const data::TypedReading reading = data::readQuantityText(typed);
    if (reading) {
      // Quantities are read in thousandths, so "2.5" arrives as 2500 and dividing by 1000 with
      // rounding gives 3.
      days = data::mulDiv(*reading.value, 1, 1000);
    } else {
      t.line.badAmount = true;
    }
    t.line.daysWorked = days;
    // A text that does not read as a quantity leaves zero days here, and badAmount tells it apart
    // from a real zero.
    extra["daysWorked"] = days;
  }
  t.sent = {{"employeeId", employeeId}, {"extra", extra}};
  return t;
}

// The pay asked for is always for one unit of the frequency: "weekly" in USD gives "Basic pay for
// a week (USD)", and "daily" gives "Pay for one day (USD)".
std::string basicPayLabel(std::string_view f, const std::string& currency) {
  if (f == "daily") return "Pay for one day (" + currency + ")";
  return "Basic pay for a " + unitOf(f) + " (" + currency + ")";
}

// "Add somebody to the payroll": the labels, and the employee to save once a name and a pay
// that reads as money are typed.
json addForm(const json& typed, const std::string& currency, const std::string& today) {
  std::string frequency = textArg(typed, "payFrequency");
  // A missing or unknown frequency becomes monthly before anything uses it, so the selected
  // choice, the pay label and the record to save all agree.
  if (!isPayFrequency(frequency)) frequency = "monthly";
  const std::string name = textArg(typed, "name");
  // Takes off the blanks at the end only; those at the front come off where the employee is built.
  // For a name of blanks alone the search gives npos, and npos plus 1 wraps to 0, which leaves
  // empty text.
  const std::string trimmedName = name.substr(0, name.find_last_not_of(" \t") + 1);
  json frequencies = json::array();
  for (std::string_view f : FREQUENCIES) frequencies.push_back({{"value", f}, {"label", capitalised(f)}});
  json form{{"heading", "Add somebody to the payroll"},
            {"nameLabel", "Name"},
            {"paidLabel", "Paid"},
            {"frequencies", frequencies},
            {"payFrequency", frequency},
            {"basicLabel", basicPayLabel(frequency, currency)},
            {"nssaLabel", "NSSA number"},
            {"nssaHint", "Needed on the return. It can be added later."},
            {"addLabel", "Add employee"},
            {"employee", nullptr},
            {"problem", nullptr}};
  // No name yet is not an error: the form goes back with neither an employee nor a problem, even
  // if a pay has been typed, so an untouched form shows no complaint.
  if (trimmedName.find_first_not_of(" \t") == std::string::npos) return form;
  const data::TypedReading basic = data::readMoneyText(textArg(typed, "basic"));
  if (!basic) {
    // The reader's own error is what the page shows, and employee stays null so there is nothing
    // to save.
    form["problem"] = basic.error;
    return form;
  }
  const std::string nssa = textArg(typed, "nssaNumber");
  // A filled employee is what tells the page there is something to save. The front blanks of the
  // name can be cut without a further check because a blank name has already returned. A blank
  // NSSA number becomes null, while one with text is kept as typed.
  form["employee"] = {{"name", trimmedName.substr(trimmedName.find_first_not_of(" \t"))},
                      {"payFrequency", frequency},
                      {"basicMinor", *basic.value},
                      {"nssaNumber", nssa.find_first_not_of(" \t") == std::string::npos ? json(nullptr) : json(nssa)},
                      {"engagedOn", today},
                      {"currency", currency},
                      {"nssaExempt", false},
                      {"active", true}};
  form["savedText"] = "Saved " + form["employee"]["name"].get<std::string>() + ".";
  return form;
}

// The editor's boxes hold plain text, so an absent value starts as empty; optionalText in editorOf
// turns blank text back into null on the way out.
std::string optOr(const std::optional<std::string>& v) { return v.value_or(""); }

// Only spaces and tabs count as blank, and empty text is blank too; a line break would count as
// text.
bool blankText(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

// The employee editor: the stored record's values for the page to start from, the labels, and
// the record to save once what is typed reads (the pay as money, the children in digits).
json editorOf(const Employee& e, const json& typed, const std::string& currency) {
  // An employee with no TaRMS details gets the defaults, so the editor's boxes can still be
  // filled. The record built at the end carries a tarms object in either case.
  const EmployeeTarms t = e.tarms.value_or(EmployeeTarms{});
  // These values serve twice: the page starts from them, and their keys and types decide which
  // typed entries are accepted below.
  const json values{{"name", e.name},
                    {"employeeNo", optOr(e.employeeNo)},
                    {"nationalId", optOr(e.nationalId)},
                    {"nssaNumber", optOr(e.nssaNumber)},
                    {"payFrequency", e.payFrequency},
                    {"basic", data::formatMinor(e.basicMinor)},
                    {"engagedOn", optOr(e.engagedOn)},
                    {"terminatedOn", optOr(e.terminatedOn)},
                    {"nssaExempt", e.nssaExempt},
                    {"active", e.active},
                    {"firstName", optOr(t.firstName)},
                    {"middleName", optOr(t.middleName)},
                    {"lastName", optOr(t.lastName)},
                    {"position", optOr(t.position)},
                    {"tin", optOr(t.tin)},
                    {"dateOfBirth", optOr(t.dateOfBirth)},
                    {"maritalStatus", optOr(t.maritalStatus)},
                    {"fdsStatus", optOr(t.fdsStatus)},
                    {"disabledChildren", std::to_string(t.disabledChildren)},
                    {"blind", t.blind},
                    {"disabled", t.disabled}};
  // Typed entries are laid over the stored ones only where the key is known and the JSON type is
  // the same. The reads below rely on this: "active" sent as text is ignored, so taking it as a
  // bool cannot throw. The number of children is text here, so a typed number for it is ignored
  // too.
  json v = values;
  if (typed.is_object()) {
    for (auto it = typed.begin(); it != typed.end(); ++it) {
      if (values.contains(it.key()) && it.value().type() == values[it.key()].type()) v[it.key()] = it.value();
    }
  }
  std::string frequency = v["payFrequency"];
  // An unknown frequency falls back to the employee's stored one, not to monthly as in addForm, so
  // a bad value cannot change how somebody is paid.
  if (!isPayFrequency(frequency)) frequency = e.payFrequency;
  // Choosing another frequency does not convert the pay: 600.00 for a month stays 600.00 when
  // weekly is picked, which is why frequencyNote then asks for the rate to be changed. employee
  // and problem start as null and are filled only further down.
  json out{{"id", e.id},
           {"heading", "Editing " + e.name},
           {"values", values},
           {"basicLabel", basicPayLabel(frequency, currency)},
           {"frequencyNote", frequency != e.payFrequency
                                 ? json("The rate below is now for one " + unitOf(frequency) + ". Change it to match.")
                                 : json(nullptr)},
           {"tarmsHeading", "For TaRMS"},
           {"tarmsText", "TaRMS registers each employee with these details and grants their tax credits from them. "
                         "Leave the name parts empty to split the name above as shown. Register them in TaRMS with the "
                         "upload on the Returns screen, then type the TIN it gives here."},
           {"positionHint", "Cashier, driver, manager"},
           {"maritalOptions", json::array({{{"value", ""}, {"label", "Not given"}},
                                           {{"value", "single"}, {"label", "Single"}},
                                           {{"value", "married"}, {"label", "Married"}},
                                           {{"value", "divorced"}, {"label", "Divorced"}},
                                           {{"value", "widowed"}, {"label", "Widowed"}}})},
           {"fdsOptions", json::array({{{"value", ""}, {"label", "From the dates: Non-FDS if they start or leave this year"}},
                                       {{"value", "fds"}, {"label", "FDS"}},
                                       {{"value", "non_fds"}, {"label", "Non-FDS: a pensioner, or a second job"}}})},
           {"tinNote", !blankText(v["tin"]) && !looksLikeTin(v["tin"].get<std::string>()) ? json("A TIN is ten digits.")
                                                                                           : json(nullptr)},
           {"saveLabel", "Save changes"},
           {"cancelLabel", "Cancel"},
           {"notSavedHeading", "Not saved"},
           {"employee", nullptr},
           {"problem", nullptr}};
  const std::string name = v["name"];
  // With a blank name the labels and values still go back, but there is no record to save and no
  // problem to show.
  if (blankText(name)) return out;
  const data::TypedReading basic = data::readMoneyText(v["basic"].get<std::string>());
  if (!basic) {
    out["problem"] = basic.error;
    return out;
  }
  const std::string children = v["disabledChildren"];
  // The digits are checked before std::stoi is called below, since it throws on text that does not
  // start with a number. Two digits at most keep the count between 0 and 99; empty text passes and
  // counts as 0.
  if (!children.empty() && (children.size() > 2 || children.find_first_not_of("0123456789") != std::string::npos)) {
    out["problem"] = "Children with a physical disability: type a number.";
    return out;
  }
  // Clearing a box sends null rather than empty text, and anything else is sent as typed. It reads
  // from v, so it sees the typed value where one was accepted and the stored one otherwise.
  auto optionalText = [&](const char* key) {
    const std::string text = v[key];
    return blankText(text) ? json(nullptr) : json(text);
  };
  std::string tin = v["tin"];
  // Spaces and tabs are dropped wherever they stand, so 12345 67890 becomes 1234567890. The note
  // about ten digits is only advice: a TIN that draws it is still put in the record below.
  tin.erase(std::remove_if(tin.begin(), tin.end(), [](char c) { return c == ' ' || c == '\t'; }), tin.end());
  // A leaving date, whatever day it names, makes the employee inactive and overrides the active
  // box.
  const bool leaving = !blankText(v["terminatedOn"]);
  // Every field goes back, not just those changed, with the id and version the employee was loaded
  // with, or version 1 where there is none. The currency is the employee's stored one, as the
  // editor has no box for it.
  out["employee"] = {{"id", e.id},
                     {"version", e.version.value_or(1)},
                     {"name", name},
                     {"employeeNo", optionalText("employeeNo")},
                     {"nationalId", optionalText("nationalId")},
                     {"nssaNumber", optionalText("nssaNumber")},
                     {"payFrequency", frequency},
                     {"basicMinor", *basic.value},
                     {"engagedOn", optionalText("engagedOn")},
                     {"terminatedOn", optionalText("terminatedOn")},
                     {"currency", e.currency},
                     {"nssaExempt", v["nssaExempt"]},
                     {"active", leaving ? false : v["active"].get<bool>()},
                     {"tarms",
                      {{"tin", tin.empty() ? json(nullptr) : json(tin)},
                       {"dateOfBirth", optionalText("dateOfBirth")},
                       {"maritalStatus", optionalText("maritalStatus")},
                       {"fdsStatus", optionalText("fdsStatus")},
                       {"firstName", optionalText("firstName")},
                       {"middleName", optionalText("middleName")},
                       {"lastName", optionalText("lastName")},
                       {"position", optionalText("position")},
                       {"disabledChildren", children.empty() ? 0 : std::stoi(children)},
                       {"blind", v["blind"]},
                       {"disabled", v["disabled"]}}}};
  out["savedText"] = "Saved " + name + ".";
  return out;
}

// "Pay earlier in <year>, before Kestro", under the editor of a monthly employee: the stored
// opening for the page to start from, and the figures to save once what is typed reads.
json openingPanel(PayrollService& payroll, const Employee& e, const json& typed, const std::string& currency,
                  const std::string& today) {
  // The panel covers the year of today's date, taken from its first four characters, so in January
  // it moves on to the new year and looks up that year's opening.
  const std::int64_t year = std::stoll(today.substr(0, 4));
  const auto stored = payroll.opening(e.id, year);
  // Each key names both a typed box and the figure to be saved, and the member beside it supplies
  // the stored amount.
  static constexpr std::array<std::pair<const char*, std::int64_t PayrollOpening::*>, 7> FIELDS = {{
      {"grossMinor", &PayrollOpening::grossMinor},   {"overtimeMinor", &PayrollOpening::overtimeMinor},
      {"bonusMinor", &PayrollOpening::bonusMinor},   {"nssaMinor", &PayrollOpening::nssaMinor},
      {"pensionMinor", &PayrollOpening::pensionMinor}, {"creditsMinor", &PayrollOpening::creditsMinor},
      {"payeMinor", &PayrollOpening::payeMinor}}};
  // labels and hints are matched to FIELDS by position, so an amount added, removed or moved in
  // one must be changed in all three. An empty hint reaches the page as null.
  const char* labels[] = {"Gross pay to date", "Of which overtime", "Of which bonus", "NSSA deducted",
                          "Pension deducted",  "Tax credits given", "PAYE deducted"};
  const char* hints[] = {"Everything paid, overtime, bonus and benefits included.", "", "", "", "",
                         "Medical aid credit and any other, before the AIDS levy.", "With the AIDS levy."};
  // Every value here is text, and with no stored opening all of them are empty. An empty
  // throughMonth means no month has been chosen.
  json values{{"throughMonth", stored ? std::to_string(stored->throughMonth) : std::string()}};
  json fields = json::array();
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    values[FIELDS[i].first] = stored ? data::formatMinor((*stored).*FIELDS[i].second) : std::string();
    fields.push_back({{"key", FIELDS[i].first},
                      {"label", std::string(labels[i]) + " (" + currency + ")"},
                      {"hint", hints[i][0] ? json(hints[i]) : json(nullptr)}});
  }
  // December is left out, since an old payroll that ran to the end of it would leave no month of
  // that year to run here.
  constexpr std::string_view MONTHS[] = {"January", "February", "March",     "April",   "May",     "June",
                                         "July",    "August",   "September", "October", "November"};
  json months = json::array({{{"value", ""}, {"label", "Choose the last month it paid"}}});
  for (std::size_t m = 0; m < std::size(MONTHS); ++m) {
    // The value is the month's number counted from 1, so index 2 gives "3" with the label "January
    // to March".
    months.push_back({{"value", std::to_string(m + 1)}, {"label", "January to " + std::string(MONTHS[m])}});
  }
  json out{{"heading", "Pay earlier in " + std::to_string(year) + ", before Kestro"},
           {"text", "Averaging and forecasting work PAYE on the whole year, as TaRMS does. If " + e.name +
                        " was paid by another payroll earlier this year, copy the year to date from their last payslip "
                        "there, so Kestro deducts what TaRMS asks for."},
           {"year", year},
           {"monthLabel", "The old payroll runs to"},
           {"months", months},
           {"fields", fields},
           {"values", values},
           {"saveLabel", "Save the year to date"},
           {"savedText", "Saved. The next monthly run counts these months."},
           {"removeLabel", stored ? json("Remove") : json(nullptr)},
           {"removedText", "Removed."},
           {"notSavedText", "Not saved."},
           {"figures", nullptr},
           {"problem", nullptr}};
  // What was typed replaces the stored text for known keys only. All the values are text, so
  // checking for a string is enough here, unlike in the editor.
  json v = values;
  if (typed.is_object()) {
    for (auto it = typed.begin(); it != typed.end(); ++it) {
      if (values.contains(it.key()) && it.value().is_string()) v[it.key()] = it.value();
    }
  }
  const std::string month = v["throughMonth"];
  // Until a month is chosen, figures and problem both stay null, even if amounts have been typed.
  if (month.empty()) return out;
  json figures{{"throughMonth", std::stoll(month)}};
  for (const auto& [key, member] : FIELDS) {
    const data::TypedReading r = data::readMoneyText(v[key].get<std::string>());
    // The first amount that does not read ends the work. The figures are gathered apart and put in
    // the answer only when all seven have read, so the page cannot be given half a set.
    if (!r) {
      out["problem"] = r.error;
      return out;
    }
    figures[key] = *r.value;
  }
  out["figures"] = figures;
  return out;
}

// What the calculated run comes to, in the page's words.
json runResult(PayrollService& payroll, const std::string& businessId, const std::string& currency,
               const std::string& frequency, const std::string& start, const std::string& end, const json& entries,
               const std::vector<Employee>& employees, const std::string& today) {
  // The answer is filled in stages and may stop early: with no tax table, with nobody to pay, or
  // with a period already run. Only an answer that gets past all three can allow posting.
  RunRequest req;
  req.businessId = businessId;
  req.currency = currency;
  req.periodStart = start;
  req.periodEnd = end;
  req.frequency = frequency;
  // Filled in step with req.lines, so the page posts the same people in the same order as were
  // calculated here.
  json sent = json::array();
  for (const Employee& e : employees) {
    // Somebody paid at another frequency is skipped even if the page still sends an entry for
    // them, as it may after the run is switched from weekly to monthly.
    if (e.payFrequency != frequency) continue;
    // Somebody the page has not sent yet is ticked, as the list first shows them.
    const json entry = entries.is_object() && entries.contains(e.id) ? entries[e.id] : json::object();
    if (!entry.is_object() || !entry.value("ticked", true)) continue;
    Typed t = typedLine(e.id, entry, frequency == "daily");
    req.lines.push_back(t.line);
    sent.push_back(std::move(t.sent));
  }
  const PayrollPreview p = previewPayroll(payroll, req);
  const auto money = [&](std::int64_t minor) { return data::formatMoney(minor, currency); };
  // Posting is refused from the start, so each early return below leaves it refused without having
  // to say so.
  json out{{"lines", sent}, {"mayPost", false}};
  // Comes before the check for a table, so a warning about the rates is shown even when nothing
  // could be calculated.
  if (auto warning = ratesWarning(p.config, today)) {
    out["ratesWarning"] = {{"title", "Check the rates before you pay anybody on them"},
                           {"text", *warning},
                           {"tablesNote", std::string(payeTablesNote)}};
  }
  // Without bands there are no figures worth showing, so only this message and any problems go
  // back.
  if (!p.table) {
    out["noTable"] = {{"title", "There are no " + frequency + " PAYE bands in " + currency + " for this period"},
                      {"text", "Payroll cannot be calculated without them. They are stored as editable data rather "
                               "than built into the app, because they change with every Finance Act."}};
    out["problems"] = p.problems;
    return out;
  }
  // Both lists must be empty before the page says nobody is on the run. If one person is ticked
  // and their amount does not read, the problem has to be shown instead of advice to tick
  // somebody.
  if (p.slips.empty() && p.problems.empty()) {
    out["nobody"] = {{"title", "Nobody is on this run"},
                     {"text", frequency == "daily"
                                  ? "Enter the days worked for at least one person. Somebody with no days is not paid."
                                  : "Tick at least one person."}};
    return out;
  }
  json rows = json::array();
  for (const PreviewSlip& s : p.slips) {
    const Payslip& slip = s.slip;
    // The PAYE figure already contains the AIDS levy, so the note says how much of it is levy and
    // the two must not be added together. The other column joins pension, medical aid and other
    // deductions. Three days worked turn the name into "Name, 3 days".
    rows.push_back({{"employee", slip.employeeName + (s.daysWorked ? ", " + std::to_string(*s.daysWorked) + " days" : "")},
                    {"gross", money(slip.grossMinor)},
                    {"nssa", money(slip.nssaEmployeeMinor)},
                    {"taxable", money(slip.taxableMinor)},
                    {"paye", money(slip.payeMinor)},
                    {"payeNote", slip.aidsLevyMinor != 0 ? json("includes " + money(slip.aidsLevyMinor) + " AIDS levy")
                                                          : json(nullptr)},
                    {"other", money(slip.pensionMinor + slip.medicalAidMinor + slip.otherDeductionsMinor)},
                    {"net", money(slip.netPayMinor)}});
  }
  // The totals are the preview's own, not a sum of the rows above, which hold formatted text.
  const PayrollTotals& t = p.totals;
  out["heading"] = "What this run comes to";
  out["rows"] = rows;
  out["total"] = {{"employee", "Total for " + std::to_string(t.employees) + " staff"},
                  {"gross", money(t.grossMinor)},
                  {"nssa", money(t.nssaEmployeeMinor)},
                  {"paye", money(t.payeMinor)},
                  {"net", money(t.netPayMinor)}};
  out["employerHeading"] = "What the employer pays on top";
  out["employerText"] = "NSSA employer share " + money(t.nssaEmployerMinor) + " and ZIMDEF " + money(t.zimdefMinor) +
                        ". Neither is deducted from anybody; both are a cost of employing people. The whole run costs " +
                        money(t.employerCostMinor) + ".";
  json dues = json::array();
  for (const PayrollDue& d : p.due) {
    dues.push_back({{"name", d.name}, {"payTo", "to " + d.payTo}, {"amount", money(d.amountMinor)},
                    {"due", data::formatDate(d.dueOn)}});
  }
  out["duesHeading"] = "What has to be remitted, and by when";
  out["dues"] = dues;
  out["duesEmpty"] = dues.empty() ? json("Nothing is due on this run.") : json(nullptr);
  // Checked after the figures are filled in, so the page can still show what the run comes to. The
  // return comes before the notices, the post label and the line that could allow posting.
  if (p.alreadyRun) {
    out["alreadyRun"] = {{"title", "This period has already been run"},
                         {"text", "A " + frequency + " payroll exists for the period ending " + data::formatDate(end) +
                                      ". Running it again would pay everybody a second time, so it is refused."}};
    return out;
  }
  out["noticesHeading"] = "Before you post";
  out["notices"] = p.notices;
  out["problemsHeading"] = "This run cannot be posted as it stands";
  out["problems"] = p.problems;
  // This is the one place posting can be allowed. Notices do not count against it, but a single
  // problem does.
  out["mayPost"] = p.problems.empty() && !p.slips.empty();
  out["postLabel"] = "Post this payroll";
  return out;
}

}  // namespace

// Keys are added as the work goes on, so a view may be short: a refused one ends after its
// explanation, and one with no open business ends after the intro. A text argument that is missing
// or of the wrong type falls back to a default.
json payrollView(const state::StoreState& st, const json& args) {
  json view{{"title", "Payroll"}};
  // Comes before any payroll data is read, so a refused view carries no names and no pay.
  if (!data::hasPermission(st.currentStaff, "payroll")) {
    view["allowed"] = false;
    view["deniedTitle"] = "This screen is for the owner or a manager";
    view["deniedText"] = "Payroll shows what every member of staff is paid. It is not a cashier's screen.";
    return view;
  }
  view["allowed"] = true;
  view["intro"] =
      "Works out PAYE, the AIDS levy, NSSA and ZIMDEF for a day, a week, a fortnight or a month, and posts them as "
      "amounts owed. Each run uses ZIMRA's table for its own pay period. Nothing is paid by running a payroll: the net "
      "pay and every deduction sit as liabilities until the money actually leaves the bank.";
  const auto businessId = st.businessId();
  if (!st.ctx || !businessId) return view;
  PayrollService payroll(st.ctx->db());
  const std::string currency = st.loaded().business ? st.loaded().business->baseCurrency : std::string("USD");
  // The clock is read once, so the default period, the pay day, the rates warning and the year of
  // the opening all rest on the same date even if midnight passes meanwhile.
  const std::string today = data::todayLocal(st.clock());

  std::string frequency = textArg(args, "frequency");
  if (!isPayFrequency(frequency)) frequency = "monthly";
  const std::vector<Employee> employees = payroll.listEmployees(*businessId);

  json choices = json::array();
  for (std::string_view f : FREQUENCIES) {
    // A frequency nobody is paid at stays in the list and is marked, as in "Weekly paid staff
    // (nobody yet)", so it can still be chosen.
    const bool anybody =
        std::any_of(employees.begin(), employees.end(), [&](const Employee& e) { return e.payFrequency == f; });
    choices.push_back({{"value", f}, {"label", capitalised(f) + " paid staff" + (anybody ? "" : " (nobody yet)")}});
  }
  view["whoHeading"] = "Who is paid on this run";
  view["frequencies"] = choices;
  view["frequency"] = frequency;
  view["frequencyNote"] =
      frequency == "daily"
          ? "Enter the days each person worked. The daily table is applied to one day's pay and the tax multiplied by "
            "the days, as ZIMRA's daily table works."
          : "The " + frequency + " table is applied to each person's pay for the " + unitOf(frequency) +
                " as it stands.";
  // Starts from the default period and replaces each end on its own, and only with text that reads
  // as a date. A half-typed end date therefore leaves the default end in place while a good start
  // is kept.
  PayPeriod period = defaultPayPeriod(frequency, today);
  if (dayNumber(textArg(args, "start"))) period.start = textArg(args, "start");
  if (dayNumber(textArg(args, "end"))) period.end = textArg(args, "end");
  // Holds only the dates, which is what payDayOf is given to work on. payDate stays unset when the
  // page sent none, so that no date can be told apart from a bad one.
  RunRequest dated;
  dated.periodStart = period.start;
  dated.periodEnd = period.end;
  if (!textArg(args, "payDate").empty()) dated.payDate = textArg(args, "payDate");
  const PayDay payDay = payDayOf(dated, today);
  view["period"] = {{"start", period.start}, {"end", period.end}};
  // When the day is refused the page gets its own text back, so what was typed stays in the box
  // beside the problem.
  view["payDate"] = payDay.error ? textArg(args, "payDate") : payDay.date;
  view["payDateLabel"] = "Paid on";
  view["payDateNote"] = "The wages are posted on this day, so they can be recorded as paid from it.";
  if (payDay.error) view["payDateProblem"] = *payDay.error;
  view["periodNote"] = "PAYE and NSSA are due by the tenth of the following month.";

  json rows = json::array();
  for (const Employee& e : employees) {
    if (e.payFrequency != frequency) continue;
    json note = nullptr;
    // Exemption is looked at first, so somebody not liable to NSSA is not marked for lacking a
    // number. A number made only of blanks counts as missing.
    if (e.nssaExempt) {
      note = "Not liable to NSSA";
    } else if (!e.nssaNumber || e.nssaNumber->find_first_not_of(" \t") == std::string::npos) {
      note = "No NSSA number recorded";
    }
    rows.push_back({{"id", e.id}, {"name", e.name}, {"note", note}, {"basic", data::formatMoney(e.basicMinor, currency)}});
  }
  view["payingHeading"] = "Who is being paid";
  view["basicLabel"] = frequency == "daily" ? "Day rate" : "Basic pay";
  view["asksDays"] = frequency == "daily";
  view["benefitsHint"] = "Taxable, not paid in cash: a car, housing, a loan at low interest";
  view["employees"] = rows;
  // Tells two cases apart: no employees at all, or employees but none on this frequency, as in
  // "Nobody is paid by the day."
  view["empty"] = rows.empty() ? json(employees.empty() ? "Nobody is on the payroll yet."
                                                        : "Nobody is paid " + paidHow(frequency) +
                                                              ". Choose another run above, or change how somebody is paid.")
                               : json(nullptr);
  view["benefitsNote"] =
      "Benefits are things given rather than paid, such as a car or housing, at the value the tax rules put on them. "
      "They are taxed, but they are not in net pay and are not posted as wages: their cost is already in the books "
      "where it was spent.";
  view["calculateEnabled"] = !rows.empty();
  view["postedText"] =
      "Posted. Nobody has been paid yet: the net pay and every deduction are sitting as amounts owed until the money "
      "actually moves. Record each payment under Money and Accounts, Amounts Owed, when the staff are paid and the "
      "deductions remitted.";
  view["postFailedText"] = "It could not be posted.";
  view["calculateLabel"] = "Calculate";
  // The run is worked out only when the page asks for it with calculate; otherwise result is null.
  // Missing entries are passed as null, which runResult takes as everybody ticked with nothing
  // typed.
  view["result"] = args.is_object() && args.value("calculate", false)
                       ? runResult(payroll, *businessId, currency, frequency, period.start, period.end,
                                   args.contains("entries") ? args["entries"] : json(nullptr), employees, today)
                       : json(nullptr);

  json runs = json::array();
  const std::string runId = textArg(args, "runId");
  // Stays null unless runId matches a run in this business's list, so payslips are never listed
  // for an id that came only from the page.
  json payslips = nullptr;
  for (const PayrollRunSummary& r : payroll.listRuns(*businessId)) {
    runs.push_back({{"id", r.id},
                    {"period", r.periodStart + " to " + r.periodEnd},
                    {"paid", capitalised(r.payFrequency)},
                    {"status", capitalised(r.status)},
                    {"posted", r.postedAt ? data::formatDate(*r.postedAt) : std::string("-")}});
    // Every run goes in the list, but only the chosen one has its payslips loaded. They are shown
    // in the run's own currency, which need not be the one used for the rest of the view.
    if (r.id != runId) continue;
    json slips = json::array();
    for (const PayslipRow& row : payroll.payslipsFor(r.id)) {
      slips.push_back({{"id", row.id},
                       {"employee", row.stored.slip.employeeName},
                       {"gross", data::formatMoney(row.stored.slip.grossMinor, r.currency)},
                       {"net", data::formatMoney(row.stored.slip.netPayMinor, r.currency)}});
    }
    payslips = {{"runId", r.id}, {"heading", "Payslips for " + r.periodStart + " to " + r.periodEnd}, {"rows", slips}};
  }
  json editor = nullptr;
  // The two branches differ in kind, so the expression makes a temporary copy; binding it to a
  // const reference keeps that copy alive until the function returns.
  const json& edit = args.is_object() && args.contains("edit") ? args["edit"] : json(nullptr);
  // With nothing being edited the id is empty text. The editor stays null unless the lookup finds
  // an employee in this business.
  if (auto e = payroll.employee(*businessId, textArg(edit, "id"))) {
    editor = editorOf(*e, edit.contains("typed") ? edit["typed"] : json(nullptr), currency);
    // Decided by the stored frequency, not the typed one, so switching the box to monthly does not
    // bring up the opening panel until the change is saved.
    editor["opening"] = e->payFrequency == "monthly"
                            ? openingPanel(payroll, *e, edit.contains("opening") ? edit["opening"] : json(nullptr),
                                           currency, today)
                            : json(nullptr);
  }
  view["editor"] = editor;
  view["add"] = addForm(args.is_object() && args.contains("add") ? args["add"] : json(nullptr), currency, today);
  view["runs"] = runs;
  view["runsFoot"] =
      "A posted run keeps a copy of the rates it was calculated with, so it can be reproduced later against the "
      "figures it actually used rather than whatever is current then.";
  view["payslips"] = payslips;

  json payslip = nullptr;
  // Found by run and payslip id, apart from the list above; the key stays null when there is no
  // paper to show.
  if (auto printed = payslipPaper(st, *businessId, runId, textArg(args, "payslipId"))) {
    payslip = {{"id", textArg(args, "payslipId")},
               {"paper", paperJson(printed->paper)},
               {"html", printed->html},
               {"jobName", printed->jobName},
               {"printFailedText", "The payslip could not be printed."}};
  }
  view["payslip"] = payslip;
  json server = nullptr;
  // The mail server is looked up by the staff member logged in, so it is null when nobody is or
  // when nothing is stored for them.
  if (st.currentStaff) server = storedMailServer(st.ctx->db(), st.currentStaff->id).value_or(json(nullptr));
  view["mailServer"] = server;
  return view;
}

}  // namespace kestro::payroll
