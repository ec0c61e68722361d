// The audit trail's details of the contracts' changes, from the action's arguments and its
// answer as the pages send and receive them. Money is shown in the business's own currency.
#include <nlohmann/json.hpp>

#include "app/contracting/contracts.h"
#include "app/contracting/ui/contract_actions.h"
#include "app/data/dates.h"
#include "app/state/action_texts.h"
#include "base/text.h"

namespace kestro::contracting::contract_texts {

using nlohmann::json;
using state::DescribeInput;
using namespace state::texts;

namespace {

// A missing field, an empty one and one holding only spaces all come back as empty text, so
// callers need a single empty() test.
std::string trimmedIn(const json& object, const char* key) {
  return base::trimmed(optTextOf(object, key).value_or(""));
}

// The amount is in minor units. Passing no currency leaves the choice to amountText, which has the
// state to work from.
std::string auditMoney(const DescribeInput& in, std::int64_t cents) {
  return amountText(cents, std::nullopt, in.state);
}

}  // namespace

// The number and title come from the answer, not the arguments, so the trail shows what was
// actually made.
std::optional<std::string> describeCreate(const DescribeInput& in) {
  return "Made contract " + requiredText(in.result, "number") + " " + quoted(requiredText(in.result, "title")) +
         " from a priced bill, which is now locked";
}

// A status that CONTRACT_STAGES doesn't list is shown as its raw text, so the sentence still says
// something.
std::optional<std::string> describeSave(const DescribeInput& in) {
  const std::string status = requiredText(in.result, "status");
  return "Changed contract " + requiredText(in.result, "number") + ", now " +
         labelOf(CONTRACT_STAGES, status).value_or(status);
}

// The cover is the second argument, and a non-blank id in it means an existing row. For example
// {"id": " ", "description": " Bond "} reads "Added Bond", with no expiry part since expires_on is
// missing.
std::optional<std::string> describeCover(const DescribeInput& in) {
  const json& cover = arg(in.args, 1);
  const bool existing = !trimmedIn(cover, "id").empty();
  std::string text = (existing ? "Changed " : "Added ") + trimmedIn(cover, "description");
  const std::string expires = trimmedIn(cover, "expires_on");
  if (!expires.empty()) text += ", expiring " + data::formatDate(expires);
  return text;
}

std::optional<std::string> describeCoverRemoved(const DescribeInput&) {
  return "Took a guarantee or policy off a contract";
}

std::optional<std::string> describeAddVariation(const DescribeInput& in) {
  return "Proposed VO " + std::to_string(integerOf(in.result.value("number", json()), "number")) + " " +
         quoted(requiredText(in.result, "title"));
}

// The answer's "lines" is a count here, not the rows themselves. The answer must be a JSON object,
// since value() throws on other kinds.
std::optional<std::string> describeSaveVariation(const DescribeInput& in) {
  return "Priced VO " + std::to_string(integerOf(in.result.value("number", json()), "number")) + " " +
         quoted(requiredText(in.result, "title")) + " in " +
         plural(integerOf(in.result.value("lines", json()), "lines"), "line");
}

// Both later arguments are checked for being text before they are read, because get<std::string>()
// throws otherwise. With "approved" and " Engineer " the text is "Marked a variation approved by
// Engineer"; a blank or missing name drops the "by" part.
std::optional<std::string> describeDecideVariation(const DescribeInput& in) {
  const json& decision = arg(in.args, 1);
  std::string text = "Marked a variation " + (decision.is_string() ? decision.get<std::string>() : std::string());
  const json& by = arg(in.args, 2);
  if (by.is_string() && !base::trimmed(by.get<std::string>()).empty())
    text += " by " + base::trimmed(by.get<std::string>());
  return text;
}

// The id typed in the request decides between "Changed" and "Let", as the answer is read only for
// the number, title and sum.
std::optional<std::string> describeSubcontract(const DescribeInput& in) {
  const bool existing = !trimmedIn(arg(in.args, 0), "id").empty();
  return std::string(existing ? "Changed SC " : "Let SC ") +
         std::to_string(integerOf(in.result.value("number", json()), "number")) + " " +
         quoted(requiredText(in.result, "title")) + " for " +
         auditMoney(in, integerOf(in.result.value("sumMinor", json()), "sumMinor"));
}

std::optional<std::string> describeClearance(const DescribeInput& in) {
  const json& given = arg(in.args, 0);
  // The object test comes first because value() throws on anything else; a non-object then counts
  // as not "never". When "never" is set it wins, and any "to" date sent along is ignored.
  if (truthy(given.is_object() ? given.value("never", json()) : json())) {
    return "Recorded that a subcontractor holds no tax clearance";
  }
  std::string text = "Recorded a subcontractor's tax clearance";
  const std::string to = trimmedIn(given, "to");
  if (!to.empty()) text += " to " + data::formatDate(to);
  return text;
}

// Net and gross are shown every time, the two deductions only when they aren't zero. With
// grossMinor 100000, whtMinor 5000, retentionMinor 0 and netMinor 95000, the sentence gives the
// net, the gross and the withholding, and says nothing of retention.
std::optional<std::string> describePayment(const DescribeInput& in) {
  const auto field = [&](const char* key) { return integerOf(in.result.value(key, json()), key); };
  std::string text = "Paid a subcontractor " + auditMoney(in, field("netMinor")) + " for work of " +
                     auditMoney(in, field("grossMinor"));
  if (field("whtMinor") != 0) text += ", withholding " + auditMoney(in, field("whtMinor"));
  if (field("retentionMinor") != 0) text += ", retention " + auditMoney(in, field("retentionMinor"));
  return text;
}

}  // namespace kestro::contracting::contract_texts
