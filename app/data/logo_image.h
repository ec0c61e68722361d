// The company logo as the business row keeps it: a PNG data URI the page's canvas made. What a
// save checks before the logo reaches receipts and invoices. Pure functions over libpng,
// thread-safe; a text is measured before any of it is decoded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::data {

inline constexpr std::string_view LOGO_URI_PREFIX = "data:image/png;base64,";
inline constexpr std::size_t MAX_LOGO_URI_LENGTH = 2 * 1024 * 1024;
inline constexpr int MAX_LOGO_SIDE = 512;

inline constexpr std::string_view LOGO_NOT_PNG = "The logo must be a PNG image. Upload it again.";
inline constexpr std::string_view LOGO_TOO_LARGE = "The logo is larger than 2 MB. Upload a smaller image.";
inline constexpr std::string_view LOGO_UNREADABLE = "The logo could not be read as a PNG image. Upload it again.";
inline constexpr std::string_view LOGO_TOO_WIDE =
    "The logo is larger than 512 pixels on a side. Upload it again so that it is scaled down.";

struct ImageSize {
  int width = 0;
  int height = 0;
};

// The size of a PNG that libpng decodes whole, when neither side is above `maxSide`; none for
// bytes it cannot decode. A larger image is refused from its header, before its pixels.
struct PngReading {
  std::optional<ImageSize> size;
  bool tooLarge = false;
};
PngReading readPng(std::string_view bytes, int maxSide);

// The sentence refusing the logo, or none when it may be stored.
std::optional<std::string> logoProblem(std::string_view dataUri);

}  // namespace kestro::data
