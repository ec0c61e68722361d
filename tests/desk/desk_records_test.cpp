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
  std::size_t productAudits() {
    std::size_t n = 0;
    for (const auto& line : auditRows()) n += line.entityId == "p9";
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

}  // namespace
}  // namespace kestro::testing
