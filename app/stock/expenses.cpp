/*
 * Records supplier expenses and later edits, reverses or corrects them. An invoice is stored as
 * one `expense` row per line, tied together by a document id, with one journal entry for the
 * whole. `ExpenseService` holds the SQL; the free functions check the input, then read and write
 * through it inside one transaction. Capturing and correcting share `invoiceProblem` and
 * `postExpenseInvoice`. Posted amounts are not rewritten: a correction posts a reversal, marks the
 * old rows, posts a new document and links the two, while only descriptions and the reference are
 * edited in place.
 */
#include "app/stock/expenses.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "app/books/accounting_service.h"
#include "app/books/posting_rules.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/text_input.h"
#include "app/data/typed_input.h"
#include "app/data/sql_bool.h"
#include "app/stock/stock_error.h"
#include "app/stock/text_fields.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::stock {

namespace {

using data::Row;
using data::Value;

// `readExpense` fetches columns by these aliases, so a column added to one needs adding to the
// other. The prefixes e, a and s are the tables named in `EXPENSE_JOINS`, so the two constants go
// together in a query.
constexpr const char* EXPENSE_COLUMNS =
    "e.id AS id, e.business_id AS business_id, e.branch_id AS branch_id, e.date AS date, "
    "e.account_id AS account_id, e.supplier AS supplier, e.reference AS reference, "
    "e.description AS description, e.net_amount AS net_amount, e.vat_amount AS vat_amount, "
    "e.gross_amount AS gross_amount, e.vat_claimable AS vat_claimable, e.paid_from AS paid_from, "
    "e.created_by AS created_by, e.created_at AS created_at, e.supplier_id AS supplier_id, "
    "e.supplier_vat_number AS supplier_vat_number, e.document_id AS document_id, "
    "e.qty_milli AS qty_milli, e.unit_price AS unit_price, e.reversed_on AS reversed_on, "
    "e.reversed_by AS reversed_by, e.reversal_reason AS reversal_reason, "
    "e.reversal_entry_id AS reversal_entry_id, e.corrects_id AS corrects_id, "
    "e.corrected_by_id AS corrected_by_id, a.code AS account_code, a.name AS account_name, "
    "s.name AS reversed_by_name";
// Left joins keep an expense in the result when its account is missing or nobody has reversed it;
// an inner join on staff would drop every expense that has not been reversed.
constexpr const char* EXPENSE_JOINS =
    " FROM expense e LEFT JOIN account a ON a.id = e.account_id "
    "LEFT JOIN staff s ON s.id = e.reversed_by ";

// Expects a row selected with `EXPENSE_COLUMNS`, including the joined account and staff names.
ExpenseRow readExpense(const Row& r) {
  ExpenseRow e;
  e.id = r.text("id");
  e.businessId = r.text("business_id");
  e.branchId = r.optText("branch_id");
  e.date = r.text("date");
  e.accountId = r.text("account_id");
  e.supplier = r.optText("supplier");
  e.reference = r.optText("reference");
  e.description = r.optText("description");
  e.netAmount = r.integer("net_amount");
  e.vatAmount = r.integer("vat_amount");
  e.grossAmount = r.integer("gross_amount");
  e.vatClaimable = data::fromSqlBool(r.at("vat_claimable"));
  // A row with no stored payment source reads as "cash", the same default `paidFromOrCash` gives
  // to new input.
  e.paidFrom = r.isNull("paid_from") ? "cash" : r.text("paid_from");
  e.createdBy = r.optText("created_by");
  e.createdAt = r.optText("created_at");
  e.supplierId = r.optText("supplier_id");
  e.supplierVatNumber = r.optText("supplier_vat_number");
  e.documentId = r.optText("document_id");
  e.qtyMilli = r.optInteger("qty_milli");
  e.unitPrice = r.optInteger("unit_price");
  e.reversedOn = r.optText("reversed_on");
  e.reversedBy = r.optText("reversed_by");
  e.reversalReason = r.optText("reversal_reason");
  e.reversalEntryId = r.optText("reversal_entry_id");
  e.correctsId = r.optText("corrects_id");
  e.correctedById = r.optText("corrected_by_id");
  e.accountCode = r.text("account_code");
  e.accountName = r.text("account_name");
  e.reversedByName = r.optText("reversed_by_name");
  return e;
}

// Blank input, including spaces alone, means "cash". Other text is only trimmed here; whether it
// is a known source is decided by `invoiceProblem`.
std::string paidFromOrCash(std::string_view paidFrom) {
  std::string p = base::trimmed(paidFrom);
  return p.empty() ? std::string("cash") : p;
}

// Capturing and correcting run the same checks but word two of the refusals differently, so the
// wording is passed in. The views point at string literals, which live as long as the program.
struct InvoiceSentences {
  std::string_view noLines;
  std::string_view creditWithoutSupplier;
};

constexpr InvoiceSentences CAPTURE_SENTENCES = {
    "An invoice needs at least one line",
    "Name the supplier. A cost bought on credit is owed to somebody, and the supplier accounts "
    "need to know who."};
constexpr InvoiceSentences CORRECTION_SENTENCES = {
    "The corrected invoice needs at least one line.",
    "Name the supplier. A cost bought on credit is owed to somebody."};

// The first reason the invoice may not be posted, or none; on none, `resolved` holds its lines
// with their accounts. `paidFrom` is the invoice's, already defaulted.
std::optional<std::string> invoiceProblem(const ExpenseInvoiceInput& in, const std::string& paidFrom,
                                          const InvoiceSentences& sentences, bool checkDate,
                                          const std::vector<books::Account>& accounts, bool registered,
                                          std::vector<ResolvedExpenseLine>& resolved) {
  // The order of the checks decides which message the user sees when several things are wrong.
  if (in.lines.empty()) return std::string(sentences.noLines);
  if (paidFrom == "payable" && base::trim(in.supplier).empty()) {
    return std::string(sentences.creditWithoutSupplier);
  }
  if (!books::isPaidFrom(paidFrom)) return std::string(books::UNKNOWN_PAID_FROM);
  // A correction passes `checkDate` as false, because a blank date is allowed there and falls back
  // to the date of the replaced expense.
  if (checkDate && !data::isCalendarDate(base::trimmed(in.date))) return "Give the date of the invoice.";
  for (const auto& [field, text] : {std::pair<std::string_view, std::string_view>{"supplier's name", in.supplier},
                                    {"reference", in.reference},
                                    {"supplier's VAT number", in.supplierVatNumber}}) {
    if (auto problem = data::textProblem(field, text)) return problem;
  }
  if (in.supplierDetails) {
    for (const auto& [field, text] :
         {std::pair<std::string_view, const OptText&>{"supplier's TIN", in.supplierDetails->tin},
          {"supplier's address", in.supplierDetails->address},
          {"supplier's phone", in.supplierDetails->phone}}) {
      if (auto problem = data::textProblem(field, text, data::TextLines::Many)) return problem;
    }
  }
  std::size_t n = 0;
  // All the lines are checked before any account is looked up. The count starts at 1, so messages
  // name the line as a person would count it.
  for (const ExpenseLineInput& line : in.lines) {
    ++n;
    // Amounts are whole cents by type; what remains to refuse is a negative one, which would
    // post a purchase as a refund, and one beyond the largest amount, whose sums would not fit.
    if (line.netAmount < 0 || line.vatAmount < 0 || (line.unitPrice && *line.unitPrice < 0) ||
        (line.qtyMilli && *line.qtyMilli < 0)) {
      return "Line " + std::to_string(n) + ": an amount cannot be below nothing.";
    }
    if (line.netAmount > data::MAX_ENTERED_AMOUNT || line.vatAmount > data::MAX_ENTERED_AMOUNT ||
        (line.unitPrice && *line.unitPrice > data::MAX_ENTERED_AMOUNT) ||
        (line.qtyMilli && *line.qtyMilli > data::MAX_ENTERED_QTY)) {
      return "Line " + std::to_string(n) + ": " + std::string(data::AMOUNT_TOO_LARGE);
    }
    if (auto problem = data::textProblem("description of line " + std::to_string(n), line.description)) {
      return problem;
    }
  }
  resolved.clear();
  // Lines are added as their accounts are found, so after an unknown code `resolved` may hold only
  // the first few. It is fit for posting only when no problem is returned.
  for (const ExpenseLineInput& line : in.lines) {
    const std::string code = base::trimmed(line.accountCode);
    auto account = std::find_if(accounts.begin(), accounts.end(),
                                [&](const books::Account& a) { return a.code == code; });
    if (account == accounts.end()) return "Unknown expense account " + line.accountCode;
    // Whether the VAT can be claimed is settled once here, from the business's registration, the
    // line's own flag and the supplier's VAT number. The expense row and the journal line both
    // take this result, so they agree.
    ResolvedExpenseLine r{line, *account, books::inputVatClaimable(registered, line.vatClaimable, in.supplierVatNumber)};
    // The trimmed code replaces the typed one, so a code entered with stray spaces matches its
    // account and is carried on clean of them.
    r.line.accountCode = code;
    resolved.push_back(std::move(r));
  }
  return std::nullopt;
}

// "5220 Contract Materials, Cement: 115.50 (VAT 15.50)".
std::string lineForAudit(const std::string& code, const std::string& name, const OptText& description,
                         std::int64_t gross, std::int64_t vat) {
  std::string text = code + " " + name;
  // Without a description the comma goes too: "5220 Contract Materials: 115.50 (VAT 15.50)".
  if (const OptText d = orNone(description)) text += ", " + *d;
  return text + ": " + data::formatMinor(gross) + " (VAT " + data::formatMinor(vat) + ")";
}

// Dates are compared as text, which orders them correctly in year-month-day form. An empty list
// gives an empty string.
std::string earliestDate(const std::vector<ExpenseRow>& rows) {
  std::string earliest;
  for (const ExpenseRow& r : rows) {
    if (earliest.empty() || r.date < earliest) earliest = r.date;
  }
  return earliest;
}

// The result points into `rows`, so it is valid only while that vector lives and is not changed.
// Null means no row has been reversed.
const ExpenseRow* firstReversed(const std::vector<ExpenseRow>& rows) {
  for (const ExpenseRow& r : rows) {
    if (r.reversedOn) return &r;
  }
  return nullptr;
}

}  // namespace

// --- Correction helpers ---

void recordAudit(data::DbHandle& db, const StockScope& scope, std::string_view action,
                 std::string_view entity, const std::string& entityId, const std::string& detail,
                 const std::vector<FieldChange>& changes) {
  // Without a business there is nothing to file the record under, so nothing is written and the
  // caller is not told.
  if (!scope.hasBusiness()) return;
  data::AuditEntry entry;
  entry.id = data::newId();
  entry.businessId = *scope.businessId;
  entry.at = data::nowIso(db);
  entry.action = std::string(action);
  entry.staffId = scope.staffId;
  entry.device = scope.device;
  entry.entity = std::string(entity);
  entry.entityId = entityId;
  entry.detail = detail;
  // `changesJson` stays unset when there are no changes, so an entry without field changes is not
  // given an empty list.
  if (!changes.empty()) entry.changesJson = fieldChangesJson(changes);
  data::CoreRepository(db).insertAudit(entry);
}

void recordAuditAfterCommit(data::DbHandle& db, const StockScope& scope, std::string_view action,
                            std::string_view entity, const std::string& entityId,
                            const std::string& detail, const std::vector<FieldChange>& changes) {
  // The work being described is already committed, so an exception here would make a finished
  // change look failed to the caller. The failure goes to the error stream instead. `recordAudit`
  // lets its exceptions through and suits calls inside a transaction.
  try {
    recordAudit(db, scope, action, entity, entityId, detail, changes);
  } catch (const std::exception& e) {
    std::cerr << "kestro: the audit record of " << action << " for " << entity << " " << entityId
              << " could not be written: " << e.what() << "\n";
  }
}

std::optional<PurchaseTerms> purchaseTermsOf(data::DbHandle& db, const std::string& businessId) {
  const std::optional<Row> r = db.queryOne(
      "SELECT vat_registered, vat_category, base_currency, costing_method FROM business WHERE id = ?1",
      {businessId});
  // No value means the business does not exist. A business with a blank currency or costing method
  // still gets terms, and those two fields keep the defaults of `PurchaseTerms`.
  if (!r) return std::nullopt;
  PurchaseTerms t;
  t.vatRegistered = data::fromSqlBool(r->at("vat_registered"));
  t.vatCategory = orNone(r->optText("vat_category"));
  if (auto c = orNone(r->optText("base_currency"))) t.baseCurrency = *c;
  if (auto m = orNone(r->optText("costing_method"))) t.costingMethod = *m;
  return t;
}

// --- ExpenseService ---

void ExpenseService::insertExpense(const ExpenseRow& e) {
  // The values are bound by position, so the column list, the placeholders and the value list must
  // keep the same order; a new column has to be added to all three. A row without `createdAt` is
  // stamped with the current time.
  db_.run(
      "INSERT INTO expense (id, business_id, branch_id, date, account_id, supplier, reference, "
      "description, net_amount, vat_amount, gross_amount, vat_claimable, paid_from, created_by, "
      "created_at, supplier_id, supplier_vat_number, document_id, qty_milli, unit_price, "
      "reversed_on, reversed_by, reversal_reason, reversal_entry_id, corrects_id, corrected_by_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
      "?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26)",
      {e.id, e.businessId, opt(e.branchId), e.date, e.accountId, opt(e.supplier), opt(e.reference),
       opt(e.description), e.netAmount, e.vatAmount, e.grossAmount, data::toSqlBool(e.vatClaimable),
       e.paidFrom, opt(e.createdBy), e.createdAt ? Value(*e.createdAt) : Value(data::nowIso(db_)),
       opt(e.supplierId), opt(e.supplierVatNumber), opt(e.documentId), opt(e.qtyMilli),
       opt(e.unitPrice), opt(e.reversedOn), opt(e.reversedBy), opt(e.reversalReason),
       opt(e.reversalEntryId), opt(e.correctsId), opt(e.correctedById)});
}

// Both bounds are inclusive, and a missing bound is passed as NULL, which switches its condition
// off. With neither, the whole history of the business is returned, newest first, reversed rows
// included.
std::vector<ExpenseRow> ExpenseService::listExpenses(const std::string& businessId,
                                                     const std::optional<std::string>& from,
                                                     const std::optional<std::string>& to) {
  std::vector<ExpenseRow> out;
  for (const Row& r : db_.query(std::string("SELECT ") + EXPENSE_COLUMNS + EXPENSE_JOINS +
                                    "WHERE e.business_id = ?1 AND (?2 IS NULL OR e.date >= ?2) "
                                    "AND (?3 IS NULL OR e.date <= ?3) "
                                    "ORDER BY e.date DESC, e.created_at DESC, e.rowid DESC",
                                {businessId, opt(from), opt(to)})) {
    out.push_back(readExpense(r));
  }
  return out;
}

namespace {
// The leading space lets this be appended straight after a condition. The rowid settles ties: the
// lines of one invoice share a date and a creation time, and without a last unique key their order
// could change from one page to the next.
constexpr const char* EXPENSE_LIST_ORDER = " ORDER BY e.date DESC, e.created_at DESC, e.rowid DESC";
// A document's rows by the document index and the key, not by working out every row's document;
// the business (?1) is only checked ("+"), or the business's date index would be walked instead.
constexpr const char* EXPENSE_OF_DOCUMENT =
    "+e.business_id = ?1 AND (e.document_id = ?2 OR (e.id = ?2 AND e.document_id IS NULL))";
}  // namespace

std::vector<ExpenseRow> ExpenseService::expensePage(const std::string& businessId, std::int64_t offset,
                                                    std::int64_t limit) {
  std::vector<ExpenseRow> out;
  // Negative figures are raised to zero because SQLite reads a negative LIMIT as no limit at all.
  // A limit of 50 with an offset of 100 gives rows 101 to 150; a limit of 0 gives none.
  for (const Row& r : db_.query(std::string("SELECT ") + EXPENSE_COLUMNS + EXPENSE_JOINS + "WHERE e.business_id = ?1" +
                                    EXPENSE_LIST_ORDER + " LIMIT ?2 OFFSET ?3",
                                {businessId, std::max<std::int64_t>(limit, 0), std::max<std::int64_t>(offset, 0)})) {
    out.push_back(readExpense(r));
  }
  return out;
}

ExpenseTotals ExpenseService::expenseTotals(const std::string& businessId) {
  // The count takes in reversed rows, matching what the list shows, while the sum leaves them out.
  // Rows of 1000, 2000 and 500 with the second reversed give a count of 3 and a gross of 1500. An
  // aggregate without GROUP BY returns one row even for an empty table, so `r` is dereferenced
  // directly, and COALESCE turns the NULL sum into 0.
  const std::optional<Row> r = db_.queryOne(
      "SELECT COUNT(*) AS n, COALESCE(SUM(CASE WHEN reversed_on IS NULL THEN gross_amount END), 0) AS gross "
      "FROM expense WHERE business_id = ?1",
      {businessId});
  return {r->integer("n"), r->integer("gross")};
}

// The business is part of the condition, so an id that belongs to another business gives the same
// empty result as an unknown one.
std::optional<ExpenseRow> ExpenseService::expenseOfBusiness(const std::string& businessId, const std::string& id) {
  const std::optional<Row> r = db_.queryOne(
      std::string("SELECT ") + EXPENSE_COLUMNS + EXPENSE_JOINS + "WHERE e.id = ?2 AND e.business_id = ?1",
      {businessId, id});
  if (!r) return std::nullopt;
  return readExpense(*r);
}

// Rows come back newest first, like the list; `expenseDocument` returns them in the order they
// were entered. An unknown document gives an empty list.
std::vector<ExpenseRow> ExpenseService::documentRows(const std::string& businessId, const std::string& document) {
  std::vector<ExpenseRow> out;
  for (const Row& r : db_.query(std::string("SELECT ") + EXPENSE_COLUMNS + EXPENSE_JOINS +
                                    "WHERE " + EXPENSE_OF_DOCUMENT + EXPENSE_LIST_ORDER,
                                {businessId, document})) {
    out.push_back(readExpense(r));
  }
  return out;
}

std::map<std::string, std::int64_t> ExpenseService::documentSizes(const std::string& businessId,
                                                                  const std::vector<std::string>& documents) {
  std::map<std::string, std::int64_t> out;
  for (const std::string& d : documents) {
    // A document named twice is counted once. There is one query per distinct id, and an id with
    // no rows is kept in the map with 0.
    if (out.count(d)) continue;
    out[d] = db_.queryOne(std::string("SELECT COUNT(*) AS n FROM expense e WHERE ") + EXPENSE_OF_DOCUMENT,
                          {businessId, d})
                 ->integer("n");
  }
  return out;
}

// "Last" goes by the invoice date first and the time of entry second, so an old invoice typed in
// today does not displace a newer one. Reversed rows are passed over.
std::optional<ExpenseRow> ExpenseService::lastOfSupplier(const std::string& businessId, const std::string& supplierId) {
  const std::optional<Row> r = db_.queryOne(std::string("SELECT ") + EXPENSE_COLUMNS + EXPENSE_JOINS +
                                                "WHERE e.business_id = ?1 AND e.supplier_id = ?2 AND "
                                                "e.reversed_on IS NULL" +
                                                EXPENSE_LIST_ORDER + " LIMIT 1",
                                            {businessId, supplierId});
  if (!r) return std::nullopt;
  return readExpense(*r);
}

std::optional<ExpenseDocument> ExpenseService::expenseDocument(const std::string& expenseId) {
  // The id of any line leads to the whole invoice. A row without a document id is its own
  // document, under its own id. The business is read from the row and not asked of the caller, so
  // callers must compare it with theirs before acting on the result.
  const std::optional<Row> row = db_.queryOne(
      "SELECT business_id, COALESCE(document_id, id) AS document FROM expense WHERE id = ?1", {expenseId});
  if (!row) return std::nullopt;
  const std::string businessId = row->text("business_id");
  const std::string document = row->text("document");
  ExpenseDocument doc;
  // Oldest first, with the rowid settling equal times, gives the lines back in the order they were
  // inserted. The line numbers in the audit details rest on that order.
  for (const Row& r : db_.query(std::string("SELECT ") + EXPENSE_COLUMNS + EXPENSE_JOINS +
                                    "WHERE e.business_id = ?1 AND COALESCE(e.document_id, e.id) = ?2 "
                                    "ORDER BY e.created_at, e.rowid",
                                {businessId, document})) {
    doc.rows.push_back(readExpense(r));
  }
  // A reversal is posted with the source and source id of the entry it undoes, so `reverses_id IS
  // NULL` is what picks out the original. When no entry is found `entryId` stays empty, and both
  // reversing and correcting refuse.
  if (auto entry = db_.queryOne(
          "SELECT id FROM journal_entry WHERE business_id = ?1 AND source = 'expense' AND "
          "source_id = ?2 AND reverses_id IS NULL ORDER BY created_at, rowid LIMIT 1",
          {businessId, document})) {
    doc.entryId = entry->text("id");
  }
  return doc;
}

void ExpenseService::linkExpenseCorrection(const std::vector<std::string>& replacedRowIds,
                                           const std::string& replacedDocumentId,
                                           const std::string& replacementDocumentId) {
  // `correctExpense` calls this inside its own transaction, so `transaction` has to work when
  // nested. The same holds for `markExpensesReversed`.
  db_.transaction([&](data::DbHandle& tx) {
    for (const std::string& id : replacedRowIds) {
      // The link runs both ways: the replaced rows name the new document, and below the new rows
      // name the replaced one. These are updates, so the replacement must already have been
      // inserted or its side of the link would match no rows.
      tx.run("UPDATE expense SET corrected_by_id = ?2 WHERE id = ?1", {id, replacementDocumentId});
    }
    tx.run("UPDATE expense SET corrects_id = ?2 WHERE COALESCE(document_id, id) = ?1",
           {replacementDocumentId, replacedDocumentId});
  });
}

void ExpenseService::updateExpenseDetails(const std::vector<ExpenseDescription>& rows,
                                          const OptText& reference) {
  db_.transaction([&](data::DbHandle& tx) {
    for (const ExpenseDescription& r : rows) {
      // Both columns are overwritten, so an empty optional clears the stored text. The reference
      // belongs to the whole invoice; passing only some of its rows would leave the others with
      // the old one.
      tx.run("UPDATE expense SET description = ?2, reference = ?3 WHERE id = ?1",
             {r.id, opt(r.description), opt(reference)});
    }
  });
}

void ExpenseService::markExpensesReversed(const std::vector<std::string>& ids, const std::string& date,
                                          const std::optional<std::string>& staffId,
                                          const std::string& reason, const std::string& entryId) {
  db_.transaction([&](data::DbHandle& tx) {
    for (const std::string& id : ids) {
      // The condition on `reversed_on` leaves a row that is already reversed untouched, so the
      // date, person and reason of the first reversal are kept.
      tx.run(
          "UPDATE expense SET reversed_on = ?2, reversed_by = ?3, reversal_reason = ?4, "
          "reversal_entry_id = ?5 WHERE id = ?1 AND reversed_on IS NULL",
          {id, date, opt(staffId), reason, entryId});
    }
  });
}

// --- Capturing ---

std::string expenseInvoiceMemo(const ExpenseInvoiceInput& input, std::string_view fallback) {
  // The memo takes the best name the invoice offers: supplier and reference together, then either
  // alone. Supplier "Timber yard" with reference "117" gives "Timber yard 117".
  const std::string supplier = base::trimmed(input.supplier);
  const std::string reference = base::trimmed(input.reference);
  if (!supplier.empty() && !reference.empty()) return supplier + " " + reference;
  if (!supplier.empty()) return supplier;
  if (!reference.empty()) return reference;
  // A description is used only when there is a single line, since with several it would describe
  // just one part of the entry. After that the caller's fallback is used.
  if (input.lines.size() == 1) {
    if (const OptText d = orNone(input.lines.front().description)) return *d;
  }
  return std::string(fallback);
}

std::string postExpenseInvoice(data::DbHandle& tx, const ExpensePosting& posting,
                               const ExpenseJobTagger& tagJob) {
  // Expects input that `invoiceProblem` has passed, with `posting.lines` filled by it, and a
  // transaction opened by the caller. Nothing is checked again here, and the supplier, rows, job
  // tags and journal entry are all written through `tx` so that they belong to one transaction.
  const ExpenseInvoiceInput& in = posting.input;
  const std::string paidFrom = paidFromOrCash(in.paidFrom);
  const OptText vatNumber = orNone(in.supplierVatNumber);
  const OptText supplierName = orNone(in.supplier);
  OptText supplierId;
  // An invoice without a supplier name is stored with no supplier id. `invoiceProblem` has already
  // required a name for one bought on credit.
  if (supplierName) {
    supplierId = SupplierService(tx).supplierForName(posting.businessId, *supplierName, vatNumber,
                                                     in.supplierDetails);
  }

  ExpenseService expenses(tx);
  books::ExpenseInvoiceInput journal;
  journal.documentId = posting.documentId;
  journal.date = in.date;
  journal.branchId = posting.branchId;
  journal.paidFrom = paidFrom;
  // One time is taken for all the lines, so they sort together as one document and only the rowid
  // orders them among themselves.
  const std::string now = data::nowIso(tx);
  for (const ResolvedExpenseLine& r : posting.lines) {
    ExpenseRow row;
    row.id = data::newId();
    row.businessId = posting.businessId;
    row.branchId = posting.branchId;
    row.date = in.date;
    row.accountId = r.account.id;
    row.supplier = supplierName;
    row.reference = orNone(in.reference);
    row.description = orNone(r.line.description);
    row.netAmount = r.line.netAmount;
    row.vatAmount = r.line.vatAmount;
    // The gross is derived and not taken from the input, so net plus VAT equals gross in each
    // stored row. The limits in `invoiceProblem` keep this sum within range.
    row.grossAmount = r.line.netAmount + r.line.vatAmount;
    row.vatClaimable = r.claimable;
    row.paidFrom = paidFrom;
    row.createdBy = posting.staffId;
    row.createdAt = now;
    row.supplierId = supplierId;
    row.supplierVatNumber = vatNumber;
    row.documentId = posting.documentId;
    row.qtyMilli = r.line.qtyMilli;
    row.unitPrice = r.line.unitPrice;
    expenses.insertExpense(row);
    // The row goes in first because the tagger is given its id. A job without a tagger is a
    // mistake in the calling code, not in the user's input, so it throws out of the transaction
    // and does not return a sentence.
    if (r.line.job) {
      if (!tagJob) throw std::logic_error("An expense line carries a job but no job tagger was given.");
      tagJob(tx, row.id, posting.businessId, *r.line.job);
    }
    // The journal line takes the same net, VAT and claimable flag as the row, so the books and the
    // expense list are fed the same figures. Without a description, the account's name labels it.
    journal.lines.push_back({r.account.code, row.netAmount, row.vatAmount, r.claimable,
                             row.description ? *row.description : r.account.name});
  }
  // The test for an empty list is needed because `front()` on an empty vector is undefined.
  journal.memo = expenseInvoiceMemo(in, posting.lines.empty() ? "" : posting.lines.front().account.name);
  const books::JournalDraft draft = books::expenseInvoiceJournal(journal);
  return books::AccountingService(tx).post(draft, posting.businessId, posting.staffId);
}

std::optional<std::string> addExpenseInvoice(data::DbHandle& db, const StockScope& scope,
                                             const ExpenseInvoiceInput& input,
                                             const ExpenseJobTagger& tagJob) {
  // An empty result means there was no business, staff member or business record to post under.
  // Bad input is reported differently, by throwing `StockError` with the sentence to show.
  if (!scope.hasBusiness() || !scope.staffId) return std::nullopt;
  const std::string& businessId = *scope.businessId;
  const std::optional<PurchaseTerms> terms = purchaseTermsOf(db, businessId);
  if (!terms) return std::nullopt;

  ExpensePosting posting;
  posting.input = input;
  // The payment source and date are tidied in the copy before checking, so the values that were
  // checked are the values that get posted.
  posting.input.paidFrom = paidFromOrCash(input.paidFrom);
  posting.input.date = base::trimmed(input.date);
  const std::vector<books::Account> accounts = books::AccountingService(db).listAccounts(businessId);
  if (auto problem = invoiceProblem(posting.input, posting.input.paidFrom, CAPTURE_SENTENCES, true,
                                    accounts, terms->vatRegistered, posting.lines)) {
    throw StockError(*problem);
  }
  posting.businessId = businessId;
  posting.branchId = scope.branchId;
  posting.staffId = scope.staffId;
  // The document id is made before the transaction because the rows and the journal entry both
  // carry it, and it is what the caller gets back.
  posting.documentId = data::newId();
  db.transaction([&](data::DbHandle& tx) { postExpenseInvoice(tx, posting, tagJob); });
  return posting.documentId;
}

std::optional<std::string> addExpense(data::DbHandle& db, const StockScope& scope,
                                      const SingleExpenseInput& e) {
  // A single expense is an invoice of one line, so it goes through the same checks and posting and
  // is given a document id as well. No job is set on the line, so no tagger is needed.
  ExpenseInvoiceInput input;
  input.date = e.date;
  input.supplier = e.supplier;
  input.reference = e.reference;
  input.paidFrom = e.paidFrom;
  input.supplierVatNumber = e.supplierVatNumber;
  ExpenseLineInput line;
  line.accountCode = e.accountCode;
  line.description = e.description;
  line.netAmount = e.netAmount;
  line.vatAmount = e.vatAmount;
  line.vatClaimable = e.vatClaimable;
  input.lines.push_back(std::move(line));
  return addExpenseInvoice(db, scope, input);
}

// --- Reversing ---

ReverseExpenseResult reverseExpense(data::DbHandle& db, const StockScope& scope,
                                    const ReverseExpenseInput& input) {
  // A refusal is returned as a sentence and not thrown, so one made inside the transaction leaves
  // it by a normal return. Every refusal must therefore come before the first write, as they do
  // below.
  auto refused = [](std::string sentence) {
    ReverseExpenseResult r;
    r.error = std::move(sentence);
    return r;
  };
  if (!scope.hasBusiness()) return refused("No business is open.");
  const std::string reason = base::trimmed(input.reason);
  if (reason.empty()) return refused("Say why it is being reversed. The reason is kept with it.");
  if (auto problem = data::textProblem("reason", reason, data::TextLines::Many)) return refused(*problem);
  const std::string& businessId = *scope.businessId;
  const std::string today = data::todayLocal(db.clock());
  std::string asked = base::trimmed(input.date);
  // A blank date means today by the local clock. A given date only has to have the right form
  // here; it is compared with the expense inside the transaction.
  if (asked.empty()) asked = today;
  if (!data::hasLocalDateForm(asked)) return refused("Give the date of the reversal.");

  return db.transaction([&](data::DbHandle& tx) -> ReverseExpenseResult {
    ExpenseService expenses(tx);
    const std::optional<ExpenseDocument> doc = expenses.expenseDocument(input.expenseId);
    // An expense of another business is answered in the same words as a missing one.
    if (!doc || doc->rows.empty() || doc->rows.front().businessId != businessId) {
      return refused("That expense is no longer on record.");
    }
    if (const ExpenseRow* reversed = firstReversed(doc->rows)) {
      return refused("It was already reversed on " + *reversed->reversedOn + ".");
    }
    const std::string earliest = earliestDate(doc->rows);
    // The text comparison works because both are in year-month-day form. The same day as the
    // expense is allowed.
    if (asked < earliest) {
      return refused("A reversal cannot be dated before the expense itself, " + earliest + ".");
    }
    if (!doc->entryId) {
      return refused("The journal entry for this expense could not be found, so nothing was changed.");
    }
    books::AccountingService books(tx);
    const std::optional<books::JournalDraft> entry = books.journalAsDraft(*doc->entryId);
    if (!entry) return refused("The journal entry for this expense could not be found.");

    // A reversal dated into a settled period would rewrite a filed return: it moves to today.
    const CorrectionDate dated = correctionDate(asked, today, settledForCorrection(tx, businessId));
    // The memo keeps the original's words and adds the reason, as in "Reversal of: Timber yard 117
    // (entered twice)". Keeping the source id ties the reversal to the same document.
    const books::JournalDraft reversal = books::reversalJournal(
        *entry, {dated.date, "expense", "Reversal of: " + entry->memo + " (" + reason + ")", entry->source_id});
    const std::string reversalId = books.postReversal(reversal, businessId, scope.staffId, *doc->entryId);
    std::vector<std::string> ids;
    // The journal entry covers the whole invoice, so all its rows are marked, even when the
    // request named a single line. Marking one alone would leave the rows and the books
    // disagreeing.
    for (const ExpenseRow& r : doc->rows) ids.push_back(r.id);
    expenses.markExpensesReversed(ids, dated.date, scope.staffId, reason, reversalId);

    ReverseExpenseResult result;
    result.ok = true;
    result.lines = static_cast<std::int64_t>(doc->rows.size());
    result.date = dated.date;
    // `dated.why` passes on the reason a date was moved, so the caller can explain why
    // `result.date` differs from the one asked for.
    result.datedToday = dated.why;
    return result;
  });
}

// --- Editing details ---

DetailsChangeResult editExpenseDetails(data::DbHandle& db, const StockScope& scope,
                                       const EditExpenseDetailsInput& input) {
  auto refused = [](std::string sentence) { return DetailsChangeResult{false, 0, std::move(sentence)}; };
  if (!scope.hasBusiness() || !scope.staffId) return refused("No business is open.");
  const std::string& businessId = *scope.businessId;
  if (auto problem = data::textProblem("reference", input.reference)) return refused(*problem);
  if (auto problem = data::textProblem("reason", input.reason, data::TextLines::Many)) return refused(*problem);
  // All texts are checked before the transaction opens, whether or not their line ids turn out to
  // belong to this document.
  for (const auto& [lineId, text] : input.descriptions) {
    if (auto problem = data::textProblem("description", text)) return refused(*problem);
  }

  return db.transaction([&](data::DbHandle& tx) -> DetailsChangeResult {
    ExpenseService expenses(tx);
    const std::optional<ExpenseDocument> doc = expenses.expenseDocument(input.expenseId);
    if (!doc || doc->rows.empty() || doc->rows.front().businessId != businessId) {
      return refused("That expense is no longer on record.");
    }
    if (firstReversed(doc->rows)) return refused("A reversed expense is out of the books; it is not changed.");

    // The reference is stored on each row but belongs to the invoice, so the first row's value
    // stands for all of them.
    const std::string oldReference = doc->rows.front().reference.value_or("");
    const std::string newReference = base::trimmed(input.reference);
    std::vector<FieldPair> pairs{{"Invoice / reference", oldReference, newReference}};
    std::vector<ExpenseDescription> rows;
    std::size_t n = 0;
    for (const ExpenseRow& r : doc->rows) {
      ++n;
      const std::string before = r.description.value_or("");
      // A line missing from `descriptions` keeps its text, trimmed; a line given as blank has its
      // description cleared. Ids that are not in the document are never looked up, so they have no
      // effect.
      auto given = input.descriptions.find(r.id);
      const std::string after =
          given == input.descriptions.end() ? base::trimmed(before) : base::trimmed(given->second);
      pairs.push_back({"Line " + std::to_string(n) + " description", before, after});
      rows.push_back({r.id, orNone(after)});
    }
    const std::vector<FieldChange> changes = fieldChanges(pairs);
    // With nothing changed the call succeeds with a count of 0 and writes neither rows nor an
    // audit entry.
    if (changes.empty()) return DetailsChangeResult{true, 0, std::nullopt};

    // Only wording is touched: amounts, accounts and dates stay as posted, so the journal needs no
    // reversal.
    expenses.updateExpenseDetails(rows, orNone(newReference));
    const std::string reason = base::trimmed(input.reason);
    const OptText shownReference = orNone(oldReference);
    const std::string detail = "Changed the details of expense " +
                               (shownReference ? *shownReference : std::string("with no reference")) +
                               (reason.empty() ? std::string() : ": \"" + reason + "\"");
    // The audit entry is written through `tx`, and a failure to write it leaves as an exception,
    // so the edit and its record stand or fall together.
    recordAudit(tx, scope, "editExpenseDetails", "expense", doc->rows.front().document(), detail, changes);
    return DetailsChangeResult{true, static_cast<std::int64_t>(changes.size()), std::nullopt};
  });
}

// --- Correcting ---

CorrectExpenseResult correctExpense(data::DbHandle& db, const StockScope& scope,
                                    const CorrectExpenseInput& input, const ExpenseJobTagger& tagJob) {
  auto refused = [](std::string sentence) {
    CorrectExpenseResult r;
    r.error = std::move(sentence);
    return r;
  };
  if (!scope.hasBusiness() || !scope.staffId) return refused("No business is open.");
  const std::string& businessId = *scope.businessId;
  const std::optional<PurchaseTerms> terms = purchaseTermsOf(db, businessId);
  if (!terms) return refused("No business is open.");
  if (auto problem = correctionReasonError(input.reason)) return refused(*problem);
  const std::string reason = base::trimmed(input.reason);

  ExpensePosting posting;
  posting.input = input.invoice;
  posting.input.paidFrom = paidFromOrCash(input.invoice.paidFrom);
  posting.input.date = base::trimmed(input.invoice.date);
  const std::vector<books::Account> accounts = books::AccountingService(db).listAccounts(businessId);
  // The date check is switched off because a blank date is accepted here. One that was typed is
  // checked for its form just below.
  if (auto problem = invoiceProblem(posting.input, posting.input.paidFrom, CORRECTION_SENTENCES, false,
                                    accounts, terms->vatRegistered, posting.lines)) {
    return refused(*problem);
  }
  if (!posting.input.date.empty() && !data::hasLocalDateForm(posting.input.date)) {
    return refused("Give the date of the invoice.");
  }
  // The settled periods are read once, so the reversal and the corrected invoice are dated by the
  // same rule.
  const SettledForCorrection settled = settledForCorrection(db, businessId);
  const std::string today = data::todayLocal(db.clock());

  // Carries the replaced rows out of the transaction as they were read before being marked, for
  // the comparison in the audit entry.
  struct Done {
    CorrectExpenseResult result;
    std::vector<ExpenseRow> replaced;
  };
  Done done = db.transaction([&](data::DbHandle& tx) -> Done {
    ExpenseService expenses(tx);
    const std::optional<ExpenseDocument> doc = expenses.expenseDocument(input.expenseId);
    if (!doc || doc->rows.empty() || doc->rows.front().businessId != businessId) {
      return {refused("That expense is no longer on record."), {}};
    }
    // Only a live document can be corrected. To correct a correction, the newest document has to
    // be named, since the earlier ones are already marked as reversed.
    if (firstReversed(doc->rows)) return {refused("This expense was already reversed or corrected."), {}};
    if (!doc->entryId) {
      return {refused("The journal entry for this expense could not be found, so nothing was changed."), {}};
    }
    books::AccountingService books(tx);
    const std::optional<books::JournalDraft> entry = books.journalAsDraft(*doc->entryId);
    if (!entry) return {refused("The journal entry for this expense could not be found."), {}};

    const std::string earliest = earliestDate(doc->rows);
    // The reversal aims at the original's own date and the new invoice at the typed one, or the
    // original's when left blank. `correctionDate` judges each separately against the settled
    // periods, so one may be moved while the other keeps its date.
    const CorrectionDate reversalDate = correctionDate(earliest, today, settled);
    const CorrectionDate correctedDate =
        correctionDate(posting.input.date.empty() ? earliest : posting.input.date, today, settled);

    const books::JournalDraft reversal = books::reversalJournal(
        *entry, {reversalDate.date, "expense", "Corrected: " + entry->memo + " (" + reason + ")",
                 entry->source_id});
    // The old entry is taken out and its rows marked before the new invoice goes in. All of it
    // happens in one transaction, so the books are not left with both invoices or with neither.
    const std::string reversalId = books.postReversal(reversal, businessId, scope.staffId, *doc->entryId);
    std::vector<std::string> ids;
    for (const ExpenseRow& r : doc->rows) ids.push_back(r.id);
    expenses.markExpensesReversed(ids, reversalDate.date, scope.staffId, "Corrected: " + reason, reversalId);

    // `posting` is captured by reference, so the date it is posted under and the ids set here
    // remain visible to the audit code after the transaction.
    posting.input.date = correctedDate.date;
    posting.businessId = businessId;
    posting.branchId = scope.branchId;
    posting.staffId = scope.staffId;
    posting.documentId = data::newId();
    postExpenseInvoice(tx, posting, tagJob);
    const std::string replacedDocument = doc->rows.front().document();
    // This comes after posting because the link is written onto the new rows. The old document id
    // is the one shared by the rows, not the id of the line that was asked for.
    expenses.linkExpenseCorrection(ids, replacedDocument, posting.documentId);

    CorrectExpenseResult result;
    result.ok = true;
    result.documentId = posting.documentId;
    result.date = correctedDate.date;
    // When both dates were moved, the explanation given is the reversal's.
    result.datedToday = reversalDate.why ? reversalDate.why : correctedDate.why;
    return {result, doc->rows};
  });
  // A refused correction changed nothing, so it leaves no audit entry. Past this point
  // `done.replaced` has at least one row, which `front()` below needs.
  if (!done.result.ok) return done.result;

  // What changed, for the audit trail: the replaced invoice against the corrected one.
  const std::vector<ExpenseRow>& before = done.replaced;
  const ExpenseRow& first = before.front();
  std::int64_t beforeGross = 0;
  std::int64_t beforeVat = 0;
  for (const ExpenseRow& r : before) {
    beforeGross += r.grossAmount;
    beforeVat += r.vatAmount;
  }
  std::int64_t afterGross = 0;
  std::int64_t afterVat = 0;
  for (const ResolvedExpenseLine& r : posting.lines) {
    afterGross += r.line.netAmount + r.line.vatAmount;
    afterVat += r.line.vatAmount;
  }
  // Supplier, reference, payment source and VAT number are the same on each row of an invoice as
  // posted, so the first row speaks for the old side. The totals have to be summed over all the
  // rows. Amounts are compared as formatted text, the way the audit shows them.
  std::vector<FieldPair> pairs{
      {"Supplier", first.supplier.value_or(""), posting.input.supplier},
      {"Invoice / reference", first.reference.value_or(""), posting.input.reference},
      {"Date", earliestDate(before), done.result.date},
      {"Paid from", first.paidFrom, posting.input.paidFrom},
      {"Total", data::formatMinor(beforeGross), data::formatMinor(afterGross)},
      {"VAT", data::formatMinor(beforeVat), data::formatMinor(afterVat)},
      {"Supplier VAT number", first.supplierVatNumber.value_or(""), posting.input.supplierVatNumber},
  };
  const std::size_t lineCount = std::max(before.size(), posting.lines.size());
  for (std::size_t i = 0; i < lineCount; ++i) {
    std::string was;
    std::string now;
    if (i < before.size()) {
      const ExpenseRow& r = before[i];
      was = lineForAudit(r.accountCode, r.accountName, r.description, r.grossAmount, r.vatAmount);
    }
    if (i < posting.lines.size()) {
      const ResolvedExpenseLine& r = posting.lines[i];
      now = lineForAudit(r.account.code, r.account.name, r.line.description,
                         r.line.netAmount + r.line.vatAmount, r.line.vatAmount);
    }
    pairs.push_back({"Line " + std::to_string(i + 1), was, now});
  }
  const OptText reference = orNone(first.reference);
  const std::string detail = "Corrected expense " + (reference ? *reference : std::string("with no reference")) +
                             ": \"" + reason + "\". Reversed and entered again" +
                             (done.result.datedToday ? ", dated today" : "") + ".";
  // The correction is already committed, so a failed audit write goes to the error stream and the
  // caller still gets its successful result. The entry is filed under the replaced document, not
  // the new one.
  recordAuditAfterCommit(db, scope, "correctExpense", "expense", first.document(), detail,
                         fieldChanges(pairs));
  return done.result;
}

}  // namespace kestro::stock
