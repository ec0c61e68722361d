#include "base/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace kestro::base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeValues() {
  std::array<std::int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}
constexpr auto kValues = makeValues();

// OpenSSL's block functions count in int; texts are worked through in pieces well below that.
constexpr std::size_t kChunkBytes = 3 * 16 * 1024 * 1024;
constexpr std::size_t kChunkText = kChunkBytes / 3 * 4;

std::string symbolText(const char* what, unsigned char c, std::size_t offset) {
  return std::string(what) + " " + std::to_string(static_cast<unsigned>(c)) + ", offset " + std::to_string(offset) +
         ".";
}

// Throws for anything that is not canonical base64; answers how many "=" close the text.
std::size_t checkCanonical(std::string_view text) {
  std::size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  if (pad > 2) throw Base64Error("Invalid padding.");
  const std::size_t body = text.size() - pad;
  for (std::size_t i = 0; i < body; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') throw Base64Error("Invalid padding.");
    if (kValues[c] < 0) throw Base64Error(symbolText("Invalid symbol", c, i));
  }
  if (text.size() % 4 != 0) throw Base64Error("Invalid input length.");
  if (pad > 0) {
    // The symbol before the padding may only carry bits that belong to real bytes.
    const auto last = static_cast<unsigned char>(text[body - 1]);
    const int unused = pad == 1 ? 0x03 : 0x0F;
    if ((kValues[last] & unused) != 0) throw Base64Error(symbolText("Invalid last symbol", last, body - 1));
  }
  return pad;
}

std::string withoutBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') out += c;
  }
  return out;
}

std::string decodeCanonical(std::string_view text) {
  const std::size_t pad = checkCanonical(text);
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < text.size(); at += kChunkText) {
    const std::size_t n = std::min(kChunkText, text.size() - at);
    const int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                    reinterpret_cast<const unsigned char*>(text.data() + at), static_cast<int>(n));
    if (got < 0) throw Base64Error("Invalid input length.");
    written += static_cast<std::size_t>(got);
  }
  // OpenSSL answers whole groups of three; the padding stood for bytes that are not there.
  out.resize(written - pad);
  return out;
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kChunkBytes) {
    const std::size_t n = std::min(kChunkBytes, bytes.size() - at);
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                        reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                        static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::string decodeBase64OrThrow(std::string_view text, BlankLines blanks) {
  if (blanks == BlankLines::Allowed) return decodeCanonical(withoutBlanks(text));
  return decodeCanonical(text);
}

std::optional<std::string> decodeBase64(std::string_view text, BlankLines blanks) {
  try {
    return decodeBase64OrThrow(text, blanks);
  } catch (const Base64Error&) {
    return std::nullopt;
  }
}

std::string encodeBase64Url(std::string_view bytes) {
  std::string out = encodeBase64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::string> decodeBase64Url(std::string_view text) {
  // A length of 1 more than a group of four is no whole byte; the standard decoder refuses the
  // rest (stray bits in the last symbol included) once the padding is put back.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard(text);
  for (char& c : standard) {
    if (c == '+' || c == '/' || c == '=') return std::nullopt;
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  standard.append((4 - standard.size() % 4) % 4, '=');
  return decodeBase64(standard);
}

}  // namespace kestro::base
