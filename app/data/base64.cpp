#include "app/data/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace kestro::data {

std::string bytesToBase64(std::string_view bytes) {
  // OpenSSL counts in int; a large file is encoded in whole groups of three well below that.
  constexpr std::size_t chunk = 3 * 16 * 1024 * 1024;
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    const std::size_t n = std::min(chunk, bytes.size() - at);
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                        reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                        static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

}  // namespace kestro::data
