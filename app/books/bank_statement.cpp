/*
 * Turns the bytes of an exported statement into dated lines with signed amounts in cents. Decoding
 * is a separate first step: decodeStatementBytes yields the UTF-8 text that parseBankStatement
 * takes. The parser refuses unusable text before splitting it into rows, looks for a heading row,
 * and then uses the column positions found there for every later step. The date order is settled
 * over all data rows before any row is read, because one date alone may not reveal it. Rows
 * without a readable date or amount are counted and skipped, and the lines kept are finally
 * compared with the statement's own balances.
 */
#include "app/books/bank_statement.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>

#include "base/civil_time.h"
#include "app/data/csv.h"
#include "app/data/money.h"
#include "app/data/number_text.h"
#include "base/text.h"

namespace kestro::books {

namespace {

// Headings must be spelled here as normaliseHeading leaves them, because kindOf compares for exact
// equality: "Ref. No." matches through "ref no". An entry with a capital, a bracket or a hyphen
// could never match.
const std::vector<BankCsvColumn> COLUMNS = {
    {"date",
     {"date", "transaction date", "trans date", "txn date", "posting date", "post date", "date posted", "entry date",
      "booking date"}},
    {"valueDate", {"value date", "val date", "effective date"}},
    {"description",
     {"description", "narrative", "narration", "details", "detail", "particulars", "transaction details",
      "transaction description", "remarks", "transaction narrative"}},
    {"reference",
     {"reference", "ref", "ref no", "reference no", "reference number", "cheque no", "cheque number", "chq no",
      "transaction ref", "transaction reference", "transaction id", "our ref", "your ref"}},
    {"debit",
     {"debit", "debits", "debit amount", "withdrawal", "withdrawals", "withdrawal amount", "money out", "paid out",
      "payments out", "out", "dr", "dr amount", "amount dr"}},
    {"credit",
     {"credit", "credits", "credit amount", "deposit", "deposits", "deposit amount", "money in", "paid in",
      "payments in", "in", "cr", "cr amount", "amount cr"}},
    {"amount", {"amount", "transaction amount", "value", "amount transacted", "txn amount"}},
    {"balance",
     {"balance", "running balance", "closing balance", "balance after", "ledger balance", "available balance", "bal"}},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A heading as it is compared: lower case, every run of . _ - / \ one space, no brackets, white
// space collapsed, trimmed.
std::string normaliseHeading(std::string_view cell) {
  const std::string lowered = data::asciiLower(base::trim(cell));
  std::string out;
  bool space = false;
  for (char c : lowered) {
    // Brackets vanish without leaving a space, so "Debit(s)" becomes "debits", which the table
    // holds.
    if (c == '(' || c == ')') continue;
    if (c == '.' || c == '_' || c == '-' || c == '/' || c == '\\' || data::isAsciiBlank(c)) {
      space = true;
      continue;
    }
    // The space is written only when another character follows, so separators at either end leave
    // nothing behind: "Ref. No." gives "ref no".
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The kind a heading names, or none.
std::optional<std::string_view> kindOf(std::string_view cell) {
  const std::string h = normaliseHeading(cell);
  if (h.empty()) return std::nullopt;
  for (const BankCsvColumn& k : COLUMNS) {
    if (std::find(k.headings.begin(), k.headings.end(), h) != k.headings.end()) return k.kind;
  }
  return std::nullopt;
}

// Decides whether a row is the heading row: it must name a date and at least one of debit, credit
// or amount. Returning none tells parseBankStatement to try the next row.
std::optional<StatementColumns> headingOf(const data::CsvRow& row) {
  std::map<std::string_view, int> first;
  for (int i = 0; i < static_cast<int>(row.cells.size()); ++i) {
    // emplace keeps an entry that is already there, so when two columns have the same kind the
    // leftmost one is used.
    if (auto kind = kindOf(row.cells[static_cast<std::size_t>(i)])) first.emplace(*kind, i);
  }
  auto at = [&](std::string_view kind) -> std::optional<int> {
    auto it = first.find(kind);
    return it == first.end() ? std::nullopt : std::optional<int>(it->second);
  };
  StatementColumns c;
  // A value date stands in only when no ordinary date column exists.
  c.date = at("date") ? at("date") : at("valueDate");
  c.debit = at("debit");
  c.credit = at("credit");
  c.amount = at("amount");
  if (!c.date || (!c.debit && !c.credit && !c.amount)) return std::nullopt;
  // Without a description column the reference text serves as the description. The reference is
  // then cleared below, so the same text does not appear in both fields of a line.
  c.description = at("description") ? at("description") : at("reference");
  c.reference = at("reference");
  if (c.reference == c.description) c.reference.reset();
  c.balance = at("balance");
  c.headerRow = row.line;
  return c;
}

// Rows may be shorter than the heading row. A missing column or a missing cell both read as empty
// text, so callers need no bounds check of their own.
std::string cellAt(const data::CsvRow& row, const std::optional<int>& column) {
  if (!column || *column < 0 || static_cast<std::size_t>(*column) >= row.cells.size()) return {};
  return row.cells[static_cast<std::size_t>(*column)];
}

// Splits a closing DR or CR, in either case, off a figure: "250.00 DR" gives rest "250.00 " and
// debit true. The marker must stand alone or follow a blank. The two output arguments are written
// only when the result is true.
bool endsWithMarker(std::string_view s, std::string_view& rest, bool& debit) {
  std::string_view t = s;
  // Allows one full stop after the marker, as in "250.00 Dr.".
  if (!t.empty() && t.back() == '.') t.remove_suffix(1);
  if (t.size() < 2) return false;
  const std::string tail = data::asciiLower(t.substr(t.size() - 2));
  if (tail != "dr" && tail != "cr") return false;
  const std::string_view before = t.substr(0, t.size() - 2);
  if (!before.empty() && !data::isAsciiBlank(before.back())) return false;
  debit = tail == "dr";
  rest = before;
  return true;
}

// --- Dates ---

struct DateParts {
  // When this is true, month and day are still 0 and dateText fills them from a and b. When it is
  // false, a and b are unused.
  bool orderDependent = false;
  int a = 0, b = 0;  // the two numbers of an order-dependent date, in the order written
  int year = 0, month = 0, day = 0;
};

// Reads up to `most` digits (at least `least`) at `i`.
std::optional<int> digitsAt(std::string_view s, std::size_t& i, std::size_t least, std::size_t most) {
  // Works on a copy of the position, so a failed read leaves i where it was. The callers ask for
  // at most four digits, so v cannot overflow.
  std::size_t j = i;
  int v = 0;
  while (j < s.size() && j - i < most && isDigit(s[j])) v = v * 10 + (s[j++] - '0');
  if (j - i < least) return std::nullopt;
  i = j;
  return v;
}

bool sepAt(std::string_view s, std::size_t& i, std::string_view seps) {
  if (i < s.size() && seps.find(s[i]) != std::string_view::npos) {
    ++i;
    return true;
  }
  return false;
}

// Spaces, or one "-" or "/".
bool wordSepAt(std::string_view s, std::size_t& i) {
  if (sepAt(s, i, "-/")) return true;
  const std::size_t start = i;
  while (i < s.size() && s[i] == ' ') ++i;
  return i > start;
}

// Takes the whole run of letters and lets its first three decide, so "Jul" and "July" both give 7.
// The position moves only on success.
std::optional<int> monthNameAt(std::string_view s, std::size_t& i) {
  std::size_t j = i;
  while (j < s.size() && isLetter(s[j])) ++j;
  const std::size_t n = j - i;
  // Nine letters is the length of "september", the longest English month name.
  if (n < 3 || n > 9) return std::nullopt;
  const std::string word = data::asciiLower(s.substr(i, n));
  static constexpr std::array<std::string_view, 12> MONTHS = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  int month = 0;
  if (word.starts_with("sept")) {
    month = 9;
  } else {
    for (std::size_t m = 0; m < MONTHS.size(); ++m) {
      if (word.compare(0, 3, MONTHS[m]) == 0) month = static_cast<int>(m) + 1;
    }
  }
  if (month == 0) return std::nullopt;
  i = j;
  return month;
}

// Two-digit years turn at 70: 69 gives 2069 and 70 gives 1970. A year of 1000 or more is kept as
// written.
int fullYear(int y) {
  if (y >= 1000) return y;
  if (y < 70) return 2000 + y;
  return 1900 + y;
}

// Tries four shapes in turn, each from the start of the text with its own position, and returns
// the first that fits. Text after the matched part is ignored, so "2024-07-03 14:05" still yields
// its date. Ranges are not checked here: month 13 passes and is refused later by dateText.
std::optional<DateParts> dateParts(std::string_view text) {
  const std::string_view s = base::trim(text);
  {  // YYYY-MM-DD
    std::size_t i = 0;
    // Exactly four digits are required, which keeps "03/07/2024" out of this shape and leaves it
    // for the last one.
    auto y = digitsAt(s, i, 4, 4);
    if (y && sepAt(s, i, "-/")) {
      auto m = digitsAt(s, i, 1, 2);
      if (m && sepAt(s, i, "-/")) {
        if (auto d = digitsAt(s, i, 1, 2)) return DateParts{false, 0, 0, *y, *m, *d};
      }
    }
  }
  {  // 03 Jul 2024
    std::size_t i = 0;
    auto d = digitsAt(s, i, 1, 2);
    if (d && wordSepAt(s, i)) {
      auto m = monthNameAt(s, i);
      if (m && wordSepAt(s, i)) {
        if (auto y = digitsAt(s, i, 2, 4)) return DateParts{false, 0, 0, fullYear(*y), *m, *d};
      }
    }
  }
  {  // Jul 3, 2024
    std::size_t i = 0;
    auto m = monthNameAt(s, i);
    if (m && wordSepAt(s, i)) {
      auto d = digitsAt(s, i, 1, 2);
      if (d) {
        // The comma is optional, but a separator must still follow the day.
        if (i < s.size() && s[i] == ',') ++i;
        if (wordSepAt(s, i)) {
          if (auto y = digitsAt(s, i, 2, 4)) return DateParts{false, 0, 0, fullYear(*y), *m, *d};
        }
      }
    }
  }
  {  // 03/07/2024
    std::size_t i = 0;
    auto a = digitsAt(s, i, 1, 2);
    // Which number is the day cannot be told from one cell, so both are returned as written for
    // dateText to assign.
    if (a && sepAt(s, i, "-/.")) {
      auto b = digitsAt(s, i, 1, 2);
      if (b && sepAt(s, i, "-/.")) {
        if (auto y = digitsAt(s, i, 2, 4)) return DateParts{true, *a, *b, fullYear(*y), 0, 0};
      }
    }
  }
  return std::nullopt;
}

// Assigns day and month by the order given, then checks them against the calendar. "03/07/2024"
// becomes 2024-07-03 under "dmy" and 2024-03-07 under "mdy". An order other than "mdy" is read day
// first.
std::optional<std::string> dateText(DateParts p, std::string_view order) {
  if (p.orderDependent) {
    p.day = order == "mdy" ? p.b : p.a;
    p.month = order == "mdy" ? p.a : p.b;
  }
  // The month is tested first, so daysInMonth is only asked about months 1 to 12. 31 February ends
  // here.
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > base::civil::daysInMonth(p.year, p.month)) {
    return std::nullopt;
  }
  // Large enough for three ints of full width with the two hyphens and the terminator.
  char out[48];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", p.year, p.month, p.day);
  return std::string(out);
}

// --- Hostile files ---

// The file line on which a quote was opened and never closed, or none.
std::optional<int> unclosedQuoteLine(std::string_view text) {
  // Only whether the number of quotes so far is odd matters. Newlines inside quotes are counted
  // too, so the result is a line of the file and not a row number.
  bool quoted = false;
  int line = 1;
  int openedOn = 1;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;  // a doubled quote inside a quoted cell switches twice
      if (quoted) openedOn = line;
    } else if (c == '\n') {
      ++line;
    }
  }
  return quoted ? std::optional<int>(openedOn) : std::nullopt;
}

// The line is one more than the number of newlines before the first NUL.
std::optional<int> nulLine(std::string_view text) {
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// Only the first character after trimming counts: " =A1+B1" is a formula and "a=b" is not.
bool looksLikeFormula(std::string_view cell) {
  const std::string_view t = base::trim(cell);
  return !t.empty() && (t.front() == '=' || t.front() == '@');
}

// Starts from a fresh result, so lines and warnings gathered before the failure are not returned
// with the problem.
ParsedStatement withProblem(std::string sentence) {
  ParsedStatement p;
  p.problem = std::move(sentence);
  return p;
}

// Detects the order of the order-dependent dates of the data rows, with its warning.
std::string detectOrder(const std::vector<data::CsvRow>& rows, std::size_t from, const std::optional<int>& column,
                        std::vector<std::string>& warnings) {
  // A number above 12 cannot be a month, so one such date settles the order: 25/07/2024 shows day
  // first and 07/25/2024 shows month first. Dates that need no order are passed over.
  bool dayFirst = false, monthFirst = false, any = false;
  for (std::size_t r = from; r < rows.size(); ++r) {
    auto p = dateParts(cellAt(rows[r], column));
    if (!p || !p->orderDependent) continue;
    any = true;
    if (p->a > 12) dayFirst = true;
    if (p->b > 12) monthFirst = true;
  }
  if (dayFirst && monthFirst) {
    warnings.emplace_back(
        "The dates are not written consistently: some rows put the day first and others the month. They have been "
        "read day first. Check the first and last line against the statement.");
    // Under this choice a row such as 07/25/2024 has month 25, so dateText refuses it and the row
    // is counted as skipped.
    return "dmy";
  }
  if (monthFirst) return "mdy";
  // Warns only if some date depends on the order. A file written wholly as YYYY-MM-DD gets "dmy"
  // without a warning.
  if (!dayFirst && any) {
    warnings.emplace_back(
        "Nothing in the file settles whether the dates are day/month or month/day. They have been read day first. "
        "Check a line where the day is above the twelfth.");
  }
  return "dmy";
}

// For neighbouring lines the step in balance must equal the later line's amount: from 100.00 to
// 75.00 the amount must be -25.00. The result is only a warning, and no line is changed.
void checkBalances(const std::vector<ParsedStatementLine>& lines, std::vector<std::string>& warnings) {
  int compared = 0, disagreeing = 0, firstLine = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto& before = lines[i - 1];
    const auto& now = lines[i];
    // A pair with a missing balance proves nothing and counts neither for nor against.
    if (!before.balanceMinor || !now.balanceMinor) continue;
    ++compared;
    if (*now.balanceMinor - *before.balanceMinor != now.amountMinor) {
      if (disagreeing++ == 0) firstLine = now.sourceRow;
    }
  }
  if (compared == 0 || disagreeing == 0) return;
  // A single pair is too little to blame the columns, so at least two must disagree before this
  // stronger message replaces the count.
  if (disagreeing == compared && compared > 1) {
    warnings.emplace_back(
        "Every line disagrees with the statement's own balance column. The money in and money out columns have "
        "probably been read the wrong way round. Do not post from this import until it is checked.");
    return;
  }
  warnings.push_back(std::to_string(disagreeing) + " of " + std::to_string(compared) +
                     " lines disagree with the statement's own balance column, starting at line " +
                     std::to_string(firstLine) + ". Check those lines before matching.");
}

// The values come from readStatementAmount, which negates only non-negative numbers, so the
// smallest int64 cannot arrive here and overflow.
std::int64_t bankStatementAbsolute(std::int64_t v) { return v < 0 ? -v : v; }

// Converts `bytes` from `from` to UTF-8 through iconv; none when they are not that encoding.
std::optional<std::string> convert(std::string_view bytes, const char* from) {
  iconv_t cd = iconv_open("UTF-8", from);
  // An encoding name that iconv does not know ends the same way as bytes that do not decode.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // One Windows-1252 byte needs at most three bytes in UTF-8, so the buffer seldom has to grow.
  out.resize(bytes.size() * 3 + 16);
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  bool ok = true;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) {
        // Resizing may move the buffer, so the written length is saved first and the output
        // pointer rebuilt from it. The input position is kept, and the loop carries on from there.
        const std::size_t used = static_cast<std::size_t>(outPtr - out.data());
        out.resize(out.size() * 2);
        outPtr = out.data() + used;
        outLeft = out.size() - used;
        continue;
      }
      ok = false;  // an invalid or cut-off sequence
      break;
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  // Cuts off the unused tail, which would otherwise stay in the text as NUL bytes.
  out.resize(static_cast<std::size_t>(outPtr - out.data()));
  return out;
}

}  // namespace

const std::vector<BankCsvColumn>& bankCsvColumns() { return COLUMNS; }

// Finds the sign first, from a marker, brackets or a leading minus, then drops currency signs and
// spaces, and last decides which separator is the decimal one. Any step that cannot make sense of
// the cell gives none, which callers keep distinct from zero.
std::optional<std::int64_t> readStatementAmount(std::string_view cell) {
  std::string_view s = base::trim(cell);
  // A lone dash or point is a placeholder for an empty cell, so it reads as no figure and not as
  // 0.
  if (s.empty() || s == "-" || s == "--" || s == ".") return std::nullopt;
  bool negative = false;
  std::string_view rest;
  bool debit = false;
  if (endsWithMarker(s, rest, debit)) {
    negative = debit;
    s = base::trim(rest);
  }
  // Brackets set the sign outright and do not flip it, so "(250.00) DR" is -25000 and not a double
  // negative.
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    negative = true;
    s = s.substr(1, s.size() - 2);
  }
  std::string t;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (isLetter(c) || c == '$' || data::isAsciiBlank(c)) continue;
    // The symbol is three bytes in UTF-8; adding 2 here and the loop's own step pass over all of
    // them.
    if (s.compare(i, 3, "\xE2\x82\xAC") == 0) {  // €
      i += 2;
      continue;
    }
    if (s.compare(i, 2, "\xC2\xA3") == 0 || s.compare(i, 2, "\xC2\xA0") == 0) {  // £, no-break space
      i += 1;
      continue;
    }
    t += c;
  }
  if (!t.empty() && t.front() == '-') {
    // A leading minus flips the sign found so far: "-250.00" gives -25000, while "-250.00 DR"
    // comes out as 25000.
    negative = !negative;
    t.erase(0, 1);
  } else if (!t.empty() && t.front() == '+') {
    t.erase(0, 1);
  }
  if (t.empty()) return std::nullopt;
  // The last point or comma is the decimal separator only if at most two characters follow it.
  // "1,234.56" and "1.234,56" both give 123456, while "1,234" has three digits after the comma and
  // is read as 1234 whole units, or 123400 cents.
  const std::size_t dot = t.rfind('.');
  const std::size_t comma = t.rfind(',');
  std::size_t sep = std::string::npos;
  if (dot != std::string::npos && (comma == std::string::npos || dot > comma) && t.size() - dot - 1 <= 2) {
    sep = dot;
  } else if (comma != std::string::npos && (dot == std::string::npos || comma > dot) && t.size() - comma - 1 <= 2) {
    sep = comma;
  }
  std::string whole = sep == std::string::npos ? t : t.substr(0, sep);
  std::string fraction = sep == std::string::npos ? std::string() : t.substr(sep + 1);
  auto strip = [](std::string& p) { std::erase_if(p, [](char c) { return c == '.' || c == ','; }); };
  strip(whole);
  strip(fraction);
  auto digitsOnly = [](const std::string& p) { return std::all_of(p.begin(), p.end(), isDigit); };
  // Any character still left that is not a digit refuses the whole cell. One side may be empty, so
  // ".50" gives 50.
  if (!digitsOnly(whole) || !digitsOnly(fraction) || (whole.empty() && fraction.empty())) return std::nullopt;
  std::int64_t units = 0;
  for (char c : whole) {
    // Tested before the digit is added, so units never passes MAX_SAFE_AMOUNT / 100 and the
    // multiplication by 100 below stays in range.
    if (units > (data::MAX_SAFE_AMOUNT / 100 - 9) / 10) return std::nullopt;  // no statement holds such a sum
    units = units * 10 + (c - '0');
  }
  // Pads a short fraction on the right: "12.5" has fraction "5", which becomes "50" and gives
  // 1250.
  fraction.resize(2, '0');
  const std::int64_t cents = units * 100 + (fraction[0] - '0') * 10 + (fraction[1] - '0');
  return negative ? -cents : cents;
}

std::optional<std::string> readStatementDate(std::string_view cell, std::string_view dateOrder) {
  auto p = dateParts(cell);
  if (!p) return std::nullopt;
  return dateText(*p, dateOrder);
}

ParsedStatement parseBankStatement(std::string_view text, const StatementParseOptions& options) {
  // The size is tested first, so the scans that follow run over a bounded text.
  if (text.size() > MAX_STATEMENT_BYTES) {
    return withProblem("The file is larger than 10 MB, which is far more than a bank statement holds. Export a "
                       "shorter period.");
  }
  if (base::trim(text).empty()) return withProblem("The file is empty.");
  if (auto line = nulLine(text)) {
    return withProblem("Line " + std::to_string(*line) +
                       " holds a NUL byte, so this is not a text file. Export the statement as CSV.");
  }
  // Must come before the CSV split, since under CSV quoting an open quote takes all following
  // lines into one cell.
  if (auto line = unclosedQuoteLine(text)) {
    return withProblem("Line " + std::to_string(*line) +
                       " opens a quote that is never closed. Export the statement again and import the new file.");
  }
  const std::vector<data::CsvRow> rows = data::parseCsv(text, data::sniffDelimiter(text));
  if (rows.empty()) return withProblem("The file has no rows.");
  if (rows.size() > MAX_STATEMENT_ROWS) {
    return withProblem("The file has more than 100,000 rows, which is far more than a bank statement holds. Export "
                       "a shorter period.");
  }

  std::optional<StatementColumns> columns;
  std::size_t headingAt = 0;
  // Exports often print account details above the table, so the heading is sought in the first 30
  // rows. Rows above it are ignored.
  for (std::size_t r = 0; r < rows.size() && r < 30; ++r) {
    if ((columns = headingOf(rows[r]))) {
      headingAt = r;
      break;
    }
  }
  if (!columns) {
    return withProblem(
        "Could not find the columns. The file needs a heading row with a date column and either an amount column or "
        "separate debit and credit columns.");
  }
  const StatementColumns& c = *columns;
  const std::size_t firstData = headingAt + 1;

  // Runs over all data rows before any is read, so one formula refuses the file even when its row
  // would have been skipped for want of a date.
  for (std::size_t r = firstData; r < rows.size(); ++r) {
    if (looksLikeFormula(cellAt(rows[r], c.description)) || looksLikeFormula(cellAt(rows[r], c.reference))) {
      return withProblem("Line " + std::to_string(rows[r].line) +
                         " holds a spreadsheet formula. Export the statement as plain values.");
    }
  }

  ParsedStatement out;
  out.columns = c;
  // An absent option, or a value other than these two, falls through to detection. A given order
  // also avoids the warnings that detection may add.
  if (options.dateOrder == "dmy" || options.dateOrder == "mdy") {
    out.dateOrder = *options.dateOrder;
  } else {
    out.dateOrder = detectOrder(rows, firstData, c.date, out.warnings);
  }

  int skipped = 0;
  for (std::size_t r = firstData; r < rows.size(); ++r) {
    const data::CsvRow& row = rows[r];
    const auto date = readStatementDate(cellAt(row, c.date), out.dateOrder);
    if (!date) {
      ++skipped;
      continue;
    }
    std::optional<std::int64_t> amount;
    // Separate debit and credit columns take precedence. The amount column is consulted only when
    // neither holds a figure other than zero.
    if (c.debit || c.credit) {
      const auto debit = c.debit ? readStatementAmount(cellAt(row, c.debit)) : std::nullopt;
      const auto credit = c.credit ? readStatementAmount(cellAt(row, c.credit)) : std::nullopt;
      // The column decides the direction, so the sign in the cell is dropped: "250.00" and
      // "-250.00" under debit both become -25000.
      const std::int64_t debitCents = bankStatementAbsolute(debit.value_or(0));
      const std::int64_t creditCents = bankStatementAbsolute(credit.value_or(0));
      if (debitCents != 0 && creditCents != 0) {
        out.warnings.push_back("Line " + std::to_string(row.line) +
                               " has a figure in both the debit and the credit column. It has been read as the two "
                               "netted off.");
        // For example, 10.00 debit with 2.50 credit gives 250 - 1000 = -750.
        amount = creditCents - debitCents;
      } else if (debitCents != 0) {
        amount = -debitCents;
      } else if (creditCents != 0) {
        amount = creditCents;
      } else if (c.amount) {
        amount = readStatementAmount(cellAt(row, c.amount));
      } else if (debit || credit) {
        // A written 0.00 keeps the row as a line of zero, while two blank cells leave the amount
        // unset and the row is skipped.
        amount = 0;
      }
    } else {
      amount = readStatementAmount(cellAt(row, c.amount));
    }
    if (!amount) {
      ++skipped;
      continue;
    }
    ParsedStatementLine line;
    // Numbered by lines kept, so skipped rows leave no gap in the ids.
    line.id = options.idPrefix + std::to_string(out.lines.size() + 1);
    line.date = *date;
    line.description = base::trimmed(cellAt(row, c.description));
    line.reference = base::trimmed(cellAt(row, c.reference));
    line.amountMinor = *amount;
    if (c.balance) line.balanceMinor = readStatementAmount(cellAt(row, c.balance));
    line.sourceRow = row.line;
    if (line.balanceMinor) {
      // The balance is taken as the one after the line, so the opening figure undoes the first
      // such line: 75.00 after -25.00 gives 100.00. The closing figure is overwritten each time
      // and ends as the last balance present.
      if (!out.openingBalanceMinor) out.openingBalanceMinor = *line.balanceMinor - line.amountMinor;
      out.closingBalanceMinor = line.balanceMinor;
    }
    out.lines.push_back(std::move(line));
  }
  if (out.lines.empty()) {
    return withProblem("No lines could be read. The dates or the amounts are not in a form we recognise.");
  }
  if (skipped == 1) {
    out.warnings.emplace_back(
        "1 row was skipped because they had no readable date or amount. Totals and subheadings in the file are "
        "skipped this way, but check the count against the statement.");
  } else if (skipped > 1) {
    out.warnings.push_back(std::to_string(skipped) +
                           " rows were skipped because they had no readable date or amount. Totals and subheadings "
                           "in the file are skipped this way, but check the count against the statement.");
  }
  checkBalances(out.lines, out.warnings);
  return out;
}

// The order of attempts matters: strict UTF-8 comes before Windows-1252, which accepts almost any
// byte and would turn accented UTF-8 letters into wrong pairs. Empty input decodes to empty text
// without a problem, and parseBankStatement then reports it.
DecodedStatement decodeStatementBytes(std::string_view bytes) {
  static const std::string NOT_TEXT =
      "The file is not text that can be read. Export the statement from your bank's internet banking as CSV.";
  if (bytes.size() > MAX_STATEMENT_BYTES) {
    return {{}, "The file is larger than 10 MB, which is far more than a bank statement holds. Export a shorter "
                "period."};
  }
  // The casts are needed because char may be signed, and 0xFF would then compare as -1.
  const bool utf16 = bytes.size() >= 2 && ((static_cast<unsigned char>(bytes[0]) == 0xFF &&
                                            static_cast<unsigned char>(bytes[1]) == 0xFE) ||
                                           (static_cast<unsigned char>(bytes[0]) == 0xFE &&
                                            static_cast<unsigned char>(bytes[1]) == 0xFF));
  if (utf16) {
    // "UTF-16" reads the byte-order mark, settles the byte order by it and drops it.
    if (auto text = convert(bytes, "UTF-16")) return {std::move(*text), std::nullopt};
    return {{}, NOT_TEXT};
  }
  // The conversion serves only as a validity test, and the original bytes are returned.
  if (convert(bytes, "UTF-8")) return {std::string(bytes), std::nullopt};
  // A lone byte 0xA3, for example, is not valid UTF-8 but is a pound sign here.
  if (auto text = convert(bytes, "WINDOWS-1252")) return {std::move(*text), std::nullopt};
  return {{}, NOT_TEXT};
}

}  // namespace kestro::books
