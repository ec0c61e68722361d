/*
 * Turns a worked bill into one HTML document for printing: the pages of each bill followed by its
 * collection, then a summary of the bills. The figures are taken as calculateBoq left them; VAT
 * alone is worked here. Totals are carried by reference, each page's to the collection and each
 * collection's to the summary. Text from the bill is escaped before it joins the markup, and the
 * priced option decides whether money is shown or left blank.
 */
#include "app/contracting/boq_print.h"

#include <cctype>

#include "app/data/html.h"
#include "app/data/money.h"

namespace kestro::contracting {

namespace {

using data::escapeHtml;

// Works byte by byte and serves only to search a text, not to print it.
std::string lowerText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The bytes are the UTF-8 superscripts two and three, which rely on the charset declared in the
// document's head. Other units are shown as typed.
std::string unitShown(const std::string& unit) {
  if (unit == "m2") return "m\xC2\xB2";
  if (unit == "m3") return "m\xC2\xB3";
  return unit;
}

// A rate in basis points as a percentage: 1500 gives "15", 1250 "12.5".
std::string percentText(std::int64_t bp) {
  std::string out = std::to_string(bp / 100);
  if (bp % 100) {
    // The hundredths need their leading zero before a closing zero is dropped: 1205 leaves 5,
    // which becomes 05 and gives "12.05", not "12.5".
    std::string frac = std::to_string(bp % 100);
    if (frac.size() < 2) frac.insert(frac.begin(), '0');
    if (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out;
}

std::string sectionLine(const BoqHeader& h) {
  std::string s = "SECTION NO. " + std::to_string(h.sectionNo);
  if (h.sectionTitle && !h.sectionTitle->empty()) s += ": " + *h.sectionTitle;
  return s;
}

// Each part starts a new sheet except the first, which would otherwise follow a blank one. The
// header group repeats the column titles when a long table runs on to another sheet, and rows are
// kept from splitting.
constexpr std::string_view STYLE =
    "@page { size: A4; margin: 14mm 14mm 16mm 18mm; }"
    "body { font-family: 'Times New Roman', serif; font-size: 11pt; margin: 0; }"
    ".part { break-before: page; } .part:first-child { break-before: auto; }"
    ".head { text-align: center; font-weight: bold; margin-bottom: 4mm; } .head .normal { font-weight: normal; }"
    "table { width: 100%; border-collapse: collapse; } th, td { border: 1px solid #000; padding: 1mm 1.5mm; vertical-align: top; }"
    "thead { display: table-header-group; } tr { break-inside: avoid; }"
    ".c { text-align: center; } .r { text-align: right; } .b { font-weight: bold; }"
    ".h { font-weight: bold; text-decoration: underline; } .i { font-style: italic; }"
    ".foot { display: flex; justify-content: space-between; margin-top: 3mm; }";

}  // namespace

std::string boqQuantityText(std::int64_t milli) {
  const bool negative = milli < 0;
  // Negated as an unsigned number, because the lowest 64-bit value has no positive counterpart and
  // negating it signed would overflow.
  const std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(milli) : static_cast<std::uint64_t>(milli);
  std::string text = std::to_string(v / 1000);
  if (v % 1000) {
    std::string frac = std::to_string(v % 1000);
    // Padded to three digits, then stripped of closing zeros: 1050 leaves 50, which becomes 050
    // and then 05, giving "1.05". The stripping stops in time because the remainder is not zero
    // here.
    frac.insert(frac.begin(), 3 - frac.size(), '0');
    while (frac.back() == '0') frac.pop_back();
    text += "." + frac;
  }
  return data::groupThousands((negative ? "-" : "") + text);
}

std::string boqPrintHtml(const WorkedBoq& w, const BoqPrintOptions& o) {
  // For an unpriced print this gives an empty text, so rows, columns and labels stay and just the
  // figures are blank.
  auto money = [&](std::int64_t cents) { return o.priced ? data::formatAmount(cents) : std::string(); };
  const std::string issuer = escapeHtml(o.issuer);
  const std::string section = escapeHtml(sectionLine(w.boq));
  std::string h = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                  escapeHtml(w.boq.number + " " + w.boq.title) + "</title><style>" + std::string(STYLE) +
                  "</style></head><body>";
  for (const WorkedBill& b : w.bills) {
    const std::string billNo = "BILL NO. " + std::to_string(b.bill.number);
    for (const WorkedPage& p : b.pages) {
      h += "<section class=\"part\"><div class=\"head\"><div>" + section + "</div><div>" + billNo + "</div><div>" +
           escapeHtml(b.bill.title) + (b.bill.provisional ? "<span class=\"normal\"> (Provisional)</span>" : "") +
           "</div></div><table><colgroup><col style=\"width:9%\"><col style=\"width:45%\"><col style=\"width:8%\">"
           "<col style=\"width:10%\"><col style=\"width:12%\"><col style=\"width:16%\"></colgroup>"
           "<thead><tr><th>Item</th><th>Description</th><th>Unit</th><th>Qty</th><th>Rate</th><th>Amount</th></tr>"
           "</thead><tbody>";
      for (const WorkedEntry& e : p.lines) {
        // calculateBoq turns page breaks into pages, so none should turn up among a page's lines.
        if (e.kind == "page") continue;
        if (e.kind != "item") {
          // A kind with no style of its own is printed as plain text.
          const std::string cls = e.kind == "heading" ? "h" : (e.kind == "subheading" || e.kind == "note") ? "i" : "";
          h += "<tr><td></td><td class=\"" + cls + "\">" + (e.kind == "note" ? "NOTE: " : "") +
               escapeHtml(e.line.text) + "</td><td></td><td></td><td></td><td></td></tr>";
          continue;
        }
        const WorkedItem& it = w.itemList[e.item];
        std::string text = escapeHtml(it.line.text);
        // The mark is left off when the description already carries it, in whatever case it was
        // typed.
        if (it.line.provisional && lowerText(it.line.text).find("(provisional)") == std::string::npos) {
          text += " (Provisional)";
        }
        std::string rate;
        // Profit and attendance show their percentage in the rate column, as their worked rate is
        // the amount itself. Unpriced, they fall to the next branch and stay blank.
        if (o.priced && it.line.pcOf && it.line.pcBp) rate = percentText(*it.line.pcBp) + "%";
        else if (it.rateMinor) rate = money(*it.rateMinor);
        std::string amount;
        // Printed even when unpriced, since it is not a figure. Such an item has no amount, so
        // nothing is hidden by it.
        if (it.line.tba) amount = "<span class=\"b\">TBA</span>";
        else if (it.amountMinor) amount = money(*it.amountMinor);
        h += "<tr><td class=\"c b\">" + escapeHtml(it.letter) + "</td><td>" + text + "</td><td class=\"c\">" +
             escapeHtml(unitShown(it.line.unit.value_or(""))) + "</td><td class=\"r\">" +
             (it.qtyMilli ? boqQuantityText(*it.qtyMilli) : "") + "</td><td class=\"r\">" + rate +
             "</td><td class=\"r\">" + amount + "</td></tr>";
      }
      // The reference at the foot is the one the collection lists beside this total. It names the
      // page of the bill, which may fill more than one printed sheet.
      h += "<tr><td colspan=\"6\">&nbsp;</td></tr><tr><td></td><td class=\"b\">Total carried to collection</td>"
           "<td></td><td></td><td></td><td class=\"r b\">" + money(p.totalMinor) + "</td></tr></tbody></table>"
           "<div class=\"foot\"><span>" + issuer + "</span><span>" + escapeHtml(p.ref) + "</span></div></section>";
    }
    // The collection takes the reference after the bill's last page, and the summary points to it
    // there.
    h += "<section class=\"part\"><div class=\"head\"><div>" + billNo + ": " + escapeHtml(b.bill.title) +
         "</div><div>COLLECTION</div></div><table><thead><tr><th>Item</th><th>Description</th><th>Page</th>"
         "<th>Amount</th></tr></thead><tbody>";
    for (const WorkedPage& p : b.pages) {
      h += "<tr><td></td><td>Total brought forward from page</td><td class=\"c\">" + escapeHtml(p.ref) +
           "</td><td class=\"r\">" + money(p.totalMinor) + "</td></tr>";
    }
    h += "<tr><td></td><td class=\"b\">Carried to summary</td><td></td><td class=\"r b\">" + money(b.totalMinor) +
         "</td></tr></tbody></table><div class=\"foot\"><span>" + issuer + "</span><span>" +
         escapeHtml(b.collectionRef) + "</span></div></section>";
  }
  h += "<section class=\"part\"><div class=\"head\"><div>" + section + "</div><div>SUMMARY</div></div><table><thead>"
       "<tr><th>Bill</th><th>Description</th><th>Page</th><th>Amount</th></tr></thead><tbody>";
  for (const WorkedBill& b : w.bills) {
    h += "<tr><td class=\"c\">" + std::to_string(b.bill.number) + "</td><td>" + escapeHtml(b.bill.title) +
         (b.bill.provisional ? " (Provisional)" : "") + "</td><td class=\"c\">" + escapeHtml(b.collectionRef) +
         "</td><td class=\"r\">" + money(b.totalMinor) + "</td></tr>";
  }
  h += "<tr><td></td><td class=\"b\">Carried to final summary (excluding VAT)</td><td></td><td class=\"r b\">" +
       money(w.totalMinor) + "</td></tr>";
  if (o.vatBp) {
    // Rounds to the nearest cent, halves away from zero. Integer division cuts towards zero, so
    // the half added must have the total's sign: 1005 cents at 1500 gives 1507500, plus 5000 is
    // 1512500, and so 151; a total of -1005 gives -151.
    const std::int64_t vat = (w.totalMinor * *o.vatBp + (w.totalMinor >= 0 ? 5000 : -5000)) / 10000;
    h += "<tr><td></td><td>Add VAT at " + percentText(*o.vatBp) + "%</td><td></td><td class=\"r\">" + money(vat) +
         "</td></tr><tr><td></td><td class=\"b\">Total including VAT</td><td></td><td class=\"r b\">" +
         money(w.totalMinor + vat) + "</td></tr>";
  }
  h += "</tbody></table><div class=\"foot\"><span>" + issuer + "</span><span>" + escapeHtml(w.boq.number) +
       (o.priced ? "" : ", unpriced") + "</span></div></section></body></html>";
  return h;
}

}  // namespace kestro::contracting
