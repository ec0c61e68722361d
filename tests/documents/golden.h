// Golden files of printed output: the bytes of a receipt written one readable line a printed
// line, with each printer command shown as <ESC @>, <GS ! 17> and so on, and HTML as it is.
// Setting KESTRO_UPDATE_GOLDEN=1 writes the files afresh instead of comparing (then read the
// diff before committing it).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestro::testing {

inline std::string readableBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  std::size_t i = 0;
  const auto arg = [&](std::size_t n) {
    for (std::size_t k = 0; k < n && i < bytes.size(); ++k) out += " " + std::to_string(bytes[i++]);
  };
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i++];
    if (b == 10) {
      out += "\n";
    } else if (b == 27 && i < bytes.size()) {
      const char c = static_cast<char>(bytes[i++]);
      out += std::string("<ESC ") + c;
      arg(c == '@' ? 0 : c == 'p' ? 3 : 1);
      out += ">";
    } else if (b == 29 && i < bytes.size()) {
      const char c = static_cast<char>(bytes[i++]);
      out += std::string("<GS ") + c;
      if (c == '(' && i + 2 < bytes.size()) {
        const std::size_t n = bytes[i + 1] + 256u * bytes[i + 2];
        out += " " + std::string(1, static_cast<char>(bytes[i])) + " " + std::to_string(n);
        i += 3;
        std::string data;
        for (std::size_t k = 0; k < n && i < bytes.size(); ++k) {
          const std::uint8_t d = bytes[i++];
          data += (d >= 32 && d < 127) ? std::string(1, static_cast<char>(d)) : " " + std::to_string(d) + " ";
        }
        out += " [" + data + "]";
      } else {
        arg(1);
      }
      out += ">";
    } else if (b >= 32 && b < 127) {
      out += static_cast<char>(b);
    } else {
      out += "<" + std::to_string(b) + ">";
    }
  }
  return out;
}

inline void expectGolden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(KESTRO_SOURCE_DIR) + "/tests/documents/golden/" + name;
  if (const char* update = std::getenv("KESTRO_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path << " (run with KESTRO_UPDATE_GOLDEN=1 to write it)";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), actual) << "differs from " << path;
}

}  // namespace kestro::testing
