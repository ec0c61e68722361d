// A tool a test needs that is not on this machine (LibreOffice, openpyxl, …). Under CI (CI=true)
// the test fails with the sentence naming it, so a run can never pass without what it was meant
// to test; elsewhere the test is skipped, and the sentence is kept in the build folder's
// skipped-at-run.txt for the summary ./kestro test prints.
//
//   KESTRO_NEEDS_TOOL(haveSoffice, "Missing on this machine: LibreOffice (…), so … ./kestro installs …");
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace kestro::testing {

inline bool underCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

inline void noteSkipped(const std::string& sentence) {
#ifdef KESTRO_BINARY_DIR
  std::ofstream(std::string(KESTRO_BINARY_DIR) + "/skipped-at-run.txt", std::ios::app) << sentence << '\n';
#else
  (void)sentence;
#endif
}

}  // namespace kestro::testing

#define KESTRO_NEEDS_TOOL(present, sentence)                              \
  do {                                                                    \
    if (!(present)) {                                                     \
      if (::kestro::testing::underCi()) GTEST_FAIL() << (sentence);       \
      ::kestro::testing::noteSkipped(sentence);                           \
      GTEST_SKIP() << (sentence);                                         \
    }                                                                     \
  } while (0)
