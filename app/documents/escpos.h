// The one maker of receipt-printer bytes: a small subset of ESC/POS (initialise, align, bold,
// double size, text, feeds, cut, the drawer pulse and the QR code), written into one growing
// buffer. Every operation appends and returns the builder, so calls chain.
//
// Text is printed in code page PC850 (Latin-1 letters such as "è", "é", "ñ", "ü", and "£"), which
// the builder selects (ESC t 2) before the first such letter and again after every `init`, since
// ESC @ returns the printer to its default table; text that is plain ASCII selects nothing. A
// character outside PC850 (an emoji, a letter of another script) prints as "?", and so does every
// control character, so that text taken from a product or a customer can never carry a printer
// command (a drawer pulse, a cut) of its own. Not thread-safe; a builder is used by one thread and
// thrown away.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::documents {

using Bytes = std::vector<std::uint8_t>;

enum class Align { Left = 0, Center = 1, Right = 2 };

// The default width of a row or rule: an 80 mm roll.
inline constexpr int DEFAULT_COLUMNS = 42;

class EscPosBuilder {
 public:
  EscPosBuilder& init();                 // ESC @ (the printer's default code page again)
  EscPosBuilder& align(Align a);         // ESC a n
  EscPosBuilder& bold(bool on);          // ESC E n
  EscPosBuilder& doubleSize(bool on);    // GS ! 17 / GS ! 0
  EscPosBuilder& text(std::string_view s);
  EscPosBuilder& line(std::string_view s = {});
  // left, at least one space, right; nothing is cut, so an over-long row wraps on the printer.
  EscPosBuilder& row(std::string_view left, std::string_view right, int width = DEFAULT_COLUMNS);
  EscPosBuilder& rule(int width = DEFAULT_COLUMNS, char c = '-');
  EscPosBuilder& feed(int n = 1);        // ESC d n
  EscPosBuilder& cut();                  // feed(3), GS V 0
  EscPosBuilder& openDrawer(int pin = 2);  // ESC p m 25 250
  // A QR code of `data` (model 2, error correction level M, module size 1…16), then LF. Data
  // is ASCII alone (`printableAscii`); more than 7089 bytes is cut there.
  EscPosBuilder& qr(std::string_view data, int moduleSize = 6);
  const Bytes& build() const { return bytes_; }

 private:
  Bytes bytes_;
  bool latinSelected_ = false;  // ESC t 2 sent since the last ESC @
};

// ESC t n: the printer's character table PC850, the Latin letters of Western Europe.
inline constexpr std::uint8_t PC850_TABLE = 2;
// The PC850 byte (128…255) of a code point; 0 when PC850 has no such character.
std::uint8_t pc850Byte(long codePoint);

// Characters of a text as the printer counts them: one a code point (an emoji is one).
std::size_t printedLength(std::string_view s);
// The text as the printer receives it: one byte a code point, "?" for anything at or above 128
// and for control characters.
std::string printableAscii(std::string_view s);

// 32 columns for a roll of 58 mm or less, else 42.
int receiptColumns(std::int64_t paperWidthMm);

// Words joined by single spaces into lines of at most `width` characters; text that fits is
// one line; a word longer than the width stands whole on its own line.
std::vector<std::string> wrapWords(std::string_view text, int width);
// Spaces before the text up to `width` characters (nothing cut).
std::string padLeft(std::string_view text, int width);

}  // namespace kestro::documents
