// The store actions of party accounts: recording money received or paid on account, and the
// customer statement and the payment receipt, each with its A4 page (a party's history and the
// corrections of a settlement are account_history.cpp's). Every write is one transaction on the
// store's open business, whatever a page sends; a party of another business is refused as not
// found.
#include <algorithm>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/ledgers.h"
#include "app/books/posting_rules.h"
#include "app/books/signoffs.h"
#include "app/contracting/projects_service.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/payment_details.h"
#include "app/data/typed_args.h"
#include "app/state/audit.h"
#include "app/state/failure_sentence.h"
#include "app/stock/parties.h"
#include "app/stock/ui/account_documents.h"
#include "app/stock/ui/stock_actions.h"
#include "base/json_args.h"

namespace kestro::stock::actions {

using nlohmann::json;
using state::LegacyAuditEntry;
using state::Store;
using state::StoreState;

namespace {

// A refusal is an ordinary answer with a sentence to show, not an exception. The statement and
// receipt actions below don't use it: they answer null when they can't be built.
json acRefused(std::string sentence) { return json{{"ok", false}, {"error", std::move(sentence)}}; }

std::optional<std::string> acStaff(const StoreState& st) {
  return st.currentStaff ? std::optional<std::string>(st.currentStaff->id) : std::nullopt;
}

// The loaded branch wins; the context's branch is used only when none is loaded. An empty branch
// id there counts as no branch, so an empty string is never passed on as an id.
std::optional<std::string> acBranch(const StoreState& st) {
  if (st.loaded().branch) return st.loaded().branch->id;
  if (st.ctx && st.ctx->existing && !st.ctx->existing->branchId.empty()) return st.ctx->existing->branchId;
  return std::nullopt;
}

// A missing or non-text argument becomes an empty string, so callers need only one check for a bad
// id or date.
std::string acPositional(const json& arguments, std::size_t i) {
  return args::textValue(args::at(arguments, i)).value_or("");
}

// Whole numbers are taken as cents and text as units, so 1250 and "12.50" are the same amount. A
// missing amount gives 0, which is different from null, the answer for something that cannot be
// read.
std::optional<std::int64_t> acAmount(const json& given, const char* key) {
  if (!args::given(given, key)) return 0;
  if (auto whole = args::whole(given[key])) return whole;
  if (given[key].is_string()) {
    try {
      return args::money(given[key]).value_or(0);
    } catch (const std::exception&) {
      // Unreadable text is turned into null here, so the reader's exception never reaches the
      // caller and its own sentence is not shown.
      return std::nullopt;
    }
  }
  // Reached by a number with a fraction of a cent, or by a value that is neither number nor text.
  // It is refused rather than rounded.
  return std::nullopt;
}


// The customer or supplier of this business, by id.
std::optional<std::string> acPartyName(data::DbHandle& db, const std::string& businessId, bool debtors,
                                       const std::string& id) {
  // The answer is null for an empty id, an unknown id and a party of another business alike, so a
  // caller cannot tell from it that the id exists elsewhere.
  if (id.empty()) return std::nullopt;
  if (debtors) {
    const auto c = data::CoreRepository(db).customerById(id);
    if (!c || c->businessId != businessId) return std::nullopt;
    return c->name;
  }
  const auto sup = stock::SupplierService(db).supplierById(id);
  if (!sup || sup->businessId != businessId) return std::nullopt;
  return sup->name;
}

std::string acUnits(std::int64_t cents) { return data::formatMinor(cents); }

// With no business loaded the issuer is empty. A branch's address is handed over only when a
// branch is loaded.
stock::DocumentIssuer acIssuer(const StoreState& st) {
  const auto& business = st.loaded().business;
  if (!business) return {};
  const auto& branch = st.loaded().branch;
  return stock::documentIssuer(*business, branch ? std::optional<std::string>(branch->address) : std::nullopt);
}

// An unset debit or credit goes out as null, not 0, so a page can leave that column blank. The
// amounts stay in minor units.
json acLines(const stock::StatementFigures& f) {
  json lines = json::array();
  for (const stock::StatementLine& l : f.lines) {
    lines.push_back({{"date", l.date},
                     {"reference", l.reference},
                     {"description", l.description},
                     {"debit", l.debit ? json(*l.debit) : json(nullptr)},
                     {"credit", l.credit ? json(*l.credit) : json(nullptr)},
                     {"balance", l.balance}});
  }
  return lines;
}

}  // namespace

// recordSettlement({which, partyId, date, amountMinor, method, reference, memo}) → {ok,
// receiptId?} or {ok false, error}.
json recordSettlement(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return acRefused("No business is open.");
  const json& given = args::at(arguments, 0);
  // Anything but "creditors", including a missing value, means a customer's receipt. This one flag
  // picks the party table, the journal and the ledger record below, so they cannot disagree.
  const bool debtors = args::textOr(given, "which") != "creditors";
  const auto amount = acAmount(given, "amountMinor");
  // Unreadable, missing, zero and negative amounts all end here with the same sentence. Past this
  // line the amount is present and positive, which the dereferences below rely on.
  if (!amount || *amount <= 0) return acRefused("Enter an amount above zero.");
  const std::string partyId = args::textOr(given, "partyId");
  if (partyId.empty()) return acRefused(debtors ? "Choose a customer." : "Choose a supplier.");
  std::string date = args::textOr(given, "date");
  // A blank date means today by the store's clock. The check that follows therefore refuses only a
  // date that was given and is not a real one.
  if (date.empty()) date = data::todayLocal(store.clock());
  if (!data::isCalendarDate(date)) return acRefused("Give the payment a date.");
  const std::string method = args::textOr(given, "method");
  const auto reference = args::text(given, "reference");
  const auto memo = args::text(given, "memo");
  // Dated into a signed-off reconciliation: posted only when the person may do the accounting
  // and confirmed it, and the sign-off is then broken.
  const auto confirmed = books::signOffBreakConfirmed(st->currentStaff, given);
  try {
    return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
      books::AccountingService accounting(tx);
      books::LedgersService ledgers(tx);
      // A party of another business is never settled here, whatever id a page sends.
      if (!acPartyName(tx, *businessId, debtors, partyId)) {
        // This returns normally from inside the transaction, which is harmless only because
        // nothing has been written yet. Keep the check ahead of the posting.
        return acRefused(debtors ? "That customer could not be found." : "That supplier could not be found.");
      }
      const std::string base = ledgers.baseCurrency(*businessId);
      if (debtors) {
        // The journal is posted first because the receipt record stores the id of its entry. Both
        // use the same date, branch, method and amount, which keeps the ledger and the books in
        // step.
        const std::string entry = accounting.post(
            books::customerReceiptJournal({date, acBranch(*st), memo.value_or(""), method, *amount}), *businessId,
            acStaff(*st));
        const books::RecordedReceipt r = ledgers.recordCustomerReceipt(
            {*businessId, acBranch(*st), partyId, date, base, *amount, method, reference, memo, entry, acStaff(*st),
             std::nullopt});
        return json{{"ok", true}, {"receiptId", r.id}};
      }
      const std::string entry = accounting.post(
          books::supplierPaymentJournal({date, acBranch(*st), memo.value_or(""), method, *amount}), *businessId,
          acStaff(*st));
      // The supplier side gives back no id, so its answer has no receiptId.
      ledgers.recordSupplierPayment(
          {*businessId, acBranch(*st), partyId, date, base, *amount, method, reference, memo, entry, acStaff(*st)});
      return json{{"ok", true}};
    });
  } catch (const std::exception& e) {
    // The catch is outside the transaction call, so a failure leaves the callback as an exception
    // before it becomes a refusal. Catching it inside would make a half-done write look like a
    // normal return.
    return acRefused(state::caughtFailure("recordSettlement", e));
  }
}

// customerStatement(customer id, from, to) → the statement with its page {print {html,
// jobName}}, or null. Writes its own audit entry.
json customerStatement(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId || !st->loaded().business) return nullptr;
  const std::string customerId = acPositional(arguments, 0);
  const std::string from = acPositional(arguments, 1);
  const std::string to = acPositional(arguments, 2);
  // The range is compared as text, which relies on year-first, zero-padded dates: "2024-09-30"
  // sorts before "2024-10-01". A single day, with from equal to to, is allowed.
  if (!data::isCalendarDate(from) || !data::isCalendarDate(to) || from > to) return nullptr;
  books::LedgersService ledgers(st->ctx->db());
  const auto customer = data::CoreRepository(st->ctx->db()).customerById(customerId);
  if (!customer || customer->businessId != *businessId) return nullptr;
  const std::string base = ledgers.baseCurrency(*businessId);
  std::vector<books::AccountItem> items;
  for (books::PartyItems& p : ledgers.debtors(*businessId, base)) {
    // The ledger lists every debtor, so this customer's items are picked out by id. A customer who
    // is not in that list still gets a statement, built from no items.
    if (p.id == customerId) items = std::move(p.items);
  }
  stock::CustomerStatement model;
  model.supplier = acIssuer(*st);
  std::string address = customer->addressLine1.value_or("");
  // The comma is added only after a street line: "12 Main Road" and "Harare" give "12 Main Road,
  // Harare", while a city alone stands without a leading comma.
  if (customer->city && !customer->city->empty()) address += (address.empty() ? "" : ", ") + *customer->city;
  model.customer = {customer->name, address.empty() ? std::nullopt : std::optional<std::string>(address), customer->tin,
                    customer->vatNumber, customer->phone};
  model.currency = base;
  model.statementDate = to;
  model.figures = stock::statementRows(std::move(items), from, to);
  model.banking = data::paymentDetailsFor(st->loaded().paymentDetails, "statement");

  // Written after the figures because the detail quotes the closing balance. The early null
  // returns above leave no entry, and each statement built leaves one, whether or not the page is
  // then printed.
  LegacyAuditEntry entry;
  entry.action = "reprint";
  entry.entity = "customer";
  entry.entityId = customer->id;
  entry.detail = "Statement for " + customer->name + ", " + from + " to " + to + ", balance " +
                 acUnits(model.figures.closing) + " " + base;
  state::writeLegacyAudit(st->ctx, businessId, acStaff(*st), entry, store.clock());

  json ageing = json::array();
  for (const stock::AgeingAmount& a : model.figures.ageing) ageing.push_back({{"label", a.label}, {"amount", a.amount}});
  // The figures go out in minor units for the page to lay out, while closingText and printedText
  // are already formatted. All of them, and the printed page, come from the same model.
  return {{"customer", {{"name", model.customer.name}, {"address", model.customer.address ? json(*model.customer.address) : json(nullptr)}}},
          {"currency", base},
          {"statementDate", to},
          {"figures", {{"from", from}, {"to", to}, {"opening", model.figures.opening}, {"lines", acLines(model.figures)},
                       {"closing", model.figures.closing}, {"ageing", std::move(ageing)}, {"unapplied", model.figures.unapplied}}},
          {"closingText", data::formatMoney(model.figures.closing, base)},
          {"printedText", "The statement for " + customer->name + " was sent to print. Balance " +
                              data::formatMoney(model.figures.closing, base) + "."},
          {"print", {{"html", stock::statementHtml(model)}, {"jobName", "Statement " + customer->name}}}};
}

// paymentReceipt(receipt id) → the receipt with its page {print {html, jobName}}, or null.
json paymentReceipt(Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId || !st->loaded().business) return nullptr;
  data::DbHandle& db = st->ctx->db();
  books::LedgersService ledgers(db);
  contracting::ProjectsService projects(db);
  const auto r = projects.receipt(acPositional(arguments, 0));
  // The receipt is looked up by id alone, so this comparison is what keeps another business's
  // receipt from being shown.
  if (!r || r->businessId != *businessId) return nullptr;
  // Amounts are shown in the receipt's own currency, not the business's base currency.
  auto money = [&](std::int64_t v) { return data::formatMoney(v, r->currency); };
  stock::PaymentReceiptModel m;
  m.supplier = acIssuer(*st);
  m.receiptNo = r->receiptNo ? books::receiptNumber(*r->receiptNo) : std::string();
  if (r->correctsId) {
    if (const auto original = projects.receipt(*r->correctsId); original && original->receiptNo) {
      m.replaces = books::receiptNumber(*original->receiptNo);
    }
  }
  // A stored date that is not a calendar date is printed as it stands instead of being formatted.
  m.date = data::isCalendarDate(r->date) ? data::formatDate(r->date) : r->date;
  m.customerName = r->customerName;
  m.amount = money(r->amountMinor);
  m.method = r->method;
  m.reference = r->reference;
  m.receivedBy = r->createdByName;
  // A receipt with no sale, or whose invoice standing is not found, leaves the invoice fields
  // unset, and they go out as null.
  if (r->saleId) {
    if (const auto standing = books::invoiceStandingFor(db, ledgers, *businessId, *r->saleId)) {
      m.invoiceNo = standing->invoiceNo;
      m.invoiceDate = data::isCalendarDate(standing->invoicedOn) ? data::formatDate(standing->invoicedOn) : standing->invoicedOn;
      if (const auto project = projects.forSale(*r->saleId)) m.projectLabel = project->number + ", " + project->name;
      // The figures as they stood just after this receipt: later receipts on the invoice are
      // added back, and only write-offs made before it count as gone.
      std::int64_t later = 0;
      std::int64_t writtenOffBefore = 0;
      if (r->receiptNo) {
        // Later means a higher receipt number, not a later date, so receipts of the same day are
        // still told apart. A receipt without a number skips this and adds nothing back.
        const auto row = db.queryOne(
            "SELECT COALESCE(SUM(amount_minor), 0) AS n FROM customer_receipt WHERE business_id = ?1 AND sale_id = ?2 "
            "AND receipt_no > ?3",
            {*businessId, *r->saleId, *r->receiptNo});
        later = row ? row->integer("n") : 0;
      }
      // Write-offs carry only a date here, so one made on the receipt's own day counts as already
      // gone. Undone ones are left out.
      const auto off = db.queryOne(
          "SELECT COALESCE(SUM(amount_minor), 0) AS n FROM bad_debt WHERE business_id = ?1 AND sale_id = ?2 "
          "AND undone_on IS NULL AND written_off_on <= ?3",
          {*businessId, *r->saleId, r->date});
      writtenOffBefore = off ? off->integer("n") : 0;
      const std::int64_t writtenOffAfter = std::max<std::int64_t>(0, standing->standing.writtenOffMinor - writtenOffBefore);
      // Example in cents: total 100000, balance now 20000, later receipts 30000, written off 10000
      // of which 4000 by the receipt's date. The balance then was 20000 + 30000 + 6000 = 56000,
      // and paid to date is 100000 - 56000 - 4000 = 40000.
      const std::int64_t balance = standing->standing.balanceMinor + later + writtenOffAfter;
      m.invoiceTotal = money(standing->standing.totalMinor);
      m.paidToDate = money(standing->standing.totalMinor - balance - writtenOffBefore);
      m.balance = money(balance);
      // A balance below zero, from an overpaid invoice, counts as settled too.
      m.settled = balance <= 0;
    }
  }
  // Amounts here are finished text with their currency, unlike the statement's minor units, so a
  // page should show them and not calculate with them.
  return {{"receiptNo", m.receiptNo},
          {"replaces", m.replaces ? json(*m.replaces) : json(nullptr)},
          {"customerName", m.customerName},
          {"amount", m.amount},
          {"invoiceNo", m.invoiceNo ? json(*m.invoiceNo) : json(nullptr)},
          {"balance", m.balance ? json(*m.balance) : json(nullptr)},
          {"paidToDate", m.paidToDate ? json(*m.paidToDate) : json(nullptr)},
          {"settled", m.settled},
          {"printedText", "Receipt " + m.receiptNo + " for " + m.customerName + ", " + m.amount + ", was sent to print."},
          {"print", {{"html", stock::paymentReceiptHtml(m)}, {"jobName", "Receipt " + m.receiptNo}}}};
}

}  // namespace kestro::stock::actions
