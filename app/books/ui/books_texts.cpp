/*
 * Turns the arguments of a hand-posted journal into one sentence for the audit trail: date, quoted
 * memo, number of lines, total, then each line's account and amount.
 */
#include "app/books/ui/books_texts.h"

#include <nlohmann/json.hpp>

#include "app/state/action_texts.h"

namespace kestro::books {

using nlohmann::json;

std::optional<std::string> describePostManualJournal(const state::DescribeInput& in) {
  // The shared readers, named here only: a batch of this library's files shares one namespace.
  using state::texts::amountText, state::texts::arg, state::texts::missing, state::texts::optIntegerOf,
      state::texts::optTextOf, state::texts::plural, state::texts::quoted, state::texts::requiredText;
  const json& input = arg(in.args, 0);
  // Without an array of lines there is nothing to describe, so the text is given up before any
  // total is built.
  if (!input.is_object() || !input.contains("lines") || !input["lines"].is_array()) missing("lines");
  std::int64_t debits = 0;
  std::int64_t count = 0;
  std::string lines;
  for (const auto& line : input["lines"]) {
    const auto code = optTextOf(line, "accountCode");
    const std::int64_t dr = optIntegerOf(line, "debitMinor").value_or(0);
    const std::int64_t cr = optIntegerOf(line, "creditMinor").value_or(0);
    // A blank row of the form is neither counted nor listed: of three rows, one without an account
    // code, the sentence says two lines.
    if (!code || code->empty() || (dr == 0 && cr == 0)) continue;
    ++count;
    // Debits alone are added up; the figure stands for each side because a balanced journal has
    // equal credits.
    debits += dr;
    if (!lines.empty()) lines += ", ";
    lines += *code + (dr != 0 ? " Dr " + amountText(dr, std::nullopt, in.state)
                              : " Cr " + amountText(cr, std::nullopt, in.state));
  }
  return "Journal dated " + requiredText(input, "date") + " " + quoted(optTextOf(input, "memo").value_or("")) + ", " +
         plural(count, "line") + ", " + amountText(debits, std::nullopt, in.state) + " each side: " + lines;
}

}  // namespace kestro::books
