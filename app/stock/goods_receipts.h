// Goods receipts: stock arriving from a supplier goes onto the shelves at its cost and into the
// books in one step (a cost layer, a `goods_receipt` row, the purchase journal, and a journal
// settling any gap between what the layers' value moved by and what the purchase cost), so the
// books' Inventory account always moves by exactly what the layers' value moved by.
//
// A delivery is never overwritten: its invoice number and supplier VAT number are changed in
// place, anything that moves money or tax is corrected by reversing the delivery and entering
// the corrected version, the two linked. `GoodsReceiptService` is the plain SQL of the table; it
// keeps only the handle it was built on (which must outlive it) and building it does no work.
// The store functions take the open business, branch and staff member from the caller's scope
// and run each receipt or correction as one transaction: a refusal or failure leaves nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/database.h"
#include "app/stock/expenses.h"
#include "app/stock/parties.h"
#include "app/stock/stock_scope.h"

namespace kestro::stock {

// One `goods_receipt` row. Amounts are negative on a reversing row.
struct GoodsReceipt {
  std::string id;
  std::string businessId;
  OptText branchId;
  OptText productId;
  OptText supplierId;
  OptText supplierName;
  OptText supplierVatNumber;
  OptText invoiceNo;
  std::string date;  // "YYYY-MM-DD"
  std::string currency;
  std::int64_t netAmount = 0;
  std::int64_t vatAmount = 0;
  std::int64_t grossAmount = 0;
  bool vatClaimable = false;
  OptText createdAt;
  std::string paidFrom = "payable";
  OptText boughtAs;
  std::optional<std::int64_t> qtyMilli;
  OptText correctsId;
  OptText correctedById;
};

class GoodsReceiptService {
 public:
  explicit GoodsReceiptService(data::DbHandle& db) : db_(db) {}
  GoodsReceiptService(const GoodsReceiptService&) = delete;
  GoodsReceiptService& operator=(const GoodsReceiptService&) = delete;

  // `created_at` now; an empty `paid_from` is "payable".
  void recordGoodsReceipt(const GoodsReceipt& receipt);
  // The date cut to "YYYY-MM-DD"; an empty `paid_from` reads "payable".
  std::optional<GoodsReceipt> goodsReceipt(const std::string& id);
  // The replaced row points at its replacement; the reversing and replacement rows at it.
  void linkGoodsCorrection(const std::string& replacedId, const std::string& reversingId,
                           const std::string& replacementId);
  void updateGoodsDetails(const std::string& id, const OptText& invoiceNo, const OptText& supplierVatNumber);

 private:
  data::DbHandle& db_;
};

// How a receipt was invoiced and paid. (The cost layer's own options are `ReceiveOptions`.)
struct ReceiveGoodsOptions {
  std::optional<std::int64_t> netMinor;  // the invoice's net for the line, when not qty × unit cost
  OptText boughtAs;                      // "3 x Bag of 10 kg at $9.00"
  OptText expiry;
  OptText batchRef;
  OptText paidFrom;  // `PaidFrom`; "payable" when none
  std::optional<bool> supplierChargedVat;
  std::optional<bool> vatClaimable;
  OptText supplierName;
  OptText supplierVatNumber;
  std::optional<NewSupplierDetails> supplierDetails;
  OptText invoiceNo;
};

struct GoodsReceived {
  std::string receiptId;
  std::string entryId;                   // the purchase journal
  std::optional<std::string> gapEntryId;  // the settling journal, when there was a gap
  std::int64_t netMinor = 0;
  std::int64_t vatMinor = 0;
  bool vatClaimable = false;
  std::int64_t costToStockMinor = 0;
  std::int64_t layerUnitCost = 0;
  std::int64_t gapMinor = 0;  // layers' value moved − cost to stock
};

// Receives `qtyMilli` of the product into the scope's branch, dated today. None, writing
// nothing, without an open business and branch. Refusals are thrown `StockError` sentences and
// come before anything is written: a product not of this business, a quantity of 0 or less, a
// negative unit cost or invoice amount, an unknown `PaidFrom`, goods on credit with no supplier.
// VAT is charged only on a standard-rated product whose supplier charged it, and claimed only
// by a VAT-registered business whose supplier's VAT number is recorded (and when
// `vatClaimable` is not false); VAT not claimed is
// part of the stock's cost. The caller reloads the store's context afterwards.
std::optional<GoodsReceived> receiveGoods(data::DbHandle& db, const StockScope& scope,
                                          const std::string& productId, std::int64_t qtyMilli,
                                          std::optional<std::int64_t> unitCostMinor,
                                          const ReceiveGoodsOptions& options);

struct EditDeliveryDetailsInput {
  std::string id;
  std::string invoiceNo;
  std::string supplierVatNumber;
  std::string reason;
};
// Changes the invoice number and supplier VAT number in place, with the audit record, in one
// transaction.
DetailsChangeResult editDeliveryDetails(data::DbHandle& db, const StockScope& scope,
                                        const EditDeliveryDetailsInput& input);

struct DeliveryCorrection {
  std::string id;
  std::string reason;
  OptText date;  // the corrected version's date; the delivery's own when none
  std::int64_t netMinor = 0;
  std::int64_t vatMinor = 0;
  bool vatClaimable = false;
  std::string paidFrom;  // "payable" when empty
  std::string supplierName;
  std::string supplierVatNumber;
  std::string invoiceNo;
};

struct DeliveryCorrected {
  bool ok = false;
  std::string correctedId;
  std::string date;  // the corrected version's
  std::optional<std::string> datedToday;
  std::int64_t toCostOfSales = 0;  // cents; + added to, − taken off cost of sales
  std::optional<std::string> error;
};
// Reverses the delivery and enters the corrected version, the two linked; the change of cost
// goes onto the stock still held (revalued) and the rest, for what was sold, to cost of sales.
// Dates in a closed month or a filed VAT period become today. The audit record is written
// after the transaction (a failure there is only logged).
DeliveryCorrected correctDelivery(data::DbHandle& db, const StockScope& scope,
                                  const DeliveryCorrection& correction);

}  // namespace kestro::stock
