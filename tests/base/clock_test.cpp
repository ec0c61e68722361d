/*
 * Checks the conversion between instants in milliseconds and their text forms, along with the
 * settable test clock and the system clock. The fixture fixes the time zone before its first test,
 * because texts without an offset and the local output depend on it. Expected values are written
 * out as constants where possible, so that parsing and formatting are not merely checked against
 * each other.
 */
#include "base/clock.h"
#include "base/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace kestro::base {
namespace {

// The local times below are worked out for Harare (UTC+2, no summer time).
class HarareZone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The zone is set for the whole process, and tzset makes the C library take up the new value.
    setenv("TZ", "Africa/Harare", 1);
    tzset();
  }
  // For texts known to parse only: the optional is dereferenced without a check.
  static std::int64_t at(const char* iso) { return *instantMillis(iso); }
};

TEST_F(HarareZone, InstantsHaveOneTextForm) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
    const char* iso;  // toIsoInstant of ms
  };
  // Without a zone, a date with a time is read as local: 18:12:05.123 in Harare is 16:12:05.123Z,
  // 7200000 ms below the first row. 29 February is accepted in 2024, a leap year, and refused in
  // 2026.
  const Case cases[] = {
      {"2026-12-15T18:12:05.123Z", 1797358325123, "2026-12-15T18:12:05.123Z"},
      {"2026-12-15T20:12:05.123+02:00", 1797358325123, "2026-12-15T18:12:05.123Z"},
      {"2026-12-15T18:12Z", 1797358320000, "2026-12-15T18:12:00.000Z"},
      {"2026-12-15T20:12:05", 1797358325000, "2026-12-15T18:12:05.000Z"},  // local time
      {"2026-12-15 20:12:05", 1797358325000, "2026-12-15T18:12:05.000Z"},
      {"2026-12-15", 1797292800000, "2026-12-15T00:00:00.000Z"},  // a date alone is UTC
      {"1969-12-31T23:59:59.999Z", -1, "1969-12-31T23:59:59.999Z"},
      {"2024-02-29T00:00:00Z", 1709164800000, "2024-02-29T00:00:00.000Z"},
      {"2026-02-29T00:00:00Z", std::nullopt, nullptr},
      {"2026-12-15T25:00:00Z", std::nullopt, nullptr},
      {"2026-12-15T18:12:05.123", 1797351125123, "2026-12-15T16:12:05.123Z"},
      {"yesterday", std::nullopt, nullptr},
      {"2026-12-15T18:12:05Zjunk", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(instantMillis(c.text), c.ms) << c.text;
    // Refused texts have a null iso and no milliseconds to format.
    if (c.ms) {
      EXPECT_EQ(toIsoInstant(*c.ms), c.iso) << c.text;
    }
  }
}

TEST_F(HarareZone, ATestClockStandsStillUntilSetOrMoved) {
  TestClock clock;
  clock.set("2026-03-05T21:59:59.999Z");
  EXPECT_EQ(nowIso(clock), "2026-03-05T21:59:59.999Z");
  EXPECT_EQ(nowIso(clock), "2026-03-05T21:59:59.999Z");
  // One millisecond carries through seconds, minutes and hours, and reaches midnight in Harare
  // while the UTC date stays 5 March.
  clock.advance(1);
  EXPECT_EQ(nowIso(clock), "2026-03-05T22:00:00.000Z");
  EXPECT_THROW(clock.set("not a time"), std::invalid_argument);
  EXPECT_EQ(nowIso(clock), "2026-03-05T22:00:00.000Z");  // a refused time leaves it where it was
}

TEST_F(HarareZone, TheSystemClockIsTheMachinesWallClock) {
  EXPECT_GT(systemClock().now(), at("2025-01-01T00:00:00Z"));
  // Comparing addresses shows that each call returns the same clock object.
  EXPECT_EQ(&systemClock(), &systemClock());
}

TEST_F(HarareZone, FilesCarryTheLocalTimeWithItsOffsetAndReadBack) {
  // The second instant falls in the next year locally, and the third needs its milliseconds padded
  // to 007.
  for (const char* instant : {"2026-03-05T08:00:00.000Z", "2026-12-31T22:30:05.123Z", "1999-01-01T00:00:00.007Z"}) {
    const std::int64_t ms = *instantMillis(instant);
    const std::string local = toLocalIsoWithOffset(ms);
    EXPECT_EQ(local.substr(local.size() - 6), "+02:00") << local;
    EXPECT_EQ(instantMillis(local), ms) << local;
  }
  EXPECT_EQ(toLocalIsoWithOffset(*instantMillis("2026-12-31T22:30:05.123Z")), "2027-01-01T00:30:05.123+02:00");
}

}  // namespace
}  // namespace kestro::base
