// What the till's timers last learnt: the credit notes waiting to be issued, the fiscal queue
// and clock, the fiscal day's length and the VAT registration watch. A figure stays none until
// its first answer, and a failed answer leaves the previous one, so the till keeps showing what
// it knew. A plain value; the till session guards the copy it keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestro::sales {

struct DayWarning {
  bool overdue = false;
  bool shouldWarn = false;
  std::string message;
};

struct TillStatus {
  std::optional<std::int64_t> creditNotesApproved;
  std::optional<std::int64_t> notSent;  // pending + rejected
  std::optional<std::string> lastReceiptDate;
  std::optional<std::string> lastServerTime;
  std::optional<DayWarning> dayWarning;
  std::optional<bool> vatThresholdPassed;
  // Grows each time a figure above changes, so a page that hears of the figures twice keeps
  // the newer.
  std::uint64_t generation = 0;
};

}  // namespace kestro::sales
