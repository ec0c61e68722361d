// The application's Base64 codec for files it hands to the host or the page (archives,
// spreadsheets) and takes back from the page (a logo): standard base64 (RFC 4648, "+" and "/",
// padded), over OpenSSL's encoder and decoder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestro::data {

std::string bytesToBase64(std::string_view bytes);
// The bytes of a padded base64 text with nothing else in it; none for any other text.
std::optional<std::string> base64ToBytes(std::string_view text);

}  // namespace kestro::data
