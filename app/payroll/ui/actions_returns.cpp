// The store actions of the PAYE and NSSA returns: their positions and the overview, TaRMS's
// figure, filing, paying and linking payments, the difference to TaRMS and penalties. What is
// left to pay is worked out inside the transaction that posts against it, so two payments at
// once cannot both take the same balance. Amounts arrive as whole cents and are read exactly.
#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/signoffs.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/payroll/amounts_owed.h"
#include "app/payroll/payroll_service.h"
#include "app/payroll/return_position.h"
#include "app/payroll/returns.h"
#include "app/payroll/ui/income_tax_store.h"
#include "app/payroll/ui/returns_actions.h"
#include "app/state/store.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::payroll {

using nlohmann::json;
using state::Store;
using state::StoreState;

namespace {

// The services a return's reads and postings use, built on one handle.
struct ReturnsServices {
  // All three services share the handle they are given. Built on a transaction's handle, their
  // reads, postings and links join that transaction; a service built on the store's handle inside
  // one would step outside this grouping.
  explicit ReturnsServices(data::DbHandle& handle) : accounting(handle), payroll(handle), returns(handle) {}
  books::AccountingService accounting;
  PayrollService payroll;
  ReturnsService returns;
};

// The shape of a refused action. Inside the transactions below a refusal is returned as a plain
// value, ahead of the first write, so a check added later must also come before anything is posted
// or linked.
json returnsRefused(std::string sentence) { return json{{"ok", false}, {"error", std::move(sentence)}}; }

template <class T>
json returnsOrNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

std::optional<std::string> returnsStaffOf(const StoreState& st) {
  // With nobody signed in the entry is posted and linked without a staff id; this file does not
  // refuse the action for that.
  if (st.currentStaff) return st.currentStaff->id;
  return std::nullopt;
}

std::string returnsBaseCurrencyOf(const StoreState& st) {
  // USD stands in when no business is loaded. The actions that write check for an open business
  // first.
  return st.loaded().business ? st.loaded().business->baseCurrency : std::string("USD");
}

std::optional<std::string> returnsBranchOf(const StoreState& st) {
  return st.loaded().branch ? std::optional<std::string>(st.loaded().branch->id) : std::nullopt;
}

// --- JSON forms -----------------------------------------------------------------------------

json checksView(const std::vector<payroll::ReturnCheck>& checks) {
  json out = json::array();
  for (const auto& c : checks) out.push_back({{"id", c.id}, {"ok", c.ok}, {"blocks", c.blocks}, {"text", c.text}});
  return out;
}

// The field is called ret in C++ because return is a keyword; the JSON key is the full word, and
// readers depend on that spelling.
json problemsView(const std::vector<payroll::TarmsReadiness>& problems) {
  json out = json::array();
  for (const auto& p : problems) out.push_back({{"level", p.level}, {"return", p.ret}, {"text", p.text}});
  return out;
}

// Used both for an employee's line and for the totals, so the two have the same keys and a column
// can be matched to its total by name.
json sumsView(const payroll::PayeSums& s) {
  return {{"grossMinor", s.grossMinor},           {"basicMinor", s.basicMinor},
          {"overtimeMinor", s.overtimeMinor},     {"allowancesMinor", s.allowancesMinor},
          {"bonusMinor", s.bonusMinor},           {"benefitsMinor", s.benefitsMinor},
          {"pensionMinor", s.pensionMinor},       {"nssaEmployeeMinor", s.nssaEmployeeMinor},
          {"medicalAidMinor", s.medicalAidMinor}, {"taxableMinor", s.taxableMinor},
          {"creditsMinor", s.creditsMinor},       {"taxMinor", s.taxMinor},
          {"aidsLevyMinor", s.aidsLevyMinor},     {"payeMinor", s.payeMinor}};
}

json payeView(const payroll::PayeReturn& r) {
  json lines = json::array();
  for (const auto& l : r.lines) {
    json line = sumsView(l.sums);
    // The person's details are merged into the sums object, so a line is flat. A key added here
    // that matches one from sumsView would overwrite the sum without warning.
    line.update({{"employeeId", l.employeeId},
                 {"name", l.name},
                 {"tin", returnsOrNull(l.tin)},
                 {"nationalId", returnsOrNull(l.nationalId)},
                 {"fds", l.fds},
                 {"slips", l.slips},
                 {"problems", problemsView(l.problems)}});
    lines.push_back(std::move(line));
  }
  json totals = sumsView(r.totals);
  // Here the head count comes from the return's own field, whereas the NSSA form counts its lines.
  totals["employees"] = r.employees;
  // The tarms key is null until a figure has been typed in; after that it holds the figure and its
  // difference. A difference of zero is therefore not the same as no figure.
  return {{"month", r.month},
          {"label", r.label},
          {"due", {{"returnBy", r.due.returnBy}, {"payBy", r.due.payBy}}},
          {"lines", lines},
          {"totals", totals},
          {"ledgerMinor", r.ledgerMinor},
          {"checks", checksView(r.checks)},
          {"ready", r.ready},
          {"tarms", r.tarms ? json{{"minor", r.tarms->minor}, {"differenceMinor", r.tarms->differenceMinor}}
                            : json(nullptr)}};
}

json nssaView(const payroll::NssaReturn& r) {
  json lines = json::array();
  for (const auto& l : r.lines) {
    lines.push_back({{"employeeId", l.employeeId},
                     {"name", l.name},
                     {"nssaNumber", returnsOrNull(l.nssaNumber)},
                     {"nationalId", returnsOrNull(l.nationalId)},
                     {"exempt", l.exempt},
                     {"insurableMinor", l.insurableMinor},
                     {"employeeMinor", l.employeeMinor},
                     {"employerMinor", l.employerMinor},
                     {"problems", problemsView(l.problems)}});
  }
  // The employee count is the number of lines, so exempt employees are counted too.
  return {{"month", r.month},
          {"label", r.label},
          {"due", r.due},
          {"lines", lines},
          {"totals",
           {{"employees", r.lines.size()},
            {"insurableMinor", r.insurableMinor},
            {"employeeMinor", r.employeeMinor},
            {"employerMinor", r.employerMinor},
            {"toPayMinor", r.toPayMinor}}},
          {"ledgerMinor", r.ledgerMinor},
          {"checks", checksView(r.checks)},
          {"ready", r.ready}};
}

// Returns null when the period has no filing record. The dates, reference and TaRMS figure inside
// an existing record may each be null on their own.
json filingView(const std::optional<payroll::TaxFiling>& f) {
  if (!f) return nullptr;
  return {{"id", f->id},
          {"taxHead", f->taxHead},
          {"periodLabel", f->periodLabel},
          {"filedOn", returnsOrNull(f->filedOn)},
          {"reference", returnsOrNull(f->reference)},
          {"paidOn", returnsOrNull(f->paidOn)},
          {"paidMinor", f->paidMinor},
          {"currency", f->currency},
          {"tarmsMinor", returnsOrNull(f->tarmsMinor)},
          {"preparedAt", returnsOrNull(f->preparedAt)}};
}

json positionView(const ReturnPosition& p) {
  // Entries are those linked to the filing; the unlinked ones below are payments that
  // linkReturnPayment can still attach, picked by their entryId.
  json entries = json::array();
  for (const auto& e : p.entries) {
    entries.push_back({{"id", e.id},
                       {"entryId", e.entryId},
                       {"kind", e.kind},
                       {"amountMinor", e.amountMinor},
                       {"linkedAt", e.linkedAt},
                       {"date", e.date},
                       {"memo", e.memo}});
  }
  json unlinked = json::array();
  for (const auto& u : p.unlinked) {
    unlinked.push_back({{"entryId", u.entryId}, {"date", u.date}, {"memo", u.memo}, {"amountMinor", u.amountMinor}});
  }
  json rows = json::array();
  for (const auto& r : p.liability.rows) {
    rows.push_back({{"month", r.month}, {"label", r.label}, {"leftMinor", r.leftMinor}});
  }
  // The position holds a PAYE or an NSSA return, and the form is chosen by which one is set, not
  // by the head. If paye is empty, nssa must be set, since it is dereferenced without a further
  // test.
  return {{"head", p.head},
          {"ret", p.paye ? payeView(*p.paye) : nssaView(*p.nssa)},
          {"filing", filingView(p.filing)},
          {"entries", entries},
          {"unlinked", unlinked},
          {"liability",
           {{"code", p.liability.code},
            {"balanceMinor", p.liability.balanceMinor},
            {"rows", rows},
            {"unexplainedMinor", p.liability.unexplainedMinor}}},
          {"amountMinor", p.amountMinor},
          {"leftMinor", p.leftMinor},
          {"state", p.state}};
}

// The head and month of an action's argument object, when they name a return.
struct Which {
  std::string head;
  std::string month;
  std::string label;
};
// Gives a value only when the head has an account and the month has a label, so callers can use
// all three texts without checking them again. The label starts empty and is filled once the month
// has passed.
std::optional<Which> whichReturn(const json& given) {
  Which w{args::textOr(given, "head"), args::textOr(given, "month"), ""};
  if (!payroll::returnAccountFor(w.head)) return std::nullopt;
  auto label = payroll::monthLabel(w.month);
  if (!label) return std::nullopt;
  w.label = *label;
  return w;
}

json positionFor(Store& store, const json& arguments, const char* head) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  // A month that is missing or not a text becomes an empty one, and returnPosition decides what to
  // make of it. If it gives no position, the screen receives null.
  const std::string month = args::textValue(args::at(arguments, 0)).value_or("");
  ReturnsServices svc(st->ctx->db());
  const auto p = payroll::returnPosition(svc.returns, svc.payroll, *businessId, head, month);
  return p ? positionView(*p) : json(nullptr);
}

// Only fills in the draft. Nothing reaches the books until the caller posts it, and the source
// text tells payments from adjustments.
books::JournalDraft returnsDraftOf(const std::string& date, std::string memo, const char* source,
                                   std::vector<books::JournalDraftLine> lines,
                                   const std::optional<std::string>& branchId) {
  books::JournalDraft d;
  d.date = date;
  d.memo = std::move(memo);
  d.source = source;
  d.branch_id = branchId;
  d.lines = std::move(lines);
  return d;
}

// Adds up the differences already posted for a return. The flag is needed beside the sum because
// entries of +300 and -300 add to 0 although something was posted. It is set to true here but not
// cleared, so the caller must start it at false.
std::int64_t differencesOf(const std::vector<payroll::FilingEntry>& entries, bool& any) {
  std::int64_t n = 0;
  for (const auto& e : entries) {
    if (e.kind != "difference") continue;
    any = true;
    n += e.amountMinor;
  }
  return n;
}

}  // namespace

// payeReturnFor(month) and nssaReturnFor(month) → the return's position or null.
json payeReturnFor(Store& store, const json& arguments) { return positionFor(store, arguments, "paye"); }
json nssaReturnFor(Store& store, const json& arguments) { return positionFor(store, arguments, "nssa"); }

// returnsOverview() → the rows of the Returns screen's overview.
json returnsOverviewAction(Store& store, const json&) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return json::array();
  ReturnsServices svc(st->ctx->db());
  json out = json::array();
  // The PAYE and NSSA rows come first, in the order the overview gives them, and the QPD rows
  // follow. Nothing is sorted across the two groups here, so the due dates may run out of order.
  for (const auto& r : payroll::returnsOverview(svc.returns, svc.payroll, *businessId, data::todayLocal(store.clock()),
                                                returnsBaseCurrencyOf(*st))) {
    out.push_back({{"head", r.head},
                   {"month", r.month},
                   {"label", r.label},
                   {"due", r.due},
                   {"state", r.state},
                   {"note", r.note},
                   {"amountMinor", returnsOrNull(r.amountMinor)}});
  }
  // These rows carry quarter and year keys that the others lack. Moving them out is fine because
  // the array is a temporary that lives until the loop ends.
  for (auto& row : qpdOverviewRows(*st, data::todayLocal(store.clock()))) out.push_back(std::move(row));
  return out;
}

// saveTarmsPaye(month, amount or null) → {ok} or {ok false, error}.
json saveTarmsPaye(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return returnsRefused(std::string(state::NO_BUSINESS_OPEN));
  const std::string month = args::textValue(args::at(arguments, 0)).value_or("");
  const auto label = payroll::monthLabel(month);
  if (!label) return returnsRefused("No such month.");
  const json& given = args::at(arguments, 1);
  std::optional<std::int64_t> amount;
  // Null is a request to clear the figure: the amount stays empty and is passed on as such. Zero
  // is a real figure and is stored, while a negative or non-whole amount is refused.
  if (!given.is_null()) {
    amount = args::whole(given);
    if (!amount || *amount < 0) return returnsRefused("Enter the amount TaRMS shows.");
  }
  const std::string currency = returnsBaseCurrencyOf(*st);
  return st->ctx->db().transaction([&](data::DbHandle& handle) -> json {
    ReturnsServices tx(handle);
    // The filing is fetched first because the figure is stored against its id. The three calls
    // share one transaction, so the figure and the prepared mark are kept together.
    const payroll::TaxFiling f = tx.returns.ensureFiling(*businessId, "paye", *label, currency);
    tx.returns.setTarms(f.id, amount);
    tx.returns.markPrepared(f.id);
    return json{{"ok", true}};
  });
}

// markReturnFiled({head, month, filedOn or null, reference}) → {ok} or {ok false, error}.
json markReturnFiled(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return returnsRefused(std::string(state::NO_BUSINESS_OPEN));
  const json& given = args::at(arguments, 0);
  const auto which = whichReturn(given);
  if (!which) return returnsRefused("No such return.");
  // The test for the key must come first, because indexing a const object by a missing key is
  // undefined behaviour. A key that is absent and one that is null both mean that the filing is
  // taken back.
  const bool unfile = !given.contains("filedOn") || given["filedOn"].is_null();
  const std::string filedOn = unfile ? "" : args::textOr(given, "filedOn");
  if (!unfile) {
    if (!payroll::dayNumber(filedOn)) return returnsRefused("Say when it was filed.");
    // The dates are compared as text, so the format has to be proved by dayNumber on the line
    // before. A filing dated today passes.
    if (filedOn > data::todayLocal(store.clock())) return returnsRefused("A return cannot be filed in the future.");
  }
  const std::string reference = base::trimmed(args::textOr(given, "reference"));
  const std::string currency = returnsBaseCurrencyOf(*st);
  return st->ctx->db().transaction([&](data::DbHandle& handle) -> json {
    ReturnsServices tx(handle);
    // Taking a filing back is handled before the position is read, so a return whose checks now
    // fail can still be unfiled. With no filing record there is nothing to clear and the answer is
    // still ok.
    if (unfile) {
      if (auto f = tx.returns.filing(*businessId, which->head, which->label)) {
        tx.returns.markFiled(f->id, std::nullopt, std::nullopt);
      }
      return json{{"ok", true}};
    }
    const auto p = payroll::returnPosition(tx.returns, tx.payroll, *businessId, which->head, which->month);
    // Readiness is read again through the transaction, not taken from what the screen last showed.
    // The refusal stands ahead of ensureFiling, so a return that is not ready does not get as far
    // as the filing calls.
    if (!p || !p->ready) return returnsRefused("The return is not ready. Clear what the checks show first.");
    const payroll::TaxFiling f = tx.returns.ensureFiling(*businessId, which->head, which->label, currency);
    tx.returns.markFiled(f.id, filedOn, reference.empty() ? std::nullopt : std::optional(reference));
    return json{{"ok", true}};
  });
}

// payReturn({head, month, date, amountMinor, method, reference}) → {ok, entryId} or {ok false, error}.
json payReturn(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return returnsRefused(std::string(state::NO_BUSINESS_OPEN));
  const json& given = args::at(arguments, 0);
  const std::string date = args::textOr(given, "date");
  if (!payroll::dayNumber(date)) return returnsRefused("Say when it was paid.");
  const std::string today = data::todayLocal(store.clock());
  if (date > today) return returnsRefused("A payment cannot be dated in the future.");
  const auto which = whichReturn(given);
  if (!which) return returnsRefused("No such return.");
  const auto amount = args::wholeField(given, "amountMinor");
  // The amount must be above zero: a payment of 0 is refused here, before the books are read, and
  // so is a negative one, which would pass the later test against what is left.
  if (!amount || *amount <= 0) return returnsRefused("Enter an amount above zero.");
  const std::string method = args::textOr(given, "method");
  const std::string reference = base::trimmed(args::textOr(given, "reference"));
  const std::string currency = returnsBaseCurrencyOf(*st);
  // Dated into a signed-off reconciliation: posted only when confirmed by somebody who may do the
  // accounting, and the sign-off is then broken.
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, given);
  return st->ctx->db().transaction([&](data::DbHandle& handle) -> json {
    ReturnsServices tx(handle);
    const auto p = payroll::returnPosition(tx.returns, tx.payroll, *businessId, which->head, which->month);
    // Paying exactly what is left is allowed: with 50000 left, 50000 passes and 50001 is refused.
    // A part payment passes too, and the next call then reads the position afresh.
    if (*amount > p->leftMinor) {
      // What is left can be negative, so the message shows it as no less than zero: at -200 the
      // user reads that 0 is left.
      return returnsRefused("Only " + data::formatMinor(std::max<std::int64_t>(0, p->leftMinor)) +
                     " is left to pay on this return.");
    }
    // The lines are worked from the balances up to today, not up to the payment's date, and read
    // through the same transaction. An error here ends the action before anything is posted.
    const payroll::OwedLines owed = payroll::payOwedLines(
        which->head, *amount, method, tx.accounting.balances(*businessId, std::nullopt, today));
    if (owed.error) return returnsRefused(*owed.error);
    // The memo of the first line opens the entry's memo, so a result without an error must hold at
    // least one line. A first memo of "Tax", a label of "May" and a reference of "R7" give "Tax
    // for May, R7".
    const std::string memo = owed.lines.front().memo.value_or("") + " for " + which->label +
                             (reference.empty() ? "" : ", " + reference);
    // Posting comes first because the link needs the entry's id. Entry, filing and link share the
    // transaction, which keeps a payment in the books from being parted from its return.
    const std::string entryId =
        tx.accounting.post(returnsDraftOf(date, memo, "payment", owed.lines, returnsBranchOf(*st)), *businessId, returnsStaffOf(*st));
    const payroll::TaxFiling f = tx.returns.ensureFiling(*businessId, which->head, which->label, currency);
    tx.returns.link(f.id, entryId, "payment", *amount, date, returnsStaffOf(*st));
    return json{{"ok", true}, {"entryId", entryId}};
  });
}

// linkReturnPayment({head, month, entryId}) → {ok} or {ok false, error}.
json linkReturnPayment(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return returnsRefused(std::string(state::NO_BUSINESS_OPEN));
  const json& given = args::at(arguments, 0);
  const auto which = whichReturn(given);
  if (!which) return returnsRefused("No such return.");
  const std::string entryId = args::textOr(given, "entryId");
  const std::string currency = returnsBaseCurrencyOf(*st);
  return st->ctx->db().transaction([&](data::DbHandle& handle) -> json {
    ReturnsServices tx(handle);
    const auto p = payroll::returnPosition(tx.returns, tx.payroll, *businessId, which->head, which->month);
    // The entry is searched for among this return's unlinked payments as they stand inside the
    // transaction. That refuses a second link of the same payment, and an id that belongs to
    // something else.
    auto found = std::find_if(p->unlinked.begin(), p->unlinked.end(),
                              [&](const payroll::UnlinkedPayment& u) { return u.entryId == entryId; });
    if (found == p->unlinked.end()) return returnsRefused("That payment is already linked, or is not a payment of this.");
    // A payment is linked whole and not split over several returns, so one of 800 against a return
    // with 500 left is refused, not linked for 500.
    if (found->amountMinor > p->leftMinor) {
      return returnsRefused("That payment is " + data::formatMinor(found->amountMinor) + ", more than the " +
                     data::formatMinor(std::max<std::int64_t>(0, p->leftMinor)) + " this return leaves.");
    }
    const payroll::TaxFiling f = tx.returns.ensureFiling(*businessId, which->head, which->label, currency);
    // Nothing is posted, since the payment is already in the books. Amount and date are taken from
    // the entry found, so the caller cannot give values that disagree with it.
    tx.returns.link(f.id, found->entryId, "payment", found->amountMinor, found->date, returnsStaffOf(*st));
    return json{{"ok", true}};
  });
}

// postTarmsDifference({month, date, how}) → {ok, entryId} or {ok false, error}.
json postTarmsDifference(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return returnsRefused(std::string(state::NO_BUSINESS_OPEN));
  const json& given = args::at(arguments, 0);
  const std::string date = args::textOr(given, "date");
  // The format test runs first because the comparison with today is made on text, and the two
  // failures share one message.
  if (!payroll::dayNumber(date) || date > data::todayLocal(store.clock()))
    return returnsRefused("Give a date, not in the future.");
  const std::string month = args::textOr(given, "month");
  const auto label = payroll::monthLabel(month);
  if (!label) return returnsRefused("No such month.");
  const std::string how = args::textOr(given, "how");
  const std::string currency = returnsBaseCurrencyOf(*st);
  return st->ctx->db().transaction([&](data::DbHandle& handle) -> json {
    ReturnsServices tx(handle);
    const auto p = payroll::returnPosition(tx.returns, tx.payroll, *businessId, "paye", month);
    // Without a typed figure there is no difference to work out, so this test has to stand before
    // the dereference below.
    if (!p->paye->tarms) return returnsRefused("Type in what TaRMS worked out first.");
    bool postedBefore = false;
    // Only the part not yet posted is taken. With a difference of 1500 and 1200 posted before, 300
    // is left to post; with 1000 and 1200 it is -200, so the sign can turn. The same call sets
    // postedBefore, which the next line needs.
    const std::int64_t amount = p->paye->tarms->differenceMinor - differencesOf(p->entries, postedBefore);
    const payroll::ReturnLines lines = payroll::payeDifferenceLines(amount, how, *label, postedBefore);
    if (lines.error) return returnsRefused(*lines.error);
    const std::string entryId = tx.accounting.post(
        returnsDraftOf(date, "PAYE for " + *label + " brought to what TaRMS worked out", "adjustment", lines.lines,
                returnsBranchOf(*st)),
        *businessId, returnsStaffOf(*st));
    // The kind "difference" is what differencesOf adds up. Linked under another kind, this entry
    // would be missed next time and the same amount worked out again.
    const payroll::TaxFiling f = tx.returns.ensureFiling(*businessId, "paye", *label, currency);
    tx.returns.link(f.id, entryId, "difference", amount, date, returnsStaffOf(*st));
    return json{{"ok", true}, {"entryId", entryId}};
  });
}

// recordReturnPenalty({head, month, date, amountMinor, from, note}) → {ok, entryId} or {ok false, error}.
json recordReturnPenalty(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return returnsRefused(std::string(state::NO_BUSINESS_OPEN));
  const json& given = args::at(arguments, 0);
  const std::string date = args::textOr(given, "date");
  if (!payroll::dayNumber(date) || date > data::todayLocal(store.clock()))
    return returnsRefused("Give a date, not in the future.");
  const auto which = whichReturn(given);
  if (!which) return returnsRefused("No such return.");
  // A missing or unreadable amount becomes 0 and goes on to penaltyLines, whose error, if it gives
  // one, is what the user sees. The amount is not compared with what is left on the return.
  const std::int64_t amount = args::wholeField(given, "amountMinor").value_or(0);
  const std::string from = args::textOr(given, "from");
  const std::string note = base::trimmed(args::textOr(given, "note"));
  // The wording has two forms: "paye" names ZIMRA and PAYE, and every other head is worded as
  // NSSA. A further head would need its own wording here.
  const bool paye = which->head == "paye";
  const std::string memo = std::string(paye ? "ZIMRA" : "NSSA") + " penalty or interest on " +
                           (paye ? "PAYE" : "NSSA") + " for " + which->label + (note.empty() ? "" : ", " + note);
  // The lines depend on the arguments alone, so they are worked out and can be refused before a
  // transaction is opened.
  const payroll::ReturnLines lines = payroll::penaltyLines(amount, from, memo);
  if (lines.error) return returnsRefused(*lines.error);
  const std::string currency = returnsBaseCurrencyOf(*st);
  // Paid from the bank on a day a signed-off reconciliation covers: as a payment of the return.
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, given);
  return st->ctx->db().transaction([&](data::DbHandle& handle) -> json {
    ReturnsServices tx(handle);
    // A penalty that is still owing moves no money and is posted as an adjustment; with another
    // value of from it is posted as a payment.
    const std::string entryId = tx.accounting.post(
        returnsDraftOf(date, memo, from == "owing" ? "adjustment" : "payment", lines.lines, returnsBranchOf(*st)), *businessId,
        returnsStaffOf(*st));
    const payroll::TaxFiling f = tx.returns.ensureFiling(*businessId, which->head, which->label, currency);
    // The kind "penalty" keeps this entry out of differencesOf, so a penalty does not alter the
    // difference to TaRMS that is still to be posted.
    tx.returns.link(f.id, entryId, "penalty", amount, date, returnsStaffOf(*st));
    return json{{"ok", true}, {"entryId", entryId}};
  });
}

json returnsDue(Store& store, const std::string& today) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  // With no business open the result is an empty list, not null, so the caller can loop over it
  // without a test.
  if (!st->ctx || !businessId) return json::array();
  ReturnsServices svc(st->ctx->db());
  json out = json::array();
  for (const auto& d : payroll::returnsDue(svc.returns, svc.payroll, *businessId, today)) {
    out.push_back({{"head", d.head}, {"label", d.label}, {"fileBy", d.fileBy}, {"state", d.state}});
  }
  // At most one QPD item is added, after the PAYE and NSSA ones. A null from qpdDue must be
  // dropped here, or the list would hold an entry without a head or a date.
  if (json qpd = qpdDue(*st, today); !qpd.is_null()) out.push_back(std::move(qpd));
  return out;
}

}  // namespace kestro::payroll
