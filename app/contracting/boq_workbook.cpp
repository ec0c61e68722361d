/*
 * Reads a bill of quantities out of a spreadsheet, turning rows into bills and typed lines and
 * noting what it could not take over as checks. parseQsWorkbook feeds the sheets in book order to
 * one Reader, which collects bills, the cells where items keep their quantities and rates, and
 * formulas still to be resolved. Its finish step must come last, since a formula may name a cell
 * on a later sheet; it rewrites formulas to name line ids, numbers the lines and compares the
 * Summary with the bills. The text helpers at the end find sums and percentages in descriptions.
 */
#include "app/contracting/boq_workbook.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <regex>
#include <set>
#include <tuple>
#include <unordered_map>

#include "app/contracting/boq_formula.h"
#include "app/contracting/boq_pricing.h"
#include "app/data/ids.h"

namespace kestro::contracting {

namespace {

using documents::XlsxCell;
using documents::XlsxSheet;

// Bounds both the search for headings and the search for the final total on the Summary.
constexpr int LAST_HEADING_COLUMN = 30;  // AD

// The cast matters: tolower is undefined for a negative char, which bytes of accented text can be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
// Here and in the two helpers below only the text is lowered, so the prefix, suffix or word passed
// in must already be in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(std::string(text.substr(0, prefix.size()))) == prefix;
}
bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && lower(std::string(text.substr(text.size() - suffix.size()))) == suffix;
}
bool containsNoCase(std::string_view text, std::string_view what) {
  return lower(std::string(text)).find(what) != std::string::npos;
}
// Counts UTF-8 characters by skipping continuation bytes, so the 40-character limit on subheadings
// does not shorten for accented text.
std::size_t charCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
// Strips plain spaces only; in cell text qsCellText has already turned other white space into
// them.
std::string trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

std::int64_t roundHalfAway(double v) { return static_cast<std::int64_t>(std::llround(v)); }
// Turns a numeric cell into whole units: 12.345 by 1000 gives 12345, and 7.5 by 100 gives 750.
// Text, missing and non-finite cells give none. The 9.0e15 bound stays where a double still holds
// whole numbers exactly and keeps the rounding inside 64 bits.
OptInt scaled(const XlsxCell* cell, double by) {
  if (!cell || cell->kind != XlsxCell::Kind::Number || !std::isfinite(cell->number)) return std::nullopt;
  const double v = cell->number * by;
  if (std::fabs(v) > 9.0e15) return std::nullopt;
  return roundHalfAway(v);
}

struct Columns {
  int unit = 9, qty = 10, rate = 11, amount = 12;
};

Columns findColumns(const XlsxSheet& sheet) {
  int unit = 0, qty = 0, quantity = 0, amount = 0, rate = 0;
  for (std::int64_t row = 1; row <= 2; ++row) {
    for (int col = 1; col <= LAST_HEADING_COLUMN; ++col) {
      const std::string h = lower(qsCellText(sheet.at(row, col)));
      if (h == "unit" && !unit) unit = col;
      if (h == "qty" && !qty) qty = col;
      if (h == "quantity" && !quantity) quantity = col;
      if (h == "amount" && !amount) amount = col;
      // Unlike the other headings, the last "rate" found wins, not the first.
      if (h == "rate") rate = col;
    }
  }
  Columns c;
  // The order matters, as each fallback leans on a column settled above it. With only Unit in 5
  // and Rate in 8, quantity becomes 6, amount 9 and rate stays 8. With no headings at all the
  // result is 9, 10, 11 and 12.
  c.unit = unit ? unit : 9;
  c.qty = qty ? qty : quantity ? quantity : c.unit + 1;
  c.amount = amount ? amount : rate ? rate + 1 : c.qty + 2;
  c.rate = rate ? rate : c.amount - 1;
  return c;
}

std::string numberText(double v) {
  // Whole numbers print without a decimal point, and the bound keeps the cast in range. Others
  // print to 15 significant digits, which hides binary noise: 0.30000000000000004 reads 0.3.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// A formula counts as filled even when no value is stored with it; a text cell that is blank once
// cleaned does not.
bool isFilled(const XlsxCell* cell) {
  if (!cell) return false;
  if (cell->formula) return true;
  if (cell->kind == XlsxCell::Kind::None) return false;
  return !(cell->kind == XlsxCell::Kind::Text && qsCellText(cell).empty());
}

// Needs at least one letter from A to Z, so a line of digits or signs alone is not taken for
// capitals.
bool allCapitals(std::string_view s) {
  bool letter = false;
  for (unsigned char c : s) {
    if (std::islower(c)) return false;
    if (c >= 'A' && c <= 'Z') letter = true;
  }
  return letter;
}

// Where an item's quantity and rate stand, so formulas naming those cells can be pointed at it.
struct CellKey {
  std::string sheet;
  int col = 0;
  std::int64_t row = 0;
  // The ordering std::map needs. Sheet names compare exactly, including case.
  bool operator<(const CellKey& o) const { return std::tie(sheet, col, row) < std::tie(o.sheet, o.col, o.row); }
};

// A formula set aside until all sheets are read. It names its item by id, since the lines are
// still being added to and moved.
struct KeptFormula {
  std::string lineId;
  std::string sheet;
  std::string cell;  // "J14"
  std::string formula;
  OptInt cachedMilli;  // quantity only
  bool quantity = true;
};

struct BillReading {
  BoqBill bill;
  std::vector<BoqLine> lines;
  bool sawBillNo = false;
};

// A reference as a workbook writes one: an optional sheet (quoted, or plain) and "!", then the
// column and row, each perhaps fixed with "$".
const std::regex& refPattern() {
  // Group 1 is the sheet with any quotes, 3 the column letters and 5 the row; retarget relies on
  // these numbers. Inside a quoted sheet name, two quotes stand for one.
  static const std::regex re(R"((?:('(?:[^']|'')+'|[A-Za-z0-9_.]+)!)?(\$?)([A-Z]{1,3})(\$?)([0-9]+))");
  return re;
}

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The first thing in a formula the bill's own language does not have, as the check names it.
std::optional<std::string> foreignPart(const std::string& formula) {
  // A square bracket is how a spreadsheet formula names another file, so it is looked for anywhere
  // before the walk starts.
  if (formula.find('[') != std::string::npos) return std::string("another workbook");
  static const std::set<std::string> ours = {"ROUNDUP", "ROUNDDOWN", "ROUND", "SUM", "MAX", "MIN", "ABS"};
  for (std::size_t i = 0; i < formula.size();) {
    const char c = formula[i];
    if (c == '"') return std::string("a text in quotes");
    if (c == '\'') {  // a quoted sheet name: the reference it starts is looked at when re-targeted
      const std::size_t end = formula.find('\'', i + 1);
      i = end == std::string::npos ? formula.size() : end + 1;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) && (i == 0 || !wordChar(formula[i - 1]))) {
      std::size_t j = i;
      while (j < formula.size() && (wordChar(formula[j]) || formula[j] == '.')) ++j;
      const std::string word = formula.substr(i, j - i);
      std::size_t k = j;
      while (k < formula.size() && formula[k] == ' ') ++k;
      // What follows a word tells what it is: "(" makes it a function, "!" a sheet, and anything
      // else must look like a cell. So IF(J14,1,2) returns "IF", and Rate_A*2 returns "the name
      // Rate_A".
      if (k < formula.size() && formula[k] == '(') {
        if (!ours.count(upper(word))) return upper(word);
      } else if (k < formula.size() && formula[k] == '!') {
        // a sheet name
      } else {
        static const std::regex cellRef(R"(\$?[A-Z]{1,3}\$?[0-9]+)");
        // A lone small x is let through rather than reported as a name.
        const bool times = word == "x";
        if (!times && !std::regex_match(word, cellRef)) return "the name " + word;
      }
      i = j;
      continue;
    }
    ++i;
  }
  return std::nullopt;
}

// Thousandths back to plain figures for a message: 12500 reads 12.5.
std::string valueText(std::int64_t milli) {
  const double v = static_cast<double>(milli) / 1000.0;
  return numberText(v);
}

// "SECTION NO. 4: DUPLEX" gives 4 and "DUPLEX". Read by hand: a description may be 32,767
// characters long, more than a backtracking pattern should walk.
std::optional<std::pair<std::int64_t, std::string>> sectionLine(std::string_view d) {
  if (!startsWithNoCase(d, "section")) return std::nullopt;
  std::size_t i = 7;
  auto spaces = [&] {
    while (i < d.size() && d[i] == ' ') ++i;
  };
  spaces();
  if (startsWithNoCase(d.substr(i), "no")) {
    const std::size_t at = i;
    i += 2;
    if (i < d.size() && d[i] == '.') ++i;
    // Steps back when "no" only begins a longer word: "Section Notes" then meets a letter where
    // the number should be and is refused.
    if (i < d.size() && std::isalpha(static_cast<unsigned char>(d[i]))) i = at;
    spaces();
  }
  const std::size_t digits = i;
  while (i < d.size() && std::isdigit(static_cast<unsigned char>(d[i]))) ++i;
  // Nine digits at most, so the conversion cannot overflow.
  if (i == digits || i - digits > 9) return std::nullopt;
  const std::int64_t n = std::stoll(std::string(d.substr(digits, i - digits)));
  spaces();
  if (i < d.size() && d[i] == ':') ++i;
  return std::make_pair(n, trimmed(d.substr(i)));
}

// "Allow for profit (5 %)", "Allow for general attendance on …".
bool allowsForProfit(std::string_view text) {
  // Wants "allow", a space, "for" as a whole word, then a word beginning with profit or
  // attendance. "Allow for profits" passes; "nonprofit" does not count, as the letter before rules
  // it out.
  if (!startsWithNoCase(text, "allow")) return false;
  std::size_t i = 5;
  if (i >= text.size() || text[i] != ' ') return false;
  while (i < text.size() && text[i] == ' ') ++i;
  if (!startsWithNoCase(text.substr(i), "for")) return false;
  i += 3;
  if (i < text.size() && wordChar(text[i])) return false;
  const std::string rest = lower(std::string(text.substr(i)));
  for (std::string_view w : {"profit", "attendance"}) {
    for (std::size_t at = rest.find(w); at != std::string::npos; at = rest.find(w, at + 1)) {
      if (at == 0 || !wordChar(rest[at - 1])) return true;
    }
  }
  return false;
}

// Holds what is gathered across the sheets. Feed it the sheets first and call finish once at the
// end, because finish moves the results out.
class Reader {
 public:
  explicit Reader(const std::string& boqId) : boqId_(boqId) {}

  void summarySheet(const XlsxSheet& sheet) {
    const Columns cols = findColumns(sheet);
    // Cells are ordered by row and then column, so asking for the first cell at or after the next
    // row skips empty rows without visiting them. Reading starts at row 3, below the two rows
    // searched for headings.
    for (auto it = sheet.cells.lower_bound({3, 0}); it != sheet.cells.end();) {
      const std::int64_t row = it->first.first;
      if (row > sheet.lastRow) break;
      const XlsxCell* a = sheet.at(row, 1);
      const std::string b = qsCellText(sheet.at(row, 2));
      // A number in column A beside a title in column B marks a row that lists a bill.
      if (a && a->kind == XlsxCell::Kind::Number && !b.empty()) {
        out_.summary.push_back({roundHalfAway(a->number), b, qsCellText(sheet.at(row, cols.unit))});
      }
      if (containsNoCase(b, "final summary")) {
        for (int col = cols.unit; col <= LAST_HEADING_COLUMN; ++col) {
          // The rightmost number from the unit column onwards wins, in hundredths; a later "final
          // summary" row with a number replaces it.
          if (const OptInt v = scaled(sheet.at(row, col), 100)) out_.statedTotal = v;
        }
      }
      it = sheet.cells.lower_bound({row + 1, 0});
    }
  }

  // Reads one sheet as one bill, row by row. The tests run from most to least specific: section,
  // bill number, title, carried forward, collection and page total each use up the row, and what
  // remains is an item, a continuation or a descriptive line. A wrapped description is joined to
  // the line it continues, so the result depends on which item is open and on the last line added.
  void billSheet(const XlsxSheet& sheet) {
    BillReading r;
    r.bill.id = data::newId();
    r.bill.boqId = boqId_;
    // The sheet's place among the bills, used until a BILL NO. line gives another number; the sort
    // keeps the place either way.
    r.bill.number = static_cast<std::int64_t>(bills_.size()) + 1;
    r.bill.title = sheet.name;
    r.bill.sort = r.bill.number;
    const Columns cols = findColumns(sheet);
    constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    // An index and not a pointer, because adding lines can move the vector's contents.
    std::size_t open = NONE;  // the open item's index in r.lines
    bool openHasQty = false;
    bool expectTitle = false;
    auto closeItem = [&] { open = NONE; };
    auto addPage = [&] {
      // Never opens a bill with a page break or puts two in a row.
      if (!r.lines.empty() && r.lines.back().kind != "page") r.lines.push_back(line(r.bill, "page", ""));
    };
    static const std::regex billNo(R"(^BILL\s+NO\.?\s*([0-9]+))", std::regex::icase);
    static const std::regex carried(R"(^(?:total\s+)?carried\s+to\s+(?:the\s+)?(collection|summary|final\s+summary))",
                                    std::regex::icase);
    static const std::regex letterRe(R"(^[A-Z]{1,2}$)");
    static const std::regex noteRe(R"(^NOTE:\s*)", std::regex::icase);

    for (auto it = sheet.cells.lower_bound({3, 0}); it != sheet.cells.end();
         it = sheet.cells.lower_bound({it->first.first + 1, 0})) {
      const std::int64_t row = it->first.first;
      if (row > sheet.lastRow) break;
      std::string desc;
      // The description may be spread over the columns between the letter and the unit; the filled
      // ones are joined with a space.
      for (int col = 2; col < cols.unit; ++col) {
        const std::string t = qsCellText(sheet.at(row, col));
        if (t.empty()) continue;
        if (!desc.empty()) desc += ' ';
        desc += t;
      }
      const std::string letter = qsCellText(sheet.at(row, 1));
      const std::string unit = qsCellText(sheet.at(row, cols.unit));
      const XlsxCell* qtyCell = sheet.at(row, cols.qty);
      const XlsxCell* rateCell = sheet.at(row, cols.rate);
      const XlsxCell* amountCell = sheet.at(row, cols.amount);
      const bool qtyFilled = isFilled(qtyCell);
      const std::string amountText = qsCellText(amountCell);
      const std::string rateText = qsCellText(rateCell);
      // A row holding nothing but a rate is skipped as well, since the rate is not among the cells
      // tested.
      if (desc.empty() && letter.empty() && unit.empty() && !qtyFilled && amountText.empty()) continue;

      std::smatch m;
      if (const auto found = sectionLine(desc)) {
        // Shared by the whole workbook, so the last section line read wins.
        out_.sectionNo = found->first;
        out_.sectionTitle = found->second.empty() ? OptText{} : OptText{found->second};
        continue;
      }
      if (!desc.empty() && std::regex_search(desc, m, billNo)) {
        // Cut to nine digits so that the conversion cannot overflow. The next row with a
        // description is then taken as the title.
        r.bill.number = std::stoll(m[1].str().substr(0, 9));
        r.sawBillNo = true;
        expectTitle = true;
        continue;
      }
      if (expectTitle && !desc.empty()) {
        expectTitle = false;
        std::string title = desc;
        if (endsWithNoCase(title, "(provisional)")) {
          r.bill.provisional = true;
          // 13 is the length of "(provisional)"; the flag carries the fact and the title stays
          // clean for comparison with the Summary.
          title = trimmed(title.substr(0, title.size() - 13));
        }
        r.bill.title = title;
        continue;
      }
      if (!desc.empty() && std::regex_search(desc, m, carried)) {
        closeItem();
        // Carried to the summary ends the bill and the rows below are not read; carried to a
        // collection only ends the page.
        if (containsNoCase(desc, "summary")) break;
        addPage();
        continue;
      }
      // What follows this heading gathers page totals and would otherwise be read as lines of the
      // bill.
      if (lower(desc) == "collection") break;
      // A row with nothing but a SUM in its amount column is a page total, so it closes the page.
      if (desc.empty() && letter.empty() && unit.empty() && !qtyFilled && amountCell && amountCell->formula &&
          startsWithNoCase(*amountCell->formula, "sum(")) {
        closeItem();
        addPage();
        continue;
      }

      const bool lettered = std::regex_match(letter, letterRe);
      // An item starts at a reference of one or two capital letters. Without a letter, the row
      // must have a description, a unit and a quantity while no item is open, so that the last row
      // of a wrapped item is not taken for a new one.
      if (lettered || (letter.empty() && !unit.empty() && qtyFilled && !desc.empty() && open == NONE)) {
        BoqLine item = line(r.bill, "item", desc);
        if (lettered) item.letter = letter;
        // For an item without a letter, the text line just above is the start of its description
        // and is folded into it.
        if (!lettered && !r.lines.empty() && r.lines.back().kind == "text") {
          item.text = r.lines.back().text + " " + desc;
          r.lines.pop_back();
        }
        r.lines.push_back(std::move(item));
        open = r.lines.size() - 1;
        openHasQty = false;
      } else if (!desc.empty() && open != NONE && !r.lines[open].unit) {
        BoqLine& item = r.lines[open];
        // Until its unit is known, an open item takes further descriptions as its own; the text is
        // still empty when the letter stood alone on its row.
        item.text = item.text.empty() ? desc : item.text + " " + desc;
      } else if (!desc.empty() && qsCellText(sheet.at(row, 2)).empty() && !r.lines.empty() &&
                 r.lines.back().kind == "note") {
        // A description that starts to the right of column B, directly after a note, is the
        // indented rest of that note.
        r.lines.back().text += " " + desc;
      } else if (!desc.empty()) {
        BoqLine* last = r.lines.empty() ? nullptr : &r.lines.back();
        if (std::regex_search(desc, m, noteRe)) {
          r.lines.push_back(line(r.bill, "note", desc.substr(static_cast<std::size_t>(m.length(0)))));
        } else if (last && last->kind == "note" && unit.empty() && std::islower(static_cast<unsigned char>(desc[0]))) {
          // A small first letter and no unit show that the sentence of the note runs on.
          last->text += " " + desc;
        } else if (last && (last->kind == "text" || last->kind == "subheading") && !allCapitals(desc)) {
          // Joined before the row is judged on its own, so a short second row extends the line
          // above instead of becoming a subheading. Once the joined text passes 40 characters or
          // ends in a full stop or colon, it is a text line after all.
          last->text += " " + desc;
          if (last->kind == "subheading" &&
              (charCount(last->text) > 40 || last->text.back() == '.' || last->text.back() == ':')) {
            last->kind = "text";
          }
        } else if (allCapitals(desc)) {
          r.lines.push_back(line(r.bill, "heading", desc));
        } else if (charCount(desc) <= 40 && desc.back() != '.' && desc.back() != ':') {
          r.lines.push_back(line(r.bill, "subheading", desc));
        } else {
          r.lines.push_back(line(r.bill, "text", desc));
        }
        // A note or text line added after an item leaves the item's index where it was.
        if (unit.empty()) closeItem();
      }

      if (open == NONE) continue;
      // Taken only now, after the row's additions, as an earlier reference could have been left
      // dangling by them.
      BoqLine& item = r.lines[open];
      if (upper(amountText) == "TBA" || upper(rateText) == "TBA") item.tba = true;
      if (!unit.empty() && !item.unit) item.unit = unit;
      // The first filled quantity settles the item's figures; while it stays open, quantities on
      // later rows are not read.
      if (qtyFilled && !openHasQty) {
        openHasQty = true;
        const std::string cellName = documents::columnLetters(cols.qty) + std::to_string(row);
        // Both cells lead to the item, so a formula elsewhere that names J14 can be pointed at the
        // item on row 14.
        qtyCells_[{sheet.name, cols.qty, row}] = item.id;
        rateCells_[{sheet.name, cols.rate, row}] = item.id;
        if (qtyCell->formula) {
          // The stored value goes along in case the formula cannot be used.
          kept_.push_back({item.id, sheet.name, cellName, *qtyCell->formula, scaled(qtyCell, 1000), true});
        } else {
          item.qtyMilli = scaled(qtyCell, 1000);
        }
        std::string rateFormula = rateCell && rateCell->formula ? *rateCell->formula : std::string();
        // Quotes are removed for the test alone, so that a quoted sheet name passes; the formula
        // kept below is the original.
        rateFormula.erase(std::remove(rateFormula.begin(), rateFormula.end(), '\''), rateFormula.end());
        static const std::regex loneRef(R"(^(?:.*!)?[A-Z]{1,3}[0-9]+$)");
        // Only a rate that merely repeats another cell, such as =K14, is kept as a link. A rate
        // worked out, such as =K14*1.1, is taken at the value shown. The length is tested first to
        // spare the pattern long text.
        if (!rateFormula.empty() && rateFormula.size() <= MAX_FORMULA_CHARS && std::regex_match(rateFormula, loneRef)) {
          kept_.push_back({item.id, sheet.name, documents::columnLetters(cols.rate) + std::to_string(row),
                           *rateCell->formula, std::nullopt, false});
        } else {
          item.rateMinor = scaled(rateCell, 100);
        }
        // What the cells showed, kept apart from the line: tender rows are built from it, and
        // retarget falls back on its rate.
        out_.stated[item.id] = {scaled(rateCell, 100), scaled(amountCell, 100)};
      }
    }

    // Sums, profit and attendance on them, and what is provisional.
    std::optional<std::string> latestSum;
    // A second pass, because descriptions are complete only once all the rows have been joined.
    for (BoqLine& l : r.lines) {
      if (l.kind != "item") continue;
      if (containsNoCase(l.text, "(provisional)")) l.provisional = true;
      if (isSumItem(l.text)) {
        latestSum = l.id;
        if (!l.rateMinor) {
          // A sum named in the text serves as the rate for a quantity of one: "US$ 5,000" gives
          // 500000 with 1000 thousandths.
          if (const OptInt sum = sumFromText(l.text)) {
            l.rateMinor = sum;
            if (!l.qtyMilli) l.qtyMilli = 1000;
          }
        }
      } else if (latestSum && allowsForProfit(l.text)) {
        // Ties the allowance to the nearest sum above it on this sheet, so several allowances can
        // follow one sum. "(5 %)" is stored as 500.
        l.pcOf = latestSum;
        l.pcBp = percentInParens(l.text);
      }
    }
    while (!r.lines.empty() && r.lines.back().kind == "page") r.lines.pop_back();
    if (!r.sawBillNo) {
      // Tells the user that the bill's number comes from the sheet's position.
      out_.checks.push_back("Sheet \"" + sheet.name + "\" has no BILL NO. line, so it was read as bill " +
                            std::to_string(r.bill.number) + ".");
    }
    bills_.push_back(std::move(r));
  }

  ParsedWorkbook finish() {
    std::unordered_map<std::string, BoqLine*> byId;
    for (BillReading& b : bills_) {
      // The pointers are taken once no more lines will be added, and used before the lines are
      // moved out below.
      for (BoqLine& l : b.lines) byId[l.id] = &l;
    }
    // Must come before the lines move to the result, as it changes them in place.
    for (const KeptFormula& k : kept_) retarget(k, *byId.at(k.lineId));
    for (BillReading& b : bills_) {
      std::int64_t sort = 0;
      for (BoqLine& l : b.lines) {
        // Counted from 1 afresh in each bill.
        l.sort = ++sort;
        out_.lines.push_back(std::move(l));
      }
      out_.bills.push_back(std::move(b.bill));
    }
    // Needs the bills in the result, so it follows the loop.
    summaryChecks();
    return std::move(out_);
  }

 private:
  // Gives the line its own new id; its sort stays unset until finish, since lines can still be
  // merged away.
  BoqLine line(const BoqBill& bill, std::string kind, std::string text) const {
    BoqLine l;
    l.id = data::newId();
    l.boqId = boqId_;
    l.billId = bill.id;
    l.kind = std::move(kind);
    l.text = std::move(text);
    return l;
  }

  // Replaces each cell a formula names by the id of the item there: with J14 held by item X,
  // =J14*2 becomes "{X}*2". When that cannot be done, the item keeps the value shown or goes
  // without, and a check says so.
  void retarget(const KeptFormula& k, BoqLine& item) {
    const std::string where = "Sheet \"" + k.sheet + "\", cell " + k.cell + ": its formula uses ";
    // What the bill's language does not have is never evaluated anywhere: the value the workbook
    // showed stands in its place.
    std::optional<std::string> foreign;
    if (k.formula.size() > MAX_FORMULA_CHARS) foreign = "more than " + std::to_string(MAX_FORMULA_CHARS) + " characters";
    else foreign = foreignPart(k.formula);
    if (foreign) {
      std::string kept;
      if (k.quantity && k.cachedMilli) {
        item.qtyMilli = k.cachedMilli;
        kept = "its value " + valueText(*k.cachedMilli) + " was kept.";
      } else if (!k.quantity && out_.stated[item.id].rateMinor) {
        item.rateMinor = out_.stated[item.id].rateMinor;
        kept = "its value " + numberText(static_cast<double>(*item.rateMinor) / 100.0) + " was kept.";
      } else {
        kept = "it was left out.";
      }
      out_.checks.push_back(where + *foreign + ", which a bill of quantities cannot use, so " + kept);
      return;
    }
    // Quantity formulas can reach quantity cells only, and rate formulas rate cells only.
    const auto& cells = k.quantity ? qtyCells_ : rateCells_;
    std::string out;
    auto begin = std::sregex_iterator(k.formula.begin(), k.formula.end(), refPattern());
    std::size_t at = 0;
    std::vector<std::string> ids;
    for (auto i = begin; i != std::sregex_iterator(); ++i) {
      const std::smatch& m = *i;
      const auto pos = static_cast<std::size_t>(m.position(0));
      const std::size_t end = pos + static_cast<std::size_t>(m.length(0));
      const bool hasSheet = m[1].matched;
      if (!hasSheet) {
        const char before = pos > 0 ? k.formula[pos - 1] : ' ';
        const char after = end < k.formula.size() ? k.formula[end] : ' ';
        // A match touching other word characters, or followed by a bracket, is a piece of a longer
        // name. It is left as written and copied with the next stretch of text.
        if (wordChar(before) || before == '!' || before == '$' || wordChar(after) || after == '(') continue;
      }
      std::string sheet = k.sheet;
      if (hasSheet) {
        sheet = m[1].str();
        if (sheet.size() >= 2 && sheet.front() == '\'') {
          sheet = sheet.substr(1, sheet.size() - 2);
          // Turns the doubled quotes inside a quoted name back into single ones, to match the
          // sheet's real name.
          for (std::size_t q = sheet.find("''"); q != std::string::npos; q = sheet.find("''", q + 1)) sheet.erase(q, 1);
        }
      }
      const int col = documents::columnNumber(m[3].str());
      const std::int64_t row = std::stoll(m[5].str().substr(0, 9));
      // One reference to a cell without an item drops the whole formula, as the remainder would
      // give a different figure.
      auto found = cells.find({sheet, col, row});
      if (found == cells.end()) {
        out_.checks.push_back(std::string(k.quantity ? "A quantity formula" : "A rate formula") + " (=" + k.formula +
                              ") on sheet \"" + k.sheet + "\" refers to " + sheet + " " + m[3].str() + m[5].str() +
                              ", which holds no item; it was left out.");
        if (k.quantity) item.qtyMilli.reset();
        return;
      }
      // Copies the text between references unchanged, and then the id in braces, the form in which
      // a stored formula names an item.
      out += k.formula.substr(at, pos - at);
      out += "{" + found->second + "}";
      ids.push_back(found->second);
      at = end;
    }
    out += k.formula.substr(at);
    if (!k.quantity) {
      // The link is set only when the formula is a single reference and nothing more.
      if (ids.size() == 1 && out == "{" + ids[0] + "}") item.rateFrom = ids[0];
      return;
    }
    // Within the language's words, the formula must also read as one of its formulas.
    try {
      // A trial run with each item standing at one unit; the result is thrown away, and what
      // counts is whether a FormulaError is raised.
      evaluateFormula(out, [](const std::string&) { return std::int64_t{1000}; });
    } catch (const FormulaError& e) {
      std::string kept = "it was left out.";
      if (k.cachedMilli) {
        item.qtyMilli = k.cachedMilli;
        kept = "its value " + valueText(*k.cachedMilli) + " was kept.";
      }
      out_.checks.push_back("Sheet \"" + k.sheet + "\", cell " + k.cell + ": its formula =" + k.formula +
                            " cannot be read as a quantity formula, so " + kept);
      return;
    }
    item.qtyFormula = out;
    // The formula now decides the quantity, so no fixed figure is left beside it.
    item.qtyMilli.reset();
  }

  static std::string titleKey(std::string_view title) {
    // Reduces a title to its capital words without punctuation, digits, AND or ETC, so "Doors &
    // Windows" and "DOORS AND WINDOWS, ETC." both give "DOORS WINDOWS".
    std::string s = upper(std::string(title));
    for (char& c : s) {
      if (!(c >= 'A' && c <= 'Z') && c != ' ') c = ' ';
    }
    std::string out, word;
    auto flush = [&] {
      if (!word.empty() && word != "AND" && word != "ETC") out += (out.empty() ? "" : " ") + word;
      word.clear();
    };
    for (char c : s) {
      if (c == ' ') flush();
      else word += c;
    }
    flush();
    return out;
  }

  void summaryChecks() {
    // Goes from the Summary to the bills, so a bill the Summary omits raises no check. Differences
    // are reported and nothing is changed.
    for (const QsSummaryRow& row : out_.summary) {
      const auto bill = std::find_if(out_.bills.begin(), out_.bills.end(),
                                     [&](const BoqBill& b) { return b.number == row.bill; });
      const std::string n = std::to_string(row.bill);
      if (bill == out_.bills.end()) {
        out_.checks.push_back("The Summary lists bill " + n + ", which is not in the workbook.");
        continue;
      }
      std::string title = row.title;
      // The bill's own title lost this ending when its sheet was read, so it is taken off here
      // before comparing.
      if (endsWithNoCase(title, "(provisional)")) title = trimmed(title.substr(0, title.size() - 13));
      if (titleKey(title) != titleKey(bill->title)) {
        out_.checks.push_back("Bill " + n + " is titled \"" + bill->title + "\" on its sheet but \"" + title +
                              "\" on the Summary.");
      }
      const bool summaryProvisional = containsNoCase(row.title, "(provisional)");
      if (summaryProvisional && !bill->provisional) {
        out_.checks.push_back("Bill " + n + " is marked provisional on the Summary only.");
      } else if (!summaryProvisional && bill->provisional) {
        out_.checks.push_back("Bill " + n + " is marked provisional on the sheet only.");
      }
    }
  }

  std::string boqId_;
  ParsedWorkbook out_;
  std::vector<BillReading> bills_;
  // From a cell to the id of the item whose quantity or rate stands there.
  std::map<CellKey, std::string> qtyCells_, rateCells_;
  std::vector<KeptFormula> kept_;
};

}  // namespace

// Gives a cell's text in one plain form: runs of white space become one space, the ends are
// trimmed, and curly quotes and long dashes become their keyboard forms. The patterns and
// comparisons in the reader count on this. Numbers come out as numberText writes them, and an
// absent cell gives empty text.
std::string qsCellText(const XlsxCell* cell) {
  if (!cell) return {};
  std::string raw;
  switch (cell->kind) {
    case XlsxCell::Kind::None:
      return {};
    case XlsxCell::Kind::Number:
      return std::isfinite(cell->number) ? numberText(cell->number) : std::string();
    case XlsxCell::Kind::Boolean:
      return cell->number != 0 ? "TRUE" : "FALSE";
    case XlsxCell::Kind::Text:
      raw = cell->text;
      break;
  }
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < raw.size();) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    std::string_view rest = std::string_view(raw).substr(i);
    auto take = [&](std::string_view seq) { return rest.substr(0, seq.size()) == seq; };
    std::string piece;
    std::size_t used = 1;
    bool white = false;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      white = true;
    } else if (take("\xC2\xA0")) {
      // The non-breaking space, two bytes in UTF-8.
      white = true;
      used = 2;
    } else if (take("\xE2\x80\x9C") || take("\xE2\x80\x9D")) {
      piece = "\"";
      used = 3;
    } else if (take("\xE2\x80\x98") || take("\xE2\x80\x99")) {
      piece = "'";
      used = 3;
    } else if (take("\xE2\x80\x93") || take("\xE2\x80\x94")) {
      piece = "-";
      used = 3;
    } else {
      // Other bytes are copied one at a time, which leaves longer characters intact.
      piece = std::string(1, static_cast<char>(c));
    }
    i += used;
    if (white) {
      space = true;
      continue;
    }
    // The space is held back until something follows it, so none is left at the end.
    if (space && !out.empty()) out += ' ';
    space = false;
    out += piece;
  }
  return out;
}

ParsedWorkbook parseQsWorkbook(const documents::XlsxBook& book, const std::string& boqId) {
  Reader reader(boqId);
  for (const XlsxSheet& sheet : book.sheets) {
    // Blank sheets are passed over and so do not use up a bill number.
    if (sheet.usedRange.empty() || sheet.lastRow == 0) continue;
    if (lower(trimmed(sheet.name)) == "summary") reader.summarySheet(sheet);
    else reader.billSheet(sheet);
  }
  return reader.finish();
}

std::optional<std::int64_t> wordsToNumber(std::string_view words) {
  static const std::unordered_map<std::string, std::int64_t> small = {
      {"zero", 0},     {"one", 1},        {"two", 2},        {"three", 3},     {"four", 4},     {"five", 5},
      {"six", 6},      {"seven", 7},      {"eight", 8},      {"nine", 9},      {"ten", 10},     {"eleven", 11},
      {"twelve", 12},  {"thirteen", 13},  {"fourteen", 14},  {"fifteen", 15},  {"sixteen", 16}, {"seventeen", 17},
      {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},    {"thirty", 30},   {"forty", 40},   {"fifty", 50},
      {"sixty", 60},   {"seventy", 70},   {"eighty", 80},    {"ninety", 90}};
  std::string s = lower(std::string(words));
  std::replace(s.begin(), s.end(), '-', ' ');
  // `group` gathers up to the next thousand or million, which moves it into `total`. "Two thousand
  // five hundred and fifty" goes 2, total 2000, then 5, 500 and 550, giving 2550. An unknown word
  // ends the reading and keeps what came before it; if no word was known, the answer is none.
  std::int64_t total = 0, group = 0;
  bool known = false;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    const std::string word = s.substr(i, j - i);
    i = j;
    if (word.empty() || word == "and") continue;
    if (auto it = small.find(word); it != small.end()) group += it->second;
    else if (word == "hundred") group *= 100;
    else if (word == "thousand") total += group * 1000, group = 0;
    else if (word == "million") total += group * 1000000, group = 0;
    else break;
    known = true;
    // Checked after each word, so the next multiplication, by a million at most, still fits in 64
    // bits.
    if (total > 1'000'000'000'000 || group > 1'000'000'000'000) return std::nullopt;
  }
  if (!known) return std::nullopt;
  return total + group;
}

// Finds the sum a description names, in hundredths. Figures after a currency mark are tried first,
// at every mark, and only then amounts in words.
OptInt sumFromText(std::string_view text) {
  const std::string t = lower(std::string(text));
  // Each place a dollar sign or USD stands, with where what follows it starts.
  std::vector<std::size_t> after;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Steps past the whole mark, so the "$" inside "us$" is not recorded a second time.
    if (t.compare(i, 3, "us$") == 0) after.push_back(i + 3), i += 2;
    else if (t.compare(i, 3, "usd") == 0) after.push_back(i + 3), i += 2;
    else if (t[i] == '$') after.push_back(i + 1);
  }
  for (std::size_t i : after) {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) continue;
    std::string digits;
    while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == ' ' || t[i] == ',')) {
      // Spaces and commas are taken as thousands separators: "5,000.50" and "5 000.50" both become
      // 5000.50, giving 500050.
      if (t[i] != ' ' && t[i] != ',') digits += t[i];
      ++i;
    }
    // A point counts as decimal only with a digit right behind it, so a full stop after the figure
    // is left alone. At most two decimals are taken.
    if (i + 1 < t.size() && t[i] == '.' && std::isdigit(static_cast<unsigned char>(t[i + 1]))) {
      std::size_t k = i + 1;
      while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k])) && k - i <= 2) ++k;
      digits += t.substr(i, k - i);
    }
    // Longer figures are passed over; up to 15 digits a double holds them faithfully.
    if (digits.size() > 15) continue;
    const double v = std::strtod(digits.c_str(), nullptr);
    if (v > 0) return roundHalfAway(v * 100);
  }
  for (std::size_t i : after) {
    if (i >= t.size() || !std::isspace(static_cast<unsigned char>(t[i]))) continue;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    std::size_t j = i;
    // Walks over letters, spaces and hyphens only, so a digit or bracket ends the search for
    // "dollars".
    while (j < t.size() && (std::isalpha(static_cast<unsigned char>(t[j])) || t[j] == ' ' || t[j] == '-')) {
      // The fewest words that end before "dollars".
      if (j > i && t[j - 1] == ' ' && t.compare(j, 7, "dollars") == 0) {
        std::string words = t.substr(i, j - i);
        while (!words.empty() && words.back() == ' ') words.pop_back();
        for (std::string_view tail : {"united states"}) {
          if (words.size() >= tail.size() && words.compare(words.size() - tail.size(), tail.size(), tail) == 0) {
            // "USD two thousand United States dollars" leaves "two thousand", giving 200000.
            words.erase(words.size() - tail.size());
          }
        }
        const auto n = wordsToNumber(words);
        if (n && *n != 0) return *n * 100;
        // The first "dollars" settles this mark; if its words gave no amount, the next mark is
        // tried.
        break;
      }
      ++j;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> percentInParens(std::string_view text) {
  const std::string t(text);
  static const std::regex pct(R"(\(\s*([0-9]+(?:\.[0-9]+)?)\s*%\s*\))");
  std::smatch m;
  // Takes the first bracketed percentage; a figure over 12 characters long gives none.
  if (!std::regex_search(t, m, pct) || m[1].length() > 12) return std::nullopt;
  // In hundredths of a percent: "(7.5%)" gives 750.
  return roundHalfAway(std::strtod(m[1].str().c_str(), nullptr) * 100);
}

}  // namespace kestro::contracting
