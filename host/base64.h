// Standard base64 (RFC 4648, "+" and "/"), strict: padding required, no white space, and no
// stray bits in the last character.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kestro::host {

class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;  // the reason, e.g. "Invalid symbol 36, offset 3."
};

std::string decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace kestro::host
