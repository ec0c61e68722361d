// The money actions on an invoice issued on account (a project's, or any sale to a customer):
// payments against it with their receipts, writing off what will not be paid (approved by a
// manager's or owner's PIN), VAT bad-debt relief, money recovered after a write-off, and undoing
// a write-off made in error. Each is one transaction: a refusal part-way posts no journal and
// writes no row. A write-off, relief or recovery is never dated in a month the practice closed
// or in a VAT period recorded as filed.
#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/ageing.h"
#include "app/books/corrections.h"
#include "app/books/ledgers.h"
#include "app/books/posting_rules.h"
#include "app/books/signoffs.h"
#include "app/contracting/ui/project_actions.h"
#include "app/contracting/ui/project_work.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/text_input.h"
#include "app/state/failure_sentence.h"
#include "app/state/login.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::contracting {

using nlohmann::json;

namespace {

// These fixed sentences are the refusals that more than one action gives; refusals that carry a
// date, an amount or an invoice number are built where they arise.
constexpr const char* PROJECTS_MONEY_NO_BUSINESS_OPEN = "No business is open.";
constexpr const char* INVOICE_GONE = "That invoice could not be found.";
constexpr const char* WRITE_OFF_GONE = "That write off could not be found.";
constexpr const char* ABOVE_ZERO = "Enter an amount above zero.";
constexpr std::size_t MAX_REASON_CHARS = 1000;

// A refusal found inside a transaction: thrown to roll back whatever the step before it wrote,
// and answered as not ok.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The services a money action uses, on its transaction's handle.
struct MoneyServices {
  // All the services are built on the one handle the transaction hands over, so a journal posted
  // through accounting and a row inserted through projects are kept or rolled back together. A
  // service built on the store's own database would break that.
  explicit MoneyServices(data::DbHandle& handle) : db(handle), accounting(handle), ledgers(handle), projects(handle) {}
  data::DbHandle& db;
  books::AccountingService accounting;
  books::LedgersService ledgers;
  ProjectsService projects;
};

// The amount as whole cents above zero, or none.
std::optional<std::int64_t> centsAboveZero(const json& given, const char* key) {
  // A field that gives no whole number and one that is zero or below both end as none, so the
  // callers have one refusal for both. The sign matters because the amount is later subtracted
  // from a balance: a negative payment would raise it.
  const auto v = args::wholeField(given, key);
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

// Only fills in a blank date with today; it does not check what was typed. Each action therefore
// runs isCalendarDate on the result before it compares or posts anything.
std::string dateOr(const json& given, const std::string& today) {
  const std::string d = base::trimmed(args::textOr(given, "date"));
  return d.empty() ? today : d;
}

// The reason a date may not be used for this kind of entry: a month the practice closed, or a
// VAT period recorded as filed.
std::optional<std::string> settledDateProblem(MoneyServices& tx, const std::string& businessId, const std::string& date,
                                              const std::string& today) {
  // Asks the corrections code where an entry on this date would land. Only the presence of a
  // reason is used: the date it would move to is ignored, because these actions refuse a settled
  // date and leave the user to choose another.
  const books::CorrectionDate moved = books::correctionDate(date, today, books::settledForCorrection(tx.db, businessId));
  if (!moved.why) return std::nullopt;
  // The reason is the sentence before the note that a correction would be moved to today.
  std::string why = *moved.why;
  // The reason is cut from this note to its end, and the advice below takes its place. The match
  // is on exact wording: if the sentence in the corrections code changes, nothing is cut and the
  // user reads that the entry is dated today, which is untrue here.
  const std::string note = " The correction is dated today";
  if (auto at = why.find(note); at != std::string::npos) why.erase(at);
  return why + " Nothing can be dated in it now; choose a date in a period that is still open.";
}

// The invoice's standing together with the columns of its sale row that the money actions need.
// The two totals are the whole invoice's, not what is left of it, and serve to work out how much
// VAT lies in a part of the debt.
struct Invoice {
  books::SaleStanding standing;
  std::optional<std::string> customerId;
  std::int64_t grandTotal = 0;
  std::int64_t vatTotal = 0;
};

// The invoice of this business, or none.
std::optional<Invoice> invoiceOf(MoneyServices& tx, const std::string& businessId, const std::string& saleId) {
  // This lookup carries the business id and must come first. The query after it goes by sale id
  // alone and relies on a missing standing having already ended the call.
  auto standing = books::invoiceStandingFor(tx.db, tx.ledgers, businessId, saleId);
  if (!standing) return std::nullopt;
  const auto sale = tx.db.queryOne("SELECT customer_id, grand_total, vat_total FROM sale WHERE id = ?1", {saleId});
  if (!sale) return std::nullopt;
  return Invoice{std::move(*standing), sale->optText("customer_id"), sale->integer("grand_total"),
                 sale->integer("vat_total")};
}

// Used inside refusals and memos, where a stored date that cannot be formatted must not turn a
// clear answer into an error. The raw text is shown instead.
std::string shownDate(const std::string& date) {
  try {
    return data::formatDate(date);
  } catch (const std::exception&) {
    return date;
  }
}

// A missing business row and a null column both count as not registered, so relief is given only
// on a definite yes.
bool vatRegistered(MoneyServices& tx, const std::string& businessId) {
  const auto r = tx.db.queryOne("SELECT vat_registered FROM business WHERE id = ?1", {businessId});
  return r && r->optInteger("vat_registered").value_or(0) != 0;
}

// The write-off of this business, or none.
std::optional<BadDebt> ownBadDebt(MoneyServices& tx, const std::string& businessId, const std::string& id) {
  // The service finds a write-off by id alone, so the business is compared here. One that belongs
  // to another business gets the same answer as one that does not exist.
  auto b = tx.projects.badDebt(id);
  if (!b || b->businessId != businessId) return std::nullopt;
  return b;
}

// Adds up the recoveries already recorded against a write-off. COALESCE makes both sums zero when
// there are none yet. The tax sum is handed back only when the caller passes a place for it:
// claimBadDebtRelief needs the amount alone, recoverBadDebt needs both.
std::int64_t recoveredOn(MoneyServices& tx, const std::string& badDebtId, std::int64_t* outputTax = nullptr) {
  const auto r = tx.db.queryOne(
      "SELECT COALESCE(SUM(amount_minor), 0) AS amount, COALESCE(SUM(output_tax_minor), 0) AS tax "
      "FROM bad_debt_recovery WHERE bad_debt_id = ?1",
      {badDebtId});
  if (outputTax) *outputTax = r ? r->integer("tax") : 0;
  return r ? r->integer("amount") : 0;
}

// Runs a money action's body in one transaction; a refusal found part-way rolls it back.
template <class F>
json inOneTransaction(const state::StoreState& st, F&& body) {
  try {
    // A body that returns a refusal ends normally, so nothing it wrote before that is rolled back
    // by this wrapper. Hence the rule for the bodies below: return a refusal while nothing is
    // written, and throw Refused once a journal has been posted. Other exceptions are not caught
    // here and go on to the caller.
    return st.ctx->db().transaction([&](data::DbHandle& handle) {
      MoneyServices tx(handle);
      return body(tx);
    });
  } catch (const Refused& e) {
    return projectRefusal(e.what());
  }
}

}  // namespace

// recordInvoicePayment({saleId, date, amountMinor, method, reference?, memo?}) → {ok, receiptId,
// receiptNo, balanceMinor} or {ok false, error}.
json recordInvoicePayment(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = projectScope(*st);
  // The transaction is opened through ctx and the body reads scope, so both must be present before
  // anything else is done. The other actions open with the same test.
  if (!st->ctx || !scope) return projectRefusal(PROJECTS_MONEY_NO_BUSINESS_OPEN);
  const json& given = args::at(arguments, 0);
  const auto amount = centsAboveZero(given, "amountMinor");
  if (!amount) return projectRefusal(ABOVE_ZERO);
  const std::string today = data::localDate(store.clock().now());
  const std::string date = dateOr(given, today);
  if (!data::isCalendarDate(date)) return projectRefusal("Give the payment a date.");
  const std::string saleId = args::textOr(given, "saleId");
  const auto reference = args::text(given, "reference");
  const auto memoGiven = args::text(given, "memo");
  for (const auto& t : {reference, memoGiven}) {
    if (auto problem = data::textProblem("reference", t)) return projectRefusal(*problem);
  }
  // Dated into a signed-off reconciliation: taken only when confirmed by somebody who may do the
  // accounting, and the sign-off is then broken.
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, given);
  return inOneTransaction(*st, [&](MoneyServices& tx) -> json {
    // The invoice is read inside the transaction that posts the payment, so the balance tested
    // below is the one the receipt is set against.
    const auto invoice = invoiceOf(tx, scope->businessId, saleId);
    if (!invoice) return projectRefusal(INVOICE_GONE);
    const books::SaleStanding& s = invoice->standing;
    if (!invoice->customerId) return projectRefusal("This invoice has no customer on it, so nothing is owed on it.");
    const std::string base = tx.ledgers.baseCurrency(scope->businessId);
    // The journal below is given an amount and no currency, so an invoice in another currency is
    // turned away here.
    if (s.currency != base) {
      return projectRefusal("Payments against an invoice in " + s.currency + " are taken through the till, not here.");
    }
    // Dates are compared as text, which works because year, month and day stand in that order. A
    // payment on the day of the invoice itself is accepted.
    if (date < s.invoicedOn) {
      return projectRefusal("A payment cannot be dated before the invoice, " + shownDate(s.invoicedOn) + ".");
    }
    if (s.standing.balanceMinor <= 0) return projectRefusal("Nothing is owed on " + s.invoiceNo + ".");
    // Paying exactly what is owed is allowed; one cent more is refused. With 50000 cents owed,
    // 50000 passes and leaves zero, while 50001 is refused and the sentence names the 500.00 that
    // can be taken.
    if (*amount > s.standing.balanceMinor) {
      return projectRefusal("Only " + data::formatMoney(s.standing.balanceMinor, s.currency) + " is owed on " +
                            s.invoiceNo +
                            ". Take that, and give anything over back or record it as a separate payment on the "
                            "customer's account.");
    }
    std::string memo = base::trimmed(memoGiven.value_or(""));
    if (memo.empty()) memo = "Payment against invoice " + s.invoiceNo;
    const std::string method = args::textOr(given, "method");
    // The journal is posted before the receipt is recorded because the receipt keeps the journal's
    // entry id.
    const std::string entry = tx.accounting.post(
        books::customerReceiptJournal({date, scope->branchId, memo, method, *amount}), scope->businessId,
        scope->staffId);
    std::optional<std::string> ref;
    // A reference of spaces alone is stored as none, so it does not pass for a real one.
    if (reference && !base::trim(*reference).empty()) ref = base::trimmed(*reference);
    const books::RecordedReceipt r = tx.ledgers.recordCustomerReceipt(
        {scope->businessId, scope->branchId, *invoice->customerId, date, s.currency, *amount, method, ref, memo, entry,
         scope->staffId, saleId});
    // The new balance is worked out from the one read above and not read again: 50000 owed less
    // 20000 paid answers 30000.
    return json{{"ok", true},
                {"receiptId", r.id},
                {"receiptNo", books::receiptNumber(r.receiptNo)},
                {"balanceMinor", s.standing.balanceMinor - *amount}};
  });
}

// writeOffInvoice({saleId, date, reason, claimVatRelief, approverPin, returnFurnished}) →
// {ok, amountMinor, vatReliefMinor} or {ok false, error}.
json writeOffInvoice(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = projectScope(*st);
  if (!st->ctx || !scope) return projectRefusal(PROJECTS_MONEY_NO_BUSINESS_OPEN);
  const json& given = args::at(arguments, 0);
  // Trimmed first and cut second, so spaces at the front do not use up the limit. A reason that is
  // too long is shortened without a refusal, and the shortened text is what the journal and the
  // row keep.
  const std::string reason = base::trimmed(args::textOr(given, "reason")).substr(0, MAX_REASON_CHARS);
  if (reason.size() < 10) return projectRefusal("Say why it will not be paid, in a sentence. It is kept with the write off.");
  if (auto problem = data::textProblem("reason", reason, data::TextLines::Many)) return projectRefusal(*problem);
  // The PIN is checked here and goes no further: neither the answer nor the trail carries it.
  std::optional<data::Staff> approver;
  try {
    // Checked before the transaction opens, so a wrong PIN never reaches the books. An exception
    // from the check becomes an ordinary refusal, while an empty result means that the PIN belongs
    // to nobody who may approve.
    approver = state::verifyManager(store, args::textOr(given, "approverPin"));
  } catch (const std::exception& e) {
    return projectRefusal(state::caughtFailure("writeOffInvoice", e));
  }
  if (!approver) return projectRefusal("Writing off a debt needs a manager's or owner's PIN. That PIN is not one.");
  const std::string today = data::localDate(store.clock().now());
  const std::string date = dateOr(given, today);
  if (!data::isCalendarDate(date)) return projectRefusal("Give the write off a date.");
  const std::string saleId = args::textOr(given, "saleId");
  // Both answers count as no when left out: relief has to be asked for, and the return has to be
  // stated as furnished.
  const bool askRelief = args::flag(given, "claimVatRelief").value_or(false);
  const bool furnished = args::flag(given, "returnFurnished").value_or(false);

  return inOneTransaction(*st, [&](MoneyServices& tx) -> json {
    const auto invoice = invoiceOf(tx, scope->businessId, saleId);
    if (!invoice) return projectRefusal(INVOICE_GONE);
    const books::SaleStanding& s = invoice->standing;
    if (!invoice->customerId) return projectRefusal("This invoice has no customer on it, so nothing is owed on it.");
    if (s.standing.balanceMinor <= 0) return projectRefusal("Nothing is owed on " + s.invoiceNo + ".");
    if (date < s.invoicedOn) {
      return projectRefusal("It cannot be written off before it was issued, " + shownDate(s.invoicedOn) + ".");
    }
    if (auto problem = settledDateProblem(tx, scope->businessId, date, today)) return projectRefusal(*problem);
    // Asking for relief in a business that is not registered for VAT does not stop the write-off.
    // It goes through with relief of zero, and the answer's vatReliefMinor shows that.
    const bool relief = askRelief && vatRegistered(tx, scope->businessId);
    if (relief) {
      // When relief was asked for and its timing fails, the whole write-off is refused and not
      // carried out without relief. The user can send it again without the request and claim later
      // through claimBadDebtRelief.
      if (auto problem = books::reliefTimingProblem({s.invoicedOn, date, furnished})) return projectRefusal(*problem);
    }
    // The whole open balance is written off; the caller cannot choose a part. An invoice of 11500
    // with 1500 already paid gives 10000 here.
    const std::int64_t amount = s.standing.balanceMinor;
    // The share is worked on the amount written off against the invoice's full total and its VAT,
    // so VAT in the part the customer did pay is not claimed back.
    const std::int64_t reliefMinor = relief ? books::proportionalShare(amount, invoice->grandTotal, invoice->vatTotal) : 0;
    NewBadDebt d;
    // The id is made before the row exists because the journal, posted first, carries it as its
    // source. The row then takes the journal's entry id, so each points to the other.
    d.id = data::newId();
    const std::string entry = tx.accounting.post(
        books::badDebtWriteOffJournal(
            {date, scope->branchId, "Invoice " + s.invoiceNo + " written off: " + reason, d.id, amount, reliefMinor}),
        scope->businessId, scope->staffId);
    d.businessId = scope->businessId;
    d.saleId = saleId;
    d.customerId = invoice->customerId;
    d.writtenOffOn = date;
    d.currency = s.currency;
    d.amountMinor = amount;
    d.vatReliefMinor = reliefMinor;
    d.reason = reason;
    d.entryId = entry;
    // Two people are kept: the one whose PIN allowed the write-off and the one who was logged in
    // and entered it. They may be the same person.
    d.approvedBy = approver->id;
    d.createdBy = scope->staffId;
    tx.projects.insertBadDebt(d);
    return json{{"ok", true}, {"amountMinor", amount}, {"vatReliefMinor", reliefMinor}};
  });
}

// claimBadDebtRelief({badDebtId, date, returnFurnished}) → {ok, vatReliefMinor} or {ok false, error}.
json claimBadDebtRelief(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = projectScope(*st);
  if (!st->ctx || !scope) return projectRefusal(PROJECTS_MONEY_NO_BUSINESS_OPEN);
  const json& given = args::at(arguments, 0);
  const std::string today = data::localDate(store.clock().now());
  const std::string date = dateOr(given, today);
  if (!data::isCalendarDate(date)) return projectRefusal("Give the claim a date.");
  const bool furnished = args::flag(given, "returnFurnished").value_or(false);
  return inOneTransaction(*st, [&](MoneyServices& tx) -> json {
    if (!vatRegistered(tx, scope->businessId)) return projectRefusal("Only a business registered for VAT claims relief.");
    const auto b = ownBadDebt(tx, scope->businessId, args::textOr(given, "badDebtId"));
    if (!b) return projectRefusal(WRITE_OFF_GONE);
    if (b->undoneOn) return projectRefusal("That write off was undone.");
    // Relief can show in two ways. writeOffInvoice fills in an amount without giving a claim date,
    // and a later claim is recorded through setRelief with its date. Either one bars a second
    // claim, and the sentence falls back to the write-off's date when there is no claim date.
    if (b->reliefClaimedOn || b->vatReliefMinor > 0) {
      return projectRefusal("Relief was already claimed on " + shownDate(b->reliefClaimedOn.value_or(b->writtenOffOn)) + ".");
    }
    if (date < b->writtenOffOn) {
      return projectRefusal("Relief cannot be claimed before the write off, " + shownDate(b->writtenOffOn) + ".");
    }
    const auto invoice = invoiceOf(tx, scope->businessId, b->saleId);
    if (!invoice) return projectRefusal("The invoice could not be found.");
    if (auto problem = settledDateProblem(tx, scope->businessId, date, today)) return projectRefusal(*problem);
    // The timing is measured from the invoice's date to the date of this claim, not to the date of
    // the write-off. A claim refused now can therefore pass with a later date.
    if (auto problem = books::reliefTimingProblem({invoice->standing.invoicedOn, date, furnished})) {
      return projectRefusal(*problem);
    }
    // Money that has come in since is taken off first, so relief covers only what is still lost.
    // With 10000 written off and 4000 recovered, the share is worked on 6000.
    const std::int64_t stillWrittenOff = b->amountMinor - recoveredOn(tx, b->id);
    const std::int64_t relief = books::proportionalShare(stillWrittenOff, invoice->grandTotal, invoice->vatTotal);
    // Reached when the invoice carried no VAT or when the whole debt has been recovered. It stops
    // a journal of zero from being posted.
    if (relief <= 0) return projectRefusal("There is no VAT in what is still written off.");
    const std::string entry = tx.accounting.post(
        books::badDebtReliefJournal({date, scope->branchId,
                                     "Bad debt relief on invoice " + invoice->standing.invoiceNo + ", section 22(1)",
                                     b->id, relief}),
        scope->businessId, scope->staffId);
    // The journal is already posted at this point. If the write-off does not take the relief, the
    // throw rolls that journal back; returning the refusal would leave it in the books with no
    // claim behind it.
    if (!tx.projects.setRelief(b->id, relief, date, entry)) throw Refused("Relief was already claimed on this write off.");
    return json{{"ok", true}, {"vatReliefMinor", relief}};
  });
}

// recoverBadDebt({badDebtId, date, amountMinor, method, reference?}) → {ok, outputTaxMinor} or
// {ok false, error}.
json recoverBadDebt(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = projectScope(*st);
  if (!st->ctx || !scope) return projectRefusal(PROJECTS_MONEY_NO_BUSINESS_OPEN);
  const json& given = args::at(arguments, 0);
  const auto amount = centsAboveZero(given, "amountMinor");
  if (!amount) return projectRefusal(ABOVE_ZERO);
  const std::string today = data::localDate(store.clock().now());
  const std::string date = dateOr(given, today);
  if (!data::isCalendarDate(date)) return projectRefusal("Give the money received a date.");
  const auto reference = args::text(given, "reference");
  if (auto problem = data::textProblem("reference", reference)) return projectRefusal(*problem);
  const std::string method = args::textOr(given, "method");
  // Banked on or before a signed-off reconciliation's date: taken only when confirmed by somebody
  // who may do the accounting, and the sign-off is then broken.
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, given);
  return inOneTransaction(*st, [&](MoneyServices& tx) -> json {
    const auto b = ownBadDebt(tx, scope->businessId, args::textOr(given, "badDebtId"));
    if (!b) return projectRefusal(WRITE_OFF_GONE);
    // Undoing put the debt back on the invoice, so money received now belongs in
    // recordInvoicePayment. Taken here it would leave the invoice still showing as owed.
    if (b->undoneOn) {
      return projectRefusal(
          "That write off was undone, so the debt is back on the account. Take the payment against the invoice.");
    }
    if (date < b->writtenOffOn) {
      return projectRefusal("Money cannot be recovered before the write off, " + shownDate(b->writtenOffOn) + ".");
    }
    if (auto problem = settledDateProblem(tx, scope->businessId, date, today)) return projectRefusal(*problem);
    std::int64_t taxBefore = 0;
    const std::int64_t before = recoveredOn(tx, b->id, &taxBefore);
    // What may still come in is the amount written off less all earlier recoveries. With 10000
    // written off and 7000 recovered, 3000 is accepted and 3001 is refused.
    const std::int64_t unrecovered = b->amountMinor - before;
    if (*amount > unrecovered) {
      // The lower limit of zero is for the sentence only, so that it cannot show a negative
      // amount.
      return projectRefusal("Only " + data::formatMoney(std::max<std::int64_t>(0, unrecovered), b->currency) + " of the " +
                            data::formatMoney(b->amountMinor, b->currency) + " written off is still unrecovered.");
    }
    // Output tax depends on the relief that was claimed. The earlier recoveries and the tax
    // already given back on them go in beside this amount, so the new figure is worked out with
    // the earlier ones in view and not from this receipt alone.
    const std::int64_t outputTax = books::recoveryOutputTax({b->vatReliefMinor, b->amountMinor, *amount, before, taxBefore});
    const auto invoice = invoiceOf(tx, scope->businessId, b->saleId);
    // A recovery does not depend on the invoice still being found. Without it, the memo names the
    // first eight characters of the sale id.
    const std::string invoiceNo = invoice ? invoice->standing.invoiceNo : b->saleId.substr(0, 8);
    std::string memo = "Recovered on invoice " + invoiceNo + ", written off " + shownDate(b->writtenOffOn);
    if (outputTax > 0) memo += ", output tax under section 22(3)";
    NewRecovery v;
    // As with a write-off, the id comes first so that the journal can carry it, and the row is
    // inserted last with the journal's entry id.
    v.id = data::newId();
    const std::string entry = tx.accounting.post(
        books::badDebtRecoveryJournal({date, scope->branchId, memo, v.id, method, *amount, outputTax}),
        scope->businessId, scope->staffId);
    v.businessId = scope->businessId;
    v.badDebtId = b->id;
    v.saleId = b->saleId;
    v.customerId = b->customerId;
    v.receivedOn = date;
    v.currency = b->currency;
    v.amountMinor = *amount;
    v.outputTaxMinor = outputTax;
    v.method = method;
    if (reference && !base::trim(*reference).empty()) v.reference = base::trimmed(*reference);
    v.entryId = entry;
    v.createdBy = scope->staffId;
    tx.projects.insertRecovery(v);
    return json{{"ok", true}, {"outputTaxMinor", outputTax}};
  });
}

// undoWriteOff({badDebtId, date, reason}) → {ok} or {ok false, error}.
json undoWriteOff(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto scope = projectScope(*st);
  if (!st->ctx || !scope) return projectRefusal(PROJECTS_MONEY_NO_BUSINESS_OPEN);
  const json& given = args::at(arguments, 0);
  const std::string reason = base::trimmed(args::textOr(given, "reason")).substr(0, MAX_REASON_CHARS);
  // Only a blank reason is refused here. No approver's PIN is asked for, unlike writing off.
  if (reason.empty()) return projectRefusal("Say why the write off is being undone.");
  if (auto problem = data::textProblem("reason", reason, data::TextLines::Many)) return projectRefusal(*problem);
  const std::string today = data::localDate(store.clock().now());
  const std::string date = dateOr(given, today);
  if (!data::isCalendarDate(date)) return projectRefusal("Give the undo a date.");
  return inOneTransaction(*st, [&](MoneyServices& tx) -> json {
    const auto b = ownBadDebt(tx, scope->businessId, args::textOr(given, "badDebtId"));
    if (!b) return projectRefusal(WRITE_OFF_GONE);
    if (b->undoneOn) return projectRefusal("It was already undone on " + shownDate(*b->undoneOn) + ".");
    if (date < b->writtenOffOn) {
      return projectRefusal("It cannot be undone before it was written off, " + shownDate(b->writtenOffOn) + ".");
    }
    // One recovery of any size is enough to block the undo. Undoing would put the full debt back
    // on the invoice although part of it has been received and posted as recovered.
    if (tx.db.queryOne("SELECT 1 AS n FROM bad_debt_recovery WHERE bad_debt_id = ?1 LIMIT 1", {b->id})) {
      return projectRefusal(
          "Money has already been recovered on this write off, so it was not made in error. Take any further "
          "payment as a recovery too.");
    }
    // Read before anything is posted, so a missing entry can still be answered with a plain
    // return. The reversal below is built from this copy of the original journal.
    const auto original = b->entryId ? tx.accounting.journalAsDraft(*b->entryId) : std::nullopt;
    if (!original) return projectRefusal("The entry that wrote it off could not be found, so nothing was changed.");
    if (auto problem = settledDateProblem(tx, scope->businessId, date, today)) return projectRefusal(*problem);
    // The reversal takes the date given for the undo, not the date of the write-off, so the month
    // of the original entry keeps its figures.
    const std::string undoEntry = tx.accounting.postReversal(
        books::reversalJournal(*original, {date, "bad_debt", "Write off undone: " + reason, b->id}), scope->businessId,
        scope->staffId, *b->entryId);
    // Relief claimed later has a journal of its own; relief given with the write-off went back
    // with the write-off's own reversal.
    if (b->reliefEntryId && *b->reliefEntryId != *b->entryId) {
      // Without this second reversal a later claim would stay in the books after the debt was
      // restored. The two ids are compared because a write-off with relief inside it may name one
      // entry for both, and that entry must not be reversed twice.
      const auto relief = tx.accounting.journalAsDraft(*b->reliefEntryId);
      // The write-off's reversal is already posted, so this has to be thrown. The undo happens as
      // a whole or not at all.
      if (!relief) throw Refused("The entry that claimed its relief could not be found, so nothing was changed.");
      tx.accounting.postReversal(
          books::reversalJournal(*relief, {date, "bad_debt", "Relief given back, write off undone: " + reason, b->id}),
          scope->businessId, scope->staffId, *b->reliefEntryId);
    }
    // Marking comes last because it stores the reversal's entry id. If the write-off turns out to
    // be marked already, the throw takes back every reversal posted above.
    if (!tx.projects.markUndone(b->id, date, scope->staffId, reason, undoEntry)) {
      throw Refused("It was already undone.");
    }
    return json{{"ok", true}};
  });
}

}  // namespace kestro::contracting
