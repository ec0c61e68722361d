/*
 * Turns a sale already made by the checkout into a hire invoice, working through the caller's
 * transaction handle throughout. The note's invoices are first checked against those its charges
 * were worked from; then the journal is posted, the invoice and its lines are inserted, and
 * deposits are applied last. Errors are left to propagate, so the caller must roll back rather
 * than catch and commit.
 */
#include "app/plant/hire_invoice.h"

#include <algorithm>
#include <stdexcept>

#include "app/books/accounting_service.h"
#include "app/data/ids.h"
#include "app/plant/hire_deposits.h"
#include "app/stock/till_products.h"

namespace kestro::plant {

// Any kind not named here, including one added later, counts as hire.
bool isRecoveryCharge(std::string_view kind) { return kind == "damage" || kind == "fuel" || kind == "loss"; }

data::Product ensureHireProduct(data::DbHandle& db, const std::string& businessId, bool recovery) {
  return recovery ? stock::ensureTillProduct(db, businessId, HIRE_RECOVERY_SKU, "Damage, loss and fuel", "Equipment hire")
                  : stock::ensureTillProduct(db, businessId, HIRE_SKU, "Equipment hire", "Equipment hire");
}

std::optional<books::JournalDraft> hireSaleJournal(const std::string& date, const std::string& memo,
                                                   const std::string& invoiceId, const OptText& branchId,
                                                   std::int64_t hireNetMinor, std::int64_t recoveredNetMinor) {
  books::JournalDraft j;
  j.date = date;
  j.memo = memo;
  j.source = "contract";
  j.source_id = invoiceId;
  j.branch_id = branchId;
  // The single debit equals the credits below: nets of 10000 and 2500 debit 4000 with 12500, then
  // credit 4500 with 10000 and 4510 with 2500. A zero amount gets no line.
  if (hireNetMinor + recoveredNetMinor != 0) {
    j.lines.push_back(books::debitLine("4000", hireNetMinor + recoveredNetMinor, "Hire, not shop sales"));
  }
  if (hireNetMinor != 0) j.lines.push_back(books::creditLine("4500", hireNetMinor, "Hire and transport"));
  if (recoveredNetMinor != 0) {
    j.lines.push_back(books::creditLine("4510", recoveredNetMinor, "Damage, loss and fuel charged back"));
  }
  if (j.lines.empty()) return std::nullopt;
  books::assertBalanced(j);
  return j;
}

HireInvoiceWritten recordHireInvoice(data::DbHandle& tx, const PlantScope& scope, const HireNoteData& used,
                                     const HireInvoiceBuild& build, const HireSale& sale) {
  // Read again inside the sale's transaction: an invoice issued since the charges were worked
  // out would be charged a second time.
  std::vector<std::string> now;
  for (const auto& r : tx.query("SELECT id FROM hire_invoice WHERE dispatch_id = ?1 ORDER BY id", {used.note.id})) {
    now.push_back(r.text("id"));
  }
  std::vector<std::string> before;
  for (const HireInvoiceRow& i : used.invoices) before.push_back(i.id);
  // Both lists are in id order, so the comparison turns on which invoices exist, not on the order
  // they were read in.
  std::sort(before.begin(), before.end());
  if (now != before) throw std::runtime_error(INVOICED_MEANWHILE);

  HireInvoiceRow invoice;
  // The id is made before anything is written because the journal's source and each line refer to
  // it.
  invoice.id = data::newId();
  invoice.businessId = scope.businessId;
  invoice.dispatchId = used.note.id;
  // With two invoices already on the note, this one is number 3.
  invoice.number = static_cast<std::int64_t>(now.size()) + 1;
  invoice.kind = build.kind;
  invoice.toAt = build.toAt.value_or("");
  invoice.saleId = sale.saleId;
  invoice.netMinor = sale.totalMinor - sale.vatMinor;
  invoice.vatMinor = sale.vatMinor;
  const std::string memo = "Hire invoice " + std::to_string(invoice.number) + ", " + used.note.number;
  // Posted before the insert so that the invoice row carries its entry id; with both nets zero,
  // the id stays unset.
  if (auto journal = hireSaleJournal(sale.saleDay, memo, invoice.id, scope.branchId, sale.hireNetMinor,
                                     sale.recoveredNetMinor)) {
    invoice.entryId = books::AccountingService(tx).post(*journal, scope.businessId, scope.staffId);
  }
  std::vector<HireInvoiceLineRow> lines;
  for (const HireCharge& c : build.charges) {
    lines.push_back({data::newId(), invoice.id, c.kind, c.sourceId, c.description, c.amountMinor, c.hireToDateMinor});
  }
  HireService(tx).insertInvoice(invoice, lines, scope.staffId);

  HireInvoiceWritten out{invoice.id, invoice.number, 0};
  // An interim invoice, or a note with no customer, leaves the applied deposit at 0.
  if (build.kind == "final" && used.note.customerId) {
    // Deposits are set against the total with VAT, not the net: a net of 10000 with 1500 VAT can
    // absorb up to 11500.
    out.depositAppliedMinor = applyHireDeposits(tx, scope,
                                                {used.note.id, used.note.number, *used.note.customerId, sale.saleId,
                                                 sale.saleDay, memo, sale.currency, sale.totalMinor});
  }
  return out;
}

}  // namespace kestro::plant
