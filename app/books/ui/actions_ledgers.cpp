// The ledgers' store actions: the debtors and creditors ageing, entering an exchange rate, and
// previewing and posting a revaluation of foreign balances. Each works on the store's open
// business, whatever a page sends; a revaluation's entry and its record are written in one
// transaction, so a refused post leaves neither.
#include <iostream>

#include "app/books/accounting_service.h"
#include "app/books/ageing.h"
#include "app/books/fx_rates.h"
#include "app/books/ledgers.h"
#include "app/books/revaluation.h"
#include "app/books/signoffs.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "app/data/rates.h"
#include "app/state/audit.h"
#include "app/books/ui/books_actions.h"
#include "app/state/failure_sentence.h"
#include "base/json_args.h"

namespace kestro::books {

using nlohmann::json;

namespace {

inline constexpr std::string_view LEDGERS_NO_BUSINESS = "No business is open.";

// Takes its sentence by value, so a string_view constant has to be turned into a std::string at
// the call. A refusal is an ordinary return value, not an exception, so a transaction it is
// returned from does not see a failure.
json ledgersRefused(std::string sentence) { return json{{"ok", false}, {"error", std::move(sentence)}}; }

// With nobody logged in this is empty rather than "", and the rate, entry or audit line is then
// written with no staff id.
std::optional<std::string> ledgersStaffOf(const state::StoreState& st) {
  return st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt;
}

// The loaded branch wins over the one in the existing context. An empty branch id there counts as
// no branch, so a draft never carries "" as its branch.
std::optional<std::string> ledgersBranchOf(const state::StoreState& st) {
  if (st.loaded().branch) return st.loaded().branch->id;
  if (st.ctx && st.ctx->existing && !st.ctx->existing->branchId.empty()) return st.ctx->existing->branchId;
  return std::nullopt;
}

// An argument with no readable text comes back as "", so callers need no separate test for a
// missing one: "" then fails the date, currency or "debtors"/"creditors" check where the action
// has one.
std::string positionalText(const json& arguments, std::size_t i) {
  return args::textValue(args::at(arguments, i)).value_or("");
}

// Copied into a vector so that the page receives a plain array, in the same order as the report's
// buckets.
json bucketsJson(const books::Buckets& b) { return json(std::vector<std::int64_t>(b.begin(), b.end())); }

// Amounts go out as whole minor units, unformatted. A party with no oldest item keeps the key with
// a null value, so the shape is the same for each party.
json ageingJson(const books::AgeingReport& report) {
  json parties = json::array();
  for (const books::AgedParty& p : report.parties) {
    parties.push_back({{"partyId", p.partyId},
                       {"partyName", p.partyName},
                       {"bucketsMinor", bucketsJson(p.bucketsMinor)},
                       {"totalMinor", p.totalMinor},
                       {"unappliedCreditMinor", p.unappliedCreditMinor},
                       {"oldestItemDate", p.oldestItemDate ? json(*p.oldestItemDate) : json(nullptr)}});
  }
  return {{"asAt", report.asAt},
          {"parties", std::move(parties)},
          {"bucketsMinor", bucketsJson(report.bucketsMinor)},
          {"totalMinor", report.totalMinor},
          {"unappliedCreditMinor", report.unappliedCreditMinor}};
}

// The preview and the post both choose their rate here, against the business's base currency and
// the given day, so the two follow one rule. The rate stays a numerator and a denominator and is
// not rounded through a decimal. Empty when no rate fits, which each caller must handle.
std::optional<books::RateFraction> revaluationRate(data::DbHandle& db, const std::string& businessId,
                                                   const std::string& currency, const std::string& asAt) {
  const auto rates = data::CoreRepository(db).listFxRates(businessId, 500);
  const auto choice = data::rateFor(rates, currency, books::LedgersService(db).baseCurrency(businessId), asAt);
  if (!choice) return std::nullopt;
  return books::RateFraction{choice->rate.numerator, choice->rate.denominator};
}

// The rule is one revaluation per currency and day: one in USD does not stop one in EUR at the
// same date. The codes are compared exactly, so a different letter case would not match.
bool alreadyRevalued(data::DbHandle& db, const std::string& businessId, const std::string& currency,
                     const std::string& asAt) {
  for (const books::PostedRevaluation& r : books::revaluationsAt(db, businessId, asAt)) {
    if (r.currency == currency) return true;
  }
  return false;
}

// The figures are copied from the preview, not worked out again. The summary is passed in because
// its amounts are formatted in the base currency, which the preview's own currency does not give.
json previewJson(const books::RevaluationPreview& p, const std::string& summary) {
  json lines = json::array();
  for (const books::RevaluationLine& l : p.lines) {
    lines.push_back({{"accountCode", l.balance.accountCode},
                     {"accountName", l.balance.accountName},
                     {"currency", l.balance.currency},
                     {"fcBalanceMinor", l.balance.fcBalanceMinor},
                     {"carryingMinor", l.balance.carryingMinor},
                     {"revaluedMinor", l.revaluedMinor},
                     {"differenceMinor", l.differenceMinor}});
  }
  return {{"asAt", p.asAt},
          {"currency", p.currency},
          {"rate", {{"numerator", p.rate.numerator}, {"denominator", p.rate.denominator}}},
          {"lines", std::move(lines)},
          {"differenceMinor", p.differenceMinor},
          {"summary", summary}};
}

}  // namespace

// ageParties("debtors" | "creditors", asAt): the base currency's ledger aged on that day and
// set against its control account.
json ageParties(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  // No business gives null, while a bad argument below throws, so a caller has to be ready for
  // both.
  if (!st->ctx || !businessId) return nullptr;
  const std::string which = positionalText(arguments, 0);
  // Checked first because everything after it asks only whether this is "debtors"; any other word
  // would otherwise be aged as creditors.
  if (which != "debtors" && which != "creditors") {
    throw std::invalid_argument("Choose the debtors or the creditors.");
  }
  const std::string asAt = positionalText(arguments, 1);
  if (!data::isCalendarDate(asAt)) throw std::invalid_argument("Give the report a date.");
  data::DbHandle& db = st->ctx->db();
  books::LedgersService ledgers(db);
  const bool debtors = which == "debtors";
  const auto terms = db.queryOne(
      "SELECT debtor_terms_days, creditor_terms_days FROM business WHERE id = ?1", {*businessId});
  // If the business row is not found, the terms fall back to 0 days.
  const std::int64_t termDays =
      terms ? terms->integer(debtors ? "debtor_terms_days" : "creditor_terms_days") : 0;
  const std::string base = ledgers.baseCurrency(*businessId);
  const books::AgeingReport report = books::ledgerAgeing(ledgers, debtors, *businessId, base, asAt, {termDays});
  // 1100 is the debtors' control account and 2000 the creditors'. The balance is taken at the same
  // day as the ageing, otherwise the two could differ merely through later entries. A disagreement
  // is reported beside the figures and does not stop the report.
  const std::int64_t control = ledgers.controlBalance(*businessId, debtors ? "1100" : "2000", asAt);
  const books::ControlAgreement agreement = books::controlAgreement(report, control);
  return {{"report", ageingJson(report)},
          {"controlMinor", control},
          {"agrees", agreement.agrees},
          {"differenceMinor", agreement.differenceMinor},
          {"note", agreement.note}};
}

// saveFxRate(date, from, to, rateText) → {ok} or {ok false, error}.
json saveFxRate(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  const std::string date = positionalText(arguments, 0);
  const std::string from = positionalText(arguments, 1);
  const std::string to = positionalText(arguments, 2);
  const std::string rateText = positionalText(arguments, 3);
  if (!data::isCalendarDate(date)) return ledgersRefused("Give the rate a date.");
  if (!data::isCurrency(from) || !data::isCurrency(to) || from == to) {
    return ledgersRefused("Choose two different currencies for the rate.");
  }
  data::DbHandle& db = st->ctx->db();
  // The rate's text is not checked above; setFxRate rejects it by throwing InvalidValue, which
  // becomes a refusal. Any other exception leaves this action, and neither the state nor the audit
  // trail is touched.
  try {
    books::setFxRate(db, *businessId, date, from, to, rateText, ledgersStaffOf(*st));
  } catch (const data::InvalidValue& e) {
    return ledgersRefused(e.what());
  }
  // Read back after the write, so that the store's list includes the rate just saved.
  auto rates = data::CoreRepository(db).listFxRates(*businessId);
  // The context is copied, changed and swapped in whole, so anyone still holding the earlier one,
  // as st may here, sees no change under them.
  store.setState([&](state::StoreState& s) {
    auto next = std::make_shared<state::LoadedContext>(*s.context);
    next->fxRates = std::move(rates);
    s.context = std::move(next);
  });
  state::LegacyAuditEntry entry;
  entry.action = "config_change";
  entry.entity = "fx_rate";
  // The rate is how much of the second currency one unit of the first buys: from GBP, to USD and
  // "1.25" reads "1.25 USD per 1 GBP".
  entry.detail = "Rate " + date + ": " + rateText + " " + to + " per 1 " + from;
  state::writeLegacyAudit(st->ctx, businessId, ledgersStaffOf(*st), entry, store.clock());
  return json{{"ok", true}};
}

// previewRevaluation(currency, asAt) → {revaluation, alreadyPosted} or null (no business, no
// rate for the day).
json previewRevaluation(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  const std::string currency = positionalText(arguments, 0);
  const std::string asAt = positionalText(arguments, 1);
  // A bad date gives the same null as a missing business or rate, so the page cannot tell them
  // apart from the answer.
  if (!data::isCalendarDate(asAt)) return nullptr;
  data::DbHandle& db = st->ctx->db();
  const auto rate = revaluationRate(db, *businessId, currency, asAt);
  if (!rate) return nullptr;
  const std::string base = books::LedgersService(db).baseCurrency(*businessId);
  const books::RevaluationPreview preview =
      books::revaluationPreview(books::foreignBalances(db, *businessId, asAt), currency, *rate, asAt);
  const std::string summary =
      books::revaluationSummary(preview, [&](std::int64_t v) { return data::formatMoney(v, base); });
  // An earlier revaluation is only flagged here and the figures are still shown; it is
  // postRevaluation that refuses.
  return {{"revaluation", previewJson(preview, summary)},
          {"alreadyPosted", alreadyRevalued(db, *businessId, currency, asAt)}};
}

// postRevaluation(currency, asAt, {confirmSignedOff}?) → {ok} or {ok false, error}; the entry and its record, or
// nothing.
json postRevaluation(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return ledgersRefused(std::string(LEDGERS_NO_BUSINESS));
  const std::string currency = positionalText(arguments, 0);
  const std::string asAt = positionalText(arguments, 1);
  if (!data::isCalendarDate(asAt)) return ledgersRefused("Give the revaluation a date.");
  // Dated into a signed-off reconciliation of a foreign-currency account: posted only when
  // confirmed by somebody who may do the accounting, and the sign-off is then broken.
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, args::at(arguments, 2));
  try {
    // The rate, the earlier-revaluation check and the balances are read again inside the
    // transaction, not taken from the preview, so a rate saved since then is the one used. Each
    // refusal comes before the first write, so returning early has nothing to undo.
    return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
      const auto rate = revaluationRate(tx, *businessId, currency, asAt);
      if (!rate) return ledgersRefused("There is no " + currency + " rate on " + asAt + ". Enter one first.");
      if (alreadyRevalued(tx, *businessId, currency, asAt)) {
        return ledgersRefused(currency + " has already been revalued at " + asAt +
                       ". Restating it again would double the exchange difference.");
      }
      const books::RevaluationPreview preview =
          books::revaluationPreview(books::foreignBalances(tx, *businessId, asAt), currency, *rate, asAt);
      books::JournalDraft draft;
      draft.lines = books::revaluationLines(preview);
      // Stopping here writes no record either, so this attempt does not block a later one for the
      // same currency and day.
      if (draft.lines.empty()) return ledgersRefused("There is nothing to restate.");
      draft.date = asAt;
      draft.memo = "Exchange difference on " + currency + " balances at " + asAt;
      // Not "manual", so reverseManualJournal and correctManualJournal both refuse to undo this
      // entry.
      draft.source = "adjustment";
      draft.branch_id = ledgersBranchOf(*st);
      // Posted before the record is written, because the record holds the entry's id.
      const std::string entryId = books::AccountingService(tx).post(draft, *businessId, ledgersStaffOf(*st));
      // Keeps the exact fraction and difference used, so the record still explains the entry if
      // the rate for that day is changed later.
      books::recordRevaluation(tx, {*businessId, asAt, currency, rate->numerator, rate->denominator,
                                       preview.differenceMinor, entryId, ledgersStaffOf(*st)});
      return json{{"ok", true}};
    });
  } catch (const std::exception& e) {
    return ledgersRefused(state::caughtFailure("postRevaluation", e));
  }
}

}  // namespace kestro::books
