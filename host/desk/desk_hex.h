// Hex text and random values of the desk link. Hex is written two lower-case digits per byte,
// high half first, and read in either case; random bytes come from the operating system's
// generator (through OpenSSL's, which draws from it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestro::host::desk {

std::string hex_encode(std::string_view bytes);
// None when the text has an odd length or any pair is not two hex digits.
std::optional<std::string> hex_decode(std::string_view text);

// n random bytes; throws std::runtime_error carrying the generator's own error text.
std::string random_bytes(std::size_t n);
// 2n lower-case hex digits of n random bytes; throws as random_bytes does.
std::string random_hex(std::size_t n);

// True when the two byte strings are equal, compared in time that depends on their length only.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace kestro::host::desk
