// Customer and supplier ledgers, read from the documents: the open items of every customer
// and supplier, the receipts and payments that settle them, and the control balances the
// ageing is checked against.
//
// Building the service does no work; it keeps a reference to the handle, which must outlive
// it. Built on a transaction's handle, every call joins that transaction. A settlement is never
// edited in its amount: a mistake is reversed by a copy of opposite sign.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/payment_methods.h"
#include "app/books/ageing.h"
#include "app/data/database.h"

namespace kestro::books {

struct PartyItems {
  std::string id;
  std::string name;
  std::vector<AccountItem> items;

  bool operator==(const PartyItems&) const = default;
};

struct NewCustomerReceipt {
  std::string businessId;
  std::optional<std::string> branchId;
  std::string customerId;
  std::string date;
  std::string currency;
  std::int64_t amountMinor = 0;
  std::string method;
  std::optional<std::string> reference;
  std::optional<std::string> memo;
  std::optional<std::string> entryId;
  std::optional<std::string> staffId;
  std::optional<std::string> saleId;
};

// What a history row or a detail points at: "sale", "customer_receipt", "supplier_payment",
// "bad_debt", "estimate", "goods_receipt", "expense", "fixed_asset" or "journal_entry" (an
// opening balance), and the row's id.
struct DocumentRef {
  std::string type;
  std::string id;

  bool operator==(const DocumentRef&) const = default;
};

// One row of a customer's or supplier's history, in the order the documents are read.
struct PartyHistoryRow {
  std::string id;
  std::string date;
  std::string kind;  // a key of DOCUMENT_KIND_LABELS
  std::string description;
  std::string reference;
  std::int64_t amountMinor = 0;
  std::int64_t effectMinor = 0;  // what it does to the balance
  std::int64_t paidAtTimeMinor = 0;
  DocumentRef ref;
};

// Kind → label ("invoice" → "Invoice"); the kind itself when it is not listed.
std::string documentKindLabel(std::string_view kind);

// A fact of a document: a text, or an amount in cents.
struct DocumentFact {
  std::string label;
  std::optional<std::string> value;
  std::optional<std::int64_t> minor;

  bool operator==(const DocumentFact&) const = default;
};

struct DocumentLine {
  std::string name;
  std::optional<std::int64_t> qtyMilli;
  std::int64_t netMinor = 0;
  std::int64_t vatMinor = 0;
  std::int64_t grossMinor = 0;
};

struct JournalViewLine {
  std::string code;
  std::string name;
  std::int64_t debitMinor = 0;
  std::int64_t creditMinor = 0;
};

struct JournalView {
  std::string id;
  std::string date;
  std::string memo;
  std::string source;
  std::vector<JournalViewLine> lines;  // largest debit first, then by code
};

// What a correction of the document starts from. `kind` "settlement" fills the settlement
// fields; "delivery" the delivery's.
struct Correctable {
  std::string kind;
  std::string id;
  std::string date;
  // settlement
  std::string which;  // "debtors" or "creditors"
  std::string partyId;
  std::int64_t amountMinor = 0;
  std::string method;
  std::optional<std::string> reference;
  std::optional<std::string> memo;
  // delivery
  std::int64_t netMinor = 0;
  std::int64_t vatMinor = 0;
  bool vatClaimable = false;
  std::optional<std::string> paidFrom;
  std::optional<std::string> supplierName;
  std::optional<std::string> supplierVatNumber;
  std::optional<std::string> invoiceNo;
};

struct DocumentDetail {
  std::string title;
  std::vector<DocumentFact> facts;
  std::vector<DocumentLine> lines;
  std::vector<JournalView> journal;  // by date, then posting time
  std::optional<Correctable> correctable;
  std::optional<std::string> correctionNote;
};

struct RecordedReceipt {
  std::string id;
  std::int64_t receiptNo = 0;
};

struct RecentReceipt {
  std::string id;
  std::int64_t receiptNo = 0;
  std::string date;
  std::string customerName;
  std::int64_t amountMinor = 0;
  std::string currency;
  bool onAccount = false;
};

struct NewSupplierPayment {
  std::string businessId;
  std::optional<std::string> branchId;
  std::string supplierId;
  std::string date;
  std::string currency;
  std::int64_t amountMinor = 0;
  std::string method;
  std::optional<std::string> reference;
  std::optional<std::string> memo;
  std::optional<std::string> entryId;
  std::optional<std::string> staffId;
};

struct SettlementReversal {
  std::string date;
  std::string reason;
  std::optional<std::string> entryId;
  std::optional<std::string> staffId;
};

// Where the settlement functions may look: their table is one of these two, each mapped to
// fixed SQL. Any other name is refused before anything is read.
enum class SettlementTable { CustomerReceipt, SupplierPayment };
// "customer_receipt" or "supplier_payment"; throws std::invalid_argument for anything else.
SettlementTable settlementTable(std::string_view name);

class LedgersService {
 public:
  explicit LedgersService(data::DbHandle& db) : db_(db) {}
  LedgersService(const LedgersService&) = delete;
  LedgersService& operator=(const LedgersService&) = delete;

  // Every customer of the business, by name, with their items in that currency.
  std::vector<PartyItems> debtors(const std::string& businessId, const std::string& currency);
  // The report ageingReport gives of debtors(businessId, currency), read without holding
  // every item: for the whole debtors' ledger at once, as the ageing and the Glance read it.
  AgeingReport debtorsAgeing(const std::string& businessId, const std::string& currency,
                             std::string_view asAt, AgeingOptions options = {});
  // Every supplier, by name, with their items in that currency.
  std::vector<PartyItems> creditors(const std::string& businessId, const std::string& currency);

  // Inserts the receipt with the business's next number, worked out in the same statement.
  RecordedReceipt recordCustomerReceipt(const NewCustomerReceipt& receipt);
  std::vector<RecentReceipt> recentCustomerReceipts(const std::string& businessId,
                                                    std::int64_t limit = 10);
  std::string recordSupplierPayment(const NewSupplierPayment& payment);

  // The row or none. `table` is "customer_receipt" or "supplier_payment" in these four.
  std::optional<data::Row> settlement(std::string_view table, const std::string& id);
  // Inserts the opposite copy of `row` (a reversal has no receipt number) and answers its id.
  std::string reverseSettlement(std::string_view table, const data::Row& row,
                                const SettlementReversal& reversal);
  void linkSettlementCorrection(std::string_view table, const std::string& correctedId,
                                const std::string& replacementId);
  void updateSettlementDetails(std::string_view table, const std::string& id,
                               const std::optional<std::string>& reference,
                               const std::optional<std::string>& memo);

  // The base currency ("USD" when the business is not found) first, then every other
  // currency the party dealt in, without repeats.
  std::vector<std::string> partyCurrencies(const std::string& businessId, std::string_view kind,
                                           const std::string& partyId);

  // The party's documents in that currency: for a customer its sales, receipts, write-offs and
  // estimates; for a supplier its deliveries, invoices (base currency only), assets and
  // payments. `kind` is "customer" or "supplier".
  std::vector<PartyHistoryRow> partyHistory(const std::string& businessId, std::string_view kind,
                                            const std::string& partyId, const std::string& currency);
  // The document described for the account screens, or none when it is missing or belongs to
  // another business.
  std::optional<DocumentDetail> documentDetail(const std::string& businessId, const DocumentRef& ref);

  // Σ (debit − credit) of the account's lines dated on or before `asAt`; for "2000" the sign
  // is turned so that money owed reads positive.
  std::int64_t controlBalance(const std::string& businessId, const std::string& code,
                              const std::string& asAt);

  std::string baseCurrency(const std::string& businessId);

 private:
  data::DbHandle& db_;
};

// The debtors' or the creditors' ledger in that currency aged on `asAt`, as the ageing, the
// checks and the Glance read it.
AgeingReport ledgerAgeing(LedgersService& ledgers, bool debtors, const std::string& businessId,
                          const std::string& currency, std::string_view asAt, AgeingOptions options = {});

// Item id → outstanding cents of every debtor's open items in that currency, aged at the end
// of time.
std::map<std::string, std::int64_t> outstandingBySale(LedgersService& ledgers,
                                                      const std::string& businessId,
                                                      const std::string& currency);

struct SaleStanding {
  std::string saleId;
  std::string currency;
  std::string invoiceNo;
  std::string invoicedOn;
  InvoiceStanding standing;
};
// How one sale stands, or none when it is missing. `outstanding` is worked out for the sale's
// currency when not given.
std::optional<SaleStanding> invoiceStandingFor(
    data::DbHandle& db, LedgersService& ledgers, const std::string& businessId,
    const std::string& saleId,
    const std::optional<std::map<std::string, std::int64_t>>& outstanding = std::nullopt);

struct ProjectRef {
  std::string id;
  std::optional<std::string> customerId;
  std::optional<std::string> estimateId;
  std::optional<std::string> saleId;
  std::int64_t depositBp = 0;
};

struct ProjectRow {
  std::string projectId;
  std::string customerName;
  std::optional<std::string> estimateNumber;
  std::string currency;
  std::int64_t totalMinor = 0;
  std::int64_t depositDueMinor = 0;
  std::optional<std::string> invoiceNo;
  std::optional<std::string> invoicedOn;
  std::optional<InvoiceStanding> standing;  // once invoiced
};
// Each project with its customer, its estimate, and once invoiced how its sale stands; the
// outstanding amounts are worked out once per currency.
std::vector<ProjectRow> projectRows(data::DbHandle& db, LedgersService& ledgers, const std::string& businessId,
                                    const std::vector<ProjectRef>& projects);

}  // namespace kestro::books
