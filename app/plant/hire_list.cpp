#include "app/plant/hire_list.h"

#include <map>
#include <string_view>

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

// Everything every customer's note of the business is worked from, in one read a table, grouped by
// note in the order one note's own reads give (HireService::noteData), so a yard of thousands of
// hires is not read a note at a time.
std::map<std::string, HireNoteData> allNoteData(data::DbHandle& db, const std::string& businessId,
                                                const std::vector<DispatchNote>& notes) {
  EquipmentService svc(db);
  std::map<std::string, HireNoteData> out;
  for (const DispatchNote& n : notes) {
    if (n.destKind == "customer") out[n.id].note = n;
  }
  auto noteOf = [&](std::string_view dispatchId) -> HireNoteData* {
    const auto f = out.find(std::string(dispatchId));
    return f == out.end() ? nullptr : &f->second;
  };
  auto text = [](const data::RowCursor& c, int i) {
    const auto t = c.optText(i);
    return t ? OptText(std::string(*t)) : OptText();
  };
  std::map<std::string, Equipment> items;
  for (Equipment& e : svc.list(businessId)) items.emplace(e.id, std::move(e));
  db.queryEach(
      "SELECT l.id, l.dispatch_id, l.equipment_id, l.sort, l.qty, l.hours_out_tenths, l.fuel, l.condition "
      "FROM dispatch_line l JOIN dispatch_note n ON n.id = l.dispatch_id WHERE n.business_id = ?1 "
      "AND n.dest_kind = 'customer' ORDER BY l.sort, l.id",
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
        if (!d->item(l.equipmentId)) {
          if (const auto e = items.find(l.equipmentId); e != items.end()) {
            d->equipment.push_back(e->second);
          } else if (auto other = svc.get(l.equipmentId)) {
            d->equipment.push_back(std::move(*other));
          }
        }
        d->lines.push_back(std::move(l));
      });
  std::map<std::string, HireNoteData*> noteOfReturn;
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
        noteOfReturn[rn.id] = d;
        d->returns.push_back(std::move(rn));
      });
  // A note's return lines return by return, each in the order they were written.
  std::map<std::string, std::vector<ReturnLine>> linesOfReturn;
  for (ReturnLine& l : svc.allReturnLines(businessId)) {
    if (noteOfReturn.count(l.returnId)) linesOfReturn[l.returnId].push_back(std::move(l));
  }
  for (auto& [id, d] : out) {
    for (const ReturnNote& rn : d.returns) {
      auto f = linesOfReturn.find(rn.id);
      if (f == linesOfReturn.end()) continue;
      for (ReturnLine& l : f->second) d.returnLines.push_back(std::move(l));
    }
  }
  db.queryEach(
      "SELECT x.id, x.equipment_id, x.dispatch_line_id, x.qty, x.on_date, x.reason, l.dispatch_id "
      "FROM equipment_loss x JOIN dispatch_line l ON l.id = x.dispatch_line_id "
      "JOIN dispatch_note n ON n.id = l.dispatch_id WHERE n.business_id = ?1 ORDER BY x.on_date, x.id",
      {businessId}, [&](const data::RowCursor& c) {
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
      "SELECT i.id, i.dispatch_id, i.number, i.kind, i.to_at, i.sale_id, i.net_minor, i.vat_minor "
      "FROM hire_invoice i JOIN dispatch_note n ON n.id = i.dispatch_id WHERE n.business_id = ?1 "
      "ORDER BY i.to_at, i.number",
      {businessId}, [&](const data::RowCursor& c) {
        HireNoteData* d = noteOf(c.text(1));
        if (!d) return;
        d->invoices.push_back({std::string(c.text(0)), std::string(c.text(1)), c.optInteger(2).value_or(0),
                               text(c, 3).value_or(""), text(c, 4).value_or(""), text(c, 5),
                               c.optInteger(6).value_or(0), c.optInteger(7).value_or(0)});
      });
  db.queryEach(
      "SELECT l.id, l.invoice_id, l.kind, l.source_id, l.description, l.amount_minor, l.hire_to_date_minor, "
      "i.dispatch_id FROM hire_invoice_line l JOIN hire_invoice i ON i.id = l.invoice_id "
      "JOIN dispatch_note n ON n.id = i.dispatch_id WHERE n.business_id = ?1 ORDER BY i.number, l.rowid",
      {businessId}, [&](const data::RowCursor& c) {
        HireNoteData* d = noteOf(c.text(7));
        if (!d) return;
        d->invoiceLines.push_back({std::string(c.text(0)), text(c, 1).value_or(""), text(c, 2).value_or(""),
                                   text(c, 3).value_or(""), text(c, 4).value_or(""), c.optInteger(5).value_or(0),
                                   c.optInteger(6)});
      });
  db.queryEach(
      "SELECT r.id, r.business_id, r.equipment_id, r.dispatch_line_id, r.read_at, r.hours_tenths, r.notes, "
      "r.from_phone, r.phone_ref, l.dispatch_id FROM equipment_reading r "
      "JOIN dispatch_line l ON l.id = r.dispatch_line_id JOIN dispatch_note n ON n.id = l.dispatch_id "
      "WHERE n.business_id = ?1 ORDER BY r.read_at, r.created_at, r.id",
      {businessId}, [&](const data::RowCursor& c) {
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
  return out;
}

HireEntry entryOf(HireNoteData&& data, HireListShared& s, const std::string& nowMinute) {
  HireEntry e;
  e.note = data.note;
  const std::string customerId = e.note.customerId.value_or("");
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
  std::map<std::string, HireNoteData> data = allNoteData(db, businessId, notes);
  std::vector<HireEntry> out;
  for (const DispatchNote& n : notes) {
    const auto d = data.find(n.id);
    if (d != data.end()) out.push_back(entryOf(std::move(d->second), shared, nowMinute));
  }
  return out;
}

std::optional<HireEntry> hireEntry(data::DbHandle& db, const std::string& businessId, const std::string& dispatchId,
                                   const std::string& nowMinute) {
  HireService hire(db);
  auto data = hire.noteData(businessId, dispatchId);
  if (!data || data->note.destKind != "customer") return std::nullopt;
  HireListShared shared = readShared(db, hire, businessId);
  return entryOf(std::move(*data), shared, nowMinute);
}

}  // namespace kestro::plant
