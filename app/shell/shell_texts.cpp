/*
 * Builds the detail sentences of audit rows from an action's arguments and result. The set-up text
 * insists on its field, the backup text may answer none, and the data fix text is put together
 * from the kind of check and the counts.
 */
#include "app/shell/shell_texts.h"

#include <nlohmann/json.hpp>

#include "app/state/action_texts.h"
#include "base/text.h"

namespace kestro::shell {

using nlohmann::json;

std::optional<std::string> describeRunSetup(const state::DescribeInput& in) {
  const std::string name(base::trim(state::texts::requiredText(state::texts::arg(in.args, 0), "businessName")));
  // A name of blanks alone trims to nothing and counts as missing, just like one left out.
  if (name.empty()) state::texts::missing("business name");
  return "Set up " + name + " on this machine";
}

std::optional<std::string> describeAutomaticBackup(const state::DescribeInput& in) {
  // A result without a text `path` means no file to name, so no text is given.
  if (!in.result.is_object() || !in.result.contains("path") || !in.result["path"].is_string()) return std::nullopt;
  return "Automatic backup: " + in.result["path"].get<std::string>();
}

std::optional<std::string> describeApplyDataFix(const state::DescribeInput& in) {
  // Takes the first argument of a list, or the value itself when it is not a list with something
  // in it.
  const json& request = in.args.is_array() && !in.args.empty() ? in.args[0] : in.args;
  const std::string check = request.is_object() ? request.value("check", std::string()) : std::string();
  std::string what;
  if (check == "journal_day") what = "re-dated entries posted on the UTC day to the shop's day";
  if (check == "receipt_payments") what = "rebuilt the payments on unsent fiscal receipts so they add up to the total";
  if (check == "stock_quantity") what = "set stock quantities from their layers";
  if (check == "stock_books") what = "posted opening stock the books never took in to Inventory";
  if (check == "purchase_records")
    what = "corrected purchase records from their ledger entries and linked their suppliers";
  if (check == "input_vat") what = "moved VAT claimed without the supplier's VAT number into what it cost";
  if (check == "project_invoice") what = "linked projects to the invoices their estimates record";
  // The only check whose text names a record. `check` can be filled only when `request` is an
  // object, so reading `saleId` from it cannot meet another type.
  if (check == "sale_customer") {
    what = "put sale " + state::texts::shortId(request.value("saleId", std::string())) + " on a customer's account";
  }
  // A check with no sentence above is shown by its own name, so a new one still leaves a readable
  // row.
  if (what.empty()) what = check;
  const std::int64_t fixed = in.result.is_object() ? in.result.value("fixed", std::int64_t{0}) : 0;
  const std::int64_t skipped = in.result.is_object() ? in.result.value("skipped", std::int64_t{0}) : 0;
  // For `stock_quantity` with 3 fixed and 1 skipped: "Data health: set stock quantities from their
  // layers; 3 corrected, 1 left for a person. Each is in the corrections log." With none skipped
  // the middle part is dropped.
  std::string text = "Data health: " + what + "; " + std::to_string(fixed) + " corrected";
  if (skipped > 0) text += ", " + std::to_string(skipped) + " left for a person";
  return text + ". Each is in the corrections log.";
}

}  // namespace kestro::shell
