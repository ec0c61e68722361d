/*
 * Turns CSV text into rows and rows back into CSV. Reading is one pass over the characters with a
 * flag for being inside quotes; the delimiter guess uses the same quote idea line by line, before
 * any parsing. Writing sends each cell through csvCell, which first disarms formulas and then
 * quotes.
 */
#include "app/data/csv.h"

#include <algorithm>

#include "app/data/number_text.h"
#include "base/text.h"

namespace kestro::data {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view dropBom(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

bool blank(std::string_view s) { return base::trim(s).empty(); }

}  // namespace

std::vector<CsvRow> parseCsv(std::string_view text, char delimiter) {
  text = dropBom(text);
  std::vector<CsvRow> rows;
  std::string cell;
  std::vector<std::string> row;
  bool quoted = false;
  int line = 1;
  int rowLine = 1;

  auto endRow = [&] {
    // A moved-from string has an unspecified value, hence the explicit clear before the next cell.
    row.push_back(std::move(cell));
    cell.clear();
    const bool keep = std::any_of(row.begin(), row.end(), [](const std::string& c) { return !blank(c); });
    if (keep) rows.push_back(CsvRow{std::move(row), rowLine});
    row.clear();
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cell += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++line;
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == delimiter) {
      row.push_back(std::move(cell));
      cell.clear();
    } else if (c == '\r') {
      // ignored outside quotes
    } else if (c == '\n') {
      endRow();
      ++line;
      rowLine = line;
    } else {
      cell += c;
    }
  }
  // Handles a last row without a line break. After a final line break both are empty, so no extra
  // row is added.
  if (!cell.empty() || !row.empty()) endRow();
  return rows;
}

std::vector<std::vector<std::string>> parseCsvCells(std::string_view text, char delimiter) {
  std::vector<std::vector<std::string>> out;
  for (CsvRow& r : parseCsv(text, delimiter)) out.push_back(std::move(r.cells));
  return out;
}

int countDelimiter(std::string_view line, char delimiter) {
  int n = 0;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == delimiter && !quoted) {
      ++n;
    }
  }
  return n;
}

char sniffDelimiter(std::string_view text) {
  text = dropBom(text);
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < 20) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!blank(line)) lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  if (lines.empty()) return ',';

  char best = ',';
  double bestScore = -1;
  for (char candidate : {',', ';', '\t', '|'}) {
    std::vector<int> counts;
    bool any = false;
    for (std::string_view line : lines) {
      counts.push_back(countDelimiter(line, candidate));
      any = any || counts.back() != 0;
    }
    if (!any) continue;
    const auto same = std::count(counts.begin(), counts.end(), counts.front());
    // The score is the percentage of lines that agree with the first line's count, plus that count
    // up to 12. If 9 of 10 lines agree on 3 delimiters, it is 90 + 3 = 93. Only a strictly higher
    // score replaces the best, so a tie goes to the earlier candidate.
    const double score = 100.0 * static_cast<double>(same) / static_cast<double>(counts.size()) +
                         std::min(counts.front(), 12);
    if (score > bestScore) {
      bestScore = score;
      best = candidate;
    }
  }
  return best;
}

namespace {

// An optional minus, digits, and optionally a point and digits.
bool plainNumber(std::string_view s) {
  // Digits are required on both sides of a point, and nothing may follow: "5.", ".5", "+5" and
  // "1e3" all fail.
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  auto digitsFrom = [&](std::size_t& at) {
    const std::size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    return at > start;
  };
  if (!digitsFrom(i)) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digitsFrom(i)) return false;
  }
  return i == s.size();
}

}  // namespace

std::string csvCell(std::string_view text) {
  std::string out;
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
      !plainNumber(text)) {
    out = "'";
  }
  out += text;
  // Tested after the apostrophe is added, so it lands inside the quotes: =A1,"x" becomes
  // "'=A1,""x""".
  if (out.find_first_of("\",\r\n") != std::string::npos) {
    std::string quoted = "\"";
    for (char c : out) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    quoted += '"';
    return quoted;
  }
  return out;
}

std::string csvCell(const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return csvCell(std::string_view(*s));
  if (const auto* i = std::get_if<std::int64_t>(&value)) return csvCell(std::to_string(*i));
  if (const auto* d = std::get_if<double>(&value)) return csvCell(numberText(*d));
  return std::string();
}

namespace {

template <class Rows>
std::string joinRows(const Rows& rows, bool withBom) {
  std::string out = withBom ? std::string(kBom) : std::string();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out += "\r\n";
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (c > 0) out += ',';
      out += csvCell(rows[r][c]);
    }
  }
  if (!rows.empty()) out += "\r\n";
  return out;
}

}  // namespace

std::string toCsv(const std::vector<std::vector<Value>>& rows, bool withByteOrderMark) {
  return joinRows(rows, withByteOrderMark);
}

std::string toCsv(const std::vector<std::vector<std::string>>& rows, bool withByteOrderMark) {
  return joinRows(rows, withByteOrderMark);
}

}  // namespace kestro::data
