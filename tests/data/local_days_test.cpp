// The local days of long runs of instants, worked out once a day, against data::toLocalDate
// worked out for each instant: in zones with summer time (changing at midnight in some), with
// half-hour offsets, and one that skipped a whole day.
#include "app/data/local_days.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/data/dates.h"
#include "base/clock.h"

namespace kestro::data {
namespace {

class LocalZoneSwitch {
 public:
  explicit LocalZoneSwitch(const char* zone) {
    if (const char* was = std::getenv("TZ")) before_ = was;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZoneSwitch() {
    if (before_) {
      setenv("TZ", before_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  LocalZoneSwitch(const LocalZoneSwitch&) = delete;
  LocalZoneSwitch& operator=(const LocalZoneSwitch&) = delete;

 private:
  std::optional<std::string> before_;
};

TEST(LocalDaysTest, EveryInstantReadsAsItsOwnLocalDateInEveryZone) {
  const char* zones[] = {"Africa/Harare", "Europe/London", "America/Sao_Paulo", "America/Havana",
                         "Asia/Kolkata",  "Australia/Lord_Howe", "Pacific/Apia", "America/St_Johns"};
  // 2010 to 2026: an hour and a bit apart, then each local midnight and the instants beside
  // it, in time order as the reads go, so every change of the clock is crossed.
  const std::int64_t first = *base::instantMillis("2010-01-01T00:00:00.000Z");
  const std::int64_t last = *base::instantMillis("2026-12-31T00:00:00.000Z");
  const std::int64_t step = 61 * 60 * 1000 + 7 * 1000;
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    LocalZoneSwitch in(zone);
    LocalDays days;
    std::vector<std::int64_t> instants;
    for (std::int64_t ms = first; ms < last; ms += step) instants.push_back(ms);
    for (std::int64_t ms = first; ms < last; ms += 24 * 3600 * 1000) {
      const std::int64_t midnight = data::dayRange(data::localDate(ms), data::localDate(ms)).startMs;
      for (std::int64_t off : {-3600000LL, -1LL, 0LL, 1LL, 3599999LL}) instants.push_back(midnight + off);
    }
    int wrong = 0;
    for (const std::int64_t ms : instants) {
      const std::string text = base::toIsoInstant(ms);
      if (days.of(text) != data::toLocalDate(text) && ++wrong < 5) {
        ADD_FAILURE() << text << " read as " << days.of(text) << ", not " << data::toLocalDate(text);
      }
    }
    EXPECT_EQ(wrong, 0);
    // Out of order, dates and other forms of instant among them.
    std::mt19937_64 random(7);
    std::vector<std::string> mixed = {"2026-03-05", "2019-11-03T02:59:59.999Z", "2026-12-15T20:12:05+02:00",
                                      "2026-12-15 20:12:05"};
    for (int i = 0; i < 20000; ++i) {
      mixed.push_back(
          base::toIsoInstant(first + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(last - first))));
    }
    for (const std::string& text : mixed) EXPECT_EQ(days.of(text), data::toLocalDate(text)) << text;
  }
}

TEST(LocalDaysTest, ATextThatIsNoInstantFailsAsToLocalDateDoes) {
  LocalDays days;
  EXPECT_EQ(days.of("2026-03-05T10:00:00.000Z").size(), 10u);
  EXPECT_THROW(days.of("not a date"), std::exception);
  EXPECT_THROW(data::toLocalDate("not a date"), std::exception);
}

}  // namespace
}  // namespace kestro::data
