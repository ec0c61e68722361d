/*
 * Works out what the supplier and customer pickers show while a name is being typed: suggestions,
 * an exact match, a possible new entry and what follows from the choice. ppParties loads the
 * parties the person may see, and ppField makes the list that all three views share. A picked
 * party counts only while its id and the typed name both still fit, and this is judged again on
 * every call, as nothing is remembered between them. The supplier view also compares the typed
 * details with the chosen record and prepares an update to it when asked.
 */
#include "app/stock/ui/party_picker_views.h"

#include <array>

#include <nlohmann/json.hpp>

#include "app/data/permissions.h"
#include "app/stock/party_pickers.h"

namespace kestro::stock {

using nlohmann::json;

namespace {

// Anything absent or not a text reads as empty, so the views below need no checks of their own for
// text arguments.
std::string ppText(const json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : std::string();
}

// Someone who works on `estimates` may pick customers without `accounting`; for suppliers any one
// of the three permissions will do.
bool ppMaySee(const state::StoreState& st, PartyKind kind) {
  if (kind == PartyKind::Customer) {
    return data::hasPermission(st.currentStaff, "accounting") || data::hasPermission(st.currentStaff, "estimates");
  }
  for (const char* key : {"accounting", "expenses", "stock"}) {
    if (data::hasPermission(st.currentStaff, key)) return true;
  }
  return false;
}

// The parties a picker may offer: the active customers, or every supplier (a switched-off one
// can still be named exactly).
std::vector<Party> ppParties(const state::StoreState& st, PartyKind kind, std::vector<Supplier>* suppliers = nullptr) {
  const auto businessId = st.businessId();
  // No access gives an empty list and leaves `suppliers` untouched, so a picker then simply has
  // nothing to suggest.
  if (!st.ctx || !businessId || !ppMaySee(st, kind)) return {};
  if (kind == PartyKind::Customer) {
    return partiesOfCustomers(data::CoreRepository(st.ctx->db()).listCustomers(*businessId));
  }
  std::vector<Supplier> all = SupplierService(st.ctx->db()).listAllSuppliers(*businessId);
  // Must be done before `all` is moved out on the next line, as its contents can't be relied on
  // afterwards.
  std::vector<Party> out = partiesOfSuppliers(all);
  if (suppliers) *suppliers = std::move(all);
  return out;
}

// Uses the keys that ppDetailsFrom reads, so details sent out with a suggestion can come back
// unchanged in the choice.
json ppDetails(const SupplierDetails& d) {
  return {{"tin", d.tin}, {"vat_number", d.vat_number}, {"address", d.address}, {"phone", d.phone}};
}

// The values are given by position, so their order must follow that of SupplierDetails: TIN, VAT
// number, address, phone.
SupplierDetails ppDetailsFrom(const json& d) {
  return {ppText(d, "tin"), ppText(d, "vat_number"), ppText(d, "address"), ppText(d, "phone")};
}

// The field's list: suggestions with their second line, the exact match and the new entry.
json ppField(const std::vector<Party>& parties, PartyKind kind, const std::string& typed, const std::string& pickedId,
             bool offerNew, const std::vector<Supplier>* suppliers) {
  const std::string noun(partyNoun(kind));
  json suggestions = json::array();
  for (const Party& p : findParties(parties, typed)) {
    std::string line = kind == PartyKind::Customer ? describeCustomer(p) : describeSupplier(p);
    json s{{"id", p.id}, {"name", p.name}, {"line", line.empty() ? std::string("No tax numbers on file") : line}};
    // Only the supplier pickers pass full records; with them a suggestion carries the details the
    // page needs to fill in its fields. Customers get none.
    if (suppliers) {
      for (const Supplier& r : *suppliers) {
        if (r.id == p.id) s["details"] = ppDetails(supplierDetailsOf(r));
      }
    }
    suggestions.push_back(std::move(s));
  }
  const auto exact = partyByName(parties, typed);
  json newEntry = nullptr;
  // Even when asked for, a new entry appears only if newPartyEntry finds one to offer for this
  // text.
  if (offerNew) {
    if (auto entry = newPartyEntry(parties, typed, kind)) {
      newEntry = {{"text", *entry}, {"small", "With the details below, when this is saved"}};
    }
  }
  // Stays empty when nothing is picked or the id is not in the list, and the list is then never
  // hidden.
  std::string pickedName;
  for (const Party& p : parties) {
    if (p.id == pickedId) pickedName = p.name;
  }
  // The list closes once the text is the picked party's name and at most one suggestion is left.
  // If "Mill" is picked but "Mill Road" is suggested as well, it stays open so the other can still
  // be chosen.
  const bool settled = !pickedName.empty() && pickedName == typed && suggestions.size() <= 1;
  json exactJson = nullptr;
  if (exact) {
    exactJson = {{"id", exact->id}, {"name", exact->name}};
    if (suppliers) {
      for (const Supplier& r : *suppliers) {
        if (r.id == exact->id) exactJson["details"] = ppDetails(supplierDetailsOf(r));
      }
    }
  }
  return {{"suggestions", std::move(suggestions)},
          {"exact", std::move(exactJson)},
          {"newEntry", std::move(newEntry)},
          {"hideList", settled},
          {"listLabel", noun + "s on file"}};
}

// Anything but "customer" means supplier, the opposite default to the import dialog's.
PartyKind ppKind(const json& args) {
  return ppText(args, "kind") == "customer" ? PartyKind::Customer : PartyKind::Supplier;
}

// Must hold the whole record, as it is what gets saved; an absent value becomes null. The
// Suppliers screen builds the same keys in psSupplierRecord.
json ppSupplierRecordJson(const Supplier& s) {
  auto opt = [](const OptText& v) { return v ? json(*v) : json(nullptr); };
  return {{"id", s.id},       {"name", s.name},   {"tin", opt(s.tin)},     {"vat_number", opt(s.vatNumber)},
          {"address", opt(s.address)}, {"phone", opt(s.phone)}, {"email", opt(s.email)}, {"active", s.active},
          {"created_at", opt(s.createdAt)}, {"version", s.version}};
}

}  // namespace

// The plain name field, without the details or notes of the two full pickers. The supplier records
// go along only for suppliers.
json partyFieldView(const state::StoreState& st, const json& args) {
  const PartyKind kind = ppKind(args);
  std::vector<Supplier> suppliers;
  const std::vector<Party> parties = ppParties(st, kind, &suppliers);
  return ppField(parties, kind, ppText(args, "typed"), ppText(args, "pickedId"),
                 args.is_object() && args.value("offerNew", false), kind == PartyKind::Supplier ? &suppliers : nullptr);
}

// The typed choice is read first and tied to a record if it still fits. The note, the clash, the
// differences and the details for a new supplier all follow from that, each staying null or absent
// when it does not apply.
json supplierPickerView(const state::StoreState& st, const json& args) {
  std::vector<Supplier> suppliers;
  const std::vector<Party> parties = ppParties(st, PartyKind::Supplier, &suppliers);
  // A missing choice counts as an empty one. What was sent may still be no object, which is why
  // the reads below check again.
  const json given = args.is_object() && args.contains("choice") ? args["choice"] : json::object();
  const std::string label = ppText(args, "label").empty() ? std::string("Supplier") : ppText(args, "label");

  SupplierChoice choice;
  choice.name = ppText(given, "name");
  choice.details = ppDetailsFrom(given.is_object() && given.contains("details") ? given["details"] : json::object());
  choice.updateRecord = given.is_object() && given.value("updateRecord", false);
  const std::string supplierId = ppText(given, "supplierId");
  for (const Supplier& s : suppliers) {
    // The chosen supplier stands only while the text is exactly its name.
    if (s.id == supplierId && s.name == choice.name) choice.supplier = s;
  }

  struct DetailField {
    std::string_view key;
    std::string_view word;  // after the picker's label
    std::string_view placeholder;
  };
  // `key` is matched against the fields a caller asks for and is also the key in the supplier's
  // details; `word` only completes the label.
  static constexpr std::array<DetailField, 4> DETAIL_FIELDS = {{
      {"tin", "TIN", "10 digits"},
      {"vat_number", "VAT number", "9 digits, from their tax invoice"},
      {"address", "address", "Street and town"},
      {"phone", "phone", "Optional"},
  }};
  std::vector<std::string> wanted;
  if (args.is_object() && args.contains("fields") && args["fields"].is_array()) {
    for (const json& f : args["fields"]) {
      if (f.is_string()) wanted.push_back(f.get<std::string>());
    }
  }
  // A caller that names no fields gets all four.
  if (wanted.empty()) wanted = {"tin", "vat_number", "address", "phone"};
  // The prefix goes into every element id, so two pickers on one page need different ones: "sup"
  // gives "sup-name" and "sup-tin".
  const std::string prefix = ppText(args, "idPrefix").empty() ? std::string("sup") : ppText(args, "idPrefix");
  json fields = json::array();
  // The caller's order decides the order shown, and a key not in the table is skipped.
  for (const std::string& key : wanted) {
    for (const DetailField& f : DETAIL_FIELDS) {
      if (f.key != key) continue;
      fields.push_back({{"key", key},
                        {"id", prefix + "-" + key},
                        {"label", label + " " + std::string(f.word)},
                        {"placeholder", f.placeholder},
                        {"numeric", key == "tin" || key == "vat_number"},
                        {"wide", key == "address"}});
    }
  }

  json view{{"nameId", prefix + "-name"},
            {"label", label},
            {"placeholder", "Type a name, TIN or VAT number"},
            {"field", ppField(parties, PartyKind::Supplier, choice.name,
                              choice.supplier ? choice.supplier->id : std::string(), true, &suppliers)},
            {"supplierId", choice.supplier ? json(choice.supplier->id) : json(nullptr)},
            {"note", nullptr},
            {"fields", std::move(fields)},
            {"clash", nullptr},
            {"changes", nullptr},
            {"updateRecord", nullptr}};
  if (auto note = supplierPickerNote(choice)) view["note"] = *note;
  // Offers the supplier that the typed details already belong to, together with its own details,
  // so the page can switch to it in one step.
  if (auto clash = supplierClash(parties, choice)) {
    view["clash"] = {{"text", clash->text},
                     {"useLabel", "Use " + clash->supplier.name},
                     {"supplierId", clash->supplier.id},
                     {"name", clash->supplier.name}};
    for (const Supplier& s : suppliers) {
      if (s.id == clash->supplier.id) view["clash"]["details"] = ppDetails(supplierDetailsOf(s));
    }
  }
  const std::vector<SupplierRecordChange> changes = choiceChanges(choice);
  // Differences only mean something against a chosen record; for a new name there is nothing to
  // compare with.
  if (choice.supplier && !changes.empty()) {
    const std::string& name = choice.supplier->name;
    json rows = json::array();
    for (const SupplierRecordChange& c : changes) {
      rows.push_back({{"label", c.label}, {"from", c.from.empty() ? std::string("(none)") : c.from}, {"to", c.to}});
    }
    view["changes"] = {{"heading", "On this document but not on " + name + "'s record:"},
                       {"rows", std::move(rows)},
                       {"checkLabel", "Update " + name + "'s record too (kept in the audit trail)"}};
    if (choice.updateRecord) {
      // The record as it will be saved before the document, with the version read now: a
      // change made elsewhere meanwhile is refused by the save's own check.
      Supplier updated = *choice.supplier;
      // Starts from a copy, so untouched fields keep their stored values. A field that
      // choiceChanges may report needs its own line here, or it would be listed as a change
      // without being saved.
      for (const SupplierRecordChange& c : changes) {
        if (c.field == "tin") updated.tin = c.to;
        if (c.field == "vat_number") updated.vatNumber = c.to;
        if (c.field == "address") updated.address = c.to;
        if (c.field == "phone") updated.phone = c.to;
      }
      view["updateRecord"] = {{"record", ppSupplierRecordJson(updated)},
                              {"refusalPrefix", name + "'s record was not updated, so nothing was saved."},
                              {"noText", "The supplier's record was not updated."}};
    }
  }
  // This key is present only when no supplier is chosen, so the page must allow for its absence.
  if (!choice.supplier) {
    const auto fresh = newSupplierDetails(choice);
    view["newSupplierDetails"] = fresh ? json{{"tin", fresh->tin ? json(*fresh->tin) : json(nullptr)},
                                              {"address", fresh->address ? json(*fresh->address) : json(nullptr)},
                                              {"phone", fresh->phone ? json(*fresh->phone) : json(nullptr)}}
                                       : json(nullptr);
  }
  return view;
}

// Shorter than the supplier picker: no details, clash or record update, only whether the text is a
// chosen customer or a new name.
json customerPickerView(const state::StoreState& st, const json& args) {
  const std::vector<Party> parties = ppParties(st, PartyKind::Customer);
  const std::string typed = ppText(args, "typed");
  const std::string customerId = ppText(args, "customerId");
  // Points into `parties`, so that list must stay unchanged until the view is finished.
  const Party* chosen = nullptr;
  for (const Party& p : parties) {
    if (p.id == customerId && p.name == typed) chosen = &p;
  }
  json view{{"label", ppText(args, "label").empty() ? std::string("Customer") : ppText(args, "label")},
            {"placeholder", "Customer or company name"},
            {"field", ppField(parties, PartyKind::Customer, typed, chosen ? chosen->id : std::string(), false, nullptr)},
            {"customerId", chosen ? json(chosen->id) : json(nullptr)},
            {"note", nullptr},
            {"isNew", false}};
  if (chosen) {
    const std::string line = describeCustomer(*chosen);
    view["note"] = "On this customer's account. " +
                   (line.empty() ? std::string("No TIN, VAT number or address on their record.") : line);
  } else if (typed.find_first_not_of(" \t") != std::string::npos) {
    view["isNew"] = true;
  }
  return view;
}

// Pairs each query name with the function that answers it, so a new picker view has to be added
// here to be offered with the others.
std::vector<std::pair<std::string, state::View>> partyPickerViewQueries() {
  return {{"view.partyField", partyFieldView},
          {"view.supplierPicker", supplierPickerView},
          {"view.customerPicker", customerPickerView}};
}

}  // namespace kestro::stock
