// Data Health's store actions: the checks with what the screen needs beside them, and the
// corrections. Each correction is one transaction that finds its items again on the
// transaction's handle and changes a record only while it is still as it was found, so a
// correction run twice changes nothing the second time; each record it changes gets a row in
// the corrections log with its fields before and after.
#include "app/shell/actions_data_health.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/ageing.h"
#include "app/books/data_checks.h"
#include "app/books/ledgers.h"
#include "app/books/posting_rules.h"
#include "app/books/signoffs.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/speed_structures.h"
#include "app/fiscal/decimal.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/receipt_json.h"
#include "app/state/login.h"
#include "app/stock/parties.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"
#include "base/json_args.h"

namespace kestro::shell {

using nlohmann::json;

namespace {

// Each of these sentences goes out whole as the `error` of a refusal, so it has to make sense
// without any other context.
constexpr std::string_view DATA_HEALTH_NO_BUSINESS = "No business is open.";
constexpr std::string_view NO_SUCH_CHECK = "There is no such check.";
constexpr std::string_view NO_BRANCH = "No branch is open.";
// Answered in two places: when the sale is looked up again and no longer qualifies, and when the
// guarded update then changes no row.
constexpr std::string_view NO_LONGER_OWED = "That sale is no longer owed by nobody.";
// Covers an empty id, an unknown id and a customer of another business alike.
constexpr std::string_view CHOOSE_CUSTOMER = "Choose a customer.";

// A refusal is a plain return value, not an exception. Where one is returned inside a transaction
// body, no row has been changed by then, and a new refusal there should keep to that.
json dataHealthRefused(std::string_view sentence) { return json{{"ok", false}, {"error", std::string(sentence)}}; }

// An item without `blockedBy` still carries the key, as null, so a reader can test the value
// without first testing for the key.
json itemJson(const books::DataCheckItem& i) {
  return json{{"id", i.id}, {"label", i.label}, {"detail", i.detail},
              {"blockedBy", i.blockedBy ? json(*i.blockedBy) : json(nullptr)}};
}

// Whether the party accounts agree with their control account today, and by how much not.
json ledgerAgreement(data::DbHandle& db, const std::string& businessId, bool debtors, const std::string& today) {
  // Any standard exception while ageing one side turns that side's answer into null, so the
  // checks, the customers and the other side still go out.
  try {
    books::LedgersService ledgers(db);
    const auto terms =
        db.queryOne("SELECT debtor_terms_days, creditor_terms_days FROM business WHERE id = ?1", {businessId});
    // A business row that is not found counts as terms of 0 days.
    const std::int64_t termDays = terms ? terms->integer(debtors ? "debtor_terms_days" : "creditor_terms_days") : 0;
    const std::string base = ledgers.baseCurrency(businessId);
    const books::AgeingReport report = books::ledgerAgeing(ledgers, debtors, businessId, base, today, {termDays});
    // The control balance is read as at the same day as the ageing report. With different days, a
    // posting in between would show up as a difference.
    const std::int64_t control = ledgers.controlBalance(businessId, debtors ? "1100" : "2000", today);
    const books::ControlAgreement agreement = books::controlAgreement(report, control);
    return json{{"agrees", agreement.agrees}, {"differenceMinor", agreement.differenceMinor}};
  } catch (const std::exception& e) {
    std::cerr << "Data health: the " << (debtors ? "debtors" : "creditors") << " could not be aged: " << e.what()
              << '\n';
    // Null means the comparison could not be made, which is not the same as `agrees` being false.
    return nullptr;
  }
}

// --- The corrections ---

struct FixContext {
  // One FixContext is filled per request in applyDataFixAction and lent to the correction by const
  // reference.
  std::string businessId;
  // Empty when no branch is open. fixStockQuantity and fixStockBooks dereference it without a
  // test, so applyDataFixAction refuses those two checks before calling them.
  std::optional<std::string> branchId;
  // Empty when the state has no current staff member; the correction still goes ahead and is
  // logged without a person.
  std::optional<std::string> staffId;
  // Read once per request, so all the log rows of one run carry the same instant.
  std::string now;  // ISO instant
  // Somebody who may do the accounting confirmed re-dating entries that reach into a signed-off
  // reconciliation, which breaks it.
  bool breakSignOffs = false;
};

// The two counts need not add up to the items found: a record that changed since it was found can
// land in neither, as in fixJournalDay.
struct FixOutcome {
  std::int64_t fixed = 0;
  std::int64_t skipped = 0;
};

// Binds the transaction's handle, the context and the check id, so that a log row is written on
// the same handle as the change it describes. It keeps references to the first two and must not
// outlive them.
class Fixer {
 public:
  Fixer(data::DbHandle& tx, const FixContext& ctx, std::string checkId)
      : tx_(tx), ctx_(ctx), check_(std::move(checkId)) {}

  void log(const std::string& table, const std::string& targetId, const json& before, const json& after,
           const std::string& note) {
    recordCorrection(tx_, ctx_.businessId, check_, table, targetId, before.dump(), after.dump(), note, ctx_.staffId,
                     ctx_.now);
  }
  // Takes before and after as JSON text already written. The receipts use it because their values
  // come from the fiscal JSON type, not from the one `log` dumps.
  void logRaw(const std::string& table, const std::string& targetId, const std::string& before,
              const std::string& after, const std::string& note) {
    recordCorrection(tx_, ctx_.businessId, check_, table, targetId, before, after, note, ctx_.staffId, ctx_.now);
  }

 private:
  data::DbHandle& tx_;
  const FixContext& ctx_;
  std::string check_;
};

// Walks the misdated entries found on this handle and moves each to its local date, logging the
// old and the new one.
FixOutcome fixJournalDay(data::DbHandle& tx, const FixContext& ctx) {
  FixOutcome o;
  Fixer fixer(tx, ctx, "journal_day");
  for (const books::MisdatedEntry& e : books::findMisdatedEntries(tx, ctx.businessId)) {
    // A locked entry is skipped whatever was confirmed. `breakSignOffs` only opens the way for
    // entries that are held back by a sign-off alone.
    if (e.locked || (e.signOff && !ctx.breakSignOffs)) {
      ++o.skipped;
      continue;
    }
    // The date that was found is part of the condition. An entry found on the 4th that belongs on
    // the 5th is updated only while it still says the 4th; a second run matches no row and logs
    // nothing.
    const auto done = tx.run("UPDATE journal_entry SET date = ?2 WHERE id = ?1 AND date = ?3", {e.id, e.localDate, e.date});
    // The kept day totals follow the entry's new date by themselves.
    if (done.rowsAffected == 0) continue;
    // This row is what counts the sign-off broken from now on.
    fixer.log("journal_entry", e.id, json{{"date", e.date}}, json{{"date", e.localDate}},
              e.source + " posted on the UTC day" +
                  (e.signOff ? ", confirmed into the reconciliation of " + e.signOff->accountCode + " signed off to " +
                                   e.signOff->asAt
                             : std::string()));
    ++o.fixed;
  }
  return o;
}

// Keeps the payments in the order given and answers an empty array for none. It builds the fiscal
// JSON type so the result can be set straight into the parsed receipt.
fiscal::JsonValue paymentsJson(const std::vector<fiscal::ReceiptPayment>& payments) {
  fiscal::JsonValue out = fiscal::JsonValue::array();
  for (const auto& p : payments) {
    fiscal::JsonValue pay = fiscal::JsonValue::object();
    pay.add("moneyTypeCode", fiscal::JsonValue::string(std::string(fiscal::moneyTypeName(p.moneyTypeCode))));
    pay.add("paymentAmount", fiscal::JsonValue::number(fiscal::unitsOfMinor(p.paymentAmountCents)));
    out.push(std::move(pay));
  }
  return out;
}

// Rebuilds the payments from the sale's own payment rows, replaces that one field in the stored
// payload and writes the document back. The receipt's total is taken as given; the payments are
// fitted to it.
FixOutcome fixReceiptPayments(data::DbHandle& tx, const FixContext& ctx) {
  FixOutcome o;
  Fixer fixer(tx, ctx, "receipt_payments");
  for (const books::ReceiptPaymentFault& f : books::findReceiptPaymentFaults(tx, ctx.businessId)) {
    if (!f.correctable) {
      ++o.skipped;
      continue;
    }
    const auto row = tx.queryOne("SELECT payload_json FROM fiscal_receipt WHERE id = ?1", {f.id});
    if (!row) continue;
    // This exact text is compared again in the update, so a payload rewritten since this read is
    // not overwritten.
    const std::string payload = row->text("payload_json");
    auto doc = fiscal::parseJson(payload);
    // A payload that does not parse to an object is passed over and counted as neither fixed nor
    // skipped.
    if (!doc || !doc->isObject()) continue;
    std::vector<fiscal::TenderPayment> tenders;
    // The base currency amount wins where there is one: a row with amount 2000 and amount_base
    // 36000 enters as 36000, and with a null amount_base as 2000. Ordering by rowid gives the same
    // list for the same rows.
    for (const auto& p : tx.query("SELECT method, COALESCE(amount_base, amount) AS amount FROM payment "
                                  "WHERE sale_id = ?1 ORDER BY rowid",
                                  {f.saleId})) {
      tenders.push_back({p.text("method"), p.integer("amount")});
    }
    const fiscal::JsonValue* old = doc->find("receiptPayments");
    // Written out before `set` below, because `old` points into the document that `set` changes. A
    // payload without the field is logged as null.
    const std::string before = old ? old->write() : std::string("null");
    fiscal::JsonValue rebuilt = paymentsJson(fiscal::receiptPaymentsFor(tenders, f.totalCents));
    // Taken before `rebuilt` is moved into the document, after which its content can no longer be
    // relied on.
    const std::string after = rebuilt.write();
    doc->set("receiptPayments", std::move(rebuilt));
    // Only a receipt still unsent, and still as it was read, is changed.
    const auto done = tx.run(
        "UPDATE fiscal_receipt SET payload_json = ?2 WHERE id = ?1 AND payload_json = ?3 "
        "AND status IN ('pending', 'queued', 'rejected')",
        {f.id, doc->write(), payload});
    // No row changed means the receipt left the unsent states or its payload differs from what was
    // read, so it is counted as left for a person.
    if (done.rowsAffected == 0) {
      ++o.skipped;
      continue;
    }
    // Both parts are JSON text already, so joining them inside braces gives a valid object without
    // parsing them again.
    fixer.logRaw("fiscal_receipt", f.id, "{\"receiptPayments\":" + before + "}", "{\"receiptPayments\":" + after + "}",
                 f.invoiceNo + ": payments rebuilt to add up to the receipt total (RCPT039); not part of the signed hash");
    ++o.fixed;
  }
  return o;
}

// Needs an open branch, and looks only at that branch's stock.
FixOutcome fixStockQuantity(data::DbHandle& tx, const FixContext& ctx) {
  FixOutcome o;
  Fixer fixer(tx, ctx, "stock_quantity");
  for (const books::StockDrift& d : books::findStockDrift(tx, *ctx.branchId)) {
    // The quantity is brought into line through the layer service, not set here. The log row uses
    // the two figures from the search, which was made before this call.
    stock::StockLayerService(tx).syncQuantity(d.productId, *ctx.branchId);
    fixer.log("inventory", d.productId, json{{"quantity_on_hand_milli", d.shownMilli}},
              json{{"quantity_on_hand_milli", d.layersMilli}}, d.productName);
    ++o.fixed;
  }
  return o;
}

// Each product's opening stock the books never took in is posted as it would have been when it
// went on the shelf: Inventory against Owner's Capital, on that day, in the branch. Only while
// the shelves exceed the books by at least all of it, so nothing is taken in twice.
FixOutcome fixStockBooks(data::DbHandle& tx, const FixContext& ctx) {
  FixOutcome o;
  Fixer fixer(tx, ctx, "stock_books");
  const books::ShelvesAgainstBooks found = books::findShelvesAgainstBooks(tx, ctx.businessId, *ctx.branchId);
  std::int64_t unbooked = 0;
  for (const auto& u : found.unbooked) unbooked += u.valueMinor;
  // All or nothing. With shelves at 50000 and the ledger at 38000 the gap is 12000: unbooked stock
  // of 10000 goes on to be posted, while 15000 is more than the gap, so every item is skipped and
  // nothing is posted.
  if (unbooked > found.shelvesMinor - found.ledgerMinor) {
    o.skipped = static_cast<std::int64_t>(found.unbooked.size());
    return o;
  }
  const std::set<std::string> locks = books::lockedMonths(tx, ctx.businessId);
  books::AccountingService accounting(tx);
  for (const books::UnbookedOpeningStock& u : found.unbooked) {
    // The first seven characters of the date are its year and month, the form the locked months
    // are compared in. Only the items in a locked month are skipped; the rest are still posted.
    if (locks.count(u.date.substr(0, 7)) > 0) {
      ++o.skipped;
      continue;
    }
    const std::string entryId = accounting.post(
        books::openingStockJournal({u.productId, u.productName, u.date, ctx.branchId, u.valueMinor}), ctx.businessId,
        ctx.staffId);
    // The log row points at the new journal entry, not at the product, so the posting can be
    // traced from the correction.
    fixer.log("journal_entry", entryId, json{{"inventory_minor", 0}}, json{{"inventory_minor", u.valueMinor}},
              u.productName + ": opening stock of " + data::formatMinor(u.valueMinor) + " taken into Inventory");
    ++o.fixed;
  }
  return o;
}

// Each cost's unclaimable VAT is moved from VAT Input to the account the cost went to, on the
// cost's day, and the cost is marked as not claiming it, which is what keeps it from being moved
// twice.
FixOutcome fixInputVat(data::DbHandle& tx, const FixContext& ctx) {
  FixOutcome o;
  Fixer fixer(tx, ctx, "input_vat");
  books::AccountingService accounting(tx);
  for (const books::UnclaimableInputVat& u : books::findUnclaimableInputVat(tx, ctx.businessId)) {
    // Deliveries are left for a person: the update below marks rows of `expense` only.
    if (u.locked || u.delivery) {
      ++o.skipped;
      continue;
    }
    // The mark is changed before anything is posted and decides who goes on. Only the run that
    // turns 1 into 0 reaches the posting, so the VAT cannot be moved a second time.
    if (tx.run("UPDATE expense SET vat_claimable = 0 WHERE id = ?1 AND vat_claimable = 1", {u.id}).rowsAffected != 1) {
      continue;
    }
    books::JournalDraft d;
    d.date = u.date;
    d.memo = "VAT without the supplier's VAT number: " + u.label;
    d.source = "adjustment";
    d.source_id = u.id;
    // The result is dereferenced without a test because the update just above changed this very
    // row, so it exists on this handle.
    d.branch_id = tx.queryOne("SELECT branch_id FROM expense WHERE id = ?1", {u.id})->optText("branch_id");
    // Equal amounts on both sides keep the entry balanced: VAT of 1500 debits the cost's account
    // by 1500 and credits 1300 by 1500.
    d.lines = {books::debitLine(u.accountCode, u.vatMinor), books::creditLine("1300", u.vatMinor)};
    const std::string entryId = accounting.post(d, ctx.businessId, ctx.staffId);
    fixer.log("expense", u.id, json{{"vat_claimable", 1}},
              json{{"vat_claimable", 0}, {"entry_id", entryId}},
              u.label + ": " + data::formatMinor(u.vatMinor) + " of VAT moved from VAT Input to " + u.accountCode);
    ++o.fixed;
  }
  return o;
}

// One fault can need a supplier, a way of payment or both. The two repairs are guarded separately
// but gathered into one before and after pair, so a record gets one log row and counts once.
FixOutcome fixPurchaseRecords(data::DbHandle& tx, const FixContext& ctx) {
  FixOutcome o;
  Fixer fixer(tx, ctx, "purchase_records");
  stock::SupplierService suppliers(tx);
  for (const books::PurchaseFault& f : books::findPurchaseFaults(tx, ctx.businessId)) {
    if (f.ambiguous) {
      ++o.skipped;
      continue;
    }
    json before = json::object(), after = json::object();
    if (f.supplierName) {
      const std::string supplierId = suppliers.supplierForName(ctx.businessId, *f.supplierName, f.supplierVat, std::nullopt);
      // A table name cannot be bound as a parameter, so the statement is chosen from two fixed
      // texts. Both fill in a supplier only where none is set.
      const std::string sql = f.table == "expense"
                                  ? "UPDATE expense SET supplier_id = ?2 WHERE id = ?1 AND supplier_id IS NULL"
                                  : "UPDATE goods_receipt SET supplier_id = ?2 WHERE id = ?1 AND supplier_id IS NULL";
      if (tx.run(sql, {f.id, supplierId}).rowsAffected > 0) {
        before["supplier_id"] = nullptr;
        after["supplier_id"] = supplierId;
      }
    }
    // Only goods receipts have their way of payment corrected here; for an expense `shouldBe` is
    // ignored.
    if (f.shouldBe && f.table == "goods_receipt") {
      // A null or empty paid_from is compared as 'payable'. A row holding '' therefore matches a
      // found value of 'payable', where a plain comparison would never change it.
      const auto done = tx.run(
          "UPDATE goods_receipt SET paid_from = ?2 WHERE id = ?1 AND COALESCE(NULLIF(paid_from, ''), 'payable') = ?3",
          {f.id, *f.shouldBe, f.paidFrom});
      if (done.rowsAffected > 0) {
        before["paid_from"] = f.paidFrom;
        after["paid_from"] = *f.shouldBe;
      }
    }
    // Neither update matched a row, so there is nothing to log or count.
    if (after.empty()) continue;
    fixer.log(f.table, f.id, before, after, f.label + ": corrected from its ledger entry");
    ++o.fixed;
  }
  return o;
}

FixOutcome fixProjectInvoice(data::DbHandle& tx, const FixContext& ctx) {
  FixOutcome o;
  Fixer fixer(tx, ctx, "project_invoice");
  for (const books::ProjectNotInvoiced& p : books::findProjectsNotInvoiced(tx, ctx.businessId)) {
    // The empty sale_id is the guard: once a project is linked to a sale, a later run leaves it
    // alone. A null version counts as 0 and becomes 1.
    const auto done = tx.run(
        "UPDATE project SET sale_id = ?2, status = 'invoiced', customer_id = ?3, updated_at = ?4, updated_by = ?5, "
        "version = COALESCE(version, 0) + 1 WHERE id = ?1 AND sale_id IS NULL",
        {p.id, p.saleId, data::optionalValue(p.customerId), ctx.now, data::optionalValue(ctx.staffId)});
    if (done.rowsAffected == 0) continue;
    fixer.log("project", p.id, json{{"sale_id", nullptr}, {"status", p.status}},
              json{{"sale_id", p.saleId},
                   {"status", "invoiced"},
                   {"customer_id", p.customerId ? json(*p.customerId) : json(nullptr)}},
              p.number);
    ++o.fixed;
  }
  return o;
}

// Called once a check has been matched to its function, so the keys here must stay the same as the
// ids in applyDataFixAction; an id missing here gives a message with no title. sale_customer has
// an entry but builds its own title.
std::string checkTitle(const std::string& checkId) {
  static const std::map<std::string, std::string, std::less<>> titles = {
      {"journal_day", "Entries dated the day before"},
      {"receipt_payments", "Fiscal receipts whose payments do not add up"},
      {"sale_customer", "Sales owed by nobody"},
      {"stock_quantity", "Stock quantities out of step"},
      {"stock_books", "Stock the books never took in"},
      {"purchase_records", "Purchases recorded without their supplier or how they were paid"},
      {"input_vat", "VAT claimed without the supplier's VAT number"},
      {"project_invoice", "Projects invoiced but still waiting for the deposit"},
  };
  const auto found = titles.find(checkId);
  return found == titles.end() ? std::string() : found->second;
}

// With 3 fixed and 1 skipped the text reads "3 put right, 1 left for a person" after the title.
// The second part is dropped when nothing was skipped.
std::string doneMessage(const std::string& title, const FixOutcome& o) {
  std::string text = title + ": " + std::to_string(o.fixed) + " put right";
  if (o.skipped > 0) text += ", " + std::to_string(o.skipped) + " left for a person";
  return text + ". Each is in the corrections log and on the audit trail.";
}

// The people found holding one PIN between them (found when it was typed for an approval, since
// salted hashes cannot be compared). Only they can choose new PINs, so nothing is put right here.
books::DataCheck sharedPinCheck(data::DbHandle& db, const std::string& businessId) {
  // Starts as "ok" with no items; the state and the guidance change only when somebody is found
  // sharing.
  books::DataCheck c{"shared_pins", "People who share a PIN",
                     "A PIN is how the till knows who approves a discount, a void or a refund. While two people hold "
                     "the same one, it approves nothing, and either of them could log in as the other.",
                     "ok", {}, std::nullopt, std::nullopt};
  for (const state::SharedPinHolder& h : state::sharedPins(db, businessId)) {
    std::string others;
    for (std::size_t i = 0; i < h.sharesWith.size(); ++i) {
      // The last name is joined with "and", the earlier ones with commas: three names read "A, B
      // and C", two read "A and B", and one stands alone.
      if (i > 0) others += i + 1 == h.sharesWith.size() ? " and " : ", ";
      others += h.sharesWith[i];
    }
    c.items.push_back({h.id, h.name, "has the same PIN as " + others, std::nullopt});
  }
  if (!c.items.empty()) {
    c.state = "attention";
    c.guidance = "Give each of them a PIN of their own on the Users screen.";
  }
  return c;
}

}  // namespace

// Refuses without a business, fills the context, then either puts one sale on a customer's account
// or runs one check's correction over all it finds. The request supplies ids and a confirmation,
// not the values to correct, which are found again from the database.
json applyDataFixAction(state::Store& store, const json& arguments) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return dataHealthRefused(DATA_HEALTH_NO_BUSINESS);
  const json& request = args::at(arguments, 0);
  const std::string check = args::textOr(request, "check");
  // `breakSignOffs` is not given here and keeps its default of false until the confirmation is
  // examined below.
  FixContext ctx{*businessId, std::nullopt, std::nullopt, base::toIsoInstant(store.clock().now())};
  if (st->loaded().branch) ctx.branchId = st->loaded().branch->id;
  if (st->currentStaff) ctx.staffId = st->currentStaff->id;
  ctx.breakSignOffs = books::signOffBreakConfirmed(st->currentStaff, request).has_value();

  // Handled apart from the others because a person has to name the sale and the customer; the rest
  // need only the check's id.
  if (check == "sale_customer") {
    const std::string saleId = args::textOr(request, "saleId");
    const std::string customerId = args::textOr(request, "customerId");
    return st->ctx->db().transaction([&](data::DbHandle& tx) -> json {
      // Looked up again inside the transaction, since the sale may have been paid or put on an
      // account after the screen was filled.
      const auto sale = books::saleOwedByNobody(tx, ctx.businessId, saleId);
      if (!sale) return dataHealthRefused(NO_LONGER_OWED);
      // Matching the business as well as the id keeps a sale from being put on the account of
      // another business's customer.
      const auto customer = tx.queryOne("SELECT id, name FROM customer WHERE id = ?1 AND business_id = ?2",
                                        {customerId, ctx.businessId});
      if (customerId.empty() || !customer) return dataHealthRefused(CHOOSE_CUSTOMER);
      const std::string name = customer->text("name");
      if (tx.run("UPDATE sale SET customer_id = ?2 WHERE id = ?1 AND customer_id IS NULL", {saleId, customerId})
              .rowsAffected == 0) {
        return dataHealthRefused(NO_LONGER_OWED);
      }
      // `sale` was read before the update, so the amount owed in the note is the total less what
      // was paid at that moment: 10000 with 4000 paid gives 6000.
      Fixer(tx, ctx, "sale_customer")
          .log("sale", saleId, json{{"customer_id", nullptr}},
               json{{"customer_id", customerId}, {"customer_name", name}},
               sale->receiptNo + ": owing " + data::formatMinor(sale->totalCents - sale->paidCents) + ", now on " +
                   name + "'s account");
      return json{{"ok", true},
                  {"fixed", 1},
                  {"skipped", 0},
                  {"message", doneMessage(sale->receiptNo + ", " + sale->localDate + " put on an account", {1, 0})}};
    });
  }

  // Stays null when no id matches, which is how an unknown check is refused. The shared PINs check
  // ends there too, as it has no correction. A new correction needs a line here and a title in
  // checkTitle.
  FixOutcome (*fix)(data::DbHandle&, const FixContext&) = nullptr;
  if (check == "journal_day") fix = fixJournalDay;
  if (check == "receipt_payments") fix = fixReceiptPayments;
  if (check == "stock_quantity") fix = fixStockQuantity;
  if (check == "stock_books") fix = fixStockBooks;
  if (check == "purchase_records") fix = fixPurchaseRecords;
  if (check == "input_vat") fix = fixInputVat;
  if (check == "project_invoice") fix = fixProjectInvoice;
  if (!fix) return dataHealthRefused(NO_SUCH_CHECK);
  // Tested before the transaction starts, because both functions dereference the branch.
  if ((check == "stock_quantity" || check == "stock_books") && !ctx.branchId) return dataHealthRefused(NO_BRANCH);
  // The whole run shares one transaction, whatever the number of items.
  const FixOutcome o = st->ctx->db().transaction([&](data::DbHandle& tx) { return fix(tx, ctx); });
  // Asked for only after the transaction has returned, so the store does not reload quantities
  // while they are still being changed.
  if (check == "stock_quantity") store.call("refreshInventory");
  return json{{"ok", true}, {"fixed", o.fixed}, {"skipped", o.skipped}, {"message", doneMessage(checkTitle(check), o)}};
}

// Takes today from the store's clock as a local date, the day both ledger comparisons are made
// for.
json dataHealthAction(state::Store& store, const json&) {
  const auto st = store.state();
  return dataHealthFor(*st, data::localDate(store.clock().now()));
}

// Opens no transaction of its own: pass the handle the change was made on, or the log row and the
// change can part ways. The before and after texts are stored as given, so they must already be
// JSON.
void recordCorrection(data::DbHandle& db, const std::string& businessId, const std::string& checkId,
                      const std::string& targetTable, const std::string& targetId, const std::string& beforeJson,
                      const std::string& afterJson, const std::string& note, const std::optional<std::string>& staffId,
                      const std::string& appliedAt) {
  db.run("INSERT INTO data_correction (id, business_id, check_id, target_table, target_id, before_json, after_json, "
         "note, applied_at, applied_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
         {data::newId(), businessId, checkId, targetTable, targetId, beforeJson, afterJson, note, appliedAt,
          data::optionalValue(staffId)});
}

json dataCheckJson(const books::DataCheck& c) {
  // Made an array from the start, so a check with no items answers [] and not null.
  json items = json::array();
  for (const auto& i : c.items) items.push_back(itemJson(i));
  return json{{"id", c.id},
              {"title", c.title},
              {"why", c.why},
              {"state", c.state},
              {"items", std::move(items)},
              {"fixLabel", c.fixLabel ? json(*c.fixLabel) : json(nullptr)},
              {"guidance", c.guidance ? json(*c.guidance) : json(nullptr)}};
}

json dataHealthFor(const state::StoreState& st, const std::string& today) {
  const auto businessId = st.businessId();
  if (!st.ctx || !businessId) return nullptr;
  data::DbHandle& db = st.ctx->db();
  // May stay empty; the checks are still run without a branch.
  std::optional<std::string> branchId;
  if (st.loaded().branch) branchId = st.loaded().branch->id;
  json checks = json::array();
  for (const auto& c : books::runDataChecks(db, *businessId, branchId)) checks.push_back(dataCheckJson(c));
  // Added by hand after the others because it is built from the login state's findings, not by
  // runDataChecks.
  checks.push_back(dataCheckJson(sharedPinCheck(db, *businessId)));
  json customers = json::array();
  // A customer whose `active` is null counts as active. Names are sorted without regard to case,
  // and the id settles equal names so the order stays the same between calls.
  for (const auto& r : db.query("SELECT id, name FROM customer WHERE business_id = ?1 AND COALESCE(active, 1) = 1 "
                                "ORDER BY name COLLATE NOCASE, id",
                                {*businessId})) {
    customers.push_back(json{{"id", r.text("id")}, {"name", r.text("name")}});
  }
  // `debtors` and `creditors` are worked out separately, and either can be null while the other
  // has an answer.
  return json{{"checks", std::move(checks)},
              {"customers", std::move(customers)},
              {"debtors", ledgerAgreement(db, *businessId, true, today)},
              {"creditors", ledgerAgreement(db, *businessId, false, today)}};
}

}  // namespace kestro::shell
