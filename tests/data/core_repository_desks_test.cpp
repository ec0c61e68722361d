/*
 * Checks what the repository keeps for desks: answers to their requests, pairings, service
 * settings, failure counts and lockouts. Each test works on the fixture's fresh shop and looks at
 * what a second write does, since these records differ on that point: a request answer and a
 * removal date keep the first value, while a failure count takes the latest.
 */
#include <gtest/gtest.h>

#include "tests/data/core_repository_fixture.h"

namespace kestro::testing {
namespace {

using DesksTest = RepoTest;

// The desk and the request id together form the key. A repeat returns false and leaves the first
// answer to be read back, so a desk that asks again can be given the same sale.
TEST_F(DesksTest, ARepeatedDeskRequestKeepsTheFirstAnswer) {
  data::DeskRequestRecord first{"desk1", "r1", std::string("cashier"), "checkout",
                                "2026-03-05T08:00:00.000Z", "ok", std::string("{\"saleId\":\"s1\"}")};
  data::DeskRequestRecord second = first;
  second.outcome = "failed";
  second.responseJson = "{\"error\":\"again\"}";
  EXPECT_TRUE(repo.recordDeskRequest(first));
  EXPECT_FALSE(repo.recordDeskRequest(second));
  auto stored = repo.deskRequest("desk1", "r1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->outcome, "ok");
  EXPECT_EQ(stored->responseJson, "{\"saleId\":\"s1\"}");

  // Another desk may use the same request id.
  second.deskId = "desk2";
  EXPECT_TRUE(repo.recordDeskRequest(second));

  // The cutoff is one millisecond after the stored request, so the request counts as older and
  // goes.
  repo.pruneDeskRequests("2026-03-05T08:00:00.001Z");
  EXPECT_FALSE(repo.deskRequest("desk1", "r1"));
}

TEST_F(DesksTest, PairingsAreRemovedOnceAndKept) {
  repo.insertPairedDesk({"desk1", "biz", "Office", "h", "2026-03-01T00:00:00.000Z", {}, {}});
  repo.removePairedDesk("desk1", "2026-03-02T00:00:00.000Z");
  // A second removal must not move the date; the pairing stays listed with the first one.
  repo.removePairedDesk("desk1", "2026-03-09T00:00:00.000Z");
  auto desks = repo.listPairedDesks("biz");
  ASSERT_EQ(desks.size(), 1u);
  EXPECT_EQ(desks[0].removedAt, "2026-03-02T00:00:00.000Z");
}

TEST_F(DesksTest, SettingsFailuresAndLockoutsHaveTheirDefaults) {
  EXPECT_FALSE(repo.deskServiceConfig("biz").enabled);
  EXPECT_EQ(repo.deskServiceConfig("biz").port, data::DEFAULT_DESK_PORT);
  repo.saveDeskServiceConfig("biz", {true, 48000}, "2026-03-05T08:00:00.000Z");
  EXPECT_TRUE(repo.deskServiceConfig("biz").enabled);
  EXPECT_EQ(repo.deskServiceConfig("biz").port, 48000);

  EXPECT_EQ(repo.deskFailures("cashier").failures, 0);
  repo.saveDeskFailures("cashier", {3, std::string("2026-03-05T08:05:00.000Z")});
  // Saving replaces the count rather than adding to it, so the result is 4 and not 7.
  repo.saveDeskFailures("cashier", {4, std::string("2026-03-05T08:10:00.000Z")});
  EXPECT_EQ(repo.deskFailures("cashier").failures, 4);

  // No staff member has the id "gone", so this lockout reads as "Somebody" instead of dropping out
  // of the list.
  repo.recordDeskLockout({"l1", "biz", "gone", "2026-03-05T08:00:00.000Z", "2026-03-05T08:15:00.000Z"});
  repo.recordDeskLockout({"l2", "biz", "cashier", "2026-03-05T09:00:00.000Z", "2026-03-05T09:15:00.000Z"});
  auto unseen = repo.unseenDeskLockouts("biz");
  ASSERT_EQ(unseen.size(), 2u);
  EXPECT_EQ(unseen[0].staffName, "Somebody");
  EXPECT_EQ(unseen[1].staffName, "Rudo");
  repo.markDeskLockoutsSeen("biz", "2026-03-05T10:00:00.000Z");
  EXPECT_TRUE(repo.unseenDeskLockouts("biz").empty());
}

}  // namespace
}  // namespace kestro::testing
