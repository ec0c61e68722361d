// Supplier invoices and expenses: an invoice is captured as it reads, one `expense` row per line,
// and posted as one journal entry; it is never deleted or overwritten, only reversed whole,
// corrected (reversed and entered again, the two linked), or given new money-free details.
//
// `ExpenseService` is the plain SQL of the `expense` table; it keeps only the handle it was built
// on (the database or a transaction's handle, which must outlive it) and building it does no
// work. The store functions take the open business, branch and staff member from the caller's
// scope. Everything a capture, reversal or correction writes (rows, job tags, journals, links)
// is one transaction: a refusal or a failure leaves nothing behind. Capture refusals are thrown
// as `StockError`; reversal, correction and edit refusals are answered {ok false, error}.
//
// The correction helpers at the top (dating a correction out of settled periods, the reason
// check, field changes for the audit trail) are the books' and are shared with goods receipts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/chart_of_accounts.h"
#include "app/books/corrections.h"
#include "app/data/database.h"
#include "app/stock/parties.h"
#include "app/stock/stock_scope.h"

namespace kestro::stock {

// --- Correction helpers ------------------------------------------------------------------------

// The books' rules for corrections, shared with goods receipts.
using books::CorrectionDate;
using books::correctionDate;
using books::correctionReasonError;
using books::FieldChange;
using books::fieldChanges;
using books::fieldChangesJson;
using books::FieldPair;
using books::SettledForCorrection;
using books::settledForCorrection;

// Writes one audit record of a correction or a details change as the scope's staff member
// (category from the action and entity). Throws what the database throws.
void recordAudit(data::DbHandle& db, const StockScope& scope, std::string_view action,
                 std::string_view entity, const std::string& entityId, const std::string& detail,
                 const std::vector<FieldChange>& changes);
// The same after a transaction has committed: a failure is logged to stderr, never thrown.
void recordAuditAfterCommit(data::DbHandle& db, const StockScope& scope, std::string_view action,
                            std::string_view entity, const std::string& entityId,
                            const std::string& detail, const std::vector<FieldChange>& changes);

// What purchases need to know of the business.
struct PurchaseTerms {
  bool vatRegistered = false;
  std::optional<std::string> vatCategory;
  std::string baseCurrency = "USD";
  std::string costingMethod = "fifo";
};
// None when there is no such business.
std::optional<PurchaseTerms> purchaseTermsOf(data::DbHandle& db, const std::string& businessId);

// --- Records -----------------------------------------------------------------------------------

// Charges a supplier invoice line to a job: a contract and, when given, one of its bills.
struct JobTag {
  std::string contractId;
  std::optional<std::int64_t> billNo;

  bool operator==(const JobTag&) const = default;
};

// One `expense` row; the last three fields are joined in when listed.
struct ExpenseRow {
  std::string id;
  std::string businessId;
  OptText branchId;
  std::string date;
  std::string accountId;
  OptText supplier;
  OptText reference;
  OptText description;
  std::int64_t netAmount = 0;
  std::int64_t vatAmount = 0;
  std::int64_t grossAmount = 0;
  bool vatClaimable = false;
  std::string paidFrom = "cash";
  OptText createdBy;
  OptText createdAt;
  OptText supplierId;
  OptText supplierVatNumber;
  OptText documentId;
  std::optional<std::int64_t> qtyMilli;
  std::optional<std::int64_t> unitPrice;
  OptText reversedOn;
  OptText reversedBy;
  OptText reversalReason;
  OptText reversalEntryId;
  OptText correctsId;
  OptText correctedById;
  // Joined when read.
  std::string accountCode;
  std::string accountName;
  OptText reversedByName;

  // The invoice the row belongs to: its `document_id`, else its own id.
  std::string document() const { return documentId ? *documentId : id; }
};

struct ExpenseTotals {
  std::int64_t rows = 0;
  std::int64_t grossNotReversed = 0;
};

struct ExpenseDocument {
  std::vector<ExpenseRow> rows;  // in the order written
  std::optional<std::string> entryId;  // its journal entry (not a reversal), when there is one
};

struct ExpenseDescription {
  std::string id;
  OptText description;
};

class ExpenseService {
 public:
  explicit ExpenseService(data::DbHandle& db) : db_(db) {}
  ExpenseService(const ExpenseService&) = delete;
  ExpenseService& operator=(const ExpenseService&) = delete;

  // `created_at` now when not given. The joined fields are not read.
  void insertExpense(const ExpenseRow& row);
  // Newest date first, then newest written first; dates within the bounds given (inclusive).
  std::vector<ExpenseRow> listExpenses(const std::string& businessId,
                                       const std::optional<std::string>& from = std::nullopt,
                                       const std::optional<std::string>& to = std::nullopt);
  // The list's rows from `offset` (0 the newest), at most `limit`, in listExpenses's order.
  std::vector<ExpenseRow> expensePage(const std::string& businessId, std::int64_t offset, std::int64_t limit);
  // How many rows the business has, and the gross of those not reversed.
  ExpenseTotals expenseTotals(const std::string& businessId);
  // The business's row with that id, none when it has none.
  std::optional<ExpenseRow> expenseOfBusiness(const std::string& businessId, const std::string& id);
  // The rows of a document (`ExpenseRow::document()`), in listExpenses's order.
  std::vector<ExpenseRow> documentRows(const std::string& businessId, const std::string& document);
  // The number of rows of each of these documents.
  std::map<std::string, std::int64_t> documentSizes(const std::string& businessId,
                                                    const std::vector<std::string>& documents);
  // The supplier's newest row not reversed, in listExpenses's order.
  std::optional<ExpenseRow> lastOfSupplier(const std::string& businessId, const std::string& supplierId);
  // Every row of the document the expense belongs to, and the earliest entry with source
  // "expense" for that document that is not itself a reversal. None when the row is missing.
  std::optional<ExpenseDocument> expenseDocument(const std::string& expenseId);
  // The replaced rows point at the replacement document; every row of it at the replaced one.
  void linkExpenseCorrection(const std::vector<std::string>& replacedRowIds,
                             const std::string& replacedDocumentId,
                             const std::string& replacementDocumentId);
  // Each row's description, and the reference on each of those rows.
  void updateExpenseDetails(const std::vector<ExpenseDescription>& rows, const OptText& reference);
  // The four reversal fields on those of the rows not yet reversed.
  void markExpensesReversed(const std::vector<std::string>& ids, const std::string& date,
                            const std::optional<std::string>& staffId, const std::string& reason,
                            const std::string& entryId);

 private:
  data::DbHandle& db_;
};

// --- Capturing ---------------------------------------------------------------------------------

struct ExpenseLineInput {
  std::string accountCode;
  OptText description;
  std::optional<std::int64_t> qtyMilli;   // as the invoice states it, when it does
  std::optional<std::int64_t> unitPrice;  // cents
  std::int64_t netAmount = 0;             // cents
  std::int64_t vatAmount = 0;             // cents
  bool vatClaimable = false;
  std::optional<JobTag> job;
};

struct ExpenseInvoiceInput {
  std::string date;  // "YYYY-MM-DD"
  std::string supplier;
  std::string reference;
  std::string paidFrom;  // `PaidFrom`; empty is "cash"
  std::string supplierVatNumber;
  std::optional<NewSupplierDetails> supplierDetails;  // for a supplier not yet on file
  std::vector<ExpenseLineInput> lines;
};

// Writes the `job_expense` tag of a line, inside the caller's transaction (`tx`). The jobs
// service provides it; capture calls it for every line that carries a job.
using ExpenseJobTagger = std::function<void(data::DbHandle& tx, const std::string& expenseId,
                                            const std::string& businessId, const JobTag& tag)>;

struct ResolvedExpenseLine {
  ExpenseLineInput line;
  books::Account account;
  bool claimable = false;
};

struct ExpensePosting {
  std::string businessId;
  std::optional<std::string> branchId;
  std::optional<std::string> staffId;
  ExpenseInvoiceInput input;
  std::vector<ResolvedExpenseLine> lines;
  std::string documentId;
};

// The supplier and the reference (trimmed) joined by a blank, else the one given, else the
// description of the only line, else `fallback`.
std::string expenseInvoiceMemo(const ExpenseInvoiceInput& input, std::string_view fallback);

// Inside the caller's transaction: finds or adds the supplier, writes one row per line (tagging
// those with a job), and posts the invoice's journal. Answers the entry id. A line with a job
// and no tagger is a wiring fault (std::logic_error), never silently untagged.
std::string postExpenseInvoice(data::DbHandle& tx, const ExpensePosting& posting,
                               const ExpenseJobTagger& tagJob);

// Checks and posts a supplier invoice; answers the new document id, or none (writing nothing)
// without an open business and a logged-in staff member. Refusals are thrown sentences: no
// lines, credit with no supplier, a negative amount, an account code the business lacks, a
// `PaidFrom` that is none of the four.
std::optional<std::string> addExpenseInvoice(data::DbHandle& db, const StockScope& scope,
                                             const ExpenseInvoiceInput& input,
                                             const ExpenseJobTagger& tagJob = {});

struct SingleExpenseInput {
  std::string date;
  std::string supplier;
  std::string reference;
  std::string paidFrom;
  std::string supplierVatNumber;
  std::string accountCode;
  OptText description;
  std::int64_t netAmount = 0;
  std::int64_t vatAmount = 0;
  bool vatClaimable = false;
};
// `addExpenseInvoice` with that one line.
std::optional<std::string> addExpense(data::DbHandle& db, const StockScope& scope,
                                      const SingleExpenseInput& input);

// --- Reversing, correcting, editing ------------------------------------------------------------

struct ReverseExpenseInput {
  std::string expenseId;  // any line of the invoice
  std::string date;       // empty: today
  std::string reason;
};
struct ReverseExpenseResult {
  bool ok = false;
  std::int64_t lines = 0;
  std::string date;                       // the reversal's date
  std::optional<std::string> datedToday;  // why the date was moved, when it was
  std::optional<std::string> error;
};
// Reverses the whole invoice the line belongs to, once. A date in a closed month or a filed
// VAT period is moved to today, as a correction's is.
ReverseExpenseResult reverseExpense(data::DbHandle& db, const StockScope& scope,
                                    const ReverseExpenseInput& input);

struct EditExpenseDetailsInput {
  std::string expenseId;
  std::string reference;
  std::map<std::string, std::string> descriptions;  // line id → text; a line not given keeps its own
  std::string reason;
};
struct DetailsChangeResult {
  bool ok = false;
  std::int64_t changes = 0;
  std::optional<std::string> error;
};
// Changes the reference and line descriptions in place and records each change on the audit
// trail, in one transaction. A reversed invoice is not changed.
DetailsChangeResult editExpenseDetails(data::DbHandle& db, const StockScope& scope,
                                       const EditExpenseDetailsInput& input);

struct CorrectExpenseInput {
  std::string expenseId;
  std::string reason;
  ExpenseInvoiceInput invoice;  // an empty date keeps the invoice's own
};
struct CorrectExpenseResult {
  bool ok = false;
  std::string documentId;
  std::string date;  // the corrected version's date
  std::optional<std::string> datedToday;
  std::optional<std::string> error;
};
// Reverses the invoice and enters the corrected one, linked to each other, in one transaction;
// then writes the audit record (a failure there is only logged).
CorrectExpenseResult correctExpense(data::DbHandle& db, const StockScope& scope,
                                    const CorrectExpenseInput& input,
                                    const ExpenseJobTagger& tagJob = {});

}  // namespace kestro::stock
