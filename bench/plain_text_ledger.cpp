/*
 * Streams one business's journal from the database as text for ledger and hledger, and turns
 * balance reports back into maps of net cents by account code. The two directions meet in the
 * account name: it is written code first, so the first word of a reported name is the key. Readers
 * split a report into lines and fields, parse the amounts and gather them through one helper that
 * refuses a repeated code and drops zeros. The maps from the tools, from the program's printed
 * report and from its trial balance in memory can then be compared code by code, a missing code
 * counting as zero.
 */
#include "bench/plain_text_ledger.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "app/data/money.h"

namespace kestro::bench {

namespace {

// Empty text is refused too. Currency codes must pass this because the amount parser reads a
// commodity as a run of letters and would stop at a digit. The cast keeps isalpha defined for
// bytes above 0x7f.
bool isLetters(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Control characters and runs of blanks become one space; the ends are trimmed.
std::string oneLine(std::string_view text, std::string_view structural) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == ' ') {
      // A blank is only remembered here and written when the next visible character comes, so
      // blanks at either end vanish: "  a \t b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    // With ":" as structural, "Bank: USD" becomes "Bank- USD". Bytes above 0x7f pass unchanged, so
    // UTF-8 names survive.
    out += structural.find(c) != std::string_view::npos ? '-' : c;
  }
  return out;
}

std::int64_t sign(std::int64_t v) { return (v > 0) - (v < 0); }

// The lines are views into the text, which must outlive them. A closing line break adds no empty
// last line, and a carriage return before the break is cut off.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Empty fields are kept, so positions hold: "\tTotals\t5.00\t5.00" gives four fields, the first
// empty. The fields are views into the line.
std::vector<std::string_view> split(std::string_view line, char by) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = line.find(by);
    out.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return out;
    line.remove_prefix(at + 1);
  }
}

std::string firstWord(std::string_view account) { return std::string(account.substr(0, account.find(' '))); }

// A code the map already holds throws and is not summed, so a report that splits an account shows
// up. Zero is erased after the insert, so that a zero balance and an absent account mean the same.
void add(NetByCode& nets, const std::string& code, std::int64_t net, std::string_view line) {
  if (code.empty()) throw std::runtime_error("a balance row without an account: " + std::string(line));
  if (!nets.emplace(code, net).second) throw std::runtime_error("the account " + code + " is shown twice");
  if (net == 0) nets.erase(code);
}

// The fields of one CSV row, quotes undone ("" inside quotes is one quote).
std::vector<std::string> csvFields(std::string_view line) {
  // Starts with one field, to which characters are added; a comma outside quotes opens the next.
  // The row "1000 ""Till""","5.00" gives 1000 "Till" and 5.00.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        out.back() += '"';
        // Skips the second quote of the pair, which would otherwise be taken as the closing one.
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  // Rows are cut at line breaks before they come here, so a quoted field that holds a break ends
  // up here as well.
  if (quoted) throw std::runtime_error("a CSV row whose quotes do not close: " + std::string(line));
  return out;
}

}  // namespace

std::string plainTextAccountName(const std::string& code, const std::string& name) {
  const std::string rest = oneLine(name, ":;#@*!()[]{}=|\"%&~");
  return rest.empty() ? code : code + " " + rest;
}

std::string plainTextDescription(std::string_view text) {
  std::string out = oneLine(text, ";|");
  // A leading mark or bracket would be read as the transaction's state or code.
  while (!out.empty() && (out.front() == '*' || out.front() == '!' || out.front() == '(')) out.erase(0, 1);
  // The fallback word keeps the description from being empty, for instance when the text was
  // nothing but marks.
  return out.empty() ? "entry" : out;
}

// Throws when the business is missing, its base currency is not all letters, or a line's account
// is not one of its own. Rows are written as they are read, so out may already hold part of the
// journal when an exception leaves here.
PlainTextLedgerExport writePlainTextLedger(data::DbHandle& db, const std::string& businessId, std::ostream& out) {
  PlainTextLedgerExport done;
  const auto business = db.queryOne("SELECT base_currency FROM business WHERE id = ?1", {businessId});
  if (!business) throw std::runtime_error("no business " + businessId);
  done.baseCurrency = business->text("base_currency");
  if (!isLetters(done.baseCurrency)) throw std::runtime_error("a base currency that is not a plain code");
  done.currencies.insert(done.baseCurrency);

  std::map<std::string, std::string> accounts;  // id -> name in the file
  for (const auto& a : db.query("SELECT id, code, name FROM account WHERE business_id = ?1", {businessId})) {
    accounts.emplace(a.text("id"), plainTextAccountName(a.text("code"), a.text("name")));
  }

  const std::string& base = done.baseCurrency;
  std::string entryId;
  // In SQLite, CROSS JOIN fixes the loop order, entries outside and lines inside. Sorting by entry
  // id after the two times keeps the lines of one entry together, which the header test in the
  // callback relies on.
  db.queryEach(
      "SELECT e.id, e.date, e.source, e.memo, l.account_id, l.debit, l.credit, "
      "l.currency, l.fc_amount "
      "FROM journal_entry e CROSS JOIN journal_line l ON l.entry_id = e.id "
      "WHERE e.business_id = ?1 ORDER BY e.date, e.created_at, e.id, l.rowid",
      {businessId}, [&](const data::RowCursor& r) {
        const auto account = accounts.find(std::string(r.text(4)));
        if (account == accounts.end()) {
          throw std::runtime_error("a journal line on an account of no business: " + std::string(r.text(4)));
        }
        // A change of id starts a new transaction. An entry without lines gives no row, so it is
        // neither written nor counted.
        if (r.text(0) != entryId) {
          entryId = std::string(r.text(0));
          const std::string date(r.text(1));
          if (done.firstDate.empty() || date < done.firstDate) done.firstDate = date;
          if (date > done.lastDate) done.lastDate = date;
          std::string description(r.text(2));
          if (const auto memo = r.optText(3)) description += " " + std::string(*memo);
          out << (done.entries ? "\n" : "") << date << ' ' << plainTextDescription(description) << '\n';
          ++done.entries;
        }
        // Positive for a debit, negative for a credit.
        const std::int64_t amount = r.integer(5) - r.integer(6);
        out << "    " << account->second << "  ";
        const auto currency = r.optText(7);
        const auto foreign = r.optInteger(8);
        if (currency && *currency != base) {
          const std::string code(*currency);
          // The cost after "@@" is written without a sign and takes that of the foreign amount, so
          // the two signs must match. A foreign -100000 with a base of -3750 is written as
          // -1000.00 at a cost of 37.50. A base amount of zero goes with either sign.
          const bool carries =
              foreign && *foreign != 0 && isLetters(code) && (amount == 0 || sign(*foreign) == sign(amount));
          if (carries) {
            out << code << ' ' << data::formatMinor(*foreign) << " @@ " << base << ' '
                << data::formatMinor(amount < 0 ? -amount : amount) << '\n';
            done.currencies.insert(code);
            ++done.foreignLines;
            ++done.lines;
            // Leaves the callback for this row only, so the line is not written a second time in
            // the base currency.
            return;
          }
          ++done.foreignLinesInBase;
        }
        out << base << ' ' << data::formatMinor(amount) << '\n';
        ++done.lines;
      });
  // Flushed before the check, so that a failure to write buffered text shows in the stream's state
  // and not after the counts are returned.
  out.flush();
  if (!out) throw std::runtime_error("the journal file could not be written");
  return done;
}

// Walks the text once with a shared position i: sign, commodity, sign, digits, decimals,
// commodity. For "USD -1,234.5" the whole part gives 123400 cents and the single decimal 50, so
// the answer is -123450.
std::optional<std::int64_t> parseReportAmount(std::string_view text, std::string_view currency) {
  std::size_t i = 0;
  const auto blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  const auto letters = [&] {
    const std::size_t from = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    return text.substr(from, i - from);
  };
  bool negative = false;
  std::string_view commodity;
  blanks();
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  blanks();
  commodity = letters();
  blanks();
  if (i < text.size() && text[i] == '-') {
    // A minus may stand before or after the commodity but not both, so "-USD -3" gives none.
    if (negative) return std::nullopt;
    negative = true;
    ++i;
  }
  std::int64_t whole = 0;
  int digits = 0;
  for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == ','); ++i) {
    if (text[i] == ',') continue;
    // Sixteen digits keep the cents below 10^18 after the multiplication by 100, inside the range
    // of 64 bits.
    if (++digits > 16) return std::nullopt;
    whole = whole * 10 + (text[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  std::int64_t cents = whole * 100;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int places = 0;
    std::int64_t part = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      if (++places > 2) return std::nullopt;
      part = part * 10 + (text[i] - '0');
    }
    // A single decimal is tenths: ".5" after the whole part adds 50 cents, ".05" adds 5.
    cents += places == 1 ? part * 10 : part;
  }
  blanks();
  // Looked for after the number only when none came before it; in "USD 3 USD" the second one is
  // left over and the end check refuses the text.
  if (commodity.empty()) commodity = letters();
  blanks();
  if (i != text.size()) return std::nullopt;
  if (!currency.empty() && !commodity.empty() && commodity != currency) return std::nullopt;
  // A bare number is refused when a currency is asked for, except zero, which is the same in any
  // currency.
  if (!currency.empty() && commodity.empty() && cents != 0) return std::nullopt;
  return negative ? -cents : cents;
}

NetByCode netsFromLedgerReport(std::string_view report, std::string_view currency) {
  NetByCode nets;
  for (const std::string_view line : linesOf(report)) {
    if (line.empty()) continue;
    const auto fields = split(line, '\t');
    const auto amount = fields.size() == 2 ? parseReportAmount(fields[1], currency) : std::nullopt;
    if (!amount) throw std::runtime_error("a balance row that is not one account and one amount: " + std::string(line));
    add(nets, firstWord(fields[0]), *amount, line);
  }
  return nets;
}

NetByCode netsFromHledgerCsv(std::string_view report, std::string_view currency) {
  NetByCode nets;
  bool header = true;
  for (const std::string_view line : linesOf(report)) {
    if (line.empty()) continue;
    const auto fields = csvFields(line);
    if (fields.size() != 2) throw std::runtime_error("a balance row that is not two fields: " + std::string(line));
    // Only the first row that is not empty can be the header. If it does not begin with "account",
    // it is read as a balance like the rest.
    if (header) {
      header = false;
      if (fields[0] == "account") continue;
    }
    // Passed over before its amount is parsed, so a total in a form the parser refuses does no
    // harm.
    if (fields[0] == "Total:") continue;
    const auto amount = parseReportAmount(fields[1], currency);
    if (!amount)
      throw std::runtime_error("a balance that is not one amount in " + std::string(currency) + ": " +
                               std::string(line));
    add(nets, firstWord(fields[0]), *amount, line);
  }
  return nets;
}

NetByCode netsFromTrialBalanceReport(std::string_view report) {
  NetByCode nets;
  for (const std::string_view line : linesOf(report)) {
    const auto fields = split(line, '\t');
    // Passes over what is not an account: the heading and the closing line have too few fields,
    // the totals row has an empty code, and "Code" marks the column titles.
    if (fields.size() != 4 || fields[0].empty() || fields[0] == "Code") continue;
    // An empty cell is how the report prints zero, while the parser would refuse it for having no
    // digits.
    const auto debit = fields[2].empty() ? std::optional<std::int64_t>(0) : parseReportAmount(fields[2]);
    const auto credit = fields[3].empty() ? std::optional<std::int64_t>(0) : parseReportAmount(fields[3]);
    if (!debit || !credit) throw std::runtime_error("a trial balance row that does not read: " + std::string(line));
    add(nets, std::string(fields[0]), *debit - *credit, line);
  }
  return nets;
}

// Rows that share a code are summed here, where the report readers throw.
NetByCode netsOf(const books::TrialBalance& tb) {
  NetByCode nets;
  for (const auto& row : tb.rows) {
    if (row.debit != row.credit) nets[row.code] += row.debit - row.credit;
  }
  return nets;
}

std::string trialBalanceReport(const books::TrialBalance& tb, const std::string& from, const std::string& to) {
  const auto cell = [](std::int64_t v) { return v == 0 ? std::string() : data::formatAmount(v); };
  std::ostringstream out;
  out << "Trial Balance " << from << " to " << to << "\nCode\tAccount\tDebit\tCredit\n";
  // Tabs and line breaks in a name become spaces, so each row keeps the four fields that the
  // reader of this report counts.
  for (const auto& r : tb.rows)
    out << r.code << '\t' << oneLine(r.name, "\t") << '\t' << cell(r.debit) << '\t' << cell(r.credit) << '\n';
  out << "\tTotals\t" << data::formatAmount(tb.totalDebit) << '\t' << data::formatAmount(tb.totalCredit) << '\n'
      << (tb.balanced ? "Balanced" : "Out of balance") << '\n';
  return out.str();
}

std::string differences(const NetByCode& ours, const NetByCode& theirs, std::size_t limit) {
  // The union of both sides, so an account that only one of them has is compared with zero. The
  // set also puts the lines in code order.
  std::set<std::string> codes;
  for (const auto& [code, net] : ours) codes.insert(code);
  for (const auto& [code, net] : theirs) codes.insert(code);
  std::string out;
  std::size_t shown = 0;
  for (const auto& code : codes) {
    const auto a = ours.find(code);
    const auto b = theirs.find(code);
    const std::int64_t x = a == ours.end() ? 0 : a->second;
    const std::int64_t y = b == theirs.end() ? 0 : b->second;
    if (x == y) continue;
    // Reached only when one more difference exists than may be shown: with a limit of 2 and three
    // differences, two lines come out and then "...".
    if (shown++ == limit) {
      out += "...\n";
      break;
    }
    out += code + ": " + data::formatAmount(x) + " against " + data::formatAmount(y) + "\n";
  }
  return out;
}

}  // namespace kestro::bench
