// Wrong PINs in a row at the counter, and the wait they earn.
//
// The counter never locks anybody out (the till must open in a rush), but after five wrong PINs
// in a row each further try waits a little longer: 1 second, doubling with every wrong PIN, at
// most 30 seconds. A right PIN clears it. Logging in counts for the person chosen; approvals by
// a manager's or owner's PIN count on their own, since the person they belong to is not known.
// The record lives in the store's state (`StoreState::pinTries`), so the keypads' views can say
// how long the wait is. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kestro::state {

struct StoreState;

inline constexpr std::int64_t COUNTER_PIN_FREE_TRIES = 5;
inline constexpr std::int64_t COUNTER_PIN_FIRST_WAIT_MS = 1000;
inline constexpr std::int64_t COUNTER_PIN_LONGEST_WAIT_MS = 30000;

struct PinTries {
  std::int64_t wrongInARow = 0;
  std::int64_t nextTryAtMs = 0;  // no try is checked before this instant; 0: none
  friend bool operator==(const PinTries&, const PinTries&) = default;
};

// The keys of `StoreState::pinTries`.
std::string loginPinKey(std::string_view staffId);
inline constexpr std::string_view APPROVAL_PIN_KEY = "approval";

// The record after one more wrong PIN at `nowMs`.
PinTries afterWrongPin(const PinTries& tries, std::int64_t nowMs);
// How long a try at `nowMs` must still wait; 0 when it may be made.
std::int64_t pinWaitMs(const StoreState& state, std::string_view key, std::int64_t nowMs);
// "Too many wrong PINs in a row. Try again in 4 seconds." (whole seconds, rounded up).
std::string pinWaitText(std::int64_t waitMs);
// The seconds of a wait, rounded up.
std::int64_t pinWaitSeconds(std::int64_t waitMs);

}  // namespace kestro::state
