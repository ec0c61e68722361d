// The device's clock against the last receipt and the gateway's last word.
#include <gtest/gtest.h>

#include "app/sales/clock_check.h"
#include "base/clock.h"

namespace kestro::sales {
namespace {

// The cutoffs are checked on both sides. 120 seconds behind is still Ok and 121 is Suspect, while
// 3599 is Suspect and 3600 is Wrong.
TEST(ClockCheck, VerdictsByHowFarBehindTheClockReads) {
  const std::int64_t now = *base::instantMillis("2026-03-05T10:00:00Z");
  struct Case {
    std::int64_t behindSeconds;
    ClockVerdict verdict;
    const char* duration;  // in the message; empty when ok
  };
  // Durations round down to whole units: 121 seconds reads "2 minutes", 3599 reads "59 minutes",
  // and three days and five seconds reads "3 days".
  const Case cases[] = {
      {-300, ClockVerdict::Ok, ""},  {90, ClockVerdict::Ok, ""},
      {120, ClockVerdict::Ok, ""},   {121, ClockVerdict::Suspect, "2 minutes"},
      {600, ClockVerdict::Suspect, "10 minutes"}, {3599, ClockVerdict::Suspect, "59 minutes"},
      {3600, ClockVerdict::Wrong, "an hour"},     {7200, ClockVerdict::Wrong, "2 hours"},
      {25 * 3600, ClockVerdict::Wrong, "a day"},  {3 * 86400 + 5, ClockVerdict::Wrong, "3 days"},
  };
  for (const auto& c : cases) {
    // The second argument is the latest known time, so adding to it puts the clock behind. The
    // -300 row puts the clock five minutes ahead.
    const auto check = clockCheck(now, now + c.behindSeconds * 1000);
    EXPECT_EQ(check.verdict, c.verdict) << c.behindSeconds;
    // A clock that is ahead reports 0 seconds behind, not a negative number.
    EXPECT_EQ(check.behindSeconds, std::max<std::int64_t>(0, c.behindSeconds)) << c.behindSeconds;
    if (c.verdict == ClockVerdict::Ok) {
      EXPECT_TRUE(check.message.empty());
    } else {
      EXPECT_EQ(check.message,
                "This device's clock reads " + std::string(c.duration) +
                    " earlier than the last receipt it issued. The date and time are printed on every receipt and "
                    "cannot be corrected afterwards, because they form part of the receipt's fiscal identity. Check "
                    "the date and time before trading.");
    }
  }
}

TEST(ClockCheck, WithoutAReceiptOrGatewayTimeTheClockIsRight) {
  // A clock at instant 0 would be far behind any recent date, so Ok here means the comparison is
  // skipped when there is no usable date. Missing, empty and unreadable dates all count as none.
  EXPECT_EQ(clockCheck(0, latestDate({})).verdict, ClockVerdict::Ok);
  EXPECT_EQ(clockCheck(0, latestDate({std::nullopt, std::string(""), std::string("yesterday")})).verdict,
            ClockVerdict::Ok);
}

TEST(ClockCheck, TheLaterOfTheReceiptAndTheGatewayCounts) {
  const auto latest = latestDate({std::string("2026-03-05T09:00:00Z"), std::string("not a date"),
                                  std::string("2026-03-05T12:00:00+02:00")});
  // Dates are compared as instants: 12:00 at +02:00 is 10:00 UTC, which is later than 09:00 UTC.
  // The unreadable entry is passed over without spoiling the others.
  EXPECT_EQ(latest, base::instantMillis("2026-03-05T10:00:00Z"));
}

TEST(RoughDuration, WholeDaysThenHoursThenMinutes) {
  EXPECT_EQ(roughDuration(0), "a minute");
  EXPECT_EQ(roughDuration(59), "a minute");
  EXPECT_EQ(roughDuration(119), "a minute");
  EXPECT_EQ(roughDuration(120), "2 minutes");
  EXPECT_EQ(roughDuration(3600), "an hour");
  // One second short of a day still reads in hours, because 86399 / 3600 rounds down to 23.
  EXPECT_EQ(roughDuration(86399), "23 hours");
  EXPECT_EQ(roughDuration(86400), "a day");
  EXPECT_EQ(roughDuration(172800), "2 days");
}

}  // namespace
}  // namespace kestro::sales
