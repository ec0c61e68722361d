// The ledgers' histories and document details: what a party's account screen lists and what it
// shows of one document, with the journal that document raised.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/books/ledgers.h"
#include "app/books/ledgers_support.h"
#include "app/data/dates.h"
#include "app/data/versions.h"

namespace kestro::books {

namespace {

using data::Row;
using detail::nonEmptyOr;
using detail::paidOf;
using detail::saleReference;

// Builds two read-only views from the books' tables: one party's account as a list of rows, and
// the full detail of one document with its journal. Each history row carries a DocumentRef naming
// a table and an id; handed back to documentDetail, that ref picks the builder which reads the row
// again, within the same business, and gives nullopt when it is not there. Except for estimates,
// the builders end in journalOf, which gathers the entries raised for the document. The history
// adds its rows source by source, in date order within a source but not across them. projectRows
// stands apart: it joins estimates, sales and customers into one row per project.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> DOCUMENT_KIND_LABELS = {{
    {"invoice", "Invoice"},
    {"credit note", "Credit note"},
    {"debit note", "Debit note"},
    {"receipt", "Payment received"},
    {"write off", "Written off"},
    {"write off undone", "Write off undone"},
    {"estimate", "Estimate"},
    {"delivery", "Delivery"},
    {"supplier invoice", "Supplier invoice"},
    {"supplier invoice reversed", "Invoice reversed"},
    {"asset", "Asset bought"},
    {"payment", "Payment made"},
    {"opening balance", "Opening balance"},
}};

// A receipt or payment entered without a memo.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> SETTLEMENT_METHOD_LABELS = {{
    {"cash", "Paid in cash"},
    {"bank", "Bank transfer"},
    {"mobile", "Mobile money"},
}};

// How a document was paid when it was not on credit.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> PAID_AT_THE_TIME_WORDS = {{
    {"cash", "in cash"},
    {"bank", "from the bank"},
    {"mobile", "by mobile money"},
}};

// Scans the table from the top and returns the first match as an owned string. A miss is nullopt
// rather than an empty string, so each caller can chain its own fallback with value_or.
template <std::size_t N>
std::optional<std::string> lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                  std::string_view key) {
  for (const auto& [k, v] : table) {
    if (k == key) return std::string(v);
  }
  return std::nullopt;
}

// A null or unknown source is looked up like the rest, misses, and comes out as "at the time";
// "cash" gives "in cash". The words are meant to follow a phrase such as ", paid ".
std::string paidWords(const std::optional<std::string>& paidFrom) {
  return lookup(PAID_AT_THE_TIME_WORDS, paidFrom.value_or("")).value_or("at the time");
}

// A null source counts as credit, the same as "payable". An empty string does not, and neither
// does "already_recorded", so callers that must tell that last value from a real payment test for
// it themselves.
bool onCredit(const std::optional<std::string>& paidFrom) { return !paidFrom || *paidFrom == "payable"; }

// The memo typed with the settlement wins over its method. With no memo, "bank" gives "Bank
// transfer", and a method outside the table gives the caller's fallback.
std::string settlementDescription(const Row& r, std::string fallback) {
  if (auto memo = r.optText("memo"); memo && !memo->empty()) return *memo;
  return lookup(SETTLEMENT_METHOD_LABELS, r.optText("method").value_or("")).value_or(std::move(fallback));
}

// Takes the number of items beyond the first, not the total, so callers pass their count less one:
// three lines give "Rice and 2 more". One line passes 0 and the text stays as it was.
std::string andMore(std::string first, std::int64_t further) {
  if (further > 0) first += " and " + std::to_string(further) + " more";
  return first;
}

// The opening of a SELECT, to be completed by the caller with a FROM that aliases sale as `s`,
// since both subqueries refer to s.id; more columns can be added first, after a comma. The
// earliest fiscal receipt gives the invoice number, and a sale without payments has `paid` as 0
// rather than null.
constexpr const char* SALE_SQL =
    "SELECT s.*, "
    "(SELECT f.invoice_no FROM fiscal_receipt f WHERE f.sale_id = s.id ORDER BY f.rowid LIMIT 1) AS invoice_no, "
    "(SELECT COALESCE(SUM(COALESCE(p.amount_base, p.amount)), 0) FROM payment p WHERE p.sale_id = s.id) AS paid ";

// The sign is tested before the link to an original sale, so a negative sale that corrects another
// is a credit note. A linked sale with a total of 0 or more is a debit note.
std::string saleKind(const Row& r) {
  if (r.integer("grand_total") < 0) return "credit note";
  if (!r.isNull("original_sale_id")) return "debit note";
  return "invoice";
}

// A fact holds either words or an amount: this helper leaves the amount empty and amountFact
// leaves the words empty, so a reader can tell which of the two to show.
DocumentFact textFact(std::string label, std::string value) { return {std::move(label), std::move(value), {}}; }
DocumentFact amountFact(std::string label, std::int64_t minor) { return {std::move(label), {}, minor}; }

constexpr std::string_view CORRECTED_NOTE = "Corrected: the version that replaced it is further down the account.";

// The entries raised for the document: by its ids as the entries' source, or by the entries'
// own ids, of this business only.
std::vector<JournalView> journalOf(data::DbHandle& db, const std::string& businessId,
                                   const std::vector<std::string>& sourceIds,
                                   const std::vector<std::optional<std::string>>& entryIds) {
  // One entry can be reached both through its source id and through its own id. Remembering the
  // ids already taken keeps such an entry from being listed twice.
  std::set<std::string> seen;
  std::vector<Row> entries;
  const auto take = [&](data::Rows rows) {
    for (Row& r : rows) {
      if (seen.insert(r.text("id")).second) entries.push_back(std::move(r));
    }
  };
  for (const std::string& id : sourceIds) {
    take(db.query("SELECT id, date, memo, source, created_at FROM journal_entry WHERE business_id = ?1 AND source_id = ?2",
                  {businessId, id}));
  }
  for (const auto& id : entryIds) {
    // Callers pass the entry columns of their row as they are, so those not filled in arrive as
    // null or empty and are skipped here.
    if (!id || id->empty()) continue;
    take(db.query("SELECT id, date, memo, source, created_at FROM journal_entry WHERE business_id = ?1 AND id = ?2",
                  {businessId, *id}));
  }
  // The entries come from several queries, so they are put in order here by date, then by time of
  // creation. The id settles ties, which keeps the order the same from one call to the next.
  std::sort(entries.begin(), entries.end(), [](const Row& a, const Row& b) {
    return std::tuple(a.text("date"), a.text("created_at"), a.text("id")) <
           std::tuple(b.text("date"), b.text("created_at"), b.text("id"));
  });
  std::vector<JournalView> out;
  for (const Row& e : entries) {
    JournalView j{e.text("id"), e.text("date"), e.optText("memo").value_or(""), e.text("source"), {}};
    // Sorting on the debit downwards puts the debit lines first, largest at the top, and the
    // credit lines, whose debit is 0, after them by account code.
    for (const Row& l : db.query(
             "SELECT a.code, a.name, l.debit, l.credit FROM journal_line l JOIN account a ON a.id = l.account_id "
             "WHERE l.entry_id = ?1 ORDER BY l.debit DESC, a.code, l.rowid",
             {j.id})) {
      j.lines.push_back({l.text("code"), l.text("name"), l.integer("debit"), l.integer("credit")});
    }
    out.push_back(std::move(j));
  }
  return out;
}

// An absent id and an id with no staff row give the same text, so the caller words `missing` to
// suit both cases.
std::string staffName(data::DbHandle& db, const std::optional<std::string>& id, std::string missing) {
  if (!id) return missing;
  const auto r = db.queryOne("SELECT name FROM staff WHERE id = ?1", {*id});
  return r ? r->text("name") : missing;
}

// An instant that cannot be converted is shown as it is stored, so the fact is not left blank.
std::string when(const std::string& instant) {
  return data::britishDateTime(instant).value_or(instant);
}

// The business is part of the lookup, so the id of another business's sale gives nullopt just as
// an unknown id does.
std::optional<DocumentDetail> saleDetail(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  const auto s = db.queryOne(std::string(SALE_SQL) + "FROM sale s WHERE s.id = ?1 AND s.business_id = ?2",
                             {id, businessId});
  if (!s) return std::nullopt;
  const std::int64_t total = s->integer("grand_total");
  DocumentDetail d;
  std::string number;
  // An empty string is treated like a null at each step. Unlike saleReference, this does not fall
  // back to the start of the id: the title says "not numbered" instead.
  if (auto n = s->optText("invoice_no"); n && !n->empty()) number = *n;
  else if (auto f = s->optText("fiscal_receipt_no"); f && !f->empty()) number = *f;
  else number = "not numbered";
  d.title = documentKindLabel(saleKind(*s)) + " " + number;
  d.facts.push_back(textFact("When", when(s->text("timestamp"))));
  d.facts.push_back(textFact("Rung up by", staffName(db, s->optText("staff_id"), "Somebody since removed")));
  // If the till's row is gone the fact is left out; if the row is there without a label, the plain
  // word "Till" stands in.
  if (auto till = s->optText("till_id")) {
    if (auto t = db.queryOne("SELECT device_label FROM till WHERE id = ?1", {*till})) {
      d.facts.push_back(textFact("Till", nonEmptyOr(t->optText("device_label"), "Till")));
    }
  }
  if (auto original = s->optText("original_sale_id")) {
    if (auto o = db.queryOne(std::string(SALE_SQL) + "FROM sale s WHERE s.id = ?1", {*original})) {
      d.facts.push_back(textFact("Corrects", saleReference(*o)));
    }
  }
  // The reason is shown for negative sales alone; a void_reason on any other sale is not listed.
  if (total < 0) {
    if (auto why = s->optText("void_reason"); why && !why->empty()) d.facts.push_back(textFact("Why", *why));
  }
  // Summed from the same rows that are listed as facts, so the change and the account figure below
  // agree with the payments shown above them.
  std::int64_t payments = 0;
  for (const Row& p : db.query(
           "SELECT method, COALESCE(amount_base, amount) AS amount FROM payment WHERE sale_id = ?1 ORDER BY rowid",
           {id})) {
    payments += p.integer("amount");
    d.facts.push_back(amountFact("Paid by " + paymentMethodLabel(p.text("method")), p.integer("amount")));
  }
  // Paying 1200 on a total of 1000 gives change of 200. Negative sales are left out, because there
  // the difference is an amount for the account, not change.
  if (total >= 0 && payments - total > 0) d.facts.push_back(amountFact("Change given", payments - total));
  // For a charge this is the unpaid part, held at 0 when overpaid: total 1000 with 600 paid leaves
  // 400. For a credit note the signed difference is kept: total -1000 with -400 paid back puts
  // -600 on the account. A sale settled in full gives 0 and no fact.
  const std::int64_t onAccount = total >= 0 ? std::max<std::int64_t>(0, total - payments) : total - payments;
  if (onAccount != 0) d.facts.push_back(amountFact("Put on the account", onAccount));
  d.facts.push_back(amountFact("VAT", s->integer("vat_total")));
  d.facts.push_back(amountFact("Total", total));
  for (const Row& l : db.query(
           "SELECT p.name, l.note, l.quantity_milli, l.quantity, l.line_total, l.vat_amount "
           "FROM sale_line_item l LEFT JOIN product p ON p.id = l.product_id WHERE l.sale_id = ?1 ORDER BY l.rowid",
           {id})) {
    std::string name = nonEmptyOr(l.optText("name"), "A product since removed");
    if (auto note = l.optText("note"); note && !note->empty()) name += " (" + *note + ")";
    // line_total includes the VAT, so the net is worked out by subtraction: 1200 with 200 of VAT
    // shows 1000 net.
    const std::int64_t gross = l.integer("line_total");
    const std::int64_t vat = l.integer("vat_amount");
    d.lines.push_back({std::move(name), l.optInteger("quantity_milli"), gross - vat, vat, gross});
  }
  d.journal = journalOf(db, businessId, {id}, {});
  return d;
}

// One builder serves both settlement tables, whose columns are largely alike. Where they differ,
// in the receipt number, the linked sale and the party column, `receipt` decides which is read, so
// a column found in one table is not asked of the other.
std::optional<DocumentDetail> settlementDetail(data::DbHandle& db, const std::string& businessId,
                                               const DocumentRef& ref) {
  const bool receipt = settlementTable(ref.type) == SettlementTable::CustomerReceipt;
  const auto r = db.queryOne(receipt ? "SELECT * FROM customer_receipt WHERE id = ?1 AND business_id = ?2"
                                     : "SELECT * FROM supplier_payment WHERE id = ?1 AND business_id = ?2",
                             {ref.id, businessId});
  if (!r) return std::nullopt;
  DocumentDetail d;
  if (receipt) {
    d.title = "Payment received";
    if (auto no = r->optInteger("receipt_no")) d.title += " " + receiptNumber(*no);
  } else {
    d.title = "Payment made";
  }
  const std::string method = r->text("method");
  d.facts.push_back(textFact("Date", r->text("date")));
  d.facts.push_back(textFact("How", paymentMethodLabel(method)));
  if (auto v = r->optText("reference"); v && !v->empty()) d.facts.push_back(textFact("Reference", *v));
  if (auto v = r->optText("memo"); v && !v->empty()) d.facts.push_back(textFact("Note", *v));
  // A receipt may name the sale it was taken against. The link is shown by that sale's reference
  // and left out when the sale cannot be found.
  if (receipt) {
    if (auto sale = r->optText("sale_id")) {
      if (auto s = db.queryOne(std::string(SALE_SQL) + "FROM sale s WHERE s.id = ?1", {*sale})) {
        d.facts.push_back(textFact("Against invoice", saleReference(*s)));
      }
    }
  }
  d.facts.push_back(textFact("Recorded by", staffName(db, r->optText("created_by"), "Not recorded")));
  d.facts.push_back(amountFact("Amount", r->integer("amount_minor")));
  // The order of these tests matters. A settlement already replaced gets the note, a negative one
  // is explained as a reversal, and what remains can be corrected if its method is cash, bank or
  // mobile. Other methods get neither a note nor the offer, so at most one of correctionNote and
  // correctable is set.
  if (!r->isNull("corrected_by_id")) {
    d.correctionNote = std::string(CORRECTED_NOTE);
  } else if (r->integer("amount_minor") < 0) {
    d.correctionNote = "This line reverses a payment that was corrected.";
  } else if (method == "cash" || method == "bank" || method == "mobile") {
    Correctable c;
    // `which` and `partyId` go together: debtors with the customer's id, creditors with the
    // supplier's. The rest is copied from the stored row, so a correction starts from the values
    // now in the books.
    c.kind = "settlement";
    c.which = receipt ? "debtors" : "creditors";
    c.id = r->text("id");
    c.partyId = r->text(receipt ? "customer_id" : "supplier_id");
    c.date = r->text("date");
    c.amountMinor = r->integer("amount_minor");
    c.method = method;
    c.reference = r->optText("reference");
    c.memo = r->optText("memo");
    d.correctable = std::move(c);
  }
  // The entry is sought both by the settlement as its source and by the row's own entry_id; an
  // entry found both ways is listed once by journalOf.
  d.journal = journalOf(db, businessId, {ref.id}, {r->optText("entry_id")});
  return d;
}

// The entries are found by the ids kept on the row, not by source. There may be three: the write
// off, its relief and its undoing. The last two are passed whether or not they are filled in, as
// journalOf skips nulls.
std::optional<DocumentDetail> badDebtDetail(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  const auto r = db.queryOne("SELECT * FROM bad_debt WHERE id = ?1 AND business_id = ?2", {id, businessId});
  if (!r) return std::nullopt;
  DocumentDetail d;
  d.title = "Written off as a bad debt";
  d.facts.push_back(textFact("Date", r->text("written_off_on")));
  d.facts.push_back(textFact("Why", r->text("reason")));
  d.facts.push_back(amountFact("Amount", r->integer("amount_minor")));
  // The presence of undone_on is what marks a write off as undone. The amount stays as first
  // written off, and this fact adds the date and the reason.
  if (auto undone = r->optText("undone_on")) {
    d.facts.push_back(textFact("Undone", *undone + ": " + r->optText("undo_reason").value_or("")));
  }
  d.journal = journalOf(db, businessId, {},
                        {r->optText("entry_id"), r->optText("relief_entry_id"), r->optText("undo_entry_id")});
  return d;
}

// No journal is filled in here: the detail consists of the facts and the stored lines. A row
// without a revision is shown as revision 1.
std::optional<DocumentDetail> estimateDetail(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  const auto r = db.queryOne("SELECT * FROM estimate WHERE id = ?1 AND business_id = ?2", {id, businessId});
  if (!r) return std::nullopt;
  DocumentDetail d;
  d.title = "Estimate " + r->text("number");
  d.facts.push_back(textFact("Status", r->text("status")));
  d.facts.push_back(textFact("Revision", std::to_string(r->optInteger("revision").value_or(1))));
  if (auto until = r->optText("valid_until"); until && !until->empty()) d.facts.push_back(textFact("Valid until", *until));
  // Stored lines the estimate was saved with; a line the reader does not know is shown by
  // what it has, never refused.
  const auto lines = nlohmann::json::parse(r->text("lines_json"), nullptr, false);
  // The parse runs with exceptions turned off, so malformed text yields a discarded value, which
  // is not an array. The estimate then still opens with its facts and total, but without lines.
  if (lines.is_array()) {
    for (const auto& l : lines) {
      if (!l.is_object()) continue;
      // A key that is absent, or whose value is not a whole number, reads as 0 instead of
      // throwing, so one odd line does not stop the rest from showing.
      const auto integer = [&](const char* key) -> std::int64_t {
        auto it = l.find(key);
        return it != l.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
      };
      const auto name = l.find("name");
      const std::int64_t gross = integer("lineTotalMinor");
      const std::int64_t vat = integer("vatMinor");
      std::optional<std::int64_t> qty;
      // Set when the key is present, so a line without a quantity stays distinct from a line with
      // a quantity of 0.
      if (l.contains("qtyMilli")) qty = integer("qtyMilli");
      d.lines.push_back({name != l.end() && name->is_string() ? name->get<std::string>() : "An item", qty,
                         gross - vat, vat, gross});
    }
  }
  d.facts.push_back(amountFact("Total", r->integer("total_minor")));
  return d;
}

// The credit test has to come first: it takes in the null case, which is what allows the value to
// be dereferenced on the next line.
std::string paidFact(const std::optional<std::string>& paidFrom) {
  if (onCredit(paidFrom)) return "On credit, owed to them";
  if (*paidFrom == "already_recorded") return "Already in the books";
  return "At the time, " + paidWords(paidFrom);
}

// Each goods receipt row is one product delivered, so the detail has exactly one line. The product
// is joined on the left so that a delivery still opens, as "Goods", when its product is gone.
std::optional<DocumentDetail> deliveryDetail(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  const auto r = db.queryOne(
      "SELECT g.*, p.name AS product_name FROM goods_receipt g LEFT JOIN product p ON p.id = g.product_id "
      "WHERE g.id = ?1 AND g.business_id = ?2",
      {id, businessId});
  if (!r) return std::nullopt;
  DocumentDetail d;
  d.title = "Delivery";
  if (auto no = r->optText("invoice_no"); no && !no->empty()) d.title += ", invoice " + *no;
  d.facts.push_back(textFact("Date", r->text("date")));
  d.facts.push_back(textFact("Paid", onCredit(r->optText("paid_from")) ? "On credit, owed to them"
                                                                      : "At the time, " + paidWords(r->optText("paid_from"))));
  if (auto v = r->optText("supplier_vat_number"); v && !v->empty()) d.facts.push_back(textFact("Their VAT number", *v));
  if (auto v = r->optText("bought_as"); v && !v->empty()) d.facts.push_back(textFact("Bought as", *v));
  d.facts.push_back(amountFact("VAT", r->integer("vat_amount")));
  d.facts.push_back(textFact("VAT claimed", r->integer("vat_claimable") != 0 ? "Yes" : "No"));
  d.lines.push_back({nonEmptyOr(r->optText("product_name"), "Goods"), r->optInteger("qty_milli"),
                     r->integer("net_amount"), r->integer("vat_amount"), r->integer("gross_amount")});
  // The same order as for settlements: replaced first, then a negative reversal, and otherwise
  // open to correction. There is no condition on how it was paid.
  if (!r->isNull("corrected_by_id")) {
    d.correctionNote = std::string(CORRECTED_NOTE);
  } else if (r->integer("gross_amount") < 0) {
    d.correctionNote = "This line reverses a delivery that was corrected.";
  } else {
    // Copies the stored values, nulls included, so that a correction begins from what was entered.
    // The figures are kept as net and VAT, with the claimable flag turned from an integer into a
    // bool.
    Correctable c;
    c.kind = "delivery";
    c.id = id;
    c.date = r->text("date");
    c.netMinor = r->integer("net_amount");
    c.vatMinor = r->integer("vat_amount");
    c.vatClaimable = r->integer("vat_claimable") != 0;
    c.paidFrom = r->optText("paid_from");
    c.supplierName = r->optText("supplier_name");
    c.supplierVatNumber = r->optText("supplier_vat_number");
    c.invoiceNo = r->optText("invoice_no");
    d.correctable = std::move(c);
  }
  d.journal = journalOf(db, businessId, {id}, {});
  return d;
}

// A supplier invoice can be several expense rows sharing a document_id, and `id` may be that of
// any one of them. It is first resolved to the document, then all of the document's rows are read.
// A row with no document_id is a document by itself, under its own id.
std::optional<DocumentDetail> expenseDetail(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  const auto first = db.queryOne("SELECT COALESCE(document_id, id) AS doc FROM expense WHERE id = ?1 AND business_id = ?2",
                                 {id, businessId});
  if (!first) return std::nullopt;
  const std::string doc = first->text("doc");
  const data::Rows lines = db.query(
      "SELECT e.*, a.code, a.name AS account_name FROM expense e LEFT JOIN account a ON a.id = e.account_id "
      "WHERE e.business_id = ?1 AND COALESCE(e.document_id, e.id) = ?2 ORDER BY e.rowid",
      {businessId, doc});
  // The row found above belongs to this document and business, so the result has at least one row.
  // Facts common to the whole invoice, such as who entered it and how it was paid, are read from
  // this first row.
  const Row& head = lines.front();
  DocumentDetail d;
  std::string reference;
  // Takes the greatest reference as text, with null as empty, so a reference entered on any one
  // row is found. The history picks it with MAX in the same way, so the list and the detail agree.
  for (const Row& l : lines) reference = std::max(reference, l.optText("reference").value_or(""));
  d.title = reference.empty() ? "Supplier invoice" : "Supplier invoice " + reference;
  std::string date = head.text("date");
  // The earliest date of the rows stands for the invoice, matching the MIN(date) in the history.
  // Dates are compared as text.
  for (const Row& l : lines) date = std::min(date, l.text("date"));
  d.facts.push_back(textFact("Date", date));
  d.facts.push_back(textFact("Paid", paidFact(head.optText("paid_from"))));
  if (auto v = head.optText("supplier_vat_number"); v && !v->empty()) d.facts.push_back(textFact("Their VAT number", *v));
  d.facts.push_back(textFact("Entered by", staffName(db, head.optText("created_by"), "Not recorded")));
  if (auto on = head.optText("reversed_on")) {
    std::string text = *on;
    if (auto by = head.optText("reversed_by")) {
      // The name is added when the staff row still exists; otherwise the text goes straight from
      // the date to the reason.
      if (auto who = db.queryOne("SELECT name FROM staff WHERE id = ?1", {*by})) text += " by " + who->text("name");
    }
    text += ": " + head.optText("reversal_reason").value_or("");
    d.facts.push_back(textFact("Reversed", std::move(text)));
  }
  // Entries may be filed under the document's id or under a row's own id, so both are searched. A
  // row whose id is the document's is already in the list and is not added again.
  std::vector<std::string> sourceIds{doc};
  std::vector<std::optional<std::string>> entryIds;
  for (const Row& l : lines) {
    std::string name = l.optText("code").value_or("") + " " + l.optText("account_name").value_or("");
    if (auto text = l.optText("description"); text && !text->empty()) name += ": " + *text;
    d.lines.push_back({std::move(name), l.optInteger("qty_milli"), l.integer("net_amount"), l.integer("vat_amount"),
                       l.integer("gross_amount")});
    if (l.text("id") != doc) sourceIds.push_back(l.text("id"));
    // Reversal entries are reached by their own ids. Rows that share one reversal entry, or have
    // none, need no check here, since journalOf drops repeats and nulls.
    entryIds.push_back(l.optText("reversal_entry_id"));
  }
  d.journal = journalOf(db, businessId, sourceIds, entryIds);
  return d;
}

// The class is joined on the left, so an asset without one still opens and just lacks that fact.
// The payment wording comes from paidFact, which also covers an asset that was already in the
// books.
std::optional<DocumentDetail> assetDetail(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  const auto r = db.queryOne(
      "SELECT f.*, c.name AS class_name FROM fixed_asset f LEFT JOIN asset_class c ON c.id = f.asset_class_id "
      "WHERE f.id = ?1 AND f.business_id = ?2",
      {id, businessId});
  if (!r) return std::nullopt;
  DocumentDetail d;
  d.title = "Asset bought: " + r->text("description");
  d.facts.push_back(textFact("Bought on", r->text("acquired_on")));
  if (auto v = r->optText("class_name")) d.facts.push_back(textFact("Class", *v));
  if (auto v = r->optText("invoice_ref"); v && !v->empty()) d.facts.push_back(textFact("Invoice", *v));
  d.facts.push_back(textFact("Paid", paidFact(r->optText("paid_from"))));
  d.facts.push_back(amountFact("Cost", r->integer("cost_minor")));
  d.journal = journalOf(db, businessId, {id}, {});
  return d;
}

}  // namespace

// A kind missing from the table is returned unchanged, so a new kind shows as its raw name until
// it is given a label.
std::string documentKindLabel(std::string_view kind) {
  return lookup(DOCUMENT_KIND_LABELS, kind).value_or(std::string(kind));
}

// Any kind other than "supplier" is read as a customer. The three figures that end each row before
// its ref are the document's amount, what it changes on the account (above 0 raises what is owed,
// below 0 lowers it) and what was paid at the time. The caller has to sort if it wants one run of
// dates.
std::vector<PartyHistoryRow> LedgersService::partyHistory(const std::string& businessId, std::string_view kind,
                                                          const std::string& partyId, const std::string& currency) {
  std::vector<PartyHistoryRow> out;
  // Opening balances are held in the base currency, so they are left out of an account in another
  // one. The helper returns the items of all parties on that side, hence the filter on partyId.
  if (currency == baseCurrency(businessId)) {
    for (const detail::OpeningPartyItem& o : detail::openingPartyItems(db_, businessId, kind != "supplier")) {
      if (o.partyId != partyId) continue;
      out.push_back({o.entryId, o.date, "opening balance", "Brought in under Opening Balances", "", o.amountMinor,
                     o.amountMinor, 0, {"journal_entry", o.entryId}});
    }
  }
  if (kind == "supplier") {
    for (const Row& r : db_.query(
             "SELECT g.id, g.date, g.invoice_no, g.gross_amount, g.paid_from, p.name AS product_name "
             "FROM goods_receipt g LEFT JOIN product p ON p.id = g.product_id "
             "WHERE g.business_id = ?1 AND g.supplier_id = ?2 AND g.currency = ?3 ORDER BY g.date, g.id",
             {businessId, partyId, currency})) {
      // The whole amount goes to one side or the other: a delivery of 500 on credit changes the
      // account by 500 with 0 paid, while one paid in cash changes it by 0 with 500 paid.
      const bool credit = onCredit(r.optText("paid_from"));
      const std::int64_t gross = r.integer("gross_amount");
      std::string description = nonEmptyOr(r.optText("product_name"), "Goods");
      if (!credit) description += ", paid " + paidWords(r.optText("paid_from"));
      out.push_back({r.text("id"), r.text("date"), "delivery", std::move(description),
                     r.optText("invoice_no").value_or(""), gross, credit ? gross : 0, credit ? 0 : gross,
                     {"goods_receipt", r.text("id")}});
    }
    // The expense query has no currency condition, so its rows are listed under the base currency
    // alone. Without this test the same invoices would appear in the account of each currency.
    if (currency == baseCurrency(businessId)) {
      // Gathers the rows of an invoice into one. The sums and dates come from the group, the
      // payment source and id from its earliest row by rowid, and the description from the row
      // with the largest gross amount.
      for (const Row& r : db_.query(
               "SELECT g.*, f.id AS first_id, f.paid_from, "
               "(SELECT x.description FROM expense x WHERE x.business_id = ?1 AND COALESCE(x.document_id, x.id) = g.doc "
               " ORDER BY x.gross_amount DESC, x.rowid LIMIT 1) AS description "
               "FROM (SELECT COALESCE(document_id, id) AS doc, MIN(rowid) AS first_row, MIN(date) AS date, "
               "      SUM(gross_amount) AS gross, MAX(reference) AS reference, MAX(reversed_on) AS reversed_on, "
               "      COUNT(*) AS n FROM expense WHERE business_id = ?1 AND supplier_id = ?2 "
               "      GROUP BY COALESCE(document_id, id)) g "
               "JOIN expense f ON f.rowid = g.first_row ORDER BY g.date, g.doc",
               {businessId, partyId})) {
        const bool credit = onCredit(r.optText("paid_from"));
        const std::int64_t gross = r.integer("gross");
        std::string description = andMore(nonEmptyOr(r.optText("description"), "Costs"), r.integer("n") - 1);
        if (!credit) description += ", paid " + paidWords(r.optText("paid_from"));
        const std::string id = "exp:" + r.text("doc");
        // The ref carries the id of a real expense row, because expenseDetail starts from a row's
        // id; the document id need not be one.
        const DocumentRef ref{"expense", r.text("first_id")};
        out.push_back({id, r.text("date"), "supplier invoice", std::move(description),
                       r.optText("reference").value_or(""), gross, credit ? gross : 0, credit ? 0 : gross, ref});
        // The original row stays and a second one cancels it on the day of the reversal: 300 on
        // credit is followed by -300, leaving 0. If it was paid at the time the account never
        // moved, so the reversal changes it by 0 too. The suffix keeps the two row ids apart.
        if (auto reversed = r.optText("reversed_on")) {
          out.push_back({id + ":reversed", *reversed, "supplier invoice reversed", "Entered wrongly and reversed",
                         r.optText("reference").value_or(""), -gross, credit ? -gross : 0, 0, ref});
        }
      }
    }
    // Parts split from an asset are not listed themselves; their cost is added back to the asset
    // they came from. One now at 700 with a part of 300 split off is shown as a single purchase of
    // 1000.
    for (const Row& r : db_.query(
             "SELECT a.id, a.acquired_on, a.invoice_ref, a.description, a.paid_from, a.cost_minor + "
             "COALESCE((SELECT SUM(p.cost_minor) FROM fixed_asset p WHERE p.split_from = a.id), 0) AS cost "
             "FROM fixed_asset a WHERE a.business_id = ?1 AND a.supplier_id = ?2 AND a.currency = ?3 "
             "AND a.split_from IS NULL ORDER BY a.acquired_on, a.id",
             {businessId, partyId, currency})) {
      const auto paidFrom = r.optText("paid_from");
      const bool credit = onCredit(paidFrom);
      // An asset already recorded is neither owed nor paid here, so it shows its cost with 0 for
      // both the account and the payment. The credit test comes first because it rules out a null
      // before the dereference.
      const bool paidAtTime = !credit && *paidFrom != "already_recorded";
      const std::int64_t cost = r.integer("cost");
      std::string description = r.text("description");
      if (paidAtTime) description += ", paid " + paidWords(paidFrom);
      out.push_back({"asset:" + r.text("id"), r.text("acquired_on"), "asset", std::move(description),
                     r.optText("invoice_ref").value_or(""), cost, credit ? cost : 0, paidAtTime ? cost : 0,
                     {"fixed_asset", r.text("id")}});
    }
    for (const Row& r : db_.query(
             "SELECT id, date, amount_minor, method, reference, memo FROM supplier_payment "
             "WHERE business_id = ?1 AND supplier_id = ?2 AND currency = ?3 ORDER BY date, created_at, id",
             {businessId, partyId, currency})) {
      // A payment lowers what is owed, so the stored amount is negated. A reversing payment is
      // stored as a negative amount and therefore comes out positive, putting the debt back.
      const std::int64_t amount = r.integer("amount_minor");
      out.push_back({r.text("id"), r.text("date"), "payment", settlementDescription(r, "Payment made"),
                     r.optText("reference").value_or(""), -amount, -amount, 0, {"supplier_payment", r.text("id")}});
    }
    return out;
  }

  // Extends the shared SELECT with the number of lines and the first line's name, enough to
  // describe a sale without reading its lines one by one. Voided sales are left out.
  for (const Row& r : db_.query(
           std::string(SALE_SQL) +
               ", (SELECT COUNT(*) FROM sale_line_item l WHERE l.sale_id = s.id) AS line_count, "
               "(SELECT COALESCE(p.name, 'An item') FROM sale_line_item l LEFT JOIN product p ON p.id = l.product_id "
               " WHERE l.sale_id = s.id ORDER BY l.rowid LIMIT 1) AS first_name "
               "FROM sale s WHERE s.business_id = ?1 AND s.customer_id = ?2 AND s.currency = ?3 "
               "AND s.status <> 'voided' ORDER BY s.timestamp, s.id",
           {businessId, partyId, currency})) {
    const std::int64_t total = r.integer("grand_total");
    // Capped at the total, so change does not count as credit: 1200 paid on 1000 gives 1000 paid
    // and 0 on the account. For a credit note of -1000 with -400 paid back, the account changes by
    // -600 and the paid column shows 0.
    const std::int64_t paid = paidOf(total, r.integer("paid"));
    const std::string kindOf = saleKind(r);
    const std::int64_t lines = r.integer("line_count");
    std::string description =
        lines == 0 ? documentKindLabel(kindOf) : andMore(r.optText("first_name").value_or("An item"), lines - 1);
    // A sale stores an instant while other documents store a plain date, so it is turned into the
    // local date to be comparable with them.
    out.push_back({r.text("id"), data::toLocalDate(r.text("timestamp")), kindOf, std::move(description),
                   saleReference(r), total, total - paid, total >= 0 ? paid : 0, {"sale", r.text("id")}});
  }
  for (const Row& r : db_.query(
           "SELECT id, date, amount_minor, method, reference, memo, receipt_no FROM customer_receipt "
           "WHERE business_id = ?1 AND customer_id = ?2 AND currency = ?3 ORDER BY date, receipt_no, created_at, id",
           {businessId, partyId, currency})) {
    const std::int64_t amount = r.integer("amount_minor");
    const auto no = r.optInteger("receipt_no");
    // The receipt number is preferred as the reference, with the typed reference used where there
    // is none. The amount is negated, as a receipt lowers what the customer owes.
    out.push_back({r.text("id"), r.text("date"), "receipt", settlementDescription(r, "Payment received"),
                   no ? receiptNumber(*no) : r.optText("reference").value_or(""), -amount, -amount, 0,
                   {"customer_receipt", r.text("id")}});
  }
  for (const Row& r : db_.query(
           "SELECT id, written_off_on, amount_minor, reason, undone_on, undo_reason FROM bad_debt "
           "WHERE business_id = ?1 AND customer_id = ?2 AND currency = ?3 ORDER BY written_off_on, id",
           {businessId, partyId, currency})) {
    const std::int64_t amount = r.integer("amount_minor");
    out.push_back({r.text("id"), r.text("written_off_on"), "write off", "Written off as a bad debt: " + r.text("reason"),
                   "", -amount, -amount, 0, {"bad_debt", r.text("id")}});
    // Undoing adds a second row, dated when it was undone, that puts the amount back: -250 and
    // then 250 leave the account where it was. Both rows open the same bad debt.
    if (auto undone = r.optText("undone_on")) {
      out.push_back({r.text("id") + ":undone", *undone, "write off undone",
                     "Write off undone: " + r.optText("undo_reason").value_or(""), "", amount, amount, 0,
                     {"bad_debt", r.text("id")}});
    }
  }
  for (const Row& r : db_.query(
           "SELECT id, number, status, total_minor, created_at FROM estimate "
           "WHERE business_id = ?1 AND customer_id = ?2 AND currency = ?3 ORDER BY created_at, id",
           {businessId, partyId, currency})) {
    // An estimate is listed for its total but owes nothing and pays nothing, so both of the other
    // figures are 0 and the balance is unaffected.
    out.push_back({r.text("id"), data::toLocalDate(r.text("created_at")), "estimate", "Quoted, " + r.text("status"),
                   r.text("number"), r.integer("total_minor"), 0, 0, {"estimate", r.text("id")}});
  }
  return out;
}

// The type strings are the same ones partyHistory puts in its refs, so a new kind of row needs a
// branch here before it can be opened. A type without one, such as the journal_entry of an opening
// balance, gives nullopt.
std::optional<DocumentDetail> LedgersService::documentDetail(const std::string& businessId, const DocumentRef& ref) {
  if (ref.type == "sale") return saleDetail(db_, businessId, ref.id);
  if (ref.type == "customer_receipt" || ref.type == "supplier_payment") return settlementDetail(db_, businessId, ref);
  if (ref.type == "bad_debt") return badDebtDetail(db_, businessId, ref.id);
  if (ref.type == "estimate") return estimateDetail(db_, businessId, ref.id);
  if (ref.type == "goods_receipt") return deliveryDetail(db_, businessId, ref.id);
  if (ref.type == "expense") return expenseDetail(db_, businessId, ref.id);
  if (ref.type == "fixed_asset") return assetDetail(db_, businessId, ref.id);
  return std::nullopt;
}

// Returns one row per project, in the order given. Details are laid over one another from estimate
// to sale, so where both exist the sale's total and currency stand.
std::vector<ProjectRow> projectRows(data::DbHandle& db, LedgersService& ledgers, const std::string& businessId,
                                    const std::vector<ProjectRef>& projects) {
  std::unordered_map<std::string, std::map<std::string, std::int64_t>> outstanding;  // by currency
  const std::string base = ledgers.baseCurrency(businessId);
  std::vector<ProjectRow> out;
  for (const ProjectRef& p : projects) {
    ProjectRow row;
    row.projectId = p.id;
    row.currency = base;
    // Declared outside the lookup because the customer's name may have to be taken from it further
    // down.
    std::optional<Row> estimate;
    if (p.estimateId) {
      estimate = db.queryOne(
          "SELECT number, customer_name, currency, total_minor FROM estimate WHERE id = ?1 AND business_id = ?2",
          {*p.estimateId, businessId});
    }
    if (estimate) {
      row.estimateNumber = estimate->text("number");
      row.totalMinor = estimate->integer("total_minor");
      row.currency = nonEmptyOr(estimate->optText("currency"), base);
    }
    if (p.saleId) {
      if (auto sale = db.queryOne("SELECT currency, grand_total FROM sale WHERE id = ?1 AND business_id = ?2",
                                  {*p.saleId, businessId})) {
        const std::string currency = sale->text("currency");
        auto it = outstanding.find(currency);
        // The outstanding figures cover a whole currency, so they are fetched the first time that
        // currency turns up and reused for later projects: ten invoices in one currency cost one
        // fetch.
        if (it == outstanding.end()) {
          it = outstanding.emplace(currency, outstandingBySale(ledgers, businessId, currency)).first;
        }
        // When no standing comes back, the invoice fields keep their defaults, but the total and
        // currency below are still taken from the sale.
        if (auto s = invoiceStandingFor(db, ledgers, businessId, *p.saleId, it->second)) {
          row.invoiceNo = s->invoiceNo;
          row.invoicedOn = s->invoicedOn;
          row.standing = s->standing;
        }
        row.totalMinor = sale->integer("grand_total");
        row.currency = currency;
      }
    }
    std::optional<std::string> name;
    if (p.customerId) {
      // The customer's present name comes first, then the name kept on the estimate, then an empty
      // string. A customer id whose row is gone falls through to the estimate as well.
      if (auto c = db.queryOne("SELECT name FROM customer WHERE id = ?1", {*p.customerId})) name = c->text("name");
    }
    if (!name && estimate) name = estimate->optText("customer_name");
    row.customerName = name.value_or("");
    // Has to follow both lookups: the deposit is worked out on the final total, which the sale may
    // have replaced.
    row.depositDueMinor = depositDue(row.totalMinor, p.depositBp);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace kestro::books
