// Quantity formulas, measuring sheets and rate build-ups in tables: what each formula gives or
// the sentence it is refused with, the limits on length, depth and size, the round trip of typed
// and shown references, and sheets with deductions and allowances.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "app/contracting/boq_formula.h"
#include "app/contracting/boq_pricing.h"

namespace kestro::testing {
namespace {

using contracting::evaluateFormula;
using contracting::FormulaError;

// B is 2.5 units and C 4; anything else is refused as the resolver would.
std::int64_t sample(const std::string& id) {
  if (id == "B") return 2500;
  if (id == "C") return 4000;
  // Throws the evaluator's own error type, so outcome catches it like any other refusal and the
  // {Z} case can expect this sentence unchanged.
  throw FormulaError("The formula refers to an item that is no longer in this bill of quantities.");
}

// Turns a value or a refusal into one string, so that a single table can list both. Values are in
// thousandths: "5000" is 5. Any exception other than FormulaError escapes and fails the test.
std::string outcome(const std::string& formula) {
  try {
    return std::to_string(evaluateFormula(formula, sample));
  } catch (const FormulaError& e) {
    return e.what();
  }
}

TEST(BoqFormula, ValuesAndRefusals) {
  struct Case {
    std::string formula;
    std::string expected;
  };
  // Some cases fix finer rules. Halves round away from zero, so 0.0005 gives 1 thousandth and
  // -0.0005 gives -1. ROUNDUP(2.0000000001) stays at 2, because a tiny excess over a whole number
  // is ignored. roundup({B}*1.15,1) takes 2.875 to 2.9, and function names may be in lower case,
  // but a capital X is read as a name and not as the times sign. The NUL case is appended as a
  // char because a string literal would end at it.
  const std::vector<Case> cases = {
      {"2 x {B}", "5000"},
      {"2\xC3\x97{B}", "5000"},
      {"=2*{B}+{C}", "9000"},
      {"2 X {B}", "X is not a function Kestro knows. Use ROUNDUP, ROUNDDOWN, ROUND, SUM, MAX, MIN or ABS."},
      {"FOO(1)", "FOO is not a function Kestro knows. Use ROUNDUP, ROUNDDOWN, ROUND, SUM, MAX, MIN or ABS."},
      {"15%", "150"},
      {"{B}*110%", "2750"},
      {"-{B}", "-2500"},
      {"ROUNDUP(2.4)", "3000"},
      {"ROUNDUP(-2.4)", "-3000"},
      {"ROUNDDOWN(-2.6)", "-2000"},
      {"ROUND(2.5)", "3000"},
      {"ROUND(-2.5)", "-3000"},
      {"ROUND(1234,-2)", "1200000"},
      {"ROUNDUP(2.0000000001)", "2000"},
      {"ROUNDDOWN(1.9999999999)", "2000"},
      {"roundup({B}*1.15,1)", "2900"},
      {"SUM(1,2,3)+MAX(1,{C})-MIN(2,{B})+ABS(-1)", "9000"},
      {"SUM()", "\")\" is out of place in the formula."},
      {"ABS(1,2)", "ABS was given 2 values."},
      {"ABS(1", "Expected \")\" in the formula."},
      {"ABS 1", "Expected \"(\" in the formula."},
      {"2+", "The formula ends too soon."},
      {"2 3", "\"3\" is out of place in the formula."},
      {"2 SUM(1)", "\"SUM\" is out of place in the formula."},
      {"1/0", "The formula divides by nothing."},
      {"1e400", "The formula does not give a number."},
      {"1e300", "The formula gives a quantity too large to keep."},
      {"1.5E-2", "15"},
      {".5", "500"},
      {"12.", "12000"},
      {"2 + . 3", "\". 3\" is not a number."},
      {"{B", "A reference is not closed."},
      {"2#3", "\"#\" cannot be used in a quantity formula."},
      {std::string("2") + '\0', "\"U+0000\" cannot be used in a quantity formula."},
      {"2\xFF", "\"\xEF\xBF\xBD\" cannot be used in a quantity formula."},
      {"2\xE2\x82\xAC", "\"\xE2\x82\xAC\" cannot be used in a quantity formula."},
      {"", "The formula is empty."},
      {"  =  ", "The formula is empty."},
      {"{Z}", "The formula refers to an item that is no longer in this bill of quantities."},
      {"0.0005", "1"},
      {"-0.0005", "-1"},
      {"(((1)))", "1000"},
      {",", "\",\" is out of place in the formula."},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.formula), c.expected) << c.formula;
}

TEST(BoqFormula, LimitsOnLengthAndDepth) {
  const std::string longest = "1" + std::string(999, '0');  // 1,000 characters
  EXPECT_EQ(outcome(std::string(999, ' ') + "1"), "1000");
  EXPECT_EQ(outcome("1+" + std::string(997, ' ') + "1"), "2000");
  // This has 1,001 characters, and its value would also be far too large for a double; the
  // expected sentence shows that length is checked first.
  EXPECT_EQ(outcome(longest + "0"), "The formula is too long: keep it under 1,000 characters.");
  EXPECT_EQ(outcome(std::string(100, '(') + "1" + std::string(100, ')')), "1000");
  EXPECT_EQ(outcome(std::string(101, '(') + "1" + std::string(101, ')')), "The formula is nested too deeply.");
  // Leading minus signs count towards the same depth of 100 as brackets. In the next check, 100 of
  // them cancel out in pairs and leave 1.
  EXPECT_EQ(outcome(std::string(101, '-') + "1"), "The formula is nested too deeply.");
  EXPECT_EQ(outcome(std::string(100, '-') + "1"), "1000");
  // A reference counts as one character, however long the id it stores.
  std::string many;
  // The text is 1,599 characters long, but 400 references and 399 plus signs count as 799, within
  // the limit. The value is 400 x 2.5 = 1,000.
  for (int i = 0; i < 400; ++i) many += (i ? "+" : "") + std::string("{B}");
  EXPECT_EQ(outcome(many), "1000000");
  EXPECT_THROW(contracting::enterFormula(std::string(1001, '1'), [](const std::string&) { return std::nullopt; }),
               FormulaError);
}

TEST(BoqFormula, TypedFormulasComeBackAsTyped) {
  const std::unordered_map<std::string, std::string> idOf = {{"4/1/1 B", "id-b"}, {"4/1/2 AA", "id-aa"}};
  std::unordered_map<std::string, std::string> refOf;
  // The reverse map for showing, built from the first so that the two directions cannot disagree.
  for (const auto& [ref, id] : idOf) refOf[id] = ref;
  const auto lookUp = [&](const std::string& label) -> std::optional<std::string> {
    // The keys are already in normal form, so only the typed label is normalised; this is how
    // "4/1/1   b" finds "4/1/1 B".
    auto f = idOf.find(contracting::normalLabel(label));
    return f == idOf.end() ? std::nullopt : std::optional<std::string>(f->second);
  };
  const auto show = [&](const std::string& id) -> std::optional<std::string> {
    auto f = refOf.find(id);
    return f == refOf.end() ? std::nullopt : std::optional<std::string>(f->second);
  };
  for (const std::string typed :
       {"2*[4/1/1 B]", "ROUNDUP([4/1/1 B]*1.15,0)", "[4/1/2 AA]-[4/1/1 B] x 2", "15%", "SUM([4/1/1 B], [4/1/2 AA])"}) {
    // The leading = is not stored, so the formula shown is compared with the text without it,
    // spaces and operators included.
    const std::string stored = contracting::enterFormula("=" + typed, lookUp);
    EXPECT_EQ(stored.find('['), std::string::npos) << stored;
    EXPECT_EQ(contracting::showFormula(stored, show), typed);
  }
  EXPECT_EQ(contracting::enterFormula("[4/1/1   b]", lookUp), "{id-b}");
  // An id that no longer leads to an item is shown as a placeholder, whereas typing an unknown
  // label is refused, as the next check shows.
  EXPECT_EQ(contracting::showFormula("{gone}*2", show), "[missing item]*2");
  try {
    contracting::enterFormula("=[ Z ]", lookUp);
    // Reached only if enterFormula accepted the unknown label.
    FAIL();
  } catch (const FormulaError& e) {
    EXPECT_STREQ(e.what(), "There is no item Z in this bill of quantities.");
  }
  // The unclosed {a at the end is passed over without an error.
  EXPECT_EQ(contracting::formulaRefs("{a}+{b}*{a"), (std::vector<std::string>{"a", "b"}));
}

// Lengths and times are in thousandths and the allowance in hundredths of a percent. An empty
// dimension means it was not given, which is different from zero.
contracting::BoqDimension dim(std::int64_t times, std::optional<std::int64_t> d1, std::optional<std::int64_t> d2,
                              std::optional<std::int64_t> d3, bool deduct = false,
                              std::optional<std::int64_t> allowance = std::nullopt) {
  contracting::BoqDimension d;
  d.timesMilli = times;
  d.d1Milli = d1;
  d.d2Milli = d2;
  d.d3Milli = d3;
  d.deduct = deduct;
  d.allowanceBp = allowance;
  return d;
}

TEST(BoqFormula, MeasuringSheets) {
  auto rows = std::vector{dim(2000, 12400, 2700, std::nullopt), dim(1000, 900, 2100, std::nullopt, true),
                          dim(1000, std::nullopt, std::nullopt, std::nullopt, false, 500)};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].sort = static_cast<std::int64_t>(i + 1);  // given backwards
  // The allowance works on what comes before it, so the result depends on measureSheet going by
  // sort and not by the order given.
  std::reverse(rows.begin(), rows.end());
  const auto sheet = contracting::measureSheet(rows, std::string("m2"));
  // 2 x 12.4 x 2.7 is 66.96, less 0.9 x 2.1 = 1.89 leaves 65.07; 5 % on that adds 3.2535, and
  // 68.3235 rounds to 68.324. The gross figure below leaves out both the deduction and the
  // allowance.
  EXPECT_EQ(sheet.qtyMilli, 68324);
  EXPECT_EQ(sheet.grossMilli, 66960);
  EXPECT_EQ(sheet.deductedMilli, 1890);
  EXPECT_NEAR(sheet.lines[1].squared, -1.89, 1e-12);
  for (const auto& l : sheet.lines) EXPECT_FALSE(l.shapeNote) << *l.shapeNote;

  const auto one = contracting::measureSheet({dim(1000, 3000, std::nullopt, std::nullopt)}, std::string("m2"));
  EXPECT_EQ(one.lines[0].shapeNote, "1 dimension for an item measured in m2, which usually takes 2.");
  // The unit is recognised whatever its case or its way of writing the square, but the note quotes
  // it as it was typed.
  const auto three = contracting::measureSheet({dim(1000, 1, 2, 3)}, std::string("M\xC2\xB2"));
  EXPECT_EQ(three.lines[0].shapeNote, "3 dimensions for an item measured in M\xC2\xB2, which usually takes 2.");
  // An empty sheet gives no quantity at all rather than zero.
  EXPECT_FALSE(contracting::measureSheet({}, std::string("No")).qtyMilli);
  // A row without dimensions counts its times alone, so 2 times gives 2.
  EXPECT_EQ(
      contracting::measureSheet({dim(2000, std::nullopt, std::nullopt, std::nullopt)}, std::string("No")).qtyMilli,
      2000);

  struct Unit {
    const char* unit;
    std::optional<int> n;
  };
  // Zero means a counted item that takes no dimensions; an empty value means that the unit sets no
  // expectation, as with kg.
  for (const auto& u : {Unit{" LM ", 1}, Unit{"lin m", 1}, Unit{"m\xC2\xB3", 3}, Unit{"Sq m", 2}, Unit{"Nr", 0},
                        Unit{"Sum", 0}, Unit{"kg", std::nullopt}}) {
    EXPECT_EQ(contracting::dimensionsForUnit(u.unit), u.n) << u.unit;
  }
}

// A part is either a cost, with usage in thousandths and a price of its own or from a resource, or
// a markup in hundredths of a percent with no usage.
contracting::BoqRatePart part(std::int64_t sort, std::optional<std::string> resource, std::int64_t usage,
                              std::optional<std::int64_t> cost, std::optional<std::int64_t> markup = std::nullopt) {
  contracting::BoqRatePart p;
  p.sort = sort;
  p.lineId = "L";
  p.description = "part " + std::to_string(sort);
  p.resourceId = std::move(resource);
  p.usageMilli = usage;
  p.costMinor = cost;
  p.markupBp = markup;
  return p;
}

TEST(BoqFormula, RateBuildUps) {
  contracting::BoqResource labour;
  labour.id = "lab";
  labour.costMinor = 4500;
  const std::unordered_map<std::string, contracting::BoqResource> prices = {{"lab", labour}};
  // The parts are given out of order, and the markup must still come last: 0.5 x 45.00 + 0.22 x
  // 11.50 = 25.03, and 15 % of that is 3.7545, giving 28.7845 and a rate of 28.78. Each part keeps
  // its unrounded value, so only the final rate is rounded.
  const auto worked = contracting::costBuildUp({part(3, std::nullopt, 0, std::nullopt, 1500),
                                                part(1, "lab", 500, std::nullopt), part(2, std::nullopt, 220, 1150)},
                                               prices);
  EXPECT_EQ(worked.rateMinor, 2878);
  EXPECT_DOUBLE_EQ(worked.parts[2].exact, 375.45);

  // A markup applies to the running total, earlier markups included: 100.00 becomes 110.00 and
  // then 121.00, not 120.00.
  const auto compounded =
      contracting::costBuildUp({part(1, std::nullopt, 1000, 10000), part(2, std::nullopt, 0, std::nullopt, 1000),
                                part(3, std::nullopt, 0, std::nullopt, 1000)},
                               {});
  EXPECT_EQ(compounded.rateMinor, 12100);

  // One part that cannot be priced leaves the whole build-up without a rate instead of giving a
  // partial one, and the problem names that part.
  const auto retired =
      contracting::costBuildUp({part(1, "lab", 1000, std::nullopt), part(2, "gone", 1000, std::nullopt)}, prices);
  EXPECT_FALSE(retired.rateMinor);
  EXPECT_EQ(retired.problem, "\"part 2\" uses a price that is no longer on the price list.");
  EXPECT_EQ(contracting::costBuildUp({part(1, std::nullopt, 1000, std::nullopt)}, {}).problem,
            "\"part 1\" has no cost.");
  // An empty build-up has no rate, but that is not reported as a problem.
  const auto none = contracting::costBuildUp({}, {});
  EXPECT_FALSE(none.rateMinor);
  EXPECT_FALSE(none.problem);
}

TEST(BoqFormula, SumItemsAndLetters) {
  for (const char* yes :
       {"Provide the prime cost sum of $10,000 for lifts", "  include a Provisional sum", "PROVIDE A SUM"}) {
    EXPECT_TRUE(contracting::isSumItem(yes)) << yes;
  }
  // Each of these misses one condition: the word sum, an opening verb, or a verb that stands as a
  // word of its own.
  for (const char* no : {"Provide labour", "Include the works", "Providea sum", "Sum of"}) {
    EXPECT_FALSE(contracting::isSumItem(no)) << no;
  }
  EXPECT_EQ(contracting::itemLetter(0), "A");
  EXPECT_EQ(contracting::itemLetter(25), "Z");
  EXPECT_EQ(contracting::itemLetter(26), "AA");
  EXPECT_EQ(contracting::itemLetter(51), "AZ");
  // There is no letter for zero, so the count carries differently from ordinary base 26: 26 single
  // letters and 676 pairs use up 0 to 701, and 702 starts on three letters.
  EXPECT_EQ(contracting::itemLetter(52), "BA");
  EXPECT_EQ(contracting::itemLetter(701), "ZZ");
  EXPECT_EQ(contracting::itemLetter(702), "AAA");
}

}  // namespace
}  // namespace kestro::testing
