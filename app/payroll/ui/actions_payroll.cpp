// The payroll's store actions: the rates and PAYE tables, a run's preview and its posting, and
// the pay an employee brought from the payroll used before. The business, branch and person are
// always the store's. Amounts arrive as whole cents and are read exactly; a fraction of a cent,
// a text or a number below nothing is refused, never rounded.
#include <algorithm>
#include <cmath>

#include "app/books/accounting_service.h"
#include "app/books/signoffs.h"
#include "app/data/dates.h"
#include "app/payroll/amounts_owed.h"
#include "app/payroll/payroll_json.h"
#include "app/payroll/payroll_runs.h"
#include "app/payroll/payroll_service.h"
#include "app/payroll/ui/payroll_actions.h"
#include "app/state/store.h"
#include "base/json_args.h"

namespace kestro::payroll {

using nlohmann::json;
using state::Store;
using state::StoreState;

namespace {

// Refusals are returned, not thrown. In the transaction callbacks below, each one comes before the
// save or post, so a refused request leaves with nothing written by that callback.
json payrollRefused(std::string sentence) { return json{{"ok", false}, {"error", std::move(sentence)}}; }
json done() { return json{{"ok", true}}; }

// Keeps "not given" apart from zero in the JSON: an empty value becomes null, while 0 stays 0.
template <class T>
json payrollOrNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// With nobody signed in this is empty and not a refusal; the saves and postings below take it as
// it is.
std::optional<std::string> payrollStaffOf(const StoreState& st) {
  if (st.currentStaff) return st.currentStaff->id;
  return std::nullopt;
}

// Falls back to USD when the state holds no loaded business, so callers get a currency code
// without testing for one.
std::string payrollBaseCurrencyOf(const StoreState& st) {
  return st.loaded().business ? st.loaded().business->baseCurrency : std::string("USD");
}

// --- JSON forms -----------------------------------------------------------------------------

json previewView(const payroll::PayrollPreview& p) {
  // Started as an array because a default json value is null; a run with no slips must reach the
  // page as an empty list.
  json slips = json::array();
  for (const auto& s : p.slips) {
    slips.push_back({{"employeeId", s.employeeId}, {"slip", payroll::payslipJson(s.slip)}, {"daysWorked", payrollOrNull(s.daysWorked)}});
  }
  json due = json::array();
  for (const auto& d : p.due) {
    due.push_back({{"name", d.name}, {"amountMinor", d.amountMinor}, {"dueOn", d.dueOn}, {"payTo", d.payTo}});
  }
  const auto& t = p.totals;
  // The rates and the table travel with the figures. The table is null when the preview carries
  // none, and problems are part of the answer, not an error in place of it.
  return {{"slips", slips},
          {"totals",
           {{"employees", t.employees},
            {"grossMinor", t.grossMinor},
            {"cashGrossMinor", t.cashGrossMinor},
            {"payeMinor", t.payeMinor},
            {"nssaEmployeeMinor", t.nssaEmployeeMinor},
            {"nssaEmployerMinor", t.nssaEmployerMinor},
            {"zimdefMinor", t.zimdefMinor},
            {"netPayMinor", t.netPayMinor},
            {"employerCostMinor", t.employerCostMinor}}},
          {"due", due},
          {"config", payroll::ratesJson(p.config)},
          {"table", p.table ? payroll::tableJson(*p.table) : json(nullptr)},
          {"alreadyRun", p.alreadyRun},
          {"problems", p.problems},
          {"notices", p.notices}};
}

// A whole-number field read into `into` when given; a value given but not whole sets `bad`.
void wholeInto(const json& o, const char* key, std::int64_t& into, bool& bad) {
  // A field not given leaves `into` as it was, so the stored rate or the default stands.
  if (!args::given(o, key)) return;
  if (auto v = args::whole(o[key])) {
    into = *v;
  } else {
    // The flag is only ever raised, never cleared, so one flag can gather the outcome of many
    // fields. `into` keeps its earlier value, so the caller must look at the flag before using it.
    bad = true;
  }
}
// Unlike wholeInto, null has its own meaning here: it clears the value, while an absent key leaves
// it alone.
void optionalWholeInto(const json& o, const char* key, std::optional<std::int64_t>& into, bool& bad) {
  if (!o.is_object() || !o.contains(key)) return;
  if (o[key].is_null()) {
    into.reset();
  } else if (auto v = args::whole(o[key])) {
    into = *v;
  } else {
    bad = true;
  }
}

// The rates a page sends, laid over the stored ones. A rate, ceiling or exemption that is not
// a whole number is made one the check refuses with the sentence of its kind.
struct RatesGiven {
  PayrollRates rates;
  // When set, the rates beside it are not to be saved; they may hold the -1 marks that ratesFrom
  // puts in.
  std::optional<std::string> problem;
};
RatesGiven ratesFrom(const json& given, const PayrollRates& stored) {
  // Starts from a full copy of the stored rates, so a page may send only the fields it changes.
  RatesGiven out{stored, std::nullopt};
  if (!given.is_object()) {
    out.problem = "Every rate is a percentage from 0 to 100.";
    return out;
  }
  PayrollRates& r = out.rates;
  // One flag for each kind of sentence. At the end each flag is turned into a -1 in one field of
  // its kind, whichever field was at fault.
  bool badRate = false, badAmount = false, badCeiling = false;
  wholeInto(given, "aidsLevyBp", r.aidsLevyBp, badRate);
  wholeInto(given, "nssaEmployeeBp", r.nssaEmployeeBp, badRate);
  wholeInto(given, "nssaEmployerBp", r.nssaEmployerBp, badRate);
  wholeInto(given, "zimdefBp", r.zimdefBp, badRate);
  wholeInto(given, "medicalAidCreditBp", r.medicalAidCreditBp, badRate);
  wholeInto(given, "nssaCeilingMinor", r.nssaCeilingMinor, badAmount);
  wholeInto(given, "bonusExemptionMinor", r.bonusExemptionMinor, badAmount);
  // Null for the whole group clears all three ceilings; inside the group, null clears just that
  // frequency and an absent key keeps the stored ceiling.
  if (given.contains("nssaCeilingByFrequency")) {
    const json& by = given["nssaCeilingByFrequency"];
    if (by.is_null()) {
      r.nssaCeilingDailyMinor.reset();
      r.nssaCeilingWeeklyMinor.reset();
      r.nssaCeilingFortnightlyMinor.reset();
    } else {
      optionalWholeInto(by, "daily", r.nssaCeilingDailyMinor, badCeiling);
      optionalWholeInto(by, "weekly", r.nssaCeilingWeeklyMinor, badCeiling);
      optionalWholeInto(by, "fortnightly", r.nssaCeilingFortnightlyMinor, badCeiling);
    }
  }
  // From here on a key's presence decides: a key that is sent replaces the stored value, and one
  // left out keeps it.
  if (given.contains("ratesConfirmedOn")) r.ratesConfirmedOn = args::text(given, "ratesConfirmedOn");
  if (given.contains("payeMethodYear")) r.payeMethodYear = args::wholeField(given, "payeMethodYear");
  if (given.contains("nssaSsrNumber")) r.nssaSsrNumber = args::text(given, "nssaSsrNumber");
  if (given.contains("nssaIndustryCode")) r.nssaIndustryCode = args::text(given, "nssaIndustryCode");
  if (given.contains("wcifRateBp")) {
    const json& w = given["wcifRateBp"];
    r.wcifRateBp = w.is_number() ? std::optional<std::int64_t>(std::llround(w.get<double>())) : std::nullopt;
  }
  if (given.contains("payeMethod")) {
    const json& m = given["payeMethod"];
    if (m.is_null()) {
      // Null goes back to the "period" method, while leaving the key out keeps the stored method.
      r.payeMethod = "period";
    } else if (m.is_string() && std::find(payroll::payeMethods.begin(), payroll::payeMethods.end(),
                                          m.get<std::string>()) != payroll::payeMethods.end()) {
      r.payeMethod = m.get<std::string>();
    } else {
      // The stored method stays in `r`, so the check below runs on a known method. This sentence
      // survives only if that check finds nothing.
      out.problem = "The PAYE method is period by period, averaging or forecasting.";
    }
  }
  // The marks must be set before checkPayrollRates, which then answers with the sentence for that
  // kind. Without them the unread field would still hold its stored value and the bad input would
  // pass unnoticed.
  if (badRate) r.aidsLevyBp = -1;
  if (badAmount) r.nssaCeilingMinor = -1;
  if (badCeiling) r.nssaCeilingDailyMinor = -1;
  // The check's sentence replaces one already set for the PAYE method. The WCIF rate is looked at
  // last, and only if nothing else is wrong; it is in hundredths of a percent, so 125 is 1.25
  // percent and 10000 is 100.
  if (auto p = payroll::checkPayrollRates(r)) {
    out.problem = p;
  } else if (!out.problem && r.wcifRateBp && (*r.wcifRateBp < 0 || *r.wcifRateBp > 10000)) {
    out.problem = "The WCIF rate is a percentage from 0 to 100.";
  }
  return out;
}

// Two words "period" and "averaging" give "period and averaging"; a single word comes back alone,
// and an empty list gives an empty text.
std::string joinedWithAnd(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " and ") + w;
  return out;
}

// Preview and posting both build their request here, so the same arguments mean the same run in
// each. Nothing is refused at this point: a missing date becomes an empty text and a bad amount a
// flag on its line, both carried in the request.
payroll::RunRequest runRequestFrom(const StoreState& st, const std::string& businessId, const json& arguments) {
  payroll::RunRequest r;
  r.businessId = businessId;
  r.currency = payrollBaseCurrencyOf(st);
  r.periodStart = args::textValue(args::at(arguments, 0)).value_or("");
  r.periodEnd = args::textValue(args::at(arguments, 1)).value_or("");
  r.frequency = args::textValue(args::at(arguments, 3)).value_or("monthly");
  // Stays empty when no pay date is sent, unlike the period's dates, which become empty texts.
  r.payDate = args::textValue(args::at(arguments, 4));
  const json& lines = args::at(arguments, 2);
  // Without a list of lines the request still goes out, with its dates and currency but no lines.
  if (!lines.is_array()) return r;
  for (const json& l : lines) {
    if (!l.is_object()) continue;
    payroll::PayrollRunLine line;
    line.employeeId = args::textOr(l, "employeeId");
    // The type test comes before the lookup because reading a missing key with [] on a const json
    // is undefined. The two branches yield a temporary, which the const reference keeps alive for
    // this pass of the loop; with no "extra" the line keeps its defaults.
    const json& extra = l.contains("extra") && l["extra"].is_object() ? l["extra"] : json::object();
    bool bad = false;
    wholeInto(extra, "overtimeMinor", line.overtimeMinor, bad);
    wholeInto(extra, "allowancesMinor", line.allowancesMinor, bad);
    wholeInto(extra, "bonusMinor", line.bonusMinor, bad);
    wholeInto(extra, "benefitsMinor", line.benefitsMinor, bad);
    wholeInto(extra, "pensionMinor", line.pensionMinor, bad);
    wholeInto(extra, "medicalAidMinor", line.medicalAidMinor, bad);
    wholeInto(extra, "otherDeductionsMinor", line.otherDeductionsMinor, bad);
    wholeInto(extra, "elderlyCreditMinor", line.elderlyCreditMinor, bad);
    wholeInto(extra, "disabledCreditMinor", line.disabledCreditMinor, bad);
    // Kept outside the line so that the sign test below can include it; 0 passes that test when no
    // days are given.
    std::int64_t days = 0;
    if (args::given(extra, "daysWorked")) {
      wholeInto(extra, "daysWorked", days, bad);
      // Set only when days were given, so 0 days worked stays distinct from days not stated. If
      // the value was not whole this holds 0, and the line is flagged bad.
      line.daysWorked = days;
    }
    // wholeInto accepts negative whole numbers, so the sign is tested here: a bonus of -500 is
    // read without complaint and then flags the line.
    for (std::int64_t v : {line.overtimeMinor, line.allowancesMinor, line.bonusMinor, line.benefitsMinor,
                           line.pensionMinor, line.medicalAidMinor, line.otherDeductionsMinor,
                           line.elderlyCreditMinor, line.disabledCreditMinor, days}) {
      if (v < 0) bad = true;
    }
    // A bad line is marked and still added. Dropping it would make the run leave out an employee
    // without a word.
    line.badAmount = bad;
    r.lines.push_back(std::move(line));
  }
  return r;
}

json openingView(const std::optional<payroll::PayrollOpening>& o) {
  if (!o) return nullptr;
  return {{"year", o->year},
          {"throughMonth", o->throughMonth},
          {"grossMinor", o->grossMinor},
          {"overtimeMinor", o->overtimeMinor},
          {"bonusMinor", o->bonusMinor},
          {"nssaMinor", o->nssaMinor},
          {"pensionMinor", o->pensionMinor},
          {"creditsMinor", o->creditsMinor},
          {"payeMinor", o->payeMinor}};
}

}  // namespace

// payrollRates() → {config, tables, currency} or null without a business.
json payrollRates(Store& store, const json&) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  // The context is tested before its database is used. A read answers null here, where the saving
  // actions answer with a refusal.
  if (!st->ctx || !businessId) return nullptr;
  PayrollService svc(st->ctx->db());
  json tables = json::array();
  for (const PayeTable& t : svc.payeTables(*businessId)) tables.push_back(payroll::tableJson(t));
  return {{"config", payroll::ratesJson(svc.config(*businessId))}, {"tables", tables}, {"currency", payrollBaseCurrencyOf(*st)}};
}

// savePayrollRates(rates, confirm) → {ok} or {ok false, error}.
json savePayrollRates(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return payrollRefused(std::string(state::NO_BUSINESS_OPEN));
  // Anything that does not read as a flag counts as not confirmed.
  const bool confirm = args::flagValue(args::at(arguments, 1)).value_or(false);
  // The stored rates, the methods already used and the save share one transaction, so the decision
  // rests on the same data that the save replaces.
  return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    PayrollService payroll(tx);
    const PayrollRates stored = payroll.config(*businessId);
    RatesGiven given = ratesFrom(args::at(arguments, 0), stored);
    if (given.problem) return payrollRefused(*given.problem);
    PayrollRates& r = given.rates;
    // The day comes from the store's clock, and its first four characters are the year:
    // "2031-05-09" gives "2031", from which the year's first and last dates are built.
    const std::string today = data::todayLocal(store.clock());
    const std::string year = today.substr(0, 4);
    const bool methodChanged = stored.payeMethod != r.payeMethod;
    if (methodChanged) {
      std::vector<std::string> used = payroll.methodsUsedIn(*businessId, year + "-01-01", year + "-12-31");
      // A change passes only if every run this year used the new method. With no runs the list is
      // empty and any method may be chosen; after runs with "period" a move to "averaging" is
      // refused, but a move back to "period" is allowed.
      if (std::any_of(used.begin(), used.end(), [&](const std::string& m) { return m != r.payeMethod; })) {
        return payrollRefused("This year's payroll was already run with the " + joinedWithAnd(used) +
                       " method. TaRMS does not allow a change within a year; set it for January.");
      }
      // On a change the current year replaces any payeMethodYear the page sent; with the method
      // unchanged, the sent or stored year stands.
      r.payeMethodYear = std::stoll(year);
    }
    // Confirming stamps today over any date the page sent, and only then is the staff member
    // passed to the save.
    if (confirm) r.ratesConfirmedOn = today;
    payroll.saveConfig(*businessId, r, confirm ? payrollStaffOf(*st) : std::nullopt);
    return done();
  });
}

// savePayeTable(table {currency, period, effectiveFrom, bands [{upToMinor, rateBp}]}).
json savePayeTable(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return payrollRefused(std::string(state::NO_BUSINESS_OPEN));
  const json& given = args::at(arguments, 0);
  if (!given.is_object()) return payrollRefused("Say from which date the table applies.");
  PayeTable t;
  t.currency = args::textOr(given, "currency");
  t.period = args::textOr(given, "period");
  t.effectiveFrom = args::textOr(given, "effectiveFrom");
  // Currency and period must match the payroll's own lists exactly, and are tested before the
  // bands so that their sentences come first.
  if (std::find(payroll::payrollCurrencies.begin(), payroll::payrollCurrencies.end(), t.currency) ==
      payroll::payrollCurrencies.end()) {
    return payrollRefused("PAYE tables are kept in USD or ZWG.");
  }
  if (std::find(payroll::payePeriods.begin(), payroll::payePeriods.end(), t.period) == payroll::payePeriods.end()) {
    return payrollRefused("A PAYE table is for a daily, weekly, fortnightly, monthly or annual period.");
  }
  // Without a list of bands the table goes to checkPayeTable with none.
  if (given.contains("bands") && given["bands"].is_array()) {
    std::size_t n = 0;
    for (const json& b : given["bands"]) {
      // Counted from 1, so the sentence names the band as a person would count it: the second
      // entry is "Band 2".
      ++n;
      payroll::PayeBand band;
      band.rateBp = -1;  // not given or not whole: refused as a rate out of range
      // An entry that is not an object still becomes a band, with its rate of -1, so the check
      // refuses it. Skipping it would save a table with a band fewer than was sent.
      if (b.is_object()) {
        if (auto v = args::wholeField(b, "rateBp")) band.rateBp = *v;
        // A limit not given leaves the band's default in place; only one that is given but not
        // whole is refused here.
        if (args::given(b, "upToMinor")) {
          auto v = args::wholeField(b, "upToMinor");
          if (!v) return payrollRefused("Band " + std::to_string(n) + ": the upper limit is an amount in whole cents.");
          band.upToMinor = *v;
        }
      }
      t.bands.push_back(band);
    }
  }
  // The last gate before saving: the loop above only reads the bands, and leaves judging them as a
  // set to this check.
  if (auto problem = payroll::checkPayeTable(t)) return payrollRefused(*problem);
  PayrollService(st->ctx->db()).savePayeTable(*businessId, t);
  return done();
}

// previewPayroll(period start, period end, lines, frequency = "monthly") → the preview or null.
json previewPayrollAction(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  const payroll::RunRequest request = runRequestFrom(*st, *businessId, arguments);
  PayrollService payroll(st->ctx->db());
  // The run's problems come back inside the preview, so null from this action means only that no
  // business is open.
  return previewView(payroll::previewPayroll(payroll, request));
}

// postPayrollRun(period start, period end, lines, frequency = "monthly") → {ok} or {ok false, error}.
json postPayrollRunAction(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return payrollRefused(std::string(state::NO_BUSINESS_OPEN));
  const payroll::RunRequest request = runRequestFrom(*st, *businessId, arguments);
  // A branch is optional: with none loaded, the run is posted without one.
  const std::optional<std::string> branchId =
      st->loaded().branch ? std::optional<std::string>(st->loaded().branch->id) : std::nullopt;
  // Gets the database itself and not a transaction handle; this action opens no transaction of its
  // own.
  const payroll::PostedRun posted = payroll::postPayrollRun(st->ctx->db(), request, branchId, payrollStaffOf(*st));
  // The ids are read only after the error is ruled out.
  if (posted.error) return payrollRefused(*posted.error);
  return json{{"ok", true}, {"runId", posted.runId}, {"entryId", posted.entryId}};
}

// openingYtdFor(employee id, year) → the employee's pay before Kestro that year, or null.
json openingYtdFor(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  const std::string employeeId = args::textValue(args::at(arguments, 0)).value_or("");
  const auto year = args::whole(args::at(arguments, 1));
  PayrollService svc(st->ctx->db());
  // The opening is looked up by employee and year alone, so this test is what ties the employee to
  // the open business. Without it, an id from another business would return that person's figures.
  if (!year || !svc.employee(*businessId, employeeId)) return nullptr;
  return openingView(svc.opening(employeeId, *year));
}

// saveOpeningYtd(employee id, year, figures or null) → {ok} or {ok false, error}.
json saveOpeningYtd(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return payrollRefused(std::string(state::NO_BUSINESS_OPEN));
  const std::string employeeId = args::textValue(args::at(arguments, 0)).value_or("");
  const auto year = args::whole(args::at(arguments, 1));
  const json& given = args::at(arguments, 2);
  // The employee, the payslip count and the save are handled in one transaction, so the count is
  // taken on the same data the save writes to.
  return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    PayrollService payroll(tx);
    const auto employee = payroll.employee(*businessId, employeeId);
    if (!employee) return payrollRefused("No such employee.");
    // The range also keeps the year at four digits, which the date texts built below depend on.
    if (!year || *year < 1900 || *year > 9999) return payrollRefused("Say which tax year the old payroll's figures are for.");
    // Null means no opening at all, which differs from an opening whose figures are zero, so it
    // skips the checks on figures.
    if (given.is_null()) {
      payroll.saveOpening(*businessId, employeeId, *year, std::nullopt, payrollStaffOf(*st));
      return done();
    }
    payroll::PayrollOpening f;
    f.year = *year;
    // Figures that are not an object count as a bad month, so they end in a refusal and not in an
    // opening of zeros.
    bool badMonth = !given.is_object(), badAmount = false;
    if (given.is_object()) {
      wholeInto(given, "throughMonth", f.throughMonth, badMonth);
      wholeInto(given, "grossMinor", f.grossMinor, badAmount);
      wholeInto(given, "overtimeMinor", f.overtimeMinor, badAmount);
      wholeInto(given, "bonusMinor", f.bonusMinor, badAmount);
      wholeInto(given, "nssaMinor", f.nssaMinor, badAmount);
      wholeInto(given, "pensionMinor", f.pensionMinor, badAmount);
      wholeInto(given, "creditsMinor", f.creditsMinor, badAmount);
      wholeInto(given, "payeMinor", f.payeMinor, badAmount);
    }
    // As with the rates, an unreadable value is replaced by one out of range so that
    // checkOpeningYtd supplies the sentence. Left alone, the default would hide the bad input.
    if (badMonth) f.throughMonth = 0;
    if (badAmount) f.grossMinor = -1;
    // Must come before the date work below: a last month of 12 would make the next month 13, which
    // is no date, and the day number there is used without a test.
    if (auto problem = payroll::checkOpeningYtd(f)) return payrollRefused(*problem);
    const std::string y = std::to_string(*year);
    // The last day of the opening's last month (November at the latest): the next month's first
    // day less one.
    const std::int64_t nextMonth = f.throughMonth + 1;
    // For 2031 and last month 3 this is "2031-04-01", and the day before is 2031-03-31. Last month
    // 9 gives 10, which needs no leading zero. Stepping back a day avoids a table of month lengths
    // and gets leap years right.
    const std::string nextFirst = y + "-" + (nextMonth < 10 ? "0" : "") + std::to_string(nextMonth) + "-01";
    const std::string through = payroll::dateOfDay(*payroll::dayNumber(nextFirst) - 1);
    // Counts from 1 January to the end of the last covered month. Even one slip refuses the
    // opening, since that month's pay would otherwise be held twice, once in the slip and once in
    // the opening.
    const std::int64_t slips = payroll.monthlySlipsIn(employeeId, y + "-01-01", through);
    if (slips > 0) {
      return payrollRefused("Kestro already has " + std::to_string(slips) + (slips == 1 ? " payslip" : " payslips") +
                     " for " + employee->name + " in those months. Enter only the months the old payroll covered.");
    }
    payroll.saveOpening(*businessId, employeeId, *year, f, payrollStaffOf(*st));
    return done();
  });
}

// amountsOwed() → what the books say is owed today on the payroll's and VAT's accounts.
json amountsOwed(Store& store, const json&) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  // With no loaded business this is false, the same as for one not registered.
  const bool vatRegistered = st->loaded().business && st->loaded().business->vatRegistered;
  const auto balances =
      books::AccountingService(st->ctx->db()).balances(*businessId, std::nullopt, data::todayLocal(store.clock()));
  // Begins as an empty array, so nothing owed is told apart from the null given when no business
  // is open.
  json out = json::array();
  for (const payroll::OwedAmount& o : payroll::amountsOwedFrom(balances, vatRegistered)) {
    out.push_back({{"kind", o.kind}, {"label", o.label}, {"payTo", o.payTo}, {"owedMinor", o.owedMinor}});
  }
  return out;
}

// payOwed({kind, date, amountMinor, method, reference}) → {ok} or {ok false, error}.
json payOwed(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return payrollRefused(std::string(state::NO_BUSINESS_OPEN));
  const json& given = args::at(arguments, 0);
  const std::string date = args::textOr(given, "date");
  // Must precede the comparison with today: texts sort in date order only when both are written as
  // year, month and day, as in "2031-05-09" before "2031-05-10".
  if (!payroll::dayNumber(date)) return payrollRefused("Say when it was paid.");
  const std::string today = data::todayLocal(store.clock());
  if (date > today) return payrollRefused("A payment cannot be dated in the future.");
  const std::string kind = args::textOr(given, "kind");
  // An amount missing or not whole becomes 0 and goes on to payOwedLines, whose error is returned
  // below.
  const std::int64_t amount = args::wholeField(given, "amountMinor").value_or(0);
  const std::string method = args::textOr(given, "method");
  std::string reference = args::textOr(given, "reference");
  // Trims spaces and tabs at both ends: "  EFT 204 " becomes "EFT 204". If all is blank, the first
  // erase empties the text; the second search then finds nothing, and adding 1 to its result wraps
  // to 0, a valid position in an empty text.
  reference.erase(0, reference.find_first_not_of(" \t"));
  reference.erase(reference.find_last_not_of(" \t") + 1);
  const std::optional<std::string> branchId =
      st->loaded().branch ? std::optional<std::string>(st->loaded().branch->id) : std::nullopt;
  // Dated into a signed-off reconciliation: posted only when confirmed by somebody who may do the
  // accounting, and the sign-off is then broken.
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, given);
  // What is owed is read inside the transaction, so two payments at once cannot both pay it.
  return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    books::AccountingService accounting(tx);
    // The payment is measured against the balances as of today, even when it is dated earlier.
    const payroll::OwedLines owed =
        payroll::payOwedLines(kind, amount, method, accounting.balances(*businessId, std::nullopt, today));
    // Has to come before the draft, which takes its memo from the first line and so needs at least
    // one.
    if (owed.error) return payrollRefused(*owed.error);
    books::JournalDraft draft;
    draft.date = date;
    // The reference is added after a comma only if something is left of it after trimming, so the
    // memo never ends in a bare comma.
    draft.memo = owed.lines.front().memo.value_or("") + (reference.empty() ? "" : ", " + reference);
    draft.source = "payment";
    draft.branch_id = branchId;
    draft.lines = owed.lines;
    accounting.post(draft, *businessId, payrollStaffOf(*st));
    return done();
  });
}

}  // namespace kestro::payroll
