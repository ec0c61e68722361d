// The application's Base64 encoder for files it hands to the host or the page (archives,
// spreadsheets): standard base64 (RFC 4648, "+" and "/", padded), over OpenSSL's encoder.
#pragma once

#include <string>
#include <string_view>

namespace kestro::data {

std::string bytesToBase64(std::string_view bytes);

}  // namespace kestro::data
