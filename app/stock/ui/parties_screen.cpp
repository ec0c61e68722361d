/*
 * Builds the list and the editor of the Customers and Suppliers screens from one set of code.
 * Records of either kind are read once per call into two forms: a common Party for searching,
 * checking and showing, and the full JSON record, kept by id, that a save must send back whole.
 * The list filters the parties and gives each row a ready record for switching it on or off. The
 * editor keeps nothing between calls: its errors, its duplicate warning and its record are worked
 * out again from the typed fields each time.
 */
#include "app/stock/ui/parties_screen.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/typed_input.h"
#include "app/fiscal/receipt.h"
#include "app/data/permissions.h"
#include "app/state/view.h"
#include "app/stock/party_pickers.h"
#include "base/text.h"

namespace kestro::stock {

using nlohmann::json;

namespace {

// The wording that differs between the two kinds. `one` is also the stem of other labels, its
// plural made by adding "s".
struct PartyScreenTexts {
  std::string_view title;
  std::string_view one;
  std::string_view intro;
};

constexpr PartyScreenTexts CUSTOMER_TEXTS{
    "Customers", "customer",
    "Everyone the business sells to by name. A customer's TIN is what puts them in the buyer block of a fiscal "
    "invoice, so a wrong one is corrected here."};
constexpr PartyScreenTexts SUPPLIER_TEXTS{
    "Suppliers", "supplier",
    "Everyone the business buys from. A supplier's VAT number is what supports an input tax claim."};

// A missing key or a value of another type reads as empty text, so malformed arguments act like
// blank fields.
std::string psText(const json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : std::string();
}

// Works byte by byte, so a letter that UTF-8 stores in several bytes is not folded as one letter.
// The cast to unsigned char is needed because tolower is undefined for negative values.
std::string psLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A field holding only spaces is sent as null, so the record says "no value" rather than keeping
// an empty text.
json psNullable(const std::string& typed) {
  const std::string t = base::trimmed(typed);
  return t.empty() ? json(nullptr) : json(t);
}

// Turns an absent value into empty text, the way back from psNullable's null.
std::string psOr(const OptText& v) { return v.value_or(""); }

// The search keeps parties whose name, TIN, VAT number, phone or e-mail holds the text, case
// ignored.
bool psMatches(const Party& p, const std::string& needle) {
  // `needle` must already be trimmed and in lower case, as only the stored side is folded here. An
  // empty one keeps everybody.
  if (needle.empty()) return true;
  for (const OptText* field : {&p.tin, &p.vat_number, &p.phone, &p.email}) {
    if (*field && psLower(**field).find(needle) != std::string::npos) return true;
  }
  return psLower(p.name).find(needle) != std::string::npos;
}

// Must hold every field of the supplier record, because the editor and the on/off switch both send
// it back with only some fields changed; one left out here would be missing from those saves. The
// supplier picker builds the same keys in ppSupplierRecordJson.
json psSupplierRecord(const Supplier& s) {
  return {{"id", s.id},           {"name", s.name},           {"tin", s.tin ? json(*s.tin) : json(nullptr)},
          {"vat_number", s.vatNumber ? json(*s.vatNumber) : json(nullptr)},
          {"address", s.address ? json(*s.address) : json(nullptr)},
          {"phone", s.phone ? json(*s.phone) : json(nullptr)},
          {"email", s.email ? json(*s.email) : json(nullptr)},
          {"active", s.active},   {"created_at", s.createdAt ? json(*s.createdAt) : json(nullptr)},
          {"version", s.version}};
}

// The editor's fields as the party holds them, for opening the editor on it.
json psEditFields(const Party& p, PartyKind kind) {
  json f{{"id", p.id},
         {"version", p.version},
         {"name", p.name},
         {"phone", psOr(p.phone)},
         {"tin", psOr(p.tin)},
         {"vat_number", psOr(p.vat_number)},
         {"email", psOr(p.email)},
         {"address", psOr(p.address)}};
  if (kind == PartyKind::Customer) {
    f["city"] = psOr(p.city);
    // No limit opens as an empty box instead of a zero. The currency is left to the field's label.
    f["credit_limit"] = p.credit_limit > 0 ? data::formatMinor(p.credit_limit) : std::string();
  }
  return f;
}

// `stored` is the full record behind the typed id, or null when there is none. The result carries
// the record to save even while a field is wrong, so `mayAdd` must be looked at before it is sent.
json psEditor(const json& typed, PartyKind kind, const std::vector<Party>& parties, const json* stored,
              const std::string& currency) {
  const bool customer = kind == PartyKind::Customer;
  const std::string one(partyNoun(kind));
  const std::string id = psText(typed, "id");
  // An id that is not among the stored records is treated like no id at all: the editor then
  // offers to add a party instead of changing one.
  const bool isNew = id.empty() || stored == nullptr;
  const std::string name = psText(typed, "name");
  const std::string tin = psText(typed, "tin");
  const std::string vat = psText(typed, "vat_number");
  // Checked without outer spaces, the same form in which the numbers go into the record.
  const fiscal::FieldCheck tinCheck = fiscal::checkTin(base::trimmed(tin));
  const fiscal::FieldCheck vatCheck = fiscal::checkVatNumber(base::trimmed(vat));

  json fields = json::array();
  // The fields appear in the order of these calls. A null error means there is nothing to say
  // about the field.
  auto field = [&](const char* key, std::string label, std::string placeholder, bool numeric, json error) {
    fields.push_back({{"key", key},
                      {"label", std::move(label)},
                      {"placeholder", std::move(placeholder)},
                      {"numeric", numeric},
                      {"error", std::move(error)}});
  };
  field("name", "Name", "", false, nullptr);
  field("phone", "Phone", "", false, nullptr);
  field("tin", "TIN", "10 digits", true, tinCheck.ok ? json(nullptr) : json(tinCheck.error));
  field("vat_number", "VAT number", "9 digits, if registered", true,
        vatCheck.ok ? json(nullptr) : json(vatCheck.error));
  field("email", "Email", "", false, nullptr);
  field("address", "Address", "", false, nullptr);

  std::int64_t creditLimit = 0;
  json creditProblem = nullptr;
  if (customer) {
    field("city", "City or town", "", false, nullptr);
    // On unreadable text the limit stays 0, which is not what was typed; the problem kept beside
    // it turns `mayAdd` off.
    const data::TypedReading limit = data::readMoneyText(psText(typed, "credit_limit"));
    if (limit) {
      creditLimit = *limit.value;
    } else {
      creditProblem = limit.error;
    }
    field("credit_limit", "Credit limit (" + currency + ")", "0.00", false, creditProblem);
  }

  json warning = nullptr;
  // The party being edited is left out by its id, or it would clash with its own numbers. A new
  // party has no id, so it is compared with all of them. The result only warns and does not turn
  // `mayAdd` off.
  if (auto clash = duplicateParty(parties, tin, vat, isNew ? std::string_view() : std::string_view(id))) {
    // The clash says which of the two numbers matched, so that the warning quotes the right one.
    const std::string typedNumber = base::trimmed(clash->word == "TIN" ? tin : vat);
    warning = duplicateWarning(kind, *clash, typedNumber);
  }

  // The stored record with the edited fields laid over it, so that what the editor does not
  // show travels back as it was; the version is the one the editor opened.
  json record = stored ? *stored : json::object();
  // A new party starts from an empty record, so nothing from another one can travel with it.
  if (isNew) record = json::object();
  record["id"] = isNew ? json("") : json(id);
  record["name"] = base::trimmed(name);
  record["phone"] = psNullable(psText(typed, "phone"));
  record["tin"] = psNullable(tin);
  record["vat_number"] = psNullable(vat);
  record["email"] = psNullable(psText(typed, "email"));
  // The editor has a single `address` field, but a customer record keeps it as `address_line1` and
  // a supplier record as `address`.
  if (customer) {
    record["address_line1"] = psNullable(psText(typed, "address"));
    record["city"] = psNullable(psText(typed, "city"));
    record["credit_limit"] = creditLimit;
  } else {
    record["address"] = psNullable(psText(typed, "address"));
  }
  // Replaces the version just read with the one the editor opened on. Sending the fresh one would
  // hide a change made by someone else while the editor was open.
  if (!isNew && typed.is_object() && typed.contains("version") && typed["version"].is_number_integer()) {
    record["version"] = typed["version"];
  }
  // Only a new party is set active; an existing one keeps its stored state, so editing a
  // switched-off party does not switch it on.
  if (isNew) record["active"] = true;

  const bool blank = base::trim(name).empty();
  // A name is the only field demanded here; the others only have to pass their checks.
  const bool mayAdd = !blank && tinCheck.ok && vatCheck.ok && creditProblem.is_null();
  // The heading uses the stored name, so it stays the same while the name is being retyped.
  return {{"heading", isNew ? "A new " + one : "Editing " + (stored ? stored->value("name", name) : name)},
          {"fields", std::move(fields)},
          {"duplicateWarning", std::move(warning)},
          {"saveLabel", isNew ? "Add " + one : std::string("Save changes")},
          {"cancelLabel", "Cancel"},
          {"mayAdd", mayAdd},
          {"record", std::move(record)},
          {"savedText", "Saved " + base::trimmed(name) + "."},
          {"notSavedHeading", "Not saved"}};
}

}  // namespace

// Starts with `allowed` false and no rows, and returns that view when there is no open business or
// no permission, before the database is touched.
json partiesScreenView(const state::StoreState& st, const json& args, PartyKind kind) {
  const bool customer = kind == PartyKind::Customer;
  const PartyScreenTexts& t = customer ? CUSTOMER_TEXTS : SUPPLIER_TEXTS;
  const std::string one(t.one);
  const std::string many = one + "s";
  json view{{"kind", many},
            {"title", t.title},
            {"one", t.one},
            {"intro", t.intro},
            {"newLabel", "+ New " + one},
            {"searchPlaceholder", "Name, TIN, VAT number or phone"},
            {"searchLabel", "Search " + many},
            {"columns", customer ? json::array({"Name", "TIN", "VAT number", "Phone", "Credit limit", "Status", ""})
                                 : json::array({"Name", "TIN", "VAT number", "Phone", "Status", ""})},
            {"saveAction", customer ? "saveCustomer" : "saveSupplier"},
            {"statementFailed", "The statement could not be made."},
            {"rows", json::array()},
            {"editor", nullptr},
            {"allowed", false}};
  const auto businessId = st.businessId();
  if (!st.ctx || !businessId) return view;
  // Customers need `accounting`, while suppliers open to any one of three permissions.
  const bool allowed = customer ? data::hasPermission(st.currentStaff, "accounting")
                                : data::hasPermission(st.currentStaff, "accounting") ||
                                      data::hasPermission(st.currentStaff, "expenses") ||
                                      data::hasPermission(st.currentStaff, "stock");
  if (!allowed) return view;
  view["allowed"] = true;

  data::DbHandle& db = st.ctx->db();
  std::vector<Party> parties;
  // Filled in the same loop as `parties`, so every party listed below has its full record here
  // under its id.
  std::map<std::string, json> stored;
  if (customer) {
    for (const data::Customer& c : data::CoreRepository(db).listAllCustomers(*businessId)) {
      parties.push_back(partyOfCustomer(c));
      stored.emplace(c.id, state::customerView(c));
    }
  } else {
    for (const Supplier& s : SupplierService(db).listAllSuppliers(*businessId)) {
      parties.push_back(partyOfSupplier(s));
      stored.emplace(s.id, psSupplierRecord(s));
    }
  }
  const auto& business = st.loaded().business;
  const std::string currency = business ? business->baseCurrency : std::string("USD");
  const bool mayPrint = customer && data::hasPermission(st.currentStaff, "printA4");
  const std::string today = data::todayLocal(st.clock());
  // The first eight characters of a YYYY-MM-DD date run to its second hyphen, so adding "01" gives
  // the first day of the month, where a statement starts.
  const std::string monthStart = today.substr(0, 8) + "01";

  const std::string needle = psLower(base::trimmed(psText(args, "query")));
  const bool showOff = args.is_object() && args.value("showOff", false);
  // Counted over all parties and not over the search result, so the label does not change with
  // typing.
  const auto offCount = std::count_if(parties.begin(), parties.end(), [](const Party& p) { return !p.active; });
  view["showOffLabel"] = offCount > 0 ? json("Show " + std::to_string(offCount) + " switched off") : json(nullptr);

  json rows = json::array();
  std::size_t matching = 0;
  for (const Party& p : parties) {
    if (!p.active && !showOff) continue;
    if (!psMatches(p, needle)) continue;
    // Past a screenful the rest are only counted: each row carries its whole record.
    if (++matching > PARTIES_SHOWN) continue;
    // A copy, since the editor below may still need the stored record. Only `active` is flipped;
    // the rest, version included, goes back as it was read.
    json toggle = stored[p.id];
    toggle["active"] = !p.active;
    json row{{"id", p.id},
             {"name", p.name},
             {"email", p.email ? json(*p.email) : json(nullptr)},
             {"tin", p.tin ? *p.tin : std::string("none")},
             {"vatNumber", p.vat_number ? *p.vat_number : std::string("none")},
             {"phone", psOr(p.phone)},
             {"status", p.active ? "On" : "Switched off"},
             {"off", !p.active},
             {"editLabel", "Edit"},
             {"historyLabel", "Account history"},
             {"toggleLabel", p.active ? "Switch off" : "Switch on"},
             {"toggleRecord", std::move(toggle)},
             {"editFields", psEditFields(p, kind)}};
    if (customer) {
      row["creditLimit"] = p.credit_limit > 0 ? data::formatMoney(p.credit_limit, currency) : std::string();
      row["projectsLabel"] = "Projects and invoices";
      // A statement is offered only for an active customer and a person who may print; null tells
      // the page to leave it out.
      row["statement"] = mayPrint && p.active ? json{{"label", "Statement"}, {"from", monthStart}, {"to", today}}
                                              : json(nullptr);
    }
    rows.push_back(std::move(row));
  }
  view["rows"] = std::move(rows);
  // Set whether or not there are rows. "Nothing matches." also covers a list whose parties are all
  // switched off and hidden.
  view["emptyText"] = parties.empty() ? "No " + many + " yet." : std::string("Nothing matches.");
  view["more"] = matching > PARTIES_SHOWN ? json("Showing the first " + std::to_string(PARTIES_SHOWN) + " of " +
                                                 std::to_string(matching) + ". Type in the search to narrow them down.")
                                          : json(nullptr);

  if (args.is_object() && args.contains("editor") && args["editor"].is_object()) {
    const json& typed = args["editor"];
    const std::string id = psText(typed, "id");
    const auto found = stored.find(id);
    // Looks through all parties, whatever the search or the switched-off filter hides, so typing
    // in the search does not turn an open editor into a new entry.
    view["editor"] = psEditor(typed, kind, parties, found == stored.end() ? nullptr : &found->second, currency);
  }
  // The starting fields for a new party, shaped like a row's `editFields`, so one editor can open
  // on either.
  view["blankEditor"] = psEditFields(Party{}, kind);
  return view;
}

}  // namespace kestro::stock
