/*
 * Follows a credit note request through its statuses: asking, then approved or declined, then
 * issued, with withdrawn and lapsed as other ends. SetUp saves the sale being credited and pairs
 * one desk; raise adds a request against that sale. The methods that move a request return whether
 * the change took effect, so the tests check both that answer and what is read back afterwards.
 * Times are passed in by the caller rather than read from the clock.
 */
#include <gtest/gtest.h>

#include "tests/data/core_repository_fixture.h"

namespace kestro::testing {
namespace {

class CreditNotesTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    addProduct("p1", "Door hinge");
    // Three units at 450 make the sale total of 1350 that the requests later show.
    repo.saveSale(sale("s1", {{"p1", 3000, 450}}, {{"cash", 1350}}), std::nullopt, {});
    repo.insertPairedDesk({"desk1", "biz", "Office", "h", "2026-03-01T00:00:00.000Z", {}, {}});
  }

  void raise(const std::string& id, std::optional<std::string> expiresAt,
             std::optional<std::string> device = {}) {
    data::CreditNoteToInsert n;
    n.id = id;
    n.businessId = "biz";
    n.saleId = "s1";
    // "s1-l1" is the id that sale() gives its first line. Two of the three units are credited:
    // 2000 * 450 / 1000 = 900, the total below.
    n.lines = {{"s1-l1", "p1", 2000}};
    n.reason = "Wrong size";
    n.refundMethod = "cash";
    n.totalMinor = 900;
    n.raisedBy = "cashier";
    n.raisedAt = "2026-03-05T08:00:00.000Z";
    n.raisedDevice = device;
    n.expiresAt = expiresAt;
    repo.insertCreditNote(n);
  }
};

constexpr const char* NOW = "2026-03-05T09:00:00.000Z";

// Lapsing is worked out on reading by comparing the expiry with the given time. The stored status
// stays "asking", so code that reads the column directly has to check the expiry itself.
TEST_F(CreditNotesTest, ALapsedRequestReadsLapsedAndCannotBeDecided) {
  raise("cn1", "2026-03-05T08:00:00.000Z");  // an hour ago
  auto read = repo.creditNotes("biz", NOW, std::string("cn1"));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].status, "lapsed");
  EXPECT_FALSE(repo.decideCreditNote("cn1", "approved", "owner", NOW, std::nullopt, std::nullopt, NOW));
  EXPECT_EQ(t->queryOne("SELECT status FROM credit_note_request WHERE id = 'cn1'")->text("status"), "asking");
}

// The second decision comes a second later, well before the expiry, and is refused only because
// the request is no longer asking. The first decider's name, note and desk stay in place.
TEST_F(CreditNotesTest, OnlyOneOfTwoDecidersIsToldItStuck) {
  raise("cn1", "2026-03-05T09:05:00.000Z", std::string("desk1"));
  EXPECT_TRUE(repo.decideCreditNote("cn1", "declined", "owner", NOW, std::string("desk1"),
                                    std::string("Not ours"), NOW));
  EXPECT_FALSE(repo.decideCreditNote("cn1", "approved", "cashier", "2026-03-05T09:00:01.000Z",
                                     std::nullopt, std::nullopt, NOW));
  auto read = repo.creditNotes("biz", NOW).at(0);
  EXPECT_EQ(read.status, "declined");
  EXPECT_EQ(read.decidedByName, "Tendai Moyo");
  EXPECT_EQ(read.declineNote, "Not ours");
  EXPECT_EQ(read.raisedDeviceName, "Office");
  EXPECT_EQ(read.decidedDeviceName, "Office");
  EXPECT_EQ(read.saleTotalMinor, 1350);
  ASSERT_EQ(read.lines.size(), 1u);
  EXPECT_EQ(read.lines[0].qtyMilli, 2000);
}

// A device id with no paired desk reads as "A desk", while a request decided without a device has
// no device name. Once r1 is recorded, neither a second issue nor a withdrawal may change it.
TEST_F(CreditNotesTest, WithdrawAndIssueOnlyFromTheirStatuses) {
  raise("cn1", "2026-03-05T09:05:00.000Z", std::string("gone-desk"));
  EXPECT_EQ(repo.creditNotes("biz", NOW).at(0).raisedDeviceName, "A desk");
  EXPECT_FALSE(repo.markCreditNoteIssued("cn1", "r1", "cashier", NOW));  // not approved yet
  ASSERT_TRUE(repo.decideCreditNote("cn1", "approved", "owner", NOW, std::nullopt, std::nullopt, NOW));
  EXPECT_EQ(repo.creditNotes("biz", NOW).at(0).decidedDeviceName, std::nullopt);  // at the counter
  EXPECT_TRUE(repo.markCreditNoteIssued("cn1", "r1", "cashier", NOW));
  EXPECT_FALSE(repo.markCreditNoteIssued("cn1", "r2", "cashier", NOW));
  EXPECT_FALSE(repo.withdrawCreditNote("cn1", "owner", NOW));  // issued stays issued
  EXPECT_EQ(repo.creditNotes("biz", NOW).at(0).refundId, "r1");

  raise("cn2", "2026-03-05T09:05:00.000Z");
  EXPECT_TRUE(repo.withdrawCreditNote("cn2", "cashier", NOW));
  EXPECT_EQ(repo.creditNotes("biz", NOW, std::string("cn2")).at(0).status, "withdrawn");
}

}  // namespace
}  // namespace kestro::testing
