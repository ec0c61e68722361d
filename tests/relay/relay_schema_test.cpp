// The relay's schema made and upgraded by itself, and the program as a whole: two copies started
// at once over one empty database upgrade it once and both serve.
#include <gtest/gtest.h>

#include "relay/pg.h"
#include "relay/schema.h"
#include "tests/relay/relay_test_support.h"
#include "tests/support/relay_program.h"

namespace kestro::relay_tests {
namespace {

// Checks schema upgrades at two levels: directly through the upgrade function on a connection, and
// through whole relay programs started as separate processes. Each case works on a fresh database
// of the shared cluster, because the upgrade records its progress inside the database itself. The
// program cases wait for listening first, then stop the process and read its exit status and log.
class RelaySchema : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRO_NEEDS_TOOL(testing::PgCluster::shared().available(), testing::PgCluster::shared().why());
  }
};

TEST_F(RelaySchema, ADatabaseAtEachEarlierStepUpgradesToTheLastKeepingItsRows) {
  const std::size_t last = relay::schemaSteps();
  ASSERT_GE(last, 2u);
  // Each starting step gets its own new database: the first upgrade call stops at that step, the
  // second goes on to the end. With three steps the loop would start from 0, 1 and 2.
  for (std::size_t from = 0; from < last; ++from) {
    relay::PgConnection conn(testing::PgCluster::shared().freshDatabase());
    EXPECT_EQ(relay::schemaStep(conn), 0u);
    ASSERT_EQ(relay::upgradeSchema(conn, from), from);
    // At step 0 there is no devices table yet, so a row can only be planted from step 1 on.
    if (from >= 1) {
      conn.exec("INSERT INTO devices (id, kind, label, created_at) VALUES ('d1', 'till', 'Kept', now())");
    }
    ASSERT_EQ(relay::upgradeSchema(conn), last) << "from step " << from;
    // The table holds one row for each step applied, so its row count equals the last step.
    EXPECT_EQ(conn.exec("SELECT count(*) FROM relay_schema").integer(0, 0), static_cast<std::int64_t>(last));
    if (from >= 1) {
      EXPECT_EQ(conn.exec("SELECT label FROM devices WHERE id = 'd1'").text(0, 0), "Kept");
    }
    EXPECT_EQ(relay::upgradeSchema(conn), last);  // nothing left to do
  }
}

// Goes over HTTPS with the program's own CA added to the trusted ones, without which its
// certificate would not verify. A successful call leaves one row in devices, which the caller
// counts.
void signUpThrough(const testing::RelayProgram& program) {
  host::HttpRequest request;
  request.method = "POST";
  request.url = program.baseUrl() + "/auth/v1/signup";
  request.headers = {{"apikey", testing::RELAY_CLIENT_KEY}, {"Content-Type", "application/json"}};
  request.body = "{}";
  host::HttpEngineOptions options;
  options.extra_trusted_pem = program.caPem();
  EXPECT_EQ(host::send_http_request(request, "the Kestro relay", true, options).status, 200);
}

TEST_F(RelaySchema, TwoProgramsStartedAtOnceUpgradeTheDatabaseOnceAndBothServe) {
  const std::string conninfo = testing::PgCluster::shared().freshDatabase();
  testing::RelayProgram a(KESTRO_RELAY_PROGRAM, conninfo);
  testing::RelayProgram b(KESTRO_RELAY_PROGRAM, conninfo);
  ASSERT_NE(a.waitListening(), 0) << a.log();
  ASSERT_NE(b.waitListening(), 0) << b.log();
  relay::PgConnection conn(conninfo);
  const std::string steps = std::to_string(relay::schemaSteps());
  // The plain count catches a step recorded twice and the distinct count a step left out; both
  // must equal the number of steps, whichever program did the work.
  EXPECT_EQ(conn.exec("SELECT count(*), count(DISTINCT step) FROM relay_schema").rows[0],
            (std::vector<relay::PgValue>{steps, steps}));
  // Each serves the same accounts.
  signUpThrough(a);
  signUpThrough(b);
  EXPECT_EQ(conn.exec("SELECT count(*) FROM devices").integer(0, 0), 2);
  for (testing::RelayProgram* p : {&a, &b}) {
    // The log is read after the stop, so the secrecy checks also cover what is written while
    // shutting down.
    EXPECT_EQ(p->stop(), 0) << p->log();
    const std::string log = p->log();
    EXPECT_NE(log.find("schema step " + steps), std::string::npos) << log;
    // Nothing secret reaches the log: not the client key, the signing secret or the database's text.
    EXPECT_EQ(log.find(testing::RELAY_CLIENT_KEY), std::string::npos);
    EXPECT_EQ(log.find(testing::RELAY_SECRET), std::string::npos);
    EXPECT_EQ(log.find(conninfo), std::string::npos);
  }
}

TEST_F(RelaySchema, TheProgramRefusesToStartWithoutItsDatabaseOrOnASecretOthersMayRead) {
  testing::RelayProgram noDatabase(KESTRO_RELAY_PROGRAM, testing::PgCluster::shared().conninfo("no_such_database"));
  // Zero means the program never came to listen; the exit status 1 below shows that it ended by
  // itself with an error.
  EXPECT_EQ(noDatabase.waitListening(), 0);
  EXPECT_EQ(noDatabase.stop(), 1) << noDatabase.log();
  const std::string shared = std::filesystem::temp_directory_path() / ("kestro-open-secret-" + std::to_string(::getpid()));
  // The temporary stream closes at the end of this statement, so the secret is on disk before the
  // mode changes and the program starts. Mode 0644 lets group and others read it, which is what
  // the program must refuse.
  std::ofstream(shared) << testing::RELAY_SECRET;
  ::chmod(shared.c_str(), 0644);
  testing::RelayProgram open(KESTRO_RELAY_PROGRAM, testing::PgCluster::shared().freshDatabase(),
                             {{"token_secret_file", shared}});
  EXPECT_EQ(open.waitListening(), 0);
  EXPECT_EQ(open.stop(), 1);
  // The database here is usable, and the sentence in the log ties the refusal to the file's mode
  // and not to some other failure.
  EXPECT_NE(open.log().find("may be read by others"), std::string::npos) << open.log();
  EXPECT_EQ(open.log().find(testing::RELAY_SECRET), std::string::npos);
  std::filesystem::remove(shared);
}

}  // namespace
}  // namespace kestro::relay_tests
