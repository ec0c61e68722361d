#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <chrono>
#include <regex>
#include <set>

#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/invalid_value.h"
#include "base/clock.h"

namespace kestro::data {
namespace {

// The dates below are worked out for Harare (UTC+2, no summer time), the zone the tests run in.
class HarareZone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "Africa/Harare", 1);
    tzset();
  }
};

TEST_F(HarareZone, TodayIsTheLocalDateOfTheClockGiven) {
  base::TestClock clock;
  clock.set("2026-03-05T21:59:59.999Z");
  EXPECT_EQ(todayLocal(clock), "2026-03-05");
  clock.advance(1);
  EXPECT_EQ(todayLocal(clock), "2026-03-06");  // local midnight in Harare, 22:00 UTC
  EXPECT_EQ(localDate(clock.now()), "2026-03-06");
}

TEST_F(HarareZone, LocalDates) {
  EXPECT_EQ(toLocalDate("2026-03-05"), "2026-03-05");
  EXPECT_EQ(toLocalDate("2026-03-05T23:30:00.000Z"), "2026-03-06");
  EXPECT_THROW(toLocalDate("5 March"), InvalidValue);

  struct FormatCase {
    const char* date;
    const char* shown;
  };
  for (const FormatCase& c : {FormatCase{"2026-03-05", "5 Mar 2026"}, FormatCase{"2026-12-31", "31 Dec 2026"},
                              FormatCase{"2026-09-01", "1 Sep 2026"},
                              FormatCase{"2026-03-05T22:30:00Z", "6 Mar 2026"}}) {
    EXPECT_EQ(formatDate(c.date), c.shown);
  }
  try {
    formatDate("2026-02-30");
    FAIL();
  } catch (const InvalidValue& e) {
    EXPECT_STREQ(e.what(), "Invalid date: 2026-02-30");
  }

  // One local day: from its midnight to the next, as instants.
  DayRange day = dayRange("2026-03-05", "2026-03-05");
  EXPECT_EQ(day.start, "2026-03-04T22:00:00.000Z");
  EXPECT_EQ(day.end, "2026-03-05T22:00:00.000Z");
  EXPECT_EQ(day.endMs - day.startMs, 86400000);
  DayRange span = dayRange("2026-02-27", "2026-02-28");
  EXPECT_EQ(span.end, "2026-02-28T22:00:00.000Z");
  DayRange year = dayRange("2026-12-31", "2026-12-31");
  EXPECT_EQ(year.end, "2026-12-31T22:00:00.000Z");
  EXPECT_THROW(dayRange("2026-13-01", "2026-13-01"), InvalidValue);

  struct MonthCase {
    const char* instant;
    const char* start;
    const char* end;
  };
  for (const MonthCase& c : {MonthCase{"2026-02-10T10:00:00Z", "2026-02-01", "2026-02-28"},
                             MonthCase{"2024-02-29T10:00:00Z", "2024-02-01", "2024-02-29"},
                             MonthCase{"2026-03-31T22:30:00Z", "2026-04-01", "2026-04-30"}}) {
    MonthSpan m = calendarMonthOf(std::string_view(c.instant));
    EXPECT_EQ(m.start, c.start) << c.instant;
    EXPECT_EQ(m.end, c.end) << c.instant;
  }
}

TEST(Ids, AreTimeOrderedVersionSevenUuids) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  const auto ms = [](const std::string& id) { return std::stoull(id.substr(0, 8) + id.substr(9, 4), nullptr, 16); };
  std::string previous = newId();
  for (int i = 0; i < 200; ++i) {
    std::string id = newId();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    // Made later, never earlier: the first 48 bits are the milliseconds of the clock.
    EXPECT_GE(ms(id), ms(previous)) << previous << " then " << id;
    seen.insert(id);
    previous = id;
  }
  EXPECT_EQ(seen.size(), 200u);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(static_cast<long long>(ms(previous)), static_cast<long long>(now));
  EXPECT_GT(static_cast<long long>(ms(previous)), static_cast<long long>(now) - 60000);
}

TEST(Ids, AForkedChildMakesOtherIdsThanItsParent) {
  // The parent has random bytes in hand when it forks; the child must not hand out the same.
  newId();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = newId();
    const ssize_t wrote = write(pipeEnds[1], id.data(), id.size());
    _exit(wrote == static_cast<ssize_t>(id.size()) ? 0 : 1);
  }
  const std::string mine = newId();
  char theirs[36];
  ASSERT_EQ(read(pipeEnds[0], theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  int status = 0;
  waitpid(child, &status, 0);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The part after the milliseconds is the random one.
  EXPECT_NE(mine.substr(14), std::string(theirs, sizeof theirs).substr(14)) << mine;
}

TEST(Ids, AShortReferenceTellsApartRecordsOfTheSameMinute) {
  std::set<std::string> shown;
  for (int i = 0; i < 50; ++i) shown.insert(shortReference(newId()));
  EXPECT_EQ(shown.size(), 50u);  // the first eight characters would be one text for all of them
  // A record from before time-ordered ids keeps the reference it was always shown with.
  EXPECT_EQ(shortReference("3f2a9c1e-5b7d-4e21-9f3a-0c8d7e6b5a41"), "3f2a9c1e");
  EXPECT_EQ(shortReference("0192f3a4-b5c6-7d8e-9f01-23456789abcd"), "6789abcd");
  EXPECT_EQ(shortReference("sale-1"), "sale-1");
}

}  // namespace
}  // namespace kestro::data
