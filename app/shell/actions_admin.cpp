// The store actions of the Business Settings screen's branch and banking details. A banking
// block or a branch is always the open business's: an id of another business's record is
// refused, never taken over.
#include "app/shell/actions_admin.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/data/core_repository.h"
#include "app/data/ids.h"
#include "app/shell/business_settings.h"
#include "app/state/audit.h"
#include "base/text.h"

namespace kestro::shell {

using nlohmann::json;

namespace admin_actions_detail {

// Gives back a reference that outlives the call: either the first element of the caller's own
// `args` or the static null value. Building the null on the spot would leave callers that keep the
// result by reference, as the save actions do, with a dangling one.
const json& firstArg(const json& args) {
  static const json none;
  return args.is_array() && !args.empty() ? args[0] : none;
}

// A missing key, a value that isn't a string and an `object` that isn't an object all read as "".
// A caller that must tell "left out" from "sent empty" has to test `contains` first, as
// saveBranchAction does.
std::string textOf(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>()
                                                                                : std::string();
}

// Nobody logged in gives nullopt, so the trail entry is written without a person.
std::optional<std::string> staffIdOf(const state::StoreState& st) {
  return st.currentStaff ? std::optional(st.currentStaff->id) : std::nullopt;
}

// The block's heading in quotation marks and, when it names one, its bank: "Banking Details" at CBZ.
std::string blockName(const std::string& heading, const data::OptText& bank) {
  std::string out = "\"" + heading + "\"";
  // A bank name of blanks alone counts as none, so the name never ends in a bare " at ".
  if (bank && !base::trim(*bank).empty()) out += " at " + base::trimmed(*bank);
  return out;
}

}  // namespace admin_actions_detail

json saveBranchAction(state::Store& store, const json& args) {
  using namespace admin_actions_detail;
  const auto st = store.state();
  if (!st->ctx) return nullptr;
  const auto& stored = st->loaded().branch;
  // `stored` is dereferenced from here on, so this call must not return when no branch is loaded.
  if (!stored) state::refuseWithoutBusiness();
  const json& given = firstArg(args);
  if (!given.is_object()) throw std::invalid_argument("Give the branch details to save.");
  // An id may be left out, which means the open branch; one that is given has to match it.
  if (!textOf(given, "id").empty() && textOf(given, "id") != stored->id) {
    throw std::invalid_argument("Those details are for another branch, so nothing was saved.");
  }
  // Starts from the stored branch, so a field the page leaves out keeps its value. With {name: "
  // Main "} the name becomes "Main" while address and timezone stay as they were.
  data::Branch next = *stored;
  if (given.contains("name")) next.name = base::trimmed(textOf(given, "name"));
  if (given.contains("address")) next.address = textOf(given, "address");
  // An empty timezone keeps the stored one, unlike an empty address, which clears the address.
  if (given.contains("timezone") && !textOf(given, "timezone").empty()) next.timezone = textOf(given, "timezone");
  // Tested after trimming, so a name of spaces is refused as well, before anything reaches the
  // database.
  if (next.name.empty()) throw std::invalid_argument("Give the branch a name.");
  data::CoreRepository(st->ctx->db()).updateBranch(next);
  store.call("reloadContext");
  return json{{"ok", true}};
}

json savePaymentDetailAction(state::Store& store, const json& args) {
  using namespace admin_actions_detail;
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  data::PaymentDetail d = paymentDetailFromJson(firstArg(args));
  if (!firstArg(args).is_object()) throw std::invalid_argument("Give the banking details to save.");
  // Set over whatever the page sent: the block is filed under the open business and saved as
  // active.
  d.businessId = *businessId;
  d.active = true;
  data::CoreRepository repos(st->ctx->db());
  std::optional<data::PaymentDetail> previous;
  if (!d.id.empty()) {
    // Looked up by id alone, without the business in the condition, so that a row held by another
    // business is found and refused. An id with no row at all passes and is saved as given.
    const auto row = st->ctx->db().queryOne("SELECT business_id FROM payment_detail WHERE id = ?1", {d.id});
    if (row && row->text("business_id") != *businessId) {
      throw std::invalid_argument("Those banking details belong to another business, so nothing was saved.");
    }
    // `previous` decides three things below: the place in the order, the trail's wording with the
    // old accounts, and whether the answer says changed or added.
    for (const auto& p : st->loaded().paymentDetails) {
      if (p.id == d.id) previous = p;
    }
  } else {
    d.id = data::newId();
  }
  const json& given = firstArg(args);
  if (previous) {
    // A changed block keeps its place, whatever sortOrder the page sent.
    d.sortOrder = previous->sortOrder;
  } else if (!(given.contains("sortOrder") && given["sortOrder"].is_number_integer())) {
    // Without a whole number from the page, a new block takes the count of loaded blocks: with
    // three placed 0, 1 and 2 it gets 3 and comes last.
    d.sortOrder = static_cast<std::int64_t>(st->loaded().paymentDetails.size());
  }
  repos.savePaymentDetail(d);

  state::LegacyAuditEntry entry;
  entry.action = "config_change";
  entry.entity = "payment_detail";
  entry.entityId = d.id;
  std::string detail = std::string(previous ? "Changed" : "Added") + " payment details " + blockName(d.heading, d.bankName) +
                       ": " + paymentAccountsText(d);
  if (previous) detail += " (was: " + paymentAccountsText(*previous) + ")";
  entry.detail = detail;
  state::writeLegacyAudit(st->ctx, businessId, staffIdOf(*st), entry, store.clock());
  store.call("reloadContext");
  return json{{"ok", true}, {"id", d.id}, {"message", previous ? "Payment details changed." : "Payment details added."}};
}

json retirePaymentDetailAction(state::Store& store, const json& args) {
  using namespace admin_actions_detail;
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  const json& given = firstArg(args);
  // Takes the id bare or inside an object; any other shape gives "" and is refused on the next
  // line.
  const std::string id = given.is_string() ? given.get<std::string>() : textOf(given, "id");
  if (id.empty()) throw std::invalid_argument("Choose the banking details to take off.");
  // Read before the block is retired, for the ownership test and for the heading and bank the
  // trail entry names.
  const auto row =
      st->ctx->db().queryOne("SELECT heading, bank_name, business_id FROM payment_detail WHERE id = ?1", {id});
  if (row && row->text("business_id") != *businessId) {
    throw std::invalid_argument("Those banking details belong to another business, so nothing was changed.");
  }
  if (row) data::CoreRepository(st->ctx->db()).retirePaymentDetail(id);

  state::LegacyAuditEntry entry;
  entry.action = "config_change";
  entry.entity = "payment_detail";
  entry.entityId = id;
  entry.detail = "Took payment details " + (row ? blockName(row->text("heading"), row->optText("bank_name")) : "\"" + id + "\"") +
                 " off every document. Kept on record.";
  state::writeLegacyAudit(st->ctx, businessId, staffIdOf(*st), entry, store.clock());
  // Comes after the write, so that the reloaded context is read from the changed table.
  store.call("reloadContext");
  return json{{"ok", true}, {"message", "Taken off every document. The record is kept."}};
}

}  // namespace kestro::shell
