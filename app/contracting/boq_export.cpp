/*
 * Lays a worked bill of quantities out as workbook sheets, one per bill and a closing Summary,
 * then writes them as xlsx bytes. Amounts and totals are formulas that carry the worked figure as
 * their stored value, so the sheet recalculates when a quantity or rate is edited. Layout takes
 * two passes: the first fixes the sheet names and the row of each item, the second writes cells
 * whose formulas may point at items further down or on other sheets. Both passes must count rows
 * alike, or those references land on the wrong cells. An unpriced workbook keeps the formulas but
 * leaves the rates blank and stores zeros.
 */
#include "app/contracting/boq_export.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "app/documents/xlsx_writer.h"

namespace kestro::contracting {

namespace {

constexpr double WIDTHS[] = {6, 60, 2, 2, 2, 2, 2, 2, 8, 10, 12, 14};
// First row for entries on a bill sheet, below the headings in rows 1 to 7. Both passes of
// boqWorkbook start here.
constexpr int FIRST_ROW = 9;
constexpr int A = 1, B = 2, I = 9, J = 10, K = 11, L = 12;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The first `n` characters of a UTF-8 text.
std::string firstChars(const std::string& s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    // Takes the lead byte and then its continuation bytes (10xxxxxx), so the cut never splits a
    // character.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s.substr(0, i);
}

std::string oneSpaced(const std::string& s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    // A gap is written only when another character follows, which drops leading and trailing space
    // as well as repeats.
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Gives a name of at most 31 characters, Excel's limit, with the characters Excel refuses turned
// into spaces. Names are compared in lower case because Excel treats "Roof" and "ROOF" as the same
// sheet.
std::string sheetName(const WorkedBill& b, std::set<std::string>& used) {
  std::string name = std::to_string(b.bill.number) + ". " + b.bill.title;
  for (char& c : name) {
    if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos) c = ' ';
  }
  name = firstChars(oneSpaced(name), 31);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) name = "Bill";
  if (used.count(lower(name))) {
    // 28 characters leave room for a space and a two-digit number within the 31.
    const std::string stem = firstChars(name, 28);
    for (int n = 2;; ++n) {
      const std::string candidate = stem + " " + std::to_string(n);
      if (!used.count(lower(candidate))) {
        name = candidate;
        break;
      }
    }
  }
  used.insert(lower(name));
  return name;
}

// Quotes a sheet name for use in a formula; an apostrophe inside is doubled, so Bob's becomes
// 'Bob''s'.
std::string quotedSheet(const std::string& name) {
  std::string out = "'";
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Column and row count from 1. Letters have no zero digit, hence the n - 1: column 12 gives L, and
// 27 gives A, then A again, so AA.
std::string cell(int col, int row) {
  std::string letters;
  for (int n = col; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  return letters + std::to_string(row);
}

std::string decimal(std::int64_t value, int places) {
  // A fixed number of places, trailing zeros dropped, as a formula writes a literal.
  const bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the smallest int64 from overflowing.
  std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::uint64_t scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  std::string frac = std::to_string(v % scale);
  // Restores the leading zeros lost by to_string: 50 with 4 places has the fraction "50", padded
  // to "0050" and trimmed to "005", giving 0.005.
  frac.insert(frac.begin(), static_cast<std::size_t>(places) - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) out += "." + frac;
  return negative ? "-" + out : out;
}

double money(std::int64_t minor) { return static_cast<double>(minor) / 100.0; }

std::string sectionLine(const BoqHeader& h) {
  std::string s = "SECTION NO. " + std::to_string(h.sectionNo);
  if (h.sectionTitle && !h.sectionTitle->empty()) s += ": " + *h.sectionTitle;
  return s;
}

// Collects one sheet's cells and tracks the lowest row used, which sets the used range. done()
// moves the sheet out, so call it once, after the last cell.
struct Sheet {
  BoqSheet out;
  int last = 1;
  void text(int row, int col, std::string t) {
    out.cells.push_back({row, col, std::move(t), 0, std::nullopt});
    last = std::max(last, row);
  }
  void number(int row, int col, double v, std::optional<std::string> formula = std::nullopt) {
    out.cells.push_back({row, col, std::nullopt, v, std::move(formula)});
    last = std::max(last, row);
  }
  BoqSheet done() {
    out.usedRange = "A1:L" + std::to_string(last);
    out.widths.assign(std::begin(WIDTHS), std::end(WIDTHS));
    return std::move(out);
  }
};

}  // namespace

// Rewrites a quantity formula for the spreadsheet: each {line id} becomes the cell that cellOf
// names, or 0 when it knows none, and both times signs become *. With line a in J9, "{a} x 2"
// becomes "J9 * 2". A brace that is never closed is copied through with the rest of the text.
std::string spreadsheetFormula(std::string_view f,
                               const std::function<std::optional<std::string>(const std::string& lineId)>& cellOf) {
  std::string out;
  for (std::size_t i = 0; i < f.size();) {
    if (f[i] == '{') {
      const std::size_t end = f.find('}', i);
      if (end == std::string_view::npos) {
        out.append(f.substr(i));
        break;
      }
      const auto at = cellOf(std::string(f.substr(i + 1, end - i - 1)));
      out += at ? *at : "0";
      i = end + 1;
    } else if (f[i] == 'x') {  // the language's "times"; a capital X is part of a name (MAX)
      out += '*';
      ++i;
    } else if (f.substr(i, 2) == "\xC3\x97") {
      out += '*';
      i += 2;
    } else {
      out += f[i++];
    }
  }
  return out;
}

std::vector<BoqSheet> boqWorkbook(const WorkedBoq& worked, bool priced) {
  // Reserves the name of the closing sheet, in lower case because sheetName looks names up that
  // way.
  std::set<std::string> used = {"summary"};
  std::vector<std::string> names;
  // Where each item's row is, so formulas can name its cells.
  std::unordered_map<std::string, std::pair<std::size_t, int>> rowOf;  // line id → sheet, row
  for (const WorkedBill& b : worked.bills) {
    const std::size_t sheet = names.size();
    names.push_back(sheetName(b, used));
    int row = FIRST_ROW;
    for (const WorkedPage& p : b.pages) {
      for (const WorkedEntry& e : p.lines) {
        if (e.kind == "page") continue;
        if (e.kind == "item") rowOf[worked.itemList[e.item].line.id] = {sheet, row};
        ++row;
      }
      // Matches the blank row, total row and blank row written after each page below. With items
      // in rows 9 and 10 the total is in row 12 and the next page starts at 14 in both passes.
      row += 3;
    }
  }
  auto refTo = [&](std::size_t fromSheet, int col) {
    // fromSheet and col are copied because the returned function outlives this call; names and
    // rowOf are shared by reference.
    return [&, fromSheet, col](const std::string& id) -> std::optional<std::string> {
      const auto it = rowOf.find(id);
      if (it == rowOf.end()) return std::nullopt;
      const std::string c = cell(col, it->second.second);
      return it->second.first == fromSheet ? c : quotedSheet(names[it->second.first]) + "!" + c;
    };
  };

  std::vector<BoqSheet> sheets;
  std::vector<int> carriedRows;
  for (std::size_t s = 0; s < worked.bills.size(); ++s) {
    const WorkedBill& b = worked.bills[s];
    Sheet sh;
    sh.out.name = names[s];
    sh.text(1, A, "Item");
    sh.text(1, B, "Description");
    sh.text(1, I, "Unit");
    sh.text(1, J, "Qty");
    sh.text(1, K, "Rate");
    sh.text(1, L, "Amount");
    sh.text(3, B, sectionLine(worked.boq));
    sh.text(5, B, "BILL NO. " + std::to_string(b.bill.number));
    sh.text(7, B, b.bill.title + (b.bill.provisional ? " (Provisional)" : ""));
    int row = FIRST_ROW;
    std::vector<int> totals;
    for (const WorkedPage& p : b.pages) {
      const int first = row;
      for (const WorkedEntry& e : p.lines) {
        if (e.kind == "page") continue;
        if (e.kind != "item") {
          sh.text(row, B, e.kind == "note" ? "NOTE: " + e.line.text : e.line.text);
          ++row;
          continue;
        }
        const WorkedItem& it = worked.itemList[e.item];
        sh.text(row, A, it.letter);
        sh.text(row, B, it.line.text);
        if (it.line.unit && !it.line.unit->empty()) sh.text(row, I, *it.line.unit);
        const double qty = it.qtyMilli ? static_cast<double>(*it.qtyMilli) / 1000.0 : 0;
        // A formula is written even when no quantity was worked out, with 0 as its stored value.
        // With neither, the cell stays empty.
        if (it.line.qtyFormula) {
          sh.number(row, J, qty, spreadsheetFormula(*it.line.qtyFormula, refTo(s, J)));
        } else if (it.qtyMilli) {
          sh.number(row, J, qty);
        }
        if (priced && it.rateMinor) {
          // The rate is a share of another item's amount, with pcBp in ten-thousandths: 750
          // against an item in row 9 gives ROUND(L9*0.075,2). An id that has no item row counts as
          // 0.
          if (it.line.pcOf && it.line.pcBp) {
            const auto sum = refTo(s, L)(*it.line.pcOf);
            sh.number(row, K, money(*it.rateMinor),
                      "ROUND(" + (sum ? *sum : "0") + "*" + decimal(*it.line.pcBp, 4) + ",2)");
          } else if (it.line.rateFrom) {
            const auto from = refTo(s, K)(*it.line.rateFrom);
            sh.number(row, K, money(*it.rateMinor), from ? *from : "0");
          } else {
            sh.number(row, K, money(*it.rateMinor));
          }
        }
        // SUM skips text, so an item marked TBA adds nothing to its page total.
        if (it.line.tba) {
          sh.text(row, L, "TBA");
        } else {
          sh.number(row, L, priced && it.amountMinor ? money(*it.amountMinor) : 0,
                    "ROUND(" + cell(J, row) + "*" + cell(K, row) + ",2)");
        }
        ++row;
      }
      ++row;
      sh.text(row, B, "Total Carried to Collection");
      // The range runs through the blank row above the total. A page without entries therefore
      // still sums one empty row and not a range that includes its own total.
      sh.number(row, L, priced ? money(p.totalMinor) : 0, "SUM(" + cell(L, first) + ":" + cell(L, row - 1) + ")");
      totals.push_back(row);
      row += 2;
    }
    // A bill without pages has no total row; 6 stands in, which puts COLLECTION in row 9.
    const int lastTotal = totals.empty() ? FIRST_ROW - 3 : totals.back();
    sh.text(lastTotal + 3, B, "COLLECTION");
    int r = lastTotal + 5;
    const int firstPage = r;
    // Relies on totals holding one row per page, in page order.
    for (std::size_t p = 0; p < b.pages.size(); ++p, ++r) {
      sh.text(r, B, "Total brought forward from page");
      sh.text(r, I, b.pages[p].ref);
      sh.number(r, L, priced ? money(b.pages[p].totalMinor) : 0, cell(L, totals[p]));
    }
    ++r;
    sh.text(r, B, "Carried to Summary");
    sh.number(r, L, priced ? money(b.totalMinor) : 0, "SUM(" + cell(L, firstPage) + ":" + cell(L, r - 1) + ")");
    // Kept in bill order so that the Summary can point at this cell by the bill's index.
    carriedRows.push_back(r);
    sheets.push_back(sh.done());
  }

  Sheet sum;
  sum.out.name = "Summary";
  sum.text(1, A, "Bill");
  sum.text(1, B, "Description");
  sum.text(1, I, "Page");
  sum.text(1, L, "Amount");
  sum.text(3, B, sectionLine(worked.boq));
  sum.text(5, B, "SUMMARY");
  int row = 7;
  for (std::size_t s = 0; s < worked.bills.size(); ++s, ++row) {
    const WorkedBill& b = worked.bills[s];
    sum.number(row, A, static_cast<double>(b.bill.number));
    sum.text(row, B, b.bill.title + (b.bill.provisional ? " (Provisional)" : ""));
    sum.text(row, I, b.collectionRef);
    sum.number(row, L, priced ? money(b.totalMinor) : 0, quotedSheet(names[s]) + "!" + cell(L, carriedRows[s]));
  }
  ++row;
  sum.text(row, B, "Carried to Final Summary (Exc Vat)");
  // row - 2 steps back over the blank row to the last bill: two bills fill rows 7 and 8, the total
  // sits in row 10 and sums L7:L8.
  sum.number(row, L, priced ? money(worked.totalMinor) : 0, "SUM(L7:" + cell(L, row - 2) + ")");
  sheets.push_back(sum.done());
  return sheets;
}

// Cells count rows and columns from 1 and the writer from 0, hence the - 1. Text takes precedence
// over a formula, and a formula passes the cell's number along as its result.
std::string boqWorkbookBytes(const std::vector<BoqSheet>& sheets, std::string_view fileDate) {
  documents::XlsxWriter w(fileDate);
  for (const BoqSheet& s : sheets) {
    const int ws = w.addSheet(s.name);
    for (std::size_t c = 0; c < s.widths.size(); ++c) w.columnWidth(ws, static_cast<int>(c), static_cast<int>(c), s.widths[c]);
    for (const BoqSheetCell& c : s.cells) {
      if (c.text) w.text(ws, c.row - 1, c.col - 1, *c.text);
      else if (c.formula) w.formula(ws, c.row - 1, c.col - 1, *c.formula, c.number);
      else w.number(ws, c.row - 1, c.col - 1, c.number);
    }
  }
  return w.finish();
}

std::string boqWorkbookFileName(const BoqHeader& boq, bool priced) {
  std::string title = boq.title;
  // Characters that Windows refuses in file names become spaces.
  for (char& c : title) {
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = ' ';
  }
  return boq.number + " " + title + (priced ? " priced.xlsx" : " unpriced.xlsx");
}

}  // namespace kestro::contracting
