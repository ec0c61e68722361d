/*
 * Turns an estimate into a printable HTML page in two steps. `estimateDocumentModel` gathers the
 * business, branch, customer and estimate into ready-made text, dropping blank fields and deciding
 * what may be shown. `estimateDocumentHtml` then lays that text out, escaping the values it joins
 * into the markup, and applies the business's document style last. `printEstimateJob` wraps the
 * page for printing, so a change to wording or amounts belongs in one of the first two steps.
 */
#include "app/contracting/estimate_document.h"

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "app/data/payment_details.h"
#include "app/data/quantity.h"

namespace kestro::contracting {

namespace {

// The class names here must match those written by `estimateDocumentHtml`. Notes use `pre-wrap` so
// that the line breaks typed into them survive on paper.
const char* const ESTIMATE_CSS = R"(@page { size: A4; margin: 14mm 14mm 16mm; }
* { box-sizing: border-box; }
body { margin: 0; color: #000; background: #fff; font-family: "Segoe UI", Roboto, Helvetica, Arial, sans-serif; font-size: 11pt; line-height: 1.45; }
.doc-head { display: flex; justify-content: space-between; align-items: flex-start; gap: 8mm; border-bottom: 2px solid #000; padding-bottom: 4mm; margin-bottom: 5mm; }
.logo-band { text-align: center; margin-bottom: 4mm; }
.supplier { display: block; }
.supplier.beside { display: flex; gap: 4mm; align-items: flex-start; }
.supplier-name { font-size: 15pt; font-weight: bold; }
.detail { font-size: 9.5pt; }
.supplier table th, .box th { text-align: left; font-weight: normal; padding-right: 3mm; color: #333; }
.title-block { text-align: right; }
.doc-title { font-size: 14pt; font-weight: bold; }
.expired-mark { display: inline-block; border: 1px solid #000; padding: 1mm 3mm; margin-top: 2mm; }
.boxes { display: flex; gap: 5mm; margin-bottom: 5mm; }
.box { flex: 1; border: 1px solid #999; padding: 3mm; }
.box h2 { font-size: 10pt; margin: 0 0 2mm; text-transform: uppercase; }
table.items { width: 100%; border-collapse: collapse; margin-bottom: 4mm; }
table.items th { background: #eee; text-align: left; padding: 1.5mm 2mm; }
table.items td { border-bottom: 1px solid #ddd; padding: 1.5mm 2mm; }
table.items .num { text-align: right; }
.totals { margin-left: auto; border-collapse: collapse; min-width: 80mm; }
.totals td { padding: 1mm 2mm; }
.totals td.num { text-align: right; }
.totals tr.grand td { font-weight: bold; border-top: 2px solid #000; }
.notes { border: 1px solid #999; padding: 3mm; margin: 4mm 0; white-space: pre-wrap; }
.notice { border: 1px solid #000; padding: 3mm; margin: 4mm 0; }
.issued-by { text-align: center; margin-top: 6mm; font-size: 9pt; color: #444; }
)";

// Field values pass through this before they are joined to the markup, so that an ampersand or
// angle bracket in a name prints as itself.
std::string esc(std::string_view text) { return data::escapeHtml(text); }

// A missing or empty value gives no row at all, which lets callers chain rows without testing each
// field.
std::string row(std::string_view label, const OptText& value) {
  if (!value || value->empty()) return "";
  return "<tr><th>" + esc(label) + "</th><td>" + esc(*value) + "</td></tr>";
}

// Folds empty text into none, so the layout needs to test only whether a value is present.
OptText nonEmpty(const OptText& t) {
  if (!t || t->empty()) return std::nullopt;
  return t;
}

// A date that cannot be formatted is treated as missing, so one bad value leaves out a row instead
// of stopping the print.
OptText displayDate(const OptText& date) {
  if (!date || date->empty()) return std::nullopt;
  try {
    return data::formatDate(*date);
  } catch (const data::InvalidValue&) {
    return std::nullopt;
  }
}

}  // namespace

// Accepts only a PNG or JPEG embedded as base64 and returns the text whole, prefix included. A web
// address or another image type gives no logo.
OptText acceptedLogo(const OptText& logo) {
  if (!logo) return std::nullopt;
  for (std::string_view prefix : {"data:image/png;base64,", "data:image/jpeg;base64,"}) {
    // The size must exceed the prefix, so a prefix with no image data after it is refused.
    if (logo->size() > prefix.size() && logo->compare(0, prefix.size(), prefix) == 0) {
      // Only base64 text after the prefix: nothing that could close the attribute.
      for (std::size_t i = prefix.size(); i < logo->size(); ++i) {
        const char c = (*logo)[i];
        // This checks the alphabet only, not the padding or whether the data decodes to an image.
        // A single quote mark, space or line break refuses the whole logo.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/' || c == '=';
        if (!ok) return std::nullopt;
      }
      return logo;
    }
  }
  return std::nullopt;
}

// Gives only the label for the tax column; the VAT amounts come from the estimate. Registration is
// tested first, so an unregistered business gets "0%" whatever the code, and a code that is not
// recognised reads "Exempt".
std::string estimateTaxRate(std::string_view vatCode, bool vatRegistered) {
  if (!vatRegistered) return "0%";
  if (vatCode == "standard") return "15.5%";
  if (vatCode == "zero-rated") return "0%";
  return "Exempt";
}

EstimateDocument estimateDocumentModel(const EstimateDocumentInputs& in) {
  const Estimate& e = in.estimate;
  const data::Business& b = in.business;
  EstimateDocument d;
  d.supplier.name = b.name;
  d.supplier.tradingName = documents::distinctTradingName(b);
  // The address comes from the branch alone; without one the line is left out.
  if (in.branch && !in.branch->address.empty()) d.supplier.address = in.branch->address;
  d.supplier.tin = nonEmpty(b.tin);
  // A VAT number still on record is not printed for a business that is not registered.
  if (b.vatRegistered) d.supplier.vatNumber = nonEmpty(b.vatNumber);
  d.supplier.phone = nonEmpty(b.phone);
  d.supplier.email = nonEmpty(b.email);
  d.supplier.logo = acceptedLogo(b.logo);
  // A missing position is settled here as left, so the layout has a value to compare.
  d.supplier.logoPosition = b.logoPosition && !b.logoPosition->empty() ? *b.logoPosition : "left";
  d.supplier.logoWidthMm = static_cast<double>(b.logoWidthMm);
  d.supplier.style = documents::docStyleOf(b);

  // A full buyer record wins over the name typed on the estimate. The typed name alone makes a
  // buyer with its other fields blank, whose rows then drop out; with neither, the page says
  // "Enquiry".
  if (in.buyer) {
    d.customer = in.buyer;
  } else if (e.customerName && !e.customerName->empty()) {
    d.customer = documents::Buyer{*e.customerName, "", "", std::nullopt};
  }
  d.number = e.number;
  // Empty text when the date cannot be read, which makes the date row disappear.
  d.issuedAt = displayDate(e.createdAt).value_or("");
  d.revision = revisionLabel(e.revision, e.updatedAt);
  d.validUntil = displayDate(e.validUntil);
  // Judged against the day passed in, not the clock, so the same inputs give the same page.
  d.lapsed = estimateLapsed(e, in.today);
  d.currency = e.currency;
  for (const auto& l : e.lines) {
    // Line amounts are printed as stored and not multiplied again. They carry no currency
    // argument, unlike the totals below, which are formatted with the estimate's currency.
    d.lines.push_back({l.name, data::formatQty(l.quantityMilli), data::formatMinor(l.unitPrice),
                       estimateTaxRate(l.vatCode, b.vatRegistered), data::formatMinor(l.lineTotal)});
  }
  d.showsVat = b.vatRegistered;
  d.subtotal = data::formatMoney(e.subtotalMinor, e.currency);
  d.vatTotal = data::formatMoney(e.vatMinor, e.currency);
  d.total = data::formatMoney(e.totalMinor, e.currency);
  d.notes = nonEmpty(e.notes);
  d.leadTime = nonEmpty(e.leadTime);
  d.banking = data::paymentDetailsFor(in.paymentDetails, "estimate");
  d.terms = nonEmpty(b.estimateTerms);
  return d;
}

std::string estimateJobName(const EstimateDocument& d) { return "Estimate " + d.number; }

std::string estimateDocumentHtml(const EstimateDocument& d) {
  const auto& sup = d.supplier;
  const std::string& pos = sup.logoPosition;
  // Left empty when there is no logo, so each placement below tests this text. The position
  // decides which one of them prints it.
  const std::string logo = sup.logo ? "<img class=\"logo\" alt=\"\" src=\"" + esc(*sup.logo) + "\" style=\"" +
                                          esc(documents::logoCss(sup.logoWidthMm, pos, *sup.logo)) + "\">"
                                    : "";
  std::string h = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + esc("Estimate " + d.number) +
                  "</title><style>" + ESTIMATE_CSS + std::string(data::PAYDETAILS_CSS) + "</style></head><body>";
  // A centred logo stands in its own band and must be written before the header opens.
  if (pos == "centre" && !logo.empty()) h += "<div class=\"logo-band\">" + logo + "</div>";

  std::string text = "<div><div class=\"supplier-name\">" + esc(sup.name) + "</div>";
  if (sup.tradingName) text += "<div class=\"detail\">trading as " + esc(*sup.tradingName) + "</div>";
  // Pointers let the three optional lines share one loop without copying them; an absent one is
  // skipped.
  for (const OptText* line : {&sup.address, &sup.phone, &sup.email}) {
    if (*line) text += "<div class=\"detail\">" + esc(**line) + "</div>";
  }
  // Both rows may come back empty, in which case no empty table is written.
  const std::string ids = row("TIN", sup.tin) + row("VAT no", sup.vatNumber);
  if (!ids.empty()) text += "<table class=\"detail\">" + ids + "</table>";
  text += "</div>";

  const bool beside = pos == "beside" && !logo.empty();
  h += std::string("<header class=\"doc-head\"><div class=\"supplier") + (beside ? " beside" : "") + "\">";
  // Any position other than centre or right puts the logo here, before the text, so an unknown
  // value behaves as left. Only "beside" adds the class that sets logo and text side by side.
  if ((beside || pos == "left" || (pos != "centre" && pos != "right")) && !logo.empty()) h += logo;
  h += text + "</div><div class=\"title-block\">";
  if (pos == "right" && !logo.empty()) h += "<div>" + logo + "</div>";
  h += "<div class=\"doc-title\">ESTIMATE</div>";
  if (d.lapsed) h += "<div class=\"expired-mark\">expired</div>";
  h += "</div></header>";

  h += "<section class=\"boxes\"><div class=\"box\"><h2>Prepared for</h2>";
  if (d.customer) {
    h += "<div><strong>" + esc(d.customer->name) + "</strong></div><table>" +
         row("TIN", nonEmpty(d.customer->tin)) + row("VAT no", nonEmpty(d.customer->vatNumber)) +
         row("Address", nonEmpty(d.customer->address)) + "</table>";
  } else {
    h += "<div>Enquiry</div>";
  }
  h += "</div><div class=\"box\"><h2>Estimate details</h2><table>" + row("Estimate no", d.number) +
       row("Revision", d.revision) + row("Date", d.issuedAt) + row("Valid until", d.validUntil) +
       row("Lead time", d.leadTime) + row("Currency", d.currency) + "</table></div></section>";

  h += "<table class=\"items\"><thead><tr><th>Description</th><th class=\"num\">Qty</th><th class=\"num\">Unit "
       "price</th>";
  // The heading and the cell in each line must be left out under the same condition, or the
  // columns would no longer line up.
  if (d.showsVat) h += "<th class=\"num\">Tax</th>";
  h += "<th class=\"num\">Amount</th></tr></thead><tbody>";
  for (const auto& l : d.lines) {
    h += "<tr><td>" + esc(l.description) + "</td><td class=\"num\">" + esc(l.quantity) + "</td><td class=\"num\">" +
         esc(l.unitPrice) + "</td>";
    if (d.showsVat) h += "<td class=\"num\">" + esc(l.taxRate) + "</td>";
    h += "<td class=\"num\">" + esc(l.lineTotal) + "</td></tr>";
  }
  h += "</tbody></table><table class=\"totals\">";
  const auto amountRow = [](std::string_view label, std::string_view amount, bool grand) {
    // The first piece is made a `std::string` because two plain character pointers cannot be
    // joined with +.
    return std::string(grand ? "<tr class=\"grand\">" : "<tr>") + "<td>" + esc(label) + "</td><td class=\"num\">" +
           esc(amount) + "</td></tr>";
  };
  // Without VAT only the total is printed, since a subtotal and a VAT line would add nothing.
  if (d.showsVat) h += amountRow("Total excluding VAT", d.subtotal, false) + amountRow("VAT", d.vatTotal, false);
  h += amountRow("Estimated total", d.total, true) + "</table>";

  if (d.notes) h += "<div class=\"notes\">" + esc(*d.notes) + "</div>";
  h += data::paymentDetailsHtml(d.banking);
  h += "<div class=\"notice\"><strong>This is an estimate, not a tax invoice.</strong> No goods have been supplied "
       "and no VAT has been charged on this document, so it cannot be used to support an input tax claim. A fiscal "
       "tax invoice will be issued when the order is placed and paid.";
  // Added while the notice is still open, so it reads as that paragraph's last sentence.
  if (d.validUntil) h += " The prices above are held until " + esc(*d.validUntil) + ".";
  h += "</div><div class=\"issued-by\">Issued by Kestro POS</div></body></html>";
  // Runs last because it works on the finished page. The page is moved in, so `h` must not be used
  // afterwards; missing terms are passed as empty text.
  return documents::applyDocStyle(std::move(h), sup.style, d.terms.value_or(""));
}

// The job carries the whole page as text together with its name, and asks for portrait to suit the
// page size set in the style sheet.
nlohmann::json printEstimateJob(const EstimateDocument& d) {
  return nlohmann::json{{"html", estimateDocumentHtml(d)}, {"jobName", estimateJobName(d)}, {"landscape", false}};
}

}  // namespace kestro::contracting
