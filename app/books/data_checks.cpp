/*
 * Searches a business's stored records for known inconsistencies and describes each kind as a
 * DataCheck with items, a state and guidance. runDataChecks calls one check function per kind;
 * nearly all of these take their rows from a find function, which holds the SQL, and add the
 * wording. A check starts as "ok" and becomes "fixable" when something found can be repaired, or
 * "attention" when what was found is left for a person. An item's blockedBy gives the reason it is
 * held back. The queries here only select, so running the checks repairs nothing.
 */
#include "app/books/data_checks.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <map>
#include <tuple>

#include "app/books/accounting_service.h"
#include "base/civil_time.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/speed_structures.h"
#include "app/data/quantity.h"
#include "app/fiscal/receipt.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::books {

namespace {

std::string firstEight(std::string_view id) { return std::string(id.substr(0, 8)); }

// The glue depends on there being text already, not on the position, so empty parts at the start
// leave no stray separator.
std::string dataChecksJoined(const std::vector<std::string>& parts, std::string_view glue) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += glue;
    out += p;
  }
  return out;
}

bool blank(const std::optional<std::string>& text) { return !text || base::trim(*text).empty(); }

// "HH:MM:SS" of a number of seconds into a day.
std::string clockText(std::int64_t seconds) {
  // Meant for 0 to 86399, which gives exactly eight characters; findMisdatedEntries compares the
  // result as text with the time part of created_at, so the leading zeros matter. 79200 becomes
  // "22:00:00".
  char out[16];
  std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return out;
}

// The UTC times of day at which the shop's day can differ from the UTC day: from `late` to
// midnight where the zone is ahead of UTC, from midnight to `early` where it is behind. The
// zone's offsets are sampled twice a month over the years any till has run in, which finds
// every summer time and every change of offset a zone has made since.
struct DayEdges {
  // These defaults make both text comparisons fail: "99" sorts after every hour, and "00" is the
  // beginning of "00:00:00", so even midnight does not sort before it. A zone that never leaves
  // UTC therefore selects nothing by time of day.
  std::string late = "99";   // no UTC time is as late
  std::string early = "00";  // nor as early
};
// Keeps the largest and smallest offset seen over the whole range. In a zone two hours ahead, 7200
// gives 86400 - 7200 = 79200, so late is "22:00:00": from then on the shop is already in its next
// day. The edges only narrow the search; findMisdatedEntries still works out the local day of each
// entry it gets.
DayEdges dayEdges() {
  long most = 0, least = 0;
  for (int year = 1990; year <= 2060; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day : {1, 16}) {
        const std::int64_t days = base::civil::daysFromCivil({year, month, day});
        // Noon UTC of the sampled day. localtime_r answers for the time zone of the running
        // process, so the edges follow that zone and not anything stored for the business.
        const std::time_t at = static_cast<std::time_t>(days * 86400 + 43200);
        std::tm fields{};
        localtime_r(&at, &fields);
        most = std::max(most, fields.tm_gmtoff);
        least = std::min(least, fields.tm_gmtoff);
      }
    }
  }
  DayEdges e;
  if (most > 0) e.late = clockText(86400 - std::min<long>(most, 86399));
  if (least < 0) e.early = clockText(std::min<long>(-least, 86399));
  return e;
}

// An entry from another source, such as 'expense' or 'opening', is not examined by this check. The
// text is spliced into the SQL as it stands, so it has to remain a constant.
constexpr const char* JOURNAL_DAY_SOURCES = "('sale', 'refund', 'void', 'adjustment', 'purchase')";

DataCheck journalDayCheck(data::DbHandle& db, const std::string& businessId) {
  DataCheck c{"journal_day", "Entries dated the day before",
              "Versions before 1.8.9 dated anything posted between midnight and 02:00 on the day before, and on the "
              "first of a month in the month before, so monthly figures were out by those sales.",
              "ok", {}, "Re-date them to the shop's day", std::nullopt};
  std::int64_t locked = 0, signedOff = 0;
  for (const MisdatedEntry& e : findMisdatedEntries(db, businessId)) {
    DataCheckItem item{e.id, e.source + ": " + (blank(e.memo) ? firstEight(e.id) : *e.memo),
                       "dated " + e.date + ", should be " + e.localDate, std::nullopt};
    // The lock is tested first, so an entry that is both locked and signed off counts once. That
    // keeps locked + signedOff from exceeding the number of items, which the state below depends
    // on.
    if (e.locked) {
      item.blockedBy = "In a month the practice has locked";
      ++locked;
    } else if (e.signOff) {
      item.blockedBy = redatingReachesSignOff(e);
      ++signedOff;
    }
    c.items.push_back(std::move(item));
  }
  if (!c.items.empty()) {
    // One entry not held back is enough. With three items, one locked and one signed off, 2 < 3
    // gives "fixable"; with all three held back it is "attention".
    c.state = locked + signedOff < static_cast<std::int64_t>(c.items.size()) ? "fixable" : "attention";
  }
  std::string guidance;
  if (locked > 0) {
    guidance = std::to_string(locked) +
               " fall in a month the practice has locked. They are left for the practitioner, who can reopen the "
               "month first.";
  }
  if (signedOff > 0) {
    if (!guidance.empty()) guidance += " ";
    guidance += std::to_string(signedOff) +
                " reach into a signed-off bank reconciliation. They are left for a person: somebody who may do the "
                "accounting can confirm them, which breaks that sign-off, and the account is then reconciled again.";
  }
  if (!guidance.empty()) c.guidance = guidance;
  return c;
}

DataCheck receiptPaymentsCheck(data::DbHandle& db, const std::string& businessId) {
  DataCheck c{"receipt_payments", "Fiscal receipts whose payments do not add up",
              "Versions before 1.8.8 declared the note the customer handed over rather than the amount due, so a "
              "receipt with change declared more than its total. ZIMRA grades that as an error (RCPT039), which stops "
              "the fiscal day closing.",
              "ok", {}, "Rebuild the payments on the receipts not yet sent", std::nullopt};
  std::int64_t sent = 0;
  bool anyCorrectable = false;
  for (const ReceiptPaymentFault& r : findReceiptPaymentFaults(db, businessId)) {
    DataCheckItem item{r.id, r.invoiceNo + " (" + r.receiptType + ", " + r.status + ")",
                       "total " + data::formatMinor(r.totalCents) + ", payments declared " +
                           data::formatMinor(r.declaredCents),
                       std::nullopt};
    if (r.correctable) {
      anyCorrectable = true;
    } else {
      item.blockedBy = "Already sent to ZIMRA, so it cannot be changed";
      ++sent;
    }
    c.items.push_back(std::move(item));
  }
  // A single correctable receipt makes the check "fixable", even when others in the list have to
  // stay as they are.
  if (!c.items.empty()) c.state = anyCorrectable ? "fixable" : "attention";
  if (sent > 0) {
    c.guidance = std::to_string(sent) +
                 " were already sent and cannot be changed. If a fiscal day will not close because of them, it is "
                 "closed at the ZIMRA portal, but only once nothing is left waiting in the queue, or the waiting "
                 "receipts are lost.";
  }
  return c;
}

DataCheck saleCustomerCheck(data::DbHandle& db, const std::string& businessId) {
  DataCheck c{"sale_customer", "Sales owed by nobody",
              "A sale not fully paid with no customer on it puts the unpaid part in Trade Receivables owed by no one, "
              "so the customer accounts never agree with the books.",
              "ok", {}, "Name the customer who owes it", std::nullopt};
  for (const SaleOwedByNobody& s : findSalesOwedByNobody(db, businessId)) {
    // The finder returns only sales paid below their total, so the amount owing is above zero:
    // 5000 with 2000 paid shows 3000 owing, in minor units.
    c.items.push_back({s.id, s.receiptNo + ", " + s.localDate,
                       data::formatMoney(s.totalCents, s.currency) + ", paid " +
                           data::formatMoney(s.paidCents, s.currency) + ", owing " +
                           data::formatMoney(s.totalCents - s.paidCents, s.currency),
                       std::nullopt});
  }
  if (!c.items.empty()) c.state = "fixable";
  return c;
}

DataCheck stockQuantityCheck(data::DbHandle& db, const std::optional<std::string>& branchId) {
  DataCheck c{"stock_quantity", "Stock quantities out of step",
              "The quantity on hand is a copy of the stock layers it was bought in. Where the copy disagrees, the till "
              "shows one quantity and the books value another.",
              "ok", {}, "Set them from the layers", std::nullopt};
  // Stock is kept by branch. Without one nothing is read and the state stays "ok", which then
  // means not examined rather than found in agreement.
  if (!branchId) return c;
  for (const StockDrift& d : findStockDrift(db, *branchId)) {
    c.items.push_back({d.productId, d.productName,
                       "showing " + data::formatQty(d.shownMilli) + ", the layers hold " + data::formatQty(d.layersMilli),
                       std::nullopt});
  }
  if (!c.items.empty()) c.state = "fixable";
  return c;
}

DataCheck stockBooksCheck(data::DbHandle& db, const std::string& businessId,
                          const std::optional<std::string>& branchId) {
  DataCheck c{"stock_books", "Stock the books never took in",
              "Opening stock typed on a new product, and the sample catalogue of a new shop, went on the shelf in "
              "earlier versions without a journal entry. Inventory in the books is then worth less than the stock "
              "layers, and the balance sheet leaves out what the shop owns.",
              "ok", {}, "Post their opening stock to Inventory", std::nullopt};
  if (!branchId) return c;
  const ShelvesAgainstBooks found = findShelvesAgainstBooks(db, businessId, *branchId);
  // Positive when the layers are worth more than the ledger. Layers of 50000 against a ledger of
  // 30000 differ by 20000: unbooked opening stock of 20000 explains it fully, 15000 explains part
  // of it and can still be posted, and 25000 is too much, so every item is held back. When the
  // ledger is the higher, the difference is negative and the items are held back as well.
  const std::int64_t difference = found.shelvesMinor - found.ledgerMinor;
  if (difference == 0) return c;
  std::int64_t unbooked = 0;
  for (const UnbookedOpeningStock& u : found.unbooked) unbooked += u.valueMinor;
  // Posting more than the shelves exceed the books by would make the books carry stock the
  // shop does not hold: part of it was taken in another way, such as under Opening Balances.
  const bool coveredElsewhere = unbooked > difference;
  // The months are read once for the whole list, and each item is then tested by the first seven
  // characters of its day.
  const std::set<std::string> locks = lockedMonths(db, businessId);
  bool anyFixable = false;
  for (const UnbookedOpeningStock& u : found.unbooked) {
    DataCheckItem item{u.productId, u.productName,
                       data::formatMinor(u.valueMinor) + " of opening stock at cost, put on the shelf " + u.date +
                           " with no journal",
                       std::nullopt};
    if (coveredElsewhere) {
      item.blockedBy = "Inventory already holds part of it, perhaps from Opening Balances; left for a person";
    } else if (locks.count(u.date.substr(0, 7)) > 0) {
      item.blockedBy = "In a month the practice has locked";
    } else {
      anyFixable = true;
    }
    c.items.push_back(std::move(item));
  }
  std::string guidance = "The stock layers hold " + data::formatMinor(found.shelvesMinor) +
                         " at cost, against Inventory " + data::formatMinor(found.ledgerMinor) + " in the ledger.";
  // Only an exact match, with none of it covered elsewhere, lets the text say that posting the
  // opening stock closes the gap. Any remainder gets the wording that sends a person to look for
  // it.
  if (found.unbooked.empty() || coveredElsewhere || unbooked != difference) {
    guidance +=
        " What opening stock does not explain is left for a person: look for stock valued into Inventory by hand, "
        "or counted without a journal.";
  } else {
    guidance += " Posting each product's opening stock against Owner's Capital, on the day it went on the shelf, "
                "brings the two into agreement.";
  }
  c.guidance = std::move(guidance);
  // The amounts can differ with no opening stock to blame. The list is then empty, yet the state
  // is "attention" and the guidance still gives both amounts.
  c.state = anyFixable ? "fixable" : "attention";
  return c;
}

DataCheck purchaseRecordsCheck(data::DbHandle& db, const std::string& businessId) {
  DataCheck c{"purchase_records", "Purchases recorded without their supplier or how they were paid",
              "Versions before 1.9 marked every delivery as bought on credit however it was paid, and linked none to a "
              "supplier, so the supplier accounts could not agree with Trade Payables. How each was paid is read from "
              "its own ledger entry, which was always right.",
              "ok", {}, "Correct them from the ledger", std::nullopt};
  bool anyClear = false;
  for (const PurchaseFault& f : findPurchaseFaults(db, businessId)) {
    DataCheckItem item{f.id, f.label, dataChecksJoined(f.details, "; "), std::nullopt};
    // An ambiguous purchase is held back whole, even when its missing supplier link is clear,
    // because the two faults share one item.
    if (f.ambiguous) {
      item.blockedBy = "More than one ledger entry matches; left for a person";
    } else {
      anyClear = true;
    }
    c.items.push_back(std::move(item));
  }
  if (!c.items.empty()) c.state = anyClear ? "fixable" : "attention";
  return c;
}

DataCheck inputVatCheck(data::DbHandle& db, const std::string& businessId) {
  DataCheck c{"input_vat", "VAT claimed without the supplier's VAT number",
              "VAT is claimed only against a tax invoice, which names the supplier's VAT number. Earlier versions "
              "put the VAT of a cost without one in VAT Input, so the books showed more VAT to claim than the return "
              "does.",
              "ok", {}, "Move their VAT into what they cost", std::nullopt};
  std::int64_t locked = 0;
  std::int64_t deliveries = 0;
  for (const UnclaimableInputVat& u : findUnclaimableInputVat(db, businessId)) {
    DataCheckItem item{u.id, u.label,
                       data::formatMinor(u.vatMinor) + " of VAT in VAT Input, belongs in " +
                           (u.delivery ? "what the stock cost" : u.accountCode + " " + u.accountName),
                       std::nullopt};
    // Deliveries are tested before locks, so one in a locked month is counted only as a delivery.
    // The two counts can then be added below without counting an item twice.
    if (u.delivery) {
      // Part of such stock may have sold since, at the cost it came in at: moving the VAT soundly
      // means raising what is left on the shelf and the cost of what sold, which only a person
      // who knows the delivery can do.
      item.blockedBy = "Goods received; left for a person";
      ++deliveries;
    } else if (u.locked) {
      item.blockedBy = "In a month the practice has locked";
      ++locked;
    }
    c.items.push_back(std::move(item));
  }
  const std::int64_t left = locked + deliveries;
  if (!c.items.empty()) c.state = left < static_cast<std::int64_t>(c.items.size()) ? "fixable" : "attention";
  std::vector<std::string> guidance;
  // True only when at least one item is a cost and not a delivery, since the sentence describes
  // the journal that moves a cost's VAT.
  if (static_cast<std::int64_t>(c.items.size()) > deliveries) {
    guidance.push_back(
        "Each is moved by a journal on the cost's own day, from VAT Input to the account the cost went to.");
  }
  if (locked > 0) {
    guidance.push_back(std::to_string(locked) +
                       " fall in a month the practice has locked and are left for the practitioner.");
  }
  if (deliveries > 0) {
    guidance.push_back("VAT on goods received is not moved here, since some of that stock may have sold since: "
                       "under Journal Entries, move it from VAT Input 1300 to Cost of Sales 5000 on the delivery's "
                       "day, which keeps the shelves in agreement with Inventory.");
  }
  if (!guidance.empty()) c.guidance = dataChecksJoined(guidance, " ");
  return c;
}

DataCheck projectInvoiceCheck(data::DbHandle& db, const std::string& businessId) {
  DataCheck c{"project_invoice", "Projects invoiced but still waiting for the deposit",
              "If the till stopped between issuing a project's invoice and marking the project, the project still "
              "asked for the deposit, and taking it again would have issued a second fiscal invoice for the same job.",
              "ok", {}, "Link them to their invoices", std::nullopt};
  for (const ProjectNotInvoiced& p : findProjectsNotInvoiced(db, businessId)) {
    c.items.push_back({p.id, p.number, "its estimate was invoiced; the project does not know it", std::nullopt});
  }
  if (!c.items.empty()) c.state = "fixable";
  return c;
}

// A blank number passes, as neither is required here. Both are tested independently, so one record
// can give two messages.
std::vector<std::string> taxNumberFailures(const std::optional<std::string>& tin, const std::optional<std::string>& vat) {
  std::vector<std::string> out;
  if (!blank(tin)) {
    const fiscal::FieldCheck check = fiscal::checkTin(base::trim(*tin));
    if (!check.ok) out.push_back(check.error);
  }
  if (!blank(vat)) {
    const fiscal::FieldCheck check = fiscal::checkVatNumber(base::trim(*vat));
    if (!check.ok) out.push_back(check.error);
  }
  return out;
}

DataCheck taxNumbersCheck(data::DbHandle& db, const std::string& businessId) {
  DataCheck c{"tax_numbers", "Tax numbers ZIMRA would reject",
              "A buyer's TIN must be 10 digits and a VAT number 9, or the buyer cannot go on a fiscal invoice; a "
              "supplier's VAT number is what supports an input tax claim.",
              "ok", {}, std::nullopt, std::nullopt};
  // A table name cannot be a bound parameter, so it is joined into the SQL; it comes only from
  // this fixed pair. A null active counts as active, and records with both numbers empty are
  // dropped in the query.
  for (const char* table : {"customer", "supplier"}) {
    const bool customers = std::string_view(table) == "customer";
    const std::string sql = std::string("SELECT id, name, tin, vat_number FROM ") + table +
                            " WHERE business_id = ?1 AND COALESCE(active, 1) = 1 "
                            "AND (TRIM(COALESCE(tin, '')) <> '' OR TRIM(COALESCE(vat_number, '')) <> '') ORDER BY name, id";
    for (const auto& r : db.query(sql, {businessId})) {
      const auto failures = taxNumberFailures(r.optText("tin"), r.optText("vat_number"));
      if (failures.empty()) continue;
      c.items.push_back({r.text("id"), std::string(customers ? "Customer " : "Supplier ") + r.text("name"),
                         dataChecksJoined(failures, "; "), std::nullopt});
    }
  }
  if (!c.items.empty()) {
    c.state = "attention";
    c.guidance = "Correct them on the Customers and Suppliers screens.";
  }
  return c;
}

// These four codes are the same ones the subquery in findPurchaseFaults looks for. Change both
// together: a code added only there would be found but give no answer here, and one added only
// here would never arrive.
std::optional<std::string> paidFromOfAccount(std::string_view code) {
  if (code == "1000") return "cash";
  if (code == "1010") return "bank";
  if (code == "1020") return "mobile";
  if (code == "2000") return "payable";
  return std::nullopt;
}

}  // namespace

std::set<std::string> lockedMonths(data::DbHandle& db, const std::string& businessId) {
  std::set<std::string> out;
  try {
    for (const auto& r : db.query("SELECT period FROM period_lock WHERE business_id = ?1", {businessId})) {
      const std::string period = r.text("period");
      // Only the month is kept, so "2024-03-31" and "2024-03" lock the same one, and a text too
      // short to hold a month is ignored. Callers look up the first seven characters of a date in
      // this set.
      if (period.size() >= 7) out.insert(period.substr(0, 7));
    }
  } catch (const std::exception&) {
    out.clear();  // an unreadable lock table locks nothing
  }
  return out;
}

namespace {

// Re-dating reaches a sign-off when either day is on or before it: out of a settled period or
// into one.
std::optional<SignedOffReconciliation> signOffReachedByRedating(data::DbHandle& db, const std::string& businessId,
                                                                const std::map<std::string, std::string>& signedOffTo,
                                                                const MisdatedEntry& e) {
  // With no sign-offs at all, no entry needs its lines read. Otherwise the lines are compared with
  // the latest sign-offs first, and only an entry that appears to reach one goes on to
  // signOffReachedBy.
  if (signedOffTo.empty()) return std::nullopt;
  JournalDraft lines;
  // The earlier day is enough to test, since a sign-off that covers either day covers that one.
  // For an entry moving from 2024-03-31 to 2024-04-01, a sign-off to 2024-03-31 is reached
  // although the new day lies after it. In a zone behind UTC the earlier day is the local one.
  lines.date = std::min(e.date, e.localDate);
  bool reaches = false;
  for (const auto& l : db.query("SELECT DISTINCT a.code FROM journal_line l JOIN account a ON a.id = l.account_id "
                                "WHERE l.entry_id = ?1",
                                {e.id})) {
    const std::string code = l.text("code");
    const auto found = signedOffTo.find(code);
    if (found != signedOffTo.end() && found->second >= lines.date.substr(0, 10)) reaches = true;
    // The draft is only a question put to signOffReachedBy, made of a date and account codes, and
    // is not posted here; hence the zero amounts. Every account of the entry goes in, not just the
    // one that matched.
    lines.lines.push_back(debitLine(code, 0));
  }
  return reaches ? signOffReachedBy(db, businessId, lines) : std::nullopt;
}

}  // namespace

std::string redatingReachesSignOff(const MisdatedEntry& e) {
  // The entry must have its signOff set, because reading an empty optional is undefined.
  // journalDayCheck calls this only after testing it.
  const SignedOffReconciliation& s = *e.signOff;
  return "Re-dating it to " + data::formatDate(e.localDate) + " reaches into the reconciliation of " +
         signedOffAccount(s) + " signed off to " + data::formatDate(s.asAt) + signedOffByOn(s) +
         "; left for a person, unless somebody who may do the accounting confirms it, " + SIGN_OFF_REFUSAL_ENDING;
}

// Works in two stages: SQL gathers candidates by the time of day or the offset in created_at, then
// the loop turns each into an instant and keeps those whose stored date is the UTC day and not the
// local one. The lock and sign-off facts are added only to those kept.
std::vector<MisdatedEntry> findMisdatedEntries(data::DbHandle& db, const std::string& businessId) {
  const DayEdges edges = dayEdges();
  const std::set<std::string> locks = lockedMonths(db, businessId);
  // Times written in UTC are found by the time of day at which the days can differ; the few
  // written with an offset are read as instants one by one.
  const std::string head =
      "SELECT id, source, memo, date, created_at FROM journal_entry WHERE business_id = ?1 AND ";
  const std::string tail = std::string(" AND source IN ") + JOURNAL_DAY_SOURCES;
  data::Rows rows;
  auto add = [&](const std::string& where, const data::Params& params) {
    for (auto& r : db.query(head + where + tail, params)) rows.push_back(std::move(r));
  };
  // Takes late entries that were given the UTC day. In a zone two hours ahead, one created at
  // 2024-03-31T22:30:00Z and dated 2024-03-31 is picked, and its local day is 2024-04-01. The
  // second query does the same for the early hours of zones behind UTC.
  add("substr(created_at, 12, 8) >= ?2 AND substr(created_at, -1) = 'Z' AND date = substr(created_at, 1, 10)",
      {businessId, edges.late});
  add("substr(created_at, 12, 8) < ?2 AND substr(created_at, -1) = 'Z' AND date = substr(created_at, 1, 10)",
      {businessId, edges.early});
  // The few with an offset through their own index, which the planner passes over for a walk
  // of every entry of the business; without it, that walk.
  const std::string zoned = "instr(created_at, 'T') > 0 AND substr(created_at, -1) <> 'Z'";
  // SQLite refuses a statement whose INDEXED BY names an index that does not exist. That failure
  // comes before any row is added, so the fallback in the catch does not list entries twice.
  try {
    for (auto& r : db.query("SELECT id, source, memo, date, created_at FROM journal_entry INDEXED BY "
                            "speed_journal_entry_time_of_day_zoned WHERE business_id = ?1 AND " + zoned + tail,
                            {businessId})) {
      rows.push_back(std::move(r));
    }
  } catch (const std::exception&) {
    add(zoned, {businessId});
  }

  // Each account's latest sign-off, read once: most shops' misdated entries reach none.
  std::map<std::string, std::string> signedOffTo;
  // The latest sign-off of each account is enough for the first test: a day after it is also after
  // all the earlier ones. Reconciliations not completed, or without an account or day, are
  // ignored.
  for (const auto& r : db.query("SELECT account_code, MAX(as_at) AS as_at FROM bank_reconciliation WHERE business_id = "
                                "?1 AND completed_at IS NOT NULL AND account_code IS NOT NULL AND as_at IS NOT NULL "
                                "GROUP BY account_code",
                                {businessId})) {
    signedOffTo[r.text("account_code")] = r.text("as_at");
  }
  std::vector<MisdatedEntry> out;
  for (const auto& r : rows) {
    const std::string createdAt = r.text("created_at");
    if (createdAt.find('T') == std::string::npos) continue;
    const auto ms = base::instantMillis(createdAt);
    if (!ms) continue;
    const std::string utcDay = base::toIsoInstant(*ms).substr(0, 10);
    const std::string date = r.text("date");
    // For times with an offset this is the first test of the date, as their query does not compare
    // it. An entry dated on some day other than its UTC day does not fit this fault and is left
    // alone.
    if (date != utcDay) continue;
    const std::string local = data::localDate(*ms);
    if (local == date) continue;
    MisdatedEntry e{r.text("id"), r.text("source"), r.optText("memo"), date, local, false, std::nullopt};
    // Re-dating takes the entry out of one month and puts it into the other, so a lock on either
    // holds it back. Moving 2024-03-31 to 2024-04-01 touches both 2024-03 and 2024-04.
    e.locked = locks.count(date.substr(0, 7)) > 0 || locks.count(local.substr(0, 7)) > 0;
    e.signOff = signOffReachedByRedating(db, businessId, signedOffTo, e);
    out.push_back(std::move(e));
  }
  // The rows come from several queries, each in its own order. Sorting by date and then id gives
  // the same list on every run.
  std::sort(out.begin(), out.end(),
            [](const MisdatedEntry& a, const MisdatedEntry& b) { return std::tie(a.date, a.id) < std::tie(b.date, b.id); });
  return out;
}

// "rejected" counts as unsent. A status not named here does not, so findReceiptPaymentFaults will
// not mark such a receipt correctable.
bool isUnsentReceiptStatus(const std::string& status) {
  return status == "pending" || status == "queued" || status == "rejected";
}

std::vector<ReceiptPaymentFault> findReceiptPaymentFaults(data::DbHandle& db, const std::string& businessId) {
  // The list is shared because both halves of the UNION must give the same columns in the same
  // order, and each query has to call fiscal_receipt r. Where the kept sums exist but their mark
  // does not, the mark is taken as -1, below the rowids SQLite assigns itself, so receipts without
  // a sum are still picked up.
  const std::string columns =
      "r.id, r.sale_id, r.invoice_no, r.receipt_type, r.status, r.receipt_total_cents, r.payload_json, "
      "r.receipt_global_no";
  // The kept sums say which receipts may not add up; each of those is read exactly from its
  // payload, as is each receipt written since the last start that has no sum (one written other
  // than by the receipts' writer, which the next start adds). Without them every payload is read.
  const data::Rows rows =
      data::hasSpeedTable(db, "speed_receipt_paid")
          ? db.query("SELECT " + columns + " FROM speed_receipt_paid p CROSS JOIN fiscal_receipt r ON r.id = p.receipt_id "
                     "WHERE p.business_id = ?1 AND p.declared_cents IS NOT p.total_cents UNION ALL SELECT " + columns +
                     " FROM fiscal_receipt r WHERE r.rowid > ?2 AND r.business_id = ?1 AND NOT EXISTS (SELECT 1 FROM "
                     "speed_receipt_paid p WHERE p.receipt_id = r.id)",
                     {businessId, data::speedMark(db, data::RECEIPT_MARK).value_or(-1)})
          : db.query("SELECT " + columns + " FROM fiscal_receipt r WHERE r.business_id = ?1", {businessId});
  // The global number travels beside each fault only for the sort, and is dropped when the result
  // is built.
  std::vector<std::pair<std::int64_t, ReceiptPaymentFault>> found;
  for (const auto& r : rows) {
    const auto facts = fiscal::readPayloadFacts(r.text("payload_json"));
    if (!facts) continue;  // a payload that cannot be read is passed over
    std::int64_t declared = 0;
    for (const auto& p : facts->payments) declared += p.paymentAmountCents;
    const std::int64_t total = r.integer("receipt_total_cents");
    // The comparison is exact, to the cent. A receipt of 1150 whose payments declare the 2000
    // handed over is a fault; one declaring 1150 is not, whatever the kept sum said.
    if (declared == total) continue;
    ReceiptPaymentFault f{r.text("id"), r.text("sale_id"), r.text("invoice_no"), r.text("receipt_type"),
                          r.text("status"), total, declared, false};
    // All three must hold: the receipt is unsent, it is a FiscalInvoice and its total is above
    // zero. Any other faulty receipt is still listed, but as one that cannot be corrected.
    f.correctable = isUnsentReceiptStatus(f.status) && f.receiptType == "FiscalInvoice" && total > 0;
    found.emplace_back(r.integer("receipt_global_no"), std::move(f));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.id) < std::tie(b.first, b.second.id);
  });
  std::vector<ReceiptPaymentFault> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

namespace {

// Queries using these columns must call the sale table s. Their test on paid works because SQLite
// lets a WHERE clause use the name of a result column. A sale without payments gets 0 for paid,
// not null, so it still compares as below its total.
constexpr const char* SALE_COLUMNS =
    "s.id, s.timestamp, s.currency, s.grand_total, s.fiscal_receipt_no, "
    "(SELECT invoice_no FROM fiscal_receipt f WHERE f.sale_id = s.id) AS invoice_no, "
    "(SELECT COALESCE(SUM(COALESCE(p.amount_base, p.amount)), 0) FROM payment p WHERE p.sale_id = s.id) AS paid";

SaleOwedByNobody saleOf(const data::Row& r) {
  SaleOwedByNobody s;
  s.id = r.text("id");
  const auto invoice = r.optText("invoice_no");
  const auto fiscalNo = r.optText("fiscal_receipt_no");
  // The first number that is not blank wins: the invoice number of the fiscal receipt, then the
  // number stored on the sale, then the first eight characters of the id. The item therefore has
  // something to be recognised by even when the sale was never fiscalised.
  s.receiptNo = !blank(invoice) ? *invoice : !blank(fiscalNo) ? *fiscalNo : firstEight(s.id);
  try {
    s.localDate = data::toLocalDate(r.text("timestamp"));
  } catch (const std::exception&) {
    // A timestamp that cannot be converted is shown as stored, so one bad row does not stop the
    // whole list.
    s.localDate = r.text("timestamp");
  }
  s.currency = r.text("currency");
  s.totalCents = r.integer("grand_total");
  s.paidCents = r.integer("paid");
  return s;
}

}  // namespace

std::vector<SaleOwedByNobody> findSalesOwedByNobody(data::DbHandle& db, const std::string& businessId) {
  // Joined to both forms of the query so that they agree on which sales count. In the first form
  // the kept amount only says where to look, and paid is summed and compared again for each sale.
  // SQLite follows the written order of a CROSS JOIN, so the table of amounts owing is walked
  // first and not the sales.
  const std::string owed = " AND s.customer_id IS NULL AND s.status <> 'voided' AND s.grand_total > 0";
  // The kept amounts owing name the sales not fully paid; without them every sale is summed.
  const data::Rows rows =
      data::hasSpeedTable(db, "speed_sale_owing")
          ? db.query(std::string("SELECT ") + SALE_COLUMNS +
                         " FROM speed_sale_owing o CROSS JOIN sale s ON s.id = o.sale_id WHERE o.business_id = ?1 "
                         "AND o.owing > 0" + owed + " AND paid < s.grand_total ORDER BY s.timestamp, s.id",
                     {businessId})
          : db.query(std::string("SELECT ") + SALE_COLUMNS + " FROM sale s WHERE s.business_id = ?1" + owed +
                         " AND paid < s.grand_total ORDER BY s.timestamp, s.id",
                     {businessId});
  std::vector<SaleOwedByNobody> out;
  for (const auto& r : rows) out.push_back(saleOf(r));
  return out;
}

std::optional<SaleOwedByNobody> saleOwedByNobody(data::DbHandle& db, const std::string& businessId,
                                                 const std::string& saleId) {
  // Repeats the conditions of findSalesOwedByNobody for one sale, and the two must stay alike. The
  // result is none once the sale has a customer, is paid or voided, or belongs to another
  // business.
  const auto row = db.queryOne(std::string("SELECT ") + SALE_COLUMNS +
                                   " FROM sale s WHERE s.id = ?2 AND s.business_id = ?1 AND s.customer_id IS NULL "
                                   "AND s.status <> 'voided' AND s.grand_total > 0 AND paid < s.grand_total",
                               {businessId, saleId});
  if (!row) return std::nullopt;
  return saleOf(*row);
}

std::vector<StockDrift> findStockDrift(data::DbHandle& db, const std::string& branchId) {
  // The join needs at least one layer in the branch, so a product with stock on hand but no layers
  // at all is not reported. IS NOT also catches a null quantity, which <> would pass over; it is
  // then shown as 0. A quantity of 5000 against layers of 3000 and 1000 is reported as 5000 shown
  // and 4000 held.
  std::vector<StockDrift> out;
  for (const auto& r : db.query(
           "SELECT i.product_id, COALESCE(p.name, i.product_id) AS name, i.quantity_on_hand_milli AS shown, l.held "
           "FROM inventory i JOIN (SELECT product_id, SUM(COALESCE(qty_remaining_milli, 0)) AS held FROM stock_layer "
           "WHERE branch_id = ?1 GROUP BY product_id) l ON l.product_id = i.product_id "
           "LEFT JOIN product p ON p.id = i.product_id "
           "WHERE i.branch_id = ?1 AND i.quantity_on_hand_milli IS NOT l.held ORDER BY name, i.product_id",
           {branchId})) {
    out.push_back({r.text("product_id"), r.text("name"), r.optInteger("shown").value_or(0), r.integer("held")});
  }
  return out;
}

ShelvesAgainstBooks findShelvesAgainstBooks(data::DbHandle& db, const std::string& businessId,
                                            const std::string& branchId) {
  // Each layer valued as `lineAmount` values it, rounded half away from zero.
  const auto valueOf = [](const char* qty) {
    // The quantity is in thousandths, hence the division by 1000. A quantity of 1500 at a unit
    // cost of 333 makes 499500, and adding 500 before dividing gives 500. Integer division in
    // SQLite drops the fraction towards zero, so a negative product is turned positive, rounded
    // and turned back; adding 500 to it directly would round it the wrong way.
    const std::string p = std::string(qty) + " * COALESCE(unit_cost, 0)";
    return "CASE WHEN " + p + " >= 0 THEN (" + p + " + 500) / 1000 ELSE -((-(" + p + ") + 500) / 1000) END";
  };
  ShelvesAgainstBooks out;
  // An aggregate without GROUP BY returns one row even when no layer matches, so the result can be
  // read without a test.
  out.shelvesMinor = db.queryOne("SELECT COALESCE(SUM(" + valueOf("qty_remaining_milli") +
                                     "), 0) AS v FROM stock_layer WHERE branch_id = ?1 AND qty_remaining_milli <> 0",
                                 {branchId})
                         ->integer("v");
  out.ledgerMinor = AccountingService(db).balanceOf(businessId, "1200");
  // When the two agree, no opening stock is listed, even if some of it has no journal.
  if (out.shelvesMinor == out.ledgerMinor) return out;
  // Values what was received, not what remains, because stock sold since also left the ledger.
  // Suppose 10 units at 200 were never booked and selling 4 credited Inventory by 800: the layers
  // hold 1200, the ledger stands at -800, and the difference is 2000, the full value received. A
  // product with any opening entry of its own is left out entirely.
  for (const auto& r : db.query(
           "SELECT l.product_id, COALESCE(p.name, l.product_id) AS name, MIN(l.received_at) AS first, SUM(" +
               valueOf("qty_received_milli") +
               ") AS value FROM stock_layer l LEFT JOIN product p ON p.id = l.product_id "
               "WHERE l.branch_id = ?2 AND l.source = 'opening' AND NOT EXISTS (SELECT 1 FROM journal_entry e "
               "WHERE e.source = 'opening' AND e.source_id = l.product_id AND e.business_id = ?1) "
               "GROUP BY l.product_id HAVING value > 0 ORDER BY name, l.product_id",
           {businessId, branchId})) {
    const std::string first = r.optText("first").value_or("");
    const auto ms = base::instantMillis(first);
    // The day comes from the earliest opening layer, as a local day when the time can be read and
    // otherwise as its first ten characters.
    out.unbooked.push_back(
        {r.text("product_id"), r.text("name"), ms ? data::localDate(*ms) : first.substr(0, 10), r.integer("value")});
  }
  return out;
}

std::vector<PurchaseFault> findPurchaseFaults(data::DbHandle& db, const std::string& businessId) {
  // A delivery is matched to the ledger by its date, a credit equal to its gross amount and a memo
  // starting with the product's name. DISTINCT keeps one code per account, so two equal deliveries
  // paid the same way on one day do not look ambiguous, while the same pair paid from cash and
  // bank does.
  std::vector<PurchaseFault> out;
  for (const auto& r : db.query(
           "SELECT g.id, g.date, COALESCE(g.paid_from, '') AS paid_from, g.supplier_id, g.supplier_name, "
           "g.supplier_vat_number, p.name AS product_name, "
           "(SELECT group_concat(code) FROM (SELECT DISTINCT a.code AS code FROM journal_entry e "
           "  JOIN journal_line l ON l.entry_id = e.id JOIN account a ON a.id = l.account_id "
           "  WHERE e.business_id = g.business_id AND e.date = g.date AND e.source = 'purchase' "
           "  AND l.credit = g.gross_amount AND a.code IN ('1000', '1010', '1020', '2000') "
           "  AND substr(COALESCE(e.memo, ''), 1, length('Goods received: ' || p.name)) = 'Goods received: ' || p.name "
           "  ORDER BY a.code)) AS codes "
           "FROM goods_receipt g LEFT JOIN product p ON p.id = g.product_id WHERE g.business_id = ?1 "
           "ORDER BY g.date, g.created_at, g.id",
           {businessId})) {
    PurchaseFault f;
    f.table = "goods_receipt";
    f.id = r.text("id");
    const std::string date = r.text("date").substr(0, 10);
    const auto product = r.optText("product_name");
    f.label = "Delivery of " + (blank(product) ? std::string("stock") : *product) + ", " + date;
    // An empty paid_from is read as "payable", so a delivery the ledger also shows as payable
    // gives no fault.
    f.paidFrom = r.text("paid_from").empty() ? "payable" : r.text("paid_from");
    std::vector<std::string> codes;
    // The list is null when no entry matched. The codes then stay empty and how the delivery was
    // paid is not judged, though a missing supplier link is still reported. "1000,2000" splits
    // into two codes and makes the purchase ambiguous.
    if (const auto list = r.optText("codes")) {
      std::size_t at = 0;
      while (at <= list->size()) {
        const std::size_t comma = list->find(',', at);
        codes.push_back(list->substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    }
    f.ambiguous = codes.size() > 1;
    if (codes.size() == 1) {
      const auto should = paidFromOfAccount(codes[0]);
      // Only a disagreement is recorded. A delivery stored as "payable" whose one matching credit
      // is on 1000 gets shouldBe "cash".
      if (should && *should != f.paidFrom) {
        f.shouldBe = *should;
        f.details.push_back("recorded as " + f.paidFrom + ", paid by " + *should);
      }
    }
    const auto supplier = r.optText("supplier_name");
    // A link is missing only when a name was written down and no supplier id is set; a delivery
    // without a name has nothing to link.
    if (!blank(supplier) && !r.optText("supplier_id")) {
      f.supplierName = base::trimmed(*supplier);
      f.supplierVat = r.optText("supplier_vat_number");
      f.details.push_back("not linked to " + *f.supplierName);
    }
    if (f.ambiguous) f.details.push_back("cannot be matched to one ledger entry");
    if (f.shouldBe || f.supplierName || f.ambiguous) out.push_back(std::move(f));
  }
  // Costs are examined for the supplier link alone. Their payment is not compared with the ledger,
  // so none of them is ambiguous and each can be corrected.
  for (const auto& r : db.query(
           "SELECT id, date, supplier, supplier_vat_number FROM expense WHERE business_id = ?1 "
           "AND TRIM(COALESCE(supplier, '')) <> '' AND supplier_id IS NULL ORDER BY date, created_at, id",
           {businessId})) {
    PurchaseFault f;
    f.table = "expense";
    f.id = r.text("id");
    f.supplierName = base::trimmed(r.text("supplier"));
    f.supplierVat = r.optText("supplier_vat_number");
    f.label = "Cost from " + *f.supplierName + ", " + r.text("date").substr(0, 10);
    f.details.push_back("not linked to " + *f.supplierName);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<UnclaimableInputVat> findUnclaimableInputVat(data::DbHandle& db, const std::string& businessId) {
  const std::set<std::string> locks = lockedMonths(db, businessId);
  std::vector<UnclaimableInputVat> out;
  // The original journal must really have debited 1300, so a cost whose VAT never reached that
  // account is not reported. The entry is looked up by the document where the cost belongs to one,
  // and its debit may cover more than this cost, hence >= and not equality. Reversed costs and
  // reversing entries are left out.
  for (const auto& r : db.query(
           "SELECT x.id, x.date, x.supplier, x.description, x.vat_amount, a.code, a.name FROM expense x "
           "JOIN account a ON a.id = x.account_id WHERE x.business_id = ?1 AND x.vat_claimable = 1 "
           "AND x.vat_amount > 0 AND TRIM(COALESCE(x.supplier_vat_number, '')) = '' AND x.reversed_on IS NULL "
           "AND EXISTS (SELECT 1 FROM journal_entry e JOIN journal_line l ON l.entry_id = e.id "
           "  JOIN account v ON v.id = l.account_id WHERE e.business_id = x.business_id AND e.source = 'expense' "
           "  AND e.source_id = COALESCE(x.document_id, x.id) AND e.reverses_id IS NULL AND v.code = '1300' "
           "  AND l.debit >= x.vat_amount) "
           "ORDER BY x.date, x.created_at, x.id",
           {businessId})) {
    UnclaimableInputVat u;
    u.id = r.text("id");
    u.date = r.text("date").substr(0, 10);
    const auto supplier = r.optText("supplier");
    const auto description = r.optText("description");
    // Without a description the account's name stands in, so the label always starts with what the
    // money went on.
    u.label = (blank(description) ? r.text("name") : base::trimmed(*description)) +
              (blank(supplier) ? std::string() : " from " + base::trimmed(*supplier)) + ", " + u.date;
    u.accountCode = r.text("code");
    u.accountName = r.text("name");
    u.vatMinor = r.integer("vat_amount");
    u.locked = locks.count(u.date.substr(0, 7)) > 0;
    out.push_back(std::move(u));
  }
  // Unlike the costs above, deliveries are judged from the receipt alone, without looking for a
  // journal. One that a later receipt corrected is skipped.
  for (const auto& r : db.query(
           "SELECT g.id, g.date, g.supplier_name, g.vat_amount, p.name AS product FROM goods_receipt g "
           "LEFT JOIN product p ON p.id = g.product_id WHERE g.business_id = ?1 AND g.vat_claimable = 1 "
           "AND g.vat_amount > 0 AND TRIM(COALESCE(g.supplier_vat_number, '')) = '' AND g.corrected_by_id IS NULL "
           "ORDER BY g.date, g.created_at, g.id",
           {businessId})) {
    UnclaimableInputVat u;
    u.id = r.text("id");
    u.delivery = true;
    u.date = r.optText("date").value_or("").substr(0, 10);
    const auto supplier = r.optText("supplier_name");
    const auto product = r.optText("product");
    u.label = "Delivery" + (blank(product) ? std::string() : " of " + base::trimmed(*product)) +
              (blank(supplier) ? std::string() : " from " + base::trimmed(*supplier)) + ", " + u.date;
    // A delivery has no expense account of its own, so Inventory is filled in to give both kinds
    // of row the same fields.
    u.accountCode = "1200";
    u.accountName = "Inventory";
    u.vatMinor = r.integer("vat_amount");
    u.locked = locks.count(u.date.substr(0, 7)) > 0;
    out.push_back(std::move(u));
  }
  return out;
}

std::vector<ProjectNotInvoiced> findProjectsNotInvoiced(data::DbHandle& db, const std::string& businessId) {
  std::vector<ProjectNotInvoiced> out;
  // The inner joins mean a project is found only if its estimate was converted to a sale that
  // still exists. A voided sale or a cancelled project is left out, since neither should be
  // linked. The customer is the project's own, or the sale's when it has none.
  for (const auto& r : db.query(
           "SELECT pr.id, pr.number, COALESCE(pr.status, '') AS status, s.id AS sale_id, "
           "COALESCE(pr.customer_id, s.customer_id) AS customer_id FROM project pr "
           "JOIN estimate e ON e.id = pr.estimate_id JOIN sale s ON s.id = e.converted_sale_id "
           "WHERE pr.business_id = ?1 AND pr.sale_id IS NULL AND COALESCE(pr.status, '') <> 'cancelled' "
           "AND s.status <> 'voided' ORDER BY pr.number, pr.id",
           {businessId})) {
    out.push_back({r.text("id"), r.text("number"), r.text("status"), r.text("sale_id"), r.optText("customer_id")});
  }
  return out;
}

std::vector<DataCheck> runDataChecks(data::DbHandle& db, const std::string& businessId,
                                     const std::optional<std::string>& branchId) {
  // The list keeps this order, and checks with nothing found are included as "ok". No check uses
  // another's result, but an exception that escapes one of them ends the run, and the caller then
  // gets no list at all.
  std::vector<DataCheck> out;
  out.push_back(journalDayCheck(db, businessId));
  out.push_back(receiptPaymentsCheck(db, businessId));
  out.push_back(saleCustomerCheck(db, businessId));
  out.push_back(stockQuantityCheck(db, branchId));
  out.push_back(stockBooksCheck(db, businessId, branchId));
  out.push_back(purchaseRecordsCheck(db, businessId));
  out.push_back(inputVatCheck(db, businessId));
  out.push_back(projectInvoiceCheck(db, businessId));
  out.push_back(taxNumbersCheck(db, businessId));
  return out;
}

}  // namespace kestro::books
