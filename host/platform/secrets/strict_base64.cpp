/*
 * Converts bytes to padded base64 and back, accepting only the one spelling that encode would
 * produce. Encoding packs three bytes into four symbols and pads the remainder. Decoding checks
 * the whole text first, in the order symbols, padding count, length and spare bits, and only then
 * unpacks it, so the error thrown is that of the first check to fail.
 */
#include "host/platform/secrets/strict_base64.h"

#include <array>
#include <cstdint>

namespace kestro::host::strict_base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time from kAlphabet, so both directions share one alphabet; -1 marks a byte
// that is not a symbol, '=' included.
constexpr std::array<std::int8_t, 256> makeIndex() {
  std::array<std::int8_t, 256> index{};
  for (auto& v : index) v = -1;
  for (int i = 0; i < 64; ++i) index[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return index;
}
constexpr auto kIndex = makeIndex();

std::string symbolError(const char* what, unsigned char c, std::size_t offset) {
  return std::string(what) + " " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                            (std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                            std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte fills 8 of 12 bits and the rest are zero: "M" gives "TQ==".
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                            (std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string decode(std::string_view text) {
  std::size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // Only '=' at the very end counts as padding; one further forward fails the symbol check below.
  const std::size_t data = text.size() - pad;
  for (std::size_t i = 0; i < data; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kIndex[c] < 0) throw Error(symbolError("Invalid symbol", c, i));
  }
  if (pad > 2) throw Error("Invalid padding.");
  if (text.size() % 4 != 0) throw Error(pad == 0 ? "Invalid input length." : "Invalid padding.");
  if (pad > 0) {
    // The symbol before the padding may only carry bits that belong to real bytes.
    const std::size_t last = data - 1;
    const auto c = static_cast<unsigned char>(text[last]);
    // With one '=' three symbols hold 18 bits for 16, leaving 2 spare; with two, 12 bits for 8,
    // leaving 4. "TR==" is refused because R is 17 and 17 & 15 is 1.
    const int unused = pad == 1 ? 0x03 : 0x0F;
    if ((kIndex[c] & unused) != 0) throw Error(symbolError("Invalid last symbol", c, last));
  }

  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data; ++i) {
    // Bits shifted off the top of acc have already been written out, so the unsigned overflow
    // loses nothing.
    acc = (acc << 6) | static_cast<std::uint32_t>(kIndex[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace kestro::host::strict_base64
