// The records `CoreRepository` reads and writes: one struct a kind of row, with the table's
// columns in camelCase. Texts that the table allows to be null are optional; booleans are the
// 0/1 columns; money is int64 cents, quantities int64 thousandths, rates basis points.
//
// Plain data, copyable, no behaviour beyond defaults.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::data {

using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

// ---------------------------------------------------------------------------------------------
// Business, branch, till, staff

// The business and its settings. `getBusiness` fills every field (defaults for what is null
// or out of range). The optional settings in the last group are written by `updateBusiness`
// only when present; an absent one keeps what is stored, so a save that does not carry them
// cannot reset them. For the nullable texts among them an empty text clears the column.
struct Business {
  std::string id;
  std::string name;
  OptText tradingName;
  bool vatRegistered = false;
  OptText vatNumber;
  std::string baseCurrency = "USD";
  OptText fiscalDeviceId;  // never written by this system; the fiscal device lives on `till`
  bool pricesIncludeVat = true;
  std::string industry = "general_retail";
  OptText phone;
  OptText email;
  std::string createdAt;
  std::string costingMethod = "fifo";  // fifo, wac or fefo
  double discountThresholdPct = 10;    // a percentage, not money
  std::int64_t cashRounding = 0;
  std::int64_t autoLockMinutes = 0;
  OptText receiptFooter;
  OptText receiptPrinter;
  std::int64_t receiptWidthMm = 80;
  OptText logo;
  OptText logoPosition;
  std::int64_t logoWidthMm = 0;
  OptText tin;
  OptText businessPartnerNo;
  std::int64_t incomeTaxBp = 2400;
  std::int64_t aidsLevyBp = 300;
  // Read only: no method sets them.
  std::int64_t debtorTermsDays = 0;
  std::int64_t creditorTermsDays = 0;
  // Written by `insertBusiness` only when present; by `updateBusiness` always (null when absent).
  OptText docAccent;
  OptText docFont;
  OptText invoiceTerms;
  OptText estimateTerms;
  // Stored only while `vatRegistered`; cleared otherwise.
  OptText vatRegisteredFrom;

  // Kept as stored when absent from a save.
  OptText vatCategory;  // A, B, C or D
  OptInt vatThresholdMinor;
  OptText vatThresholdChecked;  // YYYY-MM-DD
  std::optional<bool> contracting;
  std::optional<bool> restaurant;
  OptInt foodCostTargetBp;
  OptText contractRevenue;  // certificate or completion
  OptInt whtBp;
  OptInt whtThresholdMinor;
  OptText whtChecked;
  OptText fiscalCloseWithShift;  // ask, always or never
  OptText legalForm;             // company, pbc, sole_trader or partnership
};

struct Branch {
  std::string id;
  std::string businessId;
  std::string name;
  std::string address;
  std::string timezone = "Africa/Harare";
};

struct Till {
  std::string id;
  std::string branchId;
  std::string deviceLabel;
  std::string platform = "desktop";
  std::string deviceFingerprint;
  OptText lastSyncedAt;
  OptInt fiscalDeviceId;
  OptText fiscalDeviceSerial;
  OptText qrUrl;
  std::int64_t nextFiscalDayNo = 1;
  std::int64_t nextReceiptGlobalNo = 1;
  std::int64_t nextInvoiceNo = 1;
  OptText invoicePrefix;
  OptText devicePrivateKey;
  OptText devicePublicKey;
  OptText deviceCertificate;
  OptText certificateValidTill;
  OptText fdmsBaseUrl;
  OptText fdmsConfigFetchedAt;
  OptText applicableTaxesJson;
  OptText operatingMode;
  OptText taxpayerName;
  OptText taxpayerTin;
  OptText receiptSignatureEncoding;
  OptText fdmsDeviceModelName;
  OptText fdmsDeviceModelVersion;
  OptInt taxpayerDayMaxHrs;
  OptInt taxpayerDayNotifyHrs;
  OptText lastServerTime;
};

struct FiscalDeviceSettings {
  OptInt deviceId;
  OptText serial;
  OptText qrUrl;
  OptText invoicePrefix;
  OptText baseUrl;
  OptText modelName;
  OptText modelVersion;
  OptText signatureEncoding;  // written only when present
};

// Absent counters stay as stored; present ones only ever raise the stored value.
struct FiscalCounters {
  OptInt nextReceiptGlobalNo;
  OptInt nextFiscalDayNo;
  OptInt nextInvoiceNo;
};

struct FiscalConfig {
  std::string applicableTaxesJson = "[]";  // the gateway's taxes, already as JSON text
  OptText operatingMode;
  OptText taxpayerName;
  OptText taxpayerTin;
  OptText fetchedAt;
  // Written only when present.
  OptText qrUrl;
  OptInt dayMaxHrs;
  OptInt dayNotifyHrs;
};

struct Staff {
  std::string id;
  std::string businessId;
  std::string name;
  std::string pinHash;
  std::string role = "cashier";  // cashier, manager or owner
  bool active = true;
  // Null: whatever the role grants. Read and written as the known keys only.
  std::optional<std::vector<std::string>> permissions;
  bool mayUseDesk = false;  // always true for an owner
};

// ---------------------------------------------------------------------------------------------
// Products, inventory, customers, HS codes, payment details

struct Product {
  std::string id;
  std::string businessId;
  std::string sku;
  OptText barcode;
  std::string name;
  OptText category;
  std::int64_t costPrice = 0;     // cents
  std::int64_t sellingPrice = 0;  // cents
  std::string vatCode = "standard";
  std::string unit = "each";
  bool active = true;
  bool trackExpiry = false;
  OptText hsCode;
  std::int64_t version = 1;
  std::string kind = "stock";  // stock, ingredient or menu
};

// One `inventory` row. Writes keep the legacy REAL columns (`quantity_on_hand`,
// `reorder_level`) at the thousandths divided by 1000.
struct InventoryRow {
  std::string productId;
  std::string branchId;
  std::int64_t quantityOnHandMilli = 0;
  std::int64_t reorderLevelMilli = 0;
  OptText lastCountedAt;
};

struct Customer {
  std::string id;
  std::string businessId;
  std::string name;
  OptText phone;
  OptText email;
  OptText vatNumber;
  OptText tin;
  OptText addressLine1;
  OptText city;
  std::int64_t creditLimit = 0;  // cents
  bool active = true;
  OptText createdAt;
  std::int64_t version = 1;
  OptText updatedAt;
  OptText updatedBy;
};

struct HsCodeEntry {
  std::string code;
  std::string description;
};

struct PaymentAccount {
  std::string label;
  std::string number;
};

struct PaymentDetail {
  std::string id;
  std::string businessId;
  std::string heading = "Banking Details";
  OptText accountName;
  OptText bankName;
  OptText branch;
  OptText branchCode;
  OptText swiftCode;
  std::vector<PaymentAccount> accounts;
  OptText note;
  bool showOnInvoice = true;
  bool showOnStatement = true;
  bool showOnEstimate = true;
  std::int64_t sortOrder = 0;
  bool active = true;
};

// ---------------------------------------------------------------------------------------------
// Audit trail

// The tables whose rows the audit trail pictures whole (`auditSnapshot`).
inline constexpr std::array<std::string_view, 12> AUDITED_TABLES = {
    "product", "staff",    "business", "branch",   "payment_detail", "fixed_asset",
    "estimate", "customer", "supplier", "employee", "till",           "project"};

// One entry to write. Absent fields are filled: `category` from the action and entity,
// `outcome` "done", the name and role snapshots from the `staff` rows of `staffId` and
// `approvedById`; `device` and `changesJson` stay null.
struct AuditEntry {
  std::string id;
  std::string businessId;
  std::string at;  // ISO instant
  std::string action;
  OptText staffId;
  OptText approvedById;
  OptText entity;
  OptText entityId;
  OptText detail;
  OptText device;  // the paired desk's id; null or empty for the counter
  OptText category;
  OptText outcome;  // done, refused or failed
  OptText changesJson;
  OptText staffName;
  OptText staffRole;
  OptText approverName;
};

// One `audit_log` row as read: the names are the snapshot when there is one, else the person's
// current name; `deviceName` is the paired desk's name.
struct AuditRow {
  std::string id;
  std::string businessId;
  std::string at;
  std::string action;
  OptText staffId;
  OptText approvedById;
  OptText entity;
  OptText entityId;
  OptText detail;
  OptText device;
  OptText category;
  OptText outcome;
  OptText changesJson;
  OptText staffName;
  OptText staffRole;
  OptText approverName;
  OptText deviceName;
};

struct AuditSearch {
  std::string businessId;
  OptText from;  // local dates, YYYY-MM-DD
  OptText to;
  OptText staffId;
  OptText category;
  OptText outcome;  // "done" also matches rows older than outcomes
  OptText entity;
  OptText entityId;
  OptText device;  // "counter" matches rows with no device
  std::optional<std::vector<std::string>> attention;
  OptText text;  // matched literally: % and _ are not wildcards
  std::int64_t limit = 100;
  std::int64_t offset = 0;
};

struct AuditPage {
  std::vector<AuditRow> rows;
  std::int64_t total = 0;
};

struct AuditPerson {
  std::string id;
  std::string name;
};

// ---------------------------------------------------------------------------------------------
// Desks

inline constexpr std::int64_t DEFAULT_DESK_PORT = 47810;

struct PairedDesk {
  std::string id;
  std::string businessId;
  std::string name;
  std::string tokenHash;
  std::string pairedAt;
  OptText removedAt;
  OptText lastSeenAt;
};

struct DeskServiceConfig {
  bool enabled = false;
  std::int64_t port = DEFAULT_DESK_PORT;
};

struct DeskRequestRecord {
  std::string deskId;
  std::string requestId;
  OptText staffId;
  std::string op;
  std::string at;
  std::string outcome;  // ok, refused or failed
  OptText responseJson;
};

struct DeskFailures {
  std::int64_t failures = 0;
  OptText lockedUntil;
};
inline const DeskFailures NO_DESK_FAILURES{};

struct DeskLockout {
  std::string id;
  std::string businessId;
  std::string staffId;
  std::string at;
  std::string lockedUntil;
};

struct UnseenDeskLockout {
  std::string id;
  std::string staffName;  // "Somebody" when the person is gone
  std::string at;
  std::string lockedUntil;
};

// ---------------------------------------------------------------------------------------------
// Sales, refunds, debit notes

// A `sale` row. Amounts are cents of the sale's currency; refunds carry negative totals.
struct SaleRow {
  std::string id;
  std::string businessId;
  std::string branchId;
  std::string tillId;
  std::string staffId;
  std::string timestamp;  // ISO instant
  std::string currency;
  std::optional<double> exchangeRate;  // a shown rate to six places, never used for money
  std::int64_t subtotal = 0;
  std::int64_t vatTotal = 0;
  std::int64_t grandTotal = 0;
  std::int64_t discountTotal = 0;
  OptText fiscalReceiptNo;  // reads "with the invoice number" put the fiscal invoice number here
  std::string status = "completed";  // completed, voided or refunded
  std::string syncStatus = "pending";
  OptText shiftId;
  OptText voidedBy;
  OptText approvedBy;
  OptText voidReason;
  OptText voidedAt;
  OptText originalSaleId;
  OptText customerId;
};

// A `sale_line_item` row. The REAL `quantity` column is written as quantityMilli / 1000.
struct SaleLineRow {
  std::string id;
  std::string saleId;
  std::string productId;
  std::int64_t quantityMilli = 0;
  std::int64_t unitPrice = 0;  // net of VAT, per unit
  std::int64_t discount = 0;
  std::string vatCode = "standard";
  std::int64_t vatAmount = 0;
  std::int64_t lineTotal = 0;  // gross
  std::int64_t cogs = 0;
  OptInt vatRateBasisPoints;
  OptText hsCode;
  OptText note;
  OptText creditedLineId;
};

struct PaymentRow {
  std::string id;
  std::string saleId;
  std::string method;  // cash, ecocash, innbucks, card or other
  std::string channel = "manual";
  std::int64_t amount = 0;  // in `currency`
  std::string currency;
  OptText reference;
  OptText fxRateId;
  OptInt amountBase;  // in the sale's currency, when converted
};

struct SaleDocument {
  SaleRow sale;
  std::vector<SaleLineRow> lines;
  std::vector<PaymentRow> payments;
};

// A refund to store. Amounts, quantities and costs are given positive and stored negated.
struct RefundToSave {
  std::string id;
  SaleRow original;
  std::string staffId;
  OptText shiftId;
  OptText approvedBy;
  OptText reason;
  std::vector<SaleLineRow> lines;  // `saleId` is ignored
  std::vector<PaymentRow> payments;
  std::int64_t subtotal = 0;
  std::int64_t vatTotal = 0;
  std::int64_t grandTotal = 0;
  // "refunded"; the credit note a void of a fiscalised sale issues is stored "voided", so that
  // takings and what was returned skip it.
  std::string status = "refunded";
};

struct DebitNotePayment {
  std::string id;
  std::string method;
  std::string channel = "manual";
  std::string currency;
};

struct DebitNoteToSave {
  std::string id;
  SaleRow original;
  std::string staffId;
  OptText shiftId;
  OptText approvedBy;
  OptText reason;
  std::vector<SaleLineRow> lines;  // `saleId` and `cogs` are ignored
  DebitNotePayment payment;
  std::int64_t subtotal = 0;
  std::int64_t vatTotal = 0;
  std::int64_t grandTotal = 0;
};

// What has already been refunded of a line or a product, positive.
struct RefundedAmounts {
  std::int64_t qtyMilli = 0;
  std::int64_t gross = 0;
  std::int64_t vat = 0;
};

// Takings never add amounts of two currencies: each figure is of one `currency`.
struct StaffTakings {
  std::string staffId;
  std::string staffName;
  std::string currency;
  std::int64_t salesCount = 0;  // completed sales only
  std::int64_t grossTotal = 0;  // completed and refunded, so refunds net off
  std::int64_t vatTotal = 0;
};

struct DayTakings {
  std::string date;  // local date
  std::string currency;
  std::int64_t grossMinor = 0;
};

struct SalesBundle {
  std::vector<SaleRow> sales;
  std::vector<SaleLineRow> lines;
  std::vector<PaymentRow> payments;
};

struct TillLabel {
  std::string id;
  std::string deviceLabel;
};

struct StaffName {
  std::string id;
  std::string name;
};

struct ProductName {
  std::string id;
  std::string name;
  OptText category;
};

struct CustomerName {
  std::string id;
  std::string name;
};

// What the sales report reads of a `sale` row: what it shows or adds up, and nothing else.
struct PeriodSale {
  std::string id;
  std::string tillId;
  std::string staffId;
  std::string timestamp;  // ISO instant
  std::string currency;
  std::int64_t vatTotal = 0;
  std::int64_t grandTotal = 0;
  OptText fiscalReceiptNo;
  std::string status = "completed";  // completed, voided or refunded
  OptText originalSaleId;
  OptText customerId;
};

// What the sales report reads of a `sale_line_item` row.
struct PeriodSaleLine {
  std::string saleId;
  std::string productId;
  std::int64_t quantityMilli = 0;
  std::int64_t discount = 0;
  std::int64_t vatAmount = 0;
  std::int64_t lineTotal = 0;  // gross
  std::int64_t cogs = 0;
  OptText note;
};

// What the sales report reads of a `payment` row.
struct PeriodPayment {
  std::string saleId;
  std::string method;
  std::int64_t amount = 0;
  OptInt amountBase;  // in the sale's currency, when converted
};

// The sales of a run of local days with their lines and payments, each in the order it was
// made, and the names the report shows beside them: every till, person, product and customer
// of the business.
struct PeriodSales {
  std::vector<PeriodSale> sales;
  std::vector<PeriodSaleLine> lines;
  std::vector<PeriodPayment> payments;
  std::vector<TillLabel> tills;
  std::vector<StaffName> staff;
  std::vector<ProductName> products;
  std::vector<CustomerName> customers;
};

// One sale of a run of days as `eachSaleInPeriod` hands it over: with its lines (each with its
// product's name and category as stored, none when the product is gone) and its payments, each
// in the order it was rung up, and the names it shows (none when what it names is gone).
struct PeriodSaleNamed {
  PeriodSale sale;
  std::vector<PeriodSaleLine> lines;
  std::vector<OptText> lineProductNames;      // beside `lines`
  std::vector<OptText> lineProductCategories;  // beside `lines`; none also for a product without one
  std::vector<PeriodPayment> payments;
  OptText customerName;
  OptText originalReceiptNo;  // of the sale it corrects, when that sale lies in the same days
};

// The names a streamed sales report shows beside its sales: the business's tills and staff, and
// each category its products are kept under as stored (none for products without one).
struct SalesReportNames {
  std::vector<TillLabel> tills;
  std::vector<StaffName> staff;
  std::vector<OptText> categories;
};

// An amount of one currency: the answer of figures that sum over sales of any currency.
struct CurrencyAmount {
  std::string currency;
  std::int64_t amount = 0;
};

// ---------------------------------------------------------------------------------------------
// Credit notes

struct CreditNoteLine {
  std::string saleLineId;
  std::string productId;
  std::int64_t qtyMilli = 0;  // stored as `qty`
};

struct CreditNoteToInsert {
  std::string id;
  std::string businessId;
  std::string saleId;
  std::vector<CreditNoteLine> lines;
  std::string reason;
  std::string refundMethod;
  std::int64_t totalMinor = 0;
  std::string status = "asking";
  OptText raisedBy;
  OptText raisedAt;
  OptText raisedDevice;
  OptText expiresAt;
  OptText decidedBy;
  OptText decidedAt;
  OptText decidedDevice;
};

struct CreditNoteRequest {
  std::string id;
  std::string saleId;
  OptText saleTimestamp;
  OptInt saleTotalMinor;
  std::vector<CreditNoteLine> lines;
  std::string reason;
  std::string refundMethod;
  std::int64_t totalMinor = 0;
  std::string status;  // as read: an asking request past `expiresAt` reads "lapsed"
  OptText raisedById;
  OptText raisedByName;
  OptText raisedAt;
  OptText raisedDeviceName;  // null at the counter; "A desk" when the desk is gone
  OptText expiresAt;
  OptText decidedById;
  OptText decidedByName;
  OptText decidedAt;
  OptText decidedDeviceName;
  OptText declineNote;
  OptText withdrawnByName;
  OptText withdrawnAt;
  OptText refundId;
  OptText issuedByName;
  OptText issuedAt;
};

// ---------------------------------------------------------------------------------------------
// Shifts

struct ShiftToOpen {
  std::string id;
  std::string tillId;
  std::string staffId;
  std::string openedAt;
  std::int64_t openingFloat = 0;
};

// A `shift_report` row.
struct ShiftRow {
  std::string id;
  std::string tillId;
  std::string staffId;
  std::string openedAt;
  OptText closedAt;
  std::int64_t openingFloat = 0;
  OptInt cashCounted;
  OptInt expectedCash;
  OptInt variance;
  OptText closedBy;
  OptText varianceApprovedBy;
  OptInt zSalesCount;
  OptInt zGrossTotal;
  OptInt zVatTotal;
  OptInt zCashSales;
  OptText zDetailJson;
};

struct OpenShiftOnTill {
  std::string id;
  std::string staffName;  // "Somebody" when the person is gone
};

struct ZTotals {
  std::int64_t salesCount = 0;
  std::int64_t grossTotal = 0;
  std::int64_t vatTotal = 0;
  std::int64_t cashSales = 0;
  std::string detailJson = "{}";  // a JSON object
};

struct ShiftClose {
  std::string id;
  std::string closedAt;
  std::int64_t cashCounted = 0;
  std::int64_t expectedCash = 0;
  OptText closedBy;
  OptText varianceApprovedBy;
  ZTotals z;
};

struct ClosedShiftsFilter {
  OptText tillId;
  OptText staffId;
  std::int64_t limit = 200;
};

struct ClosedShift {
  std::string id;
  std::string tillId;
  std::string tillLabel;  // empty when none
  std::string staffId;
  std::string staffName;  // empty when none
  std::string openedAt;
  OptText closedAt;
  OptText closedByName;
  OptText approvedByName;
  std::int64_t openingFloat = 0;
  OptInt cashCounted;
  OptInt expectedCash;
  OptInt variance;
  // Null when the shift was closed without Z totals; `detailJson` is "{}" when unreadable.
  std::optional<ZTotals> z;
};

// The figures of a shift's completed sales in one currency (refunds not counted, debit notes
// counted).
struct DrawerCash {
  std::string currency;
  std::int64_t cashTaken = 0;
  std::int64_t changeGiven = 0;
  std::int64_t cashRefunded = 0;
};

struct ShiftSummary {
  std::string currency;
  std::int64_t count = 0;
  std::int64_t grandTotal = 0;
  std::int64_t vatTotal = 0;
};

// What one person did in a shift in one currency. `gross` is the completed rows' total, debit
// notes included (what was charged); refund and void totals are positive.
struct ShiftActivity {
  std::string currency;
  std::string staffId;
  std::string staffName;  // "Somebody" when the person is gone
  std::int64_t sales = 0;  // completed sales, debit notes not counted
  std::int64_t gross = 0;
  std::int64_t debitNotes = 0;
  std::int64_t debitTotal = 0;
  std::int64_t refunds = 0;
  std::int64_t refundTotal = 0;
  std::int64_t voids = 0;  // sales of the shift voided since
  std::int64_t voidTotal = 0;
};

}  // namespace kestro::data
