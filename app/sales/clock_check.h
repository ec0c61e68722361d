// Whether this device's clock can be trusted to date receipts: it is compared with the later
// of the last receipt it issued and the last time the fiscal gateway reported. A receipt's date
// and time form part of its fiscal identity, so a clock running behind is flagged before
// trading. Pure, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestro::sales {

inline constexpr std::int64_t CLOCK_OK_SECONDS = 120;
inline constexpr std::int64_t CLOCK_WRONG_SECONDS = 3600;

enum class ClockVerdict { Ok, Suspect, Wrong };
// "ok", "suspect", "wrong".
const char* clockVerdictName(ClockVerdict verdict);

struct ClockCheck {
  ClockVerdict verdict = ClockVerdict::Ok;
  std::int64_t behindSeconds = 0;
  std::string message;  // empty when ok
};

// The latest of the instants (ISO 8601 texts), in epoch milliseconds; empty and unreadable
// texts are skipped; none when none is left.
std::optional<std::int64_t> latestDate(const std::vector<std::optional<std::string>>& dates);

// "a day" / "<n> days" when at least a day, else hours likewise, else whole minutes (at least
// one).
std::string roughDuration(std::int64_t seconds);

ClockCheck clockCheck(std::int64_t nowMs, std::optional<std::int64_t> referenceMs);

}  // namespace kestro::sales
