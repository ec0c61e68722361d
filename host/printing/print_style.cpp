/*
 * Draws the nonce on the first call and hands out that same string afterwards; the language lets
 * only one thread run the initialiser.
 */
#include "host/printing/print_style.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "base/base64.h"

namespace kestro::host {

const std::string& print_style_nonce() {
  static const std::string nonce = [] {
    unsigned char bytes[16];
    // A throw leaves the static uninitialised, so the next call tries again.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("The print style's nonce could not be drawn.");
    return base::encodeBase64(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  }();
  return nonce;
}

}  // namespace kestro::host
