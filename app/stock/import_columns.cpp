/*
 * Turns what a person typed in a spreadsheet into fields, cents and thousandths of a unit.
 * Headings are reduced to one plain form and matched against the caller's column lists, giving a
 * map from field to cell index through which later rows are read. Money and number cells are first
 * stripped of blanks and thousands commas, then checked to be plain decimals before anything is
 * converted. An empty cell reads as 0, while an unreadable one gives none, so a caller can tell
 * the two apart.
 */
#include "app/stock/import_columns.h"

#include <algorithm>

#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "app/data/typed_input.h"

namespace kestro::stock {

namespace {

bool importBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool importDigit(char c) { return c >= '0' && c <= '9'; }
bool importWordChar(char c) {
  return importDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Digits with an optional leading minus and an optional point; at least one digit.
bool plainDecimal(std::string_view s, bool& negative) {
  negative = false;
  if (s.starts_with('-')) {
    negative = true;
    s.remove_prefix(1);
  }
  bool digit = false;
  bool point = false;
  for (char c : s) {
    if (importDigit(c)) {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

// Every comma followed by exactly three digits and then no further letter, digit or "_".
std::string dropThousandsCommas(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "1,234,567" loses both commas. "1,23" and "1,2345" keep theirs, and the decimal check then
    // refuses them instead of reading a wrong amount.
    const bool separator = s[i] == ',' && i + 3 < s.size() && importDigit(s[i + 1]) && importDigit(s[i + 2]) &&
                           importDigit(s[i + 3]) && (i + 4 >= s.size() || !importWordChar(s[i + 4]));
    if (!separator) out += s[i];
  }
  return out;
}

}  // namespace

// Blanks, "_" and "-" in one run count as a single gap, and a gap at either end is dropped: "
// Cost_-Price " gives "cost price".
std::string importHeading(std::string_view heading) {
  std::string out;
  bool gap = false;
  for (char ch : heading) {
    char c = ch;
    if (importBlank(c) || c == '_' || c == '-') {
      gap = true;
      continue;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

// The listed headings are reduced in the same way, so they may be written in any style. If two
// columns list the same heading, the earlier column wins. The result views the column's own text,
// which must outlive it.
std::optional<std::string_view> importField(std::span<const ImportColumn> columns, std::string_view heading) {
  const std::string h = importHeading(heading);
  if (h.empty()) return std::nullopt;
  for (const ImportColumn& c : columns) {
    for (std::string_view listed : c.headings) {
      if (importHeading(listed) == h) return c.field;
    }
  }
  return std::nullopt;
}

std::string ImportHeadings::cell(const std::vector<std::string>& row, std::string_view field) const {
  for (const auto& [f, at] : fieldAt) {
    if (f == field) return at < row.size() ? row[at] : std::string();
  }
  return {};
}

ImportHeadings mapImportHeadings(std::span<const ImportColumn> columns, const std::vector<std::string>& headingRow) {
  ImportHeadings out;
  for (std::size_t i = 0; i < headingRow.size(); ++i) {
    const auto field = importField(columns, headingRow[i]);
    if (field) {
      const bool seen = std::any_of(out.fieldAt.begin(), out.fieldAt.end(),
                                    [&](const auto& p) { return p.first == *field; });
      if (!seen) out.fieldAt.emplace_back(std::string(*field), i);
      // A repeat of a field already mapped is skipped here too, so it does not turn up among the
      // unknown headings.
      continue;
    }
    std::string_view t = headingRow[i];
    while (!t.empty() && importBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && importBlank(t.back())) t.remove_suffix(1);
    if (t.empty()) continue;
    // Compared as typed, so "Colour" and "colour" are listed separately.
    if (std::find(out.unknown.begin(), out.unknown.end(), t) == out.unknown.end()) out.unknown.emplace_back(t);
  }
  return out;
}

std::string importAmountText(std::string_view cell) {
  std::string s;
  for (char c : cell) {
    // Blanks go before the commas are judged, so "$ 1, 250.00" becomes "1,250.00" and then
    // "1250.00".
    if (c != '$' && !importBlank(c)) s += c;
  }
  return dropThousandsCommas(s);
}

std::optional<std::int64_t> parseImportMoney(std::string_view cell) {
  const std::string s = importAmountText(cell);
  if (s.empty()) return 0;
  bool negative = false;
  // Checked first, so the money reader sees nothing but digits and at most one point; its
  // refusals, by no value or by throwing, both end as none.
  if (!plainDecimal(s, negative) || negative) return std::nullopt;
  try {
    const data::TypedReading r = data::readMoneyText(s);
    if (!r.value) return std::nullopt;
    return *r.value;
  } catch (const data::InvalidValue&) {
    return std::nullopt;
  }
}

// Works on digits without floating point: "1,250.5" gives 1250 × 1000 + 500 = 1250500.
std::optional<std::int64_t> parseImportNumber(std::string_view cell) {
  std::string s;
  for (char c : cell) {
    if (!importBlank(c)) s += c;
  }
  // Thousands commas only, as for money (no currency sign in a quantity).
  const std::string cleaned = dropThousandsCommas(s);
  if (cleaned.empty()) return 0;
  bool negative = false;
  if (!plainDecimal(cleaned, negative) || negative) return std::nullopt;
  const std::size_t point = cleaned.find('.');
  const std::string whole = cleaned.substr(0, point);
  std::string frac = point == std::string::npos ? std::string() : cleaned.substr(point + 1);
  // Twelve digits keep the result near 10^15 at most, well within 64 bits. Leading zeros count
  // towards the twelve.
  if (whole.size() > 12) return std::nullopt;
  std::int64_t milli = 0;
  for (char c : whole) milli = milli * 10 + (c - '0');
  milli *= 1000;
  std::int64_t part = 0;
  // Pads a short fraction with zeros, so "5" counts as 500 thousandths and "05" as 50.
  for (std::size_t i = 0; i < 3; ++i) part = part * 10 + (i < frac.size() ? frac[i] - '0' : 0);
  milli += part;
  // The fourth decimal alone decides the rounding: "0.0125" gives 13, and "0.9996" carries over to
  // 1000.
  if (frac.size() > 3 && frac[3] >= '5') ++milli;
  return milli;
}

}  // namespace kestro::stock
