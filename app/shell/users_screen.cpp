/*
 * Builds the users list and the form for adding or changing a person, as JSON with all its
 * wording. `usersScreenView` makes the rows and a blank new person, and adds the form when the
 * page sends back a person being edited. `editorView` works the whole form out again from that
 * person and the PIN typed so far, including the cleaned record to save and whether saving is
 * allowed. Nothing is stored here.
 */
#include "app/shell/users_screen.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/data/ids.h"
#include "app/data/permissions.h"
#include "app/state/view.h"
#include "base/text.h"

namespace kestro::shell {

using nlohmann::json;

namespace users_screen_detail {

std::string textAt(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>()
                                                                                : std::string();
}

json keysJson(data::PermissionMask mask) {
  json out = json::array();
  for (const auto& k : data::keysOf(mask)) out.push_back(k);
  return out;
}

// An unknown or empty role becomes cashier, so a damaged value cannot give anyone the access of a
// manager or owner.
std::string validRole(const std::string& role) {
  return role == "owner" || role == "manager" || role == "cashier" ? role : std::string("cashier");
}

json editorView(const json& editing, const std::string& typedPin) {
  const bool isNew = editing.value("isNew", false) == true;
  const std::string role = validRole(textAt(editing, "role"));
  const bool owner = role == "owner";
  const json& permissions = editing.contains("permissions") ? editing["permissions"] : json(nullptr);
  // Having a list at all makes the access individual: an empty list means no permissions, while
  // null means the role's defaults. An owner's list is ignored.
  const bool individual = !owner && permissions.is_array();
  std::vector<std::string> keys;
  if (individual) {
    for (const auto& k : permissions) {
      if (k.is_string()) keys.push_back(k.get<std::string>());
    }
  }
  const data::PermissionMask mask = data::maskOf(keys);
  const data::PermissionMask defaults = data::rolePermissions(role);

  json access;
  if (owner) {
    access = {{"kind", "owner"},
              {"text",
               "An owner always has everything. Somebody has to be able to put a mistake right, and with no server "
               "there would be no way back from an owner locked out of their own settings."}};
  } else if (!individual) {
    // Here `permissions` is what the button sets. Sent back in the edited person, the list of
    // defaults leads to the individual branch with the role's own boxes already ticked; the null
    // in that branch leads back here.
    access = {{"kind", "role"},
              {"text", "Follows the " + std::string(role) + " role. " + roleAreasText(role)},
              {"button", "Set them individually"},
              {"permissions", keysJson(defaults)}};
  } else {
    json boxes = json::array();
    for (const auto& p : data::PERMISSION_TEXTS) {
      const data::PermissionMask bit = data::permissionBit(p.key);
      const bool checked = (mask & bit) != 0;
      // Each box carries the complete list as it would be after a click, so the page needs no
      // knowledge of the mask. With a mask of 0101, the box for 0100 is ticked and toggles to
      // 0001; the box for 0010 is not and toggles to 0111.
      boxes.push_back({{"key", p.key},
                       {"label", p.label},
                       {"hint", p.hint},
                       {"checked", checked},
                       {"toggled", keysJson(static_cast<data::PermissionMask>(checked ? mask & ~bit : mask | bit))}});
    }
    access = {{"kind", "individual"},
              {"text",
               "Everything below the first needs \"Open the management area\" as well, because that is the door the "
               "rest are behind."},
              {"boxes", boxes},
              {"button", "Go back to the " + role + " defaults"},
              {"permissions", nullptr}};
  }

  // A new person's desk flag follows the role until it is chosen.
  const json& deskFlag = editing.contains("may_use_desk") ? editing["may_use_desk"] : json(nullptr);
  // An owner always may, whatever the flag says. Otherwise a true or false flag wins, and null
  // follows the role: true for a manager, false for a cashier.
  const bool desk = owner || (deskFlag.is_boolean() ? deskFlag.get<bool>() : role != "cashier");
  const std::string pin = pinAsTyped(typedPin);
  const std::string name(base::trim(textAt(editing, "name")));
  // A new person needs at least four digits. For an existing one an empty PIN is accepted and
  // means no change, but "12" blocks saving, so a half-typed PIN is not taken as no change.
  const bool pinOk = isNew ? pin.size() >= 4 : (pin.empty() || pin.size() >= 4);
  // Only an explicit false disables a person; a missing or null flag counts as active.
  const bool active = !editing.contains("active") || editing["active"] != false;

  // The record to save holds the cleaned values, not those sent: a trimmed name, a known role, and
  // null permissions unless they are individual. A list left over from before somebody was made an
  // owner is therefore dropped.
  json person = {{"id", textAt(editing, "id")},
                 {"name", name},
                 {"role", role},
                 {"active", isNew ? true : active},
                 {"permissions", individual ? keysJson(mask) : json(nullptr)},
                 {"may_use_desk", desk}};
  // `canSave` needs a name that is more than blanks and an acceptable PIN. `pinToSend` is null
  // when no digit was typed, which keeps "no new PIN" apart from an empty one.
  return {{"title", isNew ? "Add user" : "Edit user"},
          {"isNew", isNew},
          {"close", "Close"},
          {"nameLabel", "Name"},
          {"roleLabel", "Role"},
          {"roles", json::array({{{"value", "cashier"}, {"label", "Cashier - ring up sales, standard returns"}},
                                 {{"value", "manager"}, {"label", "Manager - voids, discounts, price overrides, reports"}},
                                 {{"value", "owner"}, {"label", "Owner - full access incl. settings"}}})},
          {"role", role},
          {"accessHeading", "What this user can do"},
          {"access", access},
          {"deskLabel", "May log in at a desk"},
          {"desk", desk},
          {"deskLocked", owner},
          {"deskLockedText", owner ? json("An owner always may.") : json(nullptr)},
          {"deskHint",
           "A desk is a back office machine. It opens straight into the management area, never the till. This does not "
           "change logging in at the counter."},
          {"pinLabel", isNew ? "PIN (min 4 digits)" : "Reset PIN (leave blank to keep)"},
          {"pin", pin},
          // What the answer was asked for: until the answer to the latest keystroke arrives, the
          // page goes on showing what was typed rather than this older answer's copy of it.
          {"pinAsked", typedPin},
          {"activeLabel", isNew ? json(nullptr) : json("Active")},
          {"active", isNew ? true : active},
          {"cancel", "Cancel"},
          {"save", "Save"},
          {"canSave", !name.empty() && pinOk},
          {"person", person},
          {"pinToSend", pin.empty() ? json(nullptr) : json(pin)}};
}

}  // namespace users_screen_detail

using namespace users_screen_detail;

std::string accessSummary(const data::Staff& p) {
  return data::hasOwnPermissions(p) ? "Set individually" : "Follows the role";
}

// Follows the same rule as the form: an owner shows "Yes" even with the flag off.
std::string deskSummary(const data::Staff& p) { return p.role == "owner" || p.mayUseDesk ? "Yes" : "No"; }

std::string roleAreasText(std::string_view role) {
  const data::PermissionMask defaults = data::rolePermissions(role);
  // No default areas gets its own sentence instead of "0 of" the total; otherwise the text counts
  // the role's areas against all there are, such as "5 of 12 areas."
  if (defaults == 0) return "The till only: no management area at all.";
  return std::to_string(data::keysOf(defaults).size()) + " of " + std::to_string(data::PERMISSION_TEXTS.size()) +
         " areas.";
}

// Keeps the first six digits and drops everything else without complaint: "12a34567" becomes
// "123456".
std::string pinAsTyped(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    if (c >= '0' && c <= '9' && out.size() < 6) out += c;
  }
  return out;
}

json usersScreenView(const state::StoreState& st, const json& args) {
  const auto& loaded = st.loaded();
  const std::vector<data::Staff>& people = loaded.allStaff;  // by name
  json rows = json::array();
  for (const auto& p : people) {
    // `record` carries the person's own fields beside the display texts, since a label such as
    // "Follows the role" cannot be turned back into what it was made from.
    rows.push_back({{"id", p.id},
                    {"name", p.name},
                    {"role", roleLabel(p.role)},
                    {"access", accessSummary(p)},
                    {"desk", deskSummary(p)},
                    {"status", p.active ? "Active" : "Disabled"},
                    {"record", state::staffView(p)}});
  }
  const std::string businessId = st.businessId().value_or("");
  // `newPerson` gets a fresh id on every call. The form takes the id from the person being edited
  // and not from here, so the page has to keep the blank it started with for the id to stay the
  // same while typing. Its null `may_use_desk` lets the desk flag follow the role.
  json view = {{"heading", "Users"},
               {"add", "+ Add user"},
               {"columns", json::array({"Name", "Role", "Access", "Desk", "Status"})},
               {"edit", "Edit"},
               {"history", "History"},
               {"rows", rows},
               {"empty", "No users yet."},
               {"newPerson",
                {{"id", data::newId()},
                 {"business_id", businessId},
                 {"name", ""},
                 {"role", "cashier"},
                 {"active", true},
                 {"permissions", nullptr},
                 {"may_use_desk", nullptr},
                 {"isNew", true}}},
               {"editor", nullptr}};
  // The form stays null unless an object is being edited, so the plain list is answered without
  // one.
  if (args.is_object() && args.contains("editing") && args["editing"].is_object()) {
    view["editor"] = editorView(args["editing"], textAt(args, "pin"));
  }
  return view;
}

}  // namespace kestro::shell
