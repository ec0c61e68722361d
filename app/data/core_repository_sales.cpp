// Sales, refunds, debit notes and voids: writing them and the reads the till, the shift close
// and the reports ask.
//
// Figures that add sales together never add two currencies into one number: a sale's amounts
// are in its own currency, so sums are grouped by that currency.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/data/core_repository.h"
#include "app/data/core_repository_support.h"
#include "app/data/rounding.h"
#include "app/data/speed_structures.h"

namespace kestro::data {

using namespace repo;

namespace {

// A line written before thousandths were kept has only the old REAL quantity.
template <typename Units>
std::int64_t lineQuantityMilli(std::optional<std::int64_t> milli, Units units) {
  // The REAL column sits behind a callable, so it is read only when the thousandths are null. A
  // row that has both columns is judged by the whole number alone.
  if (milli) return *milli;
  // An old quantity of 1.25 becomes 1250. An empty answer from the rounding is turned into an
  // exception instead of a made-up quantity, so one such row stops the whole read it belongs to.
  const auto fromUnits = roundedInt64(units() * 1000.0);
  if (!fromUnits) throw std::invalid_argument("The column quantity holds a number too large to work with.");
  return *fromUnits;
}

}  // namespace

namespace repo {

// Serves queries over the sale table alone and those built on `SALE_WITH_INVOICE`. The row must
// hold every column named here except `invoice_no`, which is asked for only if the query selected
// it.
SaleRow readSale(const Row& r) {
  SaleRow s;
  s.id = r.text("id");
  s.businessId = r.text("business_id");
  s.branchId = r.text("branch_id");
  s.tillId = r.text("till_id");
  s.staffId = r.text("staff_id");
  s.timestamp = r.text("timestamp");
  s.currency = r.text("currency");
  // A null rate stays unset rather than turning into 0, so callers can tell a sale with no rate
  // from one with a rate.
  if (!r.isNull("exchange_rate")) s.exchangeRate = r.real("exchange_rate");
  s.subtotal = r.integer("subtotal");
  s.vatTotal = r.integer("vat_total");
  s.grandTotal = r.integer("grand_total");
  s.discountTotal = r.integer("discount_total");
  s.fiscalReceiptNo = r.optText("fiscal_receipt_no");
  // The receipt's invoice number, when there is one, takes the place of the number kept on the
  // sale. A query without that column, or a sale whose receipt has none, leaves the sale's own
  // number standing.
  if (r.has("invoice_no")) {
    if (auto invoice = r.optText("invoice_no")) s.fiscalReceiptNo = invoice;
  }
  s.status = r.text("status");
  s.syncStatus = r.text("sync_status");
  s.shiftId = r.optText("shift_id");
  s.voidedBy = r.optText("voided_by");
  s.approvedBy = r.optText("approved_by");
  s.voidReason = r.optText("void_reason");
  s.voidedAt = r.optText("voided_at");
  s.originalSaleId = r.optText("original_sale_id");
  s.customerId = r.optText("customer_id");
  return s;
}

SaleLineRow readLine(const Row& r) {
  SaleLineRow l;
  l.id = r.text("id");
  l.saleId = r.text("sale_id");
  l.productId = r.text("product_id");
  // The lambda puts off reading `quantity` until `lineQuantityMilli` finds no thousandths, so
  // lines that have them never touch the REAL column.
  l.quantityMilli = lineQuantityMilli(r.optInteger("quantity_milli"), [&] { return r.real("quantity"); });
  l.unitPrice = r.integer("unit_price");
  l.discount = r.integer("discount");
  l.vatCode = r.text("vat_code");
  l.vatAmount = r.integer("vat_amount");
  l.lineTotal = r.integer("line_total");
  l.cogs = r.integer("cogs");
  l.vatRateBasisPoints = r.optInteger("vat_rate_basis_points");
  l.hsCode = r.optText("hs_code");
  l.note = r.optText("note");
  l.creditedLineId = r.optText("credited_line_id");
  return l;
}

PaymentRow readPayment(const Row& r) {
  PaymentRow p;
  p.id = r.text("id");
  p.saleId = r.text("sale_id");
  p.method = r.text("method");
  // A payment row with a null channel is read as "manual", so callers get a value here and need no
  // null case of their own.
  p.channel = r.optText("channel").value_or("manual");
  p.amount = r.integer("amount");
  p.currency = r.text("currency");
  p.reference = r.optText("reference");
  p.fxRateId = r.optText("fx_rate_id");
  p.amountBase = r.optInteger("amount_base");
  return p;
}

}  // namespace repo

namespace {

// Both answer the rowid written.
std::int64_t insertSale(DbHandle& db, const SaleRow& s) {
  // The rowid answered is what ties the sale to its VAT row: callers hand it to `keepNewSaleVat`,
  // or return it inside `NewSaleRows`. Unset optional fields are written through the wrappers, so
  // they need no branches here.
  return insertColumns(db, "sale",
                       {
                           {"id", s.id},
                           {"business_id", s.businessId},
                           {"branch_id", s.branchId},
                           {"till_id", s.tillId},
                           {"staff_id", s.staffId},
                           {"timestamp", instant(s.timestamp)},
                           {"currency", s.currency},
                           {"exchange_rate", optionalValue(s.exchangeRate)},
                           {"subtotal", s.subtotal},
                           {"vat_total", s.vatTotal},
                           {"grand_total", s.grandTotal},
                           {"discount_total", s.discountTotal},
                           {"fiscal_receipt_no", text(s.fiscalReceiptNo)},
                           {"status", s.status},
                           {"sync_status", s.syncStatus},
                           {"shift_id", text(s.shiftId)},
                           {"voided_by", text(s.voidedBy)},
                           {"approved_by", text(s.approvedBy)},
                           {"void_reason", text(s.voidReason)},
                           {"voided_at", text(instant(s.voidedAt))},
                           {"original_sale_id", text(s.originalSaleId)},
                           {"customer_id", text(s.customerId)},
                       })
      .lastInsertId;
}

// Quantity thousandths and the REAL units beside them are always written together.
std::int64_t insertLine(DbHandle& db, const SaleLineRow& l) {
  // `quantity` is derived here from the thousandths and is not taken from the caller, so the two
  // columns cannot be given differing values. The rowid answered feeds `WrittenLines::add`.
  return insertColumns(db, "sale_line_item",
                       {
                           {"id", l.id},
                           {"sale_id", l.saleId},
                           {"product_id", l.productId},
                           {"quantity_milli", l.quantityMilli},
                           {"quantity", milliToUnits(l.quantityMilli)},
                           {"unit_price", l.unitPrice},
                           {"discount", l.discount},
                           {"vat_code", l.vatCode},
                           {"vat_amount", l.vatAmount},
                           {"line_total", l.lineTotal},
                           {"cogs", l.cogs},
                           {"vat_rate_basis_points", integer(l.vatRateBasisPoints)},
                           {"hs_code", text(l.hsCode)},
                           {"note", text(l.note)},
                           {"credited_line_id", text(l.creditedLineId)},
                       })
      .lastInsertId;
}

// A sale's lines as written: their VAT classes summed for the sale's VAT row, and the rowids
// they took for the lines' watermark.
struct WrittenLines {
  SaleVatLines vat;
  std::int64_t first = 0;
  std::int64_t last = 0;
  // Call once for each line, after its insert and in the order of writing. The amounts must
  // already have their final sign: a refund's lines are negated first, so its VAT classes sum to
  // negative figures too.
  void add(std::int64_t rowid, const SaleLineRow& l) {
    vat.add(l.vatCode, l.lineTotal, l.vatAmount);
    // Zero stands for "no line yet", which works because the rowids SQLite hands out for itself
    // begin at 1. A document with no lines leaves both ends at 0; lines written as rowids 41, 42
    // and 43 leave 41 and 43.
    if (first == 0) first = rowid;
    last = rowid;
  }
};

void insertPayment(DbHandle& db, const PaymentRow& p) {
  // This runs before the row of the sale it names exists, so `sale_id` points at nothing until
  // `insertSale` follows. It therefore belongs inside the same transaction as that insert.
  insertColumns(db, "payment",
                {
                    {"id", p.id},
                    {"sale_id", p.saleId},
                    {"method", p.method},
                    {"channel", p.channel},
                    {"amount", p.amount},
                    {"currency", p.currency},
                    {"reference", text(p.reference)},
                    {"fx_rate_id", text(p.fxRateId)},
                    {"amount_base", integer(p.amountBase)},
                });
}

// The row of a refund or debit note: the original's business, place, currency, rate and
// customer; the document's own people, time (now, by `db`'s clock) and totals.
SaleRow noteRow(const DbHandle& db, const std::string& id, const SaleRow& original, const std::string& staffId,
                const OptText& shiftId, const OptText& approvedBy, const OptText& reason, std::string status,
                std::int64_t sign, std::int64_t subtotal, std::int64_t vatTotal, std::int64_t grandTotal) {
  // Totals come in as positive figures and `sign` decides the direction: with -1 a grand total of
  // 1150 is stored as -1150, with 1 it stays as it is. The sums over sales rely on this, since
  // they add refunds in without treating them apart.
  SaleRow s;
  s.id = id;
  s.businessId = original.businessId;
  s.branchId = original.branchId;
  s.tillId = original.tillId;
  s.staffId = staffId;
  s.timestamp = nowIso(db);
  s.currency = original.currency;
  s.exchangeRate = original.exchangeRate;
  s.subtotal = sign * subtotal;
  s.vatTotal = sign * vatTotal;
  s.grandTotal = sign * grandTotal;
  // The notes' lines are written with a discount of 0 as well, so the row and its lines agree.
  s.discountTotal = 0;
  s.status = std::move(status);
  s.syncStatus = "pending";
  s.shiftId = shiftId;
  s.approvedBy = approvedBy;
  s.voidReason = reason;
  // This link is how `refundLines` finds the refunds of a sale, and how `recentSales` leaves
  // refunds and debit notes out of its list.
  s.originalSaleId = original.id;
  s.customerId = original.customerId;
  return s;
}

// To be followed by a WHERE that uses the alias `s`. The inner select gives null for a sale
// without a fiscal receipt, so such sales still come back, where a plain join would drop them.
constexpr const char* SALE_WITH_INVOICE =
    "SELECT s.*, (SELECT fr.invoice_no FROM fiscal_receipt fr WHERE fr.sale_id = s.id) AS invoice_no "
    "FROM sale s ";

// The query must select all the sale columns `readSale` asks for, and its ORDER BY is the order of
// the result.
std::vector<SaleRow> readSales(DbHandle& db, const std::string& sql, const Params& params) {
  std::vector<SaleRow> out;
  for (const auto& r : db.query(sql, params)) out.push_back(readSale(r));
  return out;
}

// An empty `creditedLineId` means the refund did not record which line it credits. The quantity is
// held twice, as thousandths and as REAL units, because `refundedQtyByLine` answers in units.
struct RefundLine {
  std::string creditedLineId;
  std::string productId;
  std::int64_t qtyMilli;
  std::int64_t gross;
  std::int64_t vat;
  double units;
};

// The lines of every refund of the sale, turned back to positive.
std::vector<RefundLine> refundLines(DbHandle& db, const std::string& saleId) {
  // Refund lines are stored negative, so a stored -2000 comes out as 2000. The status test matters
  // as much as the link: a debit note also points at the original sale but is 'completed', and
  // without the test its lines would be counted as goods handed back. A refund saved under another
  // status is not seen here either.
  std::vector<RefundLine> out;
  // Lines without thousandths get them from the REAL quantity inside the query, the same rule
  // `lineQuantityMilli` applies when a line is read: -0.5 units gives -500, then 500 after the
  // sign is turned.
  for (const auto& r : db.query(
           "SELECT COALESCE(li.credited_line_id, '') AS credited, li.product_id AS product_id, "
           "-COALESCE(li.quantity_milli, CAST(ROUND(li.quantity * 1000) AS INTEGER)) AS qty, "
           "-li.line_total AS gross, -li.vat_amount AS vat, -li.quantity AS units "
           "FROM sale_line_item li JOIN sale s ON s.id = li.sale_id "
           "WHERE s.original_sale_id = ?1 AND s.status = 'refunded' ORDER BY s.timestamp, li.rowid",
           {saleId})) {
    out.push_back({r.text("credited"), r.text("product_id"), r.integer("qty"), r.integer("gross"),
                   r.integer("vat"), r.real("units")});
  }
  return out;
}

}  // namespace

// --- Writing ---

namespace {

// The payments go in before the sale's row, so that the sale's row finds them as it is written
// and what it owes is kept in one write, rather than written whole and then paid down (a paid
// sale is then never among those owing, and no payment's trigger has a row to change).
void insertPayments(DbHandle& db, const std::vector<PaymentRow>& payments) {
  // Payments are written with the `saleId` they already carry, so the caller must have set it to
  // the id of the sale about to be inserted. The rate's lock is set by the same handle, so within
  // a transaction it is undone together with the payment.
  for (const auto& payment : payments) {
    insertPayment(db, payment);
    // A rate a sale was converted at must never change afterwards.
    if (payment.fxRateId) db.run("UPDATE fx_rate SET locked = 1 WHERE id = ?1", {*payment.fxRateId});
  }
}

// Runs inside the caller's transaction, in a fixed order: payments, sale, lines. The VAT row is
// not written here; the answer holds what `keepNewSaleVat` needs for it. Lines and payments must
// already name the sale's id, as neither is given one here, unlike in `saveRefund`.
NewSaleRows insertSaleDocument(DbHandle& db, const SaleDocument& doc, const std::optional<std::string>& shiftId,
                               const std::map<std::string, std::int64_t>& cogsByLineId) {
  // Copied because the document is const and the shift given as an argument replaces the one on
  // the document, even when the argument is empty.
  SaleRow sale = doc.sale;
  sale.shiftId = shiftId;
  insertPayments(db, doc.payments);
  const std::int64_t saleRowid = insertSale(db, sale);
  WrittenLines written;
  for (auto line : doc.lines) {
    // The cost comes only from the map. A line with no entry is stored with 0, and a cost already
    // on the document's line is overwritten either way.
    auto cogs = cogsByLineId.find(line.id);
    line.cogs = cogs == cogsByLineId.end() ? 0 : cogs->second;
    written.add(insertLine(db, line), line);
  }
  return {saleRowid, written.vat, written.first, written.last};
}

}  // namespace

void CoreRepository::saveSale(const SaleDocument& doc, const std::optional<std::string>& shiftId,
                              const std::map<std::string, std::int64_t>& cogsByLineId) {
  // One transaction covers payments, sale, lines and VAT row, so a throw at any step leaves none
  // of them behind.
  db_.transaction([&](DbHandle& db) {
    // The sale's VAT row, once for the whole sale rather than once a line.
    keepNewSaleVat(db, insertSaleDocument(db, doc, shiftId, cogsByLineId));
  });
}

NewSaleRows CoreRepository::saveSaleBeforeItsReceipt(const SaleDocument& doc, const std::optional<std::string>& shiftId,
                                                     const std::map<std::string, std::int64_t>& cogsByLineId) {
  // Does the same inserts as `saveSale` but stops short of the VAT row. The caller gets the rowids
  // and VAT sums back and has to see to `keepNewSaleVat` itself; until then the sale has no VAT
  // row from this call.
  return db_.transaction(
      [&](DbHandle& db) { return insertSaleDocument(db, doc, shiftId, cogsByLineId); });
}

void CoreRepository::saveRefund(const RefundToSave& r) {
  // The refund comes in with positive amounts and is stored negative throughout, as a row of its
  // own; the original sale's row is not updated. How much has been refunded is worked out later
  // from these rows by `refundLines`.
  db_.transaction([&](DbHandle& db) {
    // As a sale's, the payments before the row (`insertPayments`).
    std::vector<PaymentRow> payments = r.payments;
    // The loop copies are changed, never the caller's refund. An unset base amount stays unset;
    // only a present one is negated, so 500 with a base of 65000 is stored as -500 and -65000.
    for (auto& payment : payments) {
      payment.saleId = r.id;
      payment.amount = -payment.amount;
      if (payment.amountBase) payment.amountBase = -*payment.amountBase;
      insertPayment(db, payment);
    }
    const std::int64_t saleRowid =
        insertSale(db, noteRow(db, r.id, r.original, r.staffId, r.shiftId, r.approvedBy, r.reason, r.status, -1,
                               r.subtotal, r.vatTotal, r.grandTotal));
    WrittenLines written;
    // The unit price keeps its sign and only the quantity and the amounts turn negative: 2000
    // thousandths with a line total of 500 are stored as -2000 and -500. Negating the price as
    // well would make price times quantity positive again. `creditedLineId` goes through as given
    // and later tells `refundedForLines` which line to count against.
    for (auto line : r.lines) {
      line.saleId = r.id;
      line.quantityMilli = -line.quantityMilli;
      line.vatAmount = -line.vatAmount;
      line.lineTotal = -line.lineTotal;
      // The cost is negated with the rest, so adding up `cogs` over sales and refunds takes back
      // the cost of the returned goods.
      line.cogs = -line.cogs;
      line.discount = 0;
      written.add(insertLine(db, line), line);
    }
    keepNewSaleVat(db, saleRowid, written.vat, written.first, written.last);
  });
}

void CoreRepository::saveDebitNote(const DebitNoteToSave& n) {
  // A debit note adds to what the customer was charged, so its amounts stay positive and it is
  // stored as 'completed'. It therefore counts as a sale in the takings; only its link to the
  // original tells it from an ordinary one.
  db_.transaction([&](DbHandle& db) {
    // As a sale's, the payment before the row (`insertPayments`).
    PaymentRow payment;
    payment.id = n.payment.id;
    payment.saleId = n.id;
    payment.method = n.payment.method;
    payment.channel = n.payment.channel;
    payment.currency = n.payment.currency;
    // One payment settles the whole note, so both amounts are taken from the note's grand total
    // and only the id, method, channel and currency come from the payment passed in.
    payment.amount = n.grandTotal;
    payment.amountBase = n.grandTotal;
    insertPayment(db, payment);
    const std::int64_t saleRowid =
        insertSale(db, noteRow(db, n.id, n.original, n.staffId, n.shiftId, n.approvedBy, n.reason, "completed", 1,
                               n.subtotal, n.vatTotal, n.grandTotal));
    WrittenLines written;
    for (auto line : n.lines) {
      line.saleId = n.id;
      // A debit note's lines carry no cost, whatever the caller put on them, so the note raises
      // revenue without raising the cost of goods.
      line.cogs = 0;
      line.discount = 0;
      written.add(insertLine(db, line), line);
    }
    keepNewSaleVat(db, saleRowid, written.vat, written.first, written.last);
  });
}

void CoreRepository::voidSale(const std::string& saleId, const std::string& voidedBy,
                              const std::optional<std::string>& approvedBy, const std::string& reason) {
  // The sale is marked in place: its amounts, lines and payments keep their values. Queries that
  // filter on status then leave it out, but `salesForShift`, `salesForDay` and the period reads
  // still return it, so their callers must look at the status. An id that matches no sale changes
  // nothing and is not reported here.
  db_.run(
      "UPDATE sale SET status = 'voided', voided_by = ?2, approved_by = ?3, void_reason = ?4, "
      "voided_at = ?5 WHERE id = ?1",
      {saleId, voidedBy, text(approvedBy), reason, nowIso(db_)});
}

// --- Reading ---

std::optional<SaleRow> CoreRepository::saleById(const std::string& id) {
  // Reads the sale table alone, so the receipt number is the one kept on the sale. For the number
  // on the fiscal receipt use `saleForReprint`.
  auto row = db_.queryOne("SELECT * FROM sale WHERE id = ?1", {id});
  if (!row) return std::nullopt;
  return readSale(*row);
}

std::vector<SaleLineRow> CoreRepository::lineItemsForSale(const std::string& saleId) {
  std::vector<SaleLineRow> out;
  // Rowid order is the order the lines were inserted in, which is the order of the document they
  // came from.
  for (const auto& r : db_.query("SELECT * FROM sale_line_item WHERE sale_id = ?1 ORDER BY rowid", {saleId})) {
    out.push_back(readLine(r));
  }
  return out;
}

std::vector<PaymentRow> CoreRepository::paymentsForSale(const std::string& saleId) {
  std::vector<PaymentRow> out;
  for (const auto& r : db_.query("SELECT * FROM payment WHERE sale_id = ?1 ORDER BY rowid", {saleId})) {
    out.push_back(readPayment(r));
  }
  return out;
}

std::optional<SaleDocument> CoreRepository::saleForReprint(const std::string& saleId) {
  // Finds the sale in any status, voided ones included. An unknown id is answered before the lines
  // and payments are queried.
  auto sales = readSales(db_, std::string(SALE_WITH_INVOICE) + "WHERE s.id = ?1", {saleId});
  if (sales.empty()) return std::nullopt;
  return SaleDocument{std::move(sales.front()), lineItemsForSale(saleId), paymentsForSale(saleId)};
}

std::vector<SaleRow> CoreRepository::recentSales(const std::string& businessId, const std::string& date) {
  // Gives the start of the local day and the start of the next one. Queries take the start as
  // included and the end as excluded, so a sale made exactly at midnight belongs to one day only.
  auto day = dayRange(date, date);
  // Lists the newest 50 ordinary sales of the day. The null test on `original_sale_id` is what
  // keeps debit notes out, since their status is 'completed' too. The rowid settles the order of
  // sales made at the same instant.
  return readSales(db_,
                   std::string(SALE_WITH_INVOICE) +
                       "WHERE s.business_id = ?1 AND s.status = 'completed' AND s.original_sale_id IS NULL "
                       "AND s.timestamp >= ?2 AND s.timestamp < ?3 ORDER BY s.timestamp DESC, s.rowid DESC "
                       "LIMIT 50",
                   {businessId, day.start, day.end});
}

std::vector<SaleRow> CoreRepository::recentSalesForReprint(const std::string& tillId, std::int64_t limit) {
  // Refunds and debit notes are listed too, since they have papers to reprint; voided sales are
  // not. The limit is held at 0 or above because SQLite reads a negative LIMIT as no limit at all
  // and would return the till's whole history.
  return readSales(db_,
                   std::string(SALE_WITH_INVOICE) +
                       "WHERE s.till_id = ?1 AND s.status IN ('completed', 'refunded') "
                       "ORDER BY s.timestamp DESC, s.rowid DESC LIMIT ?2",
                   {tillId, std::max<std::int64_t>(limit, 0)});
}

std::optional<SaleRow> CoreRepository::lastSaleForReprint(const std::string& tillId) {
  // Shares the list's query, so the "last" sale is by definition the first entry of that list and
  // may be a refund.
  auto sales = recentSalesForReprint(tillId, 1);
  if (sales.empty()) return std::nullopt;
  return std::move(sales.front());
}

std::vector<SaleRow> CoreRepository::salesForShift(const std::string& shiftId) {
  // No status filter: voided sales, refunds and debit notes of the shift all come back, for the
  // caller to sort out.
  return readSales(db_,
                   std::string(SALE_WITH_INVOICE) + "WHERE s.shift_id = ?1 ORDER BY s.timestamp DESC, s.rowid DESC",
                   {shiftId});
}

std::vector<SaleRow> CoreRepository::salesForCustomer(const std::string& customerId) {
  // Refunds are included with their negative totals, so adding up one currency gives the net
  // figure. Receipt numbers are those on the sale rows, as the invoice is not looked up here.
  return readSales(db_,
                   "SELECT * FROM sale WHERE customer_id = ?1 AND status <> 'voided' "
                   "ORDER BY timestamp DESC, rowid DESC",
                   {customerId});
}

std::map<std::string, RefundedAmounts> CoreRepository::refundedForLines(const std::string& saleId) {
  // Rowid order matters: the fallback below takes the first match, and that must be the first line
  // written.
  auto lines = db_.query("SELECT id, product_id FROM sale_line_item WHERE sale_id = ?1 ORDER BY rowid", {saleId});
  std::map<std::string, RefundedAmounts> out;
  for (const auto& refund : refundLines(db_, saleId)) {
    std::string lineId = refund.creditedLineId;
    if (lineId.empty()) {
      // Older refunds did not say which line they credit: the first line of the product.
      auto first = std::find_if(lines.begin(), lines.end(),
                                [&](const Row& l) { return l.text("product_id") == refund.productId; });
      // A refunded product that is on none of the sale's lines has nowhere to be counted and is
      // left out here, though `refundedTotalsByLine` still counts it under its product.
      if (first == lines.end()) continue;
      lineId = first->text("id");
    }
    // Several refunds of one line add up: 1000 and then 500 thousandths give 1500. A line never
    // refunded has no entry, so callers must take a missing key as nothing refunded.
    auto& sum = out[lineId];
    sum.qtyMilli += refund.qtyMilli;
    sum.gross += refund.gross;
    sum.vat += refund.vat;
  }
  return out;
}

std::map<std::string, RefundedAmounts> CoreRepository::refundedTotalsByLine(const std::string& saleId) {
  std::map<std::string, RefundedAmounts> out;
  for (const auto& refund : refundLines(db_, saleId)) {
    // The key is the product id, not a line id. Two lines of the same product share one entry, so
    // this cannot tell how much of either line was returned; `refundedForLines` can.
    auto& sum = out[refund.productId];
    sum.qtyMilli += refund.qtyMilli;
    sum.gross += refund.gross;
    sum.vat += refund.vat;
  }
  return out;
}

std::map<std::string, double> CoreRepository::refundedQtyByLine(const std::string& saleId) {
  std::map<std::string, double> out;
  // Also keyed by product, but summed in REAL units, so the result may carry small floating-point
  // errors. Limits on what may still be returned are better checked against the thousandths.
  for (const auto& refund : refundLines(db_, saleId)) out[refund.productId] += refund.units;
  return out;
}

std::vector<StaffTakings> CoreRepository::takingsByStaff(const std::string& businessId,
                                                         const std::string& date) {
  auto day = dayRange(date, date);
  std::vector<StaffTakings> out;
  // Refunds are negative, so adding them nets them off, while only completed rows are counted: a
  // sale of 1000 and a refund of 300 by the same person give a count of 1 and a gross of 700. The
  // refund falls to whoever made it, not to the seller of the original. Someone with only refunds
  // that day shows a count of 0 and a negative gross. A missing staff record gives an empty name.
  for (const auto& r : db_.query(
           "SELECT s.staff_id AS staff_id, COALESCE(st.name, '') AS staff_name, s.currency AS currency, "
           "SUM(CASE WHEN s.status = 'completed' THEN 1 ELSE 0 END) AS sales_count, "
           "SUM(s.grand_total) AS gross_total, SUM(s.vat_total) AS vat_total "
           "FROM sale s LEFT JOIN staff st ON st.id = s.staff_id "
           "WHERE s.business_id = ?1 AND s.status IN ('completed', 'refunded') "
           "AND s.timestamp >= ?2 AND s.timestamp < ?3 "
           "GROUP BY s.staff_id, s.currency ORDER BY gross_total DESC, staff_name, currency",
           {businessId, day.start, day.end})) {
    out.push_back({r.text("staff_id"), r.text("staff_name"), r.text("currency"),
                   r.integer("sales_count"), r.integer("gross_total"), r.integer("vat_total")});
  }
  return out;
}

std::vector<DayTakings> CoreRepository::takingsByDay(const std::string& businessId,
                                                     const std::string& from, const std::string& to) {
  auto span = dayRange(from, to);
  std::vector<DayTakings> out;
  // When an hour range is given, the days are added up from hourly totals instead of from every
  // sale; otherwise the sale table is read below. Both must give the same answer. Hours whose
  // sales count comes to nothing can remain in the hourly table, so HAVING drops such days, which
  // the other query would never list.
  if (const auto hours = saleHoursOf(db_, "speed_takings_hour", businessId, span.start, span.end)) {
    // An hour's local date is its sales' own, since the day bounds fall on whole hours.
    for (const auto& r : db_.query(
             "SELECT date(hour || ':00:00Z', 'localtime') AS day, currency, SUM(gross) AS gross "
             "FROM speed_takings_hour WHERE business_id = ?1 AND hour >= ?2 AND hour < ?3 "
             "GROUP BY day, currency HAVING SUM(sales) <> 0 ORDER BY day, currency",
             {businessId, hours->first, hours->second})) {
      out.push_back({r.text("day"), r.text("currency"), r.integer("gross")});
    }
    return out;
  }
  // The local date of each sale comes from the same time zone as the day bounds.
  for (const auto& r : db_.query(
           "SELECT date(timestamp, 'localtime') AS day, currency, SUM(grand_total) AS gross "
           "FROM sale WHERE business_id = ?1 AND status IN ('completed', 'refunded') "
           "AND timestamp >= ?2 AND timestamp < ?3 GROUP BY day, currency ORDER BY day, currency",
           {businessId, span.start, span.end})) {
    out.push_back({r.text("day"), r.text("currency"), r.integer("gross")});
  }
  return out;
}

namespace {

// The sales of the local days `from` to `to` (both included) with their lines and payments, in
// the order they were made.
SalesBundle salesInDays(DbHandle& db, const std::string& businessId, const std::string& from,
                        const std::string& to) {
  auto span = dayRange(from, to);
  // All three queries use the same parameters and the same condition on the sale, so lines and
  // payments are chosen by their sale's time. Changing the condition for one alone would leave
  // lines without their sale.
  Params params{businessId, span.start, span.end};
  const std::string inSpan = "s.business_id = ?1 AND s.timestamp >= ?2 AND s.timestamp < ?3";
  SalesBundle b;
  // No status filter, so voided sales are in the bundle. The rowid after the time gives sales of
  // the same instant a fixed order, and the two queries below repeat it so that lines and payments
  // follow the sales' order.
  b.sales = readSales(db, "SELECT s.* FROM sale s WHERE " + inSpan + " ORDER BY s.timestamp, s.rowid", params);
  for (const auto& r : db.query("SELECT li.* FROM sale_line_item li JOIN sale s ON s.id = li.sale_id WHERE " +
                                    inSpan + " ORDER BY s.timestamp, s.rowid, li.rowid",
                                params)) {
    b.lines.push_back(readLine(r));
  }
  for (const auto& r : db.query("SELECT p.* FROM payment p JOIN sale s ON s.id = p.sale_id WHERE " +
                                    inSpan + " ORDER BY s.timestamp, s.rowid, p.rowid",
                                params)) {
    b.payments.push_back(readPayment(r));
  }
  return b;
}

}  // namespace

SalesBundle CoreRepository::salesForDay(const std::string& businessId, const std::string& date) {
  return salesInDays(db_, businessId, date, date);
}

namespace {

// Puts each run of rows that share a key (adjacent, as read) back in the order they were
// written, by rowid. Runs are short and nearly always already in order.
template <class T, class SameRun>
void writtenOrderWithinRuns(std::vector<T>& rows, const std::vector<std::int64_t>& rowids, SameRun sameRun) {
  // `rowids[i]` must belong to `rows[i]` on entry. Only the rows are moved, so afterwards the two
  // no longer match and the rowids must not be used again. `a` is the start of a run and `b` one
  // past its end.
  for (std::size_t a = 0; a < rows.size();) {
    std::size_t b = a + 1;
    while (b < rows.size() && sameRun(rows[a], rows[b])) ++b;
    if (b - a > 1 && !std::is_sorted(rowids.begin() + a, rowids.begin() + b)) {
      // Sorts positions rather than rows, so each row is moved only after its place is known. With
      // a run starting at 4 and rowids 9, 7, 8, the positions 4, 5, 6 become 5, 6, 4.
      std::vector<std::size_t> order(b - a);
      std::iota(order.begin(), order.end(), a);
      std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return rowids[x] < rowids[y]; });
      // The run is moved out whole and then back, since writing straight into place would
      // overwrite rows not yet moved.
      std::vector<T> run;
      run.reserve(b - a);
      for (std::size_t i : order) run.push_back(std::move(rows[i]));
      std::move(run.begin(), run.end(), rows.begin() + a);
    }
    a = b;
  }
}

}  // namespace

// The report reads every sale of a month or more, so each row is read by column position as it
// comes and built in place, never held as a generic row first. The reads follow the sales'
// (business, time, id) index, which needs no sorting; ties in time are then put in the order
// the sales were written, and each sale's lines and payments in the order they were rung up.
PeriodSales CoreRepository::salesInPeriod(const std::string& businessId, const std::string& from,
                                          const std::string& to) {
  const auto span = dayRange(from, to);
  const Params params{businessId, span.start, span.end};
  // Ordering ties in time by sale id keeps the lines and payments of one sale next to each other,
  // which `writtenOrderWithinRuns` depends on. Without the id, two sales of the same instant could
  // have their lines mixed and one sale would be split into several runs.
  const std::string inSpan =
      " WHERE s.business_id = ?1 AND s.timestamp >= ?2 AND s.timestamp < ?3 ORDER BY s.timestamp, s.id";
  // Makes a string of its own from the cursor's column, so nothing kept in the result depends on
  // the row still being current.
  const auto optText = [](const RowCursor& r, int column) -> OptText {
    if (auto v = r.optText(column)) return std::string(*v);
    return std::nullopt;
  };
  PeriodSales p;
  // The count only sizes the vectors. If it is wrong the reads still give the right result, just
  // with more regrowing.
  const auto count = db_.queryOne(
      "SELECT count(*) AS n FROM sale s WHERE s.business_id = ?1 AND s.timestamp >= ?2 AND s.timestamp < ?3", params);
  const auto sales = static_cast<std::size_t>(count ? count->integer("n") : 0);
  std::vector<std::int64_t> rowids;
  rowids.reserve(sales);
  p.sales.reserve(sales);
  db_.queryEach("SELECT s.id, s.till_id, s.staff_id, s.timestamp, s.currency, s.vat_total, s.grand_total, "
                "s.fiscal_receipt_no, s.status, s.original_sale_id, s.customer_id, s.rowid FROM sale s" + inSpan,
                params, [&](const RowCursor& r) {
                  // Columns are taken by number, so the order of the SELECT list and these reads
                  // must change together. The rowid comes last and goes to the side list, not into
                  // the sale.
                  PeriodSale& s = p.sales.emplace_back();
                  s.id = r.text(0);
                  s.tillId = r.text(1);
                  s.staffId = r.text(2);
                  s.timestamp = r.text(3);
                  s.currency = r.text(4);
                  s.vatTotal = r.integer(5);
                  s.grandTotal = r.integer(6);
                  s.fiscalReceiptNo = optText(r, 7);
                  s.status = r.text(8);
                  s.originalSaleId = optText(r, 9);
                  s.customerId = optText(r, 10);
                  rowids.push_back(r.integer(11));
                });
  // Here a run is a group of sales with the same timestamp, which the query left in id order.
  writtenOrderWithinRuns(p.sales, rowids,
                         [](const PeriodSale& a, const PeriodSale& b) { return a.timestamp == b.timestamp; });

  // Nearly every sale has a line and a payment; a first guess saves most regrowing.
  rowids.clear();
  p.lines.reserve(sales);
  db_.queryEach("SELECT li.sale_id, li.product_id, li.quantity_milli, li.quantity, li.discount, li.vat_amount, "
                "li.line_total, li.cogs, li.note, li.rowid FROM sale_line_item li JOIN sale s ON s.id = li.sale_id" +
                    inSpan,
                params, [&](const RowCursor& r) {
                  PeriodSaleLine& l = p.lines.emplace_back();
                  l.saleId = r.text(0);
                  l.productId = r.text(1);
                  l.quantityMilli = lineQuantityMilli(r.optInteger(2), [&] { return r.real(3); });
                  l.discount = r.integer(4);
                  l.vatAmount = r.integer(5);
                  l.lineTotal = r.integer(6);
                  l.cogs = r.integer(7);
                  l.note = optText(r, 8);
                  rowids.push_back(r.integer(9));
                });
  // Runs are the lines of one sale. The sales themselves follow time and id here, so for sales of
  // the same instant the lines may come in another order than `p.sales`; match them by sale id,
  // not by position.
  writtenOrderWithinRuns(p.lines, rowids,
                         [](const PeriodSaleLine& a, const PeriodSaleLine& b) { return a.saleId == b.saleId; });

  // Must be emptied before each read, because the positions in this list have to line up with the
  // vector being filled next.
  rowids.clear();
  p.payments.reserve(sales);
  db_.queryEach("SELECT p.sale_id, p.method, p.amount, p.amount_base, p.rowid FROM payment p "
                "JOIN sale s ON s.id = p.sale_id" + inSpan,
                params, [&](const RowCursor& r) {
                  p.payments.push_back({std::string(r.text(0)), std::string(r.text(1)), r.integer(2), r.optInteger(3)});
                  rowids.push_back(r.integer(4));
                });
  writtenOrderWithinRuns(p.payments, rowids,
                         [](const PeriodPayment& a, const PeriodPayment& b) { return a.saleId == b.saleId; });

  // A till has no business of its own in this query; it is reached through its branch. This list
  // and the three after it hold everything the business has, not just what the period's sales
  // mention.
  db_.queryEach("SELECT t.id, t.device_label FROM till t JOIN branch b ON b.id = t.branch_id "
                "WHERE b.business_id = ?1 ORDER BY t.device_label, t.id",
                {businessId}, [&](const RowCursor& r) {
                  p.tills.push_back({std::string(r.text(0)), std::string(r.text(1))});
                });
  db_.queryEach("SELECT id, name FROM staff WHERE business_id = ?1 ORDER BY name, id", {businessId},
                [&](const RowCursor& r) { p.staff.push_back({std::string(r.text(0)), std::string(r.text(1))}); });
  db_.queryEach("SELECT id, name, category FROM product WHERE business_id = ?1 ORDER BY name, id", {businessId},
                [&](const RowCursor& r) {
                  p.products.push_back({std::string(r.text(0)), std::string(r.text(1)), optText(r, 2)});
                });
  db_.queryEach("SELECT id, name FROM customer WHERE business_id = ?1 ORDER BY name, id", {businessId},
                [&](const RowCursor& r) { p.customers.push_back({std::string(r.text(0)), std::string(r.text(1))}); });
  return p;
}

// Slices of a few thousand sales, each read by its place in (time, rowid) after the last one
// read, so a slice starts where the last ended without reading what went before; the lines and
// payments of a slice are read by its sales' ids.
void CoreRepository::eachSaleInPeriod(const std::string& businessId, const std::string& from, const std::string& to,
                                      const std::function<void(const PeriodSaleNamed&)>& fn) {
  // Caps how many sales are held at once, so memory does not grow with the length of the period as
  // it does in `salesInPeriod`.
  constexpr std::int64_t SLICE = 2000;
  const auto span = dayRange(from, to);
  const auto optText = [](const RowCursor& r, int column) -> OptText {
    if (auto v = r.optText(column)) return std::string(*v);
    return std::nullopt;
  };
  // The place reached so far is a pair, time and rowid. Starting from the lowest possible rowid
  // lets in sales made exactly at the start of the period. If a slice ends at 10:00 with rowid 41,
  // the next one takes 10:00 with rowid 42 and everything later, so sales sharing a time are
  // neither skipped nor repeated at the border.
  std::string afterTime = span.start;
  std::int64_t afterRowid = std::numeric_limits<std::int64_t>::min();
  std::vector<PeriodSaleNamed> slice;
  std::unordered_map<std::string_view, std::size_t> at;  // views of the slice's own ids
  for (;;) {
    // Both are emptied together, since the keys of `at` are views into the slice and mean nothing
    // once its sales are gone.
    slice.clear();
    at.clear();
    // The customer and the original sale are left joins, so a sale without either still appears.
    // The original's receipt number is filled in only when the original lies in the same business
    // and the same period; a refund of an earlier sale keeps its `originalSaleId` but gets no
    // number.
    db_.queryEach(
        "SELECT s.id, s.till_id, s.staff_id, s.timestamp, s.currency, s.vat_total, s.grand_total, "
        "s.fiscal_receipt_no, s.status, s.original_sale_id, s.customer_id, s.rowid, c.name, o.fiscal_receipt_no "
        "FROM sale s LEFT JOIN customer c ON c.id = s.customer_id AND c.business_id = ?1 "
        "LEFT JOIN sale o ON o.id = s.original_sale_id AND o.business_id = ?1 AND o.timestamp >= ?2 "
        "AND o.timestamp < ?3 "
        "WHERE s.business_id = ?1 AND s.timestamp >= ?4 AND s.timestamp < ?3 AND (s.timestamp > ?4 OR s.rowid > ?5) "
        "ORDER BY s.timestamp, s.rowid LIMIT ?6",
        {businessId, span.start, span.end, afterTime, afterRowid, SLICE}, [&](const RowCursor& r) {
          PeriodSaleNamed& n = slice.emplace_back();
          PeriodSale& s = n.sale;
          s.id = r.text(0);
          s.tillId = r.text(1);
          s.staffId = r.text(2);
          s.timestamp = r.text(3);
          s.currency = r.text(4);
          s.vatTotal = r.integer(5);
          s.grandTotal = r.integer(6);
          s.fiscalReceiptNo = optText(r, 7);
          s.status = r.text(8);
          s.originalSaleId = optText(r, 9);
          s.customerId = optText(r, 10);
          // Overwritten by each row, so after the query it holds the last sale's rowid and pairs
          // with the time taken from `slice.back()` below.
          afterRowid = r.integer(11);
          n.customerName = optText(r, 12);
          n.originalReceiptNo = optText(r, 13);
        });
    // Reached when the period has no sales, or when their number is an exact multiple of the slice
    // size and the slice before was full.
    if (slice.empty()) return;
    afterTime = slice.back().sale.timestamp;
    // The ids travel as one JSON array in a single parameter, so the statement's text is the same
    // for any number of sales. `dump()` adds the quotes and escapes. The map is filled only now,
    // when the slice has stopped growing: a regrowth would move the id strings and leave its views
    // dangling.
    std::string ids = "[";
    for (std::size_t i = 0; i < slice.size(); ++i) {
      // The first sale of an id takes its lines and payments.
      at.emplace(slice[i].sale.id, i);
      if (i > 0) ids += ',';
      ids += nlohmann::json(slice[i].sale.id).dump();
    }
    ids += ']';
    // Rows of different sales arrive mixed, in the order written, and `at` leads each to its sale.
    // Each sale's lines therefore end up in the order they were rung up without a sort afterwards.
    db_.queryEach(
        "SELECT li.sale_id, li.product_id, li.quantity_milli, li.quantity, li.discount, li.vat_amount, "
        "li.line_total, li.cogs, li.note, p.name, p.category FROM sale_line_item li "
        "LEFT JOIN product p ON p.id = li.product_id AND p.business_id = ?2 "
        "WHERE li.sale_id IN (SELECT value FROM json_each(?1)) ORDER BY li.rowid",
        {ids, businessId}, [&](const RowCursor& r) {
          const auto it = at.find(r.text(0));
          if (it == at.end()) return;
          PeriodSaleNamed& n = slice[it->second];
          PeriodSaleLine& l = n.lines.emplace_back();
          l.saleId = r.text(0);
          l.productId = r.text(1);
          l.quantityMilli = lineQuantityMilli(r.optInteger(2), [&] { return r.real(3); });
          l.discount = r.integer(4);
          l.vatAmount = r.integer(5);
          l.lineTotal = r.integer(6);
          l.cogs = r.integer(7);
          l.note = optText(r, 8);
          // Names and categories run parallel to `n.lines`: entry i belongs to line i. A value is
          // pushed for every line, empty when the product is not found, because skipping one would
          // shift all that follow.
          n.lineProductNames.push_back(optText(r, 9));
          n.lineProductCategories.push_back(optText(r, 10));
        });
    db_.queryEach(
        "SELECT p.sale_id, p.method, p.amount, p.amount_base FROM payment p "
        "WHERE p.sale_id IN (SELECT value FROM json_each(?1)) ORDER BY p.rowid",
        {ids}, [&](const RowCursor& r) {
          // The same lookup as for the lines; the `return` leaves only this row's callback, and
          // the query goes on.
          const auto it = at.find(r.text(0));
          if (it == at.end()) return;
          slice[it->second].payments.push_back(
              {std::string(r.text(0)), std::string(r.text(1)), r.integer(2), r.optInteger(3)});
        });
    // Sales are handed over only once their lines and payments are complete. The reference is good
    // for that call alone, since the next slice reuses the storage; `fn` must copy what it wants
    // to keep.
    for (const PeriodSaleNamed& n : slice) fn(n);
    // A slice that is not full must be the last, which saves one empty query: 4500 sales are read
    // as 2000, 2000 and 500, and then the method ends.
    if (static_cast<std::int64_t>(slice.size()) < SLICE) return;
  }
}

SalesReportNames CoreRepository::salesReportNames(const std::string& businessId) {
  // Goes with `eachSaleInPeriod`, which already gives each line its product's name and category.
  // So only tills, staff and the set of categories are listed here, not every product as in
  // `salesInPeriod`.
  SalesReportNames n;
  db_.queryEach(
      "SELECT t.id, t.device_label FROM till t JOIN branch b ON b.id = t.branch_id "
      "WHERE b.business_id = ?1 ORDER BY t.device_label, t.id",
      {businessId}, [&](const RowCursor& r) {
        n.tills.push_back({std::string(r.text(0)), std::string(r.text(1))});
      });
  db_.queryEach("SELECT id, name FROM staff WHERE business_id = ?1 ORDER BY name, id", {businessId},
                [&](const RowCursor& r) {
                  n.staff.push_back({std::string(r.text(0)), std::string(r.text(1))});
                });
  // DISTINCT treats nulls as equal, so products without a category give at most one empty entry.
  // No order is asked for, so callers must not count on one.
  db_.queryEach("SELECT DISTINCT category FROM product WHERE business_id = ?1", {businessId}, [&](const RowCursor& r) {
    auto v = r.optText(0);
    n.categories.push_back(v ? OptText(std::string(*v)) : std::nullopt);
  });
  return n;
}

// --- Cash kept ---

std::vector<CurrencyAmount> cashRetained(std::span<const SaleCash> sales) {
  // Keyed by currency, so amounts in different currencies never meet and the result comes out
  // sorted by currency code. A currency whose sales kept no cash still gets an entry of 0.
  std::map<std::string, std::int64_t> kept;
  for (const auto& s : sales) {
    // Change is what was paid beyond the total, by all methods together, and is taken to have been
    // given in cash. With a total of 850 paid by 500 on card and 500 in cash, the change is 150
    // and the cash kept 350. An underpaid sale has no change.
    std::int64_t change = std::max<std::int64_t>(0, s.allPaid - s.grandTotal);
    // Held at 0 when the change exceeds the cash, as when a card payment alone went over the
    // total. A negative cash amount, as on a refund, also adds 0, so cash paid out is not
    // subtracted here.
    kept[s.currency] += std::max<std::int64_t>(0, s.cashPaid - change);
  }
  std::vector<CurrencyAmount> out;
  for (const auto& [currency, amount] : kept) out.push_back({currency, amount});
  return out;
}

}  // namespace kestro::data
