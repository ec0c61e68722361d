// CSV reading (imports of spreadsheets saved as text) and writing (exports that open in a
// spreadsheet without running anything). Pure functions over UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"

namespace kestro::data {

struct CsvRow {
  std::vector<std::string> cells;
  int line = 1;  // the line of the text on which the row began, from 1
};

// The rows of a CSV text: a leading byte-order mark is dropped; double quotes enclose cells
// (a doubled quote inside is one quote; a quoted part may hold delimiters and line breaks);
// a CR outside quotes is ignored; rows whose cells are all blank are left out.
std::vector<CsvRow> parseCsv(std::string_view text, char delimiter = ',');
// The same rows' cells only.
std::vector<std::vector<std::string>> parseCsvCells(std::string_view text, char delimiter = ',');

// The delimiter a CSV text most likely uses, of ',', ';', '\t' and '|', judged on its first 20
// lines that are not blank; ',' when nothing tells.
char sniffDelimiter(std::string_view text);
// How often the delimiter occurs outside quotes in one line; every double quote switches
// between inside and outside.
int countDelimiter(std::string_view line, char delimiter);

// One cell for writing. A text that starts with "=", "+", "-", "@", a tab or a CR gets an
// apostrophe in front, so that no spreadsheet runs it as a formula, unless it is a plain
// number ("-12.5"). A text holding a double quote, a comma, CR or LF is then quoted. Null is
// the empty cell; numbers are written as numberText writes them.
std::string csvCell(const Value& value);
std::string csvCell(std::string_view text);
inline std::string csvCell(const std::string& text) { return csvCell(std::string_view(text)); }
inline std::string csvCell(const char* text) { return csvCell(std::string_view(text)); }

// The rows' cells by csvCell joined with ",", the rows with CR LF and followed by one CR LF
// when there is any row; the text starts with the byte-order mark when asked.
std::string toCsv(const std::vector<std::vector<Value>>& rows, bool withByteOrderMark = true);
std::string toCsv(const std::vector<std::vector<std::string>>& rows,
                  bool withByteOrderMark = true);

}  // namespace kestro::data
