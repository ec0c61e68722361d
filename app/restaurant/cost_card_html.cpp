/*
 * Builds the cost card page as one HTML string: a lead sentence, the ingredient table with its
 * total, then boxes that differ between a menu plate and a prepared batch, and last the card's
 * problems. The costs arrive already worked out in CostCard; this code rounds the exact figures
 * for display and formats them. The two percentage functions also serve callers outside the page.
 */
#include "app/restaurant/cost_card_html.h"

#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/data/money.h"
#include "app/data/product_kinds.h"
#include "app/data/quantity.h"

namespace kestro::restaurant {

namespace {

std::string esc(std::string_view s) { return data::escapeHtml(s); }

constexpr const char* CARD_CSS =
    "@page{size:A4 portrait;margin:14mm}"
    "body{font-family:sans-serif;font-size:10.5pt;color:#111;margin:0}"
    "h1{font-size:16pt;margin:0 0 4pt}"
    "p.lead{margin:0 0 10pt;color:#333}"
    "table{width:100%;border-collapse:collapse;margin:0 0 12pt}"
    "th,td{text-align:left;padding:3pt 4pt;border-bottom:0.5pt solid #bbb}"
    "td.n,th.n{text-align:right}"
    "tr.total td{font-weight:bold;border-top:1pt solid #111}"
    ".boxes{display:flex;gap:8pt;margin:0 0 8pt}"
    ".box{border:0.5pt solid #888;padding:6pt 8pt;flex:1}"
    ".box b{display:block;font-size:13pt}"
    ".problems p{margin:2pt 0;color:#a00}";

// The result is already escaped and goes straight into the markup. The currency is a caller's
// text, which is why it is escaped too.
std::string money(std::int64_t cents, const std::string& currency) { return esc(data::formatMoney(cents, currency)); }

// Escapes both arguments itself, so callers pass plain text. That is why the boxes below use
// data::formatMoney and not money(), which would escape twice.
std::string box(std::string_view label, std::string_view value) {
  return "<div class=\"box\">" + esc(label) + "<b>" + esc(value) + "</b></div>";
}

}  // namespace

// Whole percentages lose their decimals; anything else is rounded to one place, so 3500 gives "35"
// and 3333 gives "33.3".
std::string percentText(std::int64_t bp) {
  if (bp % 100 == 0) return std::to_string(bp / 100);
  return percentOnePlace(bp);
}

std::string percentOnePlace(std::int64_t bp) {
  // Adds half a tenth away from zero, then lets the division cut the rest: 3125 becomes 3130 / 10
  // = 313 tenths, shown as "31.3".
  const std::int64_t tenths = (bp >= 0 ? bp + 5 : bp - 5) / 10;
  const std::int64_t whole = tenths / 10;
  const std::int64_t part = (tenths < 0 ? -tenths : tenths) % 10;
  // A whole part of 0 carries no sign, so the minus is added by hand: -5 gives -1 tenth and prints
  // "-0.1". For -4 the tenths are 0 and the text is "0.0".
  return (tenths < 0 && whole == 0 ? "-" : "") + std::to_string(whole) + "." + std::to_string(part);
}

std::string costCardJobName(const CostCard& card) { return card.product.name + " cost card"; }

std::string costCardHtml(const CostCard& card, const CostCardPrint& print) {
  const bool menu = data::productKind(card.product.kind) == "menu";
  std::string lead = "Cost card, " + print.issuer + ", " + (print.on.empty() ? std::string() : data::formatDate(print.on)) + ". ";
  // Quantities are in thousandths, so 1000 is a batch of exactly one unit and needs no sentence.
  if (card.recipe.makesMilli != 1000) {
    lead += "One batch makes " + data::formatQty(card.recipe.makesMilli) + " " + card.product.unit + ". ";
  }
  if (!print.choiceLabel.empty()) lead += print.choiceLabel + ". ";
  lead += "Each ingredient at its latest cost, before VAT.";

  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + esc(costCardJobName(card)) +
                     "</title><style>" + CARD_CSS + "</style></head><body>";
  html += "<h1>" + esc(card.product.name) + "</h1><p class=\"lead\">" + esc(lead) + "</p>";
  html +=
      "<table><thead><tr><th>Ingredient</th><th>Served</th><th class=\"n\">Yield</th><th class=\"n\">Used</th>"
      "<th class=\"n\">Cost</th><th class=\"n\">Amount</th></tr></thead><tbody>";
  for (const auto& l : card.lines) {
    // name holds markup from here on, so each text is escaped as it is added and the whole is not
    // escaped again in the row.
    std::string name = l.ingredient ? esc(l.ingredient->name) : std::string("Missing ingredient");
    if (l.option) name += " <i>(" + esc(*l.option) + ")</i>";
    if (l.line && l.line->takeawayOnly) name += " (takeaway)";
    const std::string unit = l.ingredient ? l.ingredient->unit : std::string();
    // Basis points to whole percent, halves up: 8550 gives 86 and 8549 gives 85. A row without a
    // recipe line shows 100.
    const std::int64_t yieldPct = l.line ? (l.line->yieldBp + 50) / 100 : 100;
    html += "<tr><td>" + name + "</td><td>" + esc(l.served) + "</td><td class=\"n\">" + std::to_string(yieldPct) +
            "%</td><td class=\"n\">" + esc(data::formatQty(l.usedExact.roundHalfUp()) + " " + unit) +
            "</td><td class=\"n\">" + money(l.unitCostExact.roundHalfUp(), print.currency) + " a " + esc(unit) +
            "</td><td class=\"n\">" + money(l.costExact.roundHalfUp(), print.currency) + "</td></tr>";
  }
  // The total comes from the card and is not the sum of the cells above, which are each rounded
  // for display. Two lines of 10.4 cents both show 10 cents, though together they make 20.8, which
  // rounds to 21.
  html += "<tr class=\"total\"><td colspan=\"5\">" + std::string(menu ? "Plate cost" : "Batch cost") +
          ", rounded once</td><td class=\"n\">" + money(card.totalMinor, print.currency) + "</td></tr></tbody></table>";
  if (menu) {
    html += "<div class=\"boxes\">" + box("Plate cost", data::formatMoney(card.eachMinor, print.currency)) +
            box("Price before VAT", data::formatMoney(card.netPriceMinor, print.currency)) +
            box("Food cost", card.foodCostBp ? percentOnePlace(*card.foodCostBp) + "%" : std::string("-")) +
            box("Gross profit", data::formatMoney(card.grossProfitMinor, print.currency)) + "</div>";
    // Compared in basis points, not as shown: 3504 against a target of 3500 is above it, though
    // the box reads 35.0%. A cost equal to the target is within it.
    const bool above = card.foodCostBp && *card.foodCostBp > print.targetBp;
    html += "<p>" + esc("Target food cost " + percentText(print.targetBp) + "%. ") +
            (above ? "This plate is above it." : "This plate is within it.") + "</p>";
  } else {
    html += "<div class=\"boxes\">" + box("Whole batch", data::formatMoney(card.totalMinor, print.currency)) +
            box("Each " + card.product.unit, data::formatMoney(card.eachMinor, print.currency)) + "</div>";
  }
  if (!card.problems.empty()) {
    html += "<div class=\"problems\">";
    for (const auto& p : card.problems) html += "<p>" + esc(p) + "</p>";
    html += "</div>";
  }
  return html + "</body></html>";
}

}  // namespace kestro::restaurant
