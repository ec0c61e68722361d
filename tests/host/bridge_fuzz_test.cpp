// The page bridge's calls as a fuzz target: a call's JSON text as a page sends it, read under the
// bridge's limits and dispatched over the host's real command table, "store:<name>" calls handed
// to the action handler. `LLVMFuzzerTestOneInput` is the libFuzzer entry point; the test drives
// it over calls of every command a page may reach and mutations of them. Every call is answered
// exactly once with {"ok": true, "value": …} or {"ok": false, "error": "<sentence>"}, never an
// exception, and the action handler only ever sees a name and the arguments as sent.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "host/page_bridge.h"
#include "host_fixture.h"
#include "tests/support/fuzz.h"

namespace kestro::host {
namespace {

using nlohmann::json;

PageBridge* fuzzBridge = nullptr;
const CommandRegistry* fuzzRegistry = nullptr;

// The commands a page may reach whose bodies stay inside the test's folders: a mutated call must
// never print, nor encrypt the data folder.
const std::set<std::string>& reachable() {
  static const std::set<std::string> names = {"install_state",
                                              "app_version",
                                              "choose_install_role",
                                              "backup_folder_check",
                                              "backup_folder_suggestions",
                                              "kiosk_start",
                                              "kiosk_protect",
                                              "kiosk_set_home",
                                              "kiosk_stop",
                                              "kiosk_status",
                                              "kiosk_release",
                                              "printer_permission_granted",
                                              "storage_permission_granted",
                                              "request_printer_permission",
                                              "print_style_nonce",
                                              "at_rest_status"};
  return names;
}

struct Outcomes {
  int answered = 0;
  int refused = 0;
  int actions = 0;
};
Outcomes outcomes;

[[noreturn]] void fuzzFault(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  __builtin_trap();
}

void fuzzCall(const std::string& text) {
  json call;
  if (parse_page_json(text, call).empty() && call.is_object() && call.contains("name") && call["name"].is_string()) {
    const std::string name = call["name"].get<std::string>();
    const auto names = fuzzRegistry->names();
    if (std::find(names.begin(), names.end(), name) != names.end() && reachable().count(name) == 0) return;
  }
  std::promise<std::string> reply;
  auto answer = reply.get_future();
  int replies = 0;
  fuzzBridge->handle_call(text, [&](std::string t) {
    if (++replies == 1) reply.set_value(std::move(t));
  });
  const std::string got = answer.get();
  const json parsed = json::parse(got, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("ok") || !parsed["ok"].is_boolean()) fuzzFault("no answer: " + got);
  if (parsed["ok"].get<bool>()) {
    if (!parsed.contains("value")) fuzzFault("an answer without its value: " + got);
    ++outcomes.answered;
  } else {
    if (!parsed.contains("error") || !parsed["error"].is_string() || parsed["error"].get<std::string>().empty()) {
      fuzzFault("a refusal without a sentence: " + got);
    }
    ++outcomes.refused;
  }
  if (replies != 1) fuzzFault("a call was answered " + std::to_string(replies) + " times");
}

}  // namespace
}  // namespace kestro::host

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (kestro::host::fuzzBridge != nullptr) {
    kestro::host::fuzzCall(std::string(reinterpret_cast<const char*>(data), size));
  }
  return 0;
}

namespace kestro::host {
namespace {

TEST(BridgeFuzz, EveryCallIsAnsweredOnceWithAValueOrASentence) {
  testing::Host host;
  PageBridge bridge(host.dispatcher());
  bridge.setActionHandler([](const std::string& action, const json& args) -> json {
    ++outcomes.actions;
    if (action.empty()) throw std::runtime_error("Say which action to run.");
    if (args.is_array() && !args.empty() && args[0].is_string() && args[0] == "refuse") {
      throw std::runtime_error("That was refused.");
    }
    return json{{"action", action}, {"args", args}};
  });
  fuzzBridge = &bridge;
  fuzzRegistry = &host.registry;
  std::vector<std::string> seeds = {
      R"({"name":"choose_install_role","args":{"role":"counter"}})",
      R"({"name":"choose_install_role","args":{"role":"desk"}})",
      R"({"name":"kiosk_protect","args":{"enabled":true}})",
      R"({"name":"backup_folder_check","args":{"path":"/tmp"}})",
      R"({"name":"store:checkout","args":[[{"method":"cash","amount":500,"currency":"USD"}]]})",
      R"({"name":"store:saveProduct","args":["refuse",{"id":"p1","name":"Salt"}]})",
  };
  for (const std::string& name : reachable()) seeds.push_back(json{{"name", name}, {"args", json::object()}}.dump());
  const std::vector<std::string> tokens = {"{",
                                           "}",
                                           "[",
                                           "]",
                                           "\"",
                                           ",",
                                           ":",
                                           "null",
                                           "true",
                                           "-1",
                                           "1e999",
                                           "0.5",
                                           "\"store:\"",
                                           "\"name\"",
                                           "\"args\"",
                                           "\\u0000",
                                           "\\ud800",
                                           "\xff",
                                           std::string(70, '['),
                                           "\"role\""};
  std::mt19937 random(kestro::testing::fuzzSeed(20261221));
  const int runs = kestro::testing::fuzzRuns(300);
  for (const std::string& seed : seeds) {
    kestro::testing::fuzzOne(seed);
    for (int i = 0; i < runs; ++i) kestro::testing::fuzzOne(kestro::testing::mutateInput(seed, random, tokens));
  }
  fuzzBridge = nullptr;
  EXPECT_GT(outcomes.answered, 0);
  EXPECT_GT(outcomes.refused, 0);
  EXPECT_GT(outcomes.actions, 0);
}

}  // namespace
}  // namespace kestro::host
