/*
 * Turns spreadsheet rows into customer or supplier records, first as a preview and then as
 * database writes. readPartyRows takes the first row as headings, checks each later row, looks for
 * the stored party it belongs to and merges the two into one Party. importPartiesReading is given
 * the reading made from such a preview, runs readPartyRows again inside a transaction with the ids
 * that reading fixed, and writes only if the outcome is equal. The row rules must therefore give
 * the same answer each time for the same rows, stored parties and ids.
 */
#include "app/stock/party_import.h"

#include <algorithm>
#include <map>

#include "app/data/core_repository.h"
#include "app/data/ids.h"
#include "app/data/text_input.h"
#include "app/data/typed_input.h"
#include "app/fiscal/receipt.h"
#include "app/stock/import_text.h"
#include "app/stock/stock_error.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::stock {

namespace {

constexpr std::array<std::string_view, 8> P_NAME = {"name",     "customer",     "supplier", "company",
                                                    "business", "account name", "party",    "trading name"};
constexpr std::array<std::string_view, 6> P_TIN = {"tin",           "tax id", "tax number", "taxpayer number",
                                                   "tax identification number", "tin number"};
constexpr std::array<std::string_view, 6> P_VAT = {"vat",     "vat no",           "vat number",
                                                   "vat reg", "vat registration", "vat reg no"};
constexpr std::array<std::string_view, 7> P_PHONE = {"phone", "telephone",      "tel",         "mobile",
                                                     "cell",  "contact number", "phone number"};
constexpr std::array<std::string_view, 4> P_EMAIL = {"email", "e-mail", "email address", "mail"};
constexpr std::array<std::string_view, 6> P_ADDRESS = {"address",  "street",           "address line 1",
                                                       "address1", "physical address", "postal address"};
constexpr std::array<std::string_view, 4> P_CITY = {"city", "town", "suburb", "location"};
constexpr std::array<std::string_view, 5> P_CREDIT = {"credit limit", "credit", "limit", "terms", "credit terms"};

std::string partyLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A blank cell keeps the stored value, so an import can fill in or replace a detail but cannot
// clear one.
data::OptText orKept(const std::string& cell, const data::OptText& kept) {
  if (!cell.empty()) return cell;
  return kept;
}

// Checks the shape only: 36 characters, hyphens at offsets 8, 13, 18 and 23, and lower-case hex
// digits elsewhere. Upper-case hex is refused.
bool partyRecordId(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// A supplier's one address line from the two cells.
data::OptText supplierAddress(const data::OptText& address, const data::OptText& city) {
  // "14 Main Street" and "Harare" give "14 Main Street, Harare"; a city alone gives "Harare" with
  // no leading comma, and two blanks give none rather than an empty string.
  std::string joined = address.value_or("");
  if (city && !city->empty()) joined += (joined.empty() ? "" : ", ") + *city;
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace

// The keys here are the ones readPartyRows uses to ask for cells, so renaming one means changing
// the lookups there too.
const std::array<ImportColumn, 8> PARTY_CSV_COLUMNS = {{
    {"name", P_NAME},
    {"tin", P_TIN},
    {"vat", P_VAT},
    {"phone", P_PHONE},
    {"email", P_EMAIL},
    {"address", P_ADDRESS},
    {"city", P_CITY},
    {"credit", P_CREDIT},
}};

std::optional<std::string_view> partyImportField(std::string_view heading) {
  return importField(PARTY_CSV_COLUMNS, heading);
}

std::string_view matchLabel(std::string_view matchedOn) {
  if (matchedOn == "tin") return "same TIN";
  if (matchedOn == "vat") return "same VAT no";
  if (matchedOn == "name") return "same name";
  return "";
}

ImportTin importTin(std::string_view cell) {
  std::string digits;
  for (char c : cell) {
    // The cast keeps bytes of 0x80 and above, which would be negative where char is signed and be
    // dropped as if blank. Kept, they fail the digit test below and the cell is refused.
    if (static_cast<unsigned char>(c) > ' ') digits += c;
  }
  if (digits.empty()) return {};
  const bool ten = digits.size() == 10 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  // "2000 123 456" comes out as "2000123456". Nine digits, or ten with a letter among them, fall
  // through to the error, which quotes the cell with its inner spacing intact.
  if (ten) return {digits, std::nullopt};
  return {std::nullopt, "TIN \"" + base::trimmed(cell) + "\" must be exactly 10 digits"};
}

// Checks the shape of the amount itself before readMoneyText converts it. "1,500.00" splits into
// "1500" and "00" and gives 150000 cents; a minus sign or a second point fails the digit test, and
// ".50" fails for want of a whole part.
std::optional<std::int64_t> importCreditLimit(std::string_view cell) {
  const std::string s = importAmountText(cell);
  if (s.empty()) return 0;
  const std::size_t point = s.find('.');
  const std::string whole = s.substr(0, point);
  const std::string frac = point == std::string::npos ? std::string() : s.substr(point + 1);
  auto digitsOnly = [](const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // all_of is true for an empty string, so an empty whole part needs its own test here, and a
  // point with nothing after it ("5.") needs the one below.
  if (whole.empty() || !digitsOnly(whole) || !digitsOnly(frac)) return std::nullopt;
  if (point != std::string::npos && frac.empty()) return std::nullopt;
  const data::TypedReading r = data::readMoneyText(s);
  if (!r.value) return std::nullopt;
  return *r.value;
}

// Row 0 is the heading row, so a file with headings alone gives no rows and zero counts. Each data
// row adds exactly one entry to the preview, in file order, and exactly one of the three counts
// goes up with it.
PartyImportPreview readPartyRows(const std::vector<data::CsvRow>& rows, const PartyImportOptions& o) {
  PartyImportPreview out;
  if (rows.empty()) return out;
  const ImportHeadings headings = mapImportHeadings(PARTY_CSV_COLUMNS, rows.front().cells);
  out.unknownColumns = headings.unknown;

  // The three indexes hold pointers into o.existing, which must stay unchanged while the rows are
  // read. Keys are trimmed and lower-cased, and where two stored parties share a key the later one
  // in the list is kept.
  std::map<std::string, const Party*> byTin;
  std::map<std::string, const Party*> byVat;
  std::map<std::string, const Party*> byName;
  for (const Party& p : o.existing) {
    if (p.tin && !base::trim(*p.tin).empty()) byTin[partyLower(base::trimmed(*p.tin))] = &p;
    if (p.vat_number && !base::trim(*p.vat_number).empty()) byVat[partyLower(base::trimmed(*p.vat_number))] = &p;
    byName[partyLower(base::trimmed(p.name))] = &p;
  }

  std::vector<std::string> seenTins;
  std::vector<std::string> seenNames;
  std::size_t nextNewId = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& cells = rows[r].cells;
    auto cell = [&](std::string_view field) { return base::trimmed(headings.cell(cells, field)); };
    PartyImportRow row;
    row.line = rows[r].line;
    auto& errors = row.errors;

    const std::string name = cell("name");
    if (name.empty()) errors.emplace_back("Name is required");
    // The raw cell is passed because importTin strips blanks itself and quotes the cell in its
    // error.
    const ImportTin tin = importTin(headings.cell(cells, "tin"));
    if (tin.error) errors.push_back(*tin.error);
    const std::string vat = cell("vat");
    if (const fiscal::FieldCheck v = fiscal::checkVatNumber(vat); !v.ok) errors.push_back(v.error);
    const std::string credit = cell("credit");
    std::optional<std::int64_t> limit = importCreditLimit(credit);
    // A blank cell reads as 0 and is no error; only text that gives no amount is refused.
    if (!credit.empty() && !limit) errors.push_back("Credit limit \"" + credit + "\" is not a valid amount");
    for (const auto& [field, label] : {std::pair<std::string_view, std::string_view>{"name", "name"},
                                       {"phone", "phone"},
                                       {"email", "e-mail"},
                                       {"address", "address"},
                                       {"city", "city"}}) {
      // Cuts the last character off the problem text; the messages built in this loop end without
      // a full stop.
      if (auto problem = data::textProblem(label, cell(field))) errors.push_back(problem->substr(0, problem->size() - 1));
    }
    // The repeat checks come before this row's own values are recorded, or every row would clash
    // with itself. The first row with a TIN or name therefore passes and later ones are refused.
    // Names are compared with case ignored, and a repeated name is refused even when the TINs
    // differ.
    if (tin.value && std::find(seenTins.begin(), seenTins.end(), *tin.value) != seenTins.end()) {
      errors.push_back("TIN " + *tin.value + " appears more than once in this file");
    }
    const std::string lowerName = partyLower(name);
    if (!name.empty() && std::find(seenNames.begin(), seenNames.end(), lowerName) != seenNames.end()) {
      errors.push_back("\"" + name + "\" appears more than once in this file");
    }
    // Recorded before the error exit below, so a row that repeats a refused row is reported as a
    // repeat as well.
    if (tin.value) seenTins.push_back(*tin.value);
    if (!name.empty()) seenNames.push_back(lowerName);

    if (!errors.empty()) {
      row.action = "error";
      ++out.errors;
      out.rows.push_back(std::move(row));
      continue;
    }
    // Only the strongest identifier the row carries is tried: TIN, else VAT number, else name. A
    // row whose TIN is not on file becomes a new party even if its VAT number or name is known.
    const Party* matched = nullptr;
    if (tin.value) {
      if (auto it = byTin.find(partyLower(*tin.value)); it != byTin.end()) {
        matched = it->second;
        row.matchedOn = "tin";
      }
    } else if (!vat.empty()) {
      if (auto it = byVat.find(partyLower(vat)); it != byVat.end()) {
        matched = it->second;
        row.matchedOn = "vat";
      }
    } else if (auto it = byName.find(lowerName); it != byName.end()) {
      matched = it->second;
      row.matchedOn = "name";
    }

    Party p;
    // The name comes from the row in every case, so a match on TIN or VAT number can rename the
    // stored party.
    p.name = name;
    p.tin = tin.value ? tin.value : matched ? matched->tin : std::nullopt;
    p.vat_number = orKept(vat, matched ? matched->vat_number : std::nullopt);
    p.phone = orKept(cell("phone"), matched ? matched->phone : std::nullopt);
    p.email = orKept(cell("email"), matched ? matched->email : std::nullopt);
    if (o.kind == PartyKind::Supplier) {
      // A supplier keeps one address line: the two cells joined, or, both blank, what is stored.
      const data::OptText joined = supplierAddress(orKept(cell("address"), std::nullopt), orKept(cell("city"), std::nullopt));
      p.address = joined ? joined : matched ? matched->address : std::nullopt;
    } else {
      p.address = orKept(cell("address"), matched ? matched->address : std::nullopt);
      p.city = orKept(cell("city"), matched ? matched->city : std::nullopt);
    }
    // Tests the cell and not the limit, because a blank cell also reads as 0. A typed 0 sets the
    // limit to 0; a blank keeps the stored limit, or gives 0 for a new party.
    p.credit_limit = !credit.empty() ? limit.value_or(0) : matched ? matched->credit_limit : 0;
    p.active = true;
    if (matched) {
      p.id = matched->id;
      p.version = matched->version;
      p.created_at = matched->created_at;
      row.action = "update";
      row.existingId = matched->id;
      row.existingVersion = matched->version;
      ++out.updates;
    } else {
      // Fixed ids are handed out in the order of the new parties; updates and refused rows use
      // none up. With newIds of A and B, the first two creates get A and B and a third gets a
      // fresh id.
      p.id = nextNewId < o.newIds.size() ? o.newIds[nextNewId] : data::newId();
      ++nextNewId;
      row.action = "create";
      row.matchedOn.reset();
      ++out.creates;
    }
    row.party = std::move(p);
    out.rows.push_back(std::move(row));
  }
  return out;
}

ImportReading readingOf(const PartyImportPreview& preview) { return readingOfRows(preview, &PartyImportRow::party); }

std::vector<Party> partiesForImport(data::DbHandle& db, const std::string& businessId, PartyKind kind) {
  if (kind == PartyKind::Customer) return partiesOfCustomers(data::CoreRepository(db).listAllCustomers(businessId));
  std::vector<Party> out = partiesOfSuppliers(SupplierService(db).listAllSuppliers(businessId));
  return out;
}

// Without a business it returns zero counts and touches nothing. Unreadable text and badly formed
// ids throw before the transaction is opened; the checks that depend on stored data run inside it,
// so that they and the writes belong to one transaction.
PartyImportResult importPartiesReading(data::DbHandle& db, const StockScope& scope, PartyKind kind,
                                       std::string_view text, const ImportReading& reading) {
  PartyImportResult result;
  if (!scope.hasBusiness()) return result;
  const ImportText file = readImportText(text);
  if (!file.ok) throw StockError(*file.error);
  std::vector<std::string> newIds;
  for (const ImportReadingRow& r : reading.creates) {
    if (!partyRecordId(r.id)) throw StockError(std::string(PARTIES_CHANGED_SINCE));
    newIds.push_back(r.id);
  }
  db.transaction([&](data::DbHandle& tx) {
    data::CoreRepository repos(tx);
    SupplierService suppliers(tx);
    // Tells a repeated import from a conflicting one. If all three of three new ids are stored,
    // this reading has already been written and the call ends with zero counts; if only one is, it
    // throws. A reading without creates must skip this, since 0 present out of 0 would pass for
    // already imported.
    if (!newIds.empty()) {
      std::size_t present = 0;
      for (const std::string& id : newIds) {
        const bool there = kind == PartyKind::Customer ? repos.customerById(id).has_value()
                                                       : suppliers.supplierById(id).has_value();
        if (there) ++present;
      }
      if (present == newIds.size()) {
        result.alreadyImported = true;
        // Leaves only the lambda; the outer function still returns the result with alreadyImported
        // set.
        return;
      }
      if (present > 0) throw StockError(std::string(PARTIES_ADDED_SINCE));
    }
    PartyImportOptions options;
    options.kind = kind;
    options.existing = partiesForImport(tx, *scope.businessId, kind);
    // The ids from the reading must be passed on, or the new parties would get fresh ids and the
    // comparison below could not match.
    options.newIds = newIds;
    const PartyImportPreview again = readPartyRows(file.rows, options);
    if (!(readingOf(again) == reading)) throw StockError(std::string(PARTIES_CHANGED_SINCE));
    // Taken once, so all parties created by one import carry the same creation time.
    const std::string now = data::nowIso(tx);
    for (const PartyImportRow& r : again.rows) {
      // Refused rows carry no party and are passed over, so the good rows of a file are imported
      // even when others have errors.
      if (!r.party) continue;
      const Party& p = *r.party;
      const bool update = r.action == "update";
      if (kind == PartyKind::Customer) {
        data::Customer c;
        // An update starts from the stored record, so fields the import does not set keep their
        // values. The dereference relies on the id having been listed earlier in this same
        // transaction.
        if (update) c = *repos.customerById(p.id);
        c.id = p.id;
        c.businessId = *scope.businessId;
        c.name = p.name;
        c.phone = p.phone;
        c.email = p.email;
        c.vatNumber = p.vat_number;
        c.tin = p.tin;
        c.addressLine1 = p.address;
        c.city = p.city;
        c.creditLimit = p.credit_limit;
        c.active = true;
        if (!update) c.createdAt = now;
        repos.upsertCustomer(c, scope.staffId);
      } else {
        // No city is copied, because readPartyRows has already joined it into the address for
        // suppliers.
        Supplier s;
        if (update) s = *suppliers.supplierById(p.id);
        s.id = p.id;
        s.businessId = *scope.businessId;
        s.name = p.name;
        s.tin = p.tin;
        s.vatNumber = p.vat_number;
        s.address = p.address;
        s.phone = p.phone;
        s.email = p.email;
        s.active = true;
        if (!update) s.createdAt = now;
        suppliers.upsertSupplier(s, scope.staffId);
      }
      (update ? result.updated : result.created) += 1;
    }
  });
  return result;
}

}  // namespace kestro::stock
