// Quantity formulas and measuring sheets: the small language a quantity is worked in from other
// items' quantities, how references to items are stored ({line id}), shown and typed
// ([4/1/1 C], or [C] on the same page), and the arithmetic of a measuring sheet.
//
// A formula is read by our own tokenizer and a recursive-descent parser that works the value
// out as it reads; no other engine ever sees a formula, and numbers are read the same way
// whatever the machine's locale. Outside limits hold before any work: a formula is at most
// 1,000 characters and nested at most 100 deep. Every failure is a FormulaError carrying the
// sentence the user sees. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/contracting/boq_records.h"

namespace kestro::contracting {

class FormulaError : public std::runtime_error {
 public:
  explicit FormulaError(const std::string& sentence) : std::runtime_error(sentence) {}
};

inline constexpr std::size_t MAX_FORMULA_CHARS = 1000;
inline constexpr int MAX_FORMULA_DEPTH = 100;

// The quantity of another item in thousandths, by line id; throws FormulaError when it has none.
using QuantityResolver = std::function<std::int64_t(const std::string& lineId)>;

// The stored formula's value in thousandths: sign × round(|value| × 1000) with |value| × 1000
// first taken to 12 significant digits, halves away from zero. Throws FormulaError.
std::int64_t evaluateFormula(std::string_view formula, const QuantityResolver& resolve);

// The line ids the stored formula refers to, in order (a reference left open is not one).
std::vector<std::string> formulaRefs(std::string_view formula);

// The stored formula with each {line id} shown as [its reference], or [missing item].
std::string showFormula(std::string_view formula,
                        const std::function<std::optional<std::string>(const std::string& lineId)>& referenceOf);

// The typed formula (one leading "=" dropped) in its stored form: each [label] becomes the
// {line id} it names. Throws FormulaError for a label that names no item, or a formula too long.
std::string enterFormula(std::string_view typed,
                         const std::function<std::optional<std::string>(const std::string& label)>& lineIdOf);

// A label as looked up: upper-cased, its white space made single spaces, trimmed.
std::string normalLabel(std::string_view label);

// 0, 1, 2 or 3 dimensions usually taken by an item in that unit; none for a unit not known.
std::optional<int> dimensionsForUnit(std::string_view unit);

struct MeasuredLine {
  BoqDimension dim;
  double squared = 0;  // in units, unrounded; negative for a deduction
  std::optional<std::string> shapeNote;
};

struct MeasuredSheet {
  std::vector<MeasuredLine> lines;
  std::optional<std::int64_t> qtyMilli;  // none without rows, or when beyond any quantity
  std::int64_t grossMilli = 0;
  std::int64_t deductedMilli = 0;
};

// The rows are taken in order of sort.
MeasuredSheet measureSheet(std::vector<BoqDimension> rows, const std::optional<std::string>& unit);
// For each item that has rows, its sheet.
std::unordered_map<std::string, MeasuredSheet> measureAll(
    const std::vector<BoqDimension>& rows,
    const std::function<std::optional<std::string>(const std::string& lineId)>& unitOf);

// Shared with the rate build-ups: a value taken to 12 significant digits, then to the nearest
// whole number, halves away from zero; none when not finite or beyond what int64 holds.
std::optional<std::int64_t> roundTo12Digits(double value);

}  // namespace kestro::contracting
