/*
 * Builds the program's identity at compile time and hands it out. The icon is drawn into a
 * constant array, and one shared object wraps it together with the window sizes and the
 * identifier. The edition, and from it the database name, is derived from that identifier alone,
 * so a build that defines KESTRO_APP_IDENTIFIER as the practice one switches both.
 */
#include "config/app_config.h"

#include <array>

#ifndef KESTRO_APP_IDENTIFIER
#define KESTRO_APP_IDENTIFIER "com.kestrolabs.pos"
#endif

namespace kestro::config {
namespace {

constexpr int kIconSize = 32;

// A navy tile with a rounded outline and a white bar: drawn here rather than shipped as a file
// so the icon can never be missing from a build.
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> make_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      const int i = (y * kIconSize + x) * 4;
      // How far the pixel reaches into a four-pixel edge zone: x 0 gives 4, x 3 and x 28 give 1,
      // the middle gives 0. Only the corners can exceed 16: (0,4) scores 16 and is drawn, (1,1)
      // scores 18 and stays transparent. The limits 4 and 27 fit a size of 32 only.
      const int dx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0);
      const int dy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
      const bool inside = dx * dx + dy * dy <= 16;
      const bool mark = (x >= 9 && x <= 12 && y >= 8 && y <= 23) ||
                        (x >= 13 && x <= 22 && (x - 13) == (y - 8) / 2 && y <= 15) ||
                        (x >= 13 && x <= 22 && (x - 13) == (23 - y) / 2 && y >= 16);
      if (!inside) continue;
      px[i + 0] = mark ? 0xff : 0x1b;
      px[i + 1] = mark ? 0xff : 0x3a;
      px[i + 2] = mark ? 0xff : 0x5c;
      px[i + 3] = 0xff;
    }
  }
  return px;
}

constexpr auto kIcon = make_icon();
static_assert(kIcon.size() == 4096);

}  // namespace

Edition edition_of(std::string_view identifier) {
  return identifier == kPracticeIdentifier ? Edition::practice : Edition::pos;
}

Edition edition_of(const AppConfig& config) { return edition_of(config.identifier); }

std::string database_file_name(const AppConfig& config) {
  return edition_of(config) == Edition::practice ? "kestro-practice.db" : "kestro-pos.db";
}

const AppConfig& compiled_config() {
  // Built once, on the first call; the language makes concurrent first callers wait. The icon span
  // points into kIcon, which lives as long as the program.
  static const AppConfig config{
      .product_name = "Kestro POS",
      .version = "2.3.0",
      .identifier = KESTRO_APP_IDENTIFIER,
      .package_name = "kestro-pos",
      .package_description = "Kestro POS - offline-first point of sale for Zimbabwean SME retailers",
      .main_window = {.label = "main",
                      .content = "index.html",
                      .title = "Kestro POS",
                      .width = 1280,
                      .height = 800,
                      .min_width = 1024,
                      .min_height = 680},
      .icon_size = kIconSize,
      .icon_rgba = kIcon,
  };
  return config;
}

}  // namespace kestro::config
