/*
 * Turns the bytes of a workbook into sheets of cells. readXlsx tests the size and the leading
 * bytes, then opens an Archive over them, which lists the parts at once but inflates one only when
 * asked. Each part it inflates goes through parseXml before its tree is walked. Shared texts and
 * sheet targets are loaded before the sheets, because readSheet looks up indexes in the first and
 * readXlsx finds each sheet's part through the second. A problem found on the way ends in refuse,
 * which throws, so no half-read book is returned.
 */
#include "app/documents/xlsx_reader.h"

#include <minizip/unzip.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <unordered_map>

namespace kestro::documents {

namespace {

constexpr std::string_view NOT_READ = "That workbook could not be read: ";
// Steps down from the root element, text nodes included; the 65th step down is refused.
constexpr std::size_t XML_DEPTH = 64;
constexpr int LAST_COLUMN = 16384;  // XFD

// Adds the lead-in and the final stop, so a reason is passed as a clause with neither. Being
// noreturn, it lets callers go on as if the tested condition held.
[[noreturn]] void refuse(const std::string& why) { throw XlsxReadError(std::string(NOT_READ) + why + "."); }

std::string withCommas(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  // A comma goes in front of a digit when the digits left are a multiple of three: for 100000 that
  // is at i = 3, giving "100,000". The test on i keeps one from leading the number.
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}
// The shift drops any remainder, so a limit under 1 MB would read as "0 MB".
std::string megabytes(std::size_t bytes) { return withCommas(bytes >> 20) + " MB"; }

// The archive, read where it lies: minizip reads through these calls and never copies it whole.
struct MemoryReader {
  // Only a view: the caller's bytes must outlive the reader.
  std::string_view bytes;
  std::size_t at = 0;
};

// Hands back the opaque pointer as the stream, so the MemoryReader set in Archive's constructor is
// what the other calls receive.
voidpf ZCALLBACK openReader(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK readReader(voidpf, voidpf stream, void* buf, uLong size) {
  auto* r = static_cast<MemoryReader*>(stream);
  // The position is compared first because the subtraction is unsigned and would wrap past the
  // end. Fewer bytes than asked, or 0, tell minizip that the data has ended.
  const std::size_t n = r->at >= r->bytes.size() ? 0 : std::min<std::size_t>(size, r->bytes.size() - r->at);
  if (n) std::memcpy(buf, r->bytes.data() + r->at, n);
  r->at += n;
  return static_cast<uLong>(n);
}
uLong ZCALLBACK writeReader(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK tellReader(voidpf, voidpf stream) { return static_cast<MemoryReader*>(stream)->at; }
long ZCALLBACK seekReader(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* r = static_cast<MemoryReader*>(stream);
  std::size_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = r->at;
  else if (origin == ZLIB_FILEFUNC_SEEK_END) base = r->bytes.size();
  else if (origin != ZLIB_FILEFUNC_SEEK_SET) return -1;
  // Compares with what is left after the base instead of adding first, so a huge offset cannot
  // overflow. With 100 bytes and a base of 40, an offset of 60 lands on the end and is allowed,
  // while 61 gives -1. A refused seek leaves the position as it was.
  if (offset > r->bytes.size() - std::min(base, r->bytes.size())) return -1;
  r->at = base + static_cast<std::size_t>(offset);
  return 0;
}
// Nothing to release: the reader is a member of Archive.
int ZCALLBACK closeReader(voidpf, voidpf) { return 0; }
int ZCALLBACK errorReader(voidpf, voidpf) { return 0; }

// The zip's parts by name; each is inflated only when asked for, against the limits.
class Archive {
 public:
  // The limits are kept by reference, so they must live as long as the Archive.
  Archive(std::string_view bytes, const XlsxLimits& limits) : limits_(limits) {
    reader_.bytes = bytes;
    zlib_filefunc64_def io{};
    io.zopen64_file = openReader;
    io.zread_file = readReader;
    io.zwrite_file = writeReader;
    io.ztell64_file = tellReader;
    io.zseek64_file = seekReader;
    io.zclose_file = closeReader;
    io.zerror_file = errorReader;
    // minizip keeps this address for as long as the zip is open, which is why an Archive may be
    // neither copied nor moved.
    io.opaque = &reader_;
    // The name is only a label, as openReader ignores it.
    zip_ = unzOpen2_64("workbook", &io);
    if (!zip_) refuse("the file is cut short or is no workbook");
    // A refusal below leaves the constructor, so the destructor never closes what was opened.
    try {
      listParts();
    } catch (...) {
      unzClose(zip_);
      zip_ = nullptr;
      throw;
    }
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive() {
    if (zip_) unzClose(zip_);
  }

 private:
  void listParts() {
    unz_global_info64 info{};
    if (unzGetGlobalInfo64(zip_, &info) != UNZ_OK) refuse("the file is cut short or is no workbook");
    // The count the archive states is tested before the walk, and the entries met are counted
    // again during it.
    if (info.number_entry > limits_.parts) refuse("it has more than " + withCommas(limits_.parts) + " parts");
    for (int rc = unzGoToFirstFile(zip_); rc == UNZ_OK; rc = unzGoToNextFile(zip_)) {
      unz_file_info64 file{};
      char name[512];
      if (unzGetCurrentFileInfo64(zip_, &file, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
        refuse("the file is cut short or is no workbook");
      }
      // Bit 0 of a zip entry's flags marks it as encrypted.
      if (file.flag & 1u) refuse("it is protected by a password");
      unz64_file_pos pos{};
      unzGetFilePos64(zip_, &pos);
      // Counts entries, not names: a repeated name adds one here though parts_ keeps it once.
      if (++seen_ > limits_.parts) refuse("it has more than " + withCommas(limits_.parts) + " parts");
      // minizip ends the name with a zero only when it fits, so strnlen stops at the buffer's size
      // and a longer name is cut to 512 bytes. emplace keeps the first of two entries with the
      // same name.
      parts_.emplace(std::string(name, strnlen(name, sizeof name)), pos);
    }
  }

 public:
  bool has(const std::string& name) const { return parts_.count(name) > 0; }

  // Inflates one part in pieces of 64 KB, testing both limits before a piece is kept. The entry is
  // closed before each refusal inside the loop, so the archive is not left with an open entry.
  std::string part(const std::string& name) {
    auto it = parts_.find(name);
    if (it == parts_.end()) refuse("its part " + name + " is missing");
    unz64_file_pos pos = it->second;
    if (unzGoToFilePos64(zip_, &pos) != UNZ_OK || unzOpenCurrentFile(zip_) != UNZ_OK) {
      refuse("its part " + name + " cannot be unpacked");
    }
    std::string out;
    char buffer[1 << 16];
    for (;;) {
      const int n = unzReadCurrentFile(zip_, buffer, sizeof buffer);
      if (n < 0) {
        unzCloseCurrentFile(zip_);
        refuse("its part " + name + " is cut short or damaged");
      }
      if (n == 0) break;
      const auto got = static_cast<std::size_t>(n);
      // The test precedes the append, so out never grows past the limit. At 50 MB a part may fill
      // exactly 800 pieces of 64 KB; one byte more is refused.
      if (out.size() + got > limits_.partBytes) {
        unzCloseCurrentFile(zip_);
        refuse("its part " + name + " unpacks to more than " + megabytes(limits_.partBytes));
      }
      // This total runs over the Archive's whole life, so asking for the same part twice counts it
      // twice.
      if (inflated_ + got > limits_.allBytes) {
        unzCloseCurrentFile(zip_);
        refuse("its parts unpack to more than " + megabytes(limits_.allBytes));
      }
      inflated_ += got;
      out.append(buffer, got);
    }
    // minizip compares the checksum when an entry read to its end is closed, so damage that still
    // inflates is found only here.
    if (unzCloseCurrentFile(zip_) != UNZ_OK) refuse("its part " + name + " is damaged");
    return out;
  }

 private:
  const XlsxLimits& limits_;
  MemoryReader reader_;
  unzFile zip_ = nullptr;
  std::size_t seen_ = 0;
  std::size_t inflated_ = 0;
  std::unordered_map<std::string, unz64_file_pos> parts_;
};

bool containsNoCase(std::string_view text, std::string_view what) {
  // The casts matter: toupper is undefined for a negative char, which a byte above 127 can be.
  return std::search(text.begin(), text.end(), what.begin(), what.end(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
         }) != text.end();
}

// A part as XML. A document type is refused outright, so no entity of one is ever read; pugixml
// itself expands only the five predefined entities and character references.
pugi::xml_document parseXml(const std::string& text, const std::string& name) {
  // Scans the raw text before any parsing. Cell text writes "<" as an entity and so does not
  // match, but a comment or CDATA section holding these words is refused too.
  if (containsNoCase(text, "<!DOCTYPE") || containsNoCase(text, "<!ENTITY")) {
    refuse("its part " + name + " declares a document type, which a workbook never needs");
  }
  pugi::xml_document doc;
  // The encoding is fixed instead of detected, so the parser reads the same characters the scan
  // above looked at.
  const pugi::xml_parse_result ok = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!ok) refuse("its part " + name + " is not well-formed XML");
  // The parser keeps no stack, but a reader walking the tree would: a tree deeper than any
  // workbook's is refused.
  std::size_t depth = 0;
  // Visits the tree in document order without recursion: down to a first child if there is one,
  // else on to the next sibling, climbing until a node has one.
  pugi::xml_node n = doc.first_child();
  while (n) {
    if (n.first_child()) {
      n = n.first_child();
      if (++depth > XML_DEPTH) refuse("its part " + name + " nests deeper than a workbook does");
      continue;
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      // At depth 0 the climb has gone from a top-level node to the document itself, so the walk
      // ends. For a root with a single child, depth goes 0, 1, 0 and then stops here.
      if (depth == 0) {
        n = pugi::xml_node();
        break;
      }
      --depth;
    }
    if (n) n = n.next_sibling();
  }
  return doc;
}

// Element names without their namespace prefix, as some writers add one.
std::string_view localName(const pugi::xml_node& n) {
  // The view points into the document's memory and is valid only while that document lives.
  // "x:row" gives "row".
  std::string_view name = n.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}
// Looks at direct children only. With no match it returns an empty node, on which further lookups
// also find nothing, so calls can be nested without a test between them.
pugi::xml_node child(const pugi::xml_node& n, std::string_view name) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (localName(c) == name) return c;
  }
  return {};
}
// A missing attribute and an empty one both give an empty view. Prefixes are ignored, so "id"
// finds "r:id" but not "sheetId".
std::string_view attr(const pugi::xml_node& n, std::string_view name) {
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    std::string_view an = a.name();
    const std::size_t colon = an.find(':');
    if ((colon == std::string_view::npos ? an : an.substr(colon + 1)) == name) return a.value();
  }
  return {};
}

// The text of a string item: its own <t>, or its runs' (phonetic runs left out).
std::string itemText(const pugi::xml_node& si) {
  // Runs are joined with nothing between them: runs "Ab" and "cd" give "Abcd". Children with other
  // names add nothing.
  std::string out;
  for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
    const std::string_view n = localName(c);
    if (n == "t") out += c.text().get();
    else if (n == "r") out += child(c, "t").text().get();
  }
  return out;
}

std::size_t utf16Length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes are skipped, so each character counts once at its lead byte: a two-byte
    // "é" is 1, and a four-byte character is 2 with the line below.
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;  // a character beyond the first plane takes two
  }
  return n;
}

// Makes a relationship's target the name under which Archive lists the part. A leading slash means
// the archive's root; otherwise the path starts from "xl/", so "worksheets/sheet1.xml" becomes
// "xl/worksheets/sheet1.xml".
std::string partPath(std::string_view target) {
  std::string t(target);
  if (!t.empty() && t[0] == '/') return t.substr(1);
  std::string path = "xl/" + t;
  // "../" steps, as some writers give them.
  for (std::size_t up; (up = path.find("/../")) != std::string::npos;) {
    const std::size_t before = path.rfind('/', up == 0 ? 0 : up - 1);
    // Removes the folder before the step together with the step: "xl/a/../b.xml" becomes
    // "xl/b.xml", and "xl/../x/a.xml", with no earlier slash, becomes "x/a.xml". Each pass
    // shortens the path, so the loop ends.
    path.erase(before == std::string::npos ? 0 : before + 1, up + 4 - (before == std::string::npos ? 0 : before + 1));
  }
  return path;
}

struct Ref {
  std::int64_t row = 0;
  int col = 0;
};
// "B7" gives column 2, row 7. On false, out may already hold a new column, so callers must not use
// it. Up to ZZZ (18278) passes here; readSheet applies the XFD bound itself.
bool parseRef(std::string_view ref, Ref& out) {
  std::size_t i = 0;
  while (i < ref.size() && std::isupper(static_cast<unsigned char>(ref[i]))) ++i;
  if (i == 0 || i > 3 || i == ref.size()) return false;
  out.col = columnNumber(ref.substr(0, i));
  std::int64_t row = 0;
  const auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  // The digits must run to the end of the reference, so "B7x" fails, and a signed "B-7" fails for
  // its row.
  if (ec != std::errc() || end != ref.data() + ref.size() || row < 1) return false;
  out.row = row;
  return out.col >= 1;
}

// Takes the digits that end the range: "A1:L250" gives 250. It returns 0 for a range such as "A:L"
// that ends in no digits, or for more than nine of them, and readSheet then relies on the cells
// alone.
std::int64_t lastRowOf(std::string_view range) {
  std::size_t end = range.size(), start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(range[start - 1]))) --start;
  if (start == end || end - start > 9) return 0;
  std::int64_t row = 0;
  std::from_chars(range.data() + start, range.data() + end, row);
  return row;
}

// A shared formula as its master cell holds it, with the place from which the shift to other cells
// is measured.
struct SharedFormula {
  std::string text;
  Ref at;
};

XlsxSheet readSheet(const std::string& xml, const std::string& part, std::string name,
                    const std::vector<std::string>& shared, const XlsxLimits& limits) {
  XlsxSheet sheet;
  sheet.name = std::move(name);
  const pugi::xml_document doc = parseXml(xml, part);
  const pugi::xml_node ws = doc.document_element();
  const std::string where = "sheet \"" + sheet.name + "\"";
  std::unordered_map<std::string, SharedFormula> formulas;
  std::int64_t row = 0, lastCellRow = 0;
  // firstCol starts one past the last column so that the first kept cell lowers it.
  int lastCol = 0, firstCol = LAST_COLUMN + 1;
  std::int64_t firstRow = 0;
  for (pugi::xml_node r = child(child(ws, "sheetData"), "row"); r; r = r.next_sibling()) {
    if (localName(r) != "row") continue;
    const std::string_view rowText = attr(r, "r");
    std::int64_t given = 0;
    if (!rowText.empty()) {
      const auto [end, ec] = std::from_chars(rowText.data(), rowText.data() + rowText.size(), given);
      if (ec != std::errc() || end != rowText.data() + rowText.size() || given < 1) {
        refuse(where + " has a row numbered " + std::string(rowText.substr(0, 20)) + ", which no sheet has");
      }
    }
    // A row without a number follows the one before it; given stays 0 in that case, as a stated
    // number below 1 was refused.
    row = given ? given : row + 1;
    int col = 0;
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
      if (localName(c) != "c") continue;
      // A cell without a reference follows its left neighbour: after C5 comes D5, and the first in
      // a row is column 1. When there is a reference, parseRef replaces both row and column.
      Ref at{row, col + 1};
      const std::string_view refText = attr(c, "r");
      if (!refText.empty() && !parseRef(refText, at)) {
        refuse(where + " has a cell named " + std::string(refText.substr(0, 20)) + ", which no sheet has");
      }
      col = at.col;
      const std::string cellName = columnLetters(at.col) + std::to_string(at.row);
      // Tested before empty cells are skipped, so even a blank formatted cell past the limit
      // refuses the workbook.
      if (at.row > limits.rows) {
        refuse(where + ", cell " + cellName + ": it lies past row " + withCommas(static_cast<std::uint64_t>(limits.rows)) +
               ", more than a bill of quantities has");
      }
      if (at.col > LAST_COLUMN) refuse(where + " has a cell past column XFD");
      XlsxCell cell;
      const std::string_view type = attr(c, "t");
      const pugi::xml_node v = child(c, "v");
      // pugixml gives an empty string, not null, when there is no <v>, so value can be used in
      // each branch.
      const char* value = v.text().get();
      if (type == "s") {
        std::size_t index = 0;
        const std::string_view s = value;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), index);
        // The whole value must be a number below the count of shared texts, since it indexes the
        // vector directly.
        if (s.empty() || ec != std::errc() || end != s.data() + s.size() || index >= shared.size()) {
          refuse(where + ", cell " + cellName + ": it names a shared text the workbook does not have");
        }
        cell.kind = XlsxCell::Kind::Text;
        cell.text = shared[index];
      } else if (type == "str" || type == "d") {
        // A formula's text result or an ISO date, both kept as text. Without a <v> the cell keeps
        // no value.
        if (v) {
          cell.kind = XlsxCell::Kind::Text;
          cell.text = value;
        }
      } else if (type == "inlineStr") {
        cell.kind = XlsxCell::Kind::Text;
        cell.text = itemText(child(c, "is"));
      } else if (type == "b") {
        if (v) {
          cell.kind = XlsxCell::Kind::Boolean;
          cell.number = std::string_view(value) == "1" ? 1 : 0;
        }
      } else if (type == "e") {
        // An error the workbook showed: no value.
      } else if (v) {
        const std::string_view s = value;
        double number = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
        // The whole text has to parse, so "12abc" leaves the cell without a value instead of
        // becoming 12.
        if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) {
          cell.kind = XlsxCell::Kind::Number;
          cell.number = number;
        }
      }
      if (utf16Length(cell.text) > limits.textChars) {
        refuse(where + ", cell " + cellName + ": it holds a text of more than " + withCommas(limits.textChars) +
               " characters");
      }
      if (const pugi::xml_node f = child(c, "f")) {
        std::string text = f.text().get();
        if (attr(f, "t") == "shared") {
          const std::string si(attr(f, "si"));
          // Under one si, the cell that carries text is the master; the others usually name only
          // the si. The master has to come earlier in the sheet, or the cell keeps its value
          // alone.
          if (!text.empty()) {
            formulas[si] = {text, at};
          } else if (auto master = formulas.find(si); master != formulas.end()) {
            // With a master "A2*B2" in C2, cell C5 lies 3 rows down and 0 columns across, so it
            // gets "A5*B5".
            text = shiftFormula(master->second.text, at.row - master->second.at.row, at.col - master->second.at.col);
          }
        }
        if (!text.empty()) {
          // Measured after the shift, which can lengthen a formula, as when A9 becomes A10.
          if (utf16Length(text) > limits.textChars) {
            refuse(where + ", cell " + cellName + ": its formula is longer than " + withCommas(limits.textChars) +
                   " characters");
          }
          cell.formula = std::move(text);
        }
      }
      // Cells with formatting but no value and no formula are left out, so they do not widen the
      // range.
      if (cell.kind == XlsxCell::Kind::None && !cell.formula) continue;
      if (!firstRow) firstRow = at.row;
      lastCellRow = std::max(lastCellRow, at.row);
      firstCol = std::min(firstCol, at.col);
      lastCol = std::max(lastCol, at.col);
      sheet.cells[{at.row, at.col}] = std::move(cell);
    }
  }
  // usedRange and lastRow stay empty and 0 here, even if the sheet states a dimension.
  if (sheet.cells.empty()) return sheet;
  const std::string_view dimension = attr(child(ws, "dimension"), "ref");
  sheet.usedRange = !dimension.empty() ? std::string(dimension.substr(0, 40))
                                       : columnLetters(firstCol) + std::to_string(firstRow) + ":" +
                                             columnLetters(lastCol) + std::to_string(lastCellRow);
  // A range claiming rows past every cell (a whole formatted column) reads as far as the cells go.
  const std::int64_t claimed = lastRowOf(sheet.usedRange);
  // A dimension of A1:L1048576 with cells down to row 250 gives 250. A claim of 0 means that no
  // row could be read from the range.
  sheet.lastRow = claimed > 0 ? std::min(claimed, lastCellRow) : lastCellRow;
  return sheet;
}

}  // namespace

// Counts in base 26 with digits 1 to 26: "AD" is 1 * 26 + 4 = 30 and "XFD" is 16384. Lower case is
// no column. Three letters at most keep n far from overflow.
int columnNumber(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return 0;
  int n = 0;
  for (char c : letters) {
    if (c < 'A' || c > 'Z') return 0;
    n = n * 26 + (c - 'A' + 1);
  }
  return n;
}

std::string columnLetters(int number) {
  std::string out;
  while (number > 0) {
    // There is no zero digit, so 1 is taken off first: 30 gives 29 % 26 = 3, "D", then 29 / 26 =
    // 1, "A". Without it 26 would not come out as "Z". A number below 1 gives an empty string.
    const int d = (number - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + d));
    number = (number - 1) / 26;
  }
  return out;
}

// One pass from left to right that copies quoted text, names and numbers whole, and rewrites only
// what has the form of a cell reference.
std::string shiftFormula(std::string_view f, std::int64_t rows, int cols) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
  std::string out;
  std::size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    if (c == '"' || c == '\'') {
      // A text, or a quoted sheet name: copied as it is, its doubled quotes included.
      std::size_t j = i + 1;
      while (j < f.size()) {
        if (f[j] == c) {
          if (j + 1 < f.size() && f[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // Steps past the closing quote; when there is none, min keeps the slice inside the formula.
      j = std::min(j + 1, f.size());
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    if ((c == '$' || std::isupper(static_cast<unsigned char>(c))) && (i == 0 || (!word(f[i - 1]) && f[i - 1] != '$'))) {
      std::size_t j = i;
      const bool colFixed = f[j] == '$';
      if (colFixed) ++j;
      // Up to four letters are taken so that a fourth can disprove a reference: "ABCD1" is a name,
      // not a cell.
      const std::size_t letters = j;
      while (j < f.size() && std::isupper(static_cast<unsigned char>(f[j])) && j - letters < 4) ++j;
      const std::size_t lettersEnd = j;
      const bool rowFixed = j < f.size() && f[j] == '$';
      if (rowFixed) ++j;
      const std::size_t digits = j;
      while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) ++j;
      // What follows decides too: "LOG10(" is a function and "Q1!" a sheet name, though both start
      // like cells. Seven digits cover the last sheet row, 1048576, and keep the row well inside
      // its type.
      const bool isRef = lettersEnd > letters && lettersEnd - letters <= 3 && j > digits && j - digits <= 7 &&
                         (j == f.size() || (!word(f[j]) && f[j] != '(' && f[j] != '!'));
      if (isRef) {
        int col = columnNumber(f.substr(letters, lettersEnd - letters));
        std::int64_t row = 0;
        std::from_chars(f.data() + digits, f.data() + j, row);
        // A part behind "$" stays put: "$A1" moved by 2 rows and 3 columns becomes "$A3".
        if (!colFixed) col += cols;
        if (!rowFixed) row += rows;
        // A reference pushed above row 1 or left of column A has no cell to name.
        if (col < 1 || row < 1) {
          out += "#REF!";
        } else {
          out += colFixed ? "$" : "";
          out += columnLetters(col);
          out += rowFixed ? "$" : "";
          out += std::to_string(row);
        }
        i = j;
        continue;
      }
      // Not a reference: copy the name whole, so its tail is not mistaken for one.
      std::size_t k = i + 1;
      while (k < f.size() && (word(f[k]) || f[k] == '$')) ++k;
      out.append(f.substr(i, k - i));
      i = k;
      continue;
    }
    // Numbers and lower-case names are taken whole, so the "E5" in "1E5" is not moved as a cell.
    if (word(c)) {
      std::size_t k = i + 1;
      while (k < f.size() && word(f[k])) ++k;
      out.append(f.substr(i, k - i));
      i = k;
      continue;
    }
    // Operators, brackets and colons pass one at a time, so the two ends of "A1:B2" are shifted
    // separately.
    out += c;
    ++i;
  }
  return out;
}

// The pointer leads into the map, so it holds only while the sheet lives and that cell is not
// removed.
const XlsxCell* XlsxSheet::at(std::int64_t row, int col) const {
  auto it = cells.find({row, col});
  return it == cells.end() ? nullptr : &it->second;
}

const XlsxCell* XlsxSheet::at(std::string_view ref) const {
  Ref r;
  // A malformed reference and an absent cell both give nullptr.
  return parseRef(ref, r) ? at(r.row, r.col) : nullptr;
}

XlsxBook readXlsx(std::string_view bytes, const XlsxLimits& limits) {
  if (bytes.size() > limits.fileBytes) refuse("it is larger than " + megabytes(limits.fileBytes));
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0) {
    // Both an old .xls and a workbook locked with a password come in this container.
    static constexpr char ENCRYPTED[] = "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e";
    // The name's letters are separated by zero bytes, so the length is passed explicitly; a view
    // made from the pointer alone would stop after the first letter.
    if (std::string_view(bytes).find(std::string_view(ENCRYPTED, sizeof ENCRYPTED - 1)) != std::string_view::npos) {
      refuse("it is protected by a password");
    }
    refuse("it is an old .xls workbook. Save it as an .xlsx workbook and import it again");
  }
  if (bytes.size() < 4 || bytes.substr(0, 2) != "PK") refuse("it is not an .xlsx workbook");
  Archive zip(bytes, limits);
  if (!zip.has("xl/workbook.xml")) refuse("it is not an .xlsx workbook");

  std::vector<std::string> shared;
  // The part is optional: a workbook without shared texts may leave it out, and any index into it
  // is then refused in readSheet.
  if (zip.has("xl/sharedStrings.xml")) {
    const pugi::xml_document sst = parseXml(zip.part("xl/sharedStrings.xml"), "xl/sharedStrings.xml");
    for (pugi::xml_node si = sst.document_element().first_child(); si; si = si.next_sibling()) {
      // Empty items are pushed too, because cells refer to these texts by position.
      if (localName(si) == "si") shared.push_back(itemText(si));
    }
  }
  std::unordered_map<std::string, std::string> targets;
  if (zip.has("xl/_rels/workbook.xml.rels")) {
    const pugi::xml_document rels = parseXml(zip.part("xl/_rels/workbook.xml.rels"), "xl/_rels/workbook.xml.rels");
    for (pugi::xml_node r = rels.document_element().first_child(); r; r = r.next_sibling()) {
      const std::string_view type = attr(r, "Type");
      // Only the ending of the type is compared, since the address in front of it differs between
      // the format's variants. "/chartsheet" does not match.
      if (type.size() >= 10 && type.substr(type.size() - 10) == "/worksheet") {
        targets[std::string(attr(r, "Id"))] = partPath(attr(r, "Target"));
      }
    }
  }
  XlsxBook book;
  const pugi::xml_document wb = parseXml(zip.part("xl/workbook.xml"), "xl/workbook.xml");
  for (pugi::xml_node s = child(child(wb.document_element(), "sheets"), "sheet"); s; s = s.next_sibling()) {
    if (localName(s) != "sheet") continue;
    // A sheet is tied to its part by relationship id, not by its name or position.
    auto target = targets.find(std::string(attr(s, "id")));
    if (target == targets.end()) continue;  // a chart sheet or a dialog: no cells
    std::string name(attr(s, "name"));
    // Sheets are inflated one after another, each adding to the Archive's running total. A target
    // that the archive lacks is refused in part.
    book.sheets.push_back(readSheet(zip.part(target->second), target->second, std::move(name), shared, limits));
  }
  return book;
}

}  // namespace kestro::documents
