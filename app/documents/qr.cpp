/*
 * Encodes text as a QR symbol with libqrencode and draws its dark modules as one SVG path, which
 * can also be wrapped as a data URL.
 */
#include "app/documents/qr.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "base/base64.h"

namespace kestro::documents {

namespace {

// The symbol is allocated by the library, so it must be released by the library's own call and not
// by delete.
struct QrFree {
  void operator()(QRcode* q) const { QRcode_free(q); }
};

std::unique_ptr<QRcode, QrFree> encode(std::string_view text) {
  QRcode* q = nullptr;
  const std::string owned(text);
  // The string call stops at the first NUL, so text containing one goes through the call that
  // takes a length.
  if (owned.find('\0') == std::string::npos) {
    q = QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  } else {
    q = QRcode_encodeData(static_cast<int>(owned.size()), reinterpret_cast<const unsigned char*>(owned.data()), 0,
                          QR_ECLEVEL_M);
  }
  if (!q) throw std::runtime_error("That text is too long for a QR code.");
  return std::unique_ptr<QRcode, QrFree>(q);
}

}  // namespace

std::string qrSvg(std::string_view text, int cell, int margin) {
  cell = std::max(1, cell);
  margin = std::max(0, margin);
  const auto q = encode(text);
  const int modules = q->width;
  // With 21 modules, margin 4 and cell 3 the side is (21 + 8) * 3 = 87.
  const int side = (modules + 2 * margin) * cell;
  const std::string s = std::to_string(side);
  const std::string c = std::to_string(cell);
  std::string path;
  for (int row = 0; row < modules; ++row) {
    for (int col = 0; col < modules; ++col) {
      // The lowest bit of a module's byte is its colour, 1 for dark; the other bits are ignored.
      if ((q->data[row * modules + col] & 1) == 0) continue;
      path += 'M' + std::to_string((col + margin) * cell) + ',' + std::to_string((row + margin) * cell) + 'h' + c +
              'v' + c + "h-" + c + 'z';
    }
  }
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + s + "\" height=\"" + s + "\" viewBox=\"0 0 " + s +
         ' ' + s + "\" shape-rendering=\"crispEdges\"><rect width=\"" + s + "\" height=\"" + s +
         "\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"" + path + "\"/></svg>";
}

std::string qrDataUrl(std::string_view text, int cell, int margin) {
  // Base64 keeps the "#" of the colours from being read as the start of a URL fragment.
  return "data:image/svg+xml;base64," + base::encodeBase64(qrSvg(text, cell, margin));
}

}  // namespace kestro::documents
