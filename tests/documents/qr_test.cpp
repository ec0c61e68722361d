// qrSvg draws a code any QR reader decodes back to its text: the SVG's squares are painted
// into a greyscale image and read with zbarimg (zbar-tools).
#include "app/documents/qr.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/base64.h"

namespace kestro::documents {
namespace {

// The SVG's side and its dark squares ("M x,y h c v c h-c z") painted black on white, as PGM.
std::string rasterise(const std::string& svg) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(svg, m, std::regex("width=\"(\\d+)\"")));
  const int side = std::stoi(m[1]);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side, 255);
  const std::regex square("M(\\d+),(\\d+)h(\\d+)v\\d+h-\\d+z");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), square); it != std::sregex_iterator(); ++it) {
    const int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]), c = std::stoi((*it)[3]);
    for (int dy = 0; dy < c; ++dy) {
      for (int dx = 0; dx < c; ++dx) pixels[static_cast<std::size_t>(y + dy) * side + x + dx] = 0;
    }
  }
  return "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n" +
         std::string(pixels.begin(), pixels.end());
}

std::string decode(const std::string& svg) {
  const auto file = std::filesystem::temp_directory_path() / ("kestro-qr-" + std::to_string(::getpid()) + ".pgm");
  std::ofstream(file, std::ios::binary) << rasterise(svg);
  std::string out;
  if (FILE* p = ::popen(("zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null").c_str(), "r")) {
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    ::pclose(p);
  }
  std::filesystem::remove(file);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(QrSvg, DecodesBackToItsText) {
  for (const std::string& text : {std::string("4C8A-2F11-90B3-7D6E"),
                                 std::string("https://fdms.zimra.co.zw/0000012345050320260000000042/4C8A2F1190B37D6E")}) {
    EXPECT_EQ(decode(qrSvg(text, 4, 4)), text);
  }
}

TEST(QrSvg, SizeFollowsTheSmallestVersionAtLevelM) {
  // 16 characters fit version 1 (21 modules) at level M: (21 + 8) × 3 = 87.
  const std::string svg = qrSvg("4C8A2F1190B37D6E");
  EXPECT_NE(svg.find("width=\"87\" height=\"87\" viewBox=\"0 0 87 87\""), std::string::npos);
  EXPECT_NE(svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
  const std::string url = qrDataUrl("x", 3, 2);
  ASSERT_EQ(url.rfind("data:image/svg+xml;base64,", 0), 0u);
  EXPECT_EQ(base::decodeBase64(url.substr(26)), qrSvg("x", 3, 2));
  EXPECT_THROW(qrSvg(std::string(8000, 'x')), std::runtime_error);
}

}  // namespace
}  // namespace kestro::documents
