/*
 * Builds what each customer owes and each supplier is owed from their documents, and records,
 * reverses and links the receipts and payments that settle them. Every document becomes an
 * `AccountItem` signed by its effect on the debt: positive raises it, negative lowers it. Items
 * are grouped by party, one currency at a time, and handed to the ageing code, while
 * `controlBalance` reads an account's balance from the journal's side. The writes here run
 * directly on the service's handle and open no transaction, so a caller that needs several of them
 * to hold together must wrap them.
 */
#include "app/books/ledgers.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/speed_structures.h"
#include "app/data/text_keyed.h"
#include "app/books/ledgers_support.h"
#include "app/data/local_days.h"
#include "base/clock.h"

namespace kestro::books {

namespace {

using data::Row;

// The fixed SQL of each settlement table; the table's name never comes from a caller.
struct SettlementSql {
  // Reads one settlement, ?1 being its id.
  const char* select;
  // Copies a stored row with its amount negated. In order it takes the new id, date, memo, entry
  // id, creation time, staff id and the id of the row reversed, which the copy keeps as
  // `corrects_id`.
  const char* reverse;
  // Points the corrected row ?1 forward to the row ?2 that replaces it.
  const char* link;
  // Points the replacement ?1 back to the row ?2 it corrects.
  const char* linkBack;
  // Touches the reference and memo alone, so no amount, date or party can change through it.
  const char* details;
};

// A receipt of 5000 is reversed by a row of -5000 that keeps its `sale_id`, so both bear on the
// same sale. The copy sets no `receipt_no`: a reversal takes no number from the sequence and stays
// out of `recentCustomerReceipts`.
constexpr SettlementSql RECEIPT_SQL{
    "SELECT * FROM customer_receipt WHERE id = ?1",
    "INSERT INTO customer_receipt (id, business_id, branch_id, customer_id, date, currency, "
    "amount_minor, method, reference, memo, entry_id, created_at, created_by, sale_id, corrects_id) "
    "SELECT ?1, business_id, branch_id, customer_id, ?2, currency, -amount_minor, method, reference, "
    "?3, ?4, ?5, ?6, sale_id, id FROM customer_receipt WHERE id = ?7",
    "UPDATE customer_receipt SET corrected_by_id = ?2 WHERE id = ?1",
    "UPDATE customer_receipt SET corrects_id = ?2 WHERE id = ?1",
    "UPDATE customer_receipt SET reference = ?2, memo = ?3 WHERE id = ?1"};

// The parameters stand in the same positions as in the receipts' statements, which lets one call
// bind either table. A change of order in one must be made in the other and in the service's
// calls.
constexpr SettlementSql PAYMENT_SQL{
    "SELECT * FROM supplier_payment WHERE id = ?1",
    "INSERT INTO supplier_payment (id, business_id, branch_id, supplier_id, date, currency, "
    "amount_minor, method, reference, memo, entry_id, created_at, created_by, corrects_id) "
    "SELECT ?1, business_id, branch_id, supplier_id, ?2, currency, -amount_minor, method, reference, "
    "?3, ?4, ?5, ?6, id FROM supplier_payment WHERE id = ?7",
    "UPDATE supplier_payment SET corrected_by_id = ?2 WHERE id = ?1",
    "UPDATE supplier_payment SET corrects_id = ?2 WHERE id = ?1",
    "UPDATE supplier_payment SET reference = ?2, memo = ?3 WHERE id = ?1"};

// `settlementTable` throws for a name that is neither table, so whatever is not a customer receipt
// here is a supplier payment. The result refers to a constant of this file and stays valid.
const SettlementSql& sqlFor(std::string_view table) {
  return settlementTable(table) == SettlementTable::CustomerReceipt ? RECEIPT_SQL : PAYMENT_SQL;
}

using detail::nonEmptyOr;
using detail::saleReference;

// The sales on account in time order, each with what was paid of it at the till: from what the
// sale still owes where that is kept, else by summing its payments. Found through the sales'
// customer index (below).
constexpr const char* SALES_ON_ACCOUNT_KEPT =
    "SELECT s.id, s.customer_id, s.timestamp, s.grand_total, s.fiscal_receipt_no, "
    "(SELECT f.invoice_no FROM fiscal_receipt f WHERE f.sale_id = s.id ORDER BY f.rowid LIMIT 1), "
    "COALESCE(s.grand_total - o.owing, "
    "(SELECT COALESCE(SUM(COALESCE(p.amount_base, p.amount)), 0) FROM payment p WHERE p.sale_id = s.id)) "
    "FROM sale s INDEXED BY idx_sale_customer LEFT JOIN speed_sale_owing o ON o.sale_id = s.id "
    "WHERE s.business_id = ?1 AND s.currency = ?2 AND s.customer_id IS NOT NULL "
    "AND s.status <> 'voided' ORDER BY s.timestamp, s.id";
// The columns must stay in the order of the kept query above, because `debtors` reads either one
// by position, with what was paid in column 6. A payment without `amount_base` counts its
// `amount`. `INDEXED BY` is a demand on SQLite, not a hint: the statement fails if that index is
// missing.
constexpr const char* SALES_ON_ACCOUNT =
    "SELECT s.id, s.customer_id, s.timestamp, s.grand_total, s.fiscal_receipt_no, "
    "(SELECT f.invoice_no FROM fiscal_receipt f WHERE f.sale_id = s.id ORDER BY f.rowid LIMIT 1), "
    "(SELECT COALESCE(SUM(COALESCE(p.amount_base, p.amount)), 0) FROM payment p WHERE p.sale_id = s.id) "
    "FROM sale s INDEXED BY idx_sale_customer WHERE s.business_id = ?1 AND s.currency = ?2 "
    "AND s.customer_id IS NOT NULL AND s.status <> 'voided' ORDER BY s.timestamp, s.id";

// For the ageing, which needs no reference: the sales on account with what was paid of each,
// in the order they were written, which is close enough to time order for their local days to
// be worked out about once a day. They are found through the sales' customer index, so a shop
// that sells on account seldom reads those few, not every sale it ever made.
constexpr const char* SALES_OWED_KEPT =
    "SELECT s.id, s.customer_id, s.timestamp, s.grand_total, "
    "COALESCE(s.grand_total - o.owing, "
    "(SELECT COALESCE(SUM(COALESCE(p.amount_base, p.amount)), 0) FROM payment p WHERE p.sale_id = s.id)) "
    "FROM sale s INDEXED BY idx_sale_customer LEFT JOIN speed_sale_owing o ON o.sale_id = s.id "
    "WHERE s.business_id = ?1 AND s.currency = ?2 AND s.customer_id IS NOT NULL AND s.status <> 'voided' "
    "ORDER BY s.rowid";
// With no fiscal numbers selected, what was paid is column 4 here and in the kept query above,
// where `debtorsAgeing` reads it.
constexpr const char* SALES_OWED =
    "SELECT s.id, s.customer_id, s.timestamp, s.grand_total, "
    "(SELECT COALESCE(SUM(COALESCE(p.amount_base, p.amount)), 0) FROM payment p WHERE p.sale_id = s.id) "
    "FROM sale s INDEXED BY idx_sale_customer WHERE s.business_id = ?1 AND s.currency = ?2 "
    "AND s.customer_id IS NOT NULL AND s.status <> 'voided' ORDER BY s.rowid";

using detail::paidOf;

// What a customer has paid or been let off, and the items each gives.
constexpr const char* CUSTOMER_RECEIPTS =
    "SELECT id, customer_id, date, amount_minor, receipt_no, reference, memo, sale_id "
    "FROM customer_receipt WHERE business_id = ?1 AND currency = ?2 ORDER BY date, receipt_no, id";
// Undone write-offs are read as well, since `writeOffItems` shows both the write-off and its
// undoing on their own dates.
constexpr const char* WRITE_OFFS =
    "SELECT id, customer_id, sale_id, written_off_on, amount_minor, reason, undone_on, undo_reason "
    "FROM bad_debt WHERE business_id = ?1 AND currency = ?2 ORDER BY written_off_on, id";

// Money received lowers the debt, so 5000 becomes an item of -5000. A reversal is stored as -5000
// and so comes out as 5000, which puts the debt back without any special case.
AccountItem receiptItem(const Row& r) {
  const auto no = r.optInteger("receipt_no");
  // A receipt without a number, as a reversal is, shows its reference instead, or nothing.
  return {r.text("id"), r.text("date"), -r.integer("amount_minor"),
          no ? receiptNumber(*no) : r.optText("reference").value_or(""),
          nonEmptyOr(r.optText("memo"), "Receipt"), r.optText("sale_id"), std::nullopt};
}

// The amount keeps the sign it is given, and the item applies to no particular sale.
AccountItem openingItem(const detail::OpeningPartyItem& o) {
  return {o.entryId, o.date, o.amountMinor, "", "Opening balance", std::nullopt, std::nullopt};
}

// A write-off, and its undoing when it was undone.
std::vector<AccountItem> writeOffItems(const Row& r) {
  // A write-off of 3000 gives an item of -3000. Once undone, a second item of 3000 is dated on the
  // day of undoing, so the first keeps its place in the account and the two sum to 0.
  const std::int64_t amount = r.integer("amount_minor");
  std::vector<AccountItem> items;
  items.push_back({r.text("id"), r.text("written_off_on"), -amount, "",
                   "Written off as a bad debt: " + r.text("reason"), r.optText("sale_id"), std::nullopt});
  if (auto undone = r.optText("undone_on")) {
    // The suffix gives the undoing an id of its own, as both items come from one row.
    items.push_back({r.text("id") + ":undone", *undone, amount, "", "Write off undone: " + r.text("undo_reason"),
                     r.optText("sale_id"), std::nullopt});
  }
  return items;
}

// Fills `at` with each party's position in the returned list, so items can be added by party id.
// The positions hold only while the list is neither sorted nor has parties removed. A party starts
// with no items and is kept even if it gets none.
std::vector<PartyItems> partiesFrom(data::DbHandle& db, const char* sql, const std::string& businessId,
                                    data::TextKeyedMap<std::size_t>& at) {
  std::vector<PartyItems> parties;
  for (const Row& r : db.query(sql, {businessId})) {
    at.emplace(r.text("id"), parties.size());
    parties.push_back({r.text("id"), r.text("name"), {}});
  }
  return parties;
}

}  // namespace

// The match is exact, and an empty or unknown name throws rather than falling back to one of the
// tables.
SettlementTable settlementTable(std::string_view name) {
  if (name == "customer_receipt") return SettlementTable::CustomerReceipt;
  if (name == "supplier_payment") return SettlementTable::SupplierPayment;
  throw std::invalid_argument("A settlement is a customer receipt or a supplier payment, not \"" +
                              std::string(name) + "\".");
}

// Answers every customer of the business in name order, those without items included. Each one's
// items are grouped by kind (sales, receipts, write-offs, opening balances), so the list as a
// whole is not in date order.
std::vector<PartyItems> LedgersService::debtors(const std::string& businessId, const std::string& currency) {
  data::TextKeyedMap<std::size_t> at;
  std::vector<PartyItems> parties = partiesFrom(
      db_, "SELECT id, name FROM customer WHERE business_id = ?1 ORDER BY name, id", businessId, at);
  // An item whose customer is not in the business's list is left out; no party is made up for it.
  const auto add = [&](const std::string& customerId, AccountItem item) {
    if (auto it = at.find(customerId); it != at.end()) parties[it->second].items.push_back(std::move(item));
  };

  // Sales come in time order, so their local days are worked out once a day. They are many
  // (years of them), so each is used as it is read and never held as a row.
  data::LocalDays days;
  // In the kept query a sale without a row in `speed_sale_owing` has a null `owing`, and its
  // payments are summed after all.
  const char* sales = data::hasSpeedTable(db_, "speed_sale_owing") ? SALES_ON_ACCOUNT_KEPT : SALES_ON_ACCOUNT;
  db_.queryEach(sales, {businessId, currency}, [&](const data::RowCursor& r) {
    const std::int64_t total = r.integer(3);
    const std::int64_t paid = paidOf(total, r.integer(6));
    const std::int64_t amount = total - paid;
    // A sale that counts as paid in full at the till never became a debt, so it adds no item.
    if (amount == 0) return;
    const auto party = at.find(r.text(1));
    if (party == at.end()) return;
    const std::string_view id = r.text(0);
    // As saleReference reads a row: the invoice number, its own fiscal number, its id's start.
    std::string reference;
    // An empty number is passed over like a missing one, so the reference falls through to the
    // next choice.
    if (const auto invoice = r.optText(5); invoice && !invoice->empty()) {
      reference = *invoice;
    } else if (const auto fiscal = r.optText(4); fiscal && !fiscal->empty()) {
      reference = *fiscal;
    } else {
      // An id of `abcdef1234` shows as `abcdef12`; one shorter than eight characters is used
      // whole.
      reference = id.substr(0, 8);
    }
    AccountItem item{std::string(id), days.of(r.text(2)), amount, std::move(reference),
                     amount < 0 ? "Refund" : "Sale on account", std::nullopt, std::nullopt};
    // A sale of 10000 with 4000 counted as paid becomes an item of 6000 that also carries the
    // 4000. Refunds, and sales with nothing paid, leave the figure unset.
    if (amount > 0 && paid != 0) item.paidAtIssue = paid;
    parties[party->second].items.push_back(std::move(item));
  });
  for (const Row& r : db_.query(CUSTOMER_RECEIPTS, {businessId, currency})) {
    add(r.text("customer_id"), receiptItem(r));
  }
  for (const Row& r : db_.query(WRITE_OFFS, {businessId, currency})) {
    for (AccountItem& item : writeOffItems(r)) add(r.text("customer_id"), std::move(item));
  }
  // Opening items go on the base currency's ledger alone; in another currency they would be added
  // to amounts of a different unit.
  if (currency == baseCurrency(businessId)) {
    for (const detail::OpeningPartyItem& o : detail::openingPartyItems(db_, businessId, true)) {
      add(o.partyId, openingItem(o));
    }
  }
  return parties;
}

// Reaches the ageing without first building each customer's list as `debtors` does. The order
// matters: customers are entered first because each item needs its party's index, then the
// settling items are gathered, the sales are fed in as they are read, and the gathered items
// follow.
AgeingReport LedgersService::debtorsAgeing(const std::string& businessId, const std::string& currency,
                                           std::string_view asAt, AgeingOptions options) {
  AgeingTally tally(asAt, options);
  data::TextKeyedMap<std::size_t> at;
  for (const Row& r : db_.query("SELECT id, name FROM customer WHERE business_id = ?1 ORDER BY name, id",
                                {businessId})) {
    // The index `addParty` answers is what the tally's other calls take to name the party.
    at.emplace(r.text("id"), tally.addParty(r.text("id"), r.text("name")));
  }
  // Receipts and write-offs are read first, so that a sale one of them applies to is held whole
  // and every other sale is kept as its day and amount alone.
  std::vector<std::pair<std::size_t, AccountItem>> settling;
  // Serves as a set of the sale ids that receipts and write-offs apply to; the value is never
  // read.
  data::TextKeyedMap<bool> settled;
  const auto hold = [&](const std::string& customerId, AccountItem item) {
    const auto party = at.find(customerId);
    // Returning here also keeps the sale of an unknown customer's receipt out of `settled`.
    if (party == at.end()) return;
    // This must come before the move below, which may leave the item's strings empty.
    if (item.appliesTo) settled.emplace(*item.appliesTo, true);
    settling.emplace_back(party->second, std::move(item));
  };
  for (const Row& r : db_.query(CUSTOMER_RECEIPTS, {businessId, currency})) {
    hold(r.text("customer_id"), receiptItem(r));
  }
  for (const Row& r : db_.query(WRITE_OFFS, {businessId, currency})) {
    for (AccountItem& item : writeOffItems(r)) hold(r.text("customer_id"), std::move(item));
  }
  if (currency == baseCurrency(businessId)) {
    for (const detail::OpeningPartyItem& o : detail::openingPartyItems(db_, businessId, true)) {
      hold(o.partyId, openingItem(o));
    }
  }

  data::LocalDays days;
  const char* sales = data::hasSpeedTable(db_, "speed_sale_owing") ? SALES_OWED_KEPT : SALES_OWED;
  db_.queryEach(sales, {businessId, currency}, [&](const data::RowCursor& r) {
    const std::int64_t total = r.integer(3);
    const std::int64_t amount = total - paidOf(total, r.integer(4));
    // As in `debtors`, a sale with nothing left on account is skipped, even when a receipt names
    // it.
    if (amount == 0) return;
    const auto party = at.find(r.text(1));
    if (party == at.end()) return;
    const std::string_view id = r.text(0);
    const std::string& date = days.of(r.text(2));
    // A sale named by a receipt's `sale_id` goes in as a full item with its id, so the receipt can
    // be matched to it. The reference and description are left empty, as the ageing has no use for
    // them. A sale that nothing names takes the cheaper call.
    if (!settled.empty() && settled.find(id) != settled.end()) {
      tally.addItem(party->second, {std::string(id), date, amount, "", "", std::nullopt, std::nullopt});
    } else {
      tally.addPlainItem(party->second, id, date, amount);
    }
  });
  // Added only once every sale is in, so the sale an item applies to is already in the tally.
  for (auto& [party, item] : settling) tally.addItem(party, std::move(item));
  return tally.report();
}

// The suppliers' counterpart of `debtors`, with the same signs: assets, goods and invoices left to
// pay are positive, payments are negative. Every supplier of the business is answered, with or
// without items.
std::vector<PartyItems> LedgersService::creditors(const std::string& businessId, const std::string& currency) {
  data::TextKeyedMap<std::size_t> at;
  std::vector<PartyItems> parties = partiesFrom(
      db_, "SELECT id, name FROM supplier WHERE business_id = ?1 ORDER BY name, id", businessId, at);
  const auto add = [&](const std::string& supplierId, AccountItem item) {
    if (auto it = at.find(supplierId); it != at.end()) parties[it->second].items.push_back(std::move(item));
  };

  // Costs held by rows split from an asset are added back, and those rows are not read as
  // purchases of their own. With 7000 left on the asset and 3000 on a row split from it, the
  // supplier is still owed one item of 10000.
  for (const Row& r : db_.query(
           "SELECT a.id, a.supplier_id, a.acquired_on, a.invoice_ref, a.description, a.cost_minor + "
           "COALESCE((SELECT SUM(p.cost_minor) FROM fixed_asset p WHERE p.split_from = a.id), 0) AS cost "
           "FROM fixed_asset a WHERE a.business_id = ?1 AND a.currency = ?2 AND a.paid_from = 'payable' "
           "AND a.split_from IS NULL AND a.supplier_id IS NOT NULL ORDER BY a.acquired_on, a.id",
           {businessId, currency})) {
    // The prefix marks the id as an asset's; goods receipts and payments keep their plain ids.
    add(r.text("supplier_id"), {"asset:" + r.text("id"), r.text("acquired_on"), r.integer("cost"),
                                r.optText("invoice_ref").value_or(""), "Asset: " + r.text("description"),
                                std::nullopt, std::nullopt});
  }
  // A goods receipt with no `paid_from` counts as left to pay, whereas an asset or expense must
  // say `payable`.
  for (const Row& r : db_.query(
           "SELECT id, supplier_id, date, gross_amount, invoice_no FROM goods_receipt WHERE business_id = ?1 "
           "AND currency = ?2 AND (paid_from IS NULL OR paid_from = 'payable') AND supplier_id IS NOT NULL "
           "ORDER BY date, id",
           {businessId, currency})) {
    add(r.text("supplier_id"), {r.text("id"), r.text("date"), r.integer("gross_amount"),
                                r.optText("invoice_no").value_or(""), "Goods received", std::nullopt,
                                std::nullopt});
  }
  if (currency == baseCurrency(businessId)) {
    // Supplier invoices are kept in the base currency only; a line without a document is an
    // invoice of its own.
    for (const Row& r : db_.query(
             "SELECT COALESCE(document_id, id) AS doc, supplier_id, MIN(date) AS date, "
             "SUM(gross_amount) AS gross, MAX(reference) AS reference, MAX(reversed_on) AS reversed_on "
             "FROM expense WHERE business_id = ?1 AND paid_from = 'payable' AND supplier_id IS NOT NULL "
             "GROUP BY COALESCE(document_id, id), supplier_id ORDER BY MIN(date), doc",
             {businessId})) {
      // Lines sharing a document and supplier arrive as one row with the earliest date: lines of
      // 4000 and 1500 make one invoice of 5500.
      const std::string id = "exp:" + r.text("doc");
      add(r.text("supplier_id"), {id, r.text("date"), r.integer("gross"), r.optText("reference").value_or(""),
                                  "Supplier invoice", std::nullopt, std::nullopt});
      // The invoice item stays, and the reversal is a second item that applies to it by id, so
      // 5500 and -5500 cancel while each keeps its own date.
      if (auto reversed = r.optText("reversed_on")) {
        add(r.text("supplier_id"), {id + ":reversed", *reversed, -r.integer("gross"), "",
                                    "Supplier invoice reversed", id, std::nullopt});
      }
    }
  }
  // Reversed payments need no filter: the payment and its negated copy are both read and come to 0
  // together.
  for (const Row& r : db_.query(
           "SELECT id, supplier_id, date, amount_minor, reference, memo FROM supplier_payment "
           "WHERE business_id = ?1 AND currency = ?2 ORDER BY date, id",
           {businessId, currency})) {
    add(r.text("supplier_id"), {r.text("id"), r.text("date"), -r.integer("amount_minor"),
                                r.optText("reference").value_or(""), nonEmptyOr(r.optText("memo"), "Payment"),
                                std::nullopt, std::nullopt});
  }
  // The flag is false here and true for customers, and picks whose opening items are read.
  if (currency == baseCurrency(businessId)) {
    for (const detail::OpeningPartyItem& o : detail::openingPartyItems(db_, businessId, false)) {
      add(o.partyId, openingItem(o));
    }
  }
  return parties;
}

// Stores the receipt only; any journal entry is posted elsewhere and its id passed in. The amount
// is kept as given and negated when the ledger is read, so money received must be positive.
// Numbers run per business: after 41 comes 42, and the first receipt gets 1, because `MAX` over no
// rows still answers one row, holding null.
RecordedReceipt LedgersService::recordCustomerReceipt(const NewCustomerReceipt& c) {
  const std::string id = data::newId();
  // The number is taken in the insert itself, so two receipts can never share one.
  db_.run(
      "INSERT INTO customer_receipt (id, business_id, branch_id, customer_id, date, currency, amount_minor, "
      "method, reference, memo, entry_id, created_at, created_by, sale_id, receipt_no) "
      "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, COALESCE(MAX(receipt_no), 0) + 1 "
      "FROM customer_receipt WHERE business_id = ?2",
      {id, c.businessId, data::optionalValue(c.branchId), c.customerId, c.date, c.currency, c.amountMinor,
       c.method, data::optionalValue(c.reference), data::optionalValue(c.memo), data::optionalValue(c.entryId),
       data::nowIso(db_), data::optionalValue(c.staffId), data::optionalValue(c.saleId)});
  // The number was worked out inside the insert, so it has to be read back. The row was written
  // just above on the same handle, which is why it is used without a check.
  const auto row = db_.queryOne("SELECT receipt_no FROM customer_receipt WHERE id = ?1", {id});
  return {id, row->integer("receipt_no")};
}

// Lists by number rather than by date, so a receipt entered late with an earlier date still comes
// first. Rows without a number are left out.
std::vector<RecentReceipt> LedgersService::recentCustomerReceipts(const std::string& businessId,
                                                                  std::int64_t limit) {
  std::vector<RecentReceipt> out;
  for (const Row& r : db_.query(
           "SELECT r.id, r.receipt_no, r.date, COALESCE(c.name, '') AS name, r.amount_minor, r.currency, "
           "r.sale_id FROM customer_receipt r LEFT JOIN customer c ON c.id = r.customer_id "
           "WHERE r.business_id = ?1 AND r.receipt_no IS NOT NULL ORDER BY r.receipt_no DESC LIMIT ?2",
           {businessId, limit})) {
    // The last value is true for a receipt that names no sale.
    out.push_back({r.text("id"), r.integer("receipt_no"), r.text("date"), r.text("name"),
                   r.integer("amount_minor"), r.text("currency"), r.isNull("sale_id")});
  }
  return out;
}

// Like a receipt, the payment is stored with a positive amount, which `creditors` negates. It has
// no number and no link to a particular invoice, so it counts against the supplier's account as a
// whole.
std::string LedgersService::recordSupplierPayment(const NewSupplierPayment& p) {
  const std::string id = data::newId();
  db_.run(
      "INSERT INTO supplier_payment (id, business_id, branch_id, supplier_id, date, currency, amount_minor, "
      "method, reference, memo, entry_id, created_at, created_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      {id, p.businessId, data::optionalValue(p.branchId), p.supplierId, p.date, p.currency, p.amountMinor,
       p.method, data::optionalValue(p.reference), data::optionalValue(p.memo), data::optionalValue(p.entryId),
       data::nowIso(db_), data::optionalValue(p.staffId)});
  return id;
}

// Answers nothing for an unknown id, but throws for a table name that is not a settlement's.
std::optional<data::Row> LedgersService::settlement(std::string_view table, const std::string& id) {
  return db_.queryOne(sqlFor(table).select, {id});
}

// Writes the negated copy and leaves the original as it was; setting `corrected_by_id` on it is
// left to `linkSettlementCorrection`. Only the id is taken from `row`, and the figures are copied
// from the stored row, which must therefore still exist.
std::string LedgersService::reverseSettlement(std::string_view table, const data::Row& row,
                                              const SettlementReversal& reversal) {
  const SettlementSql& sql = sqlFor(table);
  const std::string id = data::newId();
  // The values follow ?1 to ?7 of the `reverse` statement, an order both tables share.
  db_.run(sql.reverse, {id, reversal.date, "Reversed: " + reversal.reason, data::optionalValue(reversal.entryId),
                        data::nowIso(db_), data::optionalValue(reversal.staffId), row.text("id")});
  return id;
}

// The two updates belong together: if only the first took effect, the corrected row would name a
// replacement that does not point back. Call it inside a transaction.
void LedgersService::linkSettlementCorrection(std::string_view table, const std::string& correctedId,
                                              const std::string& replacementId) {
  const SettlementSql& sql = sqlFor(table);
  // Each statement changes the row given first, so the ids trade places in the second call.
  db_.run(sql.link, {correctedId, replacementId});
  db_.run(sql.linkBack, {replacementId, correctedId});
}

// Both columns are written every time, so a caller changing only one must pass the other's present
// value too.
void LedgersService::updateSettlementDetails(std::string_view table, const std::string& id,
                                             const std::optional<std::string>& reference,
                                             const std::optional<std::string>& memo) {
  db_.run(sqlFor(table).details, {id, data::optionalValue(reference), data::optionalValue(memo)});
}

// Answers USD for a business that is not found, so callers can compare currencies without handling
// an absent one.
std::string LedgersService::baseCurrency(const std::string& businessId) {
  const auto row = db_.queryOne("SELECT base_currency FROM business WHERE id = ?1", {businessId});
  return row ? row->text("base_currency") : "USD";
}

// The base currency comes first even when the party has no documents; the others found follow in
// no promised order.
std::vector<std::string> LedgersService::partyCurrencies(const std::string& businessId, std::string_view kind,
                                                         const std::string& partyId) {
  std::vector<std::string> out{baseCurrency(businessId)};
  // Any `kind` other than "supplier" is read as a customer.
  const char* sql =
      kind == "supplier"
          ? "SELECT currency FROM goods_receipt WHERE business_id = ?1 AND supplier_id = ?2 "
            "UNION SELECT currency FROM supplier_payment WHERE business_id = ?1 AND supplier_id = ?2 "
            "UNION SELECT currency FROM fixed_asset WHERE business_id = ?1 AND supplier_id = ?2"
          : "SELECT currency FROM sale WHERE business_id = ?1 AND customer_id = ?2 "
            "UNION SELECT currency FROM customer_receipt WHERE business_id = ?1 AND customer_id = ?2 "
            "UNION SELECT currency FROM estimate WHERE business_id = ?1 AND customer_id = ?2";
  for (const Row& r : db_.query(sql, {businessId, partyId})) {
    const auto currency = r.optText("currency");
    // `UNION` removes repeats among the documents, but the base currency is already in the list.
    // With base USD and documents in USD and EUR the answer is USD, EUR. Documents without a
    // currency add nothing.
    if (currency && !currency->empty() && std::find(out.begin(), out.end(), *currency) == out.end()) {
      out.push_back(*currency);
    }
  }
  return out;
}

// Takes the account's postings up to and including `asAt`, from the day totals where they are kept
// and from the journal lines otherwise. An account never posted to gives 0 by either route.
std::int64_t LedgersService::controlBalance(const std::string& businessId, const std::string& code,
                                            const std::string& asAt) {
  const auto row = data::hasAccountDay(db_)
                       ? db_.queryOne(
                             "SELECT COALESCE(SUM(d.debit - d.credit), 0) AS balance FROM account a "
                             "JOIN speed_account_day d ON d.business_id = a.business_id AND d.account_id = a.id "
                             "WHERE a.business_id = ?1 AND a.code = ?2 AND d.date <= ?3",
                             {businessId, code, asAt})
                       : db_.queryOne(
                             "SELECT COALESCE(SUM(l.debit - l.credit), 0) AS balance FROM journal_line l "
                             "JOIN journal_entry e ON e.id = l.entry_id JOIN account a ON a.id = l.account_id "
                             "WHERE e.business_id = ?1 AND a.business_id = ?1 AND a.code = ?2 AND e.date <= ?3",
                             {businessId, code, asAt});
  const std::int64_t balance = row ? row->integer("balance") : 0;
  // Account 2000 has its sign turned to agree with the items of `creditors`: credits of 9000 and
  // debits of 2500 sum to -6500 and are answered as 6500. Other codes keep debits less credits.
  return code == "2000" ? -balance : balance;
}

// Gives one report type for either side, though the two get there differently: customers through
// the tally fed sale by sale, suppliers from the full lists of `creditors`.
AgeingReport ledgerAgeing(LedgersService& ledgers, bool debtors, const std::string& businessId,
                          const std::string& currency, std::string_view asAt, AgeingOptions options) {
  if (debtors) return ledgers.debtorsAgeing(businessId, currency, asAt, options);
  // A supplier ledger is short enough to hold item by item.
  std::vector<AgeingParty> parties;
  // The lists belong to this loop, so their contents are moved into the ageing's own type instead
  // of copied.
  for (PartyItems& p : ledgers.creditors(businessId, currency)) {
    parties.push_back({std::move(p.id), std::move(p.name), std::move(p.items)});
  }
  return ageingReport(parties, asAt, options);
}

// Keyed by item id, so an open item that is not a sale, such as an opening balance, stands under
// its own id. Callers look up the sales they know and treat a missing id as nothing open.
std::map<std::string, std::int64_t> outstandingBySale(LedgersService& ledgers, const std::string& businessId,
                                                      const std::string& currency) {
  std::map<std::string, std::int64_t> out;
  for (const PartyItems& party : ledgers.debtors(businessId, currency)) {
    // The date sorts after any ordinary one, so no item falls later than the day of ageing.
    for (const OpenItem& open : ageOpenItems(party.items, "9999-12-31").openItems) {
      out[open.item.id] = open.outstandingMinor;
    }
  }
  return out;
}

// Without `outstanding`, each call ages every customer's account in the sale's currency to find
// one figure. For many sales, work the map out once with `outstandingBySale` and pass it in; it
// must be for the same business and currency as the sale.
std::optional<SaleStanding> invoiceStandingFor(data::DbHandle& db, LedgersService& ledgers,
                                               const std::string& businessId, const std::string& saleId,
                                               const std::optional<std::map<std::string, std::int64_t>>& outstanding) {
  // Matching the business as well as the id means a sale of another business answers nothing.
  // Undone write-offs are left out of the sum, so 3000 written off and then undone counts as 0.
  const auto sale = db.queryOne(
      "SELECT s.id, s.currency, s.customer_id, s.timestamp, s.grand_total, s.fiscal_receipt_no, "
      "(SELECT f.invoice_no FROM fiscal_receipt f WHERE f.sale_id = s.id ORDER BY f.rowid LIMIT 1) AS invoice_no, "
      "(SELECT COALESCE(SUM(COALESCE(p.amount_base, p.amount)), 0) FROM payment p WHERE p.sale_id = s.id) AS paid, "
      "(SELECT COALESCE(SUM(b.amount_minor), 0) FROM bad_debt b WHERE b.sale_id = s.id AND b.undone_on IS NULL) "
      "AS written_off, "
      "(SELECT COALESCE(SUM(r.amount_minor), 0) FROM bad_debt_recovery r WHERE r.sale_id = s.id) AS recovered "
      "FROM sale s WHERE s.id = ?1 AND s.business_id = ?2",
      {saleId, businessId});
  if (!sale) return std::nullopt;
  std::int64_t open = 0;
  // A sale without a customer is on no ledger, so its open amount stays 0 and no ageing is run for
  // it.
  if (!sale->isNull("customer_id")) {
    const auto map = outstanding ? *outstanding : outstandingBySale(ledgers, businessId, sale->text("currency"));
    if (auto it = map.find(saleId); it != map.end()) open = it->second;
  }
  SaleStanding s;
  s.saleId = saleId;
  s.currency = sale->text("currency");
  s.invoiceNo = saleReference(*sale);
  s.invoicedOn = data::toLocalDate(sale->text("timestamp"));
  // The order is total, paid, open, written off, recovered. All five are integers, so a swapped
  // pair would still compile.
  s.standing = invoiceStanding({sale->integer("grand_total"), sale->integer("paid"), open,
                                sale->integer("written_off"), sale->integer("recovered")});
  return s;
}

}  // namespace kestro::books
