/*
 * Turns the inputs gathered for the Glance into one JSON object, with `buildGlance` at the end
 * filling its sections from the helpers above it. The inputs are mostly optional, and a section
 * whose inputs are absent stays null, while contracts, plant and kitchen can also say that they
 * failed. Amounts are whole minor units, and dates are zero-padded year-month-day text, so they
 * are compared as strings. Tax debts and their due dates come from one helper, used by both the
 * attention list and the tax card, so the two agree. Today's date and the present instant arrive
 * with the inputs.
 */
#include "app/shell/glance_figures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <set>

#include "base/civil_time.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/wide_int.h"
#include "app/fiscal/receipt_time.h"
#include "app/fiscal/vat.h"
#include "app/payroll/payroll_engine.h"
#include "app/shell/glance_contracts.h"
#include "app/shell/glance_plant.h"
#include "base/clock.h"

namespace kestro::shell {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 12> MONTH_NAMES = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

// The check comes first because the fixed offsets below hold only for text such as "2026-03-05",
// which splits into 2026, 3 and 5. Anything else throws, so callers that can meet a bad date in
// the data test it with `isCalendarDate` before coming here.
base::civil::Date parseDate(std::string_view d) {
  if (!data::isCalendarDate(d)) throw std::invalid_argument("Not a date.");
  return {std::stoi(std::string(d.substr(0, 4))), std::stoi(std::string(d.substr(5, 2))),
          std::stoi(std::string(d.substr(8, 2)))};
}

// The zero padding matters: these strings are compared as text and used as map keys, and
// "2026-3-5" would neither sort nor match.
std::string dateText(base::civil::Date d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string dateOfDays(std::int64_t days) { return dateText(base::civil::civilFromDays(days)); }
std::int64_t daysOf(std::string_view d) { return base::civil::daysFromCivil(parseDate(d)); }

// Gives the first of the previous month, dropping the day so that 31 March cannot become 31
// February. January steps back to December of the year before. `glancePeriodRange` uses the result
// directly as the start of a span.
base::civil::Date monthBefore(base::civil::Date d) {
  return d.month == 1 ? base::civil::Date{d.year - 1, 12, 1} : base::civil::Date{d.year, d.month - 1, 1};
}
// Pulls a day the month does not have back to its last one: 31 in February 2026 becomes 28.
base::civil::Date capped(int year, int month, int day) {
  return {year, month, std::min(day, base::civil::daysInMonth(year, month))};
}
// Asking for day 31 and letting `capped` trim it gives the month's last day whatever its length.
base::civil::Date lastOf(base::civil::Date d) { return capped(d.year, d.month, 31); }

std::string plural(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

json optText(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json optInt(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

json comparisonJson(const Comparison& c) {
  return {{"nowMinor", c.nowMinor}, {"thenMinor", c.thenMinor},
          {"changePct", c.changePct ? json(*c.changePct) : json(nullptr)}};
}

// Rounds to one decimal place, halves away from zero: 12.34 gives 12.3 and 12.25 gives 12.3.
double tenths(double v) { return std::round(v * 10.0) / 10.0; }

// Debit less credit, so money held is positive and an overdrawn account negative. An account with
// no row counts as 0.
std::int64_t signedBalance(const std::vector<books::BalanceRow>& rows, std::string_view code) {
  for (const auto& r : rows) {
    if (r.code == code) return r.debit - r.credit;
  }
  return 0;
}

json spanJson(const GlancePeriodRange& r) {
  return {{"from", r.from}, {"to", r.to}, {"priorFrom", r.priorFrom}, {"priorTo", r.priorTo}};
}

// ---- The owed items with their due dates ----

struct OwedWithDue {
  payroll::OwedAmount owed;
  // Null when the kind has no due date worked here, when no charge is unpaid, or when the VAT
  // category does not lead to one.
  std::optional<std::string> due;
};

// Merges the ledgers before looking for the oldest unpaid charge, so a debit in one account can
// settle a credit in another. VAT depends on this, as it is read over two accounts. Codes with no
// ledger are skipped, and no lines at all gives null.
std::optional<std::string> ledgerOldest(const GlanceInputs& in, std::initializer_list<const char*> codes) {
  std::vector<books::LedgerLine> lines;
  for (const char* code : codes) {
    auto it = in.liabilityLedgers.find(code);
    if (it != in.liabilityLedgers.end()) lines.insert(lines.end(), it->second.begin(), it->second.end());
  }
  if (lines.empty()) return std::nullopt;
  return oldestUnpaidDate(std::move(lines));
}

// Pairs each amount owed with a due date worked from the oldest charge still unpaid, not from
// today. A debt left from January therefore keeps January's due date and shows as overdue even
// after February's charge has been posted. Without cumulative balances the list is empty.
std::vector<OwedWithDue> owedWithDueDates(const GlanceInputs& in) {
  std::vector<OwedWithDue> out;
  if (!in.cumulative) return out;
  for (auto& o : payroll::amountsOwedFrom(*in.cumulative, in.vatRegistered)) {
    OwedWithDue w{o, std::nullopt};
    if (o.kind == "paye") w.due = payrollDueDate("paye", ledgerOldest(in, {"2300"}));
    if (o.kind == "nssa") w.due = payrollDueDate("nssa", ledgerOldest(in, {"2310"}));
    if (o.kind == "zimdef") w.due = payrollDueDate("zimdef", ledgerOldest(in, {"2320"}));
    if (o.kind == "vat") w.due = vatDueDate(in.vatCategory, ledgerOldest(in, {"2100", "1300"}));
    out.push_back(std::move(w));
  }
  return out;
}

// Must name the same kinds as the due dates above, since `taxObligations` uses it to keep other
// debts off the tax card.
bool isTaxKind(std::string_view kind) { return kind == "paye" || kind == "nssa" || kind == "zimdef" || kind == "vat"; }

}  // namespace

// ---- Periods and days ----

std::string_view glancePeriodLabel(std::string_view period) {
  // Any other text reads as this month, the same fallback `glancePeriodRange` takes, so the label
  // and the span stay in step.
  if (period == "lastMonth") return "Last month";
  if (period == "year") return "This year so far";
  return "This month";
}

// Gives a span and the like span before it, so that part of a month is set against the same part
// of the last. On 2026-03-31 this month runs from 1 to 31 March against 1 to 28 February; last
// month is the whole of February against the whole of January; the year runs to 31 March against
// the same days of 2025. Throws when `today` is not a date.
GlancePeriodRange glancePeriodRange(std::string_view period, std::string_view today) {
  const base::civil::Date t = parseDate(today);
  GlancePeriodRange r;
  if (period == "lastMonth") {
    const base::civil::Date last = monthBefore(t);
    const base::civil::Date before = monthBefore(last);
    r.from = dateText(last);
    r.to = dateText(lastOf(last));
    r.priorFrom = dateText(before);
    r.priorTo = dateText(lastOf(before));
  } else if (period == "year") {
    r.from = dateText({t.year, 1, 1});
    r.to = dateText(t);
    r.priorFrom = dateText({t.year - 1, 1, 1});
    // The cap matters on 29 February: in 2028 the prior span ends on 28 February 2027.
    r.priorTo = dateText(capped(t.year - 1, t.month, t.day));
  } else {
    const base::civil::Date last = monthBefore(t);
    r.from = dateText({t.year, t.month, 1});
    r.to = dateText(t);
    r.priorFrom = dateText(last);
    r.priorTo = dateText(capped(last.year, last.month, t.day));
  }
  return r;
}

// Goes through day numbers, so month ends and leap years need no handling here; a negative `n`
// moves forward. Throws on text that is not a date.
std::string daysBefore(std::string_view date, std::int64_t n) { return dateOfDays(daysOf(date) - n); }
std::int64_t daysBetween(std::string_view a, std::string_view b) { return data::calendarDaysBetween(a, b); }

// Percentage change to one decimal place, or none when the earlier figure is 0, since there is
// nothing to divide by.
Comparison compareFigures(std::int64_t nowMinor, std::int64_t thenMinor) {
  Comparison c{nowMinor, thenMinor, std::nullopt};
  if (thenMinor != 0) {
    // Dividing by the size of the earlier figure keeps the sign pointing the way the figure moved:
    // a loss of 200 that becomes a loss of 100 is (-100 + 200) / 200, or +50%, where the signed
    // figure would give -50%.
    const long double change = static_cast<long double>(nowMinor - thenMinor) /
                               static_cast<long double>(std::llabs(thenMinor)) * 100.0L;
    c.changePct = std::round(static_cast<double>(change) * 10.0) / 10.0;
  }
  return c;
}

// ---- Takings ----

TakingsSummary takingsSummary(const books::DailyExportInput& day) {
  const books::DailyExport e = books::dailyExport(day);
  return {e.grossTotal, e.salesCount, e.byPaymentMethod};
}

// Cuts an earlier day down to the sales made by a given moment, so a day still under way can be
// compared with the same part of another. The cut-off itself is included. A sale whose time cannot
// be read is dropped, and a cut-off that cannot be read drops them all.
books::DailyExportInput salesUpToSameTime(books::DailyExportInput day, std::string_view cutOffIso) {
  const auto cut = base::instantMillis(cutOffIso);
  std::set<std::string> kept;
  std::vector<data::SaleRow> sales;
  for (auto& s : day.sales) {
    const auto at = base::instantMillis(s.timestamp);
    if (cut && at && *at <= *cut) {
      // The id has to be copied before the sale is moved from on the next line.
      kept.insert(s.id);
      sales.push_back(std::move(s));
    }
  }
  day.sales = std::move(sales);
  // Lines and payments must go with their sales, or the day's export would work on amounts from
  // sales no longer in it.
  std::erase_if(day.lines, [&](const data::SaleLineRow& l) { return !kept.contains(l.saleId); });
  std::erase_if(day.payments, [&](const data::PaymentRow& p) { return !kept.contains(p.saleId); });
  return day;
}

// One figure per day, oldest first and ending today, with days that took nothing filled in as 0 so
// the series has no gaps. Seven days to 2026-03-10 start at 2026-03-04. A count of nought or less
// gives an empty series.
std::vector<DayFigure> dailyTakingsSeries(const std::vector<data::DayTakings>& rows, std::string_view currency,
                                          std::string_view today, int days) {
  std::map<std::string, std::int64_t, std::less<>> byDate;
  for (const auto& r : rows) {
    // Rows in other currencies are left out, not converted, and several rows for one date are
    // added together.
    if (r.currency == currency) byDate[r.date] += r.grossMinor;
  }
  std::vector<DayFigure> out;
  for (int i = days - 1; i >= 0; --i) {
    const std::string d = daysBefore(today, i);
    auto it = byDate.find(d);
    out.push_back({d, it == byDate.end() ? 0 : it->second});
  }
  return out;
}

// ---- Money in and out ----

std::vector<WeekFlow> weeklyMoneyFlow(const std::vector<MoneyLine>& lines, std::string_view today) {
  // Sorts money movements into six weeks that start on Mondays, the last being the week of
  // `today`. The doubled remainder below keeps the weekday between 0 and 6 even for days before
  // 1970, where a plain remainder would be negative.
  const std::int64_t t = daysOf(today);
  // 1970-01-01 was a Thursday, three days after a Monday.
  const std::int64_t thisMonday = t - ((t + 3) % 7 + 7) % 7;
  std::vector<WeekFlow> weeks;
  for (int i = 5; i >= 0; --i) weeks.push_back({dateOfDays(thisMonday - 7 * i), 0, 0});
  // Lines are netted by entry before they count as in or out. A transfer of 100 from cash to bank
  // within one entry is 100 debit and 100 credit, nets to 0 and is skipped, where line by line it
  // would show as 100 in and 100 out.
  std::map<std::string, std::pair<std::string, std::int64_t>> entries;  // entry → date, net
  std::vector<std::string> order;
  for (const auto& l : lines) {
    // The entry's first line sets its date; later lines add only to the net.
    auto [it, fresh] = entries.try_emplace(l.entryId, l.date, 0);
    if (fresh) order.push_back(l.entryId);
    it->second.second += l.debit - l.credit;
  }
  // Five weeks of seven days back, the Monday of the oldest bucket, which must match the loop that
  // built `weeks`.
  const std::int64_t first = thisMonday - 35;
  for (const auto& id : order) {
    const auto& [date, net] = entries[id];
    if (net == 0 || !data::isCalendarDate(date)) continue;
    const std::int64_t d = daysOf(date);
    // Keeps the index below within the six weeks: the last day allowed is 41 days after `first`,
    // and 41 / 7 is 5. Older entries and those dated after this Sunday are left out.
    if (d < first || d > thisMonday + 6) continue;
    WeekFlow& w = weeks[static_cast<std::size_t>((d - first) / 7)];
    if (net > 0) w.inMinor += net;
    else w.outMinor += -net;
  }
  return weeks;
}

// ---- What is owed and when ----

std::optional<std::string> oldestUnpaidDate(std::vector<books::LedgerLine> lines) {
  // Treats all debits as one pool that pays off the credits from the oldest on, whatever the
  // debits' own dates. With credits of 100 in January and 100 in February and debits of 150,
  // January is covered, the 50 left does not cover February, and February's date is returned. A
  // part-paid charge so counts as unpaid, and null means that the debits cover everything.
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
  std::int64_t debits = 0;
  for (const auto& l : lines) debits += l.debit;
  for (const auto& l : lines) {
    if (l.credit <= 0) continue;
    if (debits >= l.credit) {
      debits -= l.credit;
    } else {
      return l.date;
    }
  }
  return std::nullopt;
}

// Takes the first instalment not yet past, so the schedule must be in date order; one due today
// still counts.
std::optional<NextQpd> nextQpd(const payroll::QpdSchedule& schedule, std::string_view today) {
  for (const auto& q : schedule.instalments) {
    if (q.dueOn < today) continue;
    // Cumulative figures carry an earlier shortfall into the next instalment: 600 due to date with
    // 400 paid leaves 200. An overpayment gives 0, not a negative amount.
    return NextQpd{q.quarter, q.dueOn, std::max<std::int64_t>(0, q.cumulativeDueMinor - q.cumulativePaidMinor)};
  }
  return std::nullopt;
}

std::optional<std::string> vatDueDate(const std::optional<std::string>& category,
                                      const std::optional<std::string>& date) {
  // Finds the VAT period that holds the date and answers with its payment date. There is no answer
  // without a date, without a category that can be read, or for category D.
  if (!category || !date || !data::isCalendarDate(*date)) return std::nullopt;
  const auto c = fiscal::parseVatCategory(*category);
  if (!c || *c == fiscal::VatCategory::D) return std::nullopt;
  const int year = std::stoi(date->substr(0, 4));
  // The following year is tried as well because a date may lie in a period listed under that year.
  for (int y : {year, year + 1}) {
    for (const auto& p : fiscal::vatPeriods(*c, y)) {
      if (p.periodStart <= *date && *date <= p.periodEnd) return p.effectivePaymentDue;
    }
  }
  return std::nullopt;
}

std::optional<std::string> payrollDueDate(std::string_view kind, const std::optional<std::string>& date) {
  // Asks the payroll engine for the dues of a payroll with a single minor unit under the wanted
  // head and nought under the others, so the first due returned belongs to that head. The unit
  // serves only to make the due appear; just its date is used.
  if (!date || !data::isCalendarDate(*date)) return std::nullopt;
  payroll::PayrollTotals totals;
  totals.payeMinor = kind == "paye" ? 1 : 0;
  totals.nssaEmployeeMinor = kind == "nssa" ? 1 : 0;
  totals.zimdefMinor = kind == "zimdef" ? 1 : 0;
  const auto dues = payroll::payrollDues(totals, *date);
  if (dues.empty()) return std::nullopt;
  return dues.front().dueOn;
}

namespace {

// A state not named here reads as needing attention, so a new state needs its own line before it
// can say anything else.
std::string_view returnStateText(std::string_view state) {
  if (state == "ready") return "ready to review and file";
  if (state == "filed") return "filed, payment still to make";
  if (state == "paid") return "filed and paid";
  return "needs attention before filing";
}

}  // namespace

// Builds the tax card's list in stages whose order matters: debts first, then clear rows for heads
// with no debt, then the next QPD, and the returns last, because they look for an existing row to
// join. Sorting and trimming follow once all the rows are in.
std::vector<Obligation> taxObligations(const ObligationsInput& in) {
  std::vector<Obligation> out;
  bool payeListed = false, nssaListed = false, vatListed = false;
  for (const auto& o : in.owed) {
    if (!isTaxKind(o.kind) || o.owedMinor <= 0) continue;
    Obligation ob;
    ob.kind = o.kind;
    ob.label = o.kind == "vat" ? "VAT" : o.label;
    auto due = in.dueDates.find(o.kind);
    if (due != in.dueDates.end()) ob.dueDate = due->second;
    ob.amountMinor = o.owedMinor;
    // Something due today is still "owed"; it turns "overdue" the day after. With no due date it
    // stays "owed".
    ob.state = ob.dueDate && *ob.dueDate < in.today ? "overdue" : "owed";
    if (o.kind == "vat") {
      ob.detail = in.vatCategory ? "Category " + *in.vatCategory + ", to ZIMRA" : "Enter the VAT category for its date";
    } else {
      ob.detail = "To " + o.payTo;
    }
    ob.tab = "owed";
    payeListed |= o.kind == "paye";
    nssaListed |= o.kind == "nssa";
    vatListed |= o.kind == "vat";
    out.push_back(std::move(ob));
  }
  // Stands in for both payroll heads when payroll has been posted but neither has a debt, so the
  // next date still shows. One head in debt is enough to drop it.
  if (in.payeLinesExist && !payeListed && !nssaListed) {
    out.push_back({"payroll", "PAYE and NSSA", "For this month's payroll", payrollDueDate("paye", in.today), 0, "clear",
                   "owed"});
  }
  // A category that cannot be parsed is treated as if none were entered and leads to the prompt
  // below, not to a date.
  const auto category = in.vatCategory ? fiscal::parseVatCategory(*in.vatCategory) : std::nullopt;
  if (in.vatRegistered && category && *category != fiscal::VatCategory::D && !vatListed) {
    const auto current = fiscal::currentVatPeriod(category, in.today);
    out.push_back({"vat", "VAT", "Category " + *in.vatCategory + ", the " + current.label + " return",
                   vatDueDate(in.vatCategory, in.today), 0, "clear", "owed"});
  }
  if (in.vatRegistered && !category && !vatListed) {
    out.push_back({"vat", "VAT", "Enter the VAT category in Business Settings to see its date", std::nullopt, 0, "clear",
                   "business"});
  }
  if (in.qpd) {
    out.push_back({"qpd", "QPD, quarter " + std::to_string(in.qpd->quarter), "Provisional income tax", in.qpd->dueOn,
                   in.qpd->stillToPayMinor, in.qpd->stillToPayMinor > 0 ? "owed" : "clear", "taxreports"});
  }
  for (const auto& r : in.returns) {
    // A QPD with no estimate of the year's tax comes with no state: there is nothing to file.
    if (r.state == "nothing" || r.state.empty()) continue;
    // Any head other than PAYE and NSSA is worded as QPD.
    const std::string head = r.head == "paye" ? "PAYE" : r.head == "nssa" ? "NSSA" : "QPD";
    const std::string text = head + " return " + std::string(returnStateText(r.state));
    // A return joins the row for its own tax, so one tax does not take up two places. The shared
    // payroll row answers to the PAYE return alone; an NSSA return beside it gets a row of its own
    // if still to be filed.
    auto match = std::find_if(out.begin(), out.end(), [&](const Obligation& o) {
      return o.kind == r.head || (r.head == "paye" && o.kind == "payroll");
    });
    // The return's state replaces the row's detail and the row then opens the returns tab, but the
    // amount, due date and state stay those of the debt.
    if (match != out.end()) {
      match->detail = text;
      match->tab = "returns";
    } else if (r.state != "filed" && r.state != "paid") {
      out.push_back({r.head + "-return", head + " return", text, r.fileBy, 0,
                     r.fileBy < in.today ? "overdue" : "file", "returns"});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Obligation& a, const Obligation& b) {
    // Rows with no date go after dated ones. Past this line both rows have a date or neither has,
    // so reading `b.dueDate` below is sound; rows that tie keep the order they were added in.
    if (a.dueDate.has_value() != b.dueDate.has_value()) return a.dueDate.has_value();
    return a.dueDate && *a.dueDate < *b.dueDate;
  });
  // Trimmed after sorting, so the rows that go are those due last or with no date.
  if (out.size() > 5) out.resize(5);
  return out;
}

// ---- Attention ----

void sortAttention(std::vector<AttentionItem>& items) {
  // Any severity other than "urgent" and "soon" ranks last. The stable sort keeps items of equal
  // rank in the order they were gathered, so that order decides what is read first.
  auto rank = [](const std::string& s) { return s == "urgent" ? 0 : s == "soon" ? 1 : 2; };
  std::stable_sort(items.begin(), items.end(),
                   [&](const AttentionItem& a, const AttentionItem& b) { return rank(a.severity) < rank(b.severity); });
}

// Gives the size without the sign, so -1250 reads the same as 1250 and the words around it must
// say which way it goes.
std::string glanceAmount(std::int64_t cents, std::string_view currency) {
  return data::formatMoney(cents < 0 ? -cents : cents, currency);
}

std::string glanceLongDate(std::string_view date) {
  // Text that is not a date comes back as it is, where `parseDate` would throw and lose the whole
  // Glance over one bad value.
  if (!data::isCalendarDate(date)) return std::string(date);
  const auto d = parseDate(date);
  return std::to_string(d.day) + " " + std::string(MONTH_NAMES[static_cast<std::size_t>(d.month - 1)]) + " " +
         std::to_string(d.year);
}

// Starts from the defaults and replaces only what is present, of the right type and among the
// values allowed, so a partial or outdated set of options still gives a usable result. A window of
// 30 days is taken, while 31 leaves the default standing.
GlanceOptions glanceOptionsFrom(const json& given) {
  GlanceOptions o;
  if (!given.is_object()) return o;
  auto period = [&](const char* key, std::string& into) {
    auto it = given.find(key);
    if (it == given.end() || !it->is_string()) return;
    for (auto p : GLANCE_PERIOD_IDS) {
      if (*it == p) into = std::string(p);
    }
  };
  auto window = [&](const char* key, int& into) {
    auto it = given.find(key);
    if (it == given.end() || !it->is_number_integer()) return;
    const int v = it->get<int>();
    if (v == 7 || v == 30 || v == 90) into = v;
  };
  period("pl", o.pl);
  period("expenses", o.expenses);
  window("takingsDays", o.takingsDays);
  window("productsDays", o.productsDays);
  return o;
}

namespace {

// Needs `in.fiscal` to be set, which `attentionItems` checks. A refused close is reported whether
// or not VAT applies, and one that was later confirmed is left out.
void fiscalAttention(const GlanceInputs& in, bool vatApplies, std::vector<AttentionItem>& out) {
  const FiscalInput& f = *in.fiscal;
  for (const auto& d : f.days) {
    if (!d.closeErrorCode || d.closeConfirmed) continue;
    const std::string no = std::to_string(d.fiscalDayNo);
    out.push_back({"fiscal-refused-" + no, "urgent", "fiscal", "ZIMRA refused to close fiscal day " + no,
                   *d.closeErrorCode + ". Nothing further can be sent until it is settled. Open Fiscalisation to see why."});
  }
  // Looks at the first open day in the list and stops there, so at most one length warning is
  // raised. An opening time that cannot be read ends the search without one.
  for (const auto& d : f.days) {
    if (d.status != "open") continue;
    const auto opened = fiscal::readInstant(d.openedAt);
    if (!opened) break;
    const auto w = fiscal::dayLengthWarning(*opened, fiscal::TimePoint(std::chrono::milliseconds(in.nowMs)), f.maxHours,
                                            f.notifyHours);
    if (w.shouldWarn) {
      const std::string no = std::to_string(d.fiscalDayNo);
      out.push_back({"fiscal-day-length-" + no, w.overdue ? "urgent" : "soon", "fiscal",
                     w.overdue ? "Fiscal day " + no + " is open past ZIMRA's limit" : "Fiscal day " + no + " needs closing soon",
                     w.message + " Close it with the last shift, or from Fiscalisation."});
    }
    break;
  }
  // The tax card shows a count of 0 under the same condition, so the two don't contradict each
  // other.
  if (vatApplies && f.pending > 0) {
    out.push_back({"fiscal-pending", "soon", "fiscal",
                   plural(f.pending, "receipt", "receipts") + " waiting to go to ZIMRA",
                   "They go by themselves when the till is online. If the number does not fall, check the connection."});
  }
}

// A debt with a due date is urgent once that date is past and "soon" from seven days before it up
// to the day itself. On 1 March, one due on the 8th is listed as "in 7 days" and one due on the
// 9th is not listed yet. Kinds with no due date are left out.
void owedAttention(const GlanceInputs& in, std::vector<AttentionItem>& out) {
  for (const auto& w : owedWithDueDates(in)) {
    if (!w.due || w.owed.owedMinor <= 0) continue;
    const std::int64_t d = daysBetween(in.today, *w.due);
    const std::string amount = glanceAmount(w.owed.owedMinor, in.currency);
    if (d < 0) {
      out.push_back({"owed-" + w.owed.kind, "urgent", "owed", w.owed.label + " is overdue",
                     amount + " to " + w.owed.payTo + " was due on " + glanceLongDate(*w.due) + "."});
    } else if (d <= 7) {
      out.push_back({"owed-" + w.owed.kind, "soon", "owed",
                     w.owed.label + " due " + (d == 0 ? std::string("today") : "in " + plural(d, "day", "days")),
                     amount + " to " + w.owed.payTo + " by " + glanceLongDate(*w.due) + "."});
    }
  }
}

void qpdAttention(const GlanceInputs& in, std::vector<AttentionItem>& out) {
  const payroll::QpdSchedule& s = *in.qpd;
  // `nextQpd` passes over dates already gone, so the day count below cannot be negative and needs
  // no overdue wording.
  if (const auto next = nextQpd(s, in.today); next && next->stillToPayMinor > 0) {
    const std::int64_t d = daysBetween(in.today, next->dueOn);
    if (d <= 14) {
      out.push_back({"qpd-next", "soon", "taxreports",
                     "QPD" + std::to_string(next->quarter) + " due " +
                         (d == 0 ? std::string("today") : "in " + plural(d, "day", "days")),
                     glanceAmount(next->stillToPayMinor, in.currency) + " still to pay by " + next->dueOn +
                         ", on the estimate for the year."});
    }
  }
  if (!s.onFinalLiability) return;
  const payroll::QpdInstalment* latest = nullptr;
  for (const auto& q : s.onFinalLiability->instalments) {
    // Each match replaces the one before, so several short quarters give a single item naming the
    // last of them in the list. An instalment due today is not yet counted as short.
    if (q.dueOn < in.today && q.status == "short" && q.shortfallMinor > 0) latest = &q;
  }
  if (latest) {
    out.push_back({"qpd-short", "soon", "taxreports", "Quarterly payments were short",
                   "Against the tax the computation arrives at, QPD" + std::to_string(latest->quarter) + " was " +
                       glanceAmount(latest->shortfallMinor, in.currency) +
                       " short. Interest runs from each date it fell due."});
  }
}

// Raises at most one item. A failed scheduled backup comes first and returns at once, so its error
// is not joined by a second warning about age.
void backupAttention(const GlanceInputs& in, std::vector<AttentionItem>& out) {
  const BackupInput& b = *in.backup;
  if (b.enabled && b.lastError && !b.lastError->empty()) {
    out.push_back({"backup-error", "urgent", "backup", "The last scheduled backup failed", *b.lastError});
    return;
  }
  std::optional<std::int64_t> last;
  // Either kind of backup counts, and the newer of the two is kept. A time that cannot be read is
  // treated as if that backup had not run.
  for (const auto& at : {b.lastRunAt, b.lastManualAt}) {
    if (!at) continue;
    if (const auto ms = base::instantMillis(*at)) last = last ? std::max(*last, *ms) : *ms;
  }
  constexpr std::int64_t DAY = 86'400'000;
  // Exactly seven days is still accepted. Beyond that the title counts whole days, so eight and a
  // half days reads as 8.
  if (last && in.nowMs - *last <= 7 * DAY) return;
  const std::string title = last ? "No backup for " + std::to_string((in.nowMs - *last) / DAY) + " days"
                                 : "No backup has been taken yet";
  // An old backup is urgent when the schedule is on, since it was expected to run, and only "soon"
  // when it is off.
  if (b.enabled) {
    out.push_back({"backup-old", "urgent", "backup", title, "Check the backup folder is still there and reachable."});
  } else {
    out.push_back({"backup-off", "soon", "backup", title,
                   "Save one under Backup & Restore, or turn on a scheduled backup to a folder your cloud drive keeps, "
                   "so the books survive a lost computer."});
  }
}

// Products at or below their reorder level, the scarcest for its level first. A level of nought or
// less means that none applies, and the product is skipped.
std::vector<StockLine> lowStock(const std::vector<StockLine>& lines) {
  std::vector<StockLine> low;
  for (const auto& l : lines) {
    if (l.reorderMilli > 0 && l.qtyMilli <= l.reorderMilli) low.push_back(l);
  }
  // Multiplying across keeps the order of the fractions only because both levels are above 0,
  // which the filter above ensures. With 2 left of a level of 10 against 3 of 5, 2 x 5 = 10 is
  // less than 3 x 10 = 30, so the first leads. The 128-bit type holds the product of two 64-bit
  // numbers without overflow.
  std::stable_sort(low.begin(), low.end(), [](const StockLine& a, const StockLine& b) {
    // a.qty / a.reorder < b.qty / b.reorder, without division.
    return static_cast<data::wide::i128>(a.qtyMilli) * b.reorderMilli < static_cast<data::wide::i128>(b.qtyMilli) * a.reorderMilli;
  });
  return low;
}

struct ExpiryCounts {
  std::int64_t expired = 0, expiring = 0;
};
// Splits the batches within the 30-day window into those past their date and the rest. One that
// expires today still counts as expiring. It reads `in.layers` unchecked, so callers must test it
// first.
ExpiryCounts expiryCounts(const GlanceInputs& in) {
  ExpiryCounts c;
  for (const auto& l : data::layersExpiringWithin(*in.layers, in.nowMs, 30)) {
    if (l.expiry_date && *l.expiry_date < in.today) ++c.expired;
    else ++c.expiring;
  }
  return c;
}

void stockAttention(const GlanceInputs& in, std::vector<AttentionItem>& out) {
  if (in.stockLines) {
    const auto low = lowStock(*in.stockLines);
    if (!low.empty()) {
      std::string names;
      // Names the first three, which `lowStock` has put in order of scarcity, so four products
      // read as "A, B, C, and more".
      for (std::size_t i = 0; i < low.size() && i < 3; ++i) names += (i ? ", " : "") + low[i].name;
      if (low.size() > 3) names += ", and more";
      out.push_back({"stock-low", "info", "stocktake",
                     plural(static_cast<std::int64_t>(low.size()), "product", "products") + " at or below reorder level",
                     names});
    }
  }
  if (in.layers) {
    const ExpiryCounts c = expiryCounts(in);
    if (c.expired > 0) {
      out.push_back({"stock-expired", "soon", "expiry", plural(c.expired, "batch", "batches") + " past expiry still on the shelf",
                     "Take them off sale and count them out."});
    }
    if (c.expiring > 0) {
      out.push_back({"stock-expiring", "info", "expiry", plural(c.expiring, "batch", "batches") + " expiring within 30 days",
                     "Sell these first."});
    }
  }
}

std::string monthYear(std::string_view date) {
  if (!data::isCalendarDate(date)) return std::string(date);
  const auto d = parseDate(date);
  return std::string(MONTH_NAMES[static_cast<std::size_t>(d.month - 1)]) + " " + std::to_string(d.year);
}

// Covers two cases told apart by `kind`: "watch", where sales are measured against the
// registration threshold, and "period", where sales were made without VAT since registration took
// effect. Amounts are written in USD here, whatever `in.currency` says.
void vatAttention(const GlanceInputs& in, std::vector<AttentionItem>& out) {
  const json& v = *in.vat;
  if (v.value("kind", "") == "watch" && v.contains("watch") && v["watch"].is_object()) {
    const json& w = v["watch"];
    const std::string level = w.value("level", "clear");
    const std::int64_t threshold = w.value("threshold", std::int64_t{0});
    // The sentence below needs both dates, so an item is raised only when both are text.
    if (level == "passed" && w["passedOn"].is_string() && w["applyBy"].is_string()) {
      const std::string applyBy = w["applyBy"];
      out.push_back({"vat-threshold", "urgent", "taxreports", "Taxable sales have passed the VAT registration threshold",
                     glanceAmount(w.value("taxable", std::int64_t{0}), "USD") + " in the twelve months to " +
                         glanceLongDate(in.today) + ", over " + glanceAmount(threshold, "USD") + " since " +
                         glanceLongDate(w["passedOn"].get<std::string>()) + ". ZIMRA expects the application " +
                         (applyBy < in.today ? "was due on " : "by ") + glanceLongDate(applyBy) + "."});
    } else if (level == "near") {
      const double share = w.value("share", 0.0);
      const std::string detail =
          w["crossesOn"].is_string()
              ? "At this pace they would pass " + glanceAmount(threshold, "USD") + " in " +
                    monthYear(w["crossesOn"].get<std::string>()) + "; the application is due within 30 days of that."
              : glanceAmount(w.value("toGo", std::int64_t{0}), "USD") + " to go before " + glanceAmount(threshold, "USD") +
                    " in any twelve months.";
      // The share is rounded down so that 0.996 reads as 99%, not as a threshold already reached.
      out.push_back({"vat-threshold", "soon", "taxreports",
                     "Taxable sales are at " + std::to_string(static_cast<int>(std::floor(share * 100.0))) +
                         "% of the VAT registration threshold",
                     detail});
    }
  }
  if (v.value("kind", "") == "period" && v.contains("withoutVat")) {
    const std::int64_t n = v["withoutVat"].value("documents", std::int64_t{0});
    if (n > 0) {
      const std::int64_t vat = v["withoutVat"].value("vat", std::int64_t{0});
      out.push_back({"vat-without", "urgent", "taxreports",
                     plural(n, "sale", "sales") + " since registering " + (n == 1 ? "was" : "were") + " made without VAT",
                     std::string("Registration took effect before the till knew of it. The VAT inside ") +
                         (n == 1 ? "that sale" : "those sales") + ", " + glanceAmount(vat, "USD") +
                         ", is still due; ask your accountant how to correct " + (n == 1 ? "it" : "them") + " with ZIMRA."});
    }
  }
}

// VAT is taken to apply once sales have passed the threshold, even before registration is
// recorded. The attention list and the tax card both ask here, which keeps their pending receipts
// in step.
bool vatAppliesNow(const GlanceInputs& in) {
  std::string level = "clear";
  if (in.vat && in.vat->value("kind", "") == "watch" && (*in.vat)["watch"].is_object()) {
    level = (*in.vat)["watch"].value("level", "clear");
  }
  return in.vatRegistered || level == "passed";
}

// Lists the largest expenses first, in four rows at most. Five lines of 50, 40, 30, 20 and 10 give
// the first three and "Everything else" at 30, so the rows still add up to the same sum.
json expenseLines(const books::ProfitOrLoss& p) {
  std::vector<books::StatementLine> lines = p.expenses;
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
  json out = json::array();
  if (lines.size() <= 4) {
    for (const auto& l : lines) out.push_back({{"code", l.code}, {"name", l.name}, {"amountMinor", l.amount}});
    return out;
  }
  // The total takes in everything after the third row; with exactly four lines the fourth is shown
  // under its own name by the branch above.
  std::int64_t rest = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i < 3) out.push_back({{"code", lines[i].code}, {"name", lines[i].name}, {"amountMinor", lines[i].amount}});
    else rest += lines[i].amount;
  }
  out.push_back({{"code", nullptr}, {"name", "Everything else"}, {"amountMinor", rest}});
  return out;
}

// Adds the buckets from `from` to the end. The buckets run from current to oldest, so 1 leaves out
// the current one and 2 leaves the over-60 part; a start past the end gives 0.
json bucketsSplit(const AgeingInput& a, std::size_t from) {
  std::int64_t sum = 0;
  for (std::size_t i = from; i < a.bucketsMinor.size(); ++i) sum += a.bucketsMinor[i];
  return sum;
}

}  // namespace

// Finished steps stay in the list with `done` set and a detail that says what was entered, so the
// screen can show progress. The VAT step appears only for a registered business.
std::vector<SetupItem> setupChecklist(const SetupInput& in) {
  std::vector<SetupItem> out;
  const bool fiscal = in.fiscalDeviceId.has_value();
  out.push_back({"fiscal", "fiscal", fiscal, "Register the fiscal device",
                 fiscal ? "Device " + std::to_string(*in.fiscalDeviceId) + " is fiscalising with ZIMRA"
                        : "Connect the till to ZIMRA, so every receipt is fiscalised as it is issued"});
  out.push_back({"products", "products", in.activeProducts > 0, "Add your products and prices",
                 in.activeProducts > 0 ? plural(in.activeProducts, "product", "products") + " on sale"
                                       : "Add what you sell, or import a list of it"});
  if (in.vatRegistered) {
    const bool has = in.vatCategory.has_value();
    out.push_back({"vat", "business", has, "Enter your VAT category",
                   has ? "Category " + *in.vatCategory + ", from the registration letter"
                       : "From ZIMRA's registration letter, so the VAT owed shows its due date"});
  }
  out.push_back({"opening", "opening", in.hasOpening, "Enter opening balances",
                 in.hasOpening ? "Entered" : "Cash, bank, stock and what is owed on the day the books start"});
  out.push_back({"backup", "backup", in.backupOn, "Turn on a scheduled backup",
                 in.backupOn ? "Backups run by themselves"
                             : "To a folder your cloud drive keeps, so the books survive a lost computer"});
  // A single active user does not complete this step; it takes at least two.
  const bool staff = in.activeStaff > 1;
  out.push_back({"staff", "users", staff, "Add your staff and their PINs",
                 staff ? std::to_string(in.activeStaff) + " people, each with their own login"
                       : "Give each person their own PIN and only what they need"});
  return out;
}

namespace {

// What has reached into a signed-off reconciliation since: entries posted into it, and entries
// Data Health re-dated across or within it.
std::string signOffBrokenBy(const books::BrokenSignOff& b) {
  // Words a clause, not a sentence: `attentionItems` sets it between "and" and "since". When both
  // kinds of change are present they are joined with "and", and with neither the text is empty.
  std::string out;
  if (b.entries > 0) {
    out = plural(b.entries, "entry", "entries") + " dated on or before " + data::formatDate(b.signOff.asAt) +
          (b.entries == 1 ? " has" : " have") + " been posted to it";
  }
  if (b.redated > 0) {
    out += (out.empty() ? "" : " and ") + plural(b.redated, "entry", "entries") + (b.redated == 1 ? " has" : " have") +
           " been re-dated from or to a day on or before it";
  }
  return out;
}

}  // namespace

// Gathers items from each area that has inputs, then sorts once at the end. Within one severity
// the calls below set the order shown, so moving a call moves its items.
std::vector<AttentionItem> attentionItems(const GlanceInputs& in) {
  std::vector<AttentionItem> out;
  if (in.fiscal) fiscalAttention(in, vatAppliesNow(in), out);
  if (in.cumulative) owedAttention(in, out);
  if (in.qpd) qpdAttention(in, out);
  if (in.backup) backupAttention(in, out);
  if (in.brokenSignOffs) {
    for (const books::BrokenSignOff& b : *in.brokenSignOffs) {
      const books::SignedOffReconciliation& s = b.signOff;
      out.push_back({"signoff-broken-" + s.accountCode, "urgent", "bankrec",
                     "The reconciliation of " + s.accountCode + " " + s.accountName + " to " + data::formatDate(s.asAt) +
                         " no longer holds",
                     "It was signed off" + (s.signedOffBy.empty() ? std::string() : " by " + s.signedOffBy) + ", and " +
                         signOffBrokenBy(b) + " since. Reconcile it again."});
    }
  }
  if (in.healthFindings && *in.healthFindings > 0) {
    out.push_back({"health", "soon", "health",
                   "Data Health found " + plural(*in.healthFindings, "thing", "things") + " to look at",
                   "Some can be corrected in one step; each says what it is and why."});
  }
  // Holds pointers to the optionals, so neither ageing is copied: `*ageing` is the optional and
  // `**ageing` its value. An ageing that was not read raises nothing, as it has not been shown to
  // disagree.
  for (const auto& [key, label, ageing] :
       {std::tuple{"debtors", "Customer accounts", &in.debtors}, std::tuple{"creditors", "Supplier accounts", &in.creditors}}) {
    if (*ageing && !(*ageing)->agrees) {
      out.push_back({std::string(key) + "-disagree", "urgent", "accounts",
                     std::string(label) + " do not agree with the ledger",
                     "They differ by " + glanceAmount((*ageing)->differenceMinor, in.currency) +
                         ". Data Health can usually say why."});
    }
  }
  // Called without a guard because it tests the stock lines and the layers separately; either may
  // be absent.
  stockAttention(in, out);
  if (in.vat) vatAttention(in, out);
  const auto plant = plantAttention(in.equipmentRegister, in.hireList, in.jobCostAlerts);
  // The plant and module items arrive ready made and are added before the sort, so an urgent one
  // rises above milder items from elsewhere.
  out.insert(out.end(), plant.begin(), plant.end());
  out.insert(out.end(), in.moduleAttention.begin(), in.moduleAttention.end());
  sortAttention(out);
  return out;
}

// Each section is first set to null and filled only if its inputs are there, so the screen finds
// the same keys whatever could be read.
json buildGlance(const GlanceInputs& in) {
  json g = json::object();
  g["asAt"] = in.today;
  g["currency"] = in.currency;
  json attention = json::array();
  for (const auto& a : attentionItems(in)) {
    attention.push_back({{"id", a.id}, {"severity", a.severity}, {"tab", a.tab}, {"title", a.title}, {"detail", a.detail}});
  }
  g["attention"] = std::move(attention);

  g["today"] = nullptr;
  // Both days are needed, since the takings are shown as a comparison.
  if (in.todaySales && in.lastWeekSales) {
    g["today"] = {{"takings", comparisonJson(compareFigures(in.todaySales->grossMinor, in.lastWeekSales->grossMinor))},
                  {"salesCount", in.todaySales->count}};
  }

  const GlancePeriodRange plSpan = glancePeriodRange(in.options.pl, in.today);
  g["month"] = nullptr;
  if (in.plBalances && in.plPrior) {
    const books::ProfitOrLoss now = books::profitOrLoss(*in.plBalances);
    const books::ProfitOrLoss then = books::profitOrLoss(*in.plPrior);
    g["month"] = {{"period", in.options.pl},
                  {"span", spanJson(plSpan)},
                  {"revenue", comparisonJson(compareFigures(now.netRevenue, then.netRevenue))},
                  {"costOfSalesMinor", now.totalCostOfSales},
                  {"expenses", comparisonJson(compareFigures(now.totalExpenses, then.totalExpenses))},
                  {"netProfit", comparisonJson(compareFigures(now.netProfit, then.netProfit))},
                  {"grossMarginPct", tenths(now.grossMarginPct)}};
  }

  g["expenses"] = nullptr;
  {
    // When both cards cover the same period the expenses come from the balances already read for
    // profit or loss, so the separate expense inputs may be left empty in that case.
    const bool same = in.options.expenses == in.options.pl;
    const auto& nowRows = same ? in.plBalances : in.expensesBalances;
    const auto& priorRows = same ? in.plPrior : in.expensesPrior;
    if (nowRows && priorRows) {
      const books::ProfitOrLoss now = books::profitOrLoss(*nowRows);
      const books::ProfitOrLoss then = books::profitOrLoss(*priorRows);
      g["expenses"] = {{"period", in.options.expenses},
                       {"span", spanJson(glancePeriodRange(in.options.expenses, in.today))},
                       {"total", comparisonJson(compareFigures(now.totalExpenses, then.totalExpenses))},
                       {"lines", expenseLines(now)}};
    }
  }

  g["cashFlow"] = nullptr;
  // The weeks come from the money lines and the balance from the cumulative rows; without either
  // the section stays null.
  if (in.moneyLines && in.cumulative) {
    json weeks = json::array();
    for (const auto& w : weeklyMoneyFlow(*in.moneyLines, in.today)) {
      weeks.push_back({{"monday", w.monday}, {"inMinor", w.inMinor}, {"outMinor", w.outMinor}});
    }
    const auto& c = *in.cumulative;
    // The same three accounts that the money section lists one by one as cash, bank and mobile, so
    // the two sections add up.
    g["cashFlow"] = {{"balanceMinor", signedBalance(c, "1000") + signedBalance(c, "1010") + signedBalance(c, "1020")},
                     {"weeks", std::move(weeks)}};
  }

  g["invoices"] = nullptr;
  if (in.debtors && in.creditors) {
    const AgeingInput& d = *in.debtors;
    g["invoices"] = {{"totalMinor", d.totalMinor},
                     {"currentMinor", d.bucketsMinor.empty() ? 0 : d.bucketsMinor[0]},
                     {"olderMinor", bucketsSplit(d, 1)},
                     {"over60Minor", bucketsSplit(d, 2)},
                     {"receivedMinor", optInt(in.receivedOnAccount)},
                     {"creditorsMinor", in.creditors->totalMinor}};
  }

  g["money"] = nullptr;
  // The figures come from the cumulative balances, but the section also waits for both ageings to
  // have been read.
  if (in.cumulative && in.debtors && in.creditors) {
    const auto& c = *in.cumulative;
    g["money"] = {{"cashMinor", signedBalance(c, "1000")},
                  {"bankMinor", signedBalance(c, "1010")},
                  {"mobileMinor", signedBalance(c, "1020")},
                  {"bankToReconcile", optInt(in.bankToReconcile)}};
  }

  g["tax"] = nullptr;
  if (in.cumulative) {
    json fiscal = nullptr;
    const bool applies = vatAppliesNow(in);
    if (in.fiscal) {
      json refused = json::array();
      for (const auto& d : in.fiscal->days) {
        // The same test as in `fiscalAttention`, so a day listed here also has its urgent item.
        if (d.closeErrorCode && !d.closeConfirmed) refused.push_back(d.fiscalDayNo);
      }
      // The fiscal part stays null for a business VAT does not touch, unless a day was refused,
      // which is shown regardless.
      if (applies || !refused.empty()) {
        json lastDay = nullptr;
        if (!in.fiscal->days.empty()) {
          // Takes the first day in the list as the last one, so the list must come newest first.
          // It counts as closed only once the close is confirmed.
          const auto& d = in.fiscal->days.front();
          lastDay = {{"no", d.fiscalDayNo}, {"closed", d.status == "closed" && d.closeConfirmed}};
        }
        fiscal = {{"pending", applies ? in.fiscal->pending : 0},
                  {"refusedDays", std::move(refused)},
                  {"lastDay", std::move(lastDay)},
                  {"lastReceiptAt", optText(in.fiscal->lastReceiptAt)}};
      }
    }
    ObligationsInput ob;
    ob.today = in.today;
    for (auto& w : owedWithDueDates(in)) {
      // The due date must be stored before the next line moves `owed` away, because its kind is
      // the key.
      ob.dueDates[w.owed.kind] = w.due;
      ob.owed.push_back(std::move(w.owed));
    }
    auto paye = in.liabilityLedgers.find("2300");
    ob.payeLinesExist = paye != in.liabilityLedgers.end() && !paye->second.empty();
    ob.vatRegistered = in.vatRegistered;
    ob.vatCategory = in.vatCategory;
    if (in.returns) ob.returns = *in.returns;
    if (in.qpd) ob.qpd = nextQpd(*in.qpd, in.today);
    json comingUp = json::array();
    for (const auto& o : taxObligations(ob)) {
      comingUp.push_back({{"kind", o.kind}, {"label", o.label}, {"detail", o.detail}, {"dueDate", optText(o.dueDate)},
                          {"amountMinor", o.amountMinor}, {"state", o.state}, {"tab", o.tab}});
    }
    g["tax"] = {{"fiscal", std::move(fiscal)}, {"comingUp", std::move(comingUp)}};
  }

  g["stock"] = nullptr;
  if (in.stockReconciliation) {
    json low = json::array();
    if (in.stockLines) {
      // The whole list goes out here, where the attention item names no more than three.
      for (const auto& l : lowStock(*in.stockLines)) {
        low.push_back({{"name", l.name}, {"qtyMilli", l.qtyMilli}, {"reorderMilli", l.reorderMilli}});
      }
    }
    const ExpiryCounts c = in.layers ? expiryCounts(in) : ExpiryCounts{};
    g["stock"] = {{"valueMinor", in.stockReconciliation->shelvesMinor},
                  {"differenceMinor", in.stockReconciliation->differenceMinor},
                  {"low", std::move(low)},
                  {"expiringCount", c.expiring},
                  {"expiredCount", c.expired}};
  }

  g["trends"] = nullptr;
  // Either input is enough to show the section; the half that is missing stays null, apart from an
  // empty list, which means that it was read and held nothing.
  if (in.takingsByDay || in.productLines) {
    json daily = nullptr;
    if (in.takingsByDay) {
      daily = json::array();
      for (const auto& d : dailyTakingsSeries(*in.takingsByDay, in.currency, in.today, in.options.takingsDays)) {
        daily.push_back({{"date", d.date}, {"grossMinor", d.grossMinor}});
      }
    }
    json top = nullptr;
    json all = nullptr;
    if (in.productLines) {
      const books::GrossProfit gp = books::grossProfitBy(*in.productLines, "product");
      top = json::array();
      // Takes the first five rows in the order `grossProfitBy` returns them; nothing is sorted
      // here.
      for (std::size_t i = 0; i < gp.rows.size() && i < 5; ++i) {
        const auto& r = gp.rows[i];
        // A product with no revenue gets a margin of 0 and avoids a division by zero; a profit of
        // 250 on 2000 gives 12.5.
        const double margin = r.revenue == 0 ? 0.0 : tenths(static_cast<double>(r.grossProfit) * 100.0 / static_cast<double>(r.revenue));
        top.push_back({{"name", r.name}, {"grossProfitMinor", r.grossProfit}, {"marginPct", margin}});
      }
      // The total covers all the products, not just the five listed.
      all = gp.totals.grossProfit;
    }
    g["trends"] = {{"takingsDays", in.options.takingsDays},
                   {"productsDays", in.options.productsDays},
                   {"daily", std::move(daily)},
                   {"topProducts", std::move(top)},
                   {"productsGrossProfitMinor", std::move(all)}};
  }

  g["setup"] = nullptr;
  if (in.setup) {
    json items = json::array();
    for (const auto& s : setupChecklist(*in.setup)) {
      items.push_back({{"id", s.id}, {"tab", s.tab}, {"done", s.done}, {"title", s.title}, {"detail", s.detail}});
    }
    g["setup"] = std::move(items);
  }
  g["vat"] = in.vat ? *in.vat : json(nullptr);
  g["contracts"] = nullptr;
  if (in.contractsCard) {
    // A schedule that could not be read is a failure on the card, never a card of noughts.
    g["contracts"] = in.contractsSchedule ? contractsFigures(*in.contractsSchedule, in.today) : json{{"failed", true}};
  }
  g["plant"] = nullptr;
  if (in.plantCard) {
    // One of the three reads failed: the card names the failure rather than show part of the yard.
    g["plant"] = in.equipmentRegister && in.plantUtilisation && in.plantExceptions
                     ? plantFigures(*in.equipmentRegister, *in.plantUtilisation, *in.plantExceptions)
                     : json{{"failed", true}};
  }
  // Figures win over the failure flag, and null is left for a kitchen that has neither, so the
  // screen can tell a failed read from no kitchen card.
  g["kitchen"] = in.kitchen ? *in.kitchen : in.kitchenFailed ? json{{"failed", true}} : json(nullptr);
  return g;
}

}  // namespace kestro::shell
