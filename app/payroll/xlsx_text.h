// Text as it may go into a spreadsheet cell, and the two clean-ups the tax files need from ICU:
// capital letters for a name and the national ID as the registry writes it. Every text a
// workbook holds passes through `xlsxText`, so nothing typed into the payroll (a formula, a
// control character, a broken byte, a very long note) can change what a cell is or break the
// file. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestro::payroll {

// The most characters (UTF-16 code units, as the spreadsheet counts them) a cell holds.
inline constexpr std::size_t XLSX_CELL_LIMIT = 32767;

// The text fit for a string cell: bytes that are not UTF-8 become U+FFFD, control characters
// other than tab and line break are dropped (and the two non-characters XML refuses), and the
// result is cut at the cell limit without splitting a character.
std::string xlsxText(std::string_view text);

// Upper case by the root locale's full mapping ("Dubé" → "DUBÉ", "ß" → "SS").
std::string upperCased(std::string_view text);

// The text with blanks (any Unicode white space), dashes (any dash punctuation) and slashes
// taken out, upper-cased.
std::string withoutSeparators(std::string_view text);

}  // namespace kestro::payroll
