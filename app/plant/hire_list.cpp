#include "app/plant/hire_list.h"

#include <map>

namespace kestro::plant {

std::vector<HireEntry> hireEntries(data::DbHandle& db, const std::string& businessId, const std::string& nowMinute) {
  HireService hire(db);
  // The deposits of every note in one read, rather than one read a note.
  std::map<std::string, std::vector<HireDeposit>> depositsByNote;
  for (HireDeposit& d : hire.deposits(businessId)) depositsByNote[d.dispatchId].push_back(std::move(d));
  const std::set<std::string> sundaysFree = hire.sundaysFree(businessId);
  std::map<std::string, std::string> customerNames;
  for (const auto& r : db.query("SELECT id, name FROM customer WHERE business_id = ?1", {businessId})) {
    customerNames[r.text("id")] = r.text("name");
  }
  std::vector<HireEntry> out;
  for (const DispatchNote& n : EquipmentService(db).dispatchNotes(businessId)) {
    if (n.destKind != "customer") continue;
    auto data = hire.noteData(businessId, n.id);
    if (!data) continue;
    HireEntry e;
    e.note = n;
    const std::string customerId = n.customerId.value_or("");
    const auto name = customerNames.find(customerId);
    e.customerName = name != customerNames.end() ? name->second : "a customer";
    e.sundaysFree = sundaysFree.count(customerId) > 0;
    const OptText settled = settledAt(*data);
    e.settled = settled.has_value();
    OptText finalEnd;
    for (const HireInvoiceRow& i : data->invoices) {
      if (i.kind == "final") finalEnd = i.toAt;
      e.invoicedNetMinor += i.netMinor;
    }
    const std::string to = finalEnd ? *finalEnd : settled ? *settled : nowMinute;
    e.now = buildHireInvoice(*data, to, e.settled ? "final" : "interim", e.sundaysFree);
    e.invoices = std::move(data->invoices);
    e.invoiceLines = std::move(data->invoiceLines);
    if (auto d = depositsByNote.find(n.id); d != depositsByNote.end()) e.deposits = std::move(d->second);
    for (const HireDeposit& d : e.deposits) e.depositHeldMinor += d.stillHeldMinor();
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace kestro::plant
