#include "app/documents/escpos.h"

#include <algorithm>

namespace kestro::documents {

namespace {

constexpr std::uint8_t ESC = 27;
constexpr std::uint8_t GS = 29;
constexpr std::uint8_t LF = 10;
constexpr std::size_t QR_MAX_BYTES = 7089;

// Walks UTF-8: each call yields the next code point, or -1 for a byte that starts no valid
// sequence (which then counts as one character).
long nextCodePoint(std::string_view s, std::size_t& i) {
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
    cp = (cp << 6) | (c & 0x3F);
  }
  i += extra + 1;
  return cp;
}

}  // namespace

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
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const long cp = nextCodePoint(s, i);
    out += (cp >= 0x20 && cp < 0x7F) ? static_cast<char>(cp) : '?';
  }
  return out;
}

EscPosBuilder& EscPosBuilder::init() {
  bytes_.insert(bytes_.end(), {ESC, 64});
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
  for (const char c : printableAscii(s)) bytes_.push_back(static_cast<std::uint8_t>(c));
  return *this;
}

EscPosBuilder& EscPosBuilder::line(std::string_view s) {
  text(s);
  bytes_.push_back(LF);
  return *this;
}

EscPosBuilder& EscPosBuilder::row(std::string_view left, std::string_view right, int width) {
  const long gap = std::max<long>(1, static_cast<long>(width) - static_cast<long>(printedLength(left)) -
                                         static_cast<long>(printedLength(right)));
  std::string s(left);
  s.append(static_cast<std::size_t>(gap), ' ');
  s.append(right);
  return line(s);
}

EscPosBuilder& EscPosBuilder::rule(int width, char c) {
  return line(std::string(static_cast<std::size_t>(std::max(0, width)), c));
}

EscPosBuilder& EscPosBuilder::feed(int n) {
  bytes_.insert(bytes_.end(), {ESC, 100, static_cast<std::uint8_t>(std::clamp(n, 0, 255))});
  return *this;
}

EscPosBuilder& EscPosBuilder::cut() {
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
  if (payload.size() > QR_MAX_BYTES) payload.resize(QR_MAX_BYTES);
  const auto size = static_cast<std::uint8_t>(std::clamp(moduleSize, 1, 16));
  // GS ( k: model 2, module size, error correction M (49), store the data, print it.
  bytes_.insert(bytes_.end(), {GS, 40, 107, 4, 0, 49, 65, 50, 0});
  bytes_.insert(bytes_.end(), {GS, 40, 107, 3, 0, 49, 67, size});
  bytes_.insert(bytes_.end(), {GS, 40, 107, 3, 0, 49, 69, 49});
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
  if (!current.empty() || lines.empty()) lines.push_back(current);
  return lines;
}

std::string padLeft(std::string_view text, int width) {
  const long pad = static_cast<long>(width) - static_cast<long>(printedLength(text));
  std::string out(static_cast<std::size_t>(std::max<long>(0, pad)), ' ');
  out.append(text);
  return out;
}

}  // namespace kestro::documents
