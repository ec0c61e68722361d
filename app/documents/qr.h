// QR codes as SVG images for the pages and printed documents (ISO/IEC 18004 through
// libqrencode): error correction level M, the smallest version that holds the text. Pure
// functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kestro::documents {

// Side = (modules + 2 × margin) × cell; a white square over the whole and one black path of
// cell-sized squares, one a dark module. Throws std::runtime_error with a sentence when the
// text is too long for any QR code.
std::string qrSvg(std::string_view text, int cell = 3, int margin = 4);
// "data:image/svg+xml;base64," followed by the base64 of qrSvg.
std::string qrDataUrl(std::string_view text, int cell = 3, int margin = 4);

}  // namespace kestro::documents
