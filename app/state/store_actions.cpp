// The store's own actions: start-up and the context, logging in and out, approvals, the desk
// lockout notices, the free-form audit entry and saving a person.
#include <algorithm>
#include <stdexcept>

#include "app/data/core_repository.h"
#include "app/data/text_input.h"
#include "app/state/action_texts.h"
#include "app/state/audit.h"
#include "app/state/catalogue.h"
#include "app/state/rules.h"
#include "app/state/login.h"
#include "app/state/pins.h"
#include "app/state/store.h"
#include "app/state/view.h"
#include "base/text.h"

namespace kestro::state {

using nlohmann::json;

namespace {

const json& storeArg(const json& args, std::size_t i) {
  static const json none;
  return i < args.size() ? args[i] : none;
}

std::string storeTextArg(const json& args, std::size_t i) {
  const json& v = storeArg(args, i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> storeActionsOptText(const json& object, const char* key) {
  if (object.is_object() && object.contains(key) && object[key].is_string()) return object[key].get<std::string>();
  return std::nullopt;
}

bool flag(const json& object, const char* key, bool otherwise) {
  if (!object.is_object() || !object.contains(key)) return otherwise;
  const json& v = object[key];
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() == 1;
  if (v.is_string()) return v.get<std::string>() == "1";
  return otherwise;
}

// --- saveStaff ---

inline constexpr std::string_view PIN_FORM = "A PIN is 4 to 6 digits.";
inline constexpr std::string_view NEW_PERSON_NEEDS_PIN = "A new user needs a PIN of 4 to 6 digits.";
inline constexpr std::string_view ALWAYS_AN_ACTIVE_OWNER =
    "There must always be an active owner. Make someone else an owner first.";
inline constexpr std::string_view ONLY_AN_OWNER_CHANGES_AN_OWNER =
    "Only an owner can add an owner, change one or give one a new PIN.";

bool isPinForm(std::string_view pin) {
  return pin.size() >= 4 && pin.size() <= 6 &&
         std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The person as the Users screen sends it. The business is the store's, whatever was sent,
// and an owner never keeps an individual list.
data::Staff staffFrom(const json& person, const std::string& businessId) {
  if (!person.is_object()) throw std::invalid_argument("Choose the user to save.");
  data::Staff s;
  s.id = storeActionsOptText(person, "id").value_or("");
  if (s.id.empty()) throw std::invalid_argument("Choose the user to save.");
  s.businessId = businessId;
  s.name = base::trimmed(storeActionsOptText(person, "name").value_or(""));
  if (s.name.empty()) throw std::invalid_argument("Give the user a name.");
  data::requireText("user's name", s.name);
  s.role = storeActionsOptText(person, "role").value_or("");
  if (s.role != "cashier" && s.role != "manager" && s.role != "owner") {
    throw std::invalid_argument("Choose the user's role: cashier, manager or owner.");
  }
  s.active = flag(person, "active", true);
  if (s.role != "owner" && person.contains("permissions") && person["permissions"].is_array()) {
    std::vector<std::string> keys;
    for (const auto& k : person["permissions"]) {
      if (k.is_string()) keys.push_back(k.get<std::string>());
    }
    s.permissions = data::keysOf(data::maskOf(keys));
  }
  s.mayUseDesk = s.role == "owner" || flag(person, "may_use_desk", s.role != "cashier");
  return s;
}

json saveStaff(Store& store, const json& args) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) refuseWithoutBusiness();
  data::Staff person = staffFrom(storeArg(args, 0), *businessId);
  const json& pinArg = storeArg(args, 1);
  std::optional<std::string> pin;
  if (pinArg.is_string() && !pinArg.get<std::string>().empty()) pin = pinArg.get<std::string>();
  if (pin && !isPinForm(*pin)) throw std::invalid_argument(std::string(PIN_FORM));
  // A PIN is how the till knows who approves: one two people hold would let either act in the
  // other's name. Checked against the stored people (not the loaded list, which may lag), before
  // the slow hash; the sentence names nobody.
  if (pin && pinTakenByAnother(data::CoreRepository(st->ctx->db()).listStaff(*businessId), *pin, person.id)) {
    return json{{"ok", false}, {"error", std::string(PIN_TAKEN)}};
  }

  // The derivation is slow: done before the transaction, so the queue is not held for it.
  std::optional<std::string> pinHash;
  if (pin) pinHash = hashPin(*pin);

  const bool byOwner = st->currentStaff && st->currentStaff->role == "owner";
  std::optional<std::string_view> refusal;
  st->ctx->db().transaction([&](data::DbHandle& handle) {
    data::CoreRepository repos(handle);
    auto stored = repos.staffById(person.id);
    if (stored && stored->businessId != *businessId) throw std::invalid_argument("Choose the user to save.");
    // An owner holds everything, so only an owner may make one, change one or give one a PIN.
    if (!byOwner && (person.role == "owner" || (stored && stored->role == "owner"))) {
      refusal = ONLY_AN_OWNER_CHANGES_AN_OWNER;
      return;
    }
    // Counted inside the transaction, so two saves at once cannot both take the last owner away.
    const bool wasActiveOwner = stored && stored->role == "owner" && stored->active;
    if (wasActiveOwner && !(person.role == "owner" && person.active)) {
      const auto others = handle.queryOne(
          "SELECT COUNT(*) AS n FROM staff WHERE business_id = ?1 AND role = 'owner' AND active = 1 AND id <> ?2",
          {*businessId, person.id});
      if ((others ? others->integer("n") : 0) == 0) {
        refusal = ALWAYS_AN_ACTIVE_OWNER;
        return;
      }
    }
    if (stored) {
      repos.updateStaff(person);
      if (pinHash) repos.setStaffPin(person.id, *pinHash);
      return;
    }
    if (!pinHash) throw std::invalid_argument(std::string(NEW_PERSON_NEEDS_PIN));
    person.pinHash = *pinHash;
    repos.insertStaff(person);
  });
  if (refusal) return json{{"ok", false}, {"error", std::string(*refusal)}};
  store.call("reloadContext");
  return json{{"ok", true}};
}

// --- logAudit ---

inline constexpr std::string_view APPROVER_FROM_PIN_ONLY =
    "Who approved is taken from the approver's PIN typed for this entry, never from a name.";

// A free-form entry in the name of the person logged in. An approver is never taken from the
// caller: it is the person whose PIN (`approverPin`) this very call finds, or nobody.
json logAudit(Store& store, const json& args) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return nullptr;
  // A desk session writes in somebody's name or not at all.
  if (st->isDesk() && !st->currentStaff) throw NotAllowedHere("logAudit", std::string(LOG_IN_FIRST));
  const json& given = storeArg(args, 0);
  if (given.is_object() && given.contains("approvedById")) {
    throw std::invalid_argument(std::string(APPROVER_FROM_PIN_ONLY));
  }
  LegacyAuditEntry entry;
  entry.action = base::trimmed(storeActionsOptText(given, "action").value_or(""));
  if (entry.action.empty()) throw std::invalid_argument("An audit entry needs an action.");
  entry.entity = storeActionsOptText(given, "entity");
  entry.entityId = storeActionsOptText(given, "entityId");
  entry.detail = storeActionsOptText(given, "detail");
  if (given.is_object() && given.contains("changes") && given["changes"].is_array()) {
    entry.changes = parseAuditChanges(given["changes"].dump());
  }
  if (auto pin = storeActionsOptText(given, "approverPin"); pin && !pin->empty()) {
    auto approver = findApprover(store, st->loaded().allStaff, *pin);
    if (!approver) return {{"ok", false}, {"error", std::string(NOT_A_VALID_APPROVER_PIN)}};
    entry.approvedById = approver->id;
  }
  writeLegacyAudit(st->ctx, businessId,
                   st->currentStaff ? std::optional<std::string>(st->currentStaff->id) : std::nullopt, entry,
                   store.clock());
  return nullptr;
}

// Whose record the trail pictures for saveStaff.
constexpr AuditEntity STAFF_BY_ID{"staff", "", EntityIdFrom::FirstArgId};

void contributeStoreActions(ModuleBuilder& m) {
  using namespace rules;
  m.action({"init", anywhere(), read()}, [](Store& s, const json&) {
    s.init();
    return json(nullptr);
  });
  m.action({"reloadContext", anywhere(), read()}, [](Store& s, const json&) {
    s.reloadContext();
    return json(nullptr);
  });
  m.action({"refreshInventory", anywhere(), read()}, [](Store& s, const json&) {
    s.refreshInventory();
    return json(nullptr);
  });
  m.action({"login", anywhere(),
            record("people", "Logged in")
                .describedBy(texts::describeLogin)
                .inNameOfPersonAfter()
                .failuresReportedBySelf()},
           [](Store& s, const json& args) { return login(s, storeTextArg(args, 0), storeTextArg(args, 1)); });
  m.action({"logout", anywhere(), record("people", "Logged out").describedBy(texts::describeLogout)},
           [](Store& s, const json&) {
             logout(s);
             return json(nullptr);
           });
  m.action({"verifyManager", selling(), read()}, [](Store& s, const json& args) {
    auto approver = verifyManager(s, storeTextArg(args, 0));
    return approver ? staffView(*approver) : json(nullptr);
  });
  m.action(
      {"deskLockoutNotices", management(P("settings")), read()},
      [](Store& s, const json&) {
        json out = json::array();
        for (const auto& l : deskLockoutNotices(s)) out.push_back(lockoutView(l));
        return out;
      },
      AtCounter::SameAsManagement);
  m.action(
      {"dismissDeskLockoutNotices", management(P("settings")),
       record("people", "Lockout notices dismissed").describedBy(texts::describeDismissLockouts)},
      [](Store& s, const json&) {
        dismissDeskLockoutNotices(s);
        return json(nullptr);
      },
      AtCounter::SameAsManagement);
  m.action({"logAudit", anywhere(), read()}, logAudit);
  // Logging out with nobody logged in changes nothing.
  for (std::string_view name : {"init", "login", "logout"}) m.admitBeforeLogin(name);
  m.action({"saveStaff", management(P("settings")),
            record("people", "User saved").pictures(STAFF_BY_ID).describedBy(texts::describeSaveStaff)},
           saveStaff, AtCounter::SameAsManagement);
}

}  // namespace

const Module& storeModule() {
  static const Module module{"store", contributeStoreActions};
  return module;
}

}  // namespace kestro::state
