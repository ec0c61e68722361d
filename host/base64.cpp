/*
 * Converts between bytes and base64 text with one alphabet and an inverse table computed from it
 * at compile time. Decoding first checks the whole text and only then collects bits, so a refused
 * character yields an error before any output is built. Encoding takes three bytes at a time and
 * pads the rest, which gives exactly the form that decoding accepts.
 */
#include "host/base64.h"

#include <array>
#include <cstdint>

namespace kestro::host {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_values() {
  // -1 marks a byte outside the alphabet. Indexing goes through unsigned char because a plain char
  // may be negative.
  std::array<int, 256> v{};
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = i;
  return v;
}
constexpr auto kValues = make_values();

std::string symbol_text(const char* what, unsigned char c, std::size_t offset) {
  return std::string(what) + " " + std::to_string(static_cast<unsigned>(c)) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string decode_base64(std::string_view text) {
  // Padding may only close the text: "xx==" or "xxx=".
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::size_t body = text.size() - pad;
  // Symbols are checked before the length, so "ab c!" reports "Invalid symbol 32, offset 2." and
  // not its length.
  for (std::size_t i = 0; i < body; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') throw Base64Error("Invalid padding.");
    if (kValues[c] < 0) throw Base64Error(symbol_text("Invalid symbol", c, i));
  }
  if (text.size() % 4 != 0) throw Base64Error("Invalid input length.");
  if (pad > 0 && body % 4 < 2) throw Base64Error("Invalid padding.");

  std::string out;
  out.reserve(body / 4 * 3 + 2);
  // "TWE=" holds 19, 22 and 4. After two symbols 12 bits are present and the top eight give 77,
  // "M"; after the third, ten bits give 97, "a", and two zero bits remain. With "TWF=" those bits
  // are 01 and the text is refused. Old bits shifted out of the top of acc have already been used.
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // What is left over must be zero, or the last character carried bits that decode to nothing.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    throw Base64Error(symbol_text("Invalid last symbol", static_cast<unsigned char>(text[body - 1]), body - 1));
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes are left. "Ma" gives 19, 22, 4 and one "=", so "TWE="; a single byte gives
  // two symbols and "==".
  if (i < bytes.size()) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace kestro::host
