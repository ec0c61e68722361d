/*
 * Sends call texts into a page bridge and checks the reply texts that come back. A plain name goes
 * to the host's dispatcher if pages may use that command, while a name starting with "store:" goes
 * to the action handler a test has set, on another thread. Replies arrive through a callback and
 * hold "ok" with either "value" or "error". Most tests use a helper that waits for the reply and
 * parses it; those that need exact bytes or overlapping calls use the callback directly. The last
 * test checks the size and depth limits, which apply before a handler runs.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "host/page_bridge.h"
#include "host_fixture.h"

namespace kestro::host {
namespace {

using nlohmann::json;
using testing::Host;

// Turns the callback into a blocking call: the reply may come from any thread, and get() waits for
// it. A bridge that does not answer hangs the test here, and a reply that is not JSON throws from
// the parse.
json ask(PageBridge& bridge, const std::string& call_text) {
  std::promise<std::string> reply;
  auto answer = reply.get_future();
  bridge.handle_call(call_text, [&reply](std::string text) { reply.set_value(std::move(text)); });
  return json::parse(answer.get());
}

TEST(PageBridge, ReachesOnlyTheCommandsAPageNeeds) {
  Host host;
  PageBridge bridge(host.dispatcher());
  struct Case {
    std::string call;
    json reply;
  };
  // Leaving out "args" or sending null works for a command that needs none. A command kept for C++
  // gets the same "not found" text as one that does not exist. The store: call is not found
  // either, because no action handler has been set. Text that parses but is no object, or has no
  // name, gets the same answer as text that is not JSON.
  const std::vector<Case> cases = {
      {R"({"name":"install_state"})", {{"ok", true}, {"value", {{"role", nullptr}, {"hasDatabase", false}}}}},
      {R"({"name":"install_state","args":null})", {{"ok", true}, {"value", {{"role", nullptr}, {"hasDatabase", false}}}}},
      {R"({"name":"app_version","args":{}})", {{"ok", true}, {"value", "2.3.0"}}},
      {R"({"name":"choose_install_role","args":{}})",
       {{"ok", false},
        {"error",
         "invalid args `role` for command `choose_install_role`: command choose_install_role missing required key role"}}},
      // Registered, but for C++ only.
      {R"({"name":"file_exists","args":{"path":"/"}})", {{"ok", false}, {"error", "Command file_exists not found"}}},
      {R"({"name":"save_file","args":{}})", {{"ok", false}, {"error", "Command save_file not found"}}},
      {R"({"name":"install_role"})", {{"ok", false}, {"error", "Command install_role not found"}}},
      {R"({"name":"nothing"})", {{"ok", false}, {"error", "Command nothing not found"}}},
      {R"({"name":"store:checkout"})", {{"ok", false}, {"error", "Command store:checkout not found"}}},
      {R"(not json)", {{"ok", false}, {"error", "The page sent a call that could not be read."}}},
      {R"({"args":{}})", {{"ok", false}, {"error", "The page sent a call that could not be read."}}},
      {R"(["install_state"])", {{"ok", false}, {"error", "The page sent a call that could not be read."}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(bridge, c.call), c.reply) << c.call;
}

TEST(PageBridge, StoreActionsGoToTheActionHandlerOffTheCallersThread) {
  Host host;
  PageBridge bridge(host.dispatcher());
  std::thread::id seen;
  bridge.setActionHandler([&](const std::string& action, const json& args) -> json {
    // Written on the bridge's thread and read by the test after ask() returns; the future orders
    // the write before the read.
    seen = std::this_thread::get_id();
    if (action == "refuse") throw std::runtime_error("No business is open.");
    // A store action may itself wait for a host command.
    if (action == "version") return host.dispatcher().call("app_version", {});
    return {{"action", action}, {"args", args}};
  });
  EXPECT_EQ(ask(bridge, R"({"name":"store:closeShift","args":{"countedMinor":1250}})"),
            json({{"ok", true}, {"value", {{"action", "closeShift"}, {"args", {{"countedMinor", 1250}}}}}}));
  // The text of an exception thrown by the handler becomes the "error" of the reply.
  EXPECT_EQ(ask(bridge, R"({"name":"store:refuse"})"), json({{"ok", false}, {"error", "No business is open."}}));
  EXPECT_EQ(ask(bridge, R"({"name":"store:version"})"), json({{"ok", true}, {"value", "2.3.0"}}));
  EXPECT_NE(seen, std::this_thread::get_id());

  // Twenty calls are started before any is waited for, and an unanswered one would hang the second
  // loop. The vector has its full size from the start because the callbacks keep references to its
  // elements.
  std::vector<std::promise<void>> done(20);
  for (auto& d : done) bridge.handle_call(R"({"name":"store:x"})", [&d](std::string) { d.set_value(); });
  for (auto& d : done) d.get_future().wait();
}

TEST(PageBridge, AnActionsTextReachesThePageAsItWasWritten) {
  Host host;
  PageBridge bridge(host.dispatcher());
  // Not as the bridge would write the same values (no spacing, keys sorted): its own bytes.
  const std::string written = R"({ "z": 1, "a": "Moyo \u2013 QS" })";
  // This handler returns JSON text instead of a value, and the bridge places that text in the
  // reply without parsing and rewriting it.
  bridge.setTextActionHandler([&](const std::string& action, const json&) -> std::string {
    if (action == "refuse") throw std::runtime_error("No business is open.");
    return written;
  });
  std::promise<std::string> reply;
  bridge.handle_call(R"({"name":"store:certificateDetail","args":["c1"]})",
                     [&reply](std::string text) { reply.set_value(std::move(text)); });
  EXPECT_EQ(reply.get_future().get(), R"({"ok":true,"value":)" + written + "}");
  EXPECT_EQ(ask(bridge, R"({"name":"store:refuse"})"), json({{"ok", false}, {"error", "No business is open."}}));
}

TEST(PageBridge, ASlowStoreActionDoesNotHoldUpTheNext) {
  Host host;
  PageBridge bridge(host.dispatcher());
  std::promise<void> release;
  // A shared_future can be copied, which the handler's capture needs; a plain future can only be
  // moved.
  std::shared_future<void> released = release.get_future().share();
  bridge.setActionHandler([released](const std::string& action, const json&) -> json {
    // "slow" stands for an action waiting on the network, such as a fiscal registration.
    if (action == "slow") released.wait();
    return json(action);
  });
  std::promise<std::string> slow;
  bridge.handle_call(R"({"name":"store:slow"})", [&slow](std::string reply) { slow.set_value(reply); });
  // If actions ran one after another this would hang, because the slow one is released on the line
  // after it.
  EXPECT_EQ(ask(bridge, R"({"name":"store:quick"})"), json({{"ok", true}, {"value", "quick"}}));
  release.set_value();
  EXPECT_EQ(json::parse(slow.get_future().get()), json({{"ok", true}, {"value", "slow"}}));
}

TEST(PageBridge, AReplyIsTheTextOfItsWrappedAnswer) {
  // Answers of every shape, bad UTF-8 among them, read as the pages read them.
  const json answers[] = {json(nullptr), json(0), json("caf\xc3\xa9 \xff"), json::array({1, "two", json::object()}),
                          json{{"z", 1}, {"a", {{"nested", true}}}}};
  for (const json& a : answers) {
    // Replaces bad UTF-8 with the replacement character; with the default setting dump() would
    // throw on the \xff in one of the answers.
    const auto text = [](const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); };
    // The reply must equal the dump of the whole wrapped object, byte for byte. Keys are sorted
    // there, so a success begins with "ok" but a failure begins with "error".
    EXPECT_EQ(page_reply_text(true, a), text(json{{"ok", true}, {"value", a}})) << a.dump(-1, ' ', true, json::error_handler_t::replace);
    EXPECT_EQ(page_reply_text(false, a), text(json{{"ok", false}, {"error", a}}));
  }
}

}  // namespace
}  // namespace kestro::host

namespace kestro::host {
namespace {

// nested(2) gives [[0]]. The inner text is inserted as it stands, so it may also be broken JSON,
// such as a string that is not closed.
std::string nested(std::size_t depth, const std::string& inner = "0") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// objects(2) gives {"a":{"a":0}}, the same depth test made with objects in place of arrays.
std::string objects(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += R"({"a":)";
  return out + "0" + std::string(depth, '}');
}

TEST(PageBridge, RefusesACallTooLargeOrTooDeepBeforeRunningIt) {
  Host host;
  PageBridge bridge(host.dispatcher());
  // Counts handler runs, so a refusal can be told apart from a call that ran and then failed.
  int ran = 0;
  bridge.setActionHandler([&ran](const std::string&, const json&) -> json {
    ++ran;
    return true;
  });
  const json too_large = {{"ok", false}, {"error", std::string(kCallTooLarge)}};
  // Adds two levels around its argument: 62 inner levels make 64 and pass, 63 make 65 and are
  // refused. For the size rows, call("\"\"") measures the text around an empty string. Filling the
  // rest of kMaxCallBytes with letters hits the limit exactly, and one more letter goes over it.
  const auto call = [](const std::string& args) { return R"({"name":"store:x","args":{"v":)" + args + "}}"; };
  struct Case {
    std::string what;
    std::string text;
    bool runs;
  };
  // The call itself and "args" are two levels; the limit counts every level of the text.
  const std::vector<Case> cases = {
      {"62 levels inside args", call(nested(62)), true},
      {"63 levels inside args", call(nested(63)), false},
      {"100,000 levels", call(nested(100000)), false},
      {"100,000 levels of objects", objects(100000), false},
      {"an unclosed string after deep nesting", nested(70000, "\"x"), false},
      {"one byte over 8 MiB", call('"' + std::string(kMaxCallBytes - call("\"\"").size() + 1, 'a') + '"'), false},
      {"exactly 8 MiB", call('"' + std::string(kMaxCallBytes - call("\"\"").size(), 'a') + '"'), true},
  };
  for (const auto& c : cases) {
    ran = 0;
    const json reply = ask(bridge, c.text);
    if (c.runs) {
      EXPECT_EQ(reply, json({{"ok", true}, {"value", true}})) << c.what;
      EXPECT_EQ(ran, 1) << c.what;
    } else {
      // Depth and size give the same message, also when the text is broken JSON, so the limits are
      // judged before the parse error would be reported.
      EXPECT_EQ(reply, too_large) << c.what;
      EXPECT_EQ(ran, 0) << c.what;
    }
  }
}

}  // namespace
}  // namespace kestro::host
