/*
 * Runs a real DeskService on loopback through its whole life: off, started, pairing, stopped and
 * started again. Pairing needs a running service, and a start while it runs replaces the allowed
 * desks but keeps the bound port. Each test has its own folder for secrets and data, which is
 * removed after the service has gone.
 */
#include "host/desk/desk_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/desk/desk_hex.h"
#include "host/desk/pairing.h"
#include "host/platform/secrets/secret_store.h"

namespace kestro::host::desk {
namespace {

namespace fs = std::filesystem;

// True when a TCP connection to the port on loopback succeeds. Nothing is sent, so this shows that
// something listens there, not that it answers a desk.
bool accepts(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class DeskServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run side by side out of each other's folders.
    root_ = fs::temp_directory_path() / ("kestro-desk-svc-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    secrets_ = std::make_unique<SecretStore>(root_ / "user");
    DeskServiceSettings settings;
    settings.data_folder = root_ / "data";
    settings.listen_address = "127.0.0.1";
    settings.discovery_address = "127.0.0.1";
    settings.discovery_port = 0;
    settings.probe_targets = {"127.0.0.1:9"};
    service_ = std::make_unique<DeskService>(settings, *secrets_, nullptr);
  }
  void TearDown() override {
    // The service goes first, while the secret store it was given and the folder under it still
    // exist.
    service_.reset();
    fs::remove_all(root_);
  }
  fs::path root_;
  std::unique_ptr<SecretStore> secrets_;
  std::unique_ptr<DeskService> service_;
};

TEST_F(DeskServiceTest, OffUntilStartedThenReportsTheBoundPortAndFingerprint) {
  EXPECT_EQ(to_json(service_->status()).dump(),
            R"({"addresses":[],"awakeProblem":null,"fingerprint":null,"pairingOpen":false,"port":null,"running":false})");
  try {
    service_->pairing_begin();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Turn on answering desks first.");
  }
  const std::string hash(64, 'a');
  // Of the three hashes just d1's is 64 hex digits. "zz" is not hex and d3's 62 digits make 31
  // bytes, so both desks are left out and the start still succeeds.
  const DeskServiceStatus on = service_->start(0, {{"d1", hash}, {"d2", "zz"}, {"d3", hash.substr(2)}});
  ASSERT_TRUE(on.running);
  ASSERT_TRUE(on.port && *on.port != 0);
  EXPECT_EQ(on.fingerprint->size(), 64u);
  EXPECT_TRUE(on.addresses.empty());  // loopback is never listed
  EXPECT_TRUE(accepts(*on.port));
  EXPECT_EQ(service_->context()->allowed_desks.size(), 1u);
  EXPECT_EQ(service_->context()->allowed_desks.at("d1"), *hex_decode(hash));

  // A second start changes only the desks.
  const DeskServiceStatus again = service_->start(1, {});
  // Port 1 was asked for, yet the port bound by the first start stays.
  EXPECT_EQ(again.port, on.port);
  EXPECT_TRUE(service_->context()->allowed_desks.empty());

  const std::string code = service_->pairing_begin();
  EXPECT_EQ(code.size(), 11u);
  EXPECT_TRUE(service_->status().pairing_open);
  // A second code replaces the first.
  EXPECT_NE(service_->pairing_begin(), code);
  service_->pairing_cancel();
  EXPECT_FALSE(service_->status().pairing_open);

  const DeskServiceStatus off = service_->stop();
  EXPECT_FALSE(off.running);
  EXPECT_FALSE(accepts(*on.port));
  // The same identity comes back at the next start.
  EXPECT_EQ(service_->start(0, {}).fingerprint, on.fingerprint);
}

TEST_F(DeskServiceTest, APortInUseSaysWhich) {
  const DeskServiceStatus on = service_->start(0, {});
  DeskServiceSettings settings;
  settings.data_folder = root_ / "data";
  settings.listen_address = "127.0.0.1";
  settings.discovery_address = "127.0.0.1";
  settings.discovery_port = 0;
  DeskService second(settings, *secrets_, nullptr);
  try {
    second.start(*on.port, {});
    FAIL();
  } catch (const std::runtime_error& e) {
    // Searching from position 0 and expecting 0 is a prefix test; the reason after the colon is
    // left open and printed on failure.
    EXPECT_EQ(std::string(e.what()).rfind("The counter could not listen for desks on port " + std::to_string(*on.port) + ": ", 0), 0u)
        << e.what();
  }
  // A start that throws must leave the service off, not half running.
  EXPECT_FALSE(second.status().running);
}

}  // namespace
}  // namespace kestro::host::desk
