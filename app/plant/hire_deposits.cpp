// Deposits on a hire: the hire service's rows, and taking and paying back with their journals.
#include "app/plant/hire_deposits.h"

#include <algorithm>
#include <string_view>

#include "app/books/accounting_service.h"
#include "app/books/journal_draft.h"
#include "app/books/ledgers.h"
#include "app/books/posting_rules.h"
#include "app/data/ids.h"
#include "app/plant/charges.h"

namespace kestro::plant {

namespace {

using data::Row;
using data::Value;

// Binds none as SQL NULL, so an entry or day that is not there yet stays distinct from an empty
// text.
Value depositOrNull(const OptText& v) { return v ? Value(*v) : data::null(); }

// Both SELECTs share this list and readDeposit picks the values by name, so a column added to one
// must be added to the other. The INSERT spells out its own list.
constexpr const char* DEPOSIT_COLUMNS =
    "id, business_id, dispatch_id, customer_id, received_on, amount_minor, paid_from, entry_id, applied_minor, "
    "applied_sale_id, refunded_minor, refunded_on, refund_entry_id, status, created_at, created_by";

// Columns other than id are read as optional. A missing status reads as "held", so such a row can
// still be applied or paid back while money is left on it.
HireDeposit readDeposit(const Row& r) {
  HireDeposit d;
  d.id = r.text("id");
  d.businessId = r.optText("business_id").value_or("");
  d.dispatchId = r.optText("dispatch_id").value_or("");
  d.customerId = r.optText("customer_id").value_or("");
  d.receivedOn = r.optText("received_on").value_or("");
  d.amountMinor = r.optInteger("amount_minor").value_or(0);
  d.paidFrom = r.optText("paid_from").value_or("");
  d.entryId = r.optText("entry_id");
  d.appliedMinor = r.optInteger("applied_minor").value_or(0);
  d.appliedSaleId = r.optText("applied_sale_id");
  d.refundedMinor = r.optInteger("refunded_minor").value_or(0);
  d.refundedOn = r.optText("refunded_on");
  d.refundEntryId = r.optText("refund_entry_id");
  d.status = r.optText("status").value_or("held");
  d.createdAt = r.optText("created_at");
  d.createdBy = r.optText("created_by");
  return d;
}

// A deposit moves real money, so it comes from or goes to a till, the bank or mobile money,
// never "on credit".
bool isDepositPaidFrom(std::string_view paidFrom) {
  return paidFrom == "cash" || paidFrom == "bank" || paidFrom == "mobile";
}

// The liability every hire deposit is held in.
std::string depositHeldAccount() { return std::string(books::tenderAccount("deposit", std::string_view("2170"))); }

// The account is taken without testing that there is one, so paidFrom must have passed
// isDepositPaidFrom first, as both taking and refunding make sure.
std::string depositMoneyAccount(std::string_view paidFrom) { return std::string(*books::paidFromAccount(paidFrom)); }

// Taking, applying and refunding all post through here, so no deposit journal reaches the books
// without the balance check. The entry id it returns ties the deposit or receipt to its journal.
std::string postDepositJournal(data::DbHandle& tx, const PlantScope& scope, books::JournalDraft draft) {
  books::assertBalanced(draft);
  return books::AccountingService(tx).post(draft, scope.businessId, scope.staffId);
}

// A deposit of 200000 minor units into the bank debits the bank's account and credits the held
// account by the same amount. It is a debt to the customer, not income, until it is applied.
books::JournalDraft hireDepositJournal(const HireDeposit& d, const std::string& dn, const OptText& branchId) {
  books::JournalDraft j;
  j.date = d.receivedOn;
  j.memo = "Hire deposit on " + dn;
  j.source = "contract";
  j.source_id = d.id;
  j.branch_id = branchId;
  j.lines.push_back(books::debitLine(depositMoneyAccount(d.paidFrom), d.amountMinor, "Deposit received"));
  j.lines.push_back(books::creditLine(depositHeldAccount(), d.amountMinor, "Held for the customer"));
  return j;
}

// The taking journal turned round, for the amount passed in and not d.amountMinor, since part may
// already have gone to an invoice. The money may leave by another way than it came.
books::JournalDraft depositRefundJournal(const HireDeposit& d, const std::string& date, std::int64_t amount,
                                         const std::string& paidFrom, const OptText& branchId) {
  books::JournalDraft j;
  j.date = date;
  j.memo = "Hire deposit paid back";
  j.source = "contract";
  j.source_id = d.id;
  j.branch_id = branchId;
  j.lines.push_back(books::debitLine(depositHeldAccount(), amount, "Deposit paid back"));
  j.lines.push_back(books::creditLine(depositMoneyAccount(paidFrom), amount, "Paid to the customer"));
  return j;
}

// Moves the amount from the held account to the customer's invoice. No till or bank account
// appears, because the money came in when the deposit was taken.
books::JournalDraft depositAppliedJournal(const HireDeposit& d, const FinalHireSale& sale, std::int64_t amount,
                                          const OptText& branchId) {
  books::JournalDraft j;
  j.date = sale.saleDay;
  j.memo = "Deposit applied to " + sale.invoiceMemo;
  j.source = "contract";
  j.source_id = d.id;
  j.branch_id = branchId;
  j.lines.push_back(books::debitLine(depositHeldAccount(), amount, "Deposit set against the invoice"));
  j.lines.push_back(books::creditLine("1100", amount, "Paid from the deposit held"));
  return j;
}

}  // namespace

// Sets the note's held deposits against its invoice, earliest first, and returns the total used.
// With an invoice of 1500 and deposits of 1000 and 800, the first gives 1000 and the second 500;
// the second stays held with 300 to pay back.
std::int64_t applyHireDeposits(data::DbHandle& tx, const PlantScope& scope, const FinalHireSale& sale) {
  HireService svc(tx);
  std::int64_t left = sale.totalMinor;
  std::int64_t applied = 0;
  for (HireDeposit& d : svc.deposits(scope.businessId)) {
    if (d.dispatchId != sale.dispatchId || d.status != "held") continue;
    const std::int64_t amount = std::min(d.stillHeldMinor(), left);
    // Passes over a deposit with nothing left, and all the remaining ones once the invoice is
    // covered.
    if (amount <= 0) continue;
    // Posted before the receipt, which carries the entry's id. A books::AccountingError is not
    // turned into a refusal here, since earlier deposits in the loop may already be written; it
    // goes on to the caller.
    const std::string entryId = postDepositJournal(tx, scope, depositAppliedJournal(d, sale, amount, scope.branchId));
    books::NewCustomerReceipt receipt;
    receipt.businessId = scope.businessId;
    receipt.branchId = scope.branchId;
    receipt.customerId = sale.customerId;
    receipt.date = sale.saleDay;
    receipt.currency = sale.currency;
    receipt.amountMinor = amount;
    receipt.method = "deposit";
    receipt.reference = sale.dnNumber;
    receipt.memo = "Hire deposit applied to " + sale.invoiceMemo;
    receipt.entryId = entryId;
    receipt.staffId = scope.staffId;
    receipt.saleId = sale.saleId;
    books::LedgersService(tx).recordCustomerReceipt(receipt);
    d.appliedMinor += amount;
    d.appliedSaleId = sale.saleId;
    // Applied and refunded parts together use up a deposit. Until they reach the full amount it
    // keeps its status, so refundHireDeposit can still pay back the rest.
    if (d.appliedMinor + d.refundedMinor >= d.amountMinor) d.status = "applied";
    svc.updateDeposit(d);
    left -= amount;
    applied += amount;
  }
  return applied;
}

// applyHireDeposits uses deposits in this order. The creation time and id settle ties within a
// day, so the same rows come back in the same order.
std::vector<HireDeposit> HireService::deposits(const std::string& businessId) {
  std::vector<HireDeposit> out;
  for (const Row& r : db_.query(std::string("SELECT ") + DEPOSIT_COLUMNS +
                                    " FROM hire_deposit WHERE business_id = ?1 ORDER BY received_on, created_at, id",
                                {businessId})) {
    out.push_back(readDeposit(r));
  }
  return out;
}

// Looks up by id alone, across businesses, so the caller must compare businessId as
// refundHireDeposit does.
std::optional<HireDeposit> HireService::deposit(const std::string& id) {
  auto r = db_.queryOne(std::string("SELECT ") + DEPOSIT_COLUMNS + " FROM hire_deposit WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return readDeposit(*r);
}

// The creation time and staff come from the clock and staffId, not from d, so whatever d holds in
// createdAt and createdBy is ignored.
void HireService::insertDeposit(const HireDeposit& d, const OptText& staffId) {
  db_.run(
      "INSERT INTO hire_deposit (id, business_id, dispatch_id, customer_id, received_on, amount_minor, paid_from, "
      "entry_id, applied_minor, applied_sale_id, refunded_minor, refunded_on, refund_entry_id, status, created_at, "
      "created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
      {d.id, d.businessId, d.dispatchId, d.customerId, d.receivedOn, d.amountMinor, d.paidFrom,
       depositOrNull(d.entryId), d.appliedMinor, depositOrNull(d.appliedSaleId), d.refundedMinor,
       depositOrNull(d.refundedOn), depositOrNull(d.refundEntryId), d.status, data::nowIso(db_),
       depositOrNull(staffId)});
}

// Writes only what applying and refunding change. The amount, customer, day received and first
// entry stay as inserted, even if d differs.
void HireService::updateDeposit(const HireDeposit& d) {
  db_.run(
      "UPDATE hire_deposit SET applied_minor = ?2, applied_sale_id = ?3, refunded_minor = ?4, refunded_on = ?5, "
      "refund_entry_id = ?6, status = ?7 WHERE id = ?1",
      {d.id, d.appliedMinor, depositOrNull(d.appliedSaleId), d.refundedMinor, depositOrNull(d.refundedOn),
       depositOrNull(d.refundEntryId), d.status});
}

// The customer is taken from the dispatch note and not from the input, so a deposit cannot be put
// under someone other than the hirer.
WriteResult takeHireDeposit(data::DbHandle& tx, const PlantScope& scope, const std::string& dispatchId,
                            const DepositInput& in) {
  auto note = EquipmentService(tx).dispatch(dispatchId);
  if (!note || note->businessId != scope.businessId) {
    return WriteResult::refused("That dispatch note could no longer be found.");
  }
  if (note->destKind != "customer" || !note->customerId) {
    return WriteResult::refused("A deposit is taken on a hire to a customer.");
  }
  if (!isIsoDay(in.date)) return WriteResult::refused("Give the date it was received.");
  if (!in.amountMinor.given || !in.amountMinor.whole || in.amountMinor.value <= 0) {
    return WriteResult::refused("Give the deposit, such as 2,000.00.");
  }
  if (!isDepositPaidFrom(in.paidFrom)) {
    return WriteResult::refused("Say how it was paid: cash, into the bank, or mobile money.");
  }
  HireDeposit d;
  // The id is made before the journal because the journal names the deposit as its source.
  d.id = data::newId();
  d.businessId = scope.businessId;
  d.dispatchId = dispatchId;
  d.customerId = *note->customerId;
  d.receivedOn = in.date;
  d.amountMinor = in.amountMinor.value;
  d.paidFrom = in.paidFrom;
  try {
    // Posting comes before the insert, so when the books refuse there is no deposit row to undo,
    // and the stored row carries its entry from the start.
    d.entryId = postDepositJournal(tx, scope, hireDepositJournal(d, note->number, scope.branchId));
  } catch (const books::AccountingError& e) {
    return WriteResult::refused(e.what());
  }
  HireService(tx).insertDeposit(d, scope.staffId);
  return WriteResult::done(d.id);
}

// Pays back all that is still held in one go; there is no part refund. Another call for the same
// deposit then finds nothing held and is refused.
DepositRefund refundHireDeposit(data::DbHandle& tx, const PlantScope& scope, const std::string& depositId,
                                const std::string& date, const std::string& paidFrom) {
  auto refused = [](std::string sentence) { return DepositRefund{false, 0, std::move(sentence)}; };
  HireService svc(tx);
  auto d = svc.deposit(depositId);
  if (!d || d->businessId != scope.businessId) return refused("That deposit could no longer be found.");
  const std::int64_t held = d->stillHeldMinor();
  if (d->status != "held" || held <= 0) return refused("Nothing of that deposit is still held.");
  // Days are "YYYY-MM-DD", so comparing the texts compares the days.
  if (!isIsoDay(date) || date < d->receivedOn) {
    return refused("Give the date it was paid back, on or after it was received.");
  }
  if (!isDepositPaidFrom(paidFrom)) return refused("Say how it was paid back.");
  try {
    // held was read before any field changed, so the journal, the refunded amount and the result
    // all carry the same figure.
    d->refundEntryId = postDepositJournal(tx, scope, depositRefundJournal(*d, date, held, paidFrom, scope.branchId));
  } catch (const books::AccountingError& e) {
    return refused(e.what());
  }
  d->refundedMinor += held;
  d->refundedOn = date;
  // A deposit of 800 with 500 already applied and 300 paid back ends as "applied"; one paid back
  // whole ends as "refunded". Either way it is no longer "held", so applyHireDeposits passes over
  // it.
  d->status = d->appliedMinor > 0 ? "applied" : "refunded";
  svc.updateDeposit(*d);
  return DepositRefund{true, held, ""};
}

}  // namespace kestro::plant
