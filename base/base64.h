// The one base64 codec: standard base64 (RFC 4648, "+" and "/", padded), over OpenSSL's
// encoder. Decoding takes canonical text only: padding where it belongs, no white space, no
// stray bits in the last symbol, so one byte string has exactly one text. Texts that may carry
// line breaks (a key or certificate pasted from a file) are read with `BlankLines::Allowed`,
// which drops the white space first. The URL-safe form (RFC 4648 section 5: "-" and "_", no
// padding) is the same codec with the two symbols swapped, for texts that travel in addresses and
// codes. Pure functions, thread-safe.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestro::base {

// what() is the decoder's own short description: "Invalid symbol 32, offset 4.",
// "Invalid input length.", "Invalid last symbol 66, offset 3." or "Invalid padding.".
class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class BlankLines { Refused, Allowed };

std::string encodeBase64(std::string_view bytes);
// Throws Base64Error for anything but canonical base64.
std::string decodeBase64OrThrow(std::string_view text, BlankLines blanks = BlankLines::Refused);
// None for anything but canonical base64.
std::optional<std::string> decodeBase64(std::string_view text, BlankLines blanks = BlankLines::Refused);

// URL-safe, unpadded: the standard text with "+" and "/" written as "-" and "_" and no "=".
std::string encodeBase64Url(std::string_view bytes);
// None for anything but canonical URL-safe unpadded text (a "+", "/" or "=" included).
std::optional<std::string> decodeBase64Url(std::string_view text);

}  // namespace kestro::base
