/*
 * Builds the HTML of A4 report pages from small pieces. A caller formats figures with the amount,
 * share and date functions, wraps them in cells and header rows, joins these into a body, and
 * passes it to reportPage, which adds the style and the footer. The pieces and the style sheet are
 * tied by class names such as fig, signs and foot, so a name changed in one must change in the
 * other.
 */
#include "app/documents/report_page.h"

#include <stdexcept>

#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/data/money.h"

namespace kestro::documents {

using data::escapeHtml;

std::string reportStyle(bool landscape) {
  return std::string("@page { size: A4 ") + (landscape ? "landscape" : "portrait") +
         "; margin: 12mm; }"
         "body { font-family: 'Times New Roman', Times, serif; font-size: 9.5pt; line-height: 1.35; color: #000; "
         "margin: 0; }"
         "h1 { text-align: center; font-size: 13pt; margin: 0 0 4pt; }"
         "h2 { font-size: 10.5pt; margin: 10pt 0 4pt; }"
         "p.sub { text-align: center; font-size: 9pt; margin: 0 0 8pt; }"
         "table { width: 100%; border-collapse: collapse; margin-bottom: 8pt; }"
         "th, td { border: 1px solid #000; padding: 2pt 4pt; vertical-align: top; text-align: left; }"
         "th { background: #f2f2f2; font-size: 8.5pt; }"
         ".fig { text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }"
         "tr.total td { font-weight: bold; } tr.tie td { font-style: italic; }"
         "small, .small { font-size: 8pt; }"
         "td.key { width: 28%; }"
         ".side { display: grid; grid-template-columns: 1fr 1fr; gap: 12pt; }"
         ".signs { display: grid; grid-template-columns: 1fr 1fr; gap: 16pt; margin-top: 26pt; font-size: 9pt; }"
         ".signs div { border-top: 1px solid #000; padding-top: 2pt; }"
         ".foot { display: flex; justify-content: space-between; font-size: 8.5pt; margin-top: 6pt; }";
}

// The body goes in unescaped, so any text in it must already have been escaped by the cell
// functions or the caller.
std::string reportPage(std::string_view title, bool landscape, const std::string& body, std::string_view issuer) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) + "</title><style>" +
         reportStyle(landscape) + "</style></head><body>" + body + "<div class=\"foot\"><span>" +
         escapeHtml(issuer) + "</span><span>" + escapeHtml(title) + "</span></div></body></html>";
}

std::string reportAmount(std::int64_t minor) {
  if (minor < 0) return "(" + data::formatAmount(-minor) + ")";
  return data::formatAmount(minor);
}

std::string reportAmountOrBlank(std::int64_t minor) { return minor == 0 ? std::string() : reportAmount(minor); }

std::string reportShare(const std::optional<std::int64_t>& bp) {
  if (!bp) return "";
  const std::int64_t size = *bp < 0 ? -*bp : *bp;
  // Adding 5 before the division rounds to the nearest tenth: 1255 gives 126 and prints as
  // "12.6%". Because the size is unsigned by then, -1255 gives "-12.6%", with the half going away
  // from zero.
  const std::int64_t tenths = (size + 5) / 10;  // tenths of a percent, the half going up
  // The sign is dropped when the share rounds to nothing, so -4 prints as "0.0%" and not "-0.0%".
  const bool negative = *bp < 0 && tenths != 0;
  return std::string(negative ? "-" : "") + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

std::string reportDate(std::string_view date) {
  if (date.empty()) return "";
  try {
    return data::formatDate(date);
  } catch (const std::exception&) {
    return std::string(date);  // a text that is not a date is printed as it was given
  }
}

std::string reportCell(std::string_view text) { return "<td>" + escapeHtml(text) + "</td>"; }
std::string reportFig(std::string_view text) { return "<td class=\"fig\">" + escapeHtml(text) + "</td>"; }

// A figure column gets the same fig class as reportFig, so its head lines up with the numbers; the
// order of columns must match the order of cells in the rows.
std::string reportHeadRow(std::initializer_list<ReportColumn> columns) {
  std::string out = "<tr>";
  for (const ReportColumn& c : columns) {
    out += (c.figure ? "<th class=\"fig\">" : "<th>") + escapeHtml(c.head) + "</th>";
  }
  return out + "</tr>";
}

// Returns a fragment to be placed in the body, since reportPage adds only the footer by itself.
std::string reportSignatures(std::string_view left, std::string_view right) {
  return "<div class=\"signs\"><div>" + escapeHtml(left) + "</div><div>" + escapeHtml(right) + "</div></div>";
}

}  // namespace kestro::documents
