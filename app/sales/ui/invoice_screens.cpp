/*
 * Builds two views as JSON: a day's sales whose invoices can be printed again as copies, and the
 * form for the design of A4 documents with its preview. In the design view each field comes from
 * the page when its key is present and otherwise from the stored business. The results are laid
 * over a local copy of the business, which feeds both the preview and the `changes` to save, so
 * what is previewed is what would be stored. The view itself saves nothing.
 */
#include "app/sales/ui/invoice_screens.h"

#include <functional>

#include <nlohmann/json.hpp>

#include "app/documents/doc_style.h"
#include "app/documents/documents.h"
#include "app/documents/invoice.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/money.h"
#include "base/text.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

std::string invoiceScreensTextArg(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// Text of blanks alone becomes none, so clearing a field stores null rather than an empty string.
std::optional<std::string> invoiceScreensTrimmedOrNone(const std::string& text) {
  std::string t(base::trim(text));
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

json invoiceCopiesView(const state::StoreState& st, const json& args) {
  std::string date = invoiceScreensTextArg(args, "date");
  // The date falls back to today when its form is wrong, and the view returns the date actually
  // used.
  if (!data::hasLocalDateForm(date)) date = data::todayLocal(st.clock());
  json view{{"intro",
             "An A4 copy of an invoice already issued, printed on this machine's printer. It is marked as a copy, "
             "carries the invoice's own fiscal number, and is recorded on the audit trail."},
            {"dateLabel", "Sales on"},
            {"date", date},
            {"printLabel", "Print A4 copy"},
            {"empty", "No sales that day."},
            {"notFound", "That sale could not be found."},
            {"sales", json::array()}};
  const auto businessId = st.businessId();
  if (!st.ctx || !businessId) return view;
  for (const auto& s : data::CoreRepository(st.ctx->db()).recentSales(*businessId, date)) {
    const std::string total = data::formatMoney(s.grandTotal, s.currency);
    // `substr` throws when its start lies past the end, so a text shorter than 12 characters is
    // shown whole.
    const std::string time = documents::fiscalDateText(s.timestamp);
    view["sales"].push_back({{"id", s.id},
                             {"time", time.size() >= 12 ? time.substr(12) : time},
                             {"receiptNo", s.fiscalReceiptNo && !s.fiscalReceiptNo->empty() ? *s.fiscalReceiptNo
                                                                                            : data::shortReference(s.id)},
                             {"total", total},
                             {"printedText", "A copy of the invoice for " + total + " went to the printer."}});
  }
  return view;
}

json documentDesignView(const state::StoreState& st, const json& args) {
  const auto& loaded = st.loaded();
  // A copy, so unsaved choices do not touch the loaded state. With no business loaded an empty one
  // stands in and the form still builds.
  data::Business business = loaded.business ? *loaded.business : data::Business{};
  // Presence of the key decides, not its content: an empty text means the person cleared the
  // field, and falling back to the stored colour would bring the old one back.
  const bool asked = args.is_object() && args.contains("colour");
  const std::string colourText = asked ? invoiceScreensTextArg(args, "colour") : business.docAccent.value_or("");
  const std::string font = args.is_object() && args.contains("font") ? invoiceScreensTextArg(args, "font")
                                                                      : business.docFont.value_or("sans");
  const std::string invoiceTerms =
      args.is_object() && args.contains("invoiceTerms") ? invoiceScreensTextArg(args, "invoiceTerms") : business.invoiceTerms.value_or("");
  const std::string estimateTerms = args.is_object() && args.contains("estimateTerms")
                                        ? invoiceScreensTextArg(args, "estimateTerms")
                                        : business.estimateTerms.value_or("");

  const bool blank = base::trim(colourText).empty();
  std::optional<std::string> accent = documents::docAccentColour(colourText);
  // Black is the page's own colour: choosing it means no accent at all.
  if (accent == "#000000") accent.reset();
  // Parses the text again instead of testing `accent`, which is also none for black: "#000000" is
  // valid and must not be refused. Blank text is not an error either; it means no accent.
  const bool badColour = !blank && !documents::docAccentColour(colourText);
  json colourNote = nullptr;
  if (badColour) {
    colourNote = "Write it as # and six hex digits.";
  } else if (accent && documents::contrastWithWhite(*accent) < 3) {
    // A warning only: `saveRefusal` depends on `badColour` alone, so a pale colour can still be
    // saved.
    colourNote = "This colour is pale on white paper and may not print clearly.";
  }

  business.docAccent = accent;
  // Only "serif" is stored. Any other value becomes none, which reads back as "sans".
  business.docFont = font == "serif" ? std::optional<std::string>("serif") : std::nullopt;
  business.invoiceTerms = invoiceScreensTrimmedOrNone(invoiceTerms);
  business.estimateTerms = invoiceScreensTrimmedOrNone(estimateTerms);
  // The hash gives the same number for one business throughout a run of the program; `std::hash`
  // promises no more than that, so it must not be stored.
  const documents::InvoiceDocument sample =
      documents::sampleDocument(business, loaded.branch ? &*loaded.branch : nullptr, std::hash<std::string>{}(business.id));

  json swatches = json::array();
  for (const auto& s : documents::DOC_ACCENT_SWATCHES) swatches.push_back({{"colour", s.colour}, {"label", s.label}});
  // The colour and terms go back as typed, while `changes` holds the cleaned values: terms typed
  // with spaces around them keep these in the field but lose them in `changes`. Null there stands
  // for no value, as with black or blank terms. `pickerColour` falls back to black, so it holds a
  // colour even while the typed text is unreadable.
  return json{
      {"colour", colourText},
      {"pickerColour", accent.value_or("#000000")},
      {"colourLabel", "Colour"},
      {"colourPlaceholder", "#000000, black"},
      {"swatches", swatches},
      {"colourNote", colourNote},
      {"fontLabel", "Typeface"},
      {"fonts", json::array({{{"value", "sans"}, {"label", "Plain sans serif, as before"}},
                             {{"value", "serif"}, {"label", "Serif, for a more formal letterhead"}}})},
      {"font", font == "serif" ? "serif" : "sans"},
      {"invoiceTermsLabel", "Terms on every invoice"},
      {"invoiceTermsHint", "Printed at the foot of A4 invoices. Not on credit or debit notes."},
      {"invoiceTerms", invoiceTerms},
      {"estimateTermsLabel", "Terms on every estimate"},
      {"estimateTerms", estimateTerms},
      {"saveLabel", "Save the design"},
      {"saveRefusal", badColour ? json("A colour is written as # and six hex digits, such as #1f3a5f.") : json(nullptr)},
      {"savedText", "Saved. Every A4 document printed from now on uses it."},
      // What "Save the design" hands to saveBusiness.
      {"changes",
       {{"doc_accent", accent ? json(*accent) : json(nullptr)},
        {"doc_font", business.docFont ? json("serif") : json(nullptr)},
        {"invoice_terms", business.invoiceTerms ? json(*business.invoiceTerms) : json(nullptr)},
        {"estimate_terms", business.estimateTerms ? json(*business.estimateTerms) : json(nullptr)}}},
      {"previewHeading", "How an invoice will print"},
      {"previewNote", "A sample with your own letterhead, including changes not yet saved."},
      {"previewHtml", documents::invoiceHtml(sample)}};
}

}  // namespace kestro::sales
