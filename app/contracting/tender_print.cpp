/*
 * Builds two whole HTML pages as strings: a comparison of the tenders received for a bill, and the
 * index of a bid's documents. In the comparison, the standings are sorted by rank into a list of
 * positions, and that one list drives the standings table, the column headings and each item's
 * cells, so a tenderer keeps the same place throughout. The index goes through its lines in the
 * order given and numbers them. Text passes through escapeHtml as it joins the page, and the
 * finished body is then wrapped with its style and title without being escaped again.
 */
#include "app/contracting/tender_print.h"

#include <algorithm>

#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/data/money.h"
#include "app/data/quantity.h"

namespace kestro::contracting {

namespace {

using data::escapeHtml;

// Figures do not wrap, so a rate and the marks after it stay on one line in a narrow column.
constexpr std::string_view TENDER_PRINT_STYLE =
    "@page { size: A4 landscape; margin: 12mm 12mm; }"
    "body { font-family: 'Times New Roman', Times, serif; font-size: 9.5pt; line-height: 1.3; color: #000; margin: 0; }"
    "h1 { text-align: center; font-size: 14pt; margin: 0 0 4pt; } p.sub { text-align: center; margin: 0 0 10pt; }"
    "table { width: 100%; border-collapse: collapse; margin-bottom: 10pt; }"
    "th, td { border: 1px solid #000; padding: 2pt 4pt; vertical-align: top; text-align: left; }"
    "th { background: #f2f2f2; } .fig { text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }"
    ".foot { display: flex; justify-content: space-between; font-size: 9pt; margin-top: 8pt; }";

// Cuts by UTF-8 character, not by byte: bytes of the form 10xxxxxx continue a character and are
// not counted. For "éa" with n = 1, the first byte of é counts, its second is skipped, and the cut
// falls at byte 2, before "a", giving "é" whole. A text of n characters or fewer comes back
// unchanged.
std::string tenderFirstChars(const std::string& s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

// A nil count prints as an empty cell, so the counts that need attention stand out.
std::string blankWhenNil(std::int64_t n) { return n == 0 ? std::string() : std::to_string(n); }

}  // namespace

std::string tenderComparisonTitle(const BoqHeader& header) {
  return header.number + " " + header.title + " tender comparison";
}

std::string tenderComparisonHtml(const WorkedBoq& worked, const TenderComparison& comparison,
                                 const std::string& issuer) {
  const BoqHeader& h = worked.boq;
  // Holds positions in the standings, not copies, because each row's cells are read with the same
  // positions. Ranks 2, 1, 3 give the order 1, 0, 2. The sort is stable, so tenderers of equal
  // rank keep the order they had in the comparison.
  std::vector<std::size_t> order(comparison.standings.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return comparison.standings[a].rank < comparison.standings[b].rank;
  });

  std::string body = "<h1>TENDER COMPARISON</h1><p class=\"sub\">" +
                     escapeHtml(h.number + " " + h.title +
                                ". Ranked on the corrected totals: each item at the bill quantity times the tenderer's "
                                "own rate. Marked: [A] an amount that is not quantity times rate, [H] or [L] a rate far "
                                "above or below the others, [N] not priced.") +
                     "</p>";
  body +=
      "<table><tr><th>Rank</th><th>Tenderer</th><th class=\"fig\">Their total</th><th class=\"fig\">Corrected</th>"
      "<th class=\"fig\">Difference</th><th class=\"fig\">Arithmetic errors</th><th class=\"fig\">Rates far out</th>"
      "<th class=\"fig\">Not priced</th></tr>";
  for (const std::size_t k : order) {
    const TenderStanding& s = comparison.standings[k];
    // A total the tenderer never stated is printed in words, so it cannot be taken for a stated
    // total of zero.
    const std::string stated = s.statedMinor ? data::formatAmount(*s.statedMinor) : std::string("not stated");
    // Blank both when there is no difference to give and when it is exactly zero.
    const std::string difference =
        s.differenceMinor && *s.differenceMinor != 0 ? data::formatAmount(*s.differenceMinor) : std::string();
    body += "<tr><td>" + std::to_string(s.rank) + "</td><td>" + escapeHtml(s.tender.tenderer) + "</td><td class=\"fig\">" +
            escapeHtml(stated) + "</td><td class=\"fig\"><b>" + escapeHtml(data::formatAmount(s.correctedMinor)) +
            "</b></td><td class=\"fig\">" + escapeHtml(difference) + "</td><td class=\"fig\">" +
            blankWhenNil(s.arithmeticErrors) + "</td><td class=\"fig\">" + blankWhenNil(s.outliers) +
            "</td><td class=\"fig\">" + blankWhenNil(s.notPriced) + "</td></tr>";
  }
  body += "</table><table><tr><th>Item</th><th>Description</th><th class=\"fig\">Qty</th>";
  // The headings must follow the same order as the cells below, or rates would stand under the
  // wrong tenderer.
  for (const std::size_t k : order) {
    body += "<th class=\"fig\">" + escapeHtml(comparison.standings[k].tender.tenderer) + "</th>";
  }
  body += "</tr>";
  for (const TenderComparisonRow& row : comparison.rows) {
    const WorkedItem& it = *row.item;
    // The description is cut before it is escaped; the other way round, the cut could fall inside
    // an entity such as &amp; and break it.
    body += "<tr><td>" + escapeHtml(it.ref) + "</td><td>" + escapeHtml(tenderFirstChars(it.line.text, 90)) +
            "</td><td class=\"fig\">" + (it.qtyMilli ? escapeHtml(data::formatQty(*it.qtyMilli)) : std::string()) +
            "</td>";
    for (const std::size_t k : order) {
      // Needs one cell for each standing, in the order of the standings before ranking, since k
      // counts into both.
      const TenderCell& c = row.cells[k];
      std::string cell = c.rateMinor ? data::formatAmount(*c.rateMinor) : std::string();
      if (c.arithmetic) cell += " [A]";
      if (c.outlier) cell += *c.outlier == "high" ? " [H]" : " [L]";
      // An item counts as not priced only when it has a quantity above zero; with no quantity, or
      // zero, a missing rate leaves the cell without this mark. The marks add up: a priced cell
      // can read as its rate followed by [A] [H].
      if (!c.rateMinor && it.qtyMilli && *it.qtyMilli > 0) cell += cell.empty() ? "[N]" : " [N]";
      body += "<td class=\"fig\">" + escapeHtml(cell) + "</td>";
    }
    body += "</tr>";
  }
  body += "</table><p>" + std::to_string(comparison.rows.size()) + " items in the bill.</p>";
  body += "<div class=\"foot\"><span>" + escapeHtml(issuer) + "</span><span>" + escapeHtml(tenderComparisonTitle(h)) +
          "</span></div>";
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(tenderComparisonTitle(h)) +
         "</title><style>" + std::string(TENDER_PRINT_STYLE) + "</style></head><body>" + body + "</body></html>";
}

namespace {

constexpr std::string_view TENDER_INDEX_STYLE =
    "@page { size: A4; margin: 16mm 14mm; }"
    "body { font-family: 'Times New Roman', Times, serif; font-size: 11pt; line-height: 1.35; color: #000; margin: 0; }"
    "h1 { font-size: 14pt; margin: 0 0 6pt; } p { margin: 0 0 8pt; }"
    "table { width: 100%; border-collapse: collapse; margin: 6pt 0 10pt; }"
    "th, td { border: 1px solid #000; padding: 3pt 5pt; vertical-align: top; text-align: left; }"
    "th { background: #e8e8e8; } td.no { width: 2.5em; text-align: right; }";

// Letters a to z raised; the rest (other scripts too) kept as written.
std::string indexCapitals(std::string s) {
  // Works on bytes safely, since no byte of a multi-byte UTF-8 character falls between a and z:
  // "café" becomes "CAFé".
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A date for people; a hand-written one that is not a date is shown as it is.
std::string indexDate(const std::string& date) {
  try {
    return data::formatDate(date);
  } catch (const std::exception&) {
    return date;
  }
}

}  // namespace

std::string tenderIndexTitle(const TenderBid& bid) { return bid.number + " index"; }

std::string tenderIndexHtml(const TenderBid& bid, const std::vector<TenderIndexLine>& lines, const OptText& boqLabel,
                            const std::string& issuer) {
  using data::escapeHtml;
  std::string body = "<h1>" + escapeHtml("TENDER " + bid.number + ": " + indexCapitals(bid.title)) + "</h1>";
  std::string about;
  // Empty parts are passed over before the comma is added, so a bid with only a reference begins
  // with that reference and one with neither begins at "Closes".
  for (const OptText& part : {bid.entity, bid.reference}) {
    if (!part || part->empty()) continue;
    if (!about.empty()) about += ", ";
    about += *part;
  }
  if (!about.empty()) about += ". ";
  // closesAt is YYYY-MM-DDTHH:MM: the first ten characters are the date, the T at position 10 is
  // skipped, and the five from 11 are the time.
  about += "Closes " + indexDate(bid.closesAt.substr(0, 10)) + " at " +
           (bid.closesAt.size() >= 16 ? bid.closesAt.substr(11, 5) : std::string()) + ".";
  if (boqLabel) about += " Priced bill of quantities: " + *boqLabel + ".";
  body += "<p>" + escapeHtml(about) + "</p>";
  body += "<table><tr><th>No</th><th>Document</th><th>Number</th><th>Expires</th><th>State</th></tr>";
  std::size_t n = 0;
  for (const TenderIndexLine& l : lines) {
    std::string expires;
    // An empty expiry means two things: for an item from the register the document does not
    // expire, and for the bid's own item there is no expiry to speak of, so the cell stays blank.
    if (l.fromDocument) expires = l.expiresOn ? indexDate(*l.expiresOn) : std::string("does not expire");
    body += "<tr><td class=\"no\">" + std::to_string(++n) + "</td><td>" + escapeHtml(l.label) + "</td><td>" +
            escapeHtml(l.fromDocument ? l.number.value_or("") : std::string()) + "</td><td>" + escapeHtml(expires) +
            "</td><td>" + escapeHtml(l.state) + "</td></tr>";
  }
  body += "</table><p>" + escapeHtml(issuer) + "</p>";
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(tenderIndexTitle(bid)) +
         "</title><style>" + std::string(TENDER_INDEX_STYLE) + "</style></head><body>" + body + "</body></html>";
}

}  // namespace kestro::contracting
