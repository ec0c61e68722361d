#include "app/state/login.h"

#include <time.h>

#include <cstdio>
#include <optional>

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

  const std::int64_t now = store.clock().now();
  const auto lockedUntilMs = [&](const data::DeskFailures& f) -> std::optional<std::int64_t> {
    if (!f.lockedUntil) return std::nullopt;
    if (auto until = data::instantMillis(*f.lockedUntil); until && *until > now) return until;
    return std::nullopt;
  };
  // A quick answer while a lockout runs, without spending a PIN check on it.
  if (auto until = lockedUntilMs(st->ctx->svc().repos.deskFailures(person->id))) return refused(lockoutText(*until));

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
  const Outcome outcome = inTransaction(st->ctx->db(), [&](Services& tx) {
    Outcome o;
    const data::DeskFailures failures = tx.repos.deskFailures(person->id);
    if (auto until = lockedUntilMs(failures)) {
      o.alreadyLockedUntil = until;
      return o;
    }
    if (rightPin) {
      if (failures.failures > 0) tx.repos.saveDeskFailures(person->id, data::NO_DESK_FAILURES);
      return o;
    }
    o.count = failures.failures + 1;
    o.lockout = o.count >= DESK_PIN_TRIES;
    data::DeskFailures next = failures;
    if (o.lockout) {
      o.lockedUntil = now + DESK_LOCKOUT_MINUTES * 60 * 1000;
      next = {0, data::toIsoInstant(o.lockedUntil)};
    } else {
      next.failures = o.count;
    }
    tx.repos.saveDeskFailures(person->id, next);
    if (o.lockout) {
      tx.repos.recordDeskLockout({data::newId(), *businessId, person->id, data::toIsoInstant(now), *next.lockedUntil});
    }
    return o;
  });
  if (outcome.alreadyLockedUntil) return refused(lockoutText(*outcome.alreadyLockedUntil));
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
  entry.detail = lockout ? "Locked out of desks until " + data::toIsoInstant(lockedUntil) + " after " +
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
