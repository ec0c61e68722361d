// The posting rules: pure functions from a document's figures to a balanced `JournalDraft`.
//
// A rule does no database work and rounds nothing unless it says so; it takes the caller's
// figures (integer cents in the base currency) as they are, throws `AccountingError` with a
// sentence for the user when the document cannot be posted, and checks the draft with
// `assertBalanced` before handing it back. Lines come in the order the rule makes them.
// Callers post the draft with `AccountingService::post` inside their own transaction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/journal_draft.h"

namespace kestro::books {

// `PaidFrom`: how a cost was paid, or where money arrived.
inline constexpr std::array<std::string_view, 4> PAID_FROM = {"cash", "bank", "mobile", "payable"};
// Whether `paidFrom` is one of PAID_FROM, exactly (trim it first).
bool isPaidFrom(std::string_view paidFrom);
// The refusal of a cost whose `PaidFrom` is none of PAID_FROM.
inline constexpr std::string_view UNKNOWN_PAID_FROM =
    "Say how it was paid: cash, bank, mobile money or on credit.";

// The account a payment method lands in: "cash" 1000; "bank" 1010; "ecocash", "innbucks" and
// "mobile" 1020; "card" 1030; "withholding" 1160 (tax the buyer withheld, claimed back);
// "deposit" the liability the deposit was held in, which the flow applying it names (Hire
// Deposits Held 2170 or Advances from Clients 2150): without one of them it throws
// std::invalid_argument, since money cannot come out of a deposit nobody holds. Any other
// method ("other") 1040.
std::string_view tenderAccount(std::string_view method, std::optional<std::string_view> depositAccount = std::nullopt);

// "cash" 1000, "bank" 1010, "mobile" 1020, "payable" 2000; anything else has no account (a
// draft naming it is then refused by the post as an unknown account code).
std::optional<std::string_view> paidFromAccount(std::string_view paidFrom);

// --- Sales and refunds -------------------------------------------------------------------

struct SalePayment {
  std::string method;
  std::int64_t amount = 0;  // base currency
  std::optional<std::string> currency;
  std::optional<std::int64_t> fcAmount;  // in `currency`'s minor units
  std::optional<std::string> depositAccount;  // for "deposit": the liability it was held in
};

struct SaleInput {
  std::string saleId;
  std::string date;
  std::optional<std::string> branchId;
  std::int64_t subtotal = 0;  // net of VAT
  std::int64_t vatTotal = 0;
  std::int64_t grandTotal = 0;
  std::vector<SalePayment> payments;
  std::int64_t changeDue = 0;
  std::optional<std::string> changeCurrency;
  std::optional<std::int64_t> changeFcAmount;
  std::int64_t cogs = 0;
  std::optional<std::string> memo;
};
JournalDraft saleJournal(const SaleInput& in);

struct RefundPayment {
  std::string method;
  std::int64_t amount = 0;
  std::optional<std::string> depositAccount;  // for "deposit": the liability it goes back to
};

struct RefundInput {
  std::string refundId;
  std::string date;
  std::optional<std::string> branchId;
  std::int64_t netRefund = 0;
  std::int64_t vatRefund = 0;
  std::vector<RefundPayment> payments;
  std::int64_t cogsRestored = 0;
  std::optional<std::string> memo;
};
JournalDraft refundJournal(const RefundInput& in);

// --- Suppliers and stock -----------------------------------------------------------------

// Whether VAT on a purchase may be claimed: the business is registered, the supplier charged it,
// and the supplier's VAT number is recorded, without which there is no tax invoice to support
// the claim. VAT that may not be claimed is part of what the purchase cost.
bool inputVatClaimable(bool vatRegistered, bool charged, std::string_view supplierVatNumber);

struct ExpenseInvoiceLine {
  std::string accountCode;
  std::int64_t netAmount = 0;
  std::int64_t vatAmount = 0;
  bool vatClaimable = false;
  std::optional<std::string> memo;
};

struct ExpenseInvoiceInput {
  std::string documentId;
  std::string date;
  std::optional<std::string> branchId;
  std::string memo;
  std::string paidFrom;
  std::vector<ExpenseInvoiceLine> lines;
};
// Lines on one account are posted as one debit, in the order the codes first appear.
JournalDraft expenseInvoiceJournal(const ExpenseInvoiceInput& in);

struct StockPurchaseInput {
  std::string purchaseId;
  std::string date;
  std::optional<std::string> branchId;
  std::string memo;
  std::int64_t netAmount = 0;
  std::int64_t vatAmount = 0;
  bool vatClaimable = false;
  std::string paidFrom;
};
JournalDraft stockPurchaseJournal(const StockPurchaseInput& in);

struct StockAdjustmentInput {
  std::string adjustmentId;
  std::string date;
  std::optional<std::string> branchId;
  std::string memo;
  std::int64_t valueDelta = 0;  // counted value − book value
};
// A difference of 0 gives two lines of 0, posted as a surplus.
JournalDraft stockAdjustmentJournal(const StockAdjustmentInput& in);

// --- Manual journals ---------------------------------------------------------------------

struct ManualJournalLine {
  std::string accountCode;
  std::int64_t debitMinor = 0;
  std::int64_t creditMinor = 0;
  std::optional<std::string> memo;
};

struct ManualJournalInput {
  std::string date;
  std::string memo;
  std::optional<std::string> source;  // "manual" when not given
  std::optional<std::string> branchId;
  std::vector<ManualJournalLine> lines;
};
// Lines without an account code or with both sides 0 do not count.
std::optional<std::string> manualJournalProblem(const ManualJournalInput& in);
JournalDraft manualJournal(const ManualJournalInput& in);

// --- Customers and suppliers -------------------------------------------------------------

struct CustomerReceiptInput {
  std::string date;
  std::optional<std::string> branchId;
  std::string memo;
  std::string account;  // PaidFrom
  std::int64_t amountMinor = 0;
};
JournalDraft customerReceiptJournal(const CustomerReceiptInput& in);

struct BadDebtWriteOffInput {
  std::string date;
  std::optional<std::string> branchId;
  std::string memo;
  std::optional<std::string> sourceId;
  std::int64_t amountMinor = 0;
  std::int64_t vatReliefMinor = 0;
};
JournalDraft badDebtWriteOffJournal(const BadDebtWriteOffInput& in);

struct BadDebtReliefInput {
  std::string date;
  std::optional<std::string> branchId;
  std::string memo;
  std::optional<std::string> sourceId;
  std::int64_t reliefMinor = 0;
};
JournalDraft badDebtReliefJournal(const BadDebtReliefInput& in);

struct BadDebtRecoveryInput {
  std::string date;
  std::optional<std::string> branchId;
  std::string memo;
  std::optional<std::string> sourceId;
  std::string account;  // PaidFrom
  std::int64_t amountMinor = 0;
  std::int64_t outputTaxMinor = 0;
};
JournalDraft badDebtRecoveryJournal(const BadDebtRecoveryInput& in);

struct SupplierPaymentInput {
  std::string date;
  std::optional<std::string> branchId;
  std::string memo;
  std::string account;  // PaidFrom
  std::int64_t amountMinor = 0;
};
JournalDraft supplierPaymentJournal(const SupplierPaymentInput& in);

// --- Payroll -----------------------------------------------------------------------------

struct PayrollInput {
  std::string date;
  std::optional<std::string> branchId;
  std::string memo;
  std::int64_t grossMinor = 0;
  std::int64_t nssaEmployerMinor = 0;
  std::int64_t zimdefMinor = 0;
  std::int64_t payeMinor = 0;
  std::int64_t nssaEmployeeMinor = 0;
  std::int64_t otherDeductionsMinor = 0;
  std::int64_t netPayMinor = 0;
};
JournalDraft payrollJournal(const PayrollInput& in);

// --- Reversals ---------------------------------------------------------------------------

struct ReversalOptions {
  std::string date;
  std::string source;
  std::string memo;
  std::optional<std::string> sourceId;
};
// The same lines with debit and credit swapped, memos kept, on the draft's branch. A leg in
// another currency keeps its currency and has its foreign amount negated, so that reversing
// a foreign-currency sale takes the foreign cash back off the books as well.
JournalDraft reversalJournal(const JournalDraft& draft, const ReversalOptions& options);

// --- Fixed assets ------------------------------------------------------------------------

struct AssetPurchaseInput {
  std::string assetId;
  std::string date;
  std::optional<std::string> branchId;
  std::string memo;
  std::int64_t costMinor = 0;
  std::string paidFrom;
};
JournalDraft assetPurchaseJournal(const AssetPurchaseInput& in);

struct AssetDisposalInput {
  std::string assetId;
  std::string date;
  std::optional<std::string> branchId;
  std::string memo;
  std::int64_t costMinor = 0;
  std::int64_t accumulatedMinor = 0;
  std::int64_t proceedsMinor = 0;
  std::string receivedInto;  // PaidFrom
};
JournalDraft assetDisposalJournal(const AssetDisposalInput& in);

struct DepreciationLine {
  std::int64_t chargeMinor = 0;
  std::string description;
};

struct DepreciationInput {
  std::string date;
  std::optional<std::string> branchId;
  std::string memo;
  std::vector<DepreciationLine> lines;
};
// Source id is the month of the date, "YYYY-MM".
JournalDraft depreciationJournal(const DepreciationInput& in);

// --- Opening balances --------------------------------------------------------------------

struct OpeningBalanceLine {
  std::string account_code;
  std::int64_t amount = 0;
};

struct OpeningBalancesInput {
  std::string date;
  std::optional<std::string> branchId;
  std::optional<std::string> memo;
  std::vector<OpeningBalanceLine> debits;
  std::vector<OpeningBalanceLine> credits;
};
// Any difference between the sides is taken to capital (3000).
JournalDraft openingBalancesJournal(const OpeningBalancesInput& in);

// Stock a shop already owned when it was put on the shelf (a product's opening quantity, the
// sample catalogue): Inventory (1200) debited with its value at cost, against capital (3000)
// as an opening balance. Source "opening", source id the product, so the books can tell which
// opening layers they took in. Answers no lines for a value of 0 or less.
struct OpeningStockInput {
  std::string productId;
  std::string productName;
  std::string date;
  std::optional<std::string> branchId;
  std::int64_t valueMinor = 0;
};
JournalDraft openingStockJournal(const OpeningStockInput& in);

}  // namespace kestro::books
