// What the bounded fuzz runs share: the mutations of a seed (cuts, bytes set or flipped, tokens
// spliced in, spans taken out) and how many runs a test makes.
//
// Inside the test suite a run is fixed: the test's own seed and count, a few seconds at most.
// `./kestro fuzz` runs the same tests longer: KESTRO_FUZZ_SCALE multiplies every count and
// KESTRO_FUZZ_SEED, when set, replaces every seed, so an input found there is found again by
// running with the same two values.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace kestro::testing {

inline int fuzzRuns(int runs) {
  const char* scale = std::getenv("KESTRO_FUZZ_SCALE");
  const long times = scale != nullptr ? std::strtol(scale, nullptr, 10) : 1;
  return times > 1 ? static_cast<int>(runs * times) : runs;
}

inline std::uint32_t fuzzSeed(std::uint32_t seed) {
  const char* given = std::getenv("KESTRO_FUZZ_SEED");
  return given != nullptr && *given != '\0' ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10)) : seed;
}

inline std::string mutateInput(std::string m, std::mt19937& random, const std::vector<std::string>& tokens) {
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < edits; ++e) {
    if (m.empty()) {
      if (!tokens.empty()) m = tokens[random() % tokens.size()];
      continue;
    }
    const std::size_t at = random() % m.size();
    switch (random() % 6) {
      case 0:
        m.resize(at);
        break;
      case 1:
        m[at] = static_cast<char>(random() % 256);
        break;
      case 2:
        if (!tokens.empty()) m.insert(at, tokens[random() % tokens.size()]);
        break;
      case 3:
        m.erase(at, 1 + random() % 8);
        break;
      case 4:
        m[at] = static_cast<char>(m[at] ^ (1 << (random() % 8)));
        break;
      default:
        m.insert(at, m.substr(at, 1 + random() % 16));
        break;  // a span said twice
    }
  }
  return m;
}

// Hands `input` to the program's libFuzzer entry point.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
inline void fuzzOne(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace kestro::testing
