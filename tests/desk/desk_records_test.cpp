// The counter's records of desk requests when the database will not take them: nothing is
// lost, a retry still gets its first answer, and one record the database refuses keeps none of
// the others out. Over a real database file made to refuse writes by triggers.
#include "tests/desk/desk_bridge_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class DeskRecordsTest : public DeskBridgeTest {
 protected:
  // Every desk record and last-seen time refused until `mend`.
  void refuseEverything() {
    t.db().exec(
        "CREATE TRIGGER refuse_records BEFORE INSERT ON desk_request BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;"
        "CREATE TRIGGER refuse_seen BEFORE UPDATE ON paired_desk BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;");
  }
  // Only the record of request "bad" refused.
  void refuseTheBadOne() {
    t.db().exec("CREATE TRIGGER refuse_one BEFORE INSERT ON desk_request WHEN NEW.request_id = 'bad' "
                "BEGIN SELECT RAISE(ABORT, 'this one will not go in'); END;");
  }
  void mend() {
    t.db().exec("DROP TRIGGER IF EXISTS refuse_records; DROP TRIGGER IF EXISTS refuse_seen;"
                "DROP TRIGGER IF EXISTS refuse_one;");
  }
  std::int64_t recorded() { return count("SELECT COUNT(*) AS n FROM desk_request WHERE desk_id = 'desk-1'"); }
  std::size_t productAudits(const std::string& id = "p9") {
    std::size_t n = 0;
    for (const auto& line : auditRows()) n += line.entityId == id;
    return n;
  }
};

TEST_F(DeskRecordsTest, RecordsTheDatabaseRefusesAreKeptAnsweredFromMemoryAndWrittenOnceItTakesThem) {
  const std::string session = logInAtDesk();
  const std::int64_t before = recorded();
  refuseEverything();

  const json read = ask("context", json::array(), session, "desk-1", "read-1");
  ASSERT_EQ(read["ok"], true);
  const json saved =
      ask("action:saveProduct", json::array({product("p9", "Sugar"), 0, 0}), session, "desk-1", "save-1");
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  service->flush();
  EXPECT_EQ(recorded(), before);
  EXPECT_EQ(repo.pairedDesk("desk-1")->lastSeenAt, std::nullopt);

  // Retries get the first answers: the change is not made a second time.
  const std::size_t audits = productAudits();
  EXPECT_EQ(ask("action:saveProduct", json::array({product("p9", "Sugar"), 0, 0}), session, "desk-1", "save-1"), saved);
  EXPECT_EQ(productAudits(), audits);
  EXPECT_EQ(ask("context", json::array(), session, "desk-1", "read-1"), read);

  // Still refused: still kept.
  service->flush();
  EXPECT_EQ(recorded(), before);

  mend();
  service->flush();
  EXPECT_EQ(recorded(), before + 2);
  const auto kept = repo.deskRequest("desk-1", "save-1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(json::parse(kept->responseJson.value()), saved);
  EXPECT_EQ(repo.pairedDesk("desk-1")->lastSeenAt, "2026-03-05T08:00:00.000Z");
  // And from the database now: the retry is still not run again.
  EXPECT_EQ(ask("action:saveProduct", json::array({product("p9", "Sugar"), 0, 0}), session, "desk-1", "save-1"), saved);
  EXPECT_EQ(productAudits(), audits);
}

TEST_F(DeskRecordsTest, OneRecordTheDatabaseRefusesKeepsNoneOfTheOthersOutAndItsChangeRunsOnce) {
  const std::string session = logInAtDesk();
  refuseTheBadOne();
  const json args = json::array({product("p9", "Sugar"), 0, 0});
  ASSERT_EQ(ask("context", json::array(), session, "desk-1", "a")["ok"], true);
  const json change = ask("action:saveProduct", args, session, "desk-1", "bad");
  ASSERT_EQ(change["ok"], true) << change.dump();
  ASSERT_EQ(ask("context", json::array(), session, "desk-1", "b")["ok"], true);
  service->flush();
  for (const char* id : {"a", "b"}) EXPECT_TRUE(repo.deskRequest("desk-1", id)) << id;
  EXPECT_FALSE(repo.deskRequest("desk-1", "bad"));
  EXPECT_EQ(repo.pairedDesk("desk-1")->lastSeenAt, "2026-03-05T08:00:00.000Z");

  const std::size_t audits = productAudits();
  EXPECT_EQ(ask("action:saveProduct", args, session, "desk-1", "bad"), change);
  EXPECT_EQ(productAudits(), audits);

  mend();
  service->flush();
  EXPECT_TRUE(repo.deskRequest("desk-1", "bad"));
}

// While the database refuses records, no more of them wait in memory than the limits allow:
// past that, work that would leave a record is refused with a sentence and not run, nothing
// already waiting is dropped, and once the database takes them again the desk works on.
TEST_F(DeskRecordsTest, WhatWaitsUnwrittenIsCappedByCountOrSizeAndWorkPastTheCapIsRefusedNotRun) {
  struct Case {
    const char* name;
    desk::RecordLimits limits;
    const char* productId;
  };
  for (const Case& c : {Case{"by count", {3, 1 << 30}, "p9"}, Case{"by size", {1000, 1500}, "p10"}}) {
    SCOPED_TRACE(c.name);
    service = std::make_unique<desk::DeskBridgeService>(
        *store, desk::DeskServiceOptions{.now = [this] { return clock.now(); },
                                         .newSecret = [this] { return "session-" + std::to_string(++sessions); },
                                         .recordLimits = c.limits});
    const std::string session = logInAtDesk();
    const std::int64_t before = recorded();
    refuseEverything();

    // Reads until the recorder is full; each answered and kept.
    std::vector<std::pair<std::string, json>> answered;
    for (int i = 0; i < 50; ++i) {
      const std::string id = std::string(c.name) + "-read-" + std::to_string(i);
      const json read = ask("context", json::array(), session, "desk-1", id);
      if (read["ok"] != true) {
        EXPECT_EQ(read["code"], "failed");
        EXPECT_EQ(read["error"], std::string(desk::RECORDS_BACKED_UP));
        break;
      }
      answered.emplace_back(id, read);
    }
    ASSERT_FALSE(answered.empty());
    ASSERT_LT(answered.size(), 50u) << "the cap was never reached";

    // A change past the cap is refused and does not run.
    const std::size_t audits = productAudits(c.productId);
    const std::string saveId = std::string(c.name) + "-save";
    const json change = json::array({product(c.productId, "Sugar"), 0, 0});
    const json refused = ask("action:saveProduct", change, session, "desk-1", saveId);
    EXPECT_EQ(refused["error"], std::string(desk::RECORDS_BACKED_UP));
    EXPECT_EQ(productAudits(c.productId), audits);
    // What waits still answers its retries; the session's own requests still work.
    EXPECT_EQ(ask("context", json::array(), session, "desk-1", answered.front().first), answered.front().second);
    EXPECT_EQ(ask("mark", json::array(), session)["ok"], true);

    mend();
    service->flush();
    EXPECT_EQ(recorded(), before + static_cast<std::int64_t>(answered.size()));
    const json saved = ask("action:saveProduct", change, session, "desk-1", saveId);
    EXPECT_EQ(saved["ok"], true) << saved.dump();
    EXPECT_EQ(productAudits(c.productId), audits + 1);
  }
}

}  // namespace
}  // namespace kestro::testing
