// The host's one base64 codec: standard base64 (RFC 4648, "+" and "/"), strict, over OpenSSL's
// encoder. Decoding refuses anything but canonical text: padding required, no white space, no
// stray bits in the last character, so one byte string has exactly one text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kestro::host {

// what() is the decoder's own short description: "Invalid symbol 32, offset 4.",
// "Invalid input length.", "Invalid last symbol 66, offset 3." or "Invalid padding.".
class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace kestro::host
