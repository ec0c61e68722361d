#include "app/state/pin_tries.h"

#include <algorithm>

#include "app/state/state.h"

namespace kestro::state {

std::string loginPinKey(std::string_view staffId) { return "login:" + std::string(staffId); }

PinTries afterWrongPin(const PinTries& tries, std::int64_t nowMs) {
  PinTries next = tries;
  next.wrongInARow = tries.wrongInARow + 1;
  if (next.wrongInARow < COUNTER_PIN_FREE_TRIES) return next;
  // The fifth wrong PIN waits 1 s, the sixth 2 s, …; the shift stops before it could overflow.
  const std::int64_t doublings = std::min<std::int64_t>(next.wrongInARow - COUNTER_PIN_FREE_TRIES, 16);
  const std::int64_t wait = std::min(COUNTER_PIN_LONGEST_WAIT_MS, COUNTER_PIN_FIRST_WAIT_MS << doublings);
  next.nextTryAtMs = nowMs + wait;
  return next;
}

std::int64_t pinWaitMs(const StoreState& state, std::string_view key, std::int64_t nowMs) {
  auto it = state.pinTries.find(key);
  if (it == state.pinTries.end() || it->second.nextTryAtMs <= nowMs) return 0;
  // A clock set back never makes the wait longer than the longest.
  return std::min(it->second.nextTryAtMs - nowMs, COUNTER_PIN_LONGEST_WAIT_MS);
}

std::int64_t pinWaitSeconds(std::int64_t waitMs) { return waitMs <= 0 ? 0 : (waitMs + 999) / 1000; }

std::string pinWaitText(std::int64_t waitMs) {
  const std::int64_t seconds = pinWaitSeconds(waitMs);
  return "Too many wrong PINs in a row. Try again in " + std::to_string(seconds) +
         (seconds == 1 ? " second." : " seconds.");
}

}  // namespace kestro::state
