// Data Health: the eight checks for faults that earlier releases left in a shop's records, and
// the finders each correction runs again inside its own transaction.
//
// Every function only reads, through the handle it is given (the database or a transaction's
// handle), and never throws for a record it cannot read: a receipt whose payload does not
// parse is passed over, a period-lock table that cannot be read locks nothing. Local dates are
// the machine's zone (app/data/dates.h). Amounts are cents, quantities thousandths.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/books/signoffs.h"
#include "app/data/database.h"

namespace kestro::books {

struct DataCheckItem {
  std::string id;
  std::string label;
  std::string detail;
  std::optional<std::string> blockedBy;  // why this item is left alone
};

struct DataCheck {
  std::string id;
  std::string title;
  std::string why;
  std::string state;  // "ok", "fixable" or "attention"
  std::vector<DataCheckItem> items;
  std::optional<std::string> fixLabel;
  std::optional<std::string> guidance;
};

// The check ids in their order.
inline constexpr const char* DATA_CHECK_IDS[] = {"journal_day",     "receipt_payments", "sale_customer",
                                                 "stock_quantity",  "stock_books",      "purchase_records",
                                                 "input_vat",       "project_invoice",  "tax_numbers"};

// The checks, in order. Without a branch the two stock checks find nothing.
std::vector<DataCheck> runDataChecks(data::DbHandle& db, const std::string& businessId,
                                     const std::optional<std::string>& branchId);

// --- What each correction finds again -------------------------------------------------------

// The months ("YYYY-MM") the practice has locked; none when the locks cannot be read.
std::set<std::string> lockedMonths(data::DbHandle& db, const std::string& businessId);

// An entry dated the UTC day of its posting where the shop's day was another.
struct MisdatedEntry {
  std::string id;
  std::string source;
  std::optional<std::string> memo;
  std::string date;       // as stored
  std::string localDate;  // the shop's day of `created_at`
  bool locked = false;
  // The signed-off reconciliation that re-dating it would reach into, from either day: moving a
  // bank or cash entry across a sign-off's date changes the balance that was settled.
  std::optional<SignedOffReconciliation> signOff;
};
std::vector<MisdatedEntry> findMisdatedEntries(data::DbHandle& db, const std::string& businessId);
// Why such an entry is left for a person. It ends with SIGN_OFF_REFUSAL_ENDING, as a posting's
// refusal does, so the screen offers the confirm to somebody who may do the accounting.
std::string redatingReachesSignOff(const MisdatedEntry& e);

// A fiscal receipt whose declared payments differ from its total.
struct ReceiptPaymentFault {
  std::string id;
  std::string saleId;
  std::string invoiceNo;
  std::string receiptType;
  std::string status;
  std::int64_t totalCents = 0;
  std::int64_t declaredCents = 0;
  bool correctable = false;  // unsent, a fiscal invoice, above 0
};
std::vector<ReceiptPaymentFault> findReceiptPaymentFaults(data::DbHandle& db, const std::string& businessId);
// The statuses of a receipt not yet with the authority, which a correction may still change.
bool isUnsentReceiptStatus(const std::string& status);

// A sale not fully paid with no customer on it.
struct SaleOwedByNobody {
  std::string id;
  std::string receiptNo;
  std::string localDate;
  std::string currency;
  std::int64_t totalCents = 0;
  std::int64_t paidCents = 0;
};
std::vector<SaleOwedByNobody> findSalesOwedByNobody(data::DbHandle& db, const std::string& businessId);
// One sale, when it is (still) owed by nobody.
std::optional<SaleOwedByNobody> saleOwedByNobody(data::DbHandle& db, const std::string& businessId,
                                                 const std::string& saleId);

// An inventory row whose quantity disagrees with its product's layers in the branch.
struct StockDrift {
  std::string productId;
  std::string productName;
  std::int64_t shownMilli = 0;
  std::int64_t layersMilli = 0;
};
std::vector<StockDrift> findStockDrift(data::DbHandle& db, const std::string& branchId);

// The branch's stock layers at cost against Inventory (1200) in the ledger, and the products
// whose opening stock in the branch no journal took in (no "opening" entry for the product).
struct UnbookedOpeningStock {
  std::string productId;
  std::string productName;
  std::string date;          // the shop's day its first opening layer was received
  std::int64_t valueMinor = 0;  // the opening layers as received, at cost
};
struct ShelvesAgainstBooks {
  std::int64_t shelvesMinor = 0;
  std::int64_t ledgerMinor = 0;
  std::vector<UnbookedOpeningStock> unbooked;  // only while the two differ
};
ShelvesAgainstBooks findShelvesAgainstBooks(data::DbHandle& db, const std::string& businessId,
                                            const std::string& branchId);

// A goods receipt or an expense whose record disagrees with its ledger entry or names a
// supplier it is not linked to.
struct PurchaseFault {
  std::string table;  // "goods_receipt" or "expense"
  std::string id;
  std::string label;
  std::string paidFrom;                   // as recorded ("payable" when empty)
  std::optional<std::string> shouldBe;    // what its ledger entry shows, when it differs
  std::optional<std::string> supplierName;  // named but not linked
  std::optional<std::string> supplierVat;
  bool ambiguous = false;
  std::vector<std::string> details;
};
std::vector<PurchaseFault> findPurchaseFaults(data::DbHandle& db, const std::string& businessId);

// A cost posted with its VAT to VAT Input (1300) although its supplier's VAT number was never
// recorded, as versions before 1.9.2 did: that VAT cannot be claimed, so it belongs in the account
// the cost went to. Only costs not reversed and not yet corrected, whose own entry still holds
// the VAT in VAT Input. Goods received the same way are listed too, but left for a person: their
// journal names no receipt, and some of the stock may have sold since at the cost it came in at.
struct UnclaimableInputVat {
  std::string id;  // the expense or goods_receipt row
  bool delivery = false;  // a goods receipt, which is never moved automatically
  std::string label;
  std::string date;
  std::string accountCode;  // where the cost went
  std::string accountName;
  std::int64_t vatMinor = 0;
  bool locked = false;
};
std::vector<UnclaimableInputVat> findUnclaimableInputVat(data::DbHandle& db, const std::string& businessId);

// A project whose estimate became a sale the project does not know of.
struct ProjectNotInvoiced {
  std::string id;
  std::string number;
  std::string status;
  std::string saleId;
  std::optional<std::string> customerId;  // the project's own, else the sale's
};
std::vector<ProjectNotInvoiced> findProjectsNotInvoiced(data::DbHandle& db, const std::string& businessId);

}  // namespace kestro::books
