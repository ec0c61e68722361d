// Build-time tool: turns the tax authority's published tariff (CSV "hsn_code,description" of
// sections, chapters, headings and sub-headings) into the built-in table of eight-digit codes.
//
//   hs_tariff_gen --in TARIFF.csv --out FILE.cpp
//
// Each eight-digit row keeps the text of the code's own line (before " – ", where the heading
// follows), cut at 110 characters and written in sentence case, and, for the search only, the
// words it sits under: its whole line and those of its heading and sub-headings (an eight-digit
// "Pre-packed ..." under "Rice" is rice), at most 400 characters. The build stops with a sentence
// naming the file when it is missing, a code repeats or the codes are out of order. The output
// is rewritten only when it changes, so an unchanged tariff rebuilds nothing.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/csv.h"
#include "base/text.h"
#include "base/utf8.h"

namespace {

constexpr std::size_t kMaxDescription = 110;
constexpr std::size_t kMaxContext = 400;
constexpr std::string_view kHeadingDash = " \xE2\x80\x93 ";  // " – "

struct Failure {
  std::string sentence;
};

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"The tariff file " + path.string() + " is missing, so the built-in tariff table cannot be made."};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool eightDigits(std::string_view code) {
  if (code.size() != 8) return false;
  for (char c : code) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The code's own line, at most 110 characters (whole UTF-8 sequences), in sentence case.
std::string ownLine(std::string_view description, const std::string& file, std::string_view code) {
  std::string_view own = description.substr(0, description.find(kHeadingDash));
  own = kestro::base::trim(own);
  std::size_t at = 0;
  std::size_t characters = 0;
  while (at < own.size() && characters < kMaxDescription) {
    std::uint32_t cp = 0;
    const std::size_t n = kestro::base::utf8Sequence(own, at, cp);
    if (n == 0) throw Failure{"The tariff file " + file + " holds text that is not UTF-8 at code " + std::string(code) + "."};
    at += n;
    ++characters;
  }
  std::string out(kestro::base::trim(own.substr(0, at)));
  bool first = true;
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (c >= 'A' && c <= 'Z' && !first) c = static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z' && first) c = static_cast<char>(c - 'a' + 'A');
    // Latin-1 capitals (U+00C0..U+00DE but the multiplication sign) take their small letters.
    const auto next = i + 1 < out.size() ? static_cast<unsigned char>(out[i + 1]) : 0;
    if (!first && static_cast<unsigned char>(c) == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97) {
      out[i + 1] = static_cast<char>(next + 0x20);
    }
    if (static_cast<unsigned char>(c) > ' ') first = false;
  }
  return out;
}

// At most `limit` bytes of the text, cut before a whole UTF-8 sequence.
std::string cutAt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return std::string(text.substr(0, at));
}

void literal(std::ostream& out, std::string_view text) {
  out << '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out << '\\' << ch;
    } else if (c < 0x20 || c >= 0x7F) {
      const char* digits = "01234567";
      out << '\\' << digits[(c >> 6) & 7] << digits[(c >> 3) & 7] << digits[c & 7];
    } else {
      out << ch;
    }
  }
  out << '"';
}

}  // namespace

int main(int argc, char** argv) {
  std::string in;
  std::string outPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--in") in = argv[i + 1];
    if (flag == "--out") outPath = argv[i + 1];
  }
  if (in.empty() || outPath.empty()) {
    std::cerr << "usage: hs_tariff_gen --in TARIFF.csv --out FILE.cpp\n";
    return 2;
  }
  try {
    const std::string text = readWhole(in);
    struct Row {
      std::string code, description, context;
    };
    std::vector<Row> rows;
    // The whole line of each heading (four digits) and sub-heading (five and six), by code.
    std::vector<std::pair<std::string, std::string>> above;
    bool heading = true;
    for (const kestro::data::CsvRow& row : kestro::data::parseCsv(text)) {
      if (heading) {
        heading = false;
        continue;
      }
      if (row.cells.size() < 2) continue;
      const std::string code(kestro::base::trim(row.cells[0]));
      if (code.size() >= 4 && code.size() <= 6) {
        while (!above.empty() && above.back().first.size() >= code.size()) above.pop_back();
        above.emplace_back(code, std::string(kestro::base::trim(row.cells[1])));
      }
      if (!eightDigits(code)) continue;
      if (!rows.empty() && code == rows.back().code) {
        throw Failure{"The tariff file " + in + " lists the code " + code + " twice (line " + std::to_string(row.line) + ")."};
      }
      if (!rows.empty() && code < rows.back().code) {
        throw Failure{"The tariff file " + in + " lists the code " + code + " after " + rows.back().code +
                      " (line " + std::to_string(row.line) + "), so its codes are out of order."};
      }
      std::string context(kestro::base::trim(row.cells[1]));
      for (auto it = above.rbegin(); it != above.rend(); ++it) {
        if (code.starts_with(it->first)) context += " / " + it->second;
      }
      rows.push_back({code, ownLine(row.cells[1], in, code), cutAt(context, kMaxContext)});
    }
    if (rows.empty()) throw Failure{"The tariff file " + in + " holds no eight-digit codes."};

    std::ostringstream out;
    out << "// Generated by hs_tariff_gen from " << std::filesystem::path(in).filename().string()
        << "; do not edit.\n#include \"app/stock/hs_tariff.h\"\n\nnamespace kestro::stock {\n\n"
        << "const HsTariffRow HS_TARIFF[] = {\n";
    for (const Row& r : rows) {
      out << "    {\"" << r.code << "\", ";
      literal(out, r.description);
      out << ", ";
      literal(out, r.context);
      out << "},\n";
    }
    out << "};\nconst std::size_t HS_TARIFF_COUNT = " << rows.size() << ";\n\n}  // namespace kestro::stock\n";

    const std::string generated = out.str();
    std::string existing;
    {
      std::ifstream old(outPath, std::ios::binary);
      if (old) {
        std::ostringstream ss;
        ss << old.rdbuf();
        existing = ss.str();
      }
    }
    if (existing != generated) {
      std::ofstream file(outPath, std::ios::binary | std::ios::trunc);
      file << generated;
      if (!file) throw Failure{"The built-in tariff table " + outPath + " could not be written."};
    }
  } catch (const Failure& f) {
    std::cerr << f.sentence << '\n';
    return 1;
  }
  return 0;
}
