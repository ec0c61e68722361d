// The look every A4 report print shares (the contracts and the yard alike): Times, black rules,
// grey header cells, figures to the right, bold totals, italic ties, two tables side by side
// (`side`), two signature lines and a footer with the issuer at the left and the report's title at
// the right.
//
// Pure functions. The pieces that take a text escape it; `body` given to `reportPage` is already
// HTML. Thread-safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::documents {

// The style of a report page, A4 portrait or landscape with 12 mm margins.
std::string reportStyle(bool landscape);
// A whole page: doctype, UTF-8, the title in the head, the style, `body`, then the footer.
std::string reportPage(std::string_view title, bool landscape, const std::string& body, std::string_view issuer);

// Thousands grouped, two places, a negative in brackets: -123456 gives "(1,234.56)".
std::string reportAmount(std::int64_t minor);
// The same, blank for 0.
std::string reportAmountOrBlank(std::int64_t minor);
// A share of basis points to one place ("12.5%"), blank for none.
std::string reportShare(const std::optional<std::int64_t>& bp);
// "5 Mar 2026", an instant as its local date; a text that is neither is shown as it stands.
std::string reportDate(std::string_view date);

// One cell of text and one of a figure, the text escaped.
std::string reportCell(std::string_view text);
std::string reportFig(std::string_view text);

struct ReportColumn {
  std::string_view head;
  bool figure = false;  // right-aligned
};
// A row of header cells; the heads are the report's own words, escaped all the same.
std::string reportHeadRow(std::initializer_list<ReportColumn> columns);

// The two signature lines, each with a rule above it.
std::string reportSignatures(std::string_view left, std::string_view right);

}  // namespace kestro::documents
