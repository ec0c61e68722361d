// A bounded fuzz over the quantity formula reader and evaluator: random formulas made from the
// language's own pieces and stray bytes, on a fixed seed for a few seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "app/contracting/boq_formula.h"

namespace kestro::testing {
namespace {

using contracting::evaluateFormula;
using contracting::FormulaError;

std::int64_t fuzzSample(const std::string& id) {
  if (id == "B") return 2500;
  if (id == "C") return 4000;
  throw FormulaError("The formula refers to an item that is no longer in this bill of quantities.");
}

// Random formulas from the language's own pieces and from stray bytes: each is worked out or
// refused with a sentence, never anything else, within a fixed number of tries.
TEST(BoqFormula, FuzzedFormulasGiveAValueOrASentence) {
  const std::vector<std::string> pieces = {"1",   "0",        ".5",   "12.",    "1e9",  "1e400", "{B}",
                                           "{C}", "{Z}",      "{",    "}",      "+",    "-",     "*",
                                           "/",   "%",        "(",    ")",      ",",    "x",     "X",
                                           " ",   "=",        "SUM(", "ROUND(", "ABS(", "MAX(",  "roundup(",
                                           "#",   "\xC3\x97", "\xFF", "e",      "E5",   "2.3.4", std::string(1, '\0'),
                                           "[B]", "[",        "]"};
  std::mt19937 random(4049);
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 200000 && std::chrono::steady_clock::now() - started < std::chrono::seconds(3); ++i) {
    std::string f;
    const int n = static_cast<int>(random() % 40);
    for (int k = 0; k < n; ++k) f += pieces[random() % pieces.size()];
    if (random() % 50 == 0) f = std::string(random() % 300, '(') + f;
    // Anything but a FormulaError escapes the loop and fails the test.
    try {
      (void)evaluateFormula(f, fuzzSample);
    } catch (const FormulaError& e) {
      const std::string sentence = e.what();
      ASSERT_TRUE(sentence.size() > 5 && sentence.back() == '.') << f << " gave " << sentence;
    }
    try {
      const std::string stored =
          contracting::enterFormula(f, [](const std::string& label) -> std::optional<std::string> {
            if (label == "B") return "B";
            return std::nullopt;
          });
      (void)contracting::showFormula(stored, [](const std::string& id) -> std::optional<std::string> {
        if (id == "B") return "1/1/1 B";
        return std::nullopt;
      });
    } catch (const FormulaError&) {
    }
  }
}

}  // namespace
}  // namespace kestro::testing
