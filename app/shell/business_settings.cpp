/*
 * Builds the whole Business Settings screen as JSON and turns its typed texts into stored numbers.
 * The page's edits are laid over the stored business, the typed number fields are read over that,
 * and the result goes through the settings check to draw a sample invoice. Percentages are held as
 * hundredths of a percent and money as cents, so the shared number reader works in integers. The
 * same record feeds the fields, the problem text and the preview, which keeps the three in step.
 * Nothing is saved here.
 */
#include "app/shell/business_settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/documents/invoice.h"
#include "app/data/dates.h"
#include "app/data/migrations.h"
#include "app/data/number_text.h"
#include "app/data/payment_details.h"
#include "app/data/typed_input.h"
#include "app/fiscal/ui/actions_fiscal_screens.h"
#include "app/fiscal/vat.h"
#include "app/shell/setup.h"
#include "app/shell/version.h"
#include "app/state/view.h"
#include "app/stock/industries.h"
#include "base/text.h"

namespace kestro::shell {

using nlohmann::json;

namespace business_settings_detail {

// Empty text stands for a missing key, a null and a value of another type alike, so a page may
// send null for an unset field.
std::string member(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>()
                                                                                : std::string();
}

// A key holding null counts as present. editedCopy relies on this to let the page clear a field,
// and the object test lets callers pass arguments that are null.
bool has(const json& object, const char* key) { return object.is_object() && object.contains(key); }

json option(std::string_view value, std::string_view label) { return {{"value", value}, {"label", label}}; }

// The settings the screen edits, and only those, go to saveBusiness.
constexpr std::array<const char*, 36> EDITED_KEYS = {
    "name",          "trading_name",        "phone",
    "email",         "base_currency",       "industry",
    "costing_method", "contracting",        "restaurant",
    "food_cost_target_bp", "contract_revenue", "wht_bp",
    "wht_threshold_minor", "wht_checked",   "vat_registered",
    "vat_registered_from", "vat_number",    "vat_category",
    "prices_include_vat", "legal_form",     "income_tax_bp",
    "aids_levy_bp",  "discount_threshold_pct", "auto_lock_minutes",
    "receipt_footer", "tin",                "business_partner_no",
    "logo",          "logo_position",       "logo_width_mm",
    "receipt_printer", "receipt_width_mm",  "doc_accent",
    "doc_font",      "invoice_terms",       "estimate_terms",
};
// Texts the screen keeps as none when left blank.
constexpr std::array<const char*, 8> BLANK_IS_NONE = {"trading_name", "email",          "vat_number",
                                                      "receipt_footer", "wht_checked",  "vat_registered_from",
                                                      "business_partner_no", "receipt_printer"};

// Walks the fixed key list, so a key the screen does not edit is dropped whichever side it came
// from. For each listed key the page's value wins and the stored one fills the gap; a key found in
// neither stays absent.
json editedCopy(const json& stored, const json& given) {
  json out = json::object();
  for (const char* key : EDITED_KEYS) {
    if (has(given, key)) {
      out[key] = given[key];
    } else if (has(stored, key)) {
      out[key] = stored[key];
    }
  }
  for (const char* key : BLANK_IS_NONE) {
    // Text of nothing but spaces becomes null for the listed keys. The other keys keep blank text
    // as it is, so a blank name is still seen as blank by whatever checks the record next.
    if (out.contains(key) && out[key].is_string() && base::trim(out[key].get_ref<const std::string&>()).empty()) {
      out[key] = nullptr;
    }
  }
  // A business that is not registered carries no registration date, even if the page still sends
  // the old one along with the unticked box.
  if (out.contains("vat_registered") && out["vat_registered"] == false) out["vat_registered_from"] = nullptr;
  return out;
}

// Cents as a field shows them: "1000", "1000.50".
std::string unitsText(std::int64_t cents) {
  // 100000 gives "1000", 100050 gives "1000.50" and 5 gives "0.05". Expects zero or more, since
  // each digit is made by adding the remainder to '0'.
  std::string out = std::to_string(cents / 100);
  if (cents % 100 != 0) {
    const std::int64_t part = cents % 100;
    out += "." + std::string(1, static_cast<char>('0' + part / 10)) + static_cast<char>('0' + part % 10);
  }
  return out;
}

// The starting texts of the number fields, under the same keys applyTyped reads back. Unset values
// show their defaults: 3500 as "35", 3000 as "30" and 100000 cents as "1000".
json typedStart(const data::Business& b) {
  return {{"foodCost", percentText(b.foodCostTargetBp.value_or(3500))},
          {"whtPct", percentText(b.whtBp.value_or(3000))},
          {"whtThreshold", unitsText(b.whtThresholdMinor.value_or(100000))},
          {"incomeTax", percentTextTwoPlaces(b.incomeTaxBp)},
          {"aidsLevy", percentTextTwoPlaces(b.aidsLevyBp)},
          {"discount", data::numberText(b.discountThresholdPct)},
          {"autoLock", std::to_string(b.autoLockMinutes)},
          {"logoWidth", std::to_string(b.logoWidthMm)}};
}

// The typed number fields laid over the copy by their rules; the sentences of fields that
// cannot be read, by field.
json applyTyped(json& record, const json& typed, const data::Business& stored) {
  // Changes the record in place and treats unreadable text in three ways. Food cost and the
  // withholding fields keep the value already in the record without a message, the two tax rates
  // keep it and report an error, and discount, auto-lock and logo width are set to 0.
  json errors = json::object();
  // None means the page did not send the field, which leaves the record alone. An emptied field is
  // sent as empty text and does count as typed.
  const auto typedOr = [&](const char* key) -> std::optional<std::string> {
    if (has(typed, key) && typed[key].is_string()) return typed[key].get<std::string>();
    return std::nullopt;
  };
  // An emptied field reads as 0, which is outside the target's range, so the earlier target stays.
  if (auto t = typedOr("foodCost")) {
    if (auto bp = foodCostTargetFromText(*t)) record["food_cost_target_bp"] = *bp;
  }
  if (auto t = typedOr("whtPct")) {
    if (auto bp = withholdingBpFromText(*t)) record["wht_bp"] = *bp;
  }
  if (auto t = typedOr("whtThreshold")) {
    if (auto cents = withholdingThresholdFromText(*t)) record["wht_threshold_minor"] = *cents;
  }
  // An emptied rate is readable and sets 0. Only text that is no number, or a rate above 100, puts
  // the sentence under the field's key.
  if (auto t = typedOr("incomeTax")) {
    if (auto bp = taxRateFromText(*t)) record["income_tax_bp"] = *bp;
    else errors["incomeTax"] = TAX_RATE_UNREADABLE;
  }
  if (auto t = typedOr("aidsLevy")) {
    if (auto bp = taxRateFromText(*t)) record["aids_levy_bp"] = *bp;
    else errors["aidsLevy"] = TAX_RATE_UNREADABLE;
  }
  // These readers answer a plain number for whatever is typed, so there is no failure to report
  // here.
  if (auto t = typedOr("discount")) record["discount_threshold_pct"] = discountThresholdFromText(*t);
  if (auto t = typedOr("autoLock")) record["auto_lock_minutes"] = autoLockMinutesFromText(*t);
  // Taken from the record after the page's edits, because the width limit must follow the position
  // now chosen and not the one last saved.
  const std::string position = record.contains("logo_position") && record["logo_position"].is_string()
                                   ? record["logo_position"].get<std::string>()
                                   : std::string("left");
  if (auto t = typedOr("logoWidth")) {
    record["logo_width_mm"] = logoWidthFromText(*t, position);
  } else if (position == "beside" && stored.logoWidthMm > 50) {
    record["logo_width_mm"] = 50;
  }
  return errors;
}

// The system's printers, and the one this till prints to when the system does not list it (a
// network printer reached by its address, a device path): a choice the list lacks would show
// blank and read as "None".
json printerChoice(const json& printers, const std::string& current) {
  // Null tells a page that sent no printer list apart from one whose system has no printers; the
  // latter still gets the "None" choice.
  if (!printers.is_array()) return nullptr;
  json options = json::array({{{"value", nullptr}, {"label", "None - use the system print dialog"}, {"disabled", false}}});
  // With no printer chosen the "None" entry already stands for the choice. Starting as true here
  // also means the block that adds an unlisted printer runs only with text that has a first
  // character.
  bool listed = current.empty();
  for (const json& p : printers) {
    // An entry without a text name is skipped, since the name is the value that gets stored and
    // compared.
    if (!p.is_object() || !p.contains("name") || !p["name"].is_string()) continue;
    const std::string name = p["name"].get<std::string>();
    const std::string driver = member(p, "driver");
    // Driver "Thermal" with name "Till1" shows "Thermal - Till1"; with no driver, or a driver
    // equal to the name, the name stands alone.
    std::string label = !driver.empty() && driver != name ? driver + " - " + name : name;
    // A virtual printer is listed but cannot be picked, and its note takes the place of the
    // "(default)" mark even when it is the system's default.
    const bool isVirtual = p.value("is_virtual", false) == true;
    if (isVirtual) {
      label += " - not a thermal printer";
    } else if (p.value("is_default", false) == true) {
      label += " (default)";
    }
    options.push_back({{"value", name}, {"label", label}, {"disabled", isVirtual}});
    // The comparison is on the exact name, so a difference in case or spacing makes the stored
    // printer count as unlisted and be added at the end.
    listed = listed || name == current;
  }
  if (!listed) {
    const bool network = current.rfind("tcp://", 0) == 0 || (current[0] >= '0' && current[0] <= '9');
    options.push_back({{"value", current},
                       {"label", current + (network ? " - network printer" : " - not among the system's printers")},
                       {"disabled", false}});
  }
  return options;
}

// Changes the letters a to z only. Bytes of accented letters in UTF-8 fall outside that range and
// pass through whole, where a byte-wise change could break them.
std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Shared by the saved blocks and the draft's preview, so both list a detail's rows in the same
// way.
json rowsJson(const data::PaymentDetail& d) {
  json rows = json::array();
  for (const auto& r : data::paymentDetailRows(d)) rows.push_back({{"label", r.label}, {"value", r.value}});
  return rows;
}

// A heading of spaces counts as none. paymentDetailFromJson falls back to the same words, so a
// draft and a stored record without a heading read alike.
std::string headingOf(const data::PaymentDetail& d) {
  const std::string h = base::trimmed(d.heading);
  return h.empty() ? std::string("Banking Details") : h;
}

// Lists the active payment details, offers a blank draft for a new one and, while the page is
// editing, previews the draft it sends.
json bankingSection(const state::StoreState& st, const json& draft) {
  const auto& loaded = st.loaded();
  json blocks = json::array();
  for (const auto& d : loaded.paymentDetails) {
    // A detail taken off the documents is inactive and stays in the loaded list, so it has to be
    // passed over here.
    if (!d.active) continue;
    std::string confirm = "Take \"" + headingOf(d) + "\"";
    if (d.bankName && !base::trim(*d.bankName).empty()) confirm += " at " + base::trimmed(*d.bankName);
    confirm += " off every document?";
    blocks.push_back({{"id", d.id},
                      {"heading", headingOf(d)},
                      {"rows", rowsJson(d)},
                      {"documents", paymentDocumentsText(d)},
                      {"note", d.note ? json(*d.note) : json(nullptr)},
                      {"record", state::paymentDetailView(d)},
                      {"confirm", confirm}});
  }
  // The new draft starts with the registered name in capitals as its account name, or empty when
  // no business is loaded.
  const std::string registered = loaded.business ? loaded.business->name : std::string();
  // The null id marks a detail not stored yet: paymentDetailFromJson reads it as an empty id. The
  // two account rows come with labels and no numbers, ready to be filled in.
  json fresh = {{"id", nullptr},
                {"heading", "Banking Details"},
                {"accountName", upperAscii(registered)},
                {"bankName", ""},
                {"branch", ""},
                {"branchCode", ""},
                {"swiftCode", ""},
                {"accounts", json::array({{{"label", "USD $"}, {"number", ""}}, {{"label", "ZWG"}, {"number", ""}}})},
                {"note", ""},
                {"showOnInvoice", true},
                {"showOnStatement", true},
                {"showOnEstimate", true}};
  json preview = nullptr;
  if (draft.is_object()) {
    // The draft goes through the same reader that makes a payment detail from the page's JSON, so
    // the preview shows trimmed texts and leaves out wholly blank account rows.
    const data::PaymentDetail d = paymentDetailFromJson(draft);
    preview = {{"heading", headingOf(d)}, {"rows", rowsJson(d)}, {"note", d.note ? json(*d.note) : json(nullptr)}};
  }
  return {{"heading", "Banking details on invoices and statements"},
          {"text",
           "Printed on A4 invoices, customer statements and quotations, so a customer knows where to pay without "
           "having to ask. Not printed on a credit note."},
          {"blocks", blocks},
          {"edit", "Edit"},
          {"remove", "Remove"},
          {"removed", "Taken off every document. The record is kept."},
          {"add", "+ Add banking details"},
          {"newDraft", fresh},
          {"editor",
           {{"heading", "Heading"},
            {"accountName", "Account name"},
            {"accounts", "Account numbers"},
            {"labelPlaceholder", "USD $"},
            {"numberPlaceholder", "9140 0048 160 55"},
            {"removeAccount", "remove"},
            {"addAccount", "+ Add an account number"},
            {"branch", "Branch"},
            {"branchCode", "Branch code"},
            {"swiftCode", "Swift code"},
            {"bankName", "Bank name"},
            {"note", "Note under the details (optional)"},
            {"notePlaceholder", "Please use the invoice number as the payment reference"},
            {"onInvoices", "On invoices"},
            {"onStatements", "On statements"},
            {"onQuotations", "On quotations"},
            {"save", "Save banking details"},
            {"cancel", "Cancel"},
            {"added", "Payment details added."},
            {"changed", "Payment details changed."}}},
          {"preview", preview}};
}

json logoSection(const json& record, const data::Business& stored, const json& fresh) {
  const bool hasLogo = record.contains("logo") && record["logo"].is_string() && !record["logo"].get<std::string>().empty();
  // Measures the logo's text as the record holds it, which is also the figure behind the size
  // shown.
  const std::size_t length = hasLogo ? record["logo"].get<std::string>().size() : 0;
  std::string line;
  // The "Not saved yet" line needs both a logo in the record and whole-number dimensions from the
  // page. Dimensions left over after the logo was removed are ignored, and the upload prompt shows
  // instead.
  if (hasLogo && fresh.is_object() && fresh.contains("width") && fresh.contains("height") &&
      fresh["width"].is_number_integer() && fresh["height"].is_number_integer()) {
    // The two escaped bytes are the multiplication sign in UTF-8, as in 300×120.
    line = "Scaled to " + std::to_string(fresh["width"].get<std::int64_t>()) + "\xC3\x97" +
           std::to_string(fresh["height"].get<std::int64_t>()) + ", " + logoSizeText(length) + ". Not saved yet.";
  } else if (hasLogo) {
    line = "Stored at " + logoSizeText(length) + ". Appears on receipts and on A4 invoices.";
  } else {
    line = "PNG or JPEG. Large images are scaled down automatically before saving.";
  }
  const std::string position = record.contains("logo_position") && record["logo_position"].is_string()
                                   ? record["logo_position"].get<std::string>()
                                   : std::string("left");
  std::string widthNote =
      "Leave it at 0 to print the logo at its own size, capped to 60mm wide, which is how it has always printed. Any "
      "other figure sets the width and lets the height follow the shape of the image. Anything under 10mm is treated "
      "as 10mm. The height is held to 45mm, so a logo that would be taller than that at the width you chose is made "
      "smaller as a whole, keeping its shape, rather than squashed to fit.";
  // The 50 here, the field's maximum below and the clamp in logoWidthFromText are one limit
  // written in three places, and applyTyped holds it too; they have to change together.
  if (position == "beside") {
    widthNote +=
        " Beside the business name the limit is 50mm, because the logo and the name share the width of the page and "
        "a wider mark leaves the name nowhere to go.";
  }
  (void)stored;
  // The words in braces in the error texts go out unfilled, because the file name and size are not
  // known here.
  return {{"heading", "Company logo"},
          {"hasLogo", hasLogo},
          {"upload", hasLogo ? "Replace logo" : "Upload logo"},
          {"remove", "Remove"},
          {"accept", "image/png,image/jpeg,image/webp"},
          {"line", line},
          {"positionLabel", "Logo position on the A4 invoice"},
          {"positions", json::array({option("left", "Left, above the business name"),
                                     option("beside", "Left, beside the business name"),
                                     option("centre", "Centred across the top"),
                                     option("right", "Right, above the document title")})},
          {"position", position},
          {"widthLabel", "Logo width on the A4 invoice (mm)"},
          {"widthMax", position == "beside" ? 50 : 120},
          {"widthNote", widthNote},
          {"errors",
           {{"notImage", "{name} is not an image."},
            {"tooBig", "That image is {size}MB. Please use one under 8MB."},
            {"unreadable", "Could not read {name}."},
            {"undecodable", "{name} could not be decoded as an image."},
            {"noCanvas", "Could not process the image on this device."}}},
          {"previewHeading", "How it will print"},
          {"previewNote",
           "A sample invoice using your own details and the settings above, including changes you have not saved yet. "
           "The figures are invented; the letterhead is real."}};
}

}  // namespace business_settings_detail

using namespace business_settings_detail;

// Reads a plain decimal into hundredths without floating point: "12.5" gives 1250, "12.345" gives
// 1235, "12." gives 1200 and ".5" gives 50. Signs, thousands separators and exponents are not
// accepted, so a result is zero or more, and callers check only the upper end or for zero.
std::optional<std::int64_t> hundredthsFromText(std::string_view typed) {
  const std::string_view t = base::trim(typed);
  // Blank is a readable 0, unlike bad text, which is none. Callers that must not take blank as 0
  // have to refuse 0 themselves.
  if (t.empty()) return 0;
  std::int64_t whole = 0;
  std::size_t i = 0;
  std::size_t digits = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
    // A thirteenth whole digit is refused, leading zeros included. Twelve digits times 100 stay
    // near 10^14, well inside 64 bits.
    if (digits >= 12) return std::nullopt;
    whole = whole * 10 + (t[i] - '0');
  }
  std::int64_t fraction = 0;  // hundredths
  std::size_t fractionDigits = 0;
  bool roundUp = false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++fractionDigits) {
      if (fractionDigits < 2) fraction = fraction * 10 + (t[i] - '0');
      // Only the third decimal decides the rounding, which is enough for half-up: "1.0049" looks
      // at the 4 and stays at 100. Later digits are still consumed, so they are not taken for
      // stray text.
      if (fractionDigits == 2) roundUp = t[i] >= '5';
    }
  }
  // Refuses text left over after the number, as in "12%", and a lone "." that has no digits on
  // either side.
  if (i != t.size() || digits + fractionDigits == 0) return std::nullopt;
  // A single decimal is tenths: "0.5" has collected 5 and must become 50.
  if (fractionDigits == 1) fraction *= 10;
  // Rounding up may carry into the whole part: "1.999" is 100 + 99 + 1 = 200.
  return whole * 100 + fraction + (roundUp ? 1 : 0);
}

// Both ends are excluded, so "0", blank and "100" are refused. The test comes after rounding:
// "99.995" becomes 10000 and is refused too.
std::optional<std::int64_t> foodCostTargetFromText(std::string_view typed) {
  auto v = hundredthsFromText(typed);
  if (!v || *v <= 0 || *v >= 10000) return std::nullopt;
  return v;
}

// From 0 to 100 percent with both ends allowed, so a blank field sets the rate to 0.
std::optional<std::int64_t> withholdingBpFromText(std::string_view typed) {
  auto v = hundredthsFromText(typed);
  if (!v || *v > 10000) return std::nullopt;
  return v;
}

// Money goes through the shared money reader and not hundredthsFromText, so the threshold follows
// the same typing rules as other amounts read by it.
std::optional<std::int64_t> withholdingThresholdFromText(std::string_view typed) {
  const data::TypedReading r = data::readMoneyText(typed);
  if (!r) return std::nullopt;
  return r.value;
}

// Unreadable and negative texts give 0, which the screen explains as always needing approval, so a
// mistyped threshold ends on the strict side. Decimals are cut after rounding to hundredths:
// "12.9" gives 12 and "12.999" gives 13. "150" is held to 100.
std::int64_t discountThresholdFromText(std::string_view typed) {
  const std::string_view t = base::trim(typed);
  const bool negative = !t.empty() && t.front() == '-';
  auto v = hundredthsFromText(negative ? t.substr(1) : t);
  if (!v) return 0;
  if (negative) return 0;
  return std::clamp<std::int64_t>(*v / 100, 0, 100);
}

// Whole minutes, cut down: "5.5" gives 5. Unreadable text, a minus sign included, gives 0, which
// the screen words as off. No lower bound is needed, as the reader gives nothing below zero.
std::int64_t autoLockMinutesFromText(std::string_view typed) {
  auto v = hundredthsFromText(typed);
  if (!v) return 0;
  return std::min<std::int64_t>(*v / 100, 100000);
}

// Whole millimetres, held to the limit of the position. 0 is kept as a meaning of its own, the
// logo's natural size, and widths from 1 to 9 pass unchanged.
std::int64_t logoWidthFromText(std::string_view typed, std::string_view position) {
  auto v = hundredthsFromText(typed);
  if (!v) return 0;
  return std::clamp<std::int64_t>(*v / 100, 0, position == "beside" ? 50 : 120);
}

// Same range as the withholding rate, but applyTyped reports none as an error here instead of
// passing over it.
std::optional<std::int64_t> taxRateFromText(std::string_view typed) {
  auto v = hundredthsFromText(typed);
  if (!v || *v > 10000) return std::nullopt;
  return v;
}

// Drops zeros at the end: 3500 gives "35", 3550 gives "35.5" and 3505 gives "35.05". Expects zero
// or more.
std::string percentText(std::int64_t bp) {
  std::string out = std::to_string(bp / 100);
  const std::int64_t part = bp % 100;
  if (part != 0) {
    out += '.';
    out += static_cast<char>('0' + part / 10);
    if (part % 10 != 0) out += static_cast<char>('0' + part % 10);
  }
  return out;
}

// Keeps both decimals, so 2575 gives "25.75" and 300 gives "3.00".
std::string percentTextTwoPlaces(std::int64_t bp) {
  const std::int64_t part = bp % 100;
  return std::to_string(bp / 100) + "." + static_cast<char>('0' + part / 10) + static_cast<char>('0' + part % 10);
}

std::string logoSizeText(std::size_t length) {
  const auto kb = static_cast<std::int64_t>(std::llround(static_cast<double>(length) / 1024.0));
  // Tested after rounding, so "1024 KB" does not appear: 1,048,300 rounds to 1024 and is shown as
  // "1.0 MB". A length of 1,572,864 gives 15 tenths, or "1.5 MB".
  if (kb < 1024) return std::to_string(kb) + " KB";
  const auto tenths = static_cast<std::int64_t>(std::llround(static_cast<double>(length) / (1024.0 * 1024.0) * 10));
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// Builds a payment detail from the page's JSON, for the preview and for callers outside. Texts are
// trimmed, and optional ones left blank become none instead of empty text.
data::PaymentDetail paymentDetailFromJson(const json& given) {
  data::PaymentDetail d;
  const auto opt = [&](const char* key) -> data::OptText {
    const std::string t = base::trimmed(member(given, key));
    return t.empty() ? data::OptText() : data::OptText(t);
  };
  d.id = member(given, "id");
  d.heading = base::trimmed(member(given, "heading"));
  if (d.heading.empty()) d.heading = "Banking Details";
  d.accountName = opt("accountName");
  d.bankName = opt("bankName");
  d.branch = opt("branch");
  d.branchCode = opt("branchCode");
  d.swiftCode = opt("swiftCode");
  d.note = opt("note");
  if (has(given, "accounts") && given["accounts"].is_array()) {
    for (const json& a : given["accounts"]) {
      data::PaymentAccount account;
      account.label = base::trimmed(member(a, "label"));
      account.number = base::trimmed(member(a, "number"));
      // Only a row with neither label nor number is dropped. A label still waiting for its number
      // is kept, and paymentAccountsText leaves it out of its wording.
      if (account.label.empty() && account.number.empty()) continue;
      d.accounts.push_back(std::move(account));
    }
  }
  // A missing flag means shown; only an explicit false takes the detail off a document.
  const auto flag = [&](const char* key) { return !has(given, key) || given[key] != false; };
  d.showOnInvoice = flag("showOnInvoice");
  d.showOnStatement = flag("showOnStatement");
  d.showOnEstimate = flag("showOnEstimate");
  if (has(given, "sortOrder") && given["sortOrder"].is_number_integer()) d.sortOrder = given["sortOrder"].get<std::int64_t>();
  return d;
}

// A detail shown on invoices and quotations only reads "On invoices, quotations".
std::string paymentDocumentsText(const data::PaymentDetail& d) {
  std::vector<std::string> on;
  if (d.showOnInvoice) on.emplace_back("invoices");
  if (d.showOnStatement) on.emplace_back("statements");
  if (d.showOnEstimate) on.emplace_back("quotations");
  if (on.empty()) return "On no documents";
  std::string out = "On ";
  for (std::size_t i = 0; i < on.size(); ++i) out += (i ? ", " : "") + on[i];
  return out;
}

std::string paymentAccountsText(const data::PaymentDetail& d) {
  std::string out;
  // Only what prints: an account without a number is no account number.
  for (const auto& a : d.accounts) {
    const std::string number = base::trimmed(a.number);
    if (number.empty()) continue;
    // The label is optional: label "USD" with number "123" gives "USD 123", and without a label
    // the number stands alone.
    std::string one = base::trimmed(a.label);
    if (!one.empty()) one += " ";
    one += number;
    if (!out.empty()) out += ", ";
    out += one;
  }
  return out.empty() ? std::string("no account numbers") : out;
}

// The order matters: the edits are merged, the typed fields laid over them, and only then is the
// record checked and drawn. The answer is null when no business is loaded.
json businessSettingsView(const state::StoreState& st, const json& args) {
  const auto& loaded = st.loaded();
  if (!loaded.business) return nullptr;
  const data::Business& stored = *loaded.business;
  const json storedView = state::businessView(stored);
  const json given = has(args, "business") ? args["business"] : json::object();
  json record = editedCopy(storedView, given);
  const json typed = has(args, "typed") ? args["typed"] : json::object();
  // Runs after the merge because it overwrites the number keys that editedCopy filled from the
  // page or the stored business.
  const json errors = applyTyped(record, typed, stored);

  // A copy, so typing in the branch fields does not touch the loaded branch. Without a loaded
  // branch it starts from default values.
  data::Branch branch = loaded.branch ? *loaded.branch : data::Branch{};
  const json givenBranch = has(args, "branch") ? args["branch"] : json::object();
  if (has(givenBranch, "name")) branch.name = member(givenBranch, "name");
  if (has(givenBranch, "address")) branch.address = member(givenBranch, "address");
  const json branchRecord = {{"id", branch.id}, {"name", branch.name}, {"address", branch.address},
                             {"timezone", branch.timezone}};

  // The preview is of the copy as it would be saved; a value saveBusiness would refuse says so
  // here, before the save.
  std::optional<std::string> problem;
  // Starts as the stored business, so when the settings are refused the sample is still drawn,
  // from the last saved state, with the refusal's text beside it.
  data::Business preview = stored;
  try {
    preview = fiscal::businessWithSettings(stored, record);
  } catch (const std::invalid_argument& e) {
    problem = e.what();
  }
  // An unreadable tax rate leaves the earlier rate in the record, which may pass the check above,
  // so saving has to be stopped here. This sentence replaces a refusal already found.
  if (!errors.empty()) problem = std::string(TAX_RATE_UNREADABLE);
  // The edited branch is passed only when one is loaded; otherwise the sample gets no branch at
  // all instead of an empty one. The hash gives the same number for the same business within a
  // run.
  documents::InvoiceDocument sample =
      documents::sampleDocument(preview, loaded.branch ? &branch : nullptr, std::hash<std::string>{}(stored.id));
  // The sample prints the saved banking details. A draft being edited shows in the banking
  // section's own preview and not on the sample.
  sample.banking = data::paymentDetailsFor(loaded.paymentDetails, "invoice");

  json industries = json::array();
  for (const auto& t : stock::industries()) industries.push_back(option(t.id, t.label));
  json categories = json::array({option("", "Not entered")});
  for (const auto c : {fiscal::VatCategory::A, fiscal::VatCategory::B, fiscal::VatCategory::C, fiscal::VatCategory::D}) {
    // Counts up from 'A' by the enumerator's number, so it relies on A to D being numbered 0 to 3
    // in that order.
    const std::string letter(1, static_cast<char>('A' + static_cast<int>(c)));
    categories.push_back(option(letter, "Category " + letter + ": " + std::string(fiscal::vatCategoryText(c))));
  }
  // The local date by the store's clock. Ticking the VAT box fills it in as the registration date;
  // unticking clears the date, as editedCopy also does.
  const std::string today = data::localDate(st.clock().now());

  // Saving is allowed exactly when there is no problem text. The old partner number's field is
  // shown by the stored value, not the edited one, so it does not vanish while somebody is
  // clearing it. The printer list is matched against the edited, trimmed choice, so a printer just
  // picked stays selected.
  return json{
      {"title", "Business Settings"},
      {"stored", {{"business", record}, {"branch", branchRecord}, {"typed", typedStart(stored)}}},
      {"record", record},
      {"branchRecord", branchRecord},
      {"errors", errors},
      {"problem", problem ? json(*problem) : json(nullptr)},
      {"canSave", !problem},
      {"save", "Save settings"},
      {"saved", "Saved"},
      {"details",
       {{"name", "Registered name"}, {"tradingName", "Trading name"}, {"branchName", "Branch name"},
        {"address", "Address"}, {"phone", "Phone"}, {"email", "Email"}}},
      {"currency", {{"label", "Base currency"}, {"options", json::array({option("USD", "USD"), option("ZWG", "ZWG")})}}},
      {"industry", {{"label", "Industry"}, {"options", industries}}},
      {"costing",
       {{"label", "Inventory costing method"},
        {"options", json::array({option("fifo", "FIFO - oldest stock sold first"),
                                 option("wac", "Weighted Average - costed at average cost of stock on hand"),
                                 option("fefo", "FEFO - earliest expiry sold first (pharmacy / perishables)")})},
        {"note",
         "Drives cost of sales and gross profit. Changing it affects future sales only; stock already costed keeps the "
         "cost it was sold at."}}},
      {"features",
       {{"contracting", "This business also does contract work"},
        {"contractingNote",
         "Adds Contracting to the menu: bills of quantities, contracts, variations and payment certificates. Selling, "
         "fiscal invoices and the books carry on exactly as they are."},
        {"restaurant", "This business is a restaurant or cafe"},
        {"restaurantNote",
         "Products can then be ingredients, kept in stock and used in the kitchen, or menu items made to order, and "
         "deliveries can be booked by the bag, bottle or tray. Selling, fiscal receipts and the books carry on exactly "
         "as they are."},
        {"foodCost", "Target food cost (%)"},
        {"foodCostNote",
         "What a plate's ingredients should cost at most, as a share of its price before VAT. Plates above it are "
         "flagged on the recipes screen."},
        {"revenue", "Contract revenue is recognised"},
        {"revenueOptions", json::array({option("certificate", "When a payment certificate is issued"),
                                        option("completion", "By stage of completion, as the work is valued")})},
        {"revenueNote", "Your accounting policy. A contract can choose otherwise on its own page."},
        {"wht", "Withholding tax on contract payments (%)"},
        {"whtThreshold", "Applies to payments from (US$)"},
        {"whtChecked", "Rate last checked with ZIMRA"},
        {"whtNote", "Withheld when a supplier with no valid tax clearance is paid, and when a client withholds from you."}}},
      {"vat",
       {{"registered", "VAT registered"},
        {"onTick", {{"vat_registered", true}, {"vat_registered_from", today}}},
        {"onUntick", {{"vat_registered", false}, {"vat_registered_from", nullptr}}},
        {"from", "Registered for VAT from"},
        {"fromNote",
         "The date on ZIMRA's registration letter. Sales and purchases before it show what registering would have "
         "meant; from it, the VAT actually charged and claimed. Left blank, the business is taken as registered since "
         "before its records here began."},
        {"number", "VAT number"},
        {"category", "VAT category"},
        {"categories", categories},
        {"categoryNote",
         "As stated in ZIMRA's VAT registration letter. It decides when each return and payment falls due, which "
         "Kestro Glance shows beside the VAT owed."},
        {"pricesInclude", "Selling prices include VAT"}}},
      {"incomeTax",
       {{"heading", "Income tax"},
        {"formLabel", "What the business is"},
        {"forms", json::array({option("", "Not said yet"), option("company", "Private or public company"),
                               option("pbc", "Private business corporation"), option("sole_trader", "Sole trader"),
                               option("partnership", "Partnership")})},
        {"formNote",
         "A company or a private business corporation pays income tax itself, and Kestro posts it. A sole trader's or "
         "partnership's income is taxed on the owner or each partner, so the computation shows the taxable income and "
         "posts nothing."},
        {"rate", "Corporate income tax rate (%)"},
        {"rateNote",
         "Used by the tax computation only. It sits in a Finance Act and moves with it, so check it against the Act for "
         "the year being computed rather than leaving it as it came."},
        {"levy", "AIDS levy (% of the tax)"},
        {"levyNote", "Charged on the tax, not on taxable income."}}},
      {"controls",
       {{"heading", "Controls & security"},
        {"discount", "Discount approval threshold (%)"},
        {"discountNote", "Discounts above this need a manager PIN. 0 = always, 100 = never."},
        {"autoLock", "Auto-lock after idle (minutes)"},
        {"autoLockNote", "Returns the till to the PIN screen when idle. 0 = off."}}},
      {"footer", {{"label", "Receipt footer"}, {"placeholder", "e.g. Thank you. No refunds without a receipt."}}},
      {"tin",
       {{"label", "Tax Identification Number (TIN)"},
        {"placeholder", "10 digits"},
        {"note",
         "Not the same as the VAT number: a business can hold a TIN without being VAT registered. This is the "
         "identifier ZIMRA now uses, and it prints on every fiscal invoice."},
        {"legacyShown", stored.businessPartnerNo && !base::trim(*stored.businessPartnerNo).empty()},
        {"legacy", "Business Partner number (legacy)"},
        {"legacyNote",
         "ZIMRA now identifies taxpayers by TIN. This is kept for your records and no longer prints on invoices; clear "
         "it to remove it."}}},
      {"logo", logoSection(record, stored, has(args, "freshLogo") ? args["freshLogo"] : json(nullptr))},
      {"previewHtml", documents::invoiceHtml(sample)},
      {"printer",
       {{"label", "Receipt printer"},
        {"options", printerChoice(has(args, "printers") ? args["printers"] : json(nullptr),
                                  std::string(base::trim(member(record, "receipt_printer"))))},
        {"placeholder", "Leave blank for the default printer"},
        {"note",
         "Choose the thermal printer to send receipts to. Leave it as None and receipts go to the normal system print "
         "dialog instead - correct for an office printer or PDF, and the only safe default, since raw receipt codes "
         "sent to a non-thermal printer come out as rubbish."}}},
      {"paper",
       {{"label", "Receipt paper width"},
        {"options", json::array({{{"value", 80}, {"label", "80mm - the wider roll"}},
                                 {{"value", 58}, {"label", "58mm - the narrow roll"}}})},
        {"note",
         "Measure the roll, or read it off the box. Set this wrong and every amount wraps onto the line below its own "
         "description, which is where a receipt is least readable and matters most."}}},
      {"banking", bankingSection(st, has(args, "bankDraft") ? args["bankDraft"] : json(nullptr))},
      {"about",
       {{"heading", "About this install"},
        {"version", "Kestro POS " + std::string(APP_VERSION)},
        {"dataFormat", "Data format v" + std::to_string(data::SCHEMA_VERSION)}}},
  };
}

}  // namespace kestro::shell
