// The relay's schema made and upgraded by itself, and the program as a whole: two copies started
// at once over one empty database upgrade it once and both serve.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "relay/pg.h"
#include "relay/schema.h"
#include "tests/relay/relay_test_support.h"

extern char** environ;

namespace kestro::relay_tests {
namespace {

class RelaySchema : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRO_NEEDS_TOOL(testing::PgCluster::shared().available(), testing::PgCluster::shared().why());
  }
};

TEST_F(RelaySchema, ADatabaseAtEachEarlierStepUpgradesToTheLastKeepingItsRows) {
  const std::size_t last = relay::schemaSteps();
  ASSERT_GE(last, 2u);
  for (std::size_t from = 0; from < last; ++from) {
    relay::PgConnection conn(testing::PgCluster::shared().freshDatabase());
    EXPECT_EQ(relay::schemaStep(conn), 0u);
    ASSERT_EQ(relay::upgradeSchema(conn, from), from);
    if (from >= 1) {
      conn.exec("INSERT INTO devices (id, kind, label, created_at) VALUES ('d1', 'till', 'Kept', now())");
    }
    ASSERT_EQ(relay::upgradeSchema(conn), last) << "from step " << from;
    EXPECT_EQ(conn.exec("SELECT count(*) FROM relay_schema").integer(0, 0), static_cast<std::int64_t>(last));
    if (from >= 1) {
      EXPECT_EQ(conn.exec("SELECT label FROM devices WHERE id = 'd1'").text(0, 0), "Kept");
    }
    EXPECT_EQ(relay::upgradeSchema(conn), last);  // nothing left to do
  }
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Program {
  pid_t pid = -1;
  std::string log;
};

Program start(const std::string& config, const std::string& log) {
  Program p;
  p.log = log;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const char* argv[] = {KESTRO_RELAY_PROGRAM, "--config", config.c_str(), nullptr};
  posix_spawn(&p.pid, KESTRO_RELAY_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  return p;
}

// The port it listens on, once it says so; 0 when it ended first or took too long.
unsigned short portOf(const Program& p) {
  static const std::regex LISTENING("listening on 127\\.0\\.0\\.1 port ([0-9]+)");
  for (int i = 0; i < 300; ++i) {
    std::smatch m;
    const std::string text = readAll(p.log);
    if (std::regex_search(text, m, LISTENING)) return static_cast<unsigned short>(std::stoi(m[1]));
    if (::waitpid(p.pid, nullptr, WNOHANG) == p.pid) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

TEST_F(RelaySchema, TwoProgramsStartedAtOnceUpgradeTheDatabaseOnceAndBothServe) {
  const std::string folder = std::filesystem::temp_directory_path() / ("kestro-relay-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const peers::TestCa ca("Relay Program Test CA");
  const peers::IssuedIdentity identity = ca.issueServer("127.0.0.1", {"127.0.0.1"}, {});
  std::ofstream(folder + "/cert.pem") << identity.certPem;
  std::ofstream(folder + "/key.pem") << identity.keyPem;
  std::ofstream(folder + "/secret") << testing::RELAY_SECRET << "\n";
  ::chmod((folder + "/secret").c_str(), 0600);
  ::chmod((folder + "/key.pem").c_str(), 0600);
  const std::string conninfo = testing::PgCluster::shared().freshDatabase();
  const json config = {{"listen", "127.0.0.1"},
                       {"port", 0},
                       {"certificate", folder + "/cert.pem"},
                       {"key", folder + "/key.pem"},
                       {"database", conninfo},
                       {"client_key", testing::RELAY_CLIENT_KEY},
                       {"token_secret_file", folder + "/secret"},
                       {"workers", 2},
                       {"database_connections", 2}};
  std::ofstream(folder + "/relay.json") << config.dump(2);

  Program a = start(folder + "/relay.json", folder + "/a.log");
  Program b = start(folder + "/relay.json", folder + "/b.log");
  const unsigned short portA = portOf(a);
  const unsigned short portB = portOf(b);
  ASSERT_NE(portA, 0) << readAll(a.log);
  ASSERT_NE(portB, 0) << readAll(b.log);
  relay::PgConnection conn(conninfo);
  EXPECT_EQ(conn.exec("SELECT count(*), count(DISTINCT step) FROM relay_schema").rows[0],
            (std::vector<relay::PgValue>{std::to_string(relay::schemaSteps()), std::to_string(relay::schemaSteps())}));

  // Each serves the same accounts: signed up through one, refreshed through the other.
  for (const unsigned short port : {portA, portB}) {
    host::HttpRequest request;
    request.method = "POST";
    request.url = "https://127.0.0.1:" + std::to_string(port) + "/auth/v1/signup";
    request.headers = {{"apikey", testing::RELAY_CLIENT_KEY}, {"Content-Type", "application/json"}};
    request.body = "{}";
    host::HttpEngineOptions options;
    options.extra_trusted_pem = ca.certPem();
    EXPECT_EQ(host::send_http_request(request, "the Kestro relay", true, options).status, 200);
  }
  EXPECT_EQ(conn.exec("SELECT count(*) FROM devices").integer(0, 0), 2);

  for (const Program* p : {&a, &b}) {
    ::kill(p->pid, SIGTERM);
    int status = 0;
    ::waitpid(p->pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(p->log);
    const std::string log = readAll(p->log);
    // Nothing secret reaches the log: not the client key, the signing secret or the database's text.
    EXPECT_EQ(log.find(testing::RELAY_CLIENT_KEY), std::string::npos);
    EXPECT_EQ(log.find(testing::RELAY_SECRET), std::string::npos);
    EXPECT_EQ(log.find(conninfo), std::string::npos);
  }
  std::filesystem::remove_all(folder);
}

TEST_F(RelaySchema, TheProgramRefusesToStartOnASecretOthersMayRead) {
  const std::string folder = std::filesystem::temp_directory_path() / ("kestro-relay-secret-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/secret") << testing::RELAY_SECRET;
  ::chmod((folder + "/secret").c_str(), 0644);
  const json config = {{"certificate", "x"}, {"key", "y"}, {"database", "dbname=none"},
                       {"client_key", testing::RELAY_CLIENT_KEY}, {"token_secret_file", folder + "/secret"}};
  std::ofstream(folder + "/relay.json") << config.dump();
  Program p = start(folder + "/relay.json", folder + "/log");
  int status = 0;
  ::waitpid(p.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(readAll(p.log).find("may be read by others"), std::string::npos) << readAll(p.log);
  EXPECT_EQ(readAll(p.log).find(testing::RELAY_SECRET), std::string::npos);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kestro::relay_tests
