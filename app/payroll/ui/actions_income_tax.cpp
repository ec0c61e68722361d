// The store actions of income tax: the year's computation, posting the tax, reversing it, the
// authority's assessment, the year's inputs, the manual adjustments and the provisional tax
// payments. Each posting action reads the computation and makes its checks again inside its
// own transaction, so two clicks at once post once. Amounts arrive as whole cents of nil or
// more and are taken as they are; writers touch only the open business's rows.
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/corrections.h"
#include "app/books/posting_rules.h"
#include "app/books/signoffs.h"
#include "app/books/tax_storage.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/payroll/income_tax_json.h"
#include "app/payroll/ui/income_tax_actions.h"
#include "app/payroll/ui/income_tax_store.h"
#include "app/state/audit.h"
#include "app/state/failure_sentence.h"
#include "app/state/store.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::payroll {

using nlohmann::json;
using state::Store;
using state::StoreState;

namespace {

// The handle of a posting's transaction and the books' service on it.
struct IncomeTaxServices {
  // The service is built on the transaction's own handle, so what it reads and posts belongs to
  // that transaction. The handle is held by reference, so this object must not outlive the
  // callback it is made in.
  explicit IncomeTaxServices(data::DbHandle& handle) : db(handle), accounting(handle) {}
  data::DbHandle& db;
  books::AccountingService accounting;
};

inline constexpr std::string_view NOT_AN_AMOUNT = "Enter each amount in whole cents, nil or more.";

json refused(std::string_view sentence) { return json{{"ok", false}, {"error", std::string(sentence)}}; }

// None when nobody is signed in; the posting then goes ahead, and the posted_by or reversed_by of
// the provision is stored as null.
std::optional<std::string> staffOf(const StoreState& st) {
  return st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt;
}

// A whole number of cents of nil or more given under the key; none when it is missing or null.
// Anything else (a fraction, a negative, a text) is refused rather than rounded.
struct IncomeTaxAmount {
  std::optional<std::int64_t> value;
  bool bad = false;
};
IncomeTaxAmount amountField(const json& given, const char* key) {
  // Missing is not an error here, and each caller decides what it means: saveTaxYear takes it as
  // nil or unset, while an adjustment or a payment refuses it.
  if (!args::given(given, key)) return {};
  const auto v = args::wholeField(given, key);
  if (!v || *v < 0) return {std::nullopt, true};
  return {v, false};
}

std::optional<int> yearOf(const json& value) {
  const auto y = args::whole(value);
  // The range keeps a year at four digits, which the text comparisons of "YYYY-12-31" with other
  // dates depend on, and makes the narrowing to int lossless.
  if (!y || *y < 1900 || *y > 9999) return std::nullopt;
  return static_cast<int>(*y);
}

std::string currencyOf(const StoreState& st, const json& value) {
  const auto c = args::textValue(value);
  // A currency that is missing or unknown is not refused: it becomes the business's base currency,
  // or USD when no business is loaded.
  if (c && data::isCurrency(*c)) return *c;
  return st.loaded().business ? st.loaded().business->baseCurrency : std::string("USD");
}

// The first refusal of posting the year's tax on this computation, or none.
std::optional<std::string> postingRefusal(const payroll::TaxComputation& c, books::AccountingService& accounting,
                                          const std::string& businessId) {
  const std::string y = std::to_string(c.year);
  // The order decides which sentence is shown when several apply: a disagreement between the
  // methods comes before an earlier posting, then a tax of nil or less, and last the chart of
  // accounts.
  if (!c.methodsAgree) {
    return "The direct and the indirect methods do not agree yet, so the tax is not posted. Settle the difference first.";
  }
  if (c.posted) return "The " + y + " tax is already posted. Reverse it first to post it again.";
  if (c.computation.totalTaxMinor <= 0) return std::string("There is no tax for the year to post.");
  bool fit = false;
  // A chart can use code 9900 for something else, and the tax would then land in the wrong
  // account. The account must therefore be an expense whose name contains "income tax" in any
  // case, as "Income Tax Expense" does. With no account 9900 at all, fit stays false and the
  // posting is refused.
  for (const auto& a : accounting.listAccounts(businessId)) {
    if (a.code != "9900") continue;
    std::string lower = a.name;
    // The cast matters: tolower is undefined for a negative char, which a byte of an accented
    // letter can be.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    fit = a.type == "expense" && lower.find("income tax") != std::string::npos;
  }
  if (!fit) {
    return std::string(
        "Account 9900 is not Income Tax Expense in this chart, so the tax was not posted. Open the Chart of Accounts.");
  }
  return std::nullopt;
}

// The other parts of the draft, such as the branch, keep their defaults; a caller that needs them
// sets them afterwards.
books::JournalDraft draftOf(const std::string& date, std::string memo, const char* source,
                            std::vector<books::JournalDraftLine> lines) {
  books::JournalDraft d;
  d.date = date;
  d.memo = std::move(memo);
  d.source = source;
  d.lines = std::move(lines);
  return d;
}

// Called once the transaction has returned and its result is known, so a refused or failed posting
// leaves no entry. The entity is fixed, so the id passed must be that of a tax provision.
void audit(Store& store, const StoreState& st, const char* action, const std::string& entityId, std::string detail) {
  state::LegacyAuditEntry entry;
  entry.action = action;
  entry.entity = "tax_provision";
  entry.entityId = entityId;
  entry.detail = std::move(detail);
  state::writeLegacyAudit(st.ctx, st.businessId(), staffOf(st), entry, store.clock());
}

}  // namespace

// taxComputation(year, currency) → the year's computation or null.
json taxComputation(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto business = taxBusinessOf(*st);
  const auto year = yearOf(args::at(arguments, 0));
  // Null covers a closed business and an unusable year alike; no sentence is given for either.
  if (!st->ctx || !business || !year) return nullptr;
  const std::string currency = currencyOf(*st, args::at(arguments, 1));
  return payroll::toJson(
      payroll::workTaxComputation(st->ctx->db(), *business, *year, currency, data::localDate(store.clock().now())));
}

// postIncomeTax({year, currency}) → {ok, totalMinor, date, datedToday} or {ok false, error}.
json postIncomeTax(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto business = taxBusinessOf(*st);
  if (!st->ctx || !business) return refused(state::NO_BUSINESS_OPEN);
  // Two different refusals: a known legal form that does not pay the tax itself is told why, while
  // a missing or unknown one is told to fill in the setting first.
  if (!payroll::paysOwnIncomeTax(business->legalForm)) {
    return refused(business->legalForm && payroll::legalFormLabel(*business->legalForm)
                       ? "A sole trader's or partnership's business income is taxed on the owner or each partner, so "
                         "no tax is posted to the business's books."
                       : "Say what the business is first, under Business Settings: a company or a private business "
                         "corporation pays tax itself.");
  }
  const json& given = args::at(arguments, 0);
  const auto year = yearOf(given.is_object() && given.contains("year") ? given["year"] : json());
  if (!year) return refused("The computation could not be made.");
  const std::string currency = currencyOf(*st, given.is_object() && given.contains("currency") ? given["currency"] : json());
  const std::string today = data::localDate(store.clock().now());
  const std::string y = std::to_string(*year);
  const std::string yearEnd = y + "-12-31";
  // Both are year-month-day texts, so they compare as dates. For 2024 the posting is refused
  // through 31 December 2024 and first allowed on 1 January 2025.
  if (yearEnd >= today) {
    return refused("The " + y + " year is not over yet. Post its tax once 31 December has passed, when the year's "
                   "figures are final.");
  }
  struct Done {
    std::string id, date;
    std::int64_t total = 0;
    std::optional<std::string> why;
  };
  // Filled by the last step of the transaction, so it separates a finished posting from a refusal.
  // A refusal leaves by an ordinary return and not by an exception, which is why the checks all
  // come before the first write.
  std::optional<Done> done;
  json answer;
  try {
    answer = st->ctx->db().transaction([&](data::DbHandle& handle) -> json {
      IncomeTaxServices tx(handle);
      // Worked out on the transaction's handle, because postingRefusal relies on its posted flag
      // being current when the entry is written.
      const auto c = payroll::workTaxComputation(tx.db, *business, *year, currency, today);
      if (auto why = postingRefusal(c, tx.accounting, business->id)) return refused(*why);
      // Year end is the date asked for. The date that comes back is used for both the journal and
      // the provision, and the reason, when there is one, goes to the audit entry and to the page
      // as datedToday.
      const auto when = books::correctionDate(yearEnd, today, books::settledForCorrection(tx.db, business->id));
      const auto& k = c.computation;
      const std::string memo = "Income tax for " + y + ": " + data::formatMinor(k.taxChargeableMinor) + " tax and " +
                               data::formatMinor(k.aidsLevyMinor) + " AIDS levy";
      // The whole tax, levy included, goes in as one amount, expense 9900 against 2410; the memo
      // shows the two parts. The entry id goes into the provision below, where a reversal later
      // finds the journal to undo.
      const std::string entryId =
          tx.accounting.post(draftOf(when.date, memo, "income_tax",
                                     {books::debitLine("9900", k.totalTaxMinor), books::creditLine("2410", k.totalTaxMinor)}),
                             business->id, staffOf(*st));
      const std::string id = data::newId();
      const std::optional<std::string> staff = staffOf(*st);
      // Written in the same transaction as the journal, so neither is kept without the other.
      // Without a direct computation the indirect figure fills both columns. The provisional
      // payments are worked back from the total less the balance: a total of 100000 with 40000
      // still payable stores 60000.
      tx.accounting.insertTaxProvision({
          {"id", id},
          {"business_id", business->id},
          {"year", std::int64_t{*year}},
          {"currency", currency},
          {"legal_form", *business->legalForm},
          {"direct_minor", c.direct ? c.direct->incomeBeforeLossReliefMinor : k.incomeBeforeLossReliefMinor},
          {"indirect_minor", k.incomeBeforeLossReliefMinor},
          {"taxable_income_minor", k.taxableIncomeMinor},
          {"tax_minor", k.taxChargeableMinor},
          {"levy_minor", k.aidsLevyMinor},
          {"qpds_minor", k.totalTaxMinor - k.balancePayableMinor},
          {"posted_on", when.date},
          {"entry_id", entryId},
          {"posted_at", base::toIsoInstant(store.clock().now())},
          {"posted_by", staff ? data::Value(*staff) : data::null()},
      });
      done = Done{id, when.date, k.totalTaxMinor, when.why};
      return json{{"ok", true}};
    });
  } catch (const std::exception& e) {
    return refused(state::caughtFailure("postIncomeTax", e));
  }
  // Nothing was posted, so the answer holds the refusal made inside the transaction.
  if (!done) return answer;
  audit(store, *st, "postIncomeTax", done->id,
        "Posted " + y + " income tax of " + data::formatMinor(done->total) + " " + currency + ", dated " + done->date +
            (done->why ? " (" + *done->why + ")" : ""));
  return json{{"ok", true},
              {"totalMinor", done->total},
              {"date", done->date},
              {"datedToday", done->why ? json(*done->why) : json(nullptr)}};
}

// reverseIncomeTax({year, currency, reason}) → {ok, date, datedToday} or {ok false, error}.
json reverseIncomeTax(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto business = taxBusinessOf(*st);
  if (!st->ctx || !business) return refused(state::NO_BUSINESS_OPEN);
  const json& given = args::at(arguments, 0);
  const std::string reason = base::trimmed(args::textOr(given, "reason"));
  // The trimmed reason is checked before the database is touched, and the same text later goes
  // into the journal memo, the provision and the audit entry.
  if (auto why = books::correctionReasonError(reason)) return refused(*why);
  const auto year = yearOf(given.is_object() && given.contains("year") ? given["year"] : json());
  if (!year) return refused("No such year.");
  const std::string currency = currencyOf(*st, given.is_object() && given.contains("currency") ? given["currency"] : json());
  const std::string y = std::to_string(*year);
  const std::string today = data::localDate(store.clock().now());
  struct Done {
    std::string id, date;
    std::optional<std::string> why;
  };
  std::optional<Done> done;
  json answer;
  try {
    answer = st->ctx->db().transaction([&](data::DbHandle& handle) -> json {
      IncomeTaxServices tx(handle);
      const auto posted = payroll::postedProvision(tx.accounting, business->id, *year, currency);
      if (!posted) return refused("No " + y + " tax is posted.");
      if (posted->assessedMinor) {
        return refused("ZIMRA's assessment is recorded against it. It stands; record a corrected assessment instead.");
      }
      // Starts from the day the tax was posted on, not from year end, so the reversal falls on the
      // day of the entry it undoes unless correctionDate gives another.
      const auto when = books::correctionDate(posted->postedOn, today, books::settledForCorrection(tx.db, business->id));
      // The reversal is built from the journal as it was posted and not from a new computation, so
      // it undoes the exact amounts even if the year's figures have changed since.
      const auto draft = tx.accounting.journalAsDraft(posted->entryId);
      if (!draft) return refused("Its journal entry could not be found.");
      const books::JournalDraft reversal = books::reversalJournal(
          *draft, {when.date, "income_tax", "Reversed: " + draft->memo + " (" + reason + ")", std::nullopt});
      const std::string entryId = tx.accounting.postReversal(reversal, business->id, staffOf(*st), posted->entryId);
      const auto staff = staffOf(*st);
      // The provision is kept and stamped with who reversed it, when, why and by which entry;
      // deleting it would lose the trail from the original posting to its reversal.
      tx.accounting.updateTaxProvision(posted->id, {{"reversed_at", base::toIsoInstant(store.clock().now())},
                                                    {"reversed_by", staff ? data::Value(*staff) : data::null()},
                                                    {"reversal_entry_id", entryId},
                                                    {"reversal_reason", reason}});
      done = Done{posted->id, when.date, when.why};
      return json{{"ok", true}};
    });
  } catch (const std::exception& e) {
    return refused(state::caughtFailure("reverseIncomeTax", e));
  }
  if (!done) return answer;
  audit(store, *st, "reverseIncomeTax", done->id, "Reversed the " + y + " income tax: \"" + reason + "\"");
  return json{{"ok", true}, {"date", done->date}, {"datedToday", done->why ? json(*done->why) : json(nullptr)}};
}

// recordTaxAssessment({year, currency, assessedMinor, assessedOn}) → {ok, differenceMinor} or
// {ok false, error}.
json recordTaxAssessment(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto business = taxBusinessOf(*st);
  if (!st->ctx || !business) return refused(state::NO_BUSINESS_OPEN);
  const json& given = args::at(arguments, 0);
  const auto assessed = args::wholeField(given, "assessedMinor");
  // An assessment of nil is a valid answer; a missing, negative or fractional one is not.
  if (!assessed || *assessed < 0) return refused("Enter the tax ZIMRA assessed, tax and levy together.");
  const std::string today = data::localDate(store.clock().now());
  const std::string noticeOn = args::textOr(given, "assessedOn");
  // The calendar check comes first, because comparing texts as dates holds for well-formed dates
  // alone.
  if (!data::isCalendarDate(noticeOn) || noticeOn > today) {
    return refused("Give the date of ZIMRA's notice: a real day, not after today.");
  }
  const auto year = yearOf(given.is_object() && given.contains("year") ? given["year"] : json());
  if (!year) return refused("No such year.");
  const std::string currency = currencyOf(*st, given.is_object() && given.contains("currency") ? given["currency"] : json());
  const std::string y = std::to_string(*year);
  struct Done {
    std::string id, date;
    std::int64_t difference = 0;
  };
  std::optional<Done> done;
  json answer;
  try {
    answer = st->ctx->db().transaction([&](data::DbHandle& handle) -> json {
      IncomeTaxServices tx(handle);
      const auto posted = payroll::postedProvision(tx.accounting, business->id, *year, currency);
      if (!posted) return refused("Post the " + y + " tax first; the assessment is set against it.");
      if (posted->assessedMinor) return refused("An assessment is already recorded for this year.");
      // Above nil means too little was provided. With 100000 tax and 3000 levy provided, an
      // assessment of 110000 gives 7000 and one of 95000 gives -8000.
      const std::int64_t difference = *assessed - (posted->taxMinor + posted->levyMinor);
      const auto when = books::correctionDate(noticeOn, today, books::settledForCorrection(tx.db, business->id));
      // This word is stored as the entry id when the assessment equals the provision, since no
      // journal is posted then.
      std::string entry = "none";
      if (difference != 0) {
        const bool under = difference > 0;
        // Journal lines take a positive amount, so the sign is turned into the choice of sides:
        // 7000 under debits 9900 and credits 2410, and 8000 over debits 2410 and credits 9900.
        const std::int64_t amount = under ? difference : -difference;
        const std::string memo = "Income tax " + y + (under ? " under" : " over") + " provided: ZIMRA assessed " +
                                 data::formatMinor(*assessed);
        entry = tx.accounting.post(
            draftOf(when.date, memo, "income_tax",
                    under ? std::vector{books::debitLine("9900", amount), books::creditLine("2410", amount)}
                          : std::vector{books::debitLine("2410", amount), books::creditLine("9900", amount)}),
            business->id, staffOf(*st));
      }
      // The date of the notice is stored as given, even when the journal had to carry another
      // date.
      tx.accounting.updateTaxProvision(
          posted->id, {{"assessed_minor", *assessed}, {"assessed_on", noticeOn}, {"assessment_entry_id", entry}});
      done = Done{posted->id, when.date, difference};
      return json{{"ok", true}};
    });
  } catch (const std::exception& e) {
    return refused(state::caughtFailure("recordTaxAssessment", e));
  }
  if (!done) return answer;
  // The audit text is built from the difference worked out inside the transaction, so it matches
  // what was posted.
  std::string detail = "ZIMRA assessed " + y + " at " + data::formatMinor(*assessed);
  if (done->difference == 0) {
    detail += "; as provided";
  } else {
    detail += "; " + data::formatMinor(done->difference < 0 ? -done->difference : done->difference) +
              (done->difference > 0 ? " under" : " over") + " provided, posted " + done->date;
  }
  audit(store, *st, "recordTaxAssessment", done->id, detail);
  return json{{"ok", true}, {"differenceMinor", done->difference}};
}

// saveTaxYear(year, currency, {lossBroughtForwardMinor, qpdsPaidMinor, estimatedTaxMinor, notes,
// tradingBegan}) → {ok} or {ok false, error}.
json saveTaxYear(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto business = taxBusinessOf(*st);
  if (!st->ctx || !business) return refused(state::NO_BUSINESS_OPEN);
  const auto year = yearOf(args::at(arguments, 0));
  if (!year) return refused("No such year.");
  const std::string currency = currencyOf(*st, args::at(arguments, 1));
  const json& given = args::at(arguments, 2);
  const IncomeTaxAmount loss = amountField(given, "lossBroughtForwardMinor");
  const IncomeTaxAmount paid = amountField(given, "qpdsPaidMinor");
  const IncomeTaxAmount estimate = amountField(given, "estimatedTaxMinor");
  // One bad amount refuses the whole form, so no part of the year's inputs is saved.
  if (loss.bad || paid.bad || estimate.bad) return refused(NOT_AN_AMOUNT);
  books::TaxYear t;
  t.businessId = business->id;
  t.year = *year;
  t.currency = currency;
  // A missing loss or payment is saved as nil, but a missing estimate stays unset, which keeps "no
  // estimate made" apart from an estimate of nil.
  t.lossBroughtForwardMinor = loss.value.value_or(0);
  t.qpdsPaidMinor = paid.value.value_or(0);
  t.estimatedTaxMinor = estimate.value;
  t.notes = args::text(given, "notes");
  // Three cases are kept apart: without the key the field is not set at all, an empty text is
  // passed on as empty, and anything else must be a real day whose first four characters are this
  // year.
  if (given.is_object() && given.contains("tradingBegan")) {
    const std::string began = args::textOr(given, "tradingBegan");
    if (!began.empty() && (!data::isCalendarDate(began) || began.substr(0, 4) != std::to_string(*year))) {
      return refused("The date trading began must be a day within " + std::to_string(*year) + ".");
    }
    t.tradingBegan = began;
  }
  books::TaxRecordsService(st->ctx->db()).saveTaxYear(t);
  return json{{"ok", true}};
}

// addTaxAdjustment(year, currency, {description, effect, amountMinor}) → {ok, id} or {ok false, error}.
json addTaxAdjustment(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto business = taxBusinessOf(*st);
  if (!st->ctx || !business) return refused(state::NO_BUSINESS_OPEN);
  const auto year = yearOf(args::at(arguments, 0));
  if (!year) return refused("No such year.");
  const std::string currency = currencyOf(*st, args::at(arguments, 1));
  const json& given = args::at(arguments, 2);
  const std::string description = base::trimmed(args::textOr(given, "description"));
  if (description.empty()) return refused("Say what the adjustment is.");
  const std::string effect = args::textOr(given, "effect");
  // The direction lives in this word and the amount is always above nil, so a deduction is never
  // written as a negative amount.
  if (effect != "add_back" && effect != "deduct") return refused("Say whether it is added back or deducted.");
  const IncomeTaxAmount amount = amountField(given, "amountMinor");
  if (amount.bad || !amount.value) return refused(NOT_AN_AMOUNT);
  if (*amount.value == 0) return refused("Enter an amount above nil.");
  const std::string id = books::TaxRecordsService(st->ctx->db())
                             .addTaxAdjustment({business->id, *year, currency, description, effect, *amount.value});
  return json{{"ok", true}, {"id", id}};
}

// removeTaxAdjustment(id) → {ok} or {ok false, error}; only the open business's own rows.
json removeTaxAdjustment(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return refused(state::NO_BUSINESS_OPEN);
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  // Matching the business as well as the id means another business's adjustment deletes no row and
  // gets the same answer as one that does not exist.
  const auto n = st->ctx->db().run("DELETE FROM tax_adjustment WHERE id = ?1 AND business_id = ?2", {id, *businessId});
  if (n.rowsAffected == 0) return refused("No such adjustment.");
  return json{{"ok", true}};
}

// addQpdPayment(year, currency, {paidOn, amountMinor, reference, paidFrom}) → {ok, id, entryId}
// or {ok false, error}. Posted to Income Tax when paid from a money account in the base currency.
json addQpdPayment(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto business = taxBusinessOf(*st);
  if (!st->ctx || !business) return refused(state::NO_BUSINESS_OPEN);
  const auto year = yearOf(args::at(arguments, 0));
  if (!year) return refused("No such year.");
  const std::string currency = currencyOf(*st, args::at(arguments, 1));
  const json& given = args::at(arguments, 2);
  const std::string paidOn = args::textOr(given, "paidOn");
  const std::string today = data::localDate(store.clock().now());
  if (!data::isCalendarDate(paidOn) || paidOn > today) {
    return refused("Give the day it was paid: a real day, not after today.");
  }
  const IncomeTaxAmount amount = amountField(given, "amountMinor");
  if (amount.bad || !amount.value) return refused(NOT_AN_AMOUNT);
  if (*amount.value == 0) return refused("Enter an amount above nil.");
  const std::string reference = base::trimmed(args::textOr(given, "reference"));
  const std::string paidFrom = args::textOr(given, "paidFrom");
  // Blank and unusable are told apart here: with no account named the payment may still be
  // recorded, but an account that yields no journal lines is refused.
  const auto lines = payroll::qpdPaymentLines(*amount.value, paidFrom, *year);
  if (!paidFrom.empty() && lines.empty()) return refused("Choose where it was paid from.");
  // A payment in another currency is recorded without a journal, and its paidFrom is then not
  // stored either.
  const bool post = !lines.empty() && currency == business->baseCurrency;
  // Paid from the bank on or before a signed-off reconciliation's date: posted only when
  // confirmed by somebody who may do the accounting, and the sign-off is then broken.
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, given);
  try {
    return st->ctx->db().transaction([&](data::DbHandle& handle) -> json {
      IncomeTaxServices tx(handle);
      books::NewQpdPayment p{business->id, *year, currency, paidOn, *amount.value,
                             reference.empty() ? std::nullopt : std::optional(reference), std::nullopt, std::nullopt};
      if (post) {
        const std::string memo =
            "Provisional tax (QPD) for " + std::to_string(*year) + (reference.empty() ? "" : ", " + reference);
        p.paidFrom = paidFrom;
        // Posted before the payment is stored, because the payment keeps the entry's id for a
        // later removal. If storing it throws, the transaction takes the journal back too.
        p.entryId = tx.accounting.post(draftOf(paidOn, memo, "payment", lines), business->id, staffOf(*st));
      }
      const std::string id = books::TaxRecordsService(tx.db).addQpdPayment(p);
      return json{{"ok", true}, {"id", id}, {"entryId", p.entryId ? json(*p.entryId) : json(nullptr)}};
    });
  } catch (const std::exception& e) {
    return refused(state::caughtFailure("addQpdPayment", e));
  }
}

// removeQpdPayment(id, {confirmSignedOff}?) → {ok} or {ok false, error}; a posted payment's
// journal is reversed today.
json removeQpdPayment(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return refused(state::NO_BUSINESS_OPEN);
  const std::string id = args::textValue(args::at(arguments, 0)).value_or("");
  const std::string today = data::localDate(store.clock().now());
  // Its reversal, dated today, into a reconciliation signed off to today: posted only when
  // confirmed by somebody who may do the accounting, and the sign-off is then broken.
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, args::at(arguments, 1));
  try {
    return st->ctx->db().transaction([&](data::DbHandle& handle) -> json {
      IncomeTaxServices tx(handle);
      // Looked up inside the transaction, so a second click finds no row and the journal is not
      // reversed twice. The business is matched here too, before anything is undone.
      const auto row = tx.db.queryOne(
          "SELECT paid_on, entry_id FROM qpd_payment WHERE id = ?1 AND business_id = ?2", {id, *businessId});
      if (!row) return refused("No such payment.");
      // A payment recorded without a journal has no entry id, so there is nothing to reverse and
      // the row is just deleted.
      if (const auto entryId = row->optText("entry_id")) {
        const auto draft = tx.accounting.journalAsDraft(*entryId);
        if (draft) {
          books::JournalDraft back = draftOf(today, "Provisional tax payment of " + row->text("paid_on") + " removed",
                                             "payment", {});
          // Each line keeps its account and swaps its sides: a debit of 5000 becomes a credit of
          // 5000. The fc_amount has no side to swap and carries its direction in its sign, so 120
          // becomes -120.
          for (const auto& l : draft->lines) {
            books::JournalDraftLine r = l;
            std::swap(r.debit, r.credit);
            r.memo = "Reversed: " + l.memo.value_or("");
            if (r.fc_amount) r.fc_amount = -*r.fc_amount;
            back.lines.push_back(std::move(r));
          }
          // The draft starts without a branch; copying it makes the reversal cancel the payment in
          // that branch's figures as well as in the total.
          back.branch_id = draft->branch_id;
          tx.accounting.postReversal(back, *businessId, staffOf(*st), *entryId);
        }
      }
      // Deleted after the reversal, in the same transaction: if the reversal is refused by an
      // exception, the payment stays with its link to the journal.
      tx.db.run("DELETE FROM qpd_payment WHERE id = ?1 AND business_id = ?2", {id, *businessId});
      return json{{"ok", true}};
    });
  } catch (const std::exception& e) {
    return refused(state::caughtFailure("removeQpdPayment", e));
  }
}

std::optional<payroll::TaxBusiness> taxBusinessOf(const StoreState& st) {
  const auto id = st.businessId();
  // All three are needed, so callers can treat none as no business being open and read the record
  // without further checks.
  if (!st.ctx || !id || !st.loaded().business) return std::nullopt;
  const data::Business& b = *st.loaded().business;
  payroll::TaxBusiness t;
  t.id = *id;
  t.baseCurrency = b.baseCurrency;
  t.incomeTaxBp = b.incomeTaxBp;
  t.aidsLevyBp = b.aidsLevyBp;
  t.legalForm = b.legalForm;
  t.tin = b.tin;
  // Left unset when the creation time cannot be read. The instant is turned into a local day,
  // which can differ from the day written in the stored time.
  if (const auto at = base::instantMillis(b.createdAt)) t.setUpOn = data::localDate(*at);
  return t;
}

payroll::ReturnPaperInput returnPaperInputOf(const StoreState& st, const std::string& currency,
                                             const std::string& today) {
  payroll::ReturnPaperInput in;
  if (const auto& b = st.loaded().business) {
    // The trading name is preferred on paper, with the registered name used when there is none.
    // Without a loaded business or branch those fields keep their defaults.
    in.businessName = b->tradingName.value_or(b->name);
    in.businessTin = b->tin;
  }
  if (const auto& br = st.loaded().branch) in.branchName = br->name;
  in.currency = currency;
  in.printedOn = today;
  return in;
}

}  // namespace kestro::payroll
