// The HTTPS and data-protection commands as the command table offers them.
#include <gtest/gtest.h>

#include "host/command_registry.h"
#include "tests/host/host_fixture.h"

namespace kestro::host {
namespace {

using nlohmann::json;
using testing::Host;

TEST(NetCommandTable, SecretsRoundTripThroughTheTableUnderTheDataFolder) {
  Host host;
  const auto [okWrap, wrapped] = host.call("secret_protect", {{"plaintext", "aGVsbG8="}});
  ASSERT_TRUE(okWrap) << wrapped;
  EXPECT_NE(wrapped.get<std::string>(), "aGVsbG8=");
  EXPECT_EQ(host.call("secret_unprotect", {{"wrapped", wrapped}}), std::make_pair(true, json("aGVsbG8=")));
  EXPECT_EQ(host.call("secret_protection_available", json::object()), std::make_pair(true, json(true)));
  EXPECT_TRUE(std::filesystem::exists(host.folders.data));
}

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
    ASSERT_NE(command, nullptr) << c.name;
    EXPECT_EQ(command->runs, c.runs) << c.name;
    EXPECT_EQ(command->exposure, Exposure::cpp_only) << c.name;
  }
}

TEST(NetCommandTable, AMissingRequestIsTheInvalidArgumentsText) {
  Host host;
  const auto [ok, answer] = host.call("fdms_request", json::object());
  EXPECT_FALSE(ok);
  EXPECT_NE(answer.get<std::string>().find("invalid args `request` for command `fdms_request`"), std::string::npos)
      << answer;
}

}  // namespace
}  // namespace kestro::host
