// Reading a bank statement exported as CSV (or pasted as text): whatever the bank's headings,
// date style and sign conventions, into dated lines whose amounts are positive for money into
// the account, with every doubt spelled out as a warning.
//
// Everything here is pure and never throws: a file that cannot be used comes back with a
// `problem` sentence and no lines, so a page can parse on every keystroke. The file's bytes
// are decoded here too (UTF-8, UTF-16 with its byte-order mark, else Windows-1252), and a file
// built to hurt (too large, binary, an unclosed quote, a spreadsheet formula) is refused whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::books {

// The limits a statement file must keep within before any of it is read.
inline constexpr std::size_t MAX_STATEMENT_BYTES = 10 * 1024 * 1024;
inline constexpr std::size_t MAX_STATEMENT_ROWS = 100000;

// The positions of the heading row's columns (0-based), or none.
struct StatementColumns {
  std::optional<int> date;
  std::optional<int> description;
  std::optional<int> reference;
  std::optional<int> debit;
  std::optional<int> credit;
  std::optional<int> amount;
  std::optional<int> balance;
  int headerRow = 0;  // the file line of the heading row

  bool operator==(const StatementColumns&) const = default;
};

struct ParsedStatementLine {
  std::string id;  // the prefix and the line's position: "s1", "s2" …; for the preview only
  std::string date;  // "YYYY-MM-DD"
  std::string description;
  std::string reference;
  std::int64_t amountMinor = 0;  // positive is money into the account
  std::optional<std::int64_t> balanceMinor;
  int sourceRow = 0;  // the file line on which the row began

  bool operator==(const ParsedStatementLine&) const = default;
};

struct ParsedStatement {
  std::vector<ParsedStatementLine> lines;
  std::optional<StatementColumns> columns;
  std::string dateOrder = "dmy";  // "dmy" or "mdy"
  std::optional<std::int64_t> closingBalanceMinor;
  std::optional<std::int64_t> openingBalanceMinor;
  std::vector<std::string> warnings;
  std::optional<std::string> problem;  // set when the file cannot be imported at all
};

struct StatementParseOptions {
  std::optional<std::string> dateOrder;  // "dmy" or "mdy" replaces detection
  std::string idPrefix = "s";
};

// The kinds of column a heading can name and the headings each accepts, in the order kinds are
// tried (compared after normalising: lower case, runs of . _ - / \ as one space, no brackets).
struct BankCsvColumn {
  std::string_view kind;
  std::vector<std::string_view> headings;
};
const std::vector<BankCsvColumn>& bankCsvColumns();

ParsedStatement parseBankStatement(std::string_view text, const StatementParseOptions& options = {});

// One amount cell in cents: "1,234.56", "1.234,56", "(250.00)", "250.00 DR", "USD 1 234,56".
// None for a cell that holds no figure.
std::optional<std::int64_t> readStatementAmount(std::string_view cell);

// One date cell as "YYYY-MM-DD" read with the order given ("dmy" or "mdy") where the text
// itself does not settle it; none when it is not a real date.
std::optional<std::string> readStatementDate(std::string_view cell, std::string_view dateOrder);

// A file's bytes as UTF-8 text: UTF-8 as it is, UTF-16 by its byte-order mark (as spreadsheets
// save "Unicode text"), anything else as Windows-1252. `problem` when the bytes are no text.
struct DecodedStatement {
  std::string text;
  std::optional<std::string> problem;
};
DecodedStatement decodeStatementBytes(std::string_view bytes);

}  // namespace kestro::books
