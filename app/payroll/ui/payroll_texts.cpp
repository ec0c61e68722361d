/*
 * Words the audit trail's sentence for a saved employee, from the row's picture after the save or
 * else from the typed arguments.
 */
#include "app/payroll/ui/payroll_texts.h"

#include <nlohmann/json.hpp>

#include "app/state/action_texts.h"

namespace kestro::payroll {

using state::texts::arg;
using state::texts::requiredText;
using state::texts::saveText;

std::optional<std::string> describeSaveEmployee(const state::DescribeInput& in) {
  const std::string name = in.after.is_object() && in.after.contains("name") && in.after["name"].is_string()
                               ? in.after["name"].get<std::string>()
                               : requiredText(arg(in.args, 1), "name");
  std::string text = saveText("employee", name, in.before);
  const auto activeIn = [](const nlohmann::ordered_json& row) {
    return row.is_object() && row.contains("active") && row["active"].is_number() && row["active"].get<double>() == 1;
  };
  // Both pictures are needed: active 1 before and 0 after adds the words, while a new employee,
  // with no active row before, or a save with no picture after adds none.
  if (activeIn(in.before) && in.after.is_object() && !activeIn(in.after)) text += " and took them off the payroll";
  return text;
}

}  // namespace kestro::payroll
