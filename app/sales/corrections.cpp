/*
 * Voids, refunds and extra charges all take the same path: checks and reads on the caller's
 * handle, then one transaction that rebuilds the services on its own handle, writes the rows,
 * issues the fiscal note and posts the journal. The note comes before the journal because the
 * receipt supplies the journal's date and, for refunds and debit notes, the declared taxes behind
 * its figures. Voids and refunds also put stock back; a debit note leaves stock alone. Quantities
 * are in thousandths of a unit and money in minor units. Fiscal amounts are negative for credits,
 * while the stored rows and outcomes stay positive.
 */
#include "app/sales/corrections.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "app/books/accounting_service.h"
#include "app/books/chart_of_accounts.h"
#include "app/books/document_vat.h"
#include "app/books/posting_rules.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/rounding.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/receipt.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"

namespace kestro::sales {

namespace {

// The services a correction works with, built on one handle (a transaction's inside one).
struct CorrectionServices {
  explicit CorrectionServices(data::DbHandle& handle)
      : db(handle), repos(handle), accounting(handle), stock(handle), fiscal(handle, fiscal::clockOf(handle.clock())) {}
  // A reference, so this bundle must not outlive the handle. Inside a transaction use the one
  // built there (tx), since a write through the outer one would go by a different handle.
  data::DbHandle& db;
  data::CoreRepository repos;
  books::AccountingService accounting;
  stock::StockLayerService stock;
  fiscal::FiscalService fiscal;
};

[[noreturn]] void refuse(std::string_view sentence) { throw CorrectionRefused(std::string(sentence)); }

fiscal::TimePoint momentOf(std::int64_t ms) { return fiscal::TimePoint(std::chrono::milliseconds(ms)); }

bool withinTwelveMonths(const data::SaleRow& sale, std::int64_t nowMs) {
  return fiscal::withinCreditNoteMonths(sale.timestamp, momentOf(nowMs));
}

// Where the sale's fiscal receipt stands: in the device's chain (sent, or waiting to be sent),
// recorded on this till alone (issued before the device was registered), or missing.
enum class ReceiptPlace { None, LocalOnly, InChain };
// Only notApplicable counts as local; a receipt with another status is treated as in the chain.
// voidSale applies the twelve-month limit to InChain alone, and enqueueNote leaves out the device
// for LocalOnly.
ReceiptPlace receiptPlace(CorrectionServices& s, const std::string& saleId) {
  const auto receipt = s.fiscal.forSale(saleId);
  if (!receipt) return ReceiptPlace::None;
  return receipt->status == fiscal::receipt_status::notApplicable ? ReceiptPlace::LocalOnly : ReceiptPlace::InChain;
}

// The products a line's consumption drew on (the line's own, or a menu item's ingredients).
std::vector<std::string> productsDrawnBy(data::DbHandle& db, const std::string& lineId) {
  std::vector<std::string> out;
  // DISTINCT because one line can draw on several layers of the same product. Both callers read
  // this before restoring stock, so the list does not depend on what restoring does to the
  // consumption rows.
  for (const auto& row : db.query(
           "SELECT DISTINCT l.product_id AS product_id FROM stock_consumption c JOIN stock_layer l ON l.id = "
           "c.layer_id WHERE c.sale_line_id = ?1",
           {lineId})) {
    out.push_back(row.text("product_id"));
  }
  return out;
}

// Collects product ids once each, in the order first seen. The set answers whether an id is new
// and the vector keeps the order, so quantities are synced once per product even when several
// lines share an ingredient, and stockTouched has no duplicates.
struct Touched {
  std::vector<std::string> order;
  std::set<std::string> seen;
  void add(const std::string& id) {
    if (seen.insert(id).second) order.push_back(id);
  }
};

// The rate the original was booked at (none: it is in the base currency). A document against a
// sale in another currency is posted at that rate, so that taking back the whole sale takes back
// what it booked, whatever the rate is today.
std::optional<data::ExchangeRate> originalRate(CorrectionServices& s, const data::Business& business,
                                               const data::SaleRow& sale) {
  if (sale.currency == business.baseCurrency) return std::nullopt;
  auto rate = books::bookedRate(s.db, business.id, business.baseCurrency, sale.id);
  // Without a booked rate there is no figure to post at, and falling back to today's would leave a
  // difference in the books. Both callers ask before opening their transaction, so this refusal
  // has nothing to undo.
  if (!rate) {
    refuse("That sale in " + sale.currency +
           " has no journal, so the rate it was booked at is unknown. Post the sale's journal first.");
  }
  return rate;
}

// The date a document's journal carries: its receipt's day, so that the books and the VAT return
// of a period hold the same documents.
std::string receiptDay(const fiscal::FiscalReceiptRecord& receipt, std::int64_t nowMs) {
  // The first ten characters are the YYYY-MM-DD part. A receipt date too short to hold one falls
  // back to the local day of the correction.
  return receipt.receiptDate.size() >= 10 ? receipt.receiptDate.substr(0, 10) : data::localDate(nowMs);
}

// A line of a credit or debit note as the fiscal document declares it.
struct NoteLine {
  std::string productId;
  data::OptText hsCode;
  std::int64_t qtyMilli = 0;  // positive
  std::int64_t total = 0;     // signed like the document
  // Has the same sign as total. enqueueNote passes both on unchanged, so the caller sets the sign:
  // a credited line of 1150 including 150 VAT arrives as -1150 and -150, with a positive quantity.
  std::int64_t vat = 0;
  data::OptInt rateBp;
  std::string vatCode;
  bool unitPriceIsTotal = false;  // a debit note: one unit at the line's total
};

// Reads the customer record as it stands now, not the buyer printed on the original receipt. A
// sale with no customer, or one whose record is not found, yields a note without a buyer instead
// of a refusal.
std::optional<fiscal::FiscalCustomer> buyerOf(CorrectionServices& s, const data::SaleRow& original) {
  if (!original.customerId) return std::nullopt;
  const auto c = s.repos.customerById(*original.customerId);
  if (!c) return std::nullopt;
  return fiscal::FiscalCustomer{c->name, c->tin, c->vatNumber, c->phone, c->email, c->addressLine1, c->city};
}

// The taxes travel back with the receipt so that refunds and debit notes can book the VAT that was
// declared, which may differ by rounding from the sum of the lines' VAT.
struct IssuedNote {
  fiscal::FiscalReceiptRecord receipt;
  std::vector<fiscal::ReceiptTax> taxes;  // as the receipt declares them
};

// Builds and queues the fiscal document for all three corrections. The caller saves the note's own
// row under docId first, and must pass lines, total and payments that agree in sign and amount,
// because nothing here compares them.
IssuedNote enqueueNote(CorrectionServices& s, const CorrectionPlace& place, const data::SaleRow& original,
                                        const std::string& docId, fiscal::FiscalReceiptType type,
                                        const std::vector<NoteLine>& lines, std::int64_t total,
                                        const std::vector<fiscal::ReceiptPayment>& payments,
                                        const std::string& reason) {
  const auto taxTable = fiscal::taxTableFromJson(place.till.applicableTaxesJson.value_or("[]"));
  // The original's tax ids go to both the line lookup and the tax groups below, together with the
  // same till table. Feeding the two different inputs could give a line an id that its group does
  // not carry.
  const fiscal::OriginalTaxIds originalIds = s.fiscal.originalTaxIds(original.id);
  fiscal::FiscalEnqueueRequest r;
  r.businessId = place.business.id;
  r.tillId = place.till.id;
  r.saleId = docId;
  // A note against a receipt the gateway never had (recorded before registration) is recorded
  // without the device too, so it is kept and counted here and never sent.
  if (receiptPlace(s, original.id) != ReceiptPlace::LocalOnly) r.deviceId = place.till.fiscalDeviceId;
  r.fiscalDay = s.fiscal.ensureOpenDay(place.business.id, place.till.id);
  r.receiptType = type;
  r.currency = original.currency;
  r.totalCents = total;
  r.occurredAt = momentOf(place.nowMs);
  r.linesTaxInclusive = place.business.pricesIncludeVat;
  std::vector<fiscal::TaxGroupLine> groups;
  std::int64_t number = 1;
  for (const auto& l : lines) {
    // A missing rate stays missing instead of turning into 0, as no rate and a zero rate are
    // different inputs to the tax lookup. The VAT code goes along with it.
    std::optional<int> bp;
    if (l.rateBp) bp = static_cast<int>(*l.rateBp);
    groups.push_back({bp, l.vatCode, l.vat, l.total});
    fiscal::ReceiptLine line;
    line.receiptLineType = "Sale";
    line.receiptLineNo = number++;
    line.receiptLineHSCode = l.hsCode;
    const auto product = s.repos.productById(l.productId);
    line.receiptLineName = product ? product->name : "Item";
    // A debit line is one unit, so its total is its price. Otherwise the price is worked back from
    // the total and quantity, not copied from the sale, since a rounded share of a line need not
    // equal the sale's unit price times the quantity.
    line.receiptLinePriceCents =
        l.unitPriceIsTotal ? std::optional<std::int64_t>(l.total) : fiscal::exactUnitPrice(l.total, l.qtyMilli);
    line.receiptLineQuantityMilli = l.qtyMilli;
    line.receiptLineTotalCents = l.total;
    line.taxPercentBp = bp;
    line.taxID = fiscal::taxIdForRate(bp, l.vatCode, taxTable, originalIds);
    r.lines.push_back(std::move(line));
  }
  r.taxes = fiscal::receiptTaxGroups(groups, taxTable, originalIds);
  r.payments = payments;
  r.buyer = fiscal::buyerDataFor(buyerOf(s, original));
  r.receiptNotes = reason;
  // Set for debit notes as well as credit notes: both have to point at the receipt they amend.
  r.creditedReceipt = s.fiscal.creditReference(original.id);
  r.privateKey = place.signingKey;
  r.signatureEncoding = fiscal::signatureEncodingOf(place.till.receiptSignatureEncoding.value_or(""));
  r.qrUrl = place.till.qrUrl;
  // Braced initialisers run left to right, so r.taxes is read after enqueue has returned. Moving r
  // into the call would put those taxes at risk.
  IssuedNote issued{s.fiscal.enqueue(r), r.taxes};
  return issued;
}

// The credit note a void of a sale with a fiscal receipt issues: the whole sale credited, stored
// voided so that takings and what was returned skip it, with no journal (the void's reversal
// books it). Against a receipt recorded before registration it stays on this till as well, and
// the day's fiscal totals still net the void out.
struct WholeSaleNote {
  std::string id;
  std::string receiptDay;
};

// Must run inside the void's transaction, so that the note, the voided status and the reversal
// stand or fall together. It copies the sale's lines and payments in full, and returns the
// receipt's day for the reversal to use.
WholeSaleNote wholeSaleCreditNote(CorrectionServices& s, const CorrectionPlace& place, const data::SaleRow& sale,
                                const std::vector<data::SaleLineRow>& lines, const data::Staff& approver,
                                const std::string& reason) {
  data::RefundToSave note;
  note.id = data::newId();
  note.original = sale;
  note.staffId = place.cashier.id;
  note.shiftId = place.shiftId;
  note.approvedBy = approver.id;
  note.reason = reason;
  note.status = "voided";
  note.subtotal = sale.subtotal;
  note.vatTotal = sale.vatTotal;
  note.grandTotal = sale.grandTotal;
  std::vector<NoteLine> fiscalLines;
  for (const auto& l : lines) {
    data::SaleLineRow credited = l;
    // The copy needs an id of its own because the sale's line stays stored beside it;
    // creditedLineId keeps the link between the two.
    credited.id = data::newId();
    credited.creditedLineId = l.id;
    note.lines.push_back(credited);
    // Only the fiscal side is negated. The row saved above keeps the sale's amounts as they are,
    // and the quantity is made positive whichever sign it was stored with.
    fiscalLines.push_back({l.productId, l.hsCode, std::abs(l.quantityMilli), -l.lineTotal, -l.vatAmount,
                           l.vatRateBasisPoints, l.vatCode, false});
  }
  const auto paid = s.repos.paymentsForSale(sale.id);
  std::vector<fiscal::TenderPayment> tenders;
  for (const auto& p : paid) {
    data::PaymentRow back = p;
    back.id = data::newId();
    note.payments.push_back(back);
    tenders.push_back({p.method, p.amountBase.value_or(p.amount)});
  }
  // Worked out from the tenders on positive figures, then flipped, so that the payments carry the
  // same sign as the negative total given to enqueueNote.
  std::vector<fiscal::ReceiptPayment> payments = fiscal::receiptPaymentsFor(tenders, sale.grandTotal);
  for (auto& p : payments) p.paymentAmountCents = -p.paymentAmountCents;
  s.repos.saveRefund(note);
  const IssuedNote issued = enqueueNote(s, place, sale, note.id, fiscal::FiscalReceiptType::CreditNote, fiscalLines,
                                        -sale.grandTotal, payments, reason);
  return {note.id, receiptDay(issued.receipt, place.nowMs)};
}

std::string approvedByText(const std::string& what, const std::string& reason, const data::Staff& approver) {
  return what + ": " + reason + " (approved by " + approver.name + ")";
}

}  // namespace

std::string refundMethodFor(data::DbHandle& db, const std::string& saleId) {
  std::map<std::string, std::int64_t> paid;
  for (const auto& p : data::CoreRepository(db).paymentsForSale(saleId)) {
    // Split tenders of one method are added up before comparing: cash 500, card 400 and card 300
    // make card 700, so card wins although the largest single payment was cash.
    paid[p.method] += p.amountBase.value_or(p.amount);
  }
  std::string method = "cash";
  std::int64_t most = 0;
  for (const auto& [m, amount] : paid) {
    const bool known = std::find(REFUND_METHODS.begin(), REFUND_METHODS.end(), m) != REFUND_METHODS.end();
    // A method outside REFUND_METHODS is passed over even when it paid the most. The comparison is
    // strict and the map is sorted by name, so a tie goes to the earlier name: card 500 and cash
    // 500 give card.
    if (known && amount > most) {
      method = m;
      most = amount;
    }
  }
  return method;
}

std::vector<ReturnableLine> returnableLines(data::DbHandle& db, const std::string& saleId) {
  data::CoreRepository repos(db);
  const auto refunded = repos.refundedForLines(saleId);
  std::vector<ReturnableLine> out;
  for (const auto& l : repos.lineItemsForSale(saleId)) {
    ReturnableLine r{l, std::abs(l.quantityMilli), std::abs(l.quantityMilli)};
    // A line with no refunds keeps its full quantity. With 3000 sold and 1000 taken back, 2000 is
    // returnable; a line returned in full stays in the list at 0, so callers must check the
    // quantity and not just the line's presence.
    if (auto it = refunded.find(l.id); it != refunded.end()) {
      r.returnableMilli = std::max<std::int64_t>(0, r.soldMilli - it->second.qtyMilli);
    }
    out.push_back(std::move(r));
  }
  return out;
}

VoidOutcome voidSale(data::DbHandle& db, const CorrectionPlace& place, const std::string& saleId,
                     const data::Staff& approver, const std::string& reason) {
  CorrectionServices s(db);
  const auto sale = s.repos.saleById(saleId);
  if (!sale || sale->businessId != place.business.id) refuse("That sale is not on this till");
  if (sale->status == "voided") refuse("That sale has already been voided.");
  // Voided sales were turned away just above with their own sentence, so this catches the
  // remaining statuses: only a completed sale goes on.
  if (sale->status != "completed") refuse("That sale has already been credited and cannot be voided.");
  if (sale->originalSaleId) refuse("That is a debit note, so it cannot be voided.");
  // A void credits and restocks the whole sale, so after even a partial return it would give the
  // returned goods back a second time.
  if (!s.repos.refundedForLines(saleId).empty()) {
    refuse(
        "Goods on this sale have already been returned, so it cannot be voided. Refund the remaining items "
        "instead.");
  }
  const ReceiptPlace receipt = receiptPlace(s, saleId);
  // The age limit belongs to notes that go to the gateway. A sale with no receipt, or with one
  // kept on this till alone, can be voided at any age.
  if (receipt == ReceiptPlace::InChain && !withinTwelveMonths(*sale, place.nowMs)) refuse(TOO_OLD_FOR_A_NOTE);
  const auto lines = s.repos.lineItemsForSale(saleId);
  // Taken before the transaction starts, so the draft is the journal as the sale booked it. A sale
  // without an entry can still be voided; it then gets no reversal.
  const auto entry = s.accounting.entryForSource("sale", saleId, place.business.id);
  const auto journal = entry ? s.accounting.draftForEntry(*entry) : std::nullopt;

  return db.transaction([&](data::DbHandle& handle) {
    CorrectionServices tx(handle);
    VoidOutcome out{sale->grandTotal, sale->currency, std::nullopt, {}};
    Touched touched;
    for (const auto& l : lines) {
      touched.add(l.productId);
      for (const auto& p : productsDrawnBy(tx.db, l.id)) touched.add(p);
      tx.stock.restoreForSaleLine(l.id);
    }
    // Runs after the lines are all restored, because a product or ingredient can appear on several
    // of them and its quantity should be synced from the final layers.
    for (const auto& p : touched.order) tx.stock.syncQuantity(p, place.branchId);
    tx.repos.voidSale(saleId, place.cashier.id, approver.id, reason);
    // The reversal is dated as the void's credit note, the document that takes the sale off the
    // return.
    std::string reversalDay = data::localDate(place.nowMs);
    if (receipt != ReceiptPlace::None) {
      const WholeSaleNote note = wholeSaleCreditNote(tx, place, *sale, lines, approver, reason);
      out.creditNoteId = note.id;
      reversalDay = note.receiptDay;
    }
    if (journal) {
      // Reversing the stored draft takes back the amounts as they were booked, which is why a
      // void, unlike a refund, does not need to look up the original rate.
      const books::JournalDraft reversal = books::reversalJournal(
          *journal, {reversalDay, "void", approvedByText("Void", reason, approver), saleId});
      tx.accounting.postReversal(reversal, place.business.id, place.cashier.id, *entry);
    }
    out.stockTouched = touched.order;
    return out;
  });
}

RefundOutcome issueRefund(data::DbHandle& db, const CorrectionPlace& place, const std::string& saleId,
                          const std::vector<RefundLineRequest>& requested, const data::Staff& approver,
                          const std::string& reason, const std::string& method,
                          const std::optional<std::string>& creditNoteRequestId) {
  CorrectionServices s(db);
  const auto original = s.repos.saleById(saleId);
  if (!original || original->businessId != place.business.id) refuse("Original sale not found");
  // Credit and debit notes are sale rows that carry originalSaleId, so this keeps a note from
  // being credited in turn.
  if (original->originalSaleId) refuse("That is not a sale a credit note can be raised against.");
  if (original->status == "voided") refuse("That sale was voided, so there is nothing to return against it.");
  if (!withinTwelveMonths(*original, place.nowMs)) refuse(TOO_OLD_FOR_A_NOTE);
  if (std::find(REFUND_METHODS.begin(), REFUND_METHODS.end(), method) == REFUND_METHODS.end()) {
    refuse("Choose how the refund is paid: cash, EcoCash, InnBucks, card or other.");
  }
  const auto lines = s.repos.lineItemsForSale(saleId);
  // A prepared credit note was approved for given quantities, so a shortfall refuses it outright.
  // A direct refund is instead cut down to what is left, by the min further down.
  if (creditNoteRequestId) {
    const auto left = returnableLines(db, saleId);
    for (const auto& r : requested) {
      if (r.qtyMilli <= 0) continue;
      const auto it = std::find_if(left.begin(), left.end(), [&](const auto& l) { return l.line.id == r.saleLineId; });
      if (it == left.end() || it->returnableMilli < r.qtyMilli) {
        refuse(
            "Some of these goods have been refunded since this credit note was prepared, so it has not been "
            "issued. Withdraw it and prepare it again.");
      }
    }
  }
  const std::optional<data::ExchangeRate> rate = originalRate(s, place.business, *original);

  return db.transaction([&](data::DbHandle& handle) {
    CorrectionServices tx(handle);
    RefundOutcome out;
    out.refundId = data::newId();
    out.currency = original->currency;
    const std::string at = base::toIsoInstant(place.nowMs);
    // Claims the request before any other write, so a request already issued or withdrawn stops
    // here. If a later step throws, the claim is rolled back too and the request can be issued
    // again.
    if (creditNoteRequestId &&
        !tx.repos.markCreditNoteIssued(*creditNoteRequestId, out.refundId, place.cashier.id, at)) {
      refuse("That credit note has already been issued, or was withdrawn.");
    }
    // Read inside the transaction and updated as the loop goes, so a line requested twice sees
    // what its first request already took.
    auto refunded = tx.repos.refundedForLines(saleId);
    data::RefundToSave refund;
    refund.id = out.refundId;
    refund.original = *original;
    refund.staffId = place.cashier.id;
    refund.shiftId = place.shiftId;
    refund.approvedBy = approver.id;
    refund.reason = reason;
    std::vector<NoteLine> fiscalLines;
    std::int64_t gross = 0, vat = 0, cost = 0;
    Touched touched;
    for (const auto& r : requested) {
      if (r.qtyMilli <= 0) continue;
      const auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.id == r.saleLineId; });
      if (it == lines.end()) continue;
      const data::SaleLineRow& line = *it;
      // operator[] adds a zero entry for a line never refunded before. The reference lets the
      // additions below count towards later requests for the same line.
      data::RefundedAmounts& done = refunded[line.id];
      const std::int64_t leftQty = std::abs(line.quantityMilli) - done.qtyMilli;
      if (leftQty <= 0) continue;
      const std::int64_t leftGross = line.lineTotal - done.gross;
      const std::int64_t leftVat = line.vatAmount - done.vat;
      const std::int64_t q = std::min(r.qtyMilli, leftQty);
      // The share is taken from what remains, not from the original line, so rounding cannot build
      // up. For 3000 sold at 1000 with 1000 already returned for 333, 667 is left on 2000:
      // returning those 2000 gives exactly 667, and the refunds add up to the line.
      const std::int64_t lineGross = data::mulDiv(leftGross, q, leftQty);
      const std::int64_t lineVat = data::mulDiv(leftVat, q, leftQty);
      done.qtyMilli += q;
      done.gross += lineGross;
      done.vat += lineVat;

      touched.add(line.productId);
      for (const auto& p : productsDrawnBy(tx.db, line.id)) touched.add(p);
      const auto product = tx.repos.productById(line.productId);
      // A menu item consumes ingredients, whose quantities are not the line's own, so it restores
      // the fraction q / leftQty of what remains. With 3000 left and 1000 returned, that is a
      // third. Other products go back by quantity. Either way the result is the cost put back.
      const std::int64_t restored = product && product->kind == "menu"
                                        ? tx.stock.restoreShareForSaleLine(line.id, q, leftQty)
                                        : tx.stock.restoreQtyForSaleLine(line.id, q);

      data::SaleLineRow back;
      back.id = data::newId();
      back.productId = line.productId;
      back.quantityMilli = q;
      back.unitPrice = line.unitPrice;
      back.vatCode = line.vatCode;
      back.vatAmount = lineVat;
      back.lineTotal = lineGross;
      // The cost that actually went back into stock, not a share of the sale line's cogs, so the
      // row agrees with the cogsRestored posted in the journal.
      back.cogs = restored;
      back.vatRateBasisPoints = line.vatRateBasisPoints;
      back.hsCode = line.hsCode;
      back.note = line.note;
      back.creditedLineId = line.id;
      refund.lines.push_back(back);
      fiscalLines.push_back({line.productId, line.hsCode, q, -lineGross, -lineVat, line.vatRateBasisPoints,
                             line.vatCode, false});
      gross += lineGross;
      vat += lineVat;
      cost += restored;
    }
    // Reached when the request is empty, names no line of this sale, or asks only for goods
    // already returned. The throw ends the transaction, which also undoes the marking of a
    // prepared credit note.
    if (gross <= 0) refuse("Nothing to refund");
    for (const auto& p : touched.order) tx.stock.syncQuantity(p, place.branchId);

    refund.subtotal = gross - vat;
    refund.vatTotal = vat;
    refund.grandTotal = gross;
    data::PaymentRow payment;
    payment.id = data::newId();
    payment.method = method;
    payment.channel = "manual";
    payment.amount = gross;
    payment.currency = original->currency;
    payment.amountBase = gross;
    refund.payments.push_back(payment);
    tx.repos.saveRefund(refund);

    const IssuedNote issued = enqueueNote(tx, place, *original, refund.id, fiscal::FiscalReceiptType::CreditNote,
                                          fiscalLines, -gross, {{fiscal::moneyTypeFor(method), -gross}}, reason);

    books::RefundInput in;
    in.refundId = refund.id;
    in.date = receiptDay(issued.receipt, place.nowMs);
    in.branchId = place.branchId;
    // The figures follow the sign of the credit, so they come back negative and are negated for
    // the refund journal, which is given positive amounts. With a rate they are in the base
    // currency; without one the document is already in it.
    const books::DocumentFigures figures = books::documentFigures(-gross, issued.taxes, rate);
    in.vatRefund = -figures.vat;
    in.netRefund = -figures.net;
    in.payments.push_back({method, -figures.gross, std::nullopt});
    in.cogsRestored = cost;
    in.memo = approvedByText("Refund", reason, approver);
    books::JournalDraft draft = books::refundJournal(in);
    if (rate) {
      const std::string account(books::tenderAccount(method));
      // The line that pays the money out also records the amount in the sale's currency, negative
      // because it is a credit: a refund of 1150 is stored as -1150. Matching on account and
      // credit side leaves the other lines in base currency only.
      for (auto& l : draft.lines) {
        if (l.account_code == account && l.credit > 0) {
          l.currency = original->currency;
          l.fc_amount = -gross;
        }
      }
    }
    tx.accounting.post(draft, place.business.id, place.cashier.id);
    out.total = gross;
    out.stockTouched = touched.order;
    return out;
  });
}

DebitOutcome issueDebitNote(data::DbHandle& db, const CorrectionPlace& place, const std::string& saleId,
                            const std::vector<DebitLineRequest>& requested, const data::Staff& approver,
                            const std::string& reason, const std::string& method) {
  CorrectionServices s(db);
  const auto original = s.repos.saleById(saleId);
  if (!original || original->businessId != place.business.id) refuse("Original sale not found");
  if (original->status == "voided") refuse("That sale was voided, so nothing more can be charged against it.");
  if (original->originalSaleId) refuse("That is a credit or debit note. Charge more against the original sale.");
  if (!withinTwelveMonths(*original, place.nowMs)) refuse(TOO_OLD_FOR_A_NOTE);
  if (std::find(REFUND_METHODS.begin(), REFUND_METHODS.end(), method) == REFUND_METHODS.end()) {
    refuse("Choose how the charge is collected: cash, EcoCash, InnBucks, card or other.");
  }
  const auto lines = s.repos.lineItemsForSale(saleId);
  const std::optional<data::ExchangeRate> rate = originalRate(s, place.business, *original);

  return db.transaction([&](data::DbHandle& handle) {
    CorrectionServices tx(handle);
    DebitOutcome out;
    out.noteId = data::newId();
    out.currency = original->currency;
    data::DebitNoteToSave note;
    note.id = out.noteId;
    note.original = *original;
    note.staffId = place.cashier.id;
    note.shiftId = place.shiftId;
    note.approvedBy = approver.id;
    note.reason = reason;
    std::vector<NoteLine> fiscalLines;
    std::int64_t gross = 0, vat = 0;
    for (const auto& r : requested) {
      // Lines with no positive amount are skipped, as are lines not on this sale. The amount
      // itself has no upper limit here.
      if (r.amount <= 0) continue;
      const auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.id == r.saleLineId; });
      if (it == lines.end()) continue;
      // A business not registered for VAT charges none, whatever rate the sale line carries, and a
      // line without a rate counts as 0 for this sum.
      const std::int64_t bp = place.business.vatRegistered ? it->vatRateBasisPoints.value_or(0) : 0;
      std::int64_t net = r.amount, lineVat = 0;
      // With prices including VAT, 1150 at 1500 basis points splits into 1000 net and 150 VAT;
      // subtracting keeps the two adding up to the amount asked. With prices excluding VAT, 1000
      // gains 150 on top, so the customer pays 1150.
      if (bp > 0 && place.business.pricesIncludeVat) {
        net = data::mulDiv(r.amount, 10000, 10000 + bp);
        lineVat = r.amount - net;
      } else if (bp > 0) {
        lineVat = data::mulDiv(r.amount, bp, 10000);
      }
      data::SaleLineRow line;
      line.id = data::newId();
      line.productId = it->productId;
      // One whole unit in thousandths, whatever quantity was sold. This is what lets the fiscal
      // line, flagged true below, use its total as the unit price.
      line.quantityMilli = 1000;
      line.unitPrice = net;
      line.vatCode = it->vatCode;
      line.vatAmount = lineVat;
      line.lineTotal = net + lineVat;
      line.vatRateBasisPoints = it->vatRateBasisPoints;
      line.hsCode = it->hsCode;
      note.lines.push_back(line);
      fiscalLines.push_back({it->productId, it->hsCode, 1000, line.lineTotal, lineVat, it->vatRateBasisPoints,
                             it->vatCode, true});
      gross += line.lineTotal;
      vat += lineVat;
    }
    if (gross <= 0) refuse("Nothing to charge");
    note.subtotal = gross - vat;
    note.vatTotal = vat;
    note.grandTotal = gross;
    note.payment = {data::newId(), method, "manual", original->currency};
    tx.repos.saveDebitNote(note);

    const IssuedNote issued = enqueueNote(tx, place, *original, note.id, fiscal::FiscalReceiptType::DebitNote,
                                          fiscalLines, gross, {{fiscal::moneyTypeFor(method), gross}}, reason);

    // An extra charge is booked through the ordinary sale journal under the note's own id. No cost
    // of goods is given, because no stock leaves with it.
    books::SaleInput in;
    in.saleId = note.id;
    in.date = receiptDay(issued.receipt, place.nowMs);
    in.branchId = place.branchId;
    const books::DocumentFigures figures = books::documentFigures(gross, issued.taxes, rate);
    in.grandTotal = figures.gross;
    in.vatTotal = figures.vat;
    in.subtotal = figures.net;
    books::SalePayment paid;
    paid.method = method;
    paid.amount = in.grandTotal;
    // The amount above is in base currency, so the sum actually collected is kept beside it when
    // the sale was in another currency.
    if (rate) {
      paid.currency = original->currency;
      paid.fcAmount = gross;
    }
    in.payments.push_back(paid);
    in.memo = "Debit note against " + data::shortReference(original->id) + ": " + reason;
    tx.accounting.post(books::saleJournal(in), place.business.id, place.cashier.id);
    out.total = gross;
    out.vatTotal = vat;
    return out;
  });
}

}  // namespace kestro::sales
