#include "app/plant/hire_list.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace kestro::plant {

namespace {

// What is read once for every note of the business.
struct HireListShared {
  std::map<std::string, std::vector<HireDeposit>> depositsByNote;
  std::set<std::string> sundaysFree;
  std::map<std::string, std::string> customerNames;
};

HireListShared readShared(data::DbHandle& db, HireService& hire, const std::string& businessId) {
  HireListShared s;
  for (HireDeposit& d : hire.deposits(businessId)) s.depositsByNote[d.dispatchId].push_back(std::move(d));
  s.sundaysFree = hire.sundaysFree(businessId);
  for (const auto& r : db.query("SELECT id, name FROM customer WHERE business_id = ?1", {businessId})) {
    s.customerNames[r.text("id")] = r.text("name");
  }
  return s;
}

// Everything every customer's note of the business is worked from, one read a table, grouped by
// note in the order one note's own reads give (HireService::noteData). The big tables are read in
// their stored order and each note's few rows sorted here: a yard of thousands of hires is neither
// read a note at a time nor sorted whole by SQLite.
struct YardData {
  std::map<std::string, HireNoteData> notes;  // without their items, which are put in as each is worked
  std::unordered_map<std::string, std::shared_ptr<const Equipment>> items;
};

YardData allNoteData(data::DbHandle& db, const std::string& businessId, const std::vector<DispatchNote>& notes) {
  EquipmentService svc(db);
  YardData yard;
  std::map<std::string, HireNoteData>& out = yard.notes;
  for (const DispatchNote& n : notes) {
    if (n.destKind == "customer") out[n.id].note = n;
  }
  // Keyed by the notes' own ids, which stay where they are, so a row's id is looked up as it came.
  std::unordered_map<std::string_view, HireNoteData*> byId;
  for (auto& [id, d] : out) byId.emplace(std::string_view(id), &d);
  auto noteOf = [&](std::string_view dispatchId) -> HireNoteData* {
    const auto f = byId.find(dispatchId);
    return f == byId.end() ? nullptr : f->second;
  };
  auto text = [](const data::RowCursor& c, int i) {
    const auto t = c.optText(i);
    return t ? OptText(std::string(*t)) : OptText();
  };
  // CROSS JOIN keeps the lines' own order, so SQLite walks the table once rather than a note at
  // a time through its index.
  db.queryEach(
      "SELECT l.id, l.dispatch_id, l.equipment_id, l.sort, l.qty, l.hours_out_tenths, l.fuel, l.condition "
      "FROM dispatch_line l CROSS JOIN dispatch_note n ON n.id = l.dispatch_id WHERE n.business_id = ?1 "
      "AND n.dest_kind = 'customer'",
      {businessId}, [&](const data::RowCursor& c) {
        HireNoteData* d = noteOf(c.text(1));
        if (!d) return;
        DispatchLine l;
        l.id = std::string(c.text(0));
        l.dispatchId = std::string(c.text(1));
        l.equipmentId = text(c, 2).value_or("");
        l.sort = c.optInteger(3).value_or(1);
        l.qty = c.optInteger(4).value_or(0);
        l.hoursOutTenths = c.optInteger(5);
        l.fuel = text(c, 6);
        l.condition = text(c, 7);
        if (d->lines.empty()) d->lines.reserve(8);
        d->lines.push_back(std::move(l));
      });
  for (Equipment& e : svc.list(businessId)) {
    std::string id = e.id;
    yard.items.emplace(std::move(id), std::make_shared<const Equipment>(std::move(e)));
  }
  for (auto& [id, d] : out) {
    std::sort(d.lines.begin(), d.lines.end(), [](const DispatchLine& a, const DispatchLine& b) {
      return a.sort != b.sort ? a.sort < b.sort : a.id < b.id;
    });
  }
  // Each return's place among its note's returns, which are oldest back first.
  struct ReturnPlace {
    HireNoteData* note = nullptr;
    std::size_t index = 0;
  };
  std::unordered_map<std::string, ReturnPlace> placeOfReturn;
  db.queryEach(
      "SELECT id, business_id, number, dispatch_id, back_at, transport_minor FROM return_note "
      "WHERE business_id = ?1 ORDER BY back_at, number",
      {businessId}, [&](const data::RowCursor& c) {
        HireNoteData* d = noteOf(c.text(3));
        if (!d) return;
        ReturnNote rn;
        rn.id = std::string(c.text(0));
        rn.businessId = text(c, 1).value_or("");
        rn.number = text(c, 2).value_or("");
        rn.dispatchId = std::string(c.text(3));
        rn.backAt = text(c, 4).value_or("");
        rn.transportMinor = c.optInteger(5).value_or(0);
        placeOfReturn[rn.id] = {d, d->returns.size()};
        d->returns.push_back(std::move(rn));
      });
  // A note's return lines come return by return, each return's in the order they were written:
  // read in that order, then put return by return where a note has more than one.
  std::unordered_map<HireNoteData*, std::vector<std::size_t>> returnOfLine;
  db.queryEach(
      "SELECT id, return_id, dispatch_line_id, equipment_id, qty, qty_damaged, hours_in_tenths, fuel, condition, "
      "to_repair, damage_minor, fuel_minor FROM return_line",
      {}, [&](const data::RowCursor& c) {
        const auto place = placeOfReturn.find(std::string(c.text(1)));
        if (place == placeOfReturn.end()) return;
        HireNoteData* d = place->second.note;
        ReturnLine l;
        l.id = std::string(c.text(0));
        l.returnId = std::string(c.text(1));
        l.dispatchLineId = text(c, 2).value_or("");
        l.equipmentId = text(c, 3).value_or("");
        l.qty = c.optInteger(4).value_or(0);
        l.qtyDamaged = c.optInteger(5).value_or(0);
        l.hoursInTenths = c.optInteger(6);
        l.fuel = text(c, 7);
        l.condition = text(c, 8);
        l.toRepair = c.optInteger(9).value_or(0) != 0;
        l.damageMinor = c.optInteger(10).value_or(0);
        l.fuelMinor = c.optInteger(11).value_or(0);
        if (d->returnLines.empty()) d->returnLines.reserve(d->lines.size());
        d->returnLines.push_back(std::move(l));
        if (d->returns.size() > 1) returnOfLine[d].push_back(place->second.index);
      });
  for (auto& [d, index] : returnOfLine) {
    std::vector<std::size_t> order(index.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return index[a] < index[b]; });
    std::vector<ReturnLine> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(d->returnLines[i]));
    d->returnLines = std::move(sorted);
  }
  db.queryEach(
      "SELECT x.id, x.equipment_id, x.dispatch_line_id, x.qty, x.on_date, x.reason, l.dispatch_id "
      "FROM equipment_loss x JOIN dispatch_line l ON l.id = x.dispatch_line_id ORDER BY x.on_date, x.id",
      {}, [&](const data::RowCursor& c) {
        HireNoteData* d = noteOf(c.text(6));
        if (!d) return;
        EquipmentLoss x;
        x.id = std::string(c.text(0));
        x.equipmentId = text(c, 1).value_or("");
        x.dispatchLineId = text(c, 2).value_or("");
        x.qty = c.optInteger(3).value_or(0);
        x.onDate = text(c, 4).value_or("");
        x.reason = text(c, 5);
        x.businessId = businessId;
        d->losses.push_back(std::move(x));
      });
  db.queryEach(
      "SELECT id, dispatch_id, number, kind, to_at, sale_id, net_minor, vat_minor FROM hire_invoice "
      "WHERE dispatch_id IN (SELECT id FROM dispatch_note WHERE business_id = ?1) ORDER BY to_at, number",
      {businessId}, [&](const data::RowCursor& c) {
        HireNoteData* d = noteOf(c.text(1));
        if (!d) return;
        d->invoices.push_back({std::string(c.text(0)), std::string(c.text(1)), c.optInteger(2).value_or(0),
                               text(c, 3).value_or(""), text(c, 4).value_or(""), text(c, 5),
                               c.optInteger(6).value_or(0), c.optInteger(7).value_or(0)});
      });
  // Each note's invoice lines by invoice number, then as they were written.
  struct KeyedLine {
    std::int64_t number = 0;
    std::int64_t rowid = 0;
    HireInvoiceLineRow line;
  };
  std::unordered_map<HireNoteData*, std::vector<KeyedLine>> invoiceLinesOf;
  db.queryEach(
      "SELECT l.id, l.invoice_id, l.kind, l.source_id, l.description, l.amount_minor, l.hire_to_date_minor, "
      "i.dispatch_id, i.number, l.rowid FROM hire_invoice_line l JOIN hire_invoice i ON i.id = l.invoice_id",
      {}, [&](const data::RowCursor& c) {
        HireNoteData* d = noteOf(c.text(7));
        if (!d) return;
        std::vector<KeyedLine>& lines = invoiceLinesOf[d];
        if (lines.empty()) lines.reserve(d->lines.size() + 2);
        lines.push_back({c.optInteger(8).value_or(0), c.integer(9),
                                     {std::string(c.text(0)), text(c, 1).value_or(""), text(c, 2).value_or(""),
                                      text(c, 3).value_or(""), text(c, 4).value_or(""), c.optInteger(5).value_or(0),
                                      c.optInteger(6)}});
      });
  for (auto& [d, lines] : invoiceLinesOf) {
    std::sort(lines.begin(), lines.end(), [](const KeyedLine& a, const KeyedLine& b) {
      return a.number != b.number ? a.number < b.number : a.rowid < b.rowid;
    });
    d->invoiceLines.reserve(lines.size());
    for (KeyedLine& k : lines) d->invoiceLines.push_back(std::move(k.line));
  }
  db.queryEach(
      "SELECT r.id, r.business_id, r.equipment_id, r.dispatch_line_id, r.read_at, r.hours_tenths, r.notes, "
      "r.from_phone, r.phone_ref, l.dispatch_id FROM equipment_reading r "
      "JOIN dispatch_line l ON l.id = r.dispatch_line_id ORDER BY r.read_at, r.created_at, r.id",
      {}, [&](const data::RowCursor& c) {
        HireNoteData* d = noteOf(c.text(9));
        if (!d) return;
        MeterReading m;
        m.id = std::string(c.text(0));
        m.businessId = text(c, 1).value_or("");
        m.equipmentId = text(c, 2).value_or("");
        m.dispatchLineId = text(c, 3).value_or("");
        m.readAt = text(c, 4).value_or("");
        m.hoursTenths = c.optInteger(5).value_or(0);
        m.notes = text(c, 6);
        m.fromPhone = text(c, 7);
        m.phoneRef = text(c, 8);
        d->readings.push_back(std::move(m));
      });
  return yard;
}

// The note's items in the order its lines first name them, as one note's own read puts them,
// each the yard's one copy, shared by every line built for it.
void lendItems(data::DbHandle& db, HireNoteData& d,
               const std::unordered_map<std::string, std::shared_ptr<const Equipment>>& items) {
  for (const DispatchLine& l : d.lines) {
    if (d.item(l.equipmentId)) continue;
    if (const auto e = items.find(l.equipmentId); e != items.end()) {
      d.equipment.push_back(e->second);
    } else if (auto other = EquipmentService(db).get(l.equipmentId)) {
      d.equipment.push_back(std::make_shared<const Equipment>(std::move(*other)));  // not the yard's
    }
  }
}

HireEntry entryOf(HireNoteData& data, HireListShared& s, const std::string& nowMinute) {
  HireEntry e;
  const std::string customerId = data.note.customerId.value_or("");
  const auto name = s.customerNames.find(customerId);
  e.customerName = name != s.customerNames.end() ? name->second : "a customer";
  e.sundaysFree = s.sundaysFree.count(customerId) > 0;
  const OptText settled = settledAt(data);
  e.settled = settled.has_value();
  OptText finalEnd;
  for (const HireInvoiceRow& i : data.invoices) {
    if (i.kind == "final") finalEnd = i.toAt;
    e.invoicedNetMinor += i.netMinor;
  }
  const std::string to = finalEnd ? *finalEnd : settled ? *settled : nowMinute;
  e.now = buildHireInvoice(data, to, e.settled ? "final" : "interim", e.sundaysFree);
  // What it was worked from is done with: its parts are moved into the entry.
  e.note = std::move(data.note);
  e.invoices = std::move(data.invoices);
  e.invoiceLines = std::move(data.invoiceLines);
  if (auto d = s.depositsByNote.find(e.note.id); d != s.depositsByNote.end()) e.deposits = std::move(d->second);
  for (const HireDeposit& d : e.deposits) e.depositHeldMinor += d.stillHeldMinor();
  return e;
}

}  // namespace

std::vector<HireEntry> hireEntries(data::DbHandle& db, const std::string& businessId, const std::string& nowMinute) {
  HireService hire(db);
  // The deposits, names and terms of every note in one read each, rather than one read a note.
  HireListShared shared = readShared(db, hire, businessId);
  const std::vector<DispatchNote> notes = EquipmentService(db).dispatchNotes(businessId);
  YardData yard = allNoteData(db, businessId, notes);
  std::vector<HireEntry> out;
  out.reserve(yard.notes.size());
  for (const DispatchNote& n : notes) {
    const auto d = yard.notes.find(n.id);
    if (d == yard.notes.end()) continue;
    lendItems(db, d->second, yard.items);
    HireEntry e = entryOf(d->second, shared, nowMinute);
    out.push_back(std::move(e));
    yard.notes.erase(d);  // what it was worked from is done with
  }
  return out;
}

std::optional<HireEntry> hireEntry(data::DbHandle& db, const std::string& businessId, const std::string& dispatchId,
                                   const std::string& nowMinute) {
  HireService hire(db);
  auto data = hire.noteData(businessId, dispatchId);
  if (!data || data->note.destKind != "customer") return std::nullopt;
  HireListShared shared = readShared(db, hire, businessId);
  return entryOf(*data, shared, nowMinute);
}

}  // namespace kestro::plant
