// Standard base64 (RFC 4648 alphabet, with padding) as the host's commands exchange bytes.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kestro::host::strict_base64 {

// The text is not canonical base64; what() is the decoder's own short description
// ("Invalid symbol 32, offset 4.", "Invalid input length.", "Invalid last symbol 66, offset 3.",
// "Invalid padding.").
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string encode(std::string_view bytes);
// Refuses anything but canonical text: padding required, no white space, unused final bits zero.
std::string decode(std::string_view text);

}  // namespace kestro::host::strict_base64
