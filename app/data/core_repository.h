// `CoreRepository`, the service `repos`: the plain SQL of the shop's core records (business,
// branch, till, staff, products and inventory, customers, HS codes, payment details, exchange
// rates, the audit trail, desks) and of its sales, credit notes and shifts.
//
// It keeps nothing but the handle it was built on (the database, or a transaction's handle,
// which must outlive it) and takes no decisions beyond the ones each method states: the store
// checks permissions and places and writes the audit entries. Building it does no work. A
// method that writes several rows runs them as one transaction (a savepoint inside the
// caller's). Failures other than the ones stated are the database's own errors, passed on.
// Instants are read from the clock of the handle it was built on and written in the one ISO form
// of base/clock.h.
#pragma once

#include <cstdint>
#include <map>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/core_repository_records.h"
#include "app/data/database.h"
#include "app/data/speed_structures.h"
#include "app/data/rates.h"
#include "app/data/versions.h"

namespace kestro::data {

// The permission keys in canonical order.
extern const std::array<std::string_view, 14> PERMISSION_KEYS;
// The stored `permissions` text read as the known keys in stored order; none for an empty
// text, text that is not JSON, or JSON that is not an array.
std::optional<std::vector<std::string>> parsePermissions(const std::optional<std::string>& text);
// The known keys of the list, in canonical order, as a JSON array; none for no list.
std::optional<std::string> serializePermissions(const std::optional<std::vector<std::string>>& keys);

// The audit category of a free-form entry: for "config_change" the entity's category when it
// has one; else the action's; else the entity's; else "settings".
std::string auditCategoryFor(std::string_view action, std::string_view entity);

// The `{label, number}` list of a payment detail's `accounts_json`; empty for anything
// unreadable or not a list.
std::vector<PaymentAccount> parsePaymentAccounts(std::string_view json);

// The status a credit-note request reads as: an asking one whose `expires_at` is set and not
// after `now` reads "lapsed".
std::string creditNoteEffectiveStatus(std::string_view status,
                                      const std::optional<std::string>& expiresAt,
                                      std::string_view now);

// The cash a set of completed sales kept, per currency of the sale: for each sale, cash paid
// (in the sale's currency) less the change given, never below 0.
struct SaleCash {
  std::string currency;
  std::int64_t grandTotal = 0;
  std::int64_t cashPaid = 0;  // Σ cash payments in the sale's currency
  std::int64_t allPaid = 0;   // Σ all payments in the sale's currency
};
std::vector<CurrencyAmount> cashRetained(std::span<const SaleCash> sales);

class CoreRepository {
 public:
  explicit CoreRepository(DbHandle& db) : db_(db) {}
  CoreRepository(const CoreRepository&) = delete;
  CoreRepository& operator=(const CoreRepository&) = delete;

  DbHandle& db() { return db_; }

  // --- Business, branch, till ---

  // The first business, every setting filled: nulls and values out of range read as their
  // defaults. None when there is no business yet.
  std::optional<Business> getBusiness();
  void insertBusiness(const Business& business);
  // Writes every setting; the optional settings of `Business` only when present.
  void updateBusiness(const Business& business);

  std::optional<Branch> getBranch(const std::string& id);
  void insertBranch(const Branch& branch);
  // Sets name, address and time zone.
  void updateBranch(const Branch& branch);

  std::optional<Till> getTill(const std::string& id);
  // Inserts the till; its counters start at 1 whatever the record says.
  void insertTill(const Till& till);
  void setDeviceKey(const std::string& tillId, const std::string& privateKey,
                    const std::string& publicKey);
  void setDeviceKeyRaw(const std::string& tillId, const std::string& privateKey);
  void setDeviceCertificate(const std::string& tillId, const std::string& certificate,
                            const std::string& validTill);
  void setFiscalDevice(const std::string& tillId, const FiscalDeviceSettings& device);
  // Each given counter becomes the larger of the stored and the given value: never lowered.
  void setFiscalCounters(const std::string& tillId, const FiscalCounters& counters);
  void setFiscalConfig(const std::string& tillId, const FiscalConfig& config);

  // --- Staff ---

  std::vector<Staff> listStaff(const std::string& businessId);     // active, by name
  std::vector<Staff> listAllStaff(const std::string& businessId);  // all, by name
  std::optional<Staff> staffById(const std::string& id);
  void insertStaff(const Staff& staff);
  // Sets name, role, active, permissions and desk access (never the PIN).
  void updateStaff(const Staff& staff);
  void setStaffPin(const std::string& staffId, const std::string& pinHash);

  // --- Products and inventory ---

  std::vector<Product> listProducts(const std::string& businessId);     // active, by name
  std::vector<Product> listAllProducts(const std::string& businessId);  // all, by name
  std::optional<Product> productById(const std::string& id);
  // Version 1; the kind passes through `productKind`.
  void insertProduct(const Product& product);
  // Every field but the ids; version + 1, `updated_at` now, `updated_by` the staff id.
  void updateProduct(const Product& product, const std::optional<std::string>& staffId = std::nullopt);
  // Sets `cost_price` only, without a new version.
  void updateProductCost(const std::string& productId, std::int64_t costCents);
  // Those of the ids that exist, in the order given.
  std::vector<std::string> existingProductIds(const std::vector<std::string>& ids);
  // The distinct non-empty categories of the business's products, sorted.
  std::vector<std::string> listCategories(const std::string& businessId);

  std::vector<InventoryRow> inventoryFor(const std::string& branchId);
  // Inserts the row, or on an existing one sets the two quantities only (its
  // `last_counted_at` stays).
  void setInventory(const InventoryRow& row);
  // Inserts (quantity 0, never counted) or sets the reorder level only.
  void setReorderLevel(const std::string& productId, const std::string& branchId,
                       std::int64_t levelMilli);
  // Inserts (quantities 0) or sets `last_counted_at` only.
  void markCounted(const std::string& productId, const std::string& branchId,
                   const std::string& instant);

  // --- Customers, versions, HS codes ---

  std::vector<Customer> listCustomers(const std::string& businessId);     // active, by name
  std::vector<Customer> listAllCustomers(const std::string& businessId);  // all, by name
  std::optional<Customer> customerById(const std::string& id);
  // Inserts, or on the same id updates the details and raises the version by one;
  // `updated_at` now and `updated_by` the staff id either way, `created_at` only on insert.
  void upsertCustomer(const Customer& customer, const std::optional<std::string>& staffId = std::nullopt);

  std::optional<VersionInfo> versionOf(VersionedTable table, const std::string& id);

  std::vector<HsCodeEntry> listCustomHsCodes(const std::string& businessId);
  // Code and description trimmed; a known code of the business gets the new description and
  // is made active again.
  void addCustomHsCode(const std::string& businessId, const std::string& code,
                       const std::string& description);
  void removeCustomHsCode(const std::string& businessId, const std::string& code);

  // --- Payment details ---

  // Active details by sort order, then creation.
  std::vector<PaymentDetail> paymentDetails(const std::string& businessId);
  // Inserts, or on the same id updates every field but `created_at`. An empty heading is
  // stored as "Banking Details".
  void savePaymentDetail(const PaymentDetail& detail);
  void retirePaymentDetail(const std::string& id);

  // --- Exchange rates ---

  // The business's recorded rates, newest first (by `effective_from`, then by when they were
  // entered), at most `limit` of them; what the till converts tenders with.
  std::vector<FxRate> listFxRates(const std::string& businessId, std::int64_t limit = 60);

  // --- Audit trail ---

  void insertAudit(const AuditEntry& entry);
  // The stored row with all its columns, or none. Fails with "<table> is not a table the
  // audit trail pictures." for a table outside AUDITED_TABLES.
  std::optional<Row> auditSnapshot(std::string_view table, const std::string& id);
  AuditPage searchAudit(const AuditSearch& search);
  // Up to 500 rows of one record, oldest first.
  std::vector<AuditRow> auditHistory(const std::string& businessId, const std::string& entity,
                                     const std::string& entityId);
  // Everybody named as `staff_id` in the trail, by name: the current name, else the greatest
  // snapshot name, else the id.
  std::vector<AuditPerson> auditPeople(const std::string& businessId);
  // The newest rows with the current names of staff and approver.
  std::vector<AuditRow> listAudit(const std::string& businessId, std::int64_t limit = 200);

  // --- Desks ---

  std::optional<PairedDesk> pairedDesk(const std::string& id);
  std::vector<PairedDesk> listPairedDesks(const std::string& businessId);  // removed ones too
  void insertPairedDesk(const PairedDesk& desk);
  // Sets `removed_at` once; the row stays.
  void removePairedDesk(const std::string& id, const std::string& instant);
  void touchPairedDesk(const std::string& id, const std::string& instant);
  DeskServiceConfig deskServiceConfig(const std::string& businessId);
  void saveDeskServiceConfig(const std::string& businessId, const DeskServiceConfig& config,
                             const std::string& instant);
  std::optional<DeskRequestRecord> deskRequest(const std::string& deskId,
                                               const std::string& requestId);
  // Keeps the first answer for a desk and request: answers whether this one was stored.
  bool recordDeskRequest(const DeskRequestRecord& record);
  void pruneDeskRequests(const std::string& before);
  DeskFailures deskFailures(const std::string& staffId);
  void saveDeskFailures(const std::string& staffId, const DeskFailures& failures);
  void recordDeskLockout(const DeskLockout& lockout);
  std::vector<UnseenDeskLockout> unseenDeskLockouts(const std::string& businessId);
  void markDeskLockoutsSeen(const std::string& businessId, const std::string& instant);

  // --- Writing sales ---

  // The sale (`shift_id` the given shift), every line (`cogs` from the map, 0 when absent)
  // and every payment; each exchange rate a payment used is locked.
  void saveSale(const SaleDocument& sale, const std::optional<std::string>& shiftId,
                const std::map<std::string, std::int64_t>& cogsByLineId);
  // The same, for a writer that writes the sale's fiscal receipt next in its own transaction: the
  // sale's VAT row is left to it (`keepNewSaleVat` with what this answers, once the receipt is
  // written), so that the row is written once, with the receipt's facts.
  NewSaleRows saveSaleBeforeItsReceipt(const SaleDocument& sale, const std::optional<std::string>& shiftId,
                                       const std::map<std::string, std::int64_t>& cogsByLineId);
  // A refunded sale row pointing at the original, with the amounts negated.
  void saveRefund(const RefundToSave& refund);
  // A completed sale row pointing at the original, paid by one payment of its total.
  void saveDebitNote(const DebitNoteToSave& note);
  void voidSale(const std::string& saleId, const std::string& voidedBy,
                const std::optional<std::string>& approvedBy, const std::string& reason);

  // --- Reading sales ---

  std::optional<SaleRow> saleById(const std::string& id);
  std::vector<SaleLineRow> lineItemsForSale(const std::string& saleId);  // in stored order
  std::vector<PaymentRow> paymentsForSale(const std::string& saleId);
  // With the fiscal invoice number.
  std::optional<SaleDocument> saleForReprint(const std::string& saleId);
  // The completed sales of that local day that are neither refunds nor debit notes, newest
  // first, at most 50, with the invoice number.
  std::vector<SaleRow> recentSales(const std::string& businessId, const std::string& date);
  // The till's completed and refunded sales, newest first, with the invoice number.
  std::vector<SaleRow> recentSalesForReprint(const std::string& tillId, std::int64_t limit = 50);
  std::optional<SaleRow> lastSaleForReprint(const std::string& tillId);
  std::vector<SaleRow> salesForShift(const std::string& shiftId);          // newest first
  std::vector<SaleRow> salesForCustomer(const std::string& customerId);    // not voided
  // Per line id of the sale, what its refunds took back.
  std::map<std::string, RefundedAmounts> refundedForLines(const std::string& saleId);
  // Per product id, what the sale's refunds took back.
  std::map<std::string, RefundedAmounts> refundedTotalsByLine(const std::string& saleId);
  // Per product id, the units refunded (from the REAL quantity).
  std::map<std::string, double> refundedQtyByLine(const std::string& saleId);
  // Per person and currency for that local day, by gross total descending.
  std::vector<StaffTakings> takingsByStaff(const std::string& businessId, const std::string& date);
  // Per local date and currency, ascending; days without sales are absent.
  std::vector<DayTakings> takingsByDay(const std::string& businessId, const std::string& from,
                                       const std::string& to);
  // Every sale of that local day by time, with its lines and payments.
  SalesBundle salesForDay(const std::string& businessId, const std::string& date);
  // The sales of the local days `from` to `to` (both included) in the order they were made,
  // with their lines and payments, and the names of the business's tills, staff, products and
  // customers.
  PeriodSales salesInPeriod(const std::string& businessId, const std::string& from,
                            const std::string& to);
  // The same sales one at a time, in the same order, read a slice at a time so that a year is
  // never held: `fn` gets each (its views valid for the call). The database is held while a
  // slice is read, not while `fn` runs. The tills, staff, products and customers are not read.
  SalesReportNames salesReportNames(const std::string& businessId);
  void eachSaleInPeriod(const std::string& businessId, const std::string& from, const std::string& to,
                        const std::function<void(const PeriodSaleNamed&)>& fn);

  // --- Credit notes ---

  void insertCreditNote(const CreditNoteToInsert& note);
  // Up to 200 requests newest raised first, or the one asked for.
  std::vector<CreditNoteRequest> creditNotes(const std::string& businessId, const std::string& now,
                                             const std::optional<std::string>& id = std::nullopt);
  // Decides a request still asking whose `expires_at` is after `now`; answers whether this
  // decision is the one stored. `status` is approved or declined.
  bool decideCreditNote(const std::string& id, const std::string& status, const std::string& by,
                        const std::string& at, const std::optional<std::string>& device,
                        const std::optional<std::string>& note, const std::string& now);
  // An asking or approved request becomes withdrawn; answers whether this withdrawal stuck.
  bool withdrawCreditNote(const std::string& id, const std::string& by, const std::string& at);
  // An approved request becomes issued; answers whether the stored refund is this one.
  bool markCreditNoteIssued(const std::string& id, const std::string& refundId,
                            const std::string& by, const std::string& at);

  // --- Shifts ---

  void openShift(const ShiftToOpen& shift);
  std::optional<ShiftRow> openShiftFor(const std::string& tillId);  // the newest open one
  std::vector<OpenShiftOnTill> openShiftsOnTill(const std::string& tillId);  // oldest first
  // Closes the shift if it is still open and answers true; false, changing nothing, when it
  // is already closed or missing.
  bool closeShiftWithZ(const ShiftClose& close);
  // Sets one key of the shift's Z detail object to a JSON value (given as JSON text). Throws,
  // changing nothing, when the shift is not on record.
  void noteOnShiftZ(const std::string& shiftId, const std::string& key, const std::string& jsonValue);
  std::vector<ClosedShift> closedShifts(const ClosedShiftsFilter& filter = {});
  // The shift's completed sales, per currency: the count leaves out refunds, voided sales and
  // debit notes; the totals take in the debit notes (what they charged was taken).
  std::vector<ShiftSummary> shiftSummary(const std::string& shiftId);
  // What each person did in the shift, per currency, in the order they first sold in it.
  std::vector<ShiftActivity> shiftActivity(const std::string& shiftId);
  // The cash the shift's completed sales kept, per currency.
  std::vector<CurrencyAmount> shiftCashSales(const std::string& shiftId);
  // The open shift of that id on the till, or none.
  std::optional<ShiftRow> openShiftById(const std::string& shiftId, const std::string& tillId);
  // The person's newest open shift on the till, or none.
  std::optional<ShiftRow> openShiftOf(const std::string& tillId, const std::string& staffId);
  // The shift's cash per currency of the notes and coins: what completed sales took in cash, the
  // change they gave (in the sale's currency) and the cash its refunds paid out, all positive.
  std::vector<DrawerCash> shiftDrawerCash(const std::string& shiftId);

 private:
  std::vector<AuditRow> auditRows(const std::string& whereSql, const Params& params,
                                  std::int64_t limit, std::int64_t offset);

  DbHandle& db_;
};

}  // namespace kestro::data
