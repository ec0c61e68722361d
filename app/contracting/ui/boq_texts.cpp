// The audit trail's details of the bills of quantities' changes, from the action's arguments
// and its answer as the pages send and receive them.
#include <nlohmann/json.hpp>

#include "app/contracting/ui/boq_action_support.h"
#include "app/contracting/ui/boq_actions.h"
#include "app/state/action_texts.h"

namespace kestro::contracting::boq_texts {

using nlohmann::json;
using state::DescribeInput;
using namespace state::texts;

namespace {

// Missing text reads as empty, so the sentence is still made, with nothing between its quotes.
std::string textIn(const json& object, const char* key) { return optTextOf(object, key).value_or(""); }

// Anything but an array counts as none, and none takes the plural: "0 rates", "1 rate", "2 rates".
std::string countOf(const json& list, std::string_view one, std::string_view many) {
  const std::size_t n = list.is_array() ? list.size() : 0;
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

// The number comes from the action's answer and the label from its second argument. `missing` has
// to leave the function, since the number is dereferenced straight after it.
std::optional<std::string> describeTakeRevision(const DescribeInput& in) {
  const auto number = optIntegerOf(in.result, "number");
  if (!number) missing("number");
  return "Kept revision " + std::to_string(*number) + " " +
         quoted(boq_support::trimmed(arg(in.args, 1).is_string() ? arg(in.args, 1).get<std::string>() : ""));
}

std::optional<std::string> describeCreate(const DescribeInput& in) {
  const json& given = arg(in.args, 0);
  std::string text =
      "Created " + requiredText(in.result, "number") + " " + quoted(boq_support::trimmed(textIn(given, "title")));
  // The source and item count are told only for a bill that names a source file; one of blanks
  // counts as none. The count comes from the answer, not from what was sent, and reads 0 when the
  // answer has none.
  if (auto source = optTextOf(given, "sourceFile"); source && !boq_support::trimmed(*source).empty()) {
    text += " from " + boq_support::trimmed(*source) + ", " +
            std::to_string(optIntegerOf(in.result, "items").value_or(0)) + " items";
  }
  return text;
}

std::optional<std::string> describeSave(const DescribeInput& in) {
  return "Changed the details of " + quoted(boq_support::trimmed(textIn(arg(in.args, 0), "title")));
}

std::optional<std::string> describeStage(const DescribeInput& in) {
  const json& stage = arg(in.args, 1);
  return "Marked a bill of quantities " + (stage.is_string() ? stage.get<std::string>() : std::string());
}

std::optional<std::string> describeDelete(const DescribeInput&) { return "Deleted a draft bill of quantities"; }

std::optional<std::string> describeAddBill(const DescribeInput& in) {
  return "Added bill " + quoted(optTextOf(in.result, "title").value_or(""));
}

// Number and title are both read from what was sent, so the entry shows the new title and not the
// one it replaced.
std::optional<std::string> describeSaveBill(const DescribeInput& in) {
  const json& bill = arg(in.args, 0);
  return "Changed bill " + std::to_string(optIntegerOf(bill, "number").value_or(0)) + " " +
         quoted(boq_support::trimmed(textIn(bill, "title")));
}

std::optional<std::string> describeDeleteBill(const DescribeInput&) { return "Deleted a bill and its lines"; }

std::optional<std::string> describeAddLine(const DescribeInput& in) {
  const json& kind = arg(in.args, 2);
  return "Added a " + (kind.is_string() ? kind.get<std::string>() : std::string()) + " line";
}

// The text is trimmed before it is cut to 60, so leading blanks do not use up the room.
std::optional<std::string> describeSaveLine(const DescribeInput& in) {
  const json& line = arg(in.args, 0);
  return "Changed " + textIn(line, "kind") + " line " +
         quoted(boq_support::firstChars(boq_support::trimmed(textIn(line, "text")), 60));
}

std::optional<std::string> describeDeleteLine(const DescribeInput&) { return "Deleted a line"; }

std::optional<std::string> describeSetRates(const DescribeInput& in) {
  return "Set " + countOf(arg(in.args, 1), "rate", "rates");
}

std::optional<std::string> describeSaveResource(const DescribeInput& in) {
  const json& given = arg(in.args, 0);
  // No id, or a blank one, means a new price; with an id the same action is told as a change. The
  // cost is the one field here that is reported through `missing` when absent, because a price
  // entry without its price would say nothing.
  const bool added = !optTextOf(given, "id") || boq_support::trimmed(*optTextOf(given, "id")).empty();
  const auto cost = optIntegerOf(given, "cost_minor");
  if (!cost) missing("cost_minor");
  return std::string(added ? "Added " : "Changed ") + boq_support::upper(boq_support::trimmed(textIn(given, "code"))) +
         " " + quoted(boq_support::trimmed(textIn(given, "name"))) + " at " +
         amountText(*cost, std::nullopt, in.state) + " per " + boq_support::trimmed(textIn(given, "unit"));
}

std::optional<std::string> describeRetireResource(const DescribeInput&) { return "Took a price off the price list"; }

std::optional<std::string> describeBuildUp(const DescribeInput& in) {
  // Sending no parts is how a build-up is removed, so an empty list, or something that is no list,
  // is told as a removal rather than as "0 parts".
  const json& parts = arg(in.args, 1);
  if (!parts.is_array() || parts.empty()) return "Took a rate build-up off, back to a typed rate";
  return "Built a rate up from " + countOf(parts, "part", "parts");
}

std::optional<std::string> describeSheet(const DescribeInput& in) {
  // As with the build-up, an empty sheet means the sheet was taken off.
  const json& rows = arg(in.args, 1);
  if (!rows.is_array() || rows.empty()) return "Took a measuring sheet off an item";
  return "Measured an item from " + countOf(rows, "dimension line", "dimension lines");
}

}  // namespace kestro::contracting::boq_texts
