#include "app/state/login.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/data/core_repository.h"
#include "app/data/ids.h"
#include "app/state/audit.h"
#include "app/state/pin_tries.h"
#include "app/state/pins.h"
#include "app/state/store.h"
#include "app/state/catalogue.h"
#include "base/clock.h"

namespace kestro::state {

using nlohmann::json;

std::string lockoutText(std::int64_t lockedUntilMs) {
  const std::time_t seconds = static_cast<std::time_t>(lockedUntilMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", local.tm_hour, local.tm_min);
  return std::string("Too many wrong PINs at a desk. Try again after ") + time + ", or log in at the counter.";
}

std::string wrongDeskPinText(std::int64_t triesLeft) {
  return "Incorrect PIN. " + std::to_string(triesLeft) + (triesLeft == 1 ? " try" : " tries") +
         " left at a desk before a " + std::to_string(DESK_LOCKOUT_MINUTES) + " minute lockout.";
}

PinWait::PinWait(std::int64_t waitMs) : std::runtime_error(pinWaitText(waitMs)), waitMs_(waitMs) {}

namespace {

json loginRefused(std::string_view reason) { return {{"ok", false}, {"reason", std::string(reason)}}; }

void logIn(Store& store, const data::Staff& person) {
  store.setState([&](StoreState& s) { s.currentStaff = person; });
}

// The person's own shift left open on this till (by a logout or a lock) is taken up again, so
// a login never leaves a second open row behind the first.
void resumeOwnShift(Store& store, const data::Staff& person) {
  const auto st = store.state();
  if (!st->ctx) return;
  std::string tillId;
  if (st->loaded().till) tillId = st->loaded().till->till.id;
  if (tillId.empty() && st->ctx->existing) tillId = st->ctx->existing->tillId;
  if (tillId.empty()) return;
  const auto open = data::CoreRepository(st->ctx->db()).openShiftOf(tillId, person.id);
  if (!open) return;
  store.setState([&](StoreState& s) { s.shift = ShiftInStore{open->id, open->openedAt, open->openingFloat}; });
}

struct CounterPinCheck {
  bool right = false;
  std::int64_t waitMs = 0;  // above 0: not checked, the wait is still running
};

// One PIN check at the counter under the wait of `key`. The checks run one at a time, and the
// record is read and written around each, so no try is checked before its wait is over.
CounterPinCheck checkCounterPin(Store& store, const std::string& key, const std::function<bool()>& verify) {
  std::lock_guard lock(store.pinChecks());
  if (const std::int64_t wait = pinWaitMs(*store.state(), key, store.clock().now())) return {false, wait};
  const bool right = verify();
  const std::int64_t now = store.clock().now();
  store.setState([&](StoreState& s) {
    if (right) {
      if (auto it = s.pinTries.find(key); it != s.pinTries.end()) s.pinTries.erase(it);
    } else {
      s.pinTries[key] = afterWrongPin(s.pinTries[key], now);
    }
  });
  return {right, 0};
}

// The trail's row of a wrong PIN at the counter: refused, in the name given, never the PIN.
void recordWrongPin(Store& store, const std::optional<std::string>& staffId, const std::optional<std::string>& entityId,
                    std::string detail) {
  const auto st = store.state();
  LegacyAuditEntry entry;
  entry.action = "login_failed";
  if (entityId) {
    entry.entity = "staff";
    entry.entityId = entityId;
  }
  entry.detail = std::move(detail);
  entry.outcome = "refused";
  writeLegacyAudit(st->ctx, st->businessId(), staffId, entry, store.clock());
}

// Manager and owner PINs tried from one desk: five wrong in a row stop that desk's PIN checks
// for fifteen minutes. A person's own lockout cannot guard these (the PIN names nobody until it
// matches), so the count is the desk's, for the life of the program; the checks of one desk run
// one at a time so tries sent side by side cannot slip past the count.
struct DeskApprovalTries {
  std::mutex mutex;
  std::int64_t wrongInARow = 0;
  std::int64_t blockedUntilMs = 0;
};

std::shared_ptr<DeskApprovalTries> deskApprovalTries(const std::string& deskId) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<DeskApprovalTries>> byDesk;
  std::lock_guard lock(mutex);
  auto& tries = byDesk[deskId];
  if (!tries) tries = std::make_shared<DeskApprovalTries>();
  return tries;
}

std::string localClockTime(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", local.tm_hour, local.tm_min);
  return time;
}

json refusedForWait(std::int64_t waitMs) {
  json answer = loginRefused(pinWaitText(waitMs));
  answer["waitSeconds"] = pinWaitSeconds(waitMs);
  return answer;
}

}  // namespace

json login(Store& store, const std::string& staffId, const std::string& pin) {
  const auto st = store.state();
  const data::Staff* person = nullptr;
  for (const auto& s : st->loaded().staff) {
    if (s.id == staffId) person = &s;
  }
  if (person == nullptr) return loginRefused(CHOOSE_WHO_YOU_ARE);

  if (!st->isDesk()) {
    const auto check =
        checkCounterPin(store, loginPinKey(person->id), [&] { return verifyPin(pin, person->pinHash); });
    if (check.waitMs > 0) return refusedForWait(check.waitMs);
    if (!check.right) {
      recordWrongPin(store, person->id, person->id, "Wrong PIN at the counter");
      return loginRefused(INCORRECT_PIN);
    }
    logIn(store, *person);
    resumeOwnShift(store, *person);
    return {{"ok", true}};
  }

  if (person->role != "owner" && !person->mayUseDesk) return loginRefused(NOT_SET_UP_FOR_DESKS);
  const auto businessId = st->businessId();
  if (!st->ctx || !st->loaded().business || !businessId) return loginRefused(DESK_STILL_STARTING);

  const std::int64_t now = store.clock().now();
  const auto lockedUntilMs = [&](const data::DeskFailures& f) -> std::optional<std::int64_t> {
    if (!f.lockedUntil) return std::nullopt;
    if (auto until = base::instantMillis(*f.lockedUntil); until && *until > now) return until;
    return std::nullopt;
  };
  // A quick answer while a lockout runs, without spending a PIN check on it.
  if (auto until = lockedUntilMs(data::CoreRepository(st->ctx->db()).deskFailures(person->id))) return loginRefused(lockoutText(*until));

  // The PIN check is slow, so it runs outside any transaction; what it leads to is decided
  // inside one, on the record as it is then. Desks entering PINs for the same person at once
  // would otherwise each count from the same starting value (and grant extra tries), or a
  // right PIN could wipe out a lockout another desk has just begun.
  const bool rightPin = verifyPin(pin, person->pinHash);

  struct Outcome {
    std::optional<std::int64_t> alreadyLockedUntil;
    std::int64_t count = 0;
    bool lockout = false;
    std::int64_t lockedUntil = 0;
  };
  const Outcome outcome = st->ctx->db().transaction([&](data::DbHandle& handle) {
    data::CoreRepository repos(handle);
    Outcome o;
    const data::DeskFailures failures = repos.deskFailures(person->id);
    if (auto until = lockedUntilMs(failures)) {
      o.alreadyLockedUntil = until;
      return o;
    }
    if (rightPin) {
      if (failures.failures > 0) repos.saveDeskFailures(person->id, data::NO_DESK_FAILURES);
      return o;
    }
    o.count = failures.failures + 1;
    o.lockout = o.count >= DESK_PIN_TRIES;
    data::DeskFailures next = failures;
    if (o.lockout) {
      o.lockedUntil = now + DESK_LOCKOUT_MINUTES * 60 * 1000;
      next = {0, base::toIsoInstant(o.lockedUntil)};
    } else {
      next.failures = o.count;
    }
    repos.saveDeskFailures(person->id, next);
    if (o.lockout) {
      repos.recordDeskLockout({data::newId(), *businessId, person->id, base::toIsoInstant(now), *next.lockedUntil});
    }
    return o;
  });
  if (outcome.alreadyLockedUntil) return loginRefused(lockoutText(*outcome.alreadyLockedUntil));
  if (rightPin) {
    logIn(store, *person);
    return {{"ok", true}};
  }
  const bool lockout = outcome.lockout;
  const std::int64_t count = outcome.count;
  const std::int64_t lockedUntil = outcome.lockedUntil;

  LegacyAuditEntry entry;
  entry.action = lockout ? "desk_lockout" : "login_failed";
  entry.entity = "staff";
  entry.entityId = person->id;
  entry.detail = lockout ? "Locked out of desks until " + base::toIsoInstant(lockedUntil) + " after " +
                               std::to_string(DESK_PIN_TRIES) + " wrong PINs"
                         : "Wrong PIN at a desk";
  writeLegacyAudit(st->ctx, businessId, person->id, entry, store.clock());

  return loginRefused(lockout ? lockoutText(lockedUntil) : wrongDeskPinText(DESK_PIN_TRIES - count));
}

void logout(Store& store) {
  const auto& atLogout = store.catalogue().logoutSteps();
  store.setState([&](StoreState& s) {
    s.currentStaff.reset();
    s.shift.reset();
    s.shiftJustClosed.reset();
    for (const StateEdit& edit : atLogout) edit(s);
  });
}

std::string deskApprovalBlockedText(std::int64_t blockedUntilMs) {
  return "Too many wrong manager or owner PINs at this desk. Try again after " + localClockTime(blockedUntilMs) +
         ", or approve at the counter.";
}

void recordSharedPin(data::DbHandle& db, const std::vector<data::Staff>& holders, std::int64_t nowMs) {
  const std::string at = base::toIsoInstant(nowMs);
  db.transaction([&](data::DbHandle& tx) {
    for (const auto& person : holders) {
      json with = json::array();
      for (const auto& other : holders) {
        if (other.id != person.id) with.push_back(other.id);
      }
      const json value = {{"salt", pinSalt(person.pinHash)}, {"with", std::move(with)}};
      tx.run(
          "INSERT INTO staff_setting (staff_id, key, value, updated_at) VALUES (?1, ?2, ?3, ?4) "
          "ON CONFLICT (staff_id, key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
          {person.id, std::string(SHARED_PIN_SETTING), value.dump(), at});
    }
  });
}

std::vector<SharedPinHolder> sharedPins(data::DbHandle& db, const std::string& businessId) {
  struct Noted {
    std::string name;
    std::vector<std::string> with;
  };
  std::map<std::string, Noted> noted;  // by id: the active people whose PIN is unchanged since
  std::vector<std::string> order;      // by name
  for (const auto& r : db.query("SELECT s.id, s.name, s.pin_hash, x.value FROM staff_setting x "
                                "JOIN staff s ON s.id = x.staff_id "
                                "WHERE x.key = ?1 AND s.business_id = ?2 AND s.active = 1 ORDER BY s.name, s.id",
                                {std::string(SHARED_PIN_SETTING), businessId})) {
    const json value = json::parse(r.text("value"), nullptr, false);
    if (!value.is_object() || !value.contains("salt") || !value["salt"].is_string()) continue;
    if (value["salt"].get<std::string>() != pinSalt(r.text("pin_hash"))) continue;
    Noted n{r.text("name"), {}};
    if (value.contains("with") && value["with"].is_array()) {
      for (const auto& id : value["with"]) {
        if (id.is_string()) n.with.push_back(id.get<std::string>());
      }
    }
    order.push_back(r.text("id"));
    noted.emplace(r.text("id"), std::move(n));
  }
  // A person is listed while somebody they were found sharing with still holds the same PIN too.
  std::vector<SharedPinHolder> out;
  for (const auto& id : order) {
    SharedPinHolder holder{id, noted[id].name, {}};
    for (const auto& other : noted[id].with) {
      const auto it = noted.find(other);
      if (it == noted.end()) continue;
      const auto& back = it->second.with;
      if (std::find(back.begin(), back.end(), id) != back.end()) holder.sharesWith.push_back(it->second.name);
    }
    if (!holder.sharesWith.empty()) out.push_back(std::move(holder));
  }
  return out;
}

namespace {

// The approval's match, with a PIN more than one person holds kept for Data Health. Keeping it
// is no reason to refuse the approval any other way than a wrong PIN is refused.
ApprovalPinMatch matchAndKeepShared(Store& store, const StoreState& st, const std::vector<data::Staff>& staff,
                                    const std::string& pin) {
  ApprovalPinMatch match = matchApprovalPin(staff, pin);
  if (match.holders.size() > 1 && st.ctx) {
    try {
      recordSharedPin(st.ctx->db(), match.holders, store.clock().now());
    } catch (const std::exception& e) {
      std::cerr << "A PIN held by more than one person could not be noted for Data Health: " << e.what() << '\n';
    }
  }
  return match;
}

std::string wrongApprovalText(const ApprovalPinMatch& match, std::string_view where) {
  if (match.holders.size() > 1) {
    return "A manager or owner PIN that more than one person holds was refused for an approval " + std::string(where);
  }
  return "Wrong manager or owner PIN for an approval " + std::string(where);
}

}  // namespace

std::optional<data::Staff> findApprover(Store& store, const std::vector<data::Staff>& staff, const std::string& pin) {
  const auto st = store.state();
  if (pin.empty()) return approverByPin(staff, pin);
  if (st->isDesk()) {
    // The desk's own store has no database: the counter checks the PIN in the desk's session.
    if (!st->ctx || !st->ctx->device) return approverByPin(staff, pin);
    const auto tries = deskApprovalTries(*st->ctx->device);
    std::lock_guard lock(tries->mutex);
    const std::int64_t now = store.clock().now();
    if (tries->blockedUntilMs > now) throw std::runtime_error(deskApprovalBlockedText(tries->blockedUntilMs));
    const ApprovalPinMatch match = matchAndKeepShared(store, *st, staff, pin);
    if (match.approver) {
      tries->wrongInARow = 0;
      return match.approver;
    }
    if (++tries->wrongInARow >= DESK_PIN_TRIES) {
      tries->wrongInARow = 0;
      tries->blockedUntilMs = now + DESK_LOCKOUT_MINUTES * 60 * 1000;
    }
    const auto& who = st->currentStaff;
    recordWrongPin(store, who ? std::optional<std::string>(who->id) : std::nullopt, std::nullopt,
                   wrongApprovalText(match, "at a desk"));
    return std::nullopt;
  }
  ApprovalPinMatch match;
  const auto check = checkCounterPin(store, std::string(APPROVAL_PIN_KEY), [&] {
    match = matchAndKeepShared(store, *st, staff, pin);
    return match.approver.has_value();
  });
  if (check.waitMs > 0) throw PinWait(check.waitMs);
  if (!check.right) {
    const auto& who = st->currentStaff;
    recordWrongPin(store, who ? std::optional<std::string>(who->id) : std::nullopt, std::nullopt,
                   wrongApprovalText(match, "at the counter"));
  }
  return match.approver;
}

std::optional<data::Staff> verifyManager(Store& store, const std::string& pin) {
  return findApprover(store, store.state()->loaded().allStaff, pin);
}

std::vector<data::UnseenDeskLockout> deskLockoutNotices(Store& store) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return {};
  return data::CoreRepository(st->ctx->db()).unseenDeskLockouts(*businessId);
}

void dismissDeskLockoutNotices(Store& store) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return;
  data::CoreRepository(st->ctx->db()).markDeskLockoutsSeen(*businessId, base::toIsoInstant(store.clock().now()));
}

}  // namespace kestro::state
