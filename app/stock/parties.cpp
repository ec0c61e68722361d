/*
 * Reads, checks and stores customers and suppliers, and finds either by a typed name or number. A
 * save tidies the texts, checks them, then opens a transaction in which it looks up the stored
 * row, compares business and version, and writes last. Suppliers go through the SQL of
 * SupplierService, customers through the core repository. The Party conversions give
 * duplicateParty one shape to search for both kinds. supplierForName is a separate way in for
 * documents: it returns an id and adds the supplier when no name matches.
 */
#include "app/stock/parties.h"

#include <initializer_list>
#include <utility>

#include "app/data/ids.h"
#include "app/data/sql_bool.h"
#include "app/data/text_input.h"
#include "app/data/typed_input.h"
#include "app/data/versions.h"
#include "app/fiscal/receipt.h"
#include "app/stock/party_pickers.h"
#include "app/stock/text_fields.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::stock {

namespace {

using data::Row;
using data::Value;

// Both supplier queries select this list and readSupplier takes the columns by name, so a field
// added there needs its column here. The alias keeps the name "version" on the COALESCE, which
// turns a null version into 1.
constexpr const char* SUPPLIER_COLUMNS =
    "id, business_id, name, tin, vat_number, address, phone, email, active, created_at, "
    "COALESCE(version, 1) AS version, updated_at, updated_by, clearance_number, clearance_from, "
    "clearance_to, clearance_never, clearance_source";

Supplier readSupplier(const Row& r) {
  Supplier s;
  s.id = r.text("id");
  s.businessId = r.text("business_id");
  s.name = r.text("name");
  s.tin = r.optText("tin");
  s.vatNumber = r.optText("vat_number");
  s.address = r.optText("address");
  s.phone = r.optText("phone");
  s.email = r.optText("email");
  // A null counts as switched on.
  s.active = r.isNull("active") || data::fromSqlBool(r.at("active"));
  s.createdAt = r.optText("created_at");
  s.version = r.integer("version");
  s.updatedAt = r.optText("updated_at");
  s.updatedBy = r.optText("updated_by");
  s.clearanceNumber = r.optText("clearance_number");
  s.clearanceFrom = r.optText("clearance_from");
  s.clearanceTo = r.optText("clearance_to");
  s.clearanceNever = data::fromSqlBool(r.at("clearance_never"));
  s.clearanceSource = r.optText("clearance_source");
  return s;
}

// The checks every party passes before it is stored, in the order the user meets them.
std::optional<std::string> partyProblem(PartyKind kind, const std::string& name, const OptText& tin,
                                        const OptText& vatNumber) {
  // Callers pass the name already trimmed, so a name of blanks alone is empty by now and is
  // refused.
  if (name.empty()) {
    return kind == PartyKind::Customer ? "A customer needs a name." : "A supplier needs a name.";
  }
  if (const fiscal::FieldCheck c = fiscal::checkTin(tin.value_or("")); !c.ok) return c.error;
  if (const fiscal::FieldCheck c = fiscal::checkVatNumber(vatNumber.value_or("")); !c.ok) return c.error;
  return std::nullopt;
}

// The texts are borrowed, some from temporaries that value_or makes for the call, so a TextField
// must not be kept beyond the statement that builds it.
struct TextField {
  std::string_view field;
  std::string_view text;
  data::TextLines lines;
};
std::optional<std::string> textsProblem(std::initializer_list<TextField> fields) {
  for (const TextField& f : fields) {
    if (auto problem = data::textProblem(f.field, f.text, f.lines)) return problem;
  }
  return std::nullopt;
}

PartySaveResult refused(std::string sentence) { return PartySaveResult{false, std::move(sentence)}; }

// A record of another business may not be overwritten under this one's name.
constexpr const char* NOT_THIS_BUSINESS_CUSTOMER =
    "That customer is on another business's records, so it was not saved.";
constexpr const char* NOT_THIS_BUSINESS_SUPPLIER =
    "That supplier is on another business's records, so it was not saved.";

}  // namespace

Party partyOfCustomer(const data::Customer& c) {
  Party p;
  p.id = c.id;
  p.name = c.name;
  p.tin = c.tin;
  p.vat_number = c.vatNumber;
  p.phone = c.phone;
  p.email = c.email;
  p.address = c.addressLine1;
  p.city = c.city;
  p.credit_limit = c.creditLimit;
  p.active = c.active;
  p.created_at = c.createdAt;
  p.version = c.version;
  return p;
}

// The business id and the clearance fields have no place in a Party, so a full supplier cannot be
// rebuilt from one.
Party partyOfSupplier(const Supplier& s) {
  Party p;
  p.id = s.id;
  p.name = s.name;
  p.tin = s.tin;
  p.vat_number = s.vatNumber;
  p.phone = s.phone;
  p.email = s.email;
  p.address = s.address;
  p.city = std::nullopt;
  p.credit_limit = 0;
  p.active = s.active;
  p.created_at = s.createdAt;
  p.version = s.version;
  return p;
}

std::vector<Party> partiesOfCustomers(const std::vector<data::Customer>& customers) {
  std::vector<Party> out;
  out.reserve(customers.size());
  for (const auto& c : customers) out.push_back(partyOfCustomer(c));
  return out;
}

std::vector<Party> partiesOfSuppliers(const std::vector<Supplier>& suppliers) {
  std::vector<Party> out;
  out.reserve(suppliers.size());
  for (const auto& s : suppliers) out.push_back(partyOfSupplier(s));
  return out;
}

std::string_view partyNoun(PartyKind kind) {
  return kind == PartyKind::Customer ? "customer" : "supplier";
}

std::optional<PartyClash> duplicateParty(const std::vector<Party>& parties, std::string_view tin,
                                         std::string_view vatNumber, std::string_view editingId) {
  const std::string tinDigits = digitsOnly(tin);
  const std::string vatDigits = digitsOnly(vatNumber);
  if (tinDigits.empty() && vatDigits.empty()) return std::nullopt;
  // List order outranks the kind of number: if the first party matches by TIN and the second by
  // VAT number, the answer is the first, with the word "TIN". Switched-off parties are compared
  // too.
  for (const Party& p : parties) {
    if (p.id == editingId) continue;
    // Without the empty check, a blank typed number would equal the empty digits of a party that
    // has no number.
    if (!vatDigits.empty() && digitsOnly(p.vat_number) == vatDigits) return PartyClash{p, "VAT number"};
    if (!tinDigits.empty() && digitsOnly(p.tin) == tinDigits) return PartyClash{p, "TIN"};
  }
  return std::nullopt;
}

std::string duplicateWarning(PartyKind kind, const PartyClash& clash, std::string_view typedNumber) {
  const std::string& name = clash.party.name;
  return std::string(clash.word) + " " + base::trimmed(typedNumber) + " is already on file for " + name +
         (clash.party.active ? "" : " (switched off)") + ". If this is the same " +
         std::string(partyNoun(kind)) + ", change " + name +
         " instead, so everything with them stays on one account.";
}

// --- SupplierService ---

std::vector<Supplier> SupplierService::listAllSuppliers(const std::string& businessId) {
  std::vector<Supplier> out;
  // The id settles the order among equal names, which decides the namesake that supplierForName
  // meets first.
  for (const Row& r : db_.query(std::string("SELECT ") + SUPPLIER_COLUMNS +
                                    " FROM supplier WHERE business_id = ?1 ORDER BY name, id",
                                {businessId})) {
    out.push_back(readSupplier(r));
  }
  return out;
}

// Looks across all businesses, so saveSupplier compares the business of the row it gets before it
// writes.
std::optional<Supplier> SupplierService::supplierById(const std::string& id) {
  const std::optional<Row> r =
      db_.queryOne(std::string("SELECT ") + SUPPLIER_COLUMNS + " FROM supplier WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return readSupplier(*r);
}

void SupplierService::upsertSupplier(const Supplier& s, const std::optional<std::string>& staffId) {
  const std::string now = data::nowIso(db_);
  // A clash on the id turns the insert into an update, in which "excluded" is the row that was
  // offered. business_id, created_at and the clearance columns are not in the update list and keep
  // their stored values. The version in the record handed in is not used: a new row starts at 1, a
  // stored 4 becomes 5, and a stored null becomes 2.
  db_.run(
      "INSERT INTO supplier (id, business_id, name, tin, vat_number, address, phone, email, active, "
      "created_at, version, updated_at, updated_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, COALESCE(?10, ?11), 1, ?11, ?12) "
      "ON CONFLICT (id) DO UPDATE SET name = excluded.name, tin = excluded.tin, "
      "vat_number = excluded.vat_number, address = excluded.address, phone = excluded.phone, "
      "email = excluded.email, active = excluded.active, "
      "version = COALESCE(supplier.version, 1) + 1, updated_at = excluded.updated_at, "
      "updated_by = excluded.updated_by",
      {s.id, s.businessId, s.name, opt(s.tin), opt(s.vatNumber), opt(s.address), opt(s.phone),
       opt(s.email), data::toSqlBool(s.active), opt(s.createdAt), now, opt(staffId)});
}

std::string SupplierService::supplierForName(const std::string& businessId, std::string_view name,
                                             const OptText& vatNumber,
                                             const std::optional<NewSupplierDetails>& details) {
  // The name as it is kept: trimmed, inner runs of blanks one blank, case as typed.
  std::string kept;
  // The first blank of a run adds one space and the rest add nothing, because the text then
  // already ends in a space: "Corner", a space, a tab and "Shop" become "Corner Shop".
  for (char c : base::trimmed(name)) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (blank) {
      if (!kept.empty() && kept.back() != ' ') kept.push_back(' ');
    } else {
      kept.push_back(c);
    }
  }
  const std::string wanted = normalisedName(kept);
  const std::vector<Supplier> all = listAllSuppliers(businessId);
  const Supplier* found = nullptr;
  for (const Supplier& s : all) {
    if (normalisedName(s.name) != wanted) continue;
    if (s.active) {
      found = &s;
      break;
    }
    // The first switched-off namesake is only a fallback while the search goes on: an active one
    // later in the list still replaces it.
    if (found == nullptr) found = &s;
  }
  const OptText vat = orNone(vatNumber);
  if (found != nullptr) {
    // Only a missing number is filled in; one on file stays, even when the document shows another.
    // Raising the version, say from 3 to 4, means an editor that opened the supplier earlier is
    // refused when it saves. No staff id reaches this method, so updated_by becomes null.
    if (!orNone(found->vatNumber) && vat) {
      db_.run(
          "UPDATE supplier SET vat_number = ?2, version = COALESCE(version, 1) + 1, "
          "updated_at = ?3, updated_by = NULL WHERE id = ?1",
          {found->id, *vat, data::nowIso(db_)});
    }
    // A switched-off supplier is returned as it stands, not switched on again, and `details` is
    // not used for a supplier already on file.
    return found->id;
  }
  Supplier s;
  s.id = data::newId();
  s.businessId = businessId;
  s.name = kept;
  s.vatNumber = vat;
  if (details) {
    s.tin = orNone(details->tin);
    s.address = orNone(details->address);
    s.phone = orNone(details->phone);
  }
  s.active = true;
  upsertSupplier(s, std::nullopt);
  return s.id;
}

// --- Store functions ---

CustomerCheck checkCustomer(const data::Customer& input) {
  // Starts as a full copy, so fields not tidied below, such as the id and version, pass through
  // unchanged. The tidied record comes back even when a problem is set.
  CustomerCheck out{input, std::nullopt};
  data::Customer& record = out.record;
  record.name = base::trimmed(input.name);
  record.tin = orNone(input.tin);
  record.vatNumber = orNone(input.vatNumber);
  record.phone = orNone(input.phone);
  record.email = orNone(input.email);
  record.addressLine1 = orNone(input.addressLine1);
  record.city = orNone(input.city);
  out.problem = textsProblem({{"name", record.name, data::TextLines::One},
                              {"TIN", record.tin.value_or(""), data::TextLines::One},
                              {"VAT number", record.vatNumber.value_or(""), data::TextLines::One},
                              {"phone number", record.phone.value_or(""), data::TextLines::One},
                              {"email address", record.email.value_or(""), data::TextLines::One},
                              {"address", record.addressLine1.value_or(""), data::TextLines::Many},
                              {"city", record.city.value_or(""), data::TextLines::One}});
  // Each later check runs only while no problem is set: a customer with an empty name and a limit
  // of -5 is told about the name alone.
  if (!out.problem) out.problem = partyProblem(PartyKind::Customer, record.name, record.tin, record.vatNumber);
  if (!out.problem && record.creditLimit < 0) out.problem = "A credit limit cannot be negative.";
  // A limit equal to the maximum passes. The sentence spells the figure out, so it has to change
  // together with MAX_ENTERED_AMOUNT.
  if (!out.problem && record.creditLimit > data::MAX_ENTERED_AMOUNT) {
    out.problem = "A credit limit can be at most 100,000,000,000.00.";
  }
  return out;
}

PartySaveResult saveCustomer(data::DbHandle& db, const StockScope& scope, const data::Customer& input) {
  if (!scope.hasBusiness()) return refused("No business is open.");
  CustomerCheck checked = checkCustomer(input);
  if (checked.problem) return refused(*checked.problem);
  data::Customer record = std::move(checked.record);
  record.businessId = *scope.businessId;
  if (record.id.empty()) record.id = data::newId();

  // A moved version arrives as a ChangedElsewhere exception, which is caught outside the
  // transaction and answered as a refusal; other exceptions go on to the caller.
  try {
    return db.transaction([&](data::DbHandle& tx) {
      data::CoreRepository repos(tx);
      // Comes before the version check, so another business's row is refused with its own sentence
      // whatever its version. Nothing has been written at this point.
      if (auto stored = repos.customerById(record.id); stored && stored->businessId != record.businessId) {
        return refused(NOT_THIS_BUSINESS_CUSTOMER);
      }
      data::checkVersion("customer", input.version, repos.versionOf(data::VersionedTable::Customer, record.id));
      repos.upsertCustomer(record, scope.staffId);
      return PartySaveResult{true, std::nullopt};
    });
  } catch (const data::ChangedElsewhere& e) {
    return refused(e.what());
  }
}

PartySaveResult saveSupplier(data::DbHandle& db, const StockScope& scope, const Supplier& input) {
  if (!scope.hasBusiness()) return refused("No business is open.");
  Supplier record = input;
  record.businessId = *scope.businessId;
  record.name = base::trimmed(input.name);
  record.tin = orNone(input.tin);
  record.vatNumber = orNone(input.vatNumber);
  record.address = orNone(input.address);
  record.phone = orNone(input.phone);
  record.email = orNone(input.email);
  if (auto problem = textsProblem({{"name", record.name, data::TextLines::One},
                                   {"TIN", record.tin.value_or(""), data::TextLines::One},
                                   {"VAT number", record.vatNumber.value_or(""), data::TextLines::One},
                                   {"phone number", record.phone.value_or(""), data::TextLines::One},
                                   {"email address", record.email.value_or(""), data::TextLines::One},
                                   {"address", record.address.value_or(""), data::TextLines::Many}})) {
    return refused(*problem);
  }
  if (auto problem = partyProblem(PartyKind::Supplier, record.name, record.tin, record.vatNumber)) {
    return refused(*problem);
  }
  if (record.id.empty()) record.id = data::newId();

  try {
    return db.transaction([&](data::DbHandle& tx) {
      // Built on the transaction's handle and not on `db`, so the lookup and the write belong to
      // the same transaction.
      SupplierService suppliers(tx);
      if (auto stored = suppliers.supplierById(record.id); stored && stored->businessId != record.businessId) {
        return refused(NOT_THIS_BUSINESS_SUPPLIER);
      }
      // Has to run before upsertSupplier, which raises the stored version: afterwards, an editor
      // that opened version 4 would be compared with its own 5.
      data::checkVersion("supplier", input.version,
                         data::versionOf(tx, data::VersionedTable::Supplier, record.id));
      suppliers.upsertSupplier(record, scope.staffId);
      return PartySaveResult{true, std::nullopt};
    });
  } catch (const data::ChangedElsewhere& e) {
    return refused(e.what());
  }
}

std::vector<data::Customer> customersOnFile(data::DbHandle& db, const StockScope& scope) {
  if (!scope.hasBusiness()) return {};
  data::CoreRepository repos(db);
  return repos.listCustomers(*scope.businessId);
}

std::optional<data::Customer> customerByName(data::CoreRepository& repos, const std::string& businessId,
                                             std::string_view typedName) {
  const std::string wanted = normalisedName(typedName);
  if (wanted.empty()) return std::nullopt;
  std::optional<data::Customer> match;
  int activeMatches = 0;
  for (data::Customer& c : repos.listAllCustomers(businessId)) {
    // Switched-off customers are passed over before the count, so one active and one switched-off
    // namesake still give the active one.
    if (!c.active || normalisedName(c.name) != wanted) continue;
    ++activeMatches;
    match = std::move(c);
  }
  // A second match replaces the first, but the count is then 2 and neither is returned.
  // supplierForName differs: it takes the first active namesake.
  if (activeMatches != 1) return std::nullopt;
  return match;
}

}  // namespace kestro::stock
