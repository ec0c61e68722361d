/*
 * Turns the figures of business documents, from sales and purchases to payroll and opening
 * balances, into double-entry drafts. Each rule fills the header through draftOf, picks accounts
 * from the chart's fixed codes, the payment method or the input itself, adds its lines, and passes
 * the draft through balanced. Figures that disagree with each other are therefore caught at that
 * last step, not adjusted; only the opening balances rule closes a gap itself, by taking it to
 * capital. The rules share constant tables but no changing state, so they can be called in any
 * order.
 */
#include "app/books/posting_rules.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <utility>

#include "app/books/chart_of_accounts.h"
#include "app/books/payment_methods.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "base/text.h"

namespace kestro::books {

namespace {

std::string str(std::string_view s) { return std::string(s); }

// An unknown PaidFrom leaves the code empty; the post refuses it as an unknown account code.
std::string paidFromCode(std::string_view paidFrom) {
  return str(paidFromAccount(paidFrom).value_or(""));
}

JournalDraft draftOf(std::string date, std::string memo, std::string source,
                     std::optional<std::string> sourceId, std::optional<std::string> branchId) {
  JournalDraft d;
  d.date = std::move(date);
  d.memo = std::move(memo);
  d.source = std::move(source);
  d.source_id = std::move(sourceId);
  d.branch_id = std::move(branchId);
  return d;
}

// The last step of a rule: the draft is handed on only once assertBalanced has let it through.
JournalDraft balanced(JournalDraft draft) {
  assertBalanced(draft);
  return draft;
}

const SystemAccounts& A = SYSTEM_ACCOUNTS;
const PostingCodes& P = POSTING_CODES;

}  // namespace

// A deposit is handled before the table lookup because its row there has an empty account. The
// code returned comes from the chart, not from depositAccount, so the result does not point into
// the caller's string.
std::string_view tenderAccount(std::string_view method, std::optional<std::string_view> depositAccount) {
  if (method == "deposit") {
    if (depositAccount == A.HIRE_DEPOSITS) return A.HIRE_DEPOSITS;
    if (depositAccount == A.CLIENT_ADVANCES) return A.CLIENT_ADVANCES;
    throw std::invalid_argument(
        "A deposit can pay only from the account it was held in: Hire Deposits Held or Advances from Clients.");
  }
  // m is a local copy, but its account views a string literal and so outlives it.
  if (const auto m = paymentMethod(method)) return m->account;
  // An id that is not in the table lands here too instead of failing.
  return A.OTHER_RECEIPTS;
}

bool isPaidFrom(std::string_view paidFrom) {
  return std::find(PAID_FROM.begin(), PAID_FROM.end(), paidFrom) != PAID_FROM.end();
}

// This chain and PAID_FROM are separate lists. A value added to one needs adding to the other, or
// isPaidFrom will accept a value that has no account here.
std::optional<std::string_view> paidFromAccount(std::string_view paidFrom) {
  if (paidFrom == "cash") return A.CASH;
  if (paidFrom == "bank") return A.BANK;
  if (paidFrom == "mobile") return A.MOBILE_MONEY;
  if (paidFrom == "payable") return A.PAYABLES;
  return std::nullopt;
}

// Posts the takings, the change, whatever is still owed, the income and the cost of the goods. For
// a subtotal of 10000, VAT of 1500 and 12000 in cash with 500 change, cash is debited 12000 and
// credited 500, nothing is owing, and sales and VAT are credited 10000 and 1500. Had only 5000
// been paid, receivables would take 6500.
JournalDraft saleJournal(const SaleInput& in) {
  JournalDraft d = draftOf(in.date, in.memo.value_or("Sale"), "sale", in.saleId, in.branchId);
  std::int64_t tendered = 0;
  for (const SalePayment& p : in.payments) {
    tendered += p.amount;
    if (p.amount <= 0) continue;
    JournalDraftLine line = debitLine(str(tenderAccount(p.method, p.depositAccount)), p.amount, "Tendered: " + p.method);
    // The line's amount is already in the base currency. The foreign leg is extra detail, attached
    // only when both the currency and a nonzero amount are known.
    if (p.currency && p.fcAmount && *p.fcAmount != 0) {
      line.currency = p.currency;
      line.fc_amount = p.fcAmount;
    }
    d.lines.push_back(std::move(line));
  }
  // Change leaves from cash whatever the customer paid with, as a line of its own, so the full
  // amount tendered stays visible.
  if (in.changeDue > 0) {
    JournalDraftLine line = creditLine(str(A.CASH), in.changeDue, "Change given");
    if (in.changeCurrency && in.changeFcAmount && *in.changeFcAmount != 0) {
      line.currency = in.changeCurrency;
      // Foreign amounts carry a sign: positive for money coming in, negative for money going out.
      line.fc_amount = -*in.changeFcAmount;
    }
    d.lines.push_back(std::move(line));
  }
  // A negative changeDue counts as 0, matching the test above that gives it no line.
  const std::int64_t paid = tendered - std::max<std::int64_t>(0, in.changeDue);
  const std::int64_t owing = in.grandTotal - paid;
  // Overpayment without change gets no line, so the debits exceed the credits and the balance
  // check is left to catch it.
  if (owing > 0) d.lines.push_back(debitLine(str(A.RECEIVABLES), owing, "Balance owing"));
  if (in.subtotal != 0) d.lines.push_back(creditLine(str(A.SALES), in.subtotal, "Sales (net of VAT)"));
  if (in.vatTotal != 0) d.lines.push_back(creditLine(str(A.VAT_OUTPUT), in.vatTotal, "Output VAT"));
  // This pair balances by itself, so it cannot hide or cause a gap in the sale's own lines.
  if (in.cogs > 0) {
    d.lines.push_back(debitLine(str(A.COGS), in.cogs, "Cost of goods sold"));
    d.lines.push_back(creditLine(str(A.INVENTORY), in.cogs, "Stock released"));
  }
  return balanced(std::move(d));
}

// Runs a sale backwards, except that the net amount goes to sales returns and leaves the sales
// account untouched. There is no receivable line to absorb a shortfall: a net refund of 10000 with
// VAT of 1500 needs payments of 11500.
JournalDraft refundJournal(const RefundInput& in) {
  JournalDraft d = draftOf(in.date, in.memo.value_or("Refund"), "refund", in.refundId, in.branchId);
  if (in.netRefund != 0) d.lines.push_back(debitLine(str(A.SALES_RETURNS), in.netRefund, "Sales return (net)"));
  if (in.vatRefund != 0) d.lines.push_back(debitLine(str(A.VAT_OUTPUT), in.vatRefund, "Output VAT reversed"));
  for (const RefundPayment& p : in.payments) {
    if (p.amount > 0) {
      d.lines.push_back(creditLine(str(tenderAccount(p.method, p.depositAccount)), p.amount, "Refunded: " + p.method));
    }
  }
  if (in.cogsRestored > 0) {
    d.lines.push_back(debitLine(str(A.INVENTORY), in.cogsRestored, "Stock returned"));
    d.lines.push_back(creditLine(str(A.COGS), in.cogsRestored, "Cost of sale reversed"));
  }
  return balanced(std::move(d));
}

// All three conditions must hold, and a supplier number made only of spaces counts as missing.
bool inputVatClaimable(bool vatRegistered, bool charged, std::string_view supplierVatNumber) {
  return vatRegistered && charged && !base::trim(supplierVatNumber).empty();
}

// Groups the lines by account, adding VAT that cannot be claimed to the cost. Two lines on one
// code, net 100 with claimable VAT of 15 and net 50 with unclaimable VAT of 7, give a debit of 157
// to that code, 15 to input VAT and a credit of 172.
JournalDraft expenseInvoiceJournal(const ExpenseInvoiceInput& in) {
  if (in.lines.empty()) throw AccountingError("An expense invoice needs at least one line");
  JournalDraft d = draftOf(in.date, in.memo, "expense", in.documentId, in.branchId);

  struct Group {
    std::string code;
    std::int64_t amount = 0;
    std::optional<std::string> memo;
  };
  std::vector<Group> groups;  // a handful of codes: a linear search keeps first-seen order simply
  std::int64_t claimableVat = 0;
  std::int64_t gross = 0;
  for (const ExpenseInvoiceLine& line : in.lines) {
    Group* group = nullptr;
    for (Group& g : groups) {
      if (g.code == line.accountCode) group = &g;
    }
    // emplace_back may move the groups, so the pointer is found anew for each line and not kept
    // across turns. The group takes its memo from the first line on that code.
    if (group == nullptr) group = &groups.emplace_back(Group{line.accountCode, 0, line.memo});
    group->amount += line.netAmount + (line.vatClaimable ? 0 : line.vatAmount);
    if (line.vatClaimable) claimableVat += line.vatAmount;
    gross += line.netAmount + line.vatAmount;
  }
  for (Group& g : groups) {
    // Lines that cancel out, such as 40 and -40 on one code, leave no debit.
    if (g.amount != 0) d.lines.push_back(debitLine(g.code, g.amount, g.memo));
  }
  if (claimableVat > 0) d.lines.push_back(debitLine(str(A.VAT_INPUT), claimableVat, "Input VAT"));
  d.lines.push_back(creditLine(paidFromCode(in.paidFrom), gross, "Paid from " + in.paidFrom));
  return balanced(std::move(d));
}

// The credit is the full price either way; only the debits differ. Net 200 with VAT of 30 puts 200
// in inventory and 30 in input VAT when claimable, or all 230 in inventory when not.
JournalDraft stockPurchaseJournal(const StockPurchaseInput& in) {
  JournalDraft d = draftOf(in.date, in.memo, "purchase", in.purchaseId, in.branchId);
  d.lines.push_back(debitLine(str(A.INVENTORY), in.netAmount + (in.vatClaimable ? 0 : in.vatAmount), in.memo));
  if (in.vatClaimable && in.vatAmount > 0) {
    d.lines.push_back(debitLine(str(A.VAT_INPUT), in.vatAmount, "Input VAT"));
  }
  d.lines.push_back(creditLine(paidFromCode(in.paidFrom), in.netAmount + in.vatAmount,
                               "Paid from " + in.paidFrom));
  return balanced(std::move(d));
}

JournalDraft stockAdjustmentJournal(const StockAdjustmentInput& in) {
  JournalDraft d = draftOf(in.date, in.memo, "adjustment", in.adjustmentId, in.branchId);
  // The sign picks the direction and the lines carry the positive size: -30 debits stock
  // adjustment 30 and credits inventory 30.
  if (in.valueDelta < 0) {
    const std::int64_t shortage = -in.valueDelta;
    d.lines.push_back(debitLine(str(A.STOCK_ADJUSTMENT), shortage, "Stock shortage"));
    d.lines.push_back(creditLine(str(A.INVENTORY), shortage, in.memo));
  } else {
    d.lines.push_back(debitLine(str(A.INVENTORY), in.valueDelta, in.memo));
    d.lines.push_back(creditLine(str(A.STOCK_ADJUSTMENT), in.valueDelta, "Stock surplus"));
  }
  return balanced(std::move(d));
}

namespace {

// Used by both the check and the build, so they agree on which lines count. The pointers lead into
// in.lines and hold only while that input lives unchanged. Negative amounts are kept, so that
// manualJournalProblem can report them.
std::vector<const ManualJournalLine*> countedLines(const ManualJournalInput& in) {
  std::vector<const ManualJournalLine*> counted;
  for (const ManualJournalLine& line : in.lines) {
    if (!line.accountCode.empty() && (line.debitMinor != 0 || line.creditMinor != 0)) {
      counted.push_back(&line);
    }
  }
  return counted;
}

}  // namespace

// Answers the first problem found, or nothing when the entry can be posted. The order matters:
// later checks rely on each counted line having exactly one side filled, with a positive amount.
std::optional<std::string> manualJournalProblem(const ManualJournalInput& in) {
  // A date that is not a real day would sort and file the entry nowhere.
  if (!data::isCalendarDate(base::trimmed(in.date))) return "Give the entry a date.";
  if (base::trim(in.memo).empty()) {
    return "Say what the entry is for. In six months the memo is the only explanation there is.";
  }
  const std::vector<const ManualJournalLine*> lines = countedLines(in);
  for (const ManualJournalLine* line : lines) {
    if (line->debitMinor != 0 && line->creditMinor != 0) {
      return "A line is either a debit or a credit, never both. Split it into two lines.";
    }
  }
  for (const ManualJournalLine* line : lines) {
    if (line->debitMinor < 0 || line->creditMinor < 0) {
      return "Amounts are never negative. To reverse a line, put it on the other side.";
    }
  }
  if (lines.size() < 2) {
    return "A journal needs at least two lines: something debited and something credited.";
  }
  std::set<std::string> debited;
  std::set<std::string> credited;
  // One side of each line is known to be 0 by now, so the debit alone tells which set the account
  // belongs in.
  for (const ManualJournalLine* line : lines) {
    (line->debitMinor != 0 ? debited : credited).insert(line->accountCode);
  }
  for (const ManualJournalLine* line : lines) {
    // The same account may appear on several lines as long as they are all on one side.
    if (debited.count(line->accountCode) && credited.count(line->accountCode)) {
      return "Account " + line->accountCode +
             " is both debited and credited in the same entry, which nets to nothing. Post the "
             "difference on one side, or use two entries.";
    }
  }
  std::int64_t debits = 0;
  std::int64_t credits = 0;
  for (const ManualJournalLine* line : lines) {
    debits += line->debitMinor;
    credits += line->creditMinor;
  }
  // Two debits and no credit pass the line count above but are stopped here. Debits of 500 against
  // credits of 450 are reported as out by 50, whichever side is larger.
  if (debits != credits) {
    return "The entry is out of balance by " + data::formatMinor(std::llabs(debits - credits)) +
           ". Debits " + data::formatMinor(debits) + ", credits " + data::formatMinor(credits) + ".";
  }
  return std::nullopt;
}

// Runs the full check itself, so a caller that skipped manualJournalProblem still gets the same
// sentence, as an exception.
JournalDraft manualJournal(const ManualJournalInput& in) {
  if (auto problem = manualJournalProblem(in)) throw AccountingError(*problem);
  JournalDraft d = draftOf(in.date, base::trimmed(in.memo), in.source.value_or("manual"), std::nullopt,
                           in.branchId);
  for (const ManualJournalLine* line : countedLines(in)) {
    std::optional<std::string> memo;
    if (line->memo) {
      // A memo of nothing but spaces is stored as no memo.
      std::string trimmed = base::trimmed(*line->memo);
      if (!trimmed.empty()) memo = std::move(trimmed);
    }
    d.lines.push_back(JournalDraftLine{line->accountCode, line->debitMinor, line->creditMinor,
                                       std::move(memo), std::nullopt, std::nullopt});
  }
  return balanced(std::move(d));
}

JournalDraft customerReceiptJournal(const CustomerReceiptInput& in) {
  if (in.amountMinor <= 0) throw AccountingError("A receipt must be for more than nothing.");
  // Without this, "payable" would resolve to the payables account and the receipt would post as a
  // debit there, with no money arriving.
  if (in.account == "payable") {
    throw AccountingError(
        "A customer receipt has to arrive somewhere real: cash, bank or mobile money.");
  }
  JournalDraft d = draftOf(in.date, base::trimmed(in.memo), "receipt", std::nullopt, in.branchId);
  d.lines.push_back(debitLine(paidFromCode(in.account), in.amountMinor, "Received"));
  d.lines.push_back(creditLine(str(A.RECEIVABLES), in.amountMinor, "Settling account"));
  return balanced(std::move(d));
}

// Clears the whole debt from receivables and splits it between bad debts and input VAT. Writing
// off 11500 with relief of 1500 debits 10000 and 1500.
JournalDraft badDebtWriteOffJournal(const BadDebtWriteOffInput& in) {
  if (in.amountMinor <= 0) throw AccountingError("There is nothing owed to write off.");
  // Relief equal to the whole amount is refused as well, which keeps the bad debts line above 0.
  if (in.vatReliefMinor < 0 || in.vatReliefMinor >= in.amountMinor) {
    throw AccountingError("The VAT relief has to be part of what is written off.");
  }
  JournalDraft d = draftOf(in.date, base::trimmed(in.memo), "bad_debt", in.sourceId, in.branchId);
  d.lines.push_back(debitLine(str(A.BAD_DEBTS), in.amountMinor - in.vatReliefMinor, "Written off"));
  if (in.vatReliefMinor > 0) {
    d.lines.push_back(debitLine(str(A.VAT_INPUT), in.vatReliefMinor, "Bad debt relief"));
  }
  d.lines.push_back(creditLine(str(A.RECEIVABLES), in.amountMinor, "Debt written off"));
  return balanced(std::move(d));
}

// For relief claimed apart from the write-off: it moves the amount out of bad debts into input VAT
// and leaves receivables alone.
JournalDraft badDebtReliefJournal(const BadDebtReliefInput& in) {
  if (in.reliefMinor <= 0) throw AccountingError("There is no relief to claim.");
  JournalDraft d = draftOf(in.date, base::trimmed(in.memo), "bad_debt", in.sourceId, in.branchId);
  d.lines.push_back(debitLine(str(A.VAT_INPUT), in.reliefMinor, "Bad debt relief"));
  d.lines.push_back(creditLine(str(A.BAD_DEBTS), in.reliefMinor, "Relief claimed"));
  return balanced(std::move(d));
}

// The credit goes to bad debts, not receivables, because the write-off already took the debt off
// the customer's side. Recovering 11500 with output tax of 1500 credits 1500 to output VAT and
// 10000 to bad debts.
JournalDraft badDebtRecoveryJournal(const BadDebtRecoveryInput& in) {
  if (in.amountMinor <= 0) throw AccountingError("A recovery must be for more than nothing.");
  if (in.account == "payable") {
    throw AccountingError(
        "Money recovered has to arrive somewhere real: cash, bank or mobile money.");
  }
  // Unlike the relief on a write-off, the tax may equal the full amount; rest is then 0 and gets
  // no line.
  if (in.outputTaxMinor < 0 || in.outputTaxMinor > in.amountMinor) {
    throw AccountingError("The output tax has to be part of what was recovered.");
  }
  JournalDraft d = draftOf(in.date, base::trimmed(in.memo), "bad_debt", in.sourceId, in.branchId);
  d.lines.push_back(debitLine(paidFromCode(in.account), in.amountMinor, "Recovered"));
  if (in.outputTaxMinor > 0) {
    d.lines.push_back(creditLine(str(A.VAT_OUTPUT), in.outputTaxMinor,
                                 "Output tax on a bad debt recovered"));
  }
  const std::int64_t rest = in.amountMinor - in.outputTaxMinor;
  if (rest > 0) d.lines.push_back(creditLine(str(A.BAD_DEBTS), rest, "Bad debt recovered"));
  return balanced(std::move(d));
}

JournalDraft supplierPaymentJournal(const SupplierPaymentInput& in) {
  if (in.amountMinor <= 0) throw AccountingError("A payment must be for more than nothing.");
  // "payable" would debit and credit the same account, leaving the supplier's debt as it was.
  if (in.account == "payable") {
    throw AccountingError(
        "A supplier payment has to come from somewhere real: cash, bank or mobile money.");
  }
  JournalDraft d = draftOf(in.date, base::trimmed(in.memo), "payment", std::nullopt, in.branchId);
  d.lines.push_back(debitLine(str(A.PAYABLES), in.amountMinor, "Settling account"));
  d.lines.push_back(creditLine(paidFromCode(in.account), in.amountMinor, "Paid"));
  return balanced(std::move(d));
}

// Gross pay has to equal PAYE, the employee's NSSA, other deductions and net pay together; the
// employer's levies are added to both sides. With gross 1000, employer NSSA 45, ZIMDEF 10, PAYE
// 150, employee NSSA 45, other deductions 20 and net pay 785, each side comes to 1055.
JournalDraft payrollJournal(const PayrollInput& in) {
  JournalDraft d = draftOf(in.date, in.memo, "payroll", std::nullopt, in.branchId);
  // Figures of 0 make no line, so a payroll without, say, other deductions stays short.
  auto debit = [&](std::string_view code, std::int64_t amount, const char* memo) {
    if (amount > 0) d.lines.push_back(debitLine(str(code), amount, memo));
  };
  auto credit = [&](std::string_view code, std::int64_t amount, const char* memo) {
    if (amount > 0) d.lines.push_back(creditLine(str(code), amount, memo));
  };
  debit(P.SALARIES_AND_WAGES, in.grossMinor, "Gross pay");
  debit(P.EMPLOYER_LEVIES, in.nssaEmployerMinor + in.zimdefMinor, "Employer NSSA and ZIMDEF");
  credit(P.PAYE_PAYABLE, in.payeMinor, "PAYE and AIDS levy");
  credit(P.NSSA_PAYABLE, in.nssaEmployeeMinor + in.nssaEmployerMinor, "NSSA, both shares");
  credit(P.ZIMDEF_PAYABLE, in.zimdefMinor, "ZIMDEF levy");
  credit(A.ACCRUALS, in.otherDeductionsMinor, "Withheld from pay");
  credit(P.NET_PAY_PAYABLE, in.netPayMinor, "Net pay owed to staff");
  return balanced(std::move(d));
}

// Date, memo, source and source id come from the options; only the branch and the lines come from
// the original draft. A debit of 100 with a foreign amount of 90 becomes a credit of 100 with -90.
JournalDraft reversalJournal(const JournalDraft& draft, const ReversalOptions& options) {
  JournalDraft d = draftOf(options.date, options.memo, options.source, options.sourceId,
                           draft.branch_id);
  d.lines.reserve(draft.lines.size());
  for (const JournalDraftLine& line : draft.lines) {
    // Copying the whole line first keeps the account, memo and currency.
    JournalDraftLine swapped = line;
    std::swap(swapped.debit, swapped.credit);
    if (swapped.fc_amount) swapped.fc_amount = -*swapped.fc_amount;
    d.lines.push_back(std::move(swapped));
  }
  return balanced(std::move(d));
}

// Shares the source "purchase" with stockPurchaseJournal, so the source alone does not tell an
// asset from stock; here the source id is the asset's.
JournalDraft assetPurchaseJournal(const AssetPurchaseInput& in) {
  JournalDraft d = draftOf(in.date, in.memo, "purchase", in.assetId, in.branchId);
  d.lines.push_back(debitLine(str(A.PPE), in.costMinor, in.memo));
  d.lines.push_back(creditLine(paidFromCode(in.paidFrom), in.costMinor, "Paid from " + in.paidFrom));
  return balanced(std::move(d));
}

// Takes the cost and the depreciation to date off the books and posts what is left against the
// proceeds. Cost 1000 with 600 written off leaves 400: proceeds of 450 give a gain of 50, proceeds
// of 300 a loss of 100.
JournalDraft assetDisposalJournal(const AssetDisposalInput& in) {
  JournalDraft d = draftOf(in.date, in.memo, "disposal", in.assetId, in.branchId);
  const std::int64_t carrying = in.costMinor - in.accumulatedMinor;
  // At most one of gain and loss is above 0, and both are 0 when the proceeds equal the carrying
  // amount.
  const std::int64_t gain = std::max<std::int64_t>(0, in.proceedsMinor - carrying);
  const std::int64_t loss = std::max<std::int64_t>(0, carrying - in.proceedsMinor);
  // An asset scrapped for nothing has no proceeds line, and its whole carrying amount becomes the
  // loss.
  if (in.proceedsMinor > 0) {
    // Money still owed by the buyer is owed to the business: a receivable, never a payable.
    const std::string into = in.receivedInto == "payable" ? str(A.RECEIVABLES) : paidFromCode(in.receivedInto);
    d.lines.push_back(debitLine(into, in.proceedsMinor, in.memo));
  }
  if (in.accumulatedMinor > 0) {
    d.lines.push_back(debitLine(str(A.ACCUM_DEPRECIATION), in.accumulatedMinor, "Written off to date"));
  }
  if (loss > 0) d.lines.push_back(debitLine(str(A.LOSS_ON_DISPOSAL), loss, "Loss on disposal"));
  d.lines.push_back(creditLine(str(A.PPE), in.costMinor, "Cost removed from the register"));
  if (gain > 0) d.lines.push_back(creditLine(str(A.GAIN_ON_DISPOSAL), gain, "Gain on disposal"));
  return balanced(std::move(d));
}

JournalDraft depreciationJournal(const DepreciationInput& in) {
  // The first seven characters of the date name the month: "2025-03-31" gives "2025-03".
  JournalDraft d = draftOf(in.date, in.memo, "depreciation", in.date.substr(0, 7), in.branchId);
  std::int64_t total = 0;
  for (const DepreciationLine& line : in.lines) {
    // Skipped before the total is added up, so the single credit matches the debits actually
    // posted.
    if (line.chargeMinor <= 0) continue;
    d.lines.push_back(debitLine(str(A.DEPRECIATION), line.chargeMinor, line.description));
    total += line.chargeMinor;
  }
  // Added even when no charge was counted, as a line of 0.
  d.lines.push_back(creditLine(str(A.ACCUM_DEPRECIATION), total, "Depreciation for the period"));
  return balanced(std::move(d));
}

// Keeps a running difference of debits less credits and closes it with capital. Debits of 1000 and
// credits of 300 credit capital with 700; credits of 1200 instead would debit it with 200.
JournalDraft openingBalancesJournal(const OpeningBalancesInput& in) {
  JournalDraft d = draftOf(in.date, in.memo.value_or("Opening balances"), "opening", std::nullopt,
                           in.branchId);
  std::int64_t difference = 0;
  for (const OpeningBalanceLine& line : in.debits) {
    // Only 0 is left out. A negative figure stays on its own side as a negative amount and lowers
    // the difference. When all figures are 0 the draft has no lines, which callers test for.
    if (line.amount == 0) continue;
    d.lines.push_back(debitLine(line.account_code, line.amount, "Opening balance"));
    difference += line.amount;
  }
  for (const OpeningBalanceLine& line : in.credits) {
    if (line.amount == 0) continue;
    d.lines.push_back(creditLine(line.account_code, line.amount, "Opening balance"));
    difference -= line.amount;
  }
  if (difference > 0) d.lines.push_back(creditLine(str(A.CAPITAL), difference, "Capital introduced"));
  if (difference < 0) d.lines.push_back(debitLine(str(A.CAPITAL), -difference, "Capital withdrawn"));
  return balanced(std::move(d));
}

// Reuses the opening balances rule with one debit, so the capital line follows from it.
JournalDraft openingStockJournal(const OpeningStockInput& in) {
  OpeningBalancesInput opening{in.date, in.branchId, "Opening stock: " + in.productName, {}, {}};
  if (in.valueMinor > 0) opening.debits.push_back({str(A.INVENTORY), in.valueMinor});
  JournalDraft d = openingBalancesJournal(opening);
  // Set afterwards because openingBalancesJournal leaves the source id empty.
  d.source_id = in.productId;
  return d;
}

}  // namespace kestro::books
