/*
 * Checks an import's text from end to end before any of it is parsed, so that a bad file is
 * refused whole, mostly with the line to look at. The delimiter is guessed first, since the column
 * count depends on it. A single pass then follows quotes, lines, cells and rows while looking for
 * bytes that are not text and for limits exceeded. The rows are handed to the CSV parser only when
 * that pass finds nothing to refuse. Workbook files are recognised by a separate check on their
 * first bytes.
 */
#include "app/stock/import_text.h"

#include <algorithm>
#include <initializer_list>

#include <cstdint>

#include "base/utf8.h"

namespace kestro::stock {

namespace {

constexpr std::string_view IMPORT_BOM = "\xEF\xBB\xBF";

std::string importLinePrefix(int line) { return "Line " + std::to_string(line) + ": "; }

ImportText importRefusal(std::string sentence) {
  ImportText out;
  out.error = std::move(sentence);
  return out;
}

// "\r" counts as blank so that an empty line ending in CRLF is still empty.
bool importLineBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

}  // namespace

// The first line that is not blank decides, and a tie goes to the comma: two tabs and one comma
// give a tab, one of each a comma. A line of tabs alone is passed over as blank.
char importDelimiter(std::string_view text) {
  if (text.starts_with(IMPORT_BOM)) text.remove_prefix(IMPORT_BOM.size());
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    if (!importLineBlank(line)) {
      return data::countDelimiter(line, '\t') > data::countDelimiter(line, ',') ? '\t' : ',';
    }
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return ',';
}

std::optional<std::string> importFileRefusal(const std::vector<unsigned char>& head) {
  auto startsWith = [&](std::initializer_list<unsigned char> sig) {
    // The size test comes first, so a file shorter than a signature matches nothing and is not
    // read past its end.
    return head.size() >= sig.size() && std::equal(sig.begin(), sig.end(), head.begin());
  };
  const bool zip = startsWith({'P', 'K', 0x03, 0x04});
  const bool oldExcel = startsWith({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  if (zip || oldExcel) return std::string(IMPORT_WORKBOOK_REFUSAL);
  return std::nullopt;
}

ImportText readImportText(std::string_view text) {
  // The refusals spell out their limits, so a changed constant needs its sentence changed too.
  if (text.size() > IMPORT_MAX_BYTES) {
    return importRefusal("This file is larger than 64 MB, so nothing was read. Split it into smaller files.");
  }
  std::string_view body = text;
  if (body.starts_with(IMPORT_BOM)) body.remove_prefix(IMPORT_BOM.size());
  const char delimiter = importDelimiter(body);

  // One pass with the reader's own quoting rules (a double quote anywhere opens a quoted part,
  // a doubled one inside is a quote), so that what is counted here is what parseCsv reads.
  int line = 1;
  // An open quote swallows the rest of the file, so the line it began on is reported, not the last
  // one.
  int quoteOpenedOn = 0;
  bool quoted = false;
  // Starts at 1 because a row has one cell more than it has delimiters.
  std::size_t cells = 1;
  bool rowHasText = false;
  std::size_t rows = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    // Tested before the quoting, so a NUL inside a quoted cell is refused as well.
    if (c == 0) {
      return importRefusal(importLinePrefix(line) +
                           "the file holds a NUL byte, so it is not a spreadsheet's text and nothing was read.");
    }
    if (c >= 0x80) {
      std::uint32_t cp = 0;
      const std::size_t n = base::utf8Sequence(body, i, cp);
      if (n == 0) {
        return importRefusal(importLinePrefix(line) +
                             "the text is not UTF-8, so nothing was read. Save the sheet as \"CSV UTF-8\" and "
                             "choose it again.");
      }
      // The loop's own step adds the last byte. A sequence of several bytes holds no quote,
      // delimiter or line feed, so the quoting state stays as it was.
      i += n - 1;
      rowHasText = true;
      continue;
    }
    if (quoted) {
      if (c == '"') {
        if (i + 1 < body.size() && body[i + 1] == '"') {
          ++i;
        } else {
          quoted = false;
        }
      } else if (c == '\n') {
        // A line feed inside quotes moves the line number on but ends no row, so the refusals give
        // the line of the file, not the row.
        ++line;
      }
      // Reached for the closing quote too, so a row holding just "" counts as having text.
      rowHasText = true;
      continue;
    }
    if (c == '"') {
      quoted = true;
      quoteOpenedOn = line;
    } else if (c == static_cast<unsigned char>(delimiter)) {
      if (++cells > IMPORT_MAX_COLUMNS) {
        return importRefusal(importLinePrefix(line) + "a row has more than 200 columns, so nothing was read.");
      }
    } else if (c == '\n') {
      // Rows of blanks and delimiters alone are not counted towards the limit.
      if (rowHasText && ++rows > IMPORT_MAX_ROWS) {
        return importRefusal(importLinePrefix(line) +
                             "the file has more than 500,000 rows, so nothing was read. Split it into smaller files.");
      }
      ++line;
      cells = 1;
      rowHasText = false;
    } else if (c != '\r' && c != ' ' && c != '\t') {
      rowHasText = true;
    }
  }
  if (quoted) {
    return importRefusal(importLinePrefix(quoteOpenedOn) + "a quoted cell is never closed, so nothing was read.");
  }
  // Counts a last row that has no line feed after it.
  if (rowHasText && ++rows > IMPORT_MAX_ROWS) {
    return importRefusal(importLinePrefix(line) +
                         "the file has more than 500,000 rows, so nothing was read. Split it into smaller files.");
  }
  ImportText out;
  out.ok = true;
  out.delimiter = delimiter;
  out.rows = data::parseCsv(text, delimiter);
  return out;
}

}  // namespace kestro::stock
