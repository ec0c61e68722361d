/*
 * Works out quantities from formulas and from measuring rows, carrying stored quantities as whole
 * thousandths and doing the arithmetic between in doubles. enterFormula turns typed labels into
 * ids and showFormula turns ids back into references. evaluateFormula checks the length, splits
 * the stored text into tokens and hands them to FmlParser, which computes while it parses and asks
 * the resolver for each reference it meets. measureAll groups rows by item and measureSheet adds
 * them up in order, because an allowance row depends on the total above it. Both routes take the
 * result to 12 significant digits before rounding, so binary noise cannot tip a half the wrong
 * way.
 */
#include "app/contracting/boq_formula.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <system_error>

namespace kestro::contracting {

namespace {

// Beyond this many thousandths a quantity is no longer kept exactly (the largest whole number a
// double holds exactly), and no quantity can be worked from it.
constexpr double MAX_QTY_MILLI = 9007199254740991.0;

// Plain byte comparisons, unlike std::isspace, do not depend on the locale and accept the negative
// char values that UTF-8 bytes can have.
bool fmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool fmlDigit(char c) { return c >= '0' && c <= '9'; }
bool fmlLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string_view fmlTrim(std::string_view s) {
  while (!s.empty() && fmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && fmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Trims before looking for "=", so " =2+3" loses it too. Only one is dropped: in "==2" the second
// stays and the tokenizer refuses it. Space after the "=" is kept.
std::string_view fmlWithoutEquals(std::string_view s) {
  s = fmlTrim(s);
  if (!s.empty() && s.front() == '=') s.remove_prefix(1);
  return s;
}

// The length of the UTF-8 character starting at s[i] (1 for a stray byte).
std::size_t fmlCharLength(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A character cut short by the end of the text gets only the bytes that are left. The result is
  // at least 1 for a valid i, so loops that step by it always move on and never pass the end.
  return std::min(n, s.size() - i);
}

// The character at s[i] as a sentence can show it: itself when it is printable UTF-8, else its
// code (U+0000) or the replacement mark, so no control byte reaches a message.
std::string fmlShownChar(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7F) {
    char code[8];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return code;
  }
  const std::size_t n = fmlCharLength(s, i);
  // No valid character starts with a byte from 0x80 to 0xC1 or above 0xF4. Comparing n with the
  // full length catches one cut off by the end of the text, and the loop below requires each
  // following byte to be a continuation byte.
  bool whole = c < 0x80 || (c >= 0xC2 && c <= 0xF4 && n == (c >= 0xF0 ? 4u : c >= 0xE0 ? 3u : 2u));
  for (std::size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  return whole ? std::string(s.substr(i, n)) : std::string("\xEF\xBF\xBD");
}

// Up to n characters from s[i], each shown as fmlShownChar shows it.
std::string fmlShownChars(std::string_view s, std::size_t i, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    out += fmlShownChar(s, i);
    i += fmlCharLength(s, i);
  }
  return out;
}

// Characters as a person counts them: a reference stands for one, whatever its id's length.
std::size_t fmlTypedLength(std::string_view s, bool referencesCountOne) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    // An opening brace that is never closed falls through and is counted character by character.
    if (referencesCountOne && s[i] == '{') {
      const auto close = s.find('}', i + 1);
      if (close != std::string_view::npos) {
        ++n;
        i = close + 1;
        continue;
      }
    }
    i += fmlCharLength(s, i);
    ++n;
  }
  return n;
}

// Stored text is checked with references counting as one, so long ids do not use up the limit.
// Typed text is checked with false, so "[4/1/1 C]" counts as 9.
void fmlCheckLength(std::string_view s, bool referencesCountOne) {
  if (fmlTypedLength(s, referencesCountOne) > MAX_FORMULA_CHARS) {
    throw FormulaError("The formula is too long: keep it under 1,000 characters.");
  }
}

// Precision 11 in scientific form means one digit before the point and 11 after, 12 in all. So
// 0.30000000000000004 comes back as 0.3. Zero, infinities and NaN are returned as they are.
double fmlTo12Digits(double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  char buf[64];
  const auto written = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 11);
  double back = x;
  std::from_chars(buf, written.ptr, back);
  return back;
}

std::string fmlQuoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

enum class FmlTok { Number, Ref, Name, Op };

struct FmlToken {
  FmlTok kind;
  std::string text;  // the number's or name's text, the ref's id, the operator's character
  double value = 0;
};

// Splits the text into tokens without judging their order; "2 3" passes here and is refused by the
// parser. White space separates tokens and is otherwise dropped.
std::vector<FmlToken> fmlTokenize(std::string_view s) {
  std::vector<FmlToken> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (fmlSpace(c)) {
      ++i;
      continue;
    }
    if (c == '{') {
      const auto close = s.find('}', i + 1);
      if (close == std::string_view::npos) throw FormulaError("A reference is not closed.");
      out.push_back({FmlTok::Ref, std::string(s.substr(i + 1, close - i - 1))});
      i = close + 1;
      continue;
    }
    if (fmlDigit(c) || c == '.') {
      std::size_t j = i;
      std::size_t digits = 0;
      while (j < s.size() && fmlDigit(s[j])) ++j, ++digits;
      if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && fmlDigit(s[j])) ++j, ++digits;
      }
      // ".5" and "5." both count as numbers, but a point with no digit on either side does not.
      if (digits == 0) {
        throw FormulaError(fmlQuoted(fmlShownChars(s, i, 8)) + " is not a number.");
      }
      bool negativeExponent = false;
      if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) negativeExponent = s[k++] == '-';
        // The exponent is taken only when a digit follows it. In "2e" the number ends at 2 and the
        // "e" is read next as a name, which the parser then refuses.
        if (k < s.size() && fmlDigit(s[k])) {
          while (k < s.size() && fmlDigit(s[k])) ++k;
          j = k;
        } else {
          negativeExponent = false;
        }
      }
      const std::string_view text = s.substr(i, j - i);
      double value = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
      // from_chars leaves value unchanged when the number is out of range, so one must be chosen
      // here: 1e-999 becomes 0 and 1e999 becomes infinity, which evaluateFormula refuses if it
      // reaches the result.
      if (r.ec == std::errc::result_out_of_range) {
        value = negativeExponent ? 0.0 : HUGE_VAL;
      } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
        throw FormulaError(fmlQuoted(fmlShownChars(s, i, 8)) + " is not a number.");
      }
      out.push_back({FmlTok::Number, std::string(text), value});
      i = j;
      continue;
    }
    // Must come before the name branch, or "2x3" would read x as a function name. It applies only
    // where a token starts, so the x in "max" stays part of the name. A capital X is not a
    // multiplication sign.
    if (c == 'x') {
      out.push_back({FmlTok::Op, "*"});
      ++i;
      continue;
    }
    // The sign takes two bytes in UTF-8, hence the two-byte comparison and step.
    if (s.substr(i, 2) == "\xC3\x97") {  // ×
      out.push_back({FmlTok::Op, "*"});
      i += 2;
      continue;
    }
    if (fmlLetter(c)) {
      std::size_t j = i;
      std::string name;
      while (j < s.size() && fmlLetter(s[j])) {
        // Names are folded to upper case so that "RoundUp" matches the table, which is compared
        // exactly.
        name += static_cast<char>(s[j] >= 'a' ? s[j] - 'a' + 'A' : s[j]);
        ++j;
      }
      out.push_back({FmlTok::Name, std::move(name)});
      i = j;
      continue;
    }
    if (std::string_view("+-*/(),%").find(c) != std::string_view::npos) {
      out.push_back({FmlTok::Op, std::string(1, c)});
      ++i;
      continue;
    }
    throw FormulaError(fmlQuoted(fmlShownChar(s, i)) + " cannot be used in a quantity formula.");
  }
  return out;
}

struct FmlFunction {
  std::string_view name;
  std::size_t least, most;
};
// The numbers are the fewest and most values a call may pass. Each name here also needs its own
// branch in FmlParser::call, where a name without one is worked as a sum.
constexpr FmlFunction FML_FUNCTIONS[] = {{"ROUNDUP", 1, 2}, {"ROUNDDOWN", 1, 2}, {"ROUND", 1, 2}, {"SUM", 1, 99},
                                         {"MAX", 1, 99},    {"MIN", 1, 99},      {"ABS", 1, 1}};

const FmlFunction* fmlFunctionNamed(std::string_view name) {
  for (const auto& f : FML_FUNCTIONS) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

[[noreturn]] void fmlUnknownFunction(const std::string& name) {
  throw FormulaError(name + " is not a function Kestro knows. Use ROUNDUP, ROUNDDOWN, ROUND, SUM, MAX, MIN or ABS.");
}

// The clamp keeps the power finite and above zero however many places a formula asks for.
double fmlPow10(double places) { return std::pow(10.0, std::clamp(places, -308.0, 308.0)); }

// value rounded at `places` decimals by the rule given: up, down or half away.
double fmlRoundAt(double value, double placesValue, int mode) {
  const double places = std::trunc(placesValue);
  const double scale = fmlPow10(std::fabs(places));
  // Negative places round to tens, hundreds and so on: ROUND(1250,-2) gives 12.5, then 13, then
  // 1300. Taking 12 digits first matters for ROUND(1.005,2), where the product is just under 100.5
  // and would otherwise round down to 1.
  const double s = fmlTo12Digits(places >= 0 ? value * scale : value / scale);
  const double sign = s < 0 ? -1.0 : 1.0;
  const double a = std::fabs(s);
  double r = 0;
  if (mode > 0) {
    // The small allowance absorbs noise left by earlier arithmetic, so 2.0000000001 rounds up to 2
    // and not 3. Rounding down uses the same allowance the other way. Working on the absolute
    // value makes up mean away from zero: ROUNDUP(-2.1) is -3.
    r = std::ceil(a - 0.000000001);
  } else if (mode < 0) {
    r = std::floor(a + 0.000000001);
  } else {
    r = std::floor(a + 0.5);
  }
  r *= sign;
  return places >= 0 ? r / scale : r * scale;
}

// Each level of precedence has its own method: expression calls term, term calls unary, unary
// calls primary, and primary returns to expression for brackets and function values. The position
// only moves forward, so an instance serves for one formula. It keeps references to the tokens and
// the resolver, which must outlive it.
class FmlParser {
 public:
  FmlParser(const std::vector<FmlToken>& tokens, const QuantityResolver& resolve) : t_(tokens), resolve_(resolve) {}

  double whole() {
    if (t_.empty()) throw FormulaError("The formula is empty.");
    const double v = expression();
    // expression stops at the first token it cannot use, so anything left over, such as the 3 in
    // "2 3", is an error and not silently ignored.
    if (pos_ < t_.size()) {
      const FmlToken& left = t_[pos_];
      // A name standing where an operator should ("2 X 3") reads as a mistyped function.
      if (left.kind == FmlTok::Name && !fmlFunctionNamed(left.text)) fmlUnknownFunction(left.text);
      outOfPlace(left);
    }
    return v;
  }

 private:
  const FmlToken* peek() const { return pos_ < t_.size() ? &t_[pos_] : nullptr; }
  // False at the end of the tokens, so callers can test for an operator without checking for the
  // end first.
  bool isOp(const char* op) const {
    const FmlToken* t = peek();
    return t && t->kind == FmlTok::Op && t->text == op;
  }
  [[noreturn]] static void outOfPlace(const FmlToken& t) {
    const std::string shown = t.kind == FmlTok::Ref ? "{" + t.text + "}" : t.text;
    throw FormulaError(fmlQuoted(fmlShownChars(shown, 0, shown.size())) + " is out of place in the formula.");
  }
  // Brackets, calls and signs share this one count, and each caller lowers it again once its part
  // is read. It bounds the recursion, so a long run of "(" or "-" ends in a FormulaError and not
  // in an exhausted stack.
  void deeper() {
    if (++depth_ > MAX_FORMULA_DEPTH) throw FormulaError("The formula is nested too deeply.");
  }

  // Works from left to right: 10-4-3 is 6-3, which is 3.
  double expression() {
    double v = term();
    while (isOp("+") || isOp("-")) {
      const bool plus = t_[pos_++].text == "+";
      const double r = term();
      v = plus ? v + r : v - r;
    }
    return v;
  }

  // Multiplication and division rank equally and run from left to right, so 8/4x2 is 4. Operands
  // come from unary, which lets 2x-3 be written without brackets.
  double term() {
    double v = unary();
    while (isOp("*") || isOp("/")) {
      const bool times = t_[pos_++].text == "*";
      const double r = unary();
      // Checked here because floating-point division by zero would give an infinity or NaN and
      // lose the more exact message.
      if (!times && r == 0) throw FormulaError("The formula divides by nothing.");
      v = times ? v * r : v / r;
    }
    return v;
  }

  double unary() {
    if (isOp("-") || isOp("+")) {
      const bool minus = t_[pos_++].text == "-";
      deeper();
      const double v = unary();
      --depth_;
      return minus ? -v : v;
    }
    double v = primary();
    // A percent sign divides what stands before it by 100 and nothing more: 3+10% is 3.1, not 3.3.
    // It binds tighter than a leading sign and may be repeated.
    while (isOp("%")) {
      ++pos_;
      v /= 100;
    }
    return v;
  }

  double primary() {
    const FmlToken* t = peek();
    if (!t) throw FormulaError("The formula ends too soon.");
    switch (t->kind) {
      case FmlTok::Number:
        ++pos_;
        return t->value;
      case FmlTok::Ref: {
        ++pos_;
        // The resolver answers in thousandths while the parser works in whole units, so 12500
        // becomes 12.5. A FormulaError thrown by the resolver passes straight through.
        return static_cast<double>(resolve_(t->text)) / 1000.0;
      }
      case FmlTok::Name:
        return call();
      case FmlTok::Op:
        if (t->text == "(") {
          ++pos_;
          deeper();
          const double v = expression();
          expect(")");
          --depth_;
          return v;
        }
        outOfPlace(*t);
    }
    outOfPlace(*t);
  }

  void expect(const char* op) {
    if (!isOp(op)) throw FormulaError("Expected " + fmlQuoted(op) + " in the formula.");
    ++pos_;
  }

  double call() {
    const std::string name = t_[pos_++].text;
    const FmlFunction* f = fmlFunctionNamed(name);
    if (!f) fmlUnknownFunction(name);
    expect("(");
    deeper();
    // At least one value is always read, so "SUM()" fails on its closing bracket and never reaches
    // the count check below.
    std::vector<double> values{expression()};
    while (isOp(",")) {
      ++pos_;
      values.push_back(expression());
    }
    expect(")");
    --depth_;
    if (values.size() < f->least || values.size() > f->most) {
      throw FormulaError(name + " was given " + std::to_string(values.size()) + " values.");
    }
    // Only the rounding functions use this; with one value they round to a whole number.
    const double places = values.size() > 1 ? values[1] : 0.0;
    if (name == "ROUNDUP") return fmlRoundAt(values[0], places, 1);
    if (name == "ROUNDDOWN") return fmlRoundAt(values[0], places, -1);
    if (name == "ROUND") return fmlRoundAt(values[0], places, 0);
    if (name == "ABS") return std::fabs(values[0]);
    if (name == "MAX") return *std::max_element(values.begin(), values.end());
    if (name == "MIN") return *std::min_element(values.begin(), values.end());
    // SUM is what remains once the other names have been ruled out.
    double sum = 0;
    for (double v : values) sum += v;
    return sum;
  }

  const std::vector<FmlToken>& t_;
  const QuantityResolver& resolve_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

std::string fmlCollapseSpaces(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : fmlTrim(s)) {
    if (fmlSpace(c)) {
      space = true;
      continue;
    }
    // A space is written only when another character follows, so a run of white space becomes one
    // space.
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

// Rounds the absolute value and puts the sign back, so 2.5 gives 3 and -2.5 gives -3. The limit is
// MAX_QTY_MILLI, well inside std::int64_t, so the cast cannot overflow.
std::optional<std::int64_t> roundTo12Digits(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double a = fmlTo12Digits(std::fabs(value));
  if (a > MAX_QTY_MILLI) return std::nullopt;
  const double r = std::floor(a + 0.5);
  const auto whole = static_cast<std::int64_t>(r);
  return value < 0 ? -whole : whole;
}

std::int64_t evaluateFormula(std::string_view formula, const QuantityResolver& resolve) {
  const std::string_view text = fmlWithoutEquals(formula);
  // Checked before tokenizing, so an overlong formula costs no further work.
  fmlCheckLength(text, true);
  const auto tokens = fmlTokenize(text);
  const double value = FmlParser(tokens, resolve).whole();
  if (!std::isfinite(value)) throw FormulaError("The formula does not give a number.");
  // A product of 2000.4999999999998 becomes 2000.5 here and then rounds to 2001. The
  // multiplication can itself overflow for a huge value, which is why the result is tested for
  // being finite a second time.
  const double milli = fmlTo12Digits(std::fabs(value) * 1000.0);
  if (!std::isfinite(milli)) throw FormulaError("The formula does not give a number.");
  if (milli > MAX_QTY_MILLI) throw FormulaError("The formula gives a quantity too large to keep.");
  const auto whole = static_cast<std::int64_t>(std::floor(milli + 0.5));
  return value < 0 ? -whole : whole;
}

// Finds references by their braces alone, without checking that the formula is valid. An item
// referred to twice is listed twice.
std::vector<std::string> formulaRefs(std::string_view formula) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while ((i = formula.find('{', i)) != std::string_view::npos) {
    const auto close = formula.find('}', i + 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(formula.substr(i + 1, close - i - 1));
    i = close + 1;
  }
  return out;
}

std::string showFormula(std::string_view formula,
                        const std::function<std::optional<std::string>(const std::string& lineId)>& referenceOf) {
  std::string out;
  std::size_t i = 0;
  while (i < formula.size()) {
    const auto open = formula.find('{', i);
    // With no opening brace, close also becomes npos, so one test covers both "no more references"
    // and "reference left open". Either way the rest is copied unchanged.
    const auto close = open == std::string_view::npos ? open : formula.find('}', open + 1);
    if (close == std::string_view::npos) {
      out.append(formula.substr(i));
      break;
    }
    out.append(formula.substr(i, open - i));
    const auto ref = referenceOf(std::string(formula.substr(open + 1, close - open - 1)));
    out += "[" + ref.value_or("missing item") + "]";
    i = close + 1;
  }
  return out;
}

// Only the length and the labels are checked here; mistakes in the arithmetic surface when
// evaluateFormula reads the stored text. An opening bracket that is never closed is copied as
// typed, and the tokenizer later refuses it.
std::string enterFormula(std::string_view typed,
                         const std::function<std::optional<std::string>(const std::string& label)>& lineIdOf) {
  const std::string_view text = fmlWithoutEquals(typed);
  fmlCheckLength(text, false);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto open = text.find('[', i);
    const auto close = open == std::string_view::npos ? open : text.find(']', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    const std::string label = fmlCollapseSpaces(text.substr(open + 1, close - open - 1));
    // The label has its white space collapsed but keeps its case, so any folding of case is left
    // to the callback.
    const auto id = lineIdOf(label);
    const std::string_view typedLabel = fmlTrim(text.substr(open + 1, close - open - 1));
    if (!id)
      throw FormulaError("There is no item " + fmlShownChars(typedLabel, 0, typedLabel.size()) +
                         " in this bill of quantities.");
    out += "{" + *id + "}";
    i = close + 1;
  }
  return out;
}

// Only the letters a to z are changed; the bytes of other UTF-8 characters pass through untouched.
std::string normalLabel(std::string_view label) {
  std::string out = fmlCollapseSpaces(label);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Ignores case and outer spaces, and reads a superscript 2 or 3 as the plain digit, so "M²"
// becomes "m2" and gives 2. Spaces inside are not collapsed. Zero means a counted unit, which is
// different from no answer for an unknown one.
std::optional<int> dimensionsForUnit(std::string_view unit) {
  std::string u(fmlTrim(unit));
  for (char& c : u) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (auto p = u.find("\xC2\xB2"); p != std::string::npos) u.replace(p, 2, "2");
  if (auto p = u.find("\xC2\xB3"); p != std::string::npos) u.replace(p, 2, "3");
  static const std::pair<std::string_view, int> UNITS[] = {
      {"lm", 1},   {"m", 1},    {"metre", 1}, {"metres", 1}, {"lin m", 1}, {"m2", 2},
      {"sq m", 2}, {"sqm", 2},  {"m3", 3},    {"cu m", 3},   {"cum", 3},   {"no", 0},
      {"nr", 0},   {"each", 0}, {"pair", 0},  {"item", 0},   {"sum", 0}};
  for (const auto& [name, n] : UNITS) {
    if (u == name) return n;
  }
  return std::nullopt;
}

MeasuredSheet measureSheet(std::vector<BoqDimension> rows, const std::optional<std::string>& unit) {
  // The order affects the result, since an allowance works on the rows before it. A stable sort
  // keeps rows with equal sort values in the order they were given.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.sort < b.sort; });
  // -1 stands for no expectation, when the unit is absent or unknown, and turns the shape note
  // off.
  const int expected = (unit ? dimensionsForUnit(*unit) : std::nullopt).value_or(-1);
  MeasuredSheet sheet;
  double total = 0, gross = 0, deducted = 0;
  for (auto& row : rows) {
    MeasuredLine line{row, 0, std::nullopt};
    if (row.allowanceBp) {
      // The allowance is in ten-thousandths of the running total: 500 on a total of 200 adds 10.
      // Earlier allowances are part of that total, so two of 1000 on 100 give 110 and then 121.
      // Allowances count in neither gross nor deducted.
      line.squared = total * static_cast<double>(*row.allowanceBp) / 10000.0;
    } else {
      double value = static_cast<double>(row.timesMilli) / 1000.0;
      int count = 0;
      for (const auto& d : {row.d1Milli, row.d2Milli, row.d3Milli}) {
        // A missing dimension is skipped and not taken as zero. Times 2000 with 3500 and 2000
        // gives 2 x 3.5 x 2 = 14, and a row with no dimensions gives its times alone.
        if (!d) continue;
        ++count;
        value *= static_cast<double>(*d) / 1000.0;
      }
      if (row.deduct) {
        line.squared = -value;
        // Deductions are gathered as positive amounts here, while the line itself carries the
        // minus sign.
        deducted += value;
      } else {
        line.squared = value;
        gross += value;
      }
      // The note is only a remark; the row still counts in full. An expected value of 0 or more
      // implies that unit is set, so reading it below is valid.
      if (expected >= 0 && count != expected) {
        line.shapeNote = std::to_string(count) + (count == 1 ? " dimension" : " dimensions") +
                         " for an item measured in " + *unit + ", which usually takes " + std::to_string(expected) +
                         ".";
      }
    }
    total += line.squared;
    sheet.lines.push_back(std::move(line));
  }
  // Without rows the quantity stays empty, which keeps "not measured" apart from a measured 0.
  if (!rows.empty()) sheet.qtyMilli = roundTo12Digits(total * 1000.0);
  sheet.grossMilli = roundTo12Digits(gross * 1000.0).value_or(0);
  sheet.deductedMilli = roundTo12Digits(deducted * 1000.0).value_or(0);
  return sheet;
}

std::unordered_map<std::string, MeasuredSheet> measureAll(
    const std::vector<BoqDimension>& rows,
    const std::function<std::optional<std::string>(const std::string& lineId)>& unitOf) {
  std::map<std::string, std::vector<BoqDimension>> byLine;
  // Rows keep their given order within each item, which measureSheet relies on for equal sort
  // values. An item without rows gets no entry, and unitOf is asked once for each item that has
  // some.
  for (const auto& r : rows) byLine[r.lineId].push_back(r);
  std::unordered_map<std::string, MeasuredSheet> out;
  for (auto& [lineId, group] : byLine) out.emplace(lineId, measureSheet(std::move(group), unitOf(lineId)));
  return out;
}

}  // namespace kestro::contracting
