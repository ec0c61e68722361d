/*
 * Turns pasted or chosen CSV text into a preview, for products and for customers or suppliers, and
 * words the outcome of an import. Both previews take the same path: a complete view with nothing
 * to import is built first, and a missing permission, a refused file head, blank text or
 * unreadable text returns it early. Only then are the rows read, counted and labelled. The
 * accepted rows leave as a `reading` through readingJson, and readingFromJson takes the same shape
 * back, so those two must change together.
 */
#include "app/stock/ui/import_screens.h"

#include <nlohmann/json.hpp>

#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/permissions.h"
#include "app/stock/import_text.h"
#include "app/stock/industries.h"
#include "app/stock/products.h"
#include "app/stock/stock_layers.h"
#include "base/json_args.h"
#include "base/base64.h"

namespace kestro::stock {

using nlohmann::json;

namespace {

// Used for both products and parties, so a repeated import reads the same in either dialog.
constexpr std::string_view ALREADY_IMPORTED = "This file was already imported. Nothing was added a second time.";

// Missing, non-string or misplaced text comes back empty, which the views treat as nothing entered
// yet rather than as an error.
std::string importText(const json& args) {
  return args.is_object() && args.contains("text") && args["text"].is_string() ? args["text"].get<std::string>()
                                                                                 : std::string();
}

// A chosen file's first bytes, sent before its text: a workbook is refused before it is read.
std::optional<std::string> chosenFileRefusal(const json& args) {
  // Pasted rows come without a `fileHead`, so its absence is no refusal and the text is read as
  // usual.
  if (!args.is_object() || !args.contains("fileHead") || !args["fileHead"].is_array()) return std::nullopt;
  std::vector<unsigned char> head;
  for (const json& b : args["fileHead"]) {
    // Takes at most 16 bytes and stops at the first entry that is not an integer, keeping what
    // came before it: [1, 2, "x", 4] hands on only 1 and 2.
    if (head.size() >= 16 || !b.is_number_integer()) break;
    // The mask folds a number into one byte, so 300 becomes 44 and -1 becomes 255.
    head.push_back(static_cast<unsigned char>(b.get<int>() & 0xFF));
  }
  return importFileRefusal(head);
}

// Empty text counts as blank too, since all_of holds for an empty range.
bool importBlankText(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// The whole template travels inside the view as base64, so the page has its content without a
// second request.
json templateFile(std::string_view name, std::string_view text) {
  return json{{"fileName", name}, {"mimeType", CSV_MIME_TYPE}, {"base64Content", base::encodeBase64(text)},
              {"what", "Template"}};
}

// Only exactly 1 takes the singular: 1 gives "1 product", while 0 gives "0 products".
std::string plural(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Gives null rather than an empty list when every column was known, the same value the view starts
// with.
json unknownColumnsView(const std::vector<std::string>& unknown) {
  if (unknown.empty()) return nullptr;
  return json{{"label", "These columns were not recognised and will be ignored:"}, {"columns", unknown}};
}

// Adds and updates are named even at zero, problems only when there are some: (3, 1, 0) gives "3
// to add · 1 to update", and (3, 1, 2) puts " · 2 with problems" after it.
std::string summaryText(int creates, int updates, int errors) {
  std::string s = std::to_string(creates) + " to add · " + std::to_string(updates) + " to update";
  if (errors > 0) s += " · " + std::to_string(errors) + " with problems";
  return s;
}

// The separator goes in front of an error once there is text before it, so {"a", "b"} gives "a; b"
// with nothing trailing.
std::string joinErrors(const std::vector<std::string>& errors) {
  std::string s;
  for (const std::string& e : errors) s += (s.empty() ? "" : "; ") + e;
  return s;
}

// Whatever is neither "create" nor "update" is labelled a problem. The results view string
// literals, so they stay valid after the call.
std::string_view actionLabel(const std::string& action) {
  if (action == "create") return "add";
  if (action == "update") return "update";
  return "problem";
}

}  // namespace

// Works without a loaded business as well: the industry is then looked up with an empty name,
// expiry tracking is off and the business counts as not VAT registered.
ProductImportOptions productImportOptions(const state::StoreState& st) {
  ProductImportOptions o;
  const auto& business = st.loaded().business;
  const IndustryTemplate& industry = industryById(business ? business->industry : "");
  o.businessId = st.businessId().value_or("");
  // This is the address of the loaded list, not a copy, so the list must stay in place for as long
  // as the options are in use.
  o.existingShared = &static_cast<const std::vector<data::Product>&>(st.loaded().allProducts);
  o.defaultVat = std::string(industry.defaultVat);
  o.defaultUnit = std::string(industry.defaultUnit);
  // The industry's first category is the default, so the order of its list matters; "General"
  // stands in when it has none.
  o.defaultCategory = industry.categories.empty() ? std::string("General") : std::string(industry.categories.front());
  // New products track expiry by default only when the business's costing method resolves to
  // "fefo".
  o.defaultTrackExpiry = business && costingMethod(business->costingMethod) == "fefo";
  o.vatRegistered = business && business->vatRegistered;
  // A basis point is a hundredth of a percent, so 1550 is 15.5%.
  o.standardRateBasisPoints = 1550;
  return o;
}

// An update points at a record that already exists, so it carries that record's version beside its
// line and id; a create has no version to give.
json readingJson(const ImportReading& reading) {
  json creates = json::array();
  for (const ImportReadingRow& r : reading.creates) creates.push_back({{"line", r.line}, {"id", r.id}});
  json updates = json::array();
  for (const ImportReadingRow& r : reading.updates) {
    updates.push_back({{"line", r.line}, {"id", r.id}, {"version", r.version}});
  }
  return json{{"creates", creates}, {"updates", updates}};
}

// All or nothing: one malformed row discards the whole reading, so a caller never gets part of a
// list. Both arrays must be present, but they may be empty, and two empty ones give an empty
// reading rather than none.
std::optional<ImportReading> readingFromJson(const json& value) {
  if (!value.is_object()) return std::nullopt;
  ImportReading out;
  for (const char* part : {"creates", "updates"}) {
    if (!value.contains(part) || !value[part].is_array()) return std::nullopt;
    for (const json& r : value[part]) {
      if (!r.is_object()) return std::nullopt;
      const auto line = args::wholeField(r, "line");
      const auto id = args::text(r, "id");
      if (!line || !id) return std::nullopt;
      // The version starts at 0 and stays so for a create; only an update must bring its own.
      ImportReadingRow row{static_cast<int>(*line), *id, 0};
      // `part` is a char pointer, so it is wrapped to compare the characters instead of the
      // addresses.
      if (std::string_view(part) == "updates") {
        const auto version = args::wholeField(r, "version");
        if (!version) return std::nullopt;
        row.version = *version;
        out.updates.push_back(row);
      } else {
        out.creates.push_back(row);
      }
    }
  }
  return out;
}

// Every label and default is filled in before the first check, so an early return still gives the
// page a whole dialog with its import button disabled.
json productImportView(const state::StoreState& st, const json& args) {
  const auto& business = st.loaded().business;
  const std::string currency = business ? business->baseCurrency : std::string("USD");
  json view{{"title", "Add products in bulk"},
            {"chooseFile", "Choose CSV file"},
            {"accept", ".csv,text/csv,text/plain"},
            {"downloadTemplate", "Download template"},
            {"template", templateFile(PRODUCT_CSV_TEMPLATE_NAME, PRODUCT_CSV_TEMPLATE)},
            {"pasteLabel", "Or paste rows from a spreadsheet"},
            {"placeholder",
             "sku,name,category,cost,price,vat,unit,qty,reorder\n"
             "SAN250,Hand Sanitiser 250ml,Hygiene,1.80,2.90,standard,each,70,15"},
            {"hint",
             {{"before", "Only"},
              {"bold", "name"},
              {"after",
               "is required. Missing columns fall back to this industry's defaults, and a row whose code already "
               "exists updates that product instead of creating a second one."}}},
            {"columns", json::array({"Line", "Action", "Code", "Name", "Cost", "Price", "VAT", "Qty"})},
            {"fileError", nullptr},
            {"unknown", nullptr},
            {"summary", nullptr},
            {"rows", json::array()},
            {"updatesNote", nullptr},
            {"importLabel", "Nothing to import"},
            {"importEnabled", false},
            {"reading", nullptr},
            {"cancelLabel", "Cancel"},
            {"closeLabel", "Close"}};
  // Without a context or the `products` permission the dialog comes back empty and with no error
  // text.
  if (!st.ctx || !data::hasPermission(st.currentStaff, "products")) return view;
  // Comes before the text is looked at, so a refused file is never parsed. `fileRefused` exists
  // only on this path, while `fileError` is also set for text that cannot be read; that tells the
  // two apart.
  if (const auto refused = chosenFileRefusal(args)) {
    view["fileRefused"] = *refused;
    view["fileError"] = *refused;
    return view;
  }
  const std::string text = importText(args);
  // Blank text is the dialog as first opened, so it leaves `fileError` null.
  if (importBlankText(text)) return view;
  const ImportText file = readImportText(text);
  if (!file.ok) {
    view["fileError"] = *file.error;
    return view;
  }
  // The rows are judged against the state's current products and defaults, worked out afresh on
  // each call.
  const ProductImportPreview preview = readProductRows(file.rows, productImportOptions(st));
  view["unknown"] = unknownColumnsView(preview.unknownColumns);
  view["summary"] = summaryText(preview.creates, preview.updates, preview.errors);
  json rows = json::array();
  for (const ProductImportRow& r : preview.rows) {
    json row{{"line", r.line}, {"action", actionLabel(r.action)}, {"problem", r.action == "error"}};
    // A row shows either its cells or its errors, chosen by whether a product could be made of it.
    if (r.product) {
      row["code"] = r.product->sku;
      row["name"] = r.product->name;
      row["cost"] = data::formatMoney(r.product->costPrice, currency);
      row["price"] = data::formatMoney(r.product->sellingPrice, currency);
      row["vat"] = vatCodePill(r.product->vatCode);
      // An update leaves stock alone, so a quantity here would promise something the import does
      // not do.
      row["qty"] = r.action == "update" ? std::string("-") : data::formatQty(r.qtyMilli);
    } else {
      row["errors"] = joinErrors(r.errors);
    }
    rows.push_back(row);
  }
  view["rows"] = rows;
  if (preview.updates > 0) {
    view["updatesNote"] =
        "Updates change name, price, cost and VAT only. Stock is left alone - moving inventory needs a costed "
        "adjustment, which lives in Stock & Receiving.";
  }
  // Problem rows do not hold back the others: 3 creates, 1 update and 2 errors give "Import 4
  // products", enabled. With errors only, k is 0 and the button keeps "Nothing to import".
  const int k = preview.creates + preview.updates;
  if (k > 0) {
    view["importLabel"] = "Import " + plural(k, "product", "products");
    view["importEnabled"] = true;
  }
  // Set for any text that could be read, even when no row can be imported, so `importEnabled` and
  // not this tells whether to go on.
  view["reading"] = readingJson(readingOf(preview));
  return view;
}

// With 1 created and 2 updated the message is "1 product added, 2 updated."; with no updates the
// middle part is left out. A repeated import returns before any count is used.
json productImportDone(const ProductImportResult& r) {
  if (r.alreadyImported) return json{{"message", ALREADY_IMPORTED}, {"note", nullptr}};
  std::string message = plural(r.created, "product", "products") + " added";
  if (r.updated > 0) message += ", " + std::to_string(r.updated) + " updated";
  message += ".";
  return json{{"message", message},
              {"note",
               "Opening stock was costed into the inventory layers, so the first sale of each new product reports "
               "real cost of sales. Record the matching equity side under Opening Balances if this is stock the "
               "business already owned."}};
}

// Any kind other than "supplier" is taken as customer. The party picker's ppKind falls the other
// way, to supplier, so callers should always name the kind.
json partyImportView(const state::StoreState& st, const json& args) {
  const bool supplier = args.is_object() && args.contains("kind") && args["kind"] == "supplier";
  const PartyKind kind = supplier ? PartyKind::Supplier : PartyKind::Customer;
  const std::string noun(partyNoun(kind));
  const auto& business = st.loaded().business;
  const std::string currency = business ? business->baseCurrency : std::string("USD");
  json columns = json::array({"Line", "Action", "Name", "TIN", "VAT no"});
  // Only customers have a credit limit. The rows below fill `credit` under the same test, and the
  // two must stay in step.
  if (!supplier) columns.push_back("Credit limit");
  // The template's first line doubles as the paste box's placeholder; if it had no line break, the
  // whole text would be used.
  const std::string_view templ = supplier ? SUPPLIER_IMPORT_TEMPLATE : CUSTOMER_IMPORT_TEMPLATE;
  json view{{"title", "Add " + noun + "s in bulk"},
            {"kind", noun},
            {"chooseFile", "Choose CSV file"},
            {"accept", ".csv,text/csv,text/plain"},
            {"downloadTemplate", "Download template"},
            {"template", templateFile(supplier ? "kestro-suppliers-template.csv" : "kestro-customers-template.csv", templ)},
            {"pasteLabel", "Or paste rows from a spreadsheet"},
            {"placeholder", std::string(templ.substr(0, templ.find('\n')))},
            {"hint",
             {{"before", "Only"},
              {"bold", "name"},
              {"after",
               "is required. A row matching one already on file by TIN, VAT number or exact name updates it rather "
               "than adding a second copy, and a blank cell leaves what is already stored alone."}}},
            {"columns", columns},
            {"fileError", nullptr},
            {"unknown", nullptr},
            {"summary", nullptr},
            {"rows", json::array()},
            {"importLabel", "Nothing to import"},
            {"importEnabled", false},
            {"reading", nullptr},
            {"cancelLabel", "Cancel"},
            {"closeLabel", "Close"}};
  const auto businessId = st.businessId();
  // Either kind needs `accounting` here, which is narrower than the Suppliers screen, where
  // `expenses` or `stock` is enough.
  if (!st.ctx || !businessId || !data::hasPermission(st.currentStaff, "accounting")) return view;
  if (const auto refused = chosenFileRefusal(args)) {
    view["fileRefused"] = *refused;
    view["fileError"] = *refused;
    return view;
  }
  const std::string text = importText(args);
  if (importBlankText(text)) return view;
  const ImportText file = readImportText(text);
  if (!file.ok) {
    view["fileError"] = *file.error;
    return view;
  }
  PartyImportOptions options;
  options.kind = kind;
  // The rows are matched against parties of this kind only, fetched for the open business on each
  // call.
  options.existing = partiesForImport(st.ctx->db(), *businessId, kind);
  const PartyImportPreview preview = readPartyRows(file.rows, options);
  view["unknown"] = unknownColumnsView(preview.unknownColumns);
  view["summary"] = summaryText(preview.creates, preview.updates, preview.errors);
  json rows = json::array();
  for (const PartyImportRow& r : preview.rows) {
    json row{{"line", r.line}, {"action", actionLabel(r.action)}, {"problem", r.action == "error"}};
    if (r.party) {
      row["name"] = r.party->name;
      // Says which value tied the row to a party on file, and is null when nothing did.
      row["matched"] = r.matchedOn ? json("matched on " + std::string(matchLabel(*r.matchedOn))) : json(nullptr);
      row["tin"] = r.party->tin.value_or("-");
      row["vat"] = r.party->vat_number.value_or("-");
      if (!supplier) row["credit"] = data::formatMoney(r.party->credit_limit, currency);
    } else {
      row["errors"] = joinErrors(r.errors);
    }
    rows.push_back(row);
  }
  view["rows"] = rows;
  // Counts as in the product preview: rows with problems are left out and do not disable the
  // button.
  const int k = preview.creates + preview.updates;
  if (k > 0) {
    view["importLabel"] = "Import " + plural(k, noun, noun + "s");
    view["importEnabled"] = true;
  }
  view["reading"] = readingJson(readingOf(preview));
  return view;
}

// Worded like the product result, with the noun of the kind: no supplier created and 3 updated
// gives "0 suppliers added, 3 updated."
json partyImportDone(PartyKind kind, const PartyImportResult& r) {
  if (r.alreadyImported) return json{{"message", ALREADY_IMPORTED}, {"note", nullptr}};
  const std::string noun(partyNoun(kind));
  std::string message = plural(r.created, noun, noun + "s") + " added";
  if (r.updated > 0) message += ", " + std::to_string(r.updated) + " updated";
  message += ".";
  return json{{"message", message},
              {"note",
               "Balances are not imported. These are the names, not what they owe: bring an opening balance in under "
               "Opening Balances, where the other side of the entry is posted properly instead of appearing from "
               "nowhere."}};
}

}  // namespace kestro::stock
