/*
 * Books deliveries into stock and the ledger, and later amends or corrects them. receiveGoods
 * checks its input, works out net, VAT and cost to stock, then writes the layer, the receipt and
 * the journals in one transaction. editDeliveryDetails changes two reference fields in place,
 * since they touch no amount. correctDelivery leaves the old amounts standing, adds a negated
 * receipt and a replacement linked to the old one, and splits the change of cost between shelves
 * and cost of sales. Both money paths compare the stock value before and after their layer change,
 * so that the inventory account follows the shelves.
 */
#include "app/stock/goods_receipts.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/books/chart_of_accounts.h"
#include "app/books/posting_rules.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/rounding.h"
#include "app/data/sql_bool.h"
#include "app/data/text_input.h"
#include "app/data/typed_input.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/vat.h"
#include "app/stock/stock_error.h"
#include "app/stock/stock_layers.h"
#include "app/stock/text_fields.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::stock {

namespace {

using books::SYSTEM_ACCOUNTS;
using data::Row;
using data::Value;

// readReceipt looks these up by name, so a field read there must also be selected here.
constexpr const char* RECEIPT_COLUMNS =
    "id, business_id, branch_id, product_id, supplier_id, supplier_name, supplier_vat_number, "
    "invoice_no, date, currency, net_amount, vat_amount, gross_amount, vat_claimable, created_at, "
    "paid_from, bought_as, qty_milli, corrects_id, corrected_by_id";

GoodsReceipt readReceipt(const Row& r) {
  GoodsReceipt g;
  g.id = r.text("id");
  g.businessId = r.text("business_id");
  g.branchId = r.optText("branch_id");
  g.productId = r.optText("product_id");
  g.supplierId = r.optText("supplier_id");
  g.supplierName = r.optText("supplier_name");
  g.supplierVatNumber = r.optText("supplier_vat_number");
  g.invoiceNo = r.optText("invoice_no");
  // Keeps the first ten characters, so a stored value with a time after the date is still compared
  // and shown as a plain date.
  g.date = r.text("date").substr(0, 10);
  g.currency = r.text("currency");
  g.netAmount = r.integer("net_amount");
  g.vatAmount = r.integer("vat_amount");
  g.grossAmount = r.integer("gross_amount");
  g.vatClaimable = data::fromSqlBool(r.at("vat_claimable"));
  g.createdAt = r.optText("created_at");
  const std::string paidFrom = r.text("paid_from");
  // An empty paid_from reads as "payable", the same default recordGoodsReceipt writes, so later
  // journals get a usable source of payment.
  g.paidFrom = paidFrom.empty() ? "payable" : paidFrom;
  g.boughtAs = r.optText("bought_as");
  g.qtyMilli = r.optInteger("qty_milli");
  g.correctsId = r.optText("corrects_id");
  g.correctedById = r.optText("corrected_by_id");
  return g;
}

// Debits one account and credits the other with the magnitude, the positive side first.
books::JournalDraft settlingJournal(const std::string& date, const OptText& branchId,
                                    const std::string& memo, std::int64_t amount,
                                    std::string_view debitWhenPositive, std::string_view creditWhenPositive) {
  books::ManualJournalInput in;
  in.date = date;
  in.memo = memo;
  in.source = "adjustment";
  in.branchId = branchId;
  // The sign picks the sides and the lines carry the size. With 400 the first account is debited
  // and the second credited; with -400 they swap, still at 400. Both callers skip a zero amount,
  // which would make a journal of two empty lines.
  const std::int64_t size = amount < 0 ? -amount : amount;
  const std::string up(amount > 0 ? debitWhenPositive : creditWhenPositive);
  const std::string down(amount > 0 ? creditWhenPositive : debitWhenPositive);
  in.lines.push_back({up, size, 0, std::nullopt});
  in.lines.push_back({down, 0, size, std::nullopt});
  return books::manualJournal(in);
}

// VAT that cannot be claimed back is part of what the goods cost. A net of 10,000 with VAT of
// 1,800 puts 10,000 into stock when claimable and 11,800 when not.
std::int64_t costToStock(std::int64_t net, std::int64_t vat, bool claimable) {
  return net + (claimable ? 0 : vat);
}

// Oversold stock can bring the sum below zero; it then counts as nothing on the shelves, so a
// correction does not revalue a negative quantity.
std::int64_t openQuantity(StockLayerService& layers, const std::string& productId, const std::string& branchId) {
  return std::max<std::int64_t>(0, data::layerQtyRemaining(layers.layersFor(productId, branchId)));
}

}  // namespace

// --- GoodsReceiptService ---

void GoodsReceiptService::recordGoodsReceipt(const GoodsReceipt& g) {
  // The values are bound by position, so they must stay in the order of the column list.
  // created_at is stamped here and g.createdAt is ignored, which gives a row copied from an older
  // receipt its own time of writing.
  db_.run(
      "INSERT INTO goods_receipt (id, business_id, branch_id, product_id, supplier_id, supplier_name, "
      "supplier_vat_number, invoice_no, date, currency, net_amount, vat_amount, gross_amount, "
      "vat_claimable, created_at, paid_from, bought_as, qty_milli, corrects_id, corrected_by_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)",
      {g.id, g.businessId, opt(g.branchId), opt(g.productId), opt(g.supplierId), opt(g.supplierName),
       opt(g.supplierVatNumber), opt(g.invoiceNo), g.date, g.currency, g.netAmount, g.vatAmount,
       g.grossAmount, data::toSqlBool(g.vatClaimable), data::nowIso(db_),
       g.paidFrom.empty() ? std::string("payable") : g.paidFrom, opt(g.boughtAs),
       g.qtyMilli ? Value(*g.qtyMilli) : data::null(), opt(g.correctsId), opt(g.correctedById)});
}

// Finds the row by id alone. The business is not part of the query, so a caller has to compare
// businessId itself, as the edit and the correction below do.
std::optional<GoodsReceipt> GoodsReceiptService::goodsReceipt(const std::string& id) {
  const std::optional<Row> r =
      db_.queryOne(std::string("SELECT ") + RECEIPT_COLUMNS + " FROM goods_receipt WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return readReceipt(*r);
}

// The replaced row points forward to its replacement, and both new rows point back to the replaced
// one. These are plain updates by id, so the two new rows must already be stored, or their links
// would be silently left out.
void GoodsReceiptService::linkGoodsCorrection(const std::string& replacedId, const std::string& reversingId,
                                              const std::string& replacementId) {
  db_.transaction([&](data::DbHandle& tx) {
    tx.run("UPDATE goods_receipt SET corrected_by_id = ?2 WHERE id = ?1", {replacedId, replacementId});
    tx.run("UPDATE goods_receipt SET corrects_id = ?1 WHERE id IN (?2, ?3)",
           {replacedId, reversingId, replacementId});
  });
}

// Writes both columns on each call, so a value left out replaces the stored one instead of keeping
// it. The caller passes the full wanted state of both fields.
void GoodsReceiptService::updateGoodsDetails(const std::string& id, const OptText& invoiceNo,
                                             const OptText& supplierVatNumber) {
  db_.run("UPDATE goods_receipt SET invoice_no = ?2, supplier_vat_number = ?3 WHERE id = ?1",
          {id, opt(invoiceNo), opt(supplierVatNumber)});
}

// --- Receiving ---

std::optional<GoodsReceived> receiveGoods(data::DbHandle& db, const StockScope& scope,
                                          const std::string& productId, std::int64_t qtyMilli,
                                          std::optional<std::int64_t> unitCostMinor,
                                          const ReceiveGoodsOptions& o) {
  // A missing business, branch or set of purchase terms returns nullopt, while input that cannot
  // be accepted throws StockError with a sentence for the user. The checks come before the
  // transaction, so a refusal here has written nothing.
  if (!scope.hasBusiness() || !scope.hasBranch()) return std::nullopt;
  const std::string& businessId = *scope.businessId;
  const std::string& branchId = *scope.branchId;
  const std::optional<PurchaseTerms> terms = purchaseTermsOf(db, businessId);
  if (!terms) return std::nullopt;

  data::CoreRepository repos(db);
  const std::optional<data::Product> product = repos.productById(productId);
  // A product of another business gets the same answer as one that does not exist.
  if (!product || product->businessId != businessId) {
    throw StockError("That product is not one of this business's products, so nothing was received.");
  }
  // A quantity of 0 would divide the layer cost by nothing, and a negative one would book a
  // purchase backwards.
  if (qtyMilli <= 0) throw StockError("Say how many arrived.");
  if (auto problem = data::quantityProblem(qtyMilli)) throw StockError(*problem);
  // A cost kept on the product is raised to 0 if it is negative, so it passes the next check; a
  // negative cost given by the caller is refused there.
  const std::int64_t unitCost = unitCostMinor ? *unitCostMinor : std::max<std::int64_t>(0, product->costPrice);
  if (unitCost < 0) throw StockError("A cost cannot be below nothing.");
  if (auto problem = data::amountProblem(unitCost)) throw StockError(*problem);
  for (const auto& [field, text] : {std::pair<std::string_view, const OptText&>{"bought-as text", o.boughtAs},
                                    {"expiry date", o.expiry},
                                    {"batch", o.batchRef},
                                    {"supplier's name", o.supplierName},
                                    {"supplier's VAT number", o.supplierVatNumber},
                                    {"invoice number", o.invoiceNo}}) {
    if (auto problem = data::textProblem(field, text)) throw StockError(*problem);
  }
  if (o.supplierDetails) {
    for (const auto& [field, text] :
         {std::pair<std::string_view, const OptText&>{"supplier's TIN", o.supplierDetails->tin},
          {"supplier's address", o.supplierDetails->address},
          {"supplier's phone", o.supplierDetails->phone}}) {
      // The supplier's details are checked with TextLines::Many, unlike the fields above, which
      // use the function's default.
      if (auto problem = data::textProblem(field, text, data::TextLines::Many)) throw StockError(*problem);
    }
  }
  // An expiry kept as typed ("31/03/2026") would sort wrongly and be drawn out of turn.
  const OptText expiry = orNone(o.expiry);
  if (expiry && !data::isCalendarDate(*expiry)) {
    throw StockError("Type the expiry date as year, month and day, for example 2026-03-31.");
  }
  // Left out or blank means bought on credit. The trimmed text is what gets checked, stored and
  // posted, so stray spaces do not make a different source of payment.
  const std::string paidFrom =
      o.paidFrom && !base::trim(*o.paidFrom).empty() ? base::trimmed(*o.paidFrom) : "payable";
  if (!books::isPaidFrom(paidFrom)) throw StockError(std::string(books::UNKNOWN_PAID_FROM));
  const OptText supplierName = orNone(o.supplierName);
  if (paidFrom == "payable" && !supplierName) {
    throw StockError(
        "Name the supplier. Goods bought on credit are owed to somebody, and the supplier accounts "
        "need to know who.");
  }
  // An explicit answer on whether the supplier charged VAT wins. Without one, a caller who says
  // the VAT is claimable is taken to mean that it was charged, and silence on both means no VAT.
  const bool charged = o.supplierChargedVat ? *o.supplierChargedVat : o.vatClaimable.value_or(false);
  const bool vatApplies = charged && product->vatCode == "standard";
  if (o.netMinor && *o.netMinor < 0) throw StockError("The invoice amount cannot be below nothing.");
  if (o.netMinor && *o.netMinor > data::MAX_ENTERED_AMOUNT) throw StockError(std::string(data::AMOUNT_TOO_LARGE));

  const std::string date = data::todayLocal(db.clock());
  GoodsReceived out;
  // Tested before lineAmount works out the product, and only when no invoice amount was given,
  // since a given one has already been held to the same limit above.
  if (!o.netMinor && data::lineAmountBeyond(qtyMilli, unitCost, data::MAX_ENTERED_AMOUNT)) {
    throw StockError("The delivery would be worth more than 100,000,000,000.00. Check the quantity and the cost.");
  }
  // An invoice amount overrides quantity times cost. Without one, 2,500 thousandths at a unit cost
  // of 400 come to 1,000.
  out.netMinor = o.netMinor ? *o.netMinor : data::lineAmount(qtyMilli, unitCost);
  // The standard rate in force on the delivery's date.
  out.vatMinor = vatApplies ? data::mulDiv(out.netMinor, fiscal::vatRateFor("standard", true, date), 10000) : 0;
  // VAT of zero is not marked claimable. Otherwise the caller's answer, taken as yes when left
  // out, goes to inputVatClaimable together with the business's registration and the supplier's
  // VAT number, and that decides.
  out.vatClaimable = out.vatMinor > 0 && books::inputVatClaimable(terms->vatRegistered, o.vatClaimable.value_or(true),
                                                                    o.supplierVatNumber.value_or(""));
  out.costToStockMinor = costToStock(out.netMinor, out.vatMinor, out.vatClaimable);
  // The entered unit cost is kept as it is when it already explains the whole cost, which avoids a
  // rounding step. Otherwise the layer's cost is worked back from the total: 11,800 for 4,000
  // thousandths gives 2,950 a unit, with the unclaimable VAT inside it.
  out.layerUnitCost = out.costToStockMinor == out.netMinor && !o.netMinor
                          ? unitCost
                          : data::mulDiv(out.costToStockMinor, data::QTY_SCALE, qtyMilli);

  std::string memo = "Goods received: " + product->name;
  if (const OptText b = orNone(o.boughtAs)) memo += ", " + *b;
  if (const OptText b = orNone(o.batchRef)) memo += " (batch " + *b + ")";
  const OptText vatNumber = orNone(o.supplierVatNumber);

  // The layer, the supplier, the receipt and the journals belong together: stock without its
  // journal, or the reverse, would leave shelves and books apart. The services are therefore built
  // on tx and not on db.
  db.transaction([&](data::DbHandle& tx) {
    StockLayerService layers(tx);
    data::CoreRepository txRepos(tx);
    books::AccountingService books(tx);
    // Must be read before receiveLayer, because the gap further down is measured from this value.
    const std::int64_t before = layers.productStockValue(productId, branchId);
    ReceiveOptions layerOptions;
    layerOptions.expiry = expiry;
    layerOptions.batchRef = orNone(o.batchRef);
    layerOptions.source = "purchase";
    layers.receiveLayer(productId, branchId, qtyMilli, out.layerUnitCost, terms->costingMethod, layerOptions);
    layers.syncQuantity(productId, branchId);
    // Only a cost given by the caller becomes the product's cost; the default came from there. It
    // is the given unit cost and not the layer's, which may hold unclaimable VAT or follow an
    // invoice amount.
    if (unitCostMinor) txRepos.updateProductCost(productId, *unitCostMinor);

    OptText supplierId;
    if (supplierName) {
      // Comes before the receipt is filled in, because the row stores the supplier's id. A
      // purchase paid at once may name no supplier, and the id then stays empty.
      supplierId = SupplierService(tx).supplierForName(businessId, *supplierName, vatNumber, o.supplierDetails);
    }
    GoodsReceipt row;
    row.id = data::newId();
    row.businessId = businessId;
    row.branchId = branchId;
    row.productId = productId;
    row.supplierId = supplierId;
    row.supplierName = supplierName;
    row.supplierVatNumber = vatNumber;
    row.invoiceNo = orNone(o.invoiceNo);
    row.date = date;
    row.currency = terms->baseCurrency;
    row.netAmount = out.netMinor;
    row.vatAmount = out.vatMinor;
    row.grossAmount = out.netMinor + out.vatMinor;
    row.vatClaimable = out.vatClaimable;
    row.paidFrom = paidFrom;
    row.boughtAs = orNone(o.boughtAs);
    row.qtyMilli = qtyMilli;
    GoodsReceiptService(tx).recordGoodsReceipt(row);
    out.receiptId = row.id;

    // This posts the purchase at its invoiced amounts, whatever the layers made of it; a
    // difference is booked on its own below.
    out.entryId = books.post(books::stockPurchaseJournal({data::newId(), date, branchId, memo, out.netMinor,
                                                          out.vatMinor, out.vatClaimable, paidFrom}),
                             businessId, scope.staffId);

    // Refilling oversold layers at their own cost, and a weighted-average merge's rounding, move
    // the shelves by other than the purchase; the books follow the shelves.
    out.gapMinor = layers.productStockValue(productId, branchId) - before - out.costToStockMinor;
    if (out.gapMinor != 0) {
      out.gapEntryId = books.post(
          settlingJournal(date, branchId, "Stock cost settled to what the shelves hold: " + product->name,
                          out.gapMinor, SYSTEM_ACCOUNTS.INVENTORY, SYSTEM_ACCOUNTS.STOCK_ADJUSTMENT),
          businessId, scope.staffId);
    }
  });
  return out;
}

// --- Changing details in place ---

DetailsChangeResult editDeliveryDetails(data::DbHandle& db, const StockScope& scope,
                                        const EditDeliveryDetailsInput& input) {
  // A refusal is a returned result here and not an exception, with zero changes counted and the
  // sentence to show.
  auto refused = [](std::string sentence) { return DetailsChangeResult{false, 0, std::move(sentence)}; };
  if (!scope.hasBusiness()) return refused("No business is open.");
  const std::string& businessId = *scope.businessId;
  for (const auto& [field, text, lines] :
       {std::tuple<std::string_view, std::string_view, data::TextLines>{"invoice number", input.invoiceNo,
                                                                        data::TextLines::One},
        {"supplier's VAT number", input.supplierVatNumber, data::TextLines::One},
        {"reason", input.reason, data::TextLines::Many}}) {
    if (auto problem = data::textProblem(field, text, lines)) return refused(*problem);
  }

  // Reading, comparing and writing share one transaction, so the old values in the audit entry are
  // the ones the update replaced. The refusals inside it return before the first write.
  return db.transaction([&](data::DbHandle& tx) -> DetailsChangeResult {
    GoodsReceiptService receipts(tx);
    const std::optional<GoodsReceipt> stored = receipts.goodsReceipt(input.id);
    if (!stored || stored->businessId != businessId) return refused("That delivery is no longer on record.");
    if (const fiscal::FieldCheck c = fiscal::checkVatNumber(input.supplierVatNumber); !c.ok) {
      return refused(c.error);
    }
    const std::vector<FieldChange> changes = fieldChanges({
        {"Supplier invoice no.", stored->invoiceNo.value_or(""), input.invoiceNo},
        {"Supplier VAT number", stored->supplierVatNumber.value_or(""), input.supplierVatNumber},
    });
    // Saving the form with nothing altered succeeds with a count of 0 and leaves neither an update
    // nor an audit entry.
    if (changes.empty()) return DetailsChangeResult{true, 0, std::nullopt};

    receipts.updateGoodsDetails(input.id, orNone(input.invoiceNo), orNone(input.supplierVatNumber));
    const std::string reason = base::trimmed(input.reason);
    // The detail names the old invoice number, the one the delivery was known by until this
    // change; the new one appears among the changes.
    const OptText oldInvoice = orNone(stored->invoiceNo);
    const std::string detail = "Changed the details of a delivery" +
                               (oldInvoice ? ", invoice " + *oldInvoice : std::string()) +
                               (reason.empty() ? std::string() : ": \"" + reason + "\"");
    // Written through tx, so the entry belongs to the same transaction as the change it describes.
    recordAudit(tx, scope, "editDeliveryDetails", "goods_receipt", input.id, detail, changes);
    return DetailsChangeResult{true, static_cast<std::int64_t>(changes.size()), std::nullopt};
  });
}

// --- Correcting ---

DeliveryCorrected correctDelivery(data::DbHandle& db, const StockScope& scope, const DeliveryCorrection& c) {
  // Builds a result that carries just the sentence. It serves the checks here and the ones inside
  // the transaction, where it is wrapped in a Done with two empty receipts.
  auto refused = [](std::string sentence) {
    DeliveryCorrected r;
    r.error = std::move(sentence);
    return r;
  };
  if (!scope.hasBusiness()) return refused("No business is open.");
  const std::string& businessId = *scope.businessId;
  const std::optional<PurchaseTerms> terms = purchaseTermsOf(db, businessId);
  if (!terms) return refused("No business is open.");
  if (auto problem = correctionReasonError(c.reason)) return refused(*problem);
  // A net of zero is refused but VAT of zero is allowed. With the net above zero, a replacement
  // has a gross above zero, which is how the reversal test further down tells the two kinds of row
  // apart.
  if (c.netMinor <= 0 || c.vatMinor < 0) return refused("Enter the corrected cost before VAT, above zero, and its VAT.");
  if (c.netMinor > data::MAX_ENTERED_AMOUNT || c.vatMinor > data::MAX_ENTERED_AMOUNT) {
    return refused(std::string(data::AMOUNT_TOO_LARGE));
  }
  for (const auto& [field, text, lines] :
       {std::tuple<std::string_view, std::string_view, data::TextLines>{"reason", c.reason, data::TextLines::Many},
        {"supplier's name", c.supplierName, data::TextLines::One},
        {"supplier's VAT number", c.supplierVatNumber, data::TextLines::One},
        {"invoice number", c.invoiceNo, data::TextLines::One}}) {
    if (auto problem = data::textProblem(field, text, lines)) return refused(*problem);
  }
  const std::string paidFrom = base::trim(c.paidFrom).empty() ? std::string("payable") : base::trimmed(c.paidFrom);
  if (!books::isPaidFrom(paidFrom)) return refused(std::string(books::UNKNOWN_PAID_FROM));
  const OptText supplierName = orNone(c.supplierName);
  if (paidFrom == "payable" && !supplierName) {
    return refused("Name the supplier. Goods bought on credit are owed to somebody.");
  }
  if (const fiscal::FieldCheck check = fiscal::checkVatNumber(c.supplierVatNumber); !check.ok) {
    return refused(check.error);
  }
  // A blank date means keeping the delivery's own date; a date that is given must be a real one.
  const OptText askedDate = orNone(c.date);
  if (askedDate && !data::isCalendarDate(*askedDate)) return refused("Give the date of the delivery.");

  // Worked out anew from the corrected figures and today's terms, not carried over from the old
  // receipt, because a changed VAT amount or supplier number can change the answer.
  const bool claimable = c.vatMinor > 0 && books::inputVatClaimable(terms->vatRegistered, c.vatClaimable,
                                                                     c.supplierVatNumber);
  const SettledForCorrection settled = settledForCorrection(db, businessId);
  const std::string today = data::todayLocal(db.clock());
  const std::string reason = base::trimmed(c.reason);
  const std::string memo = "Delivery corrected: " + reason;
  const OptText vatNumber = orNone(c.supplierVatNumber);

  // Carries the old and the new receipt out of the transaction, since the audit entry written
  // after it compares them.
  struct Done {
    DeliveryCorrected result;
    GoodsReceipt replaced;
    GoodsReceipt corrected;
  };
  // The receipt is read and tested inside the transaction that replaces it, so the test for an
  // earlier correction and the link that marks this one work on the same state.
  Done done = db.transaction([&](data::DbHandle& tx) -> Done {
    GoodsReceiptService receipts(tx);
    StockLayerService layers(tx);
    books::AccountingService books(tx);
    const std::optional<GoodsReceipt> found = receipts.goodsReceipt(c.id);
    if (!found || found->businessId != businessId) return {refused("That delivery is no longer on record."), {}, {}};
    const GoodsReceipt& delivery = *found;
    // Only the newest version may be corrected. Correcting an old one again would reverse its
    // amounts a second time.
    if (delivery.correctedById) {
      return {refused("This delivery was corrected already. Correct the version that replaced it."), {}, {}};
    }
    // A reversing row normally has a negative gross. The second half catches the reversal of a
    // delivery worth nothing, whose gross is 0 but which has correctsId. A replacement also has
    // correctsId, but its gross is above zero, so it can be corrected in turn.
    if (delivery.grossAmount < 0 || (delivery.correctsId && delivery.grossAmount <= 0)) {
      return {refused("This line reverses another; it is not corrected itself."), {}, {}};
    }
    if (!delivery.productId) {
      return {refused("This delivery names no product, so its stock cannot be put right."), {}, {}};
    }
    const std::string& productId = *delivery.productId;
    // The layers need a branch, so a receipt without one falls back to the open branch. The
    // journals and new receipts below keep the delivery's own branch, even when it is empty.
    const std::string branchId = delivery.branchId.value_or(scope.branchId.value_or(""));

    // The two dates are settled separately: the reversal starts from the date of the old receipt,
    // the replacement from the date asked for, so one may be moved to today while the other stays.
    const CorrectionDate reversalDate = correctionDate(delivery.date, today, settled);
    const CorrectionDate correctedDate = correctionDate(askedDate ? *askedDate : delivery.date, today, settled);

    // The first journal is rebuilt from the stored receipt instead of being looked up in the
    // ledger, so the reversal matches it as long as the receipt still holds the amounts that were
    // posted.
    const books::JournalDraft original = books::stockPurchaseJournal(
        {delivery.id, delivery.date, delivery.branchId, memo, delivery.netAmount, delivery.vatAmount,
         delivery.vatClaimable, delivery.paidFrom});
    books.post(books::reversalJournal(original, {reversalDate.date, "purchase", "Reversed: " + memo, delivery.id}),
               businessId, scope.staffId);
    // Made before the posting so that the new journal and the replacement receipt share one id, as
    // the rebuilt journal above uses delivery.id.
    const std::string correctedId = data::newId();
    books.post(books::stockPurchaseJournal({correctedId, correctedDate.date, delivery.branchId, memo, c.netMinor,
                                            c.vatMinor, claimable, paidFrom}),
               businessId, scope.staffId);

    OptText supplierId;
    if (supplierName) supplierId = SupplierService(tx).supplierForName(businessId, *supplierName, vatNumber, std::nullopt);

    // Copies the old row and negates its amounts, so the three rows add up to the corrected
    // figure: 10,000 - 10,000 + 12,000 = 12,000. The copied id must be replaced, or two rows would
    // claim the same one.
    GoodsReceipt reversing = delivery;
    reversing.id = data::newId();
    reversing.date = reversalDate.date;
    reversing.netAmount = -delivery.netAmount;
    reversing.vatAmount = -delivery.vatAmount;
    reversing.grossAmount = -delivery.grossAmount;
    // The reversal is about money and moves no goods, so it has no quantity. The links copied from
    // the old row are cleared as well; linkGoodsCorrection sets the right one afterwards.
    reversing.qtyMilli = std::nullopt;
    reversing.correctsId = std::nullopt;
    reversing.correctedById = std::nullopt;
    receipts.recordGoodsReceipt(reversing);

    GoodsReceipt corrected;
    corrected.id = correctedId;
    corrected.businessId = delivery.businessId;
    corrected.branchId = delivery.branchId;
    corrected.productId = delivery.productId;
    corrected.currency = delivery.currency;
    corrected.boughtAs = delivery.boughtAs;
    // The quantity is carried over because a correction changes what the goods cost, not how many
    // came. A later correction of this row needs it to work out the share still held.
    corrected.qtyMilli = delivery.qtyMilli;
    corrected.supplierId = supplierId;
    corrected.supplierName = supplierName;
    corrected.supplierVatNumber = vatNumber;
    corrected.invoiceNo = orNone(c.invoiceNo);
    corrected.date = correctedDate.date;
    corrected.netAmount = c.netMinor;
    corrected.vatAmount = c.vatMinor;
    corrected.grossAmount = c.netMinor + c.vatMinor;
    corrected.vatClaimable = claimable;
    corrected.paidFrom = paidFrom;
    receipts.recordGoodsReceipt(corrected);
    // Follows both inserts, because it updates the new rows by id.
    receipts.linkGoodsCorrection(delivery.id, reversing.id, corrected.id);

    // The change of cost falls on the part of the delivery still on the shelves; the part
    // already sold went through cost of sales at the old cost, so it takes the rest there.
    const std::int64_t oldCost = costToStock(delivery.netAmount, delivery.vatAmount, delivery.vatClaimable);
    const std::int64_t newCost = costToStock(c.netMinor, c.vatMinor, claimable);
    // Both sides count unclaimable VAT, so a change in whether VAT is claimable moves the cost
    // even when the amounts stay the same. A net of 10,000 with VAT of 1,800 that stops being
    // claimable gives a delta of 1,800.
    const std::int64_t delta = newCost - oldCost;
    const std::int64_t open = openQuantity(layers, productId, branchId);
    std::int64_t revalueQty = 0;
    std::int64_t revalueBy = 0;
    if (delivery.qtyMilli && *delivery.qtyMilli > 0) {
      // Open stock may include other deliveries, so the share is capped at what this one brought.
      // With 10,000 delivered, 6,000 open and a delta of 1,000, the shelves take 600; with 15,000
      // open they take the full 1,000.
      const std::int64_t held = std::min(open, *delivery.qtyMilli);
      revalueQty = held;
      revalueBy = data::mulDiv(delta, held, *delivery.qtyMilli);
    } else if (oldCost > 0) {
      // Without a recorded quantity the share is judged by value. Stock worth 4,000 against an old
      // cost of 10,000 takes 400 of a delta of 1,000. The test for a cost above zero keeps the
      // division valid; when neither branch applies, no revaluation is asked for.
      const std::int64_t value = std::max<std::int64_t>(0, layers.productStockValue(productId, branchId));
      revalueQty = open;
      revalueBy = data::mulDiv(delta, std::min(value, oldCost), oldCost);
    }
    // Read right before the revaluation, since the next steps need what the layers really moved by
    // and not what was asked of them.
    const std::int64_t valueBefore = layers.productStockValue(productId, branchId);
    layers.revalueStock(productId, branchId, revalueQty, revalueBy, terms->costingMethod);
    // The two purchase journals already moved inventory by the whole delta. If that is 1,000 and
    // the shelves rose by 600, the remaining 400 is debited to cost of sales and credited to
    // inventory; a negative rest goes the other way. Rounding in the layers ends up here too.
    const std::int64_t toCostOfSales = delta - (layers.productStockValue(productId, branchId) - valueBefore);
    if (toCostOfSales != 0) {
      books.post(settlingJournal(correctedDate.date, delivery.branchId,
                                 "Delivery corrected: the share already sold, at the corrected cost (" + reason + ")",
                                 toCostOfSales, SYSTEM_ACCOUNTS.COGS, SYSTEM_ACCOUNTS.INVENTORY),
                 businessId, scope.staffId);
    }

    DeliveryCorrected result;
    result.ok = true;
    result.correctedId = correctedId;
    result.date = correctedDate.date;
    // Gives the reason the reversal's date was moved, or failing that the replacement's; it stays
    // empty when neither has one.
    result.datedToday = reversalDate.why ? reversalDate.why : correctedDate.why;
    result.toCostOfSales = toCostOfSales;
    return {result, delivery, corrected};
  });
  // A refusal ends here, before an audit entry could claim a correction that was not made.
  if (!done.result.ok) return done.result;

  const GoodsReceipt& was = done.replaced;
  const GoodsReceipt& now = done.corrected;
  auto yesNo = [](bool b) { return std::string(b ? "Yes" : "No"); };
  // The new date is the one booked, so a date that correctionDate moved shows up as a change even
  // if the user did not ask for one.
  const std::vector<FieldChange> changes = fieldChanges({
      {"Supplier", was.supplierName.value_or(""), now.supplierName.value_or("")},
      {"Supplier invoice no.", was.invoiceNo.value_or(""), now.invoiceNo.value_or("")},
      {"Supplier VAT number", was.supplierVatNumber.value_or(""), now.supplierVatNumber.value_or("")},
      {"Date", was.date, now.date},
      {"Cost before VAT", data::formatMinor(was.netAmount), data::formatMinor(now.netAmount)},
      {"VAT", data::formatMinor(was.vatAmount), data::formatMinor(now.vatAmount)},
      {"VAT claimed", yesNo(was.vatClaimable), yesNo(now.vatClaimable)},
      {"Paid from", was.paidFrom, now.paidFrom},
  });
  const std::int64_t toCogs = done.result.toCostOfSales;
  std::string detail = "Corrected a delivery: \"" + reason + "\". Reversed and entered again" +
                       (done.result.datedToday ? ", dated today" : "");
  if (toCogs != 0) {
    // The size is shown without its sign and the words carry the direction: -400 reads as 400
    // taken off the cost of sales.
    detail += "; " + data::formatMinor(toCogs < 0 ? -toCogs : toCogs) + (toCogs > 0 ? " added to" : " taken off") +
              " cost of sales for the part already sold.";
  } else {
    detail += ".";
  }
  // Goes through db once the transaction is over, and is filed under the replaced receipt's id,
  // not the replacement's.
  recordAuditAfterCommit(db, scope, "correctDelivery", "goods_receipt", was.id, detail, changes);
  return done.result;
}

}  // namespace kestro::stock
