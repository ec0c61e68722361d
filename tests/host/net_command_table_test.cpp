// The HTTPS and data-protection commands as the command table offers them.
#include <gtest/gtest.h>

#include "host/command_registry.h"
#include "tests/host/host_fixture.h"

namespace kestro::host {
namespace {

using nlohmann::json;
using testing::Host;

// The wrapped value goes straight back into secret_unprotect, so the two commands must agree on
// its form. That form is not pinned here beyond being different from the input.
TEST(NetCommandTable, SecretsRoundTripThroughTheTableUnderTheDataFolder) {
  Host host;
  const auto [okWrap, wrapped] = host.call("secret_protect", {{"plaintext", "aGVsbG8="}});
  // Stops the test on failure, because an error text would also differ from the plaintext and let
  // the next check pass.
  ASSERT_TRUE(okWrap) << wrapped;
  EXPECT_NE(wrapped.get<std::string>(), "aGVsbG8=");
  EXPECT_EQ(host.call("secret_unprotect", {{"wrapped", wrapped}}), std::make_pair(true, json("aGVsbG8=")));
  EXPECT_EQ(host.call("secret_protection_available", json::object()), std::make_pair(true, json(true)));
  EXPECT_TRUE(std::filesystem::exists(host.folders.data));
}

// Looks at the registrations without running a command, so no request leaves the machine. The two
// request commands must be tasks, and the three secret commands belong to main.
TEST(NetCommandTable, HttpsCommandsAreTasksTheBridgeKeepsFromThePage) {
  CommandRegistry registry;
  register_host_commands(registry);
  struct Case {
    const char* name;
    Runs runs;
  };
  for (const Case& c : {Case{"http_request", Runs::task}, Case{"fdms_request", Runs::task},
                        Case{"secret_protect", Runs::main}, Case{"secret_unprotect", Runs::main},
                        Case{"secret_protection_available", Runs::main}}) {
    const Command* command = registry.find(c.name);
    // The next lines dereference the pointer, so a missing command has to end the test here.
    ASSERT_NE(command, nullptr) << c.name;
    EXPECT_EQ(command->runs, c.runs) << c.name;
    EXPECT_EQ(command->exposure, Exposure::cpp_only) << c.name;
  }
}

TEST(NetCommandTable, AMissingRequestIsTheInvalidArgumentsText) {
  Host host;
  const auto [ok, answer] = host.call("fdms_request", json::object());
  EXPECT_FALSE(ok);
  // Searches for the part that names the argument and the command, leaving the rest of the message
  // free to change.
  EXPECT_NE(answer.get<std::string>().find("invalid args `request` for command `fdms_request`"), std::string::npos)
      << answer;
}

}  // namespace
}  // namespace kestro::host

namespace kestro::host {
namespace {

// First checks how the desk commands are registered, then calls some of them on a host whose desk
// service has not been started.
TEST(NetCommandTable, DeskCommandsAreCppOnlyAndAnswerWhileTheServiceIsOff) {
  CommandRegistry registry;
  register_host_commands(registry);
  for (const char* name : {"desk_service_start", "desk_service_stop", "desk_service_status", "desk_service_set_desks",
                           "desk_pairing_begin", "desk_pairing_cancel", "desk_service_reply"}) {
    const Command* command = registry.find(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->exposure, Exposure::cpp_only) << name;
  }
  testing::Host host;
  const auto [okStatus, status] = host.call("desk_service_status", json::object());
  ASSERT_TRUE(okStatus) << status;
  EXPECT_EQ(status.at("running"), false);
  // The port is null while the service is off, not zero, so callers must allow for a missing
  // number.
  EXPECT_EQ(status.at("port"), nullptr);
  EXPECT_EQ(host.call("desk_pairing_begin", json::object()),
            std::make_pair(false, json("Turn on answering desks first.")));
  // Nothing can be waiting for call 5, as the service has not run, yet the reply is accepted with
  // null. A late answer is therefore no error for the caller.
  EXPECT_EQ(host.call("desk_service_reply", {{"callId", 5}, {"ok", true}, {"body", ""}}), std::make_pair(true, json(nullptr)));
  // The braces build an array holding one desk object that has an id but no tokenHash. The start
  // is refused with the missing field named.
  const auto [okStart, refused] = host.call("desk_service_start", {{"desks", {{{"id", "d1"}}}}});
  EXPECT_FALSE(okStart);
  EXPECT_NE(refused.get<std::string>().find("missing field `tokenHash`"), std::string::npos) << refused;
}

}  // namespace
}  // namespace kestro::host

namespace kestro::host {
namespace {

TEST(NetCommandTable, RelayCommandsRunOnTheRelayLaneForCppCallersOnly) {
  CommandRegistry registry;
  register_host_commands(registry);
  for (const char* name : {"relay_status", "relay_set_enabled", "relay_send", "relay_inbox", "relay_done", "relay_join",
                           "relay_link_code", "relay_phones", "relay_unlink"}) {
    const Command* command = registry.find(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->runs, Runs::relay) << name;
    EXPECT_EQ(command->exposure, Exposure::cpp_only) << name;
    // Asked separately from the registered exposure, so the two answers cannot drift apart for
    // these names.
    EXPECT_TRUE(is_cpp_only_by_design(name)) << name;
  }
  // The phone link commands belong to the task lane, not the relay one, although they too are for
  // C++ callers by design.
  for (const char* name : {"phone_link_offer", "phone_link_status", "phone_link_stop"}) {
    const Command* command = registry.find(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->runs, Runs::task) << name;
    EXPECT_TRUE(is_cpp_only_by_design(name)) << name;
  }
  testing::Host host;
  // A shop that is not linked has null ids but an empty string as its label. Reading its inbox or
  // phones gives empty arrays, whereas asking for a link code or unlinking a phone fails with a
  // sentence.
  EXPECT_EQ(host.call("relay_status", json::object()),
            std::make_pair(true, json({{"enabled", false}, {"linked", false}, {"deviceId", nullptr}, {"shopId", nullptr}, {"label", ""}})));
  EXPECT_EQ(host.call("relay_inbox", json::object()), std::make_pair(true, json::array()));
  EXPECT_EQ(host.call("relay_phones", json::object()), std::make_pair(true, json::array()));
  EXPECT_EQ(host.call("phone_link_status", json::object()),
            std::make_pair(true, json({{"active", false}, {"served", false}})));
  // Stopping with no offer open succeeds with null, so a caller need not ask for the status first.
  EXPECT_EQ(host.call("phone_link_stop", json::object()), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(host.call("relay_link_code", json::object()), std::make_pair(false, json("Link this shop to the relay first.")));
  EXPECT_EQ(host.call("relay_unlink", {{"phone", "p1"}}), std::make_pair(false, json("This shop is not on the relay.")));
  // Built without a relay's address, joining says so and nothing is asked of any relay.
  EXPECT_EQ(host.call("relay_join", {{"label", "Shop"}}),
            std::make_pair(false, json("This Kestro POS has no relay address set.")));
  // The id holds path characters and is refused for its form, with the argument named, even though
  // this shop is not linked to a relay.
  const auto [okDone, refused] = host.call("relay_done", {{"id", "../x"}, {"from", "p"}, {"seq", 1}});
  EXPECT_FALSE(okDone);
  EXPECT_NE(refused.get<std::string>().find("invalid args `id` for command `relay_done`"), std::string::npos) << refused;
}

}  // namespace
}  // namespace kestro::host
