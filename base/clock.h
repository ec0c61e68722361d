// Instants (points in time), the clock that gives the current one, and the one text form an
// instant is stored and sent in.
//
// An instant is held in code as milliseconds since 1970-01-01T00:00:00Z (`std::int64_t`) and
// written as exactly one text form, ISO 8601 in UTC with milliseconds and "Z":
// "2026-12-15T18:12:05.123Z" (always 24 characters for the years 0000 to 9999). Such texts sort
// as the instants they name, so SQL compares them as text.
//
// Code that needs "now" is given a `Clock` by whoever owns it (the store, the database, a
// test); there is no clock of the process to fall back on. Clocks are safe to call from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the epoch.
  virtual std::int64_t now() const = 0;
};

// The machine's wall clock.
class SystemClock final : public Clock {
 public:
  std::int64_t now() const override;
};
// The one wall clock, for the program's owners to hand out.
const Clock& systemClock();

// A clock that stands still until set or moved; for tests.
class TestClock final : public Clock {
 public:
  explicit TestClock(std::int64_t epochMs = 0) : ms_(epochMs) {}
  std::int64_t now() const override { return ms_.load(); }
  void set(std::int64_t epochMs) { ms_.store(epochMs); }
  // Throws std::invalid_argument when `isoInstant` is not an instant.
  void set(std::string_view isoInstant);
  void advance(std::int64_t ms) { ms_.fetch_add(ms); }

 private:
  std::atomic<std::int64_t> ms_;
};

// "2026-12-15T18:12:05.123Z" for the instant `epochMs`.
std::string toIsoInstant(std::int64_t epochMs);
// Now, from `clock`, in the one text form.
inline std::string nowIso(const Clock& clock) { return toIsoInstant(clock.now()); }

// Reads an instant written in ISO 8601: the form above, or with fewer parts or an offset
// ("2026-12-15T20:12:05+02:00", "2026-12-15T18:12Z", "2026-12-15 18:12:05"). A date with a time
// but no zone is local time; a date alone ("2026-12-15") is UTC midnight. None when the text is
// not such an instant.
std::optional<std::int64_t> instantMillis(std::string_view text);

}  // namespace kestro::base
