// Decoding a response body to UTF-8 text by the character set its Content-Type declares, with
// labels resolved the way browsers resolve them (the WHATWG Encoding Standard).
#pragma once

#include <string>
#include <string_view>

namespace kestro::host {

// The standard name of the encoding a label stands for ("latin1" → "windows-1252"), or empty
// when the label is unknown.
std::string resolve_encoding_label(std::string_view label);

// The charset parameter of a Content-Type value, or empty when there is none.
std::string content_type_charset(std::string_view contentType);

// The body as UTF-8 text: a byte-order mark at the start wins over the declared set, an
// unknown or missing set means UTF-8, and malformed sequences become U+FFFD.
std::string decode_body(std::string_view bytes, std::string_view contentType);

}  // namespace kestro::host
