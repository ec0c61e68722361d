// The QPD returns' store actions: each quarter's return with its filing record, filing it, the
// ITF 12B behind it, and taking the ITF 12B's tax as the year's estimate; and the QPD rows the
// returns overview and the dashboard show. Every reading works the year's computation once.
#include <nlohmann/json.hpp>

#include "app/books/tax_storage.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/payroll/return_position.h"
#include "app/payroll/returns.h"
#include "app/payroll/ui/income_tax_actions.h"
#include "app/payroll/ui/income_tax_store.h"
#include "app/state/store.h"
#include "base/json_args.h"

namespace kestro::payroll {

using nlohmann::json;
using state::Store;
using state::StoreState;

namespace {

// A refusal is an ordinary return value with ok false and a sentence for the user, not an
// exception. Inside markQpdFiled's transaction the refusal comes before the calls that change a
// filing, so a new check belongs ahead of them as well.
json qpdReturnRefused(std::string_view sentence) { return json{{"ok", false}, {"error", std::string(sentence)}}; }

// An empty optional becomes JSON null, so the key stays in the object and a reader can tell "not
// set" from zero or an empty text.
template <class T>
json qpdReturnOrNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

json checksJson(const std::vector<payroll::ReturnCheck>& checks) {
  json out = json::array();
  for (const auto& c : checks) out.push_back({{"id", c.id}, {"ok", c.ok}, {"blocks", c.blocks}, {"text", c.text}});
  return out;
}

json filingJson(const std::optional<payroll::TaxFiling>& f) {
  // No record at all gives null. A record whose filedOn is null is a different case: it exists but
  // carries no filing date.
  if (!f) return nullptr;
  return {{"id", f->id},           {"taxHead", f->taxHead},       {"periodLabel", f->periodLabel},
          {"filedOn", qpdReturnOrNull(f->filedOn)}, {"reference", qpdReturnOrNull(f->reference)}, {"paidOn", qpdReturnOrNull(f->paidOn)},
          {"paidMinor", f->paidMinor}, {"currency", f->currency}};
}

// Both ends of the range are allowed: with 1 and 4, a quarter of 4 passes while 0 and 5 give
// nullopt. The test runs on the wide value before the cast, so nothing is lost in narrowing as
// long as callers pass bounds that fit an int.
std::optional<int> wholeIn(const json& v, std::int64_t lo, std::int64_t hi) {
  const auto n = args::whole(v);
  if (!n || *n < lo || *n > hi) return std::nullopt;
  return static_cast<int>(*n);
}

std::string todayOf(Store& store) { return data::localDate(store.clock().now()); }

// One year's computation with the ledger facts drawn from it. qpdReturnOf needs both, and neither
// depends on the quarter, so a single reading can serve four quarters.
struct QpdReading {
  payroll::TaxComputation computation;
  payroll::QpdLedgerFacts facts;
};

QpdReading readQpd(data::DbHandle& db, const payroll::TaxBusiness& b, int year, const std::string& currency,
                   const std::string& today) {
  // The facts are worked from the finished computation, so they start empty and are filled in on
  // the next line; the two steps cannot be swapped. A caller that writes on the strength of the
  // result should pass its transaction's handle.
  QpdReading r{payroll::workTaxComputation(db, b, year, currency, today), {}};
  r.facts = payroll::qpdLedgerFacts(db, b.id, r.computation);
  return r;
}

// The overview's state and note of a quarter's return.
std::pair<std::string, std::string> stateOf(const payroll::QpdReturn& r, const std::optional<payroll::TaxFiling>& f,
                                            const std::string& currency) {
  // The first check is taken to be the one about the estimate, and the list must hold at least one
  // check. Reordering the checks where they are built would change what this function reports.
  const bool estimate = r.checks.front().ok;
  if (!estimate) return {"nothing", "No estimate of the year's tax is set"};
  // The missing estimate is tested before this, so it wins even over a filed return. Once filed,
  // what is left decides the state: 0 gives "paid", while 12500 left gives "filed" with that
  // amount in the note.
  if (f && f->filedOn) {
    if (r.leftMinor == 0) return {"paid", "Filed " + data::formatDate(*f->filedOn) + ", paid"};
    return {"filed", "Filed " + data::formatDate(*f->filedOn) + ", " + data::formatMoney(r.leftMinor, currency) +
                         " still to pay"};
  }
  if (r.ready) return {"ready", "Ready to review"};
  // The first failed check that blocks supplies the note, so the order of the checks decides which
  // problem the user reads first. A failed check that does not block is passed over.
  for (const auto& c : r.checks) {
    if (c.blocks && !c.ok) return {"attention", c.text};
  }
  return {"attention", "Needs a look"};
}

// A quarter whose date came before the business traded is owed nothing, as the computation says.
bool fellBeforeTrading(const payroll::TaxComputation& c, int quarter) {
  const auto& instalments = c.schedule.instalments;
  // Quarters count from 1 and instalments from 0, so quarter 3 reads index 2. The size test must
  // stay ahead of the lookup, since a schedule with fewer instalments then answers false.
  const auto i = static_cast<std::size_t>(quarter - 1);
  return c.schedule.tradingBegan && i < instalments.size() && instalments[i].status == "before_trading";
}

}  // namespace

// qpdReturnFor(year, quarter, currency = base) → {ret, filing} or null.
json qpdReturnFor(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto business = taxBusinessOf(*st);
  const auto year = wholeIn(args::at(arguments, 0), 1900, 9999);
  const auto quarter = wholeIn(args::at(arguments, 1), 1, 4);
  // Bad arguments and a missing business give the same null, without a reason. The check stands
  // before the computation, which dereferences both the business and the year.
  if (!business || !year || !quarter) return nullptr;
  const auto c = args::textValue(args::at(arguments, 2));
  // A currency that is absent or not recognised falls back to the base currency without an error,
  // so a caller should read the currency in the result and not assume the one it asked for.
  const std::string currency = c && data::isCurrency(*c) ? *c : business->baseCurrency;
  const std::string today = todayOf(store);
  const QpdReading q = readQpd(st->ctx->db(), *business, *year, currency, today);
  const payroll::QpdReturn r = payroll::qpdReturnOf(q.computation, *quarter, q.facts, today);
  // The filing is looked up by business, head and the return's label. The currency asked for is
  // not part of the lookup.
  const auto filing = ReturnsService(st->ctx->db()).filing(business->id, "qpd", r.label);
  return json{{"ret", toJson(r)}, {"filing", filingJson(filing)}};
}

// markQpdFiled({year, quarter, filedOn or null, reference}) → {ok} or {ok false, error}.
json markQpdFiled(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto business = taxBusinessOf(*st);
  if (!business) return qpdReturnRefused(state::NO_BUSINESS_OPEN);
  const json& given = args::at(arguments, 0);
  // Indexing a const JSON object by a key it lacks is undefined behaviour, and indexing a
  // non-object throws, so both tests come first. A missing year becomes null and is then refused
  // by the check below.
  const auto year = wholeIn(given.is_object() && given.contains("year") ? given["year"] : json(), 1900, 9999);
  const auto quarter = wholeIn(given.is_object() && given.contains("quarter") ? given["quarter"] : json(), 1, 4);
  if (!year || !quarter) return qpdReturnRefused("No such QPD.");
  const bool unfile = !args::given(given, "filedOn");
  const std::string filedOn = unfile ? "" : args::textOr(given, "filedOn");
  const std::string today = todayOf(store);
  if (!unfile) {
    if (!data::isCalendarDate(filedOn)) return qpdReturnRefused("Say when it was filed.");
    // Dates are compared as text, which follows calendar order only for year-first, zero-padded
    // dates; that is why the calendar check runs before this one. Today itself is accepted.
    if (filedOn > today) return qpdReturnRefused("A return cannot be filed in the future.");
  }
  std::string reference = args::textOr(given, "reference");
  // For a reference of blanks only, the first search returns npos and this erases everything; the
  // second search also returns npos, and npos + 1 wraps to 0, which erases from the start of an
  // already empty text. " A1 " becomes "A1".
  reference.erase(0, reference.find_first_not_of(" \t\r\n"));
  reference.erase(reference.find_last_not_of(" \t\r\n") + 1);
  // Readiness is judged on a reading made through the transaction's own handle, so the decision
  // and the write that follows belong to one unit. The year is read in the base currency here,
  // with no choice of another.
  return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
    ReturnsService returns(tx);
    const QpdReading q = readQpd(tx, *business, *year, business->baseCurrency, today);
    const payroll::QpdReturn r = payroll::qpdReturnOf(q.computation, *quarter, q.facts, today);
    if (unfile) {
      // Taking a filing back clears both the date and the reference. It skips the readiness check,
      // and it answers ok when there was no filing to clear, so repeating it does no harm.
      if (auto f = returns.filing(business->id, "qpd", r.label)) returns.markFiled(f->id, std::nullopt, std::nullopt);
      return json{{"ok", true}};
    }
    if (!r.ready) return qpdReturnRefused("The return is not ready. Clear what the checks show first.");
    const payroll::TaxFiling f = returns.ensureFiling(business->id, "qpd", r.label, r.currency);
    // An empty reference is stored as no value, so a reader gets null and not an empty text.
    returns.markFiled(f.id, filedOn, reference.empty() ? std::nullopt : std::optional(reference));
    return json{{"ok", true}};
  });
}

// itf12bFor(year, quarter) → the ITF 12B or null.
json itf12bFor(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto business = taxBusinessOf(*st);
  const auto year = wholeIn(args::at(arguments, 0), 1900, 9999);
  const auto quarter = wholeIn(args::at(arguments, 1), 1, 4);
  if (!business || !year || !quarter) return nullptr;
  const std::string today = todayOf(store);
  // The ITF 12B is built from the computation alone, without the ledger facts a QPD return needs,
  // so this calls workTaxComputation directly and not readQpd. It works in the base currency.
  const auto c = payroll::workTaxComputation(st->ctx->db(), *business, *year, business->baseCurrency, today);
  return toJson(payroll::itf12bOf(st->ctx->db(), business->id, c, *quarter, today));
}

// adoptQpdEstimate(year, amount) → {ok} or {ok false, error}.
json adoptQpdEstimate(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto business = taxBusinessOf(*st);
  if (!business) return qpdReturnRefused(state::NO_BUSINESS_OPEN);
  const auto amount = args::whole(args::at(arguments, 1));
  // Zero is a valid estimate; a negative or non-whole amount is refused.
  if (!amount || *amount < 0) return qpdReturnRefused("That is not an amount.");
  const auto year = wholeIn(args::at(arguments, 0), 1900, 9999);
  if (!year) return qpdReturnRefused("The tax computation could not be read.");
  books::TaxRecordsService records(st->ctx->db());
  books::TaxYear t;
  // Starting from the stored record keeps the year's other fields when it is saved again. With
  // nothing stored, the save starts from a default TaxYear, which is why business, year and
  // currency are set below in both cases.
  if (auto stored = records.getTaxYear(business->id, *year, business->baseCurrency)) t = *stored;
  t.businessId = business->id;
  t.year = *year;
  t.currency = business->baseCurrency;
  t.estimatedTaxMinor = *amount;
  t.tradingBegan.reset();  // left as stored
  records.saveTaxYear(t);
  return json{{"ok", true}};
}

json toJson(const payroll::QpdReturn& r) {
  return {{"year", r.year},
          {"quarter", r.quarter},
          {"currency", r.currency},
          {"label", r.label},
          {"dueOn", r.dueOn},
          {"sharePct", r.sharePct},
          {"cumulativePct", r.cumulativePct},
          {"estimatedTaxMinor", r.estimatedTaxMinor},
          {"cumulativeDueMinor", r.cumulativeDueMinor},
          {"paidBeforeMinor", r.paidBeforeMinor},
          {"thisPaymentMinor", r.thisPaymentMinor},
          {"paidTowardsMinor", r.paidTowardsMinor},
          {"leftMinor", r.leftMinor},
          {"projectedTaxMinor", qpdReturnOrNull(r.projectedTaxMinor)},
          {"checks", checksJson(r.checks)},
          {"ready", r.ready}};
}

json toJson(const payroll::Itf12bReturn& r) {
  json sections = json::array();
  for (const auto& s : r.sections) {
    json lines = json::array();
    for (const auto& l : s.lines) {
      json line{{"label", l.label}, {"note", qpdReturnOrNull(l.note)}, {"total", l.total}};
      // A line carries either an answer or the two amounts, so a reader must test which key is
      // present. The amounts are left out of an answered line altogether, not sent as zero.
      if (l.answer) {
        line["answer"] = *l.answer;
      } else {
        line["amountMinor"] = l.amountMinor;
        line["otherMinor"] = l.otherMinor;
      }
      lines.push_back(std::move(line));
    }
    sections.push_back({{"title", s.title}, {"lines", lines}});
  }
  json debts = json::array();
  for (const auto& d : r.debts) {
    debts.push_back({{"label", d.label}, {"incomeTaxMinor", d.incomeTaxMinor}, {"aidsLevyMinor", d.aidsLevyMinor}});
  }
  return {{"year", r.year},
          {"quarter", r.quarter},
          {"currency", r.currency},
          {"otherCurrency", r.otherCurrency},
          {"monthsCovered", r.monthsCovered},
          {"basis", r.basis},
          {"sections", sections},
          {"debts", debts},
          {"incomeTaxMinor", r.incomeTaxMinor},
          {"aidsLevyMinor", r.aidsLevyMinor},
          {"taxPayableMinor", r.taxPayableMinor},
          {"traded", r.traded},
          {"checks", checksJson(r.checks)},
          {"ready", r.ready}};
}

json qpdOverviewRows(const StoreState& st, const std::string& today) {
  json out = json::array();
  const auto business = taxBusinessOf(st);
  if (!business) return out;
  // The year is cut from the front of the date text, so today must begin with four digits; stoi
  // throws if it does not begin with a number.
  const int year = std::stoi(today.substr(0, 4));
  const QpdReading q = readQpd(st.ctx->db(), *business, year, business->baseCurrency, today);
  ReturnsService returns(st.ctx->db());
  for (int quarter = 1; quarter <= 4; ++quarter) {
    const payroll::QpdReturn r = payroll::qpdReturnOf(q.computation, quarter, q.facts, today);
    const auto filing = returns.filing(business->id, "qpd", r.label);
    // The pair is copied into state and note, so the lines below can replace them.
    auto [state, note] = stateOf(r, filing, business->baseCurrency);
    // A filing date outranks the trading rule: a quarter that fell before trading but was filed
    // all the same keeps the state from stateOf. The note may dereference tradingBegan because
    // fellBeforeTrading is true only when it is set.
    if (fellBeforeTrading(q.computation, quarter) && !(filing && filing->filedOn)) {
      state = "nothing";
      note = "Fell before trading began on " + data::formatDate(*q.computation.schedule.tradingBegan);
    }
    // The month is the first seven characters of the due date, so "2030-06-25" gives "2030-06". A
    // row in state "nothing" has a null amount; in the other states it shows this quarter's
    // payment, not what is left of it.
    out.push_back({{"head", "qpd"},
                   {"quarter", quarter},
                   {"year", year},
                   {"month", r.dueOn.substr(0, 7)},
                   {"label", r.label},
                   {"due", r.dueOn},
                   {"state", state},
                   {"note", note},
                   {"amountMinor", state == "nothing" ? json(nullptr) : json(r.thisPaymentMinor)}});
  }
  return out;
}

json qpdDue(const StoreState& st, const std::string& today) {
  const auto business = taxBusinessOf(st);
  if (!business) return nullptr;
  const int year = std::stoi(today.substr(0, 4));
  const auto dates = payroll::qpdDueDates(year);
  int quarter = 0;
  // Picks the first due date that has not passed, counting one that falls today. If dates[0] is
  // before today and dates[1] equals it, i = 1 sets quarter 2 and the loop's condition ends the
  // search. This relies on the dates being in ascending order.
  for (int i = 0; i < 4 && quarter == 0; ++i) {
    if (dates[static_cast<std::size_t>(i)] >= today) quarter = i + 1;
  }
  // After the year's last due date there is nothing to show, and next year's first quarter is not
  // looked up. Returning here also spares the computation.
  if (quarter == 0) return nullptr;
  const QpdReading q = readQpd(st.ctx->db(), *business, year, business->baseCurrency, today);
  if (fellBeforeTrading(q.computation, quarter)) return nullptr;
  const payroll::QpdReturn r = payroll::qpdReturnOf(q.computation, quarter, q.facts, today);
  const auto filing = ReturnsService(st.ctx->db()).filing(business->id, "qpd", r.label);
  const auto [state, note] = stateOf(r, filing, business->baseCurrency);
  // The state "nothing" is sent as an empty text, while a null result means there is no item at
  // all.
  return json{{"head", "qpd"}, {"label", r.label}, {"fileBy", r.dueOn}, {"state", state == "nothing" ? "" : state}};
}

}  // namespace kestro::payroll
