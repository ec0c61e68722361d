/*
 * Works out what plant hired from other owners should cost, what they have invoiced, and which
 * places that cost belongs to. hiredInEntries reads a business's movements, suppliers, contracts
 * and invoices once into HiredInReads, and hiredInEntry turns each item into an entry, with
 * shareHiredInCost splitting the money by days. matchHireInInvoice records one owner's invoice: in
 * a single transaction it prices the item through the same hiredInEntry, books the expense and
 * stores the row linked to it. Differences are invoiced less expected, so above 0 means the owner
 * asked for more.
 */
#include "app/plant/hired_in.h"

#include <algorithm>
#include <map>

#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/stock/expenses.h"
#include "app/stock/stock_error.h"
#include "base/text.h"

namespace kestro::plant {

namespace {

using data::Row;
using data::Value;

Value hiredInSql(const OptText& v) { return v ? Value(*v) : data::null(); }
// NULL keeps an item that could not be priced apart from one expected to cost 0.
Value hiredInSql(const OptInt& v) { return v ? Value(*v) : data::null(); }

// Text of nothing but spaces counts as not given: " INV 7 " becomes "INV 7", and "  " becomes
// absent.
OptText hiredInTrimmed(std::string_view text) {
  std::string t = base::trimmed(text);
  return t.empty() ? OptText() : OptText(std::move(t));
}

// The first ten characters of a minute are its "YYYY-MM-DD" day; shorter text comes back whole.
std::string hiredInDayOf(std::string_view minute) { return std::string(minute.substr(0, 10)); }

// Whole days from one day to another, noon to noon, never below 1.
std::int64_t hiredInDays(const std::string& from, const std::string& to) {
  // From 1 March to 4 March is 3 days. The same day, an end before the start and a date that
  // cannot be read each give 1, so a hire is priced for at least a day.
  if (!data::isCalendarDate(from) || !data::isCalendarDate(to)) return 1;
  return std::max<std::int64_t>(1, data::calendarDaysBetween(from, to));
}

// What the dates of plant hired in end on: the day it went back to its owner; else today while
// it is in the register; else the day it was due back; else today.
std::string hiredInEnd(const Equipment& e, const std::string& today) {
  if (e.offHiredOn) return *e.offHiredOn;
  if (!e.retired()) return today;
  if (e.offHireDueOn) return *e.offHireDueOn;
  return today;
}

// What the shared reads of one business give each entry.
struct HiredInReads {
  Movements movements;
  std::map<std::string, std::string> suppliers;     // id → name
  std::map<std::string, std::string> contracts;     // id → "<number> <title>"
  std::map<std::string, std::string> returnBackAt;  // return note id → its back time
  std::vector<HireInInvoiceRow> invoices;
};

// Read once and shared by all the items of a listing, instead of repeated for each. A supplier
// with no name is kept as blank, and hiredInEntry treats that like one not found.
HiredInReads hiredInSources(data::DbHandle& db, const std::string& businessId) {
  HiredInReads s;
  s.movements = EquipmentService(db).movements(businessId);
  for (const Row& r : db.query("SELECT id, name FROM supplier WHERE business_id = ?1", {businessId})) {
    s.suppliers[r.text("id")] = r.optText("name").value_or("");
  }
  for (const Row& r : db.query("SELECT id, number, title FROM contract WHERE business_id = ?1", {businessId})) {
    s.contracts[r.text("id")] = r.text("number") + " " + r.text("title");
  }
  for (const ReturnNote& n : s.movements.returnNotes) s.returnBackAt[n.id] = n.backAt;
  s.invoices = HireService(db).hireInInvoices(businessId);
  return s;
}

// The name returned is also what hiredInEntry merges stays by, so places that give the same text
// become one. A contract that is unset or not found counts as "our own site".
std::string hiredInPlace(const DispatchNote& note, const HiredInReads& s) {
  if (note.destKind == "contract") {
    if (note.contractId) {
      const auto c = s.contracts.find(*note.contractId);
      if (c != s.contracts.end()) return c->second;
    }
    return "our own site";
  }
  if (note.destKind == "repair") return "In for repair";
  if (note.site && !base::trimmed(*note.site).empty()) return base::trimmed(*note.site);
  return "Elsewhere";
}

// The item must have an onHireOn, which is read without a check; both callers test it first.
HiredInEntry hiredInEntry(const Equipment& e, const HiredInReads& s, const std::string& today) {
  HiredInEntry entry;
  entry.equipment = e;
  const auto supplier = e.supplierId ? s.suppliers.find(*e.supplierId) : s.suppliers.end();
  entry.supplierName = supplier != s.suppliers.end() && !supplier->second.empty() ? supplier->second : "a supplier";
  entry.from = *e.onHireOn;
  entry.to = hiredInEnd(e, today);
  entry.stillOnHire = !e.retired() && !e.offHiredOn;
  entry.days = hiredInDays(entry.from, entry.to);

  HireMix mix = cheapestMix(entry.days, e.theirDayRateMinor, e.theirWeekRateMinor, e.theirMonthRateMinor);
  // Without usable rates expected stays absent, and so does the difference below, rather than
  // comparing against 0.
  if (mix.priced) entry.expected = std::move(mix);

  for (const HireInInvoiceRow& row : s.invoices) {
    if (row.equipmentId != e.id) continue;
    entry.invoicedNetMinor += row.netMinor;
    entry.invoices.push_back(row);
  }
  // Needs both sides. With 50000 expected, invoices of 52000 give 2000 and invoices of 48000 give
  // -2000; with no invoice yet there is no difference, not -50000.
  if (!entry.invoices.empty() && entry.expected) {
    entry.differenceMinor = entry.invoicedNetMinor - entry.expected->amountMinor;
  }

  // The notes come newest first; places are listed in the order the item first went to them.
  std::map<std::string, const DispatchNote*> notes;
  // Holds pointers into the shared reads, which outlive this call.
  for (const DispatchNote& n : s.movements.notes) notes[n.id] = &n;
  struct Stay {
    std::string outAt;
    std::string place;
    std::int64_t days;
  };
  std::vector<Stay> stays;
  for (const DispatchLine& line : s.movements.lines) {
    if (line.equipmentId != e.id) continue;
    const auto note = notes.find(line.dispatchId);
    if (note == notes.end()) continue;
    // A line may come back on several return notes, and the latest of them ends the stay.
    // Comparing the times as text works because they begin with year, month and day.
    std::string latestBack;
    for (const ReturnLine& r : s.movements.returns) {
      if (r.dispatchLineId != line.id) continue;
      const auto back = s.returnBackAt.find(r.returnId);
      if (back != s.returnBackAt.end() && back->second > latestBack) latestBack = back->second;
    }
    // With no return found, the stay runs to the end of the hire itself.
    const std::string stayEnd = latestBack.empty() ? entry.to : hiredInDayOf(latestBack);
    stays.push_back({note->second->outAt, hiredInPlace(*note->second, s), hiredInDays(hiredInDayOf(note->second->outAt), stayEnd)});
  }
  // Stays with the same time out keep the order they were read in.
  std::stable_sort(stays.begin(), stays.end(), [](const Stay& a, const Stay& b) { return a.outAt < b.outAt; });
  std::vector<HiredInPlace> places;
  for (const Stay& stay : stays) {
    // Going back to a place adds to its first entry: stays of 3 and 4 days at one site show as a
    // single place with 7.
    auto same = std::find_if(places.begin(), places.end(), [&](const HiredInPlace& p) { return p.name == stay.place; });
    if (same == places.end()) {
      places.push_back({stay.place, stay.days, std::nullopt});
    } else {
      same->days += stay.days;
    }
  }
  // Real invoices win over the expected price as the cost to share. With neither, the places are
  // still listed with their days but carry no cost.
  const OptInt basis = !entry.invoices.empty() ? OptInt(entry.invoicedNetMinor)
                       : entry.expected        ? OptInt(entry.expected->amountMinor)
                                               : std::nullopt;
  entry.where = shareHiredInCost(std::move(places), entry.days, basis);
  return entry;
}

// round(basis × days ÷ of), halves up, worked so that no product leaves int64 (the basis is never
// below 0: an owner's invoice is above 0 and a mix of rates costs at least nothing).
std::int64_t hiredInShare(std::int64_t basis, std::int64_t days, std::int64_t of) {
  // Splitting off the whole part keeps the products small. For 1000 over 3 of 7 days, whole is 142
  // and rest is 6, giving 426 + 43 / 14 = 429, as 428.57 rounds to. The divisor must be above 0.
  const std::int64_t whole = basis / of;
  const std::int64_t rest = basis % of;
  return whole * days + (2 * rest * days + of) / (2 * of);
}

}  // namespace

// Oldest invoice first, with ties settled by time of entry and then id. expected_minor stays
// absent when the item had no price at the time of matching.
std::vector<HireInInvoiceRow> HireService::hireInInvoices(const std::string& businessId) {
  std::vector<HireInInvoiceRow> out;
  for (const Row& r : db_.query(
           "SELECT id, business_id, equipment_id, invoice_date, reference, net_minor, vat_minor, expected_minor, "
           "document_id, created_at, created_by FROM hire_in_invoice WHERE business_id = ?1 "
           "ORDER BY invoice_date, created_at, id",
           {businessId})) {
    HireInInvoiceRow row;
    row.id = r.text("id");
    row.businessId = r.optText("business_id").value_or("");
    row.equipmentId = r.optText("equipment_id").value_or("");
    row.invoiceDate = r.optText("invoice_date").value_or("");
    row.reference = r.optText("reference");
    row.netMinor = r.optInteger("net_minor").value_or(0);
    row.vatMinor = r.optInteger("vat_minor").value_or(0);
    row.expectedMinor = r.optInteger("expected_minor");
    row.documentId = r.optText("document_id");
    row.createdAt = r.optText("created_at");
    row.createdBy = r.optText("created_by");
    out.push_back(std::move(row));
  }
  return out;
}

// The createdAt and createdBy in the row are ignored: the time is taken now and the staff member
// from the argument.
void HireService::insertHireIn(const HireInInvoiceRow& row, const OptText& staffId) {
  db_.run(
      "INSERT INTO hire_in_invoice (id, business_id, equipment_id, invoice_date, reference, net_minor, vat_minor, "
      "expected_minor, document_id, created_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      {row.id, row.businessId, row.equipmentId, row.invoiceDate, hiredInSql(row.reference), row.netMinor, row.vatMinor,
       hiredInSql(row.expectedMinor), hiredInSql(row.documentId), data::nowIso(db_), hiredInSql(staffId)});
}

// Days on hire that no place accounts for go to "In our yard": 10 days with stays of 4 and 3 leave
// it 3, and a basis of 1000 is then split 400, 300 and 300. The costs add up to the basis exactly,
// because the last place takes what is left.
std::vector<HiredInPlace> shareHiredInCost(std::vector<HiredInPlace> places, std::int64_t daysOnHire,
                                           const OptInt& basis) {
  std::int64_t placed = 0;
  for (const HiredInPlace& p : places) placed += p.days;
  if (placed < daysOnHire) places.push_back({"In our yard", daysOnHire - placed, std::nullopt});
  if (!basis) return places;
  // Shared on the places' own days when they pass the days on hire, so no share is worked on
  // more days than there are; each share is held to what is left, and the last takes the rest.
  const std::int64_t of = std::max(placed, daysOnHire);
  std::int64_t left = *basis;
  for (std::size_t i = 0; i < places.size(); ++i) {
    // Rounding halves up can hand out too much. A basis of 2 over four places of one day gives 1,
    // 1, then 1 again, which is cut to the 0 left. Taking the bounds from both 0 and left keeps
    // the lower one from passing the upper, which std::clamp requires.
    const std::int64_t cost = i + 1 == places.size() ? left : std::clamp(hiredInShare(*basis, places[i].days, of),
                                                                          std::min<std::int64_t>(0, left),
                                                                          std::max<std::int64_t>(0, left));
    places[i].costMinor = cost;
    left -= cost;
  }
  return places;
}

std::vector<HiredInEntry> hiredInEntries(data::DbHandle& db, const std::string& businessId, const std::string& today) {
  std::vector<HiredInEntry> out;
  const std::vector<Equipment> items = EquipmentService(db).list(businessId);
  // A business with nothing hired in skips the wider reads below. The same two conditions are
  // tested again in the loop, as hiredInEntry needs the start date.
  const bool any = std::any_of(items.begin(), items.end(), [](const Equipment& e) { return !e.owned && e.onHireOn; });
  if (!any) return out;
  const HiredInReads sources = hiredInSources(db, businessId);
  for (const Equipment& e : items) {
    if (e.owned || !e.onHireOn) continue;
    out.push_back(hiredInEntry(e, sources, today));
  }
  return out;
}

// Input that fails a check is refused with a sentence for the user before anything is written.
// From the expense booking on, a failure is thrown instead, so that the transaction does not keep
// half the work. Exceptions other than Undo and the StockError turned into it go on to the caller.
HireInMatch matchHireInInvoice(data::DbHandle& db, const PlantScope& scope, const std::string& equipmentId,
                               const HireInInvoiceInput& in) {
  auto refused = [](std::string sentence) {
    HireInMatch m;
    m.error = std::move(sentence);
    return m;
  };
  // Carries the refusal out through the transaction; returning it from inside would end the
  // transaction normally.
  struct Undo {
    std::string sentence;
  };
  try {
    return db.transaction([&](data::DbHandle& tx) {
      const std::optional<Equipment> item = EquipmentService(tx).get(equipmentId);
      // An unknown item, one of another business and one the business owns all get the same
      // answer.
      if (!item || item->businessId != scope.businessId || item->owned) return refused("That is not plant hired in.");
      const std::string date = base::trimmed(in.date);
      if (!data::isCalendarDate(date)) return refused("Give the date on their invoice.");
      if (!in.netMinor.given || !in.netMinor.whole || in.netMinor.value <= 0) {
        return refused("Give their invoice before VAT.");
      }
      // VAT left out counts as 0.
      const std::int64_t vat = in.vatMinor.given ? in.vatMinor.value : 0;
      if (!in.vatMinor.whole || vat < 0) return refused("Give the VAT on their invoice, or nothing.");
      const auto supplier =
          item->supplierId ? tx.queryOne("SELECT name FROM supplier WHERE id = ?1 AND business_id = ?2",
                                         {*item->supplierId, scope.businessId})
                           : std::nullopt;
      const std::string supplierName = supplier ? base::trimmed(supplier->optText("name").value_or("")) : "";
      // The listing can make do with "a supplier", but here the name goes onto the expense
      // invoice, so a missing or blank one is refused.
      if (supplierName.empty()) return refused("Who it is hired from could no longer be found among the suppliers.");

      OptInt expected;
      std::int64_t invoicedBefore = 0;
      // Must run before the new row is inserted, so that invoicedBefore leaves this invoice out.
      // An item with no start date can still be matched, only without an expected price.
      if (item->onHireOn) {
        const HiredInEntry entry = hiredInEntry(*item, hiredInSources(tx, scope.businessId), scope.today);
        if (entry.expected) expected = entry.expected->amountMinor;
        invoicedBefore = entry.invoicedNetMinor;
      }

      const OptText reference = hiredInTrimmed(in.reference);
      stock::ExpenseInvoiceInput invoice;
      invoice.date = date;
      invoice.supplier = supplierName;
      // The expense needs something to be known by, so it falls back to the fleet number, while
      // the row stored below keeps the reference absent.
      invoice.reference = reference.value_or("Hire of " + item->fleetNo);
      invoice.paidFrom = "payable";
      invoice.supplierVatNumber = base::trimmed(in.supplierVatNumber);
      stock::ExpenseLineInput line;
      line.accountCode = "5210";
      std::string description = "Hire of " + item->fleetNo + ", " + item->name;
      if (const OptText theirs = hiredInTrimmed(item->supplierRef.value_or(""))) description += ", their " + *theirs;
      line.description = description;
      line.netAmount = in.netMinor.value;
      line.vatAmount = vat;
      line.vatClaimable = vat > 0;
      invoice.lines.push_back(std::move(line));

      data::WorkScope work;
      work.businessId = scope.businessId;
      work.branchId = scope.branchId;
      work.staffId = scope.staffId;
      std::optional<std::string> documentId;
      try {
        documentId = stock::addExpenseInvoice(tx, work, invoice);
      } catch (const stock::StockError& e) {
        // The stock error's own words become the sentence the user sees.
        throw Undo{e.what()};
      }
      if (!documentId) throw Undo{"No business is open."};

      // Built after the booking because it stores the document id that the booking returned.
      HireInInvoiceRow row;
      row.id = data::newId();
      row.businessId = scope.businessId;
      row.equipmentId = item->id;
      row.invoiceDate = date;
      row.reference = reference;
      row.netMinor = in.netMinor.value;
      row.vatMinor = vat;
      // Keeps the price as expected on the day of matching; later changes of rates or dates do not
      // alter it.
      row.expectedMinor = expected;
      row.documentId = documentId;
      HireService(tx).insertHireIn(row, scope.staffId);

      HireInMatch done;
      done.ok = true;
      done.id = row.id;
      // Compares all invoices so far, as an owner may bill in parts: 30000 before and 25000 now
      // against 50000 expected gives 5000.
      if (expected) done.differenceMinor = invoicedBefore + in.netMinor.value - *expected;
      return done;
    });
  } catch (const Undo& undo) {
    return refused(undo.sentence);
  }
}

}  // namespace kestro::plant
