// The local day of many instants read one after another, as the ledgers, the sales report and
// the VAT schedules read a long run of sales: the same answer as toLocalDate, with the zone
// asked once a day instead of once an instant.
//
// A LocalDays remembers the local day it answered last and the instants it spans; it is cheap
// to build and meant to live for one read, on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestro::data {

class LocalDays {
 public:
  // "YYYY-MM-DD" as it is; an instant's local date. Fails as toLocalDate does. The
  // answer is valid until the next call.
  const std::string& of(std::string_view text);

 private:
  bool spanKnown_ = false;
  std::int64_t start_ = 0;  // the remembered day holds the instants [start_, end_)
  std::int64_t end_ = 0;
  std::string date_;
};

}  // namespace kestro::data
