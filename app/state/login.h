// Logging in and out with a personal PIN, the lockout that guards desks, approval by a
// manager's or owner's PIN, and the lockout notices shown to owners.
//
// These are the bodies of the store's actions of those names; they run inside the store's
// call (audit and gate around them) and use the store's state and context. At the counter a
// wrong PIN never locks anybody out: it is recorded in the audit trail (never the PIN) and,
// after five in a row, each further try waits a little longer (pin_tries.h); the PIN checks
// of one store run one at a time, so tries sent side by side cannot slip past the wait. At a
// desk five wrong PINs in a row lock the person out of desks for fifteen minutes, kept in the
// database across restarts.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/data/core_repository_records.h"
#include "app/data/database.h"

namespace kestro::state {

class Store;

inline constexpr std::int64_t DESK_PIN_TRIES = 5;
inline constexpr std::int64_t DESK_LOCKOUT_MINUTES = 15;

inline constexpr std::string_view CHOOSE_WHO_YOU_ARE = "Choose who you are first.";
inline constexpr std::string_view INCORRECT_PIN = "Incorrect PIN";
inline constexpr std::string_view NOT_SET_UP_FOR_DESKS =
    "You are not set up to log in at a desk. The owner can change that under Users.";
inline constexpr std::string_view DESK_STILL_STARTING = "The desk is still starting up.";

// "Too many wrong PINs at a desk. Try again after HH:MM, or log in at the counter." with the
// local time of day of the instant.
std::string lockoutText(std::int64_t lockedUntilMs);
// "Incorrect PIN. 3 tries left at a desk before a 15 minute lockout."
std::string wrongDeskPinText(std::int64_t triesLeft);

// "Too many wrong manager or owner PINs at this desk. Try again after HH:MM, or approve at the
// counter." with the local time of day of the instant.
std::string deskApprovalBlockedText(std::int64_t blockedUntilMs);

// The refusal of a PIN typed at the counter before the wait after too many wrong ones is over;
// its sentence says how long is left (`pinWaitText`).
class PinWait : public std::runtime_error {
 public:
  explicit PinWait(std::int64_t waitMs);
  std::int64_t waitMs() const { return waitMs_; }

 private:
  std::int64_t waitMs_;
};

// {ok: true} or {ok: false, reason} (with `waitSeconds` while a wait runs); never throws for a
// wrong PIN or person. At the counter the person's own shift still open on this till is taken
// up again as the store's shift.
nlohmann::json login(Store& store, const std::string& staffId, const std::string& pin);
// Clears who is logged in, their shift and what the modules clear at a logout (the sale being
// rung up); the context stays loaded.
void logout(Store& store);
// The approver whose PIN this is among `staff` (`approverByPin`), or none. Every action that
// needs an approver finds it here, in the same action, never from a name it is given. At the
// counter a wrong PIN is recorded and counts towards the wait; while the wait runs no PIN is
// checked and PinWait is thrown. In a desk's session five wrong PINs in a row stop that desk's
// checks for fifteen minutes (the sentence of `deskApprovalBlockedText` is thrown meanwhile). An empty PIN finds nobody and counts for nothing.
std::optional<data::Staff> findApprover(Store& store, const std::vector<data::Staff>& staff, const std::string& pin);
// findApprover over all staff.
std::optional<data::Staff> verifyManager(Store& store, const std::string& pin);

// PINs more than one active person holds. Salted hashes cannot be compared with each other, so
// such a PIN is found when it is typed for an approval (which it then cannot give) and noted
// under each holder (the key SHARED_PIN_SETTING of staff_setting: the salt of the holder's hash
// then, never the PIN or the hash, and who else held it); a new PIN for a holder ends the note.
inline constexpr std::string_view SHARED_PIN_SETTING = "shared_pin";
void recordSharedPin(data::DbHandle& db, const std::vector<data::Staff>& holders, std::int64_t nowMs);
// The active people of the business noted so, by name, each with the names of the others noted
// with them whose PIN has not changed since either.
struct SharedPinHolder {
  std::string id;
  std::string name;
  std::vector<std::string> sharesWith;
};
std::vector<SharedPinHolder> sharedPins(data::DbHandle& db, const std::string& businessId);

// The lockouts not yet dismissed, oldest first; none without an open business.
std::vector<data::UnseenDeskLockout> deskLockoutNotices(Store& store);
void dismissDeskLockoutNotices(Store& store);

}  // namespace kestro::state
