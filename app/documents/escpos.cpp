/*
 * Builds ESC/POS printer commands and plain-text layout for receipts. The builder's methods append
 * to one byte buffer, so the order of calls is the order in which the printer acts. Text is walked
 * one code point at a time by nextCodePoint, and the same walk serves both output and width
 * counting, so padding and wrapping agree with what is sent. line, row and rule end in text, which
 * maps characters to PC850 bytes and selects that table when it is first needed; init clears the
 * flag that remembers the selection.
 */
#include "app/documents/escpos.h"

#include <algorithm>
#include <array>

namespace kestro::documents {

namespace {

constexpr std::uint8_t ESC = 27;
constexpr std::uint8_t GS = 29;
constexpr std::uint8_t LF = 10;
constexpr std::size_t QR_MAX_BYTES = 7089;

// Walks UTF-8: each call yields the next code point, or -1 for a byte that starts no valid
// sequence (which then counts as one character).
long nextCodePoint(std::string_view s, std::size_t& i) {
  // Needs i < s.size(), since the byte is read unchecked; the loops that call this test it first.
  const auto b = static_cast<unsigned char>(s[i]);
  int extra = 0;
  long cp = 0;
  if (b < 0x80) {
    ++i;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    extra = 1;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3;
    cp = b & 0x07;
  } else {
    ++i;
    return -1;
  }
  // A missing or wrong continuation byte steps over the lead byte alone, so the bytes after it are
  // read afresh. E2 82 41 yields -1, -1 and then "A", and the letter is not swallowed by the
  // broken sequence.
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= s.size()) {
      ++i;
      return -1;
    }
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9,
    // "é".
    cp = (cp << 6) | (c & 0x3F);
  }
  i += extra + 1;
  return cp;
}

// The characters of PC850's bytes 128…255, in byte order.
constexpr std::array<char16_t, 128> PC850_UPPER = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

std::uint8_t pc850Byte(long codePoint) {
  // Also turns away the -1 of a broken sequence. 0xA0 is the lowest code point in the table, and
  // its entries are 16 bits wide.
  if (codePoint < 0xA0 || codePoint > 0xFFFF) return 0;
  for (std::size_t i = 0; i < PC850_UPPER.size(); ++i) {
    // The index gives the byte: "é" (0xE9) is entry 2, so it becomes 130. Results start at 128,
    // which leaves 0 free to mean "not found".
    if (PC850_UPPER[i] == codePoint) return static_cast<std::uint8_t>(128 + i);
  }
  return 0;
}

std::size_t printedLength(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    nextCodePoint(s, i);
    ++n;
  }
  return n;
}

std::string printableAscii(std::string_view s) {
  std::string out;
  // One byte is written for each code point, so the result is never longer than the input.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const long cp = nextCodePoint(s, i);
    out += (cp >= 0x20 && cp < 0x7F) ? static_cast<char>(cp) : '?';
  }
  return out;
}

EscPosBuilder& EscPosBuilder::init() {
  bytes_.insert(bytes_.end(), {ESC, 64});
  // Must go with ESC @: if the flag stayed true, text would skip the table selection and bytes
  // from 128 up would print from the printer's default table.
  latinSelected_ = false;
  return *this;
}

EscPosBuilder& EscPosBuilder::align(Align a) {
  bytes_.insert(bytes_.end(), {ESC, 97, static_cast<std::uint8_t>(a)});
  return *this;
}

EscPosBuilder& EscPosBuilder::bold(bool on) {
  bytes_.insert(bytes_.end(), {ESC, 69, static_cast<std::uint8_t>(on ? 1 : 0)});
  return *this;
}

EscPosBuilder& EscPosBuilder::doubleSize(bool on) {
  bytes_.insert(bytes_.end(), {GS, 33, static_cast<std::uint8_t>(on ? 17 : 0)});
  return *this;
}

EscPosBuilder& EscPosBuilder::text(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const long cp = nextCodePoint(s, i);
    // Control characters fail this test and also get 0 from pc850Byte, so they leave as "?" and
    // cannot start a command.
    if (cp >= 0x20 && cp < 0x7F) {
      bytes_.push_back(static_cast<std::uint8_t>(cp));
      continue;
    }
    const std::uint8_t latin = pc850Byte(cp);
    if (latin == 0) {
      bytes_.push_back('?');
      continue;
    }
    // The selection is sent just before the first byte that needs it, and the flag spares later
    // letters the extra three bytes.
    if (!latinSelected_) {
      bytes_.insert(bytes_.end(), {ESC, 116, PC850_TABLE});
      latinSelected_ = true;
    }
    bytes_.push_back(latin);
  }
  return *this;
}

EscPosBuilder& EscPosBuilder::line(std::string_view s) {
  text(s);
  bytes_.push_back(LF);
  return *this;
}

EscPosBuilder& EscPosBuilder::row(std::string_view left, std::string_view right, int width) {
  // With width 42, a left text of 5 characters and a right text of 5, the gap is 32. The
  // arithmetic is signed, so texts too long for the width give a negative number that max lifts to
  // 1.
  const long gap = std::max<long>(1, static_cast<long>(width) - static_cast<long>(printedLength(left)) -
                                         static_cast<long>(printedLength(right)));
  std::string s(left);
  s.append(static_cast<std::size_t>(gap), ' ');
  s.append(right);
  return line(s);
}

EscPosBuilder& EscPosBuilder::rule(int width, char c) {
  // A negative width becomes 0 and prints just the line feed; cast to size_t as it is, it would
  // ask for an enormous string.
  return line(std::string(static_cast<std::size_t>(std::max(0, width)), c));
}

EscPosBuilder& EscPosBuilder::feed(int n) {
  // The count travels in one byte, so feed(300) sends 255 rather than wrapping round to 44.
  bytes_.insert(bytes_.end(), {ESC, 100, static_cast<std::uint8_t>(std::clamp(n, 0, 255))});
  return *this;
}

EscPosBuilder& EscPosBuilder::cut() {
  // Moves the last printed lines past the cutter before the cut is made.
  feed(3);
  bytes_.insert(bytes_.end(), {GS, 86, 0});
  return *this;
}

EscPosBuilder& EscPosBuilder::openDrawer(int pin) {
  bytes_.insert(bytes_.end(), {ESC, 112, static_cast<std::uint8_t>(pin == 2 ? 0 : 1), 25, 250});
  return *this;
}

EscPosBuilder& EscPosBuilder::qr(std::string_view data, int moduleSize) {
  std::string payload = printableAscii(data);
  // The payload is already one byte a character, so cutting it here cannot split a sequence.
  if (payload.size() > QR_MAX_BYTES) payload.resize(QR_MAX_BYTES);
  const auto size = static_cast<std::uint8_t>(std::clamp(moduleSize, 1, 16));
  // GS ( k: model 2, module size, error correction M (49), store the data, print it.
  bytes_.insert(bytes_.end(), {GS, 40, 107, 4, 0, 49, 65, 50, 0});
  bytes_.insert(bytes_.end(), {GS, 40, 107, 3, 0, 49, 67, size});
  bytes_.insert(bytes_.end(), {GS, 40, 107, 3, 0, 49, 69, 49});
  // The length covers the three bytes 49, 80, 48 as well as the data, low byte first. A full
  // payload gives 7089 + 3 = 7092, sent as 180 and 27 (27 * 256 + 180).
  const std::size_t stored = payload.size() + 3;
  bytes_.insert(bytes_.end(), {GS, 40, 107, static_cast<std::uint8_t>(stored & 0xFF),
                               static_cast<std::uint8_t>(stored >> 8), 49, 80, 48});
  for (const char c : payload) bytes_.push_back(static_cast<std::uint8_t>(c));
  bytes_.insert(bytes_.end(), {GS, 40, 107, 3, 0, 49, 81, 48});
  bytes_.push_back(LF);
  return *this;
}

int receiptColumns(std::int64_t paperWidthMm) { return paperWidthMm <= 58 ? 32 : 42; }

std::vector<std::string> wrapWords(std::string_view text, int width) {
  // Text that fits comes back untouched, with its own line breaks and repeated spaces; blanks are
  // tidied only when wrapping is needed.
  if (static_cast<long>(printedLength(text)) <= width) return {std::string(text)};
  std::vector<std::string> words;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !blank(text[j])) ++j;
    if (j > i) words.emplace_back(text.substr(i, j - i));
    i = j;
  }
  std::vector<std::string> lines;
  std::string current;
  for (const auto& w : words) {
    // A line's first word is taken without measuring it, which is how a word longer than the width
    // gets a line to itself.
    if (current.empty()) {
      current = w;
    } else if (static_cast<long>(printedLength(current) + 1 + printedLength(w)) <= width) {
      current += ' ';
      current += w;
    } else {
      lines.push_back(current);
      current = w;
    }
  }
  // The result holds at least one line, even when the text was nothing but blanks, so callers may
  // read the first element.
  if (!current.empty() || lines.empty()) lines.push_back(current);
  return lines;
}

std::string padLeft(std::string_view text, int width) {
  // "12.50" in width 8 gets three spaces; a text wider than the width gives a negative pad, which
  // counts as 0.
  const long pad = static_cast<long>(width) - static_cast<long>(printedLength(text));
  std::string out(static_cast<std::size_t>(std::max<long>(0, pad)), ' ');
  out.append(text);
  return out;
}

}  // namespace kestro::documents
