// What the two imports (products, customers and suppliers) share: reading a heading the way a
// person writes it, and the money and number cells of a spreadsheet. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::stock {

// Trimmed, lower case, each run of "_" or "-" one blank, each run of white space one blank.
std::string importHeading(std::string_view heading);

struct ImportColumn {
  std::string_view field;
  std::span<const std::string_view> headings;
};

// The field a heading names among the columns, or none.
std::optional<std::string_view> importField(std::span<const ImportColumn> columns, std::string_view heading);

// How the heading row maps: the first heading of each field counts; non-empty headings that name
// nothing are listed once each, trimmed.
struct ImportHeadings {
  std::vector<std::pair<std::string, std::size_t>> fieldAt;  // field → cell index
  std::vector<std::string> unknown;
  // The cell of `row` under the field's first heading, or "" when the row is short or no
  // heading names the field.
  std::string cell(const std::vector<std::string>& row, std::string_view field) const;
};
ImportHeadings mapImportHeadings(std::span<const ImportColumn> columns, const std::vector<std::string>& headingRow);

// "$" signs and blanks removed, then every comma followed by exactly three digits and a word
// boundary (thousands separators).
std::string importAmountText(std::string_view cell);

// A money cell: empty gives 0; digits with an optional leading minus and an optional point,
// not negative, to cents (at most 2 decimals, within the entered bound); anything else none.
std::optional<std::int64_t> parseImportMoney(std::string_view cell);
// A quantity or level cell, in thousandths of a unit: empty gives 0; a decimal number of units
// (fractions allowed, rounded to the thousandth half away from zero), not negative; else none.
std::optional<std::int64_t> parseImportNumber(std::string_view cell);

}  // namespace kestro::stock
