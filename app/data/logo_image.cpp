/*
 * Decides whether a logo's data URI is acceptable. logoProblem tests the prefix and text length
 * first, then decodes the base64 and hands the bytes to readPng, which compares the header's sides
 * with the limit before making room for pixels. The first check that fails picks the sentence.
 */
#include "app/data/logo_image.h"

#include <png.h>

#include <vector>

#include "base/base64.h"


namespace kestro::data {

PngReading readPng(std::string_view bytes, int maxSide) {
  PngReading out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return out;
  if (image.width == 0 || image.height == 0 || image.width > static_cast<png_uint_32>(maxSide) ||
      image.height > static_cast<png_uint_32>(maxSide)) {
    // An image with a zero side is not marked too large, so logoProblem calls it unreadable.
    out.tooLarge = image.width != 0 && image.height != 0;
    png_image_free(&image);
    return out;
  }
  image.format = PNG_FORMAT_RGBA;
  // RGBA takes four bytes a pixel, so a 512 by 512 logo needs 1,048,576 bytes.
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  // Decoding every row is what proves the file whole: a broken stream fails here, not later on
  // a receipt.
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return out;
  }
  out.size = ImageSize{static_cast<int>(image.width), static_cast<int>(image.height)};
  return out;
}

std::optional<std::string> logoProblem(std::string_view uri) {
  if (!uri.starts_with(LOGO_URI_PREFIX)) return std::string(LOGO_NOT_PNG);
  if (uri.size() > MAX_LOGO_URI_LENGTH) return std::string(LOGO_TOO_LARGE);
  const auto bytes = base::decodeBase64(uri.substr(LOGO_URI_PREFIX.size()));
  if (!bytes || bytes->empty()) return std::string(LOGO_UNREADABLE);
  const PngReading png = readPng(*bytes, MAX_LOGO_SIDE);
  if (png.tooLarge) return std::string(LOGO_TOO_WIDE);
  if (!png.size) return std::string(LOGO_UNREADABLE);
  return std::nullopt;
}

}  // namespace kestro::data
