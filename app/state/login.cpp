#include "app/state/login.h"

#include <time.h>

#include <cstdio>

#include "app/data/ids.h"
#include "app/data/instants.h"
#include "app/state/audit.h"
#include "app/state/pins.h"
#include "app/state/store.h"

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

namespace {

json refused(std::string_view reason) { return {{"ok", false}, {"reason", std::string(reason)}}; }

void logIn(Store& store, const data::Staff& person) {
  store.setState([&](StoreState& s) { s.currentStaff = person; });
}

}  // namespace

json login(Store& store, const std::string& staffId, const std::string& pin) {
  const auto st = store.state();
  const data::Staff* person = nullptr;
  for (const auto& s : st->loaded().staff) {
    if (s.id == staffId) person = &s;
  }
  if (person == nullptr) return refused(CHOOSE_WHO_YOU_ARE);

  if (!st->isDesk()) {
    if (!verifyPin(pin, person->pinHash)) return refused(INCORRECT_PIN);
    logIn(store, *person);
    return {{"ok", true}};
  }

  if (person->role != "owner" && !person->mayUseDesk) return refused(NOT_SET_UP_FOR_DESKS);
  const auto businessId = st->businessId();
  if (!st->ctx || !st->loaded().business || !businessId) return refused(DESK_STILL_STARTING);

  data::CoreRepository& repos = st->ctx->svc().repos;
  const std::int64_t now = store.clock().now();
  const data::DeskFailures failures = repos.deskFailures(person->id);
  if (failures.lockedUntil) {
    if (auto until = data::instantMillis(*failures.lockedUntil); until && *until > now) {
      return refused(lockoutText(*until));
    }
  }

  if (verifyPin(pin, person->pinHash)) {
    if (failures.failures > 0) repos.saveDeskFailures(person->id, data::NO_DESK_FAILURES);
    logIn(store, *person);
    return {{"ok", true}};
  }

  const std::int64_t count = failures.failures + 1;
  const bool lockout = count >= DESK_PIN_TRIES;
  data::DeskFailures next = failures;
  std::int64_t lockedUntil = 0;
  if (lockout) {
    lockedUntil = now + DESK_LOCKOUT_MINUTES * 60 * 1000;
    next = {0, data::toIsoInstant(lockedUntil)};
  } else {
    next.failures = count;
  }
  inTransaction(st->ctx->db(), [&](Services& tx) {
    tx.repos.saveDeskFailures(person->id, next);
    if (lockout) {
      tx.repos.recordDeskLockout({data::newId(), *businessId, person->id, data::toIsoInstant(now), *next.lockedUntil});
    }
  });

  LegacyAuditEntry entry;
  entry.action = lockout ? "desk_lockout" : "login_failed";
  entry.entity = "staff";
  entry.entityId = person->id;
  entry.detail = lockout ? "Locked out of desks until " + *next.lockedUntil + " after " +
                               std::to_string(DESK_PIN_TRIES) + " wrong PINs"
                         : "Wrong PIN at a desk";
  writeLegacyAudit(st->ctx, businessId, person->id, entry, store.clock());

  return refused(lockout ? lockoutText(lockedUntil) : wrongDeskPinText(DESK_PIN_TRIES - count));
}

void logout(Store& store) {
  store.setState([](StoreState& s) {
    s.currentStaff.reset();
    s.cart = json::array();
    s.takeaway = false;
    s.payingOrder = nullptr;
    s.lastSale = nullptr;
    s.shift.reset();
  });
}

std::optional<data::Staff> verifyManager(Store& store, const std::string& pin) {
  return approverByPin(store.state()->loaded().allStaff, pin);
}

std::vector<data::UnseenDeskLockout> deskLockoutNotices(Store& store) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return {};
  return st->ctx->svc().repos.unseenDeskLockouts(*businessId);
}

void dismissDeskLockoutNotices(Store& store) {
  const auto st = store.state();
  const auto businessId = st->businessId();
  if (!st->ctx || !businessId) return;
  st->ctx->svc().repos.markDeskLockoutsSeen(*businessId, data::toIsoInstant(store.clock().now()));
}

}  // namespace kestro::state
