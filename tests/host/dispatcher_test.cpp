/*
 * Calls host commands by name and checks what comes back, the value or the exact sentence of a
 * failure, and on which thread and in which order the bodies ran. Most tests build a Host over a
 * temporary folder and add commands of their own to its registry, which must happen before the
 * first call, when the dispatcher reads it. Host::call blocks and gives a pair of success and
 * answer; dispatch_command reports through a callback, which the tests tie to one promise per
 * call. Bodies share their records with the test thread under a mutex, and the test reads them
 * once the calls have been answered. The last test needs no host and checks the registry's own
 * refusals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"

namespace kestro::host {
namespace {

using nlohmann::json;
using testing::Host;

TEST(Dispatcher, AnswersUnknownNamesAndBadArgumentsBeforeAnyBody) {
  struct Case {
    const char* name;
    json args;
    const char* sentence;
  };
  // Names match exactly: a capital letter or a trailing space makes a name unknown, and the
  // sentence echoes it as sent, hence the two spaces before "not found" in the second row. Null in
  // place of the argument object reads as a missing key, while a key that holds null is present
  // with the wrong type.
  const std::vector<Case> cases = {
      {"Install_State", json::object(), "Command Install_State not found"},
      {"install_state ", json::object(), "Command install_state  not found"},
      {"no_such_command", json::object(), "Command no_such_command not found"},
      {"choose_install_role", json::object(),
       "invalid args `role` for command `choose_install_role`: command choose_install_role missing required key role"},
      {"choose_install_role", nullptr,
       "invalid args `role` for command `choose_install_role`: command choose_install_role missing required key role"},
      {"choose_install_role", {{"role", 5}},
       "invalid args `role` for command `choose_install_role`: invalid type: integer `5`, expected a string"},
      {"choose_install_role", {{"role", nullptr}},
       "invalid args `role` for command `choose_install_role`: invalid type: null, expected a string"},
      {"kiosk_protect", {{"enabled", "yes"}},
       "invalid args `enabled` for command `kiosk_protect`: invalid type: string \"yes\", expected a boolean"},
      {"kiosk_set_home", json::object(),
       "invalid args `enabled` for command `kiosk_set_home`: command kiosk_set_home missing required key enabled"},
      // Arguments are read in their declared order: the first missing one is named.
      {"save_file", {{"base64Content", "AA=="}},
       "invalid args `fileName` for command `save_file`: command save_file missing required key fileName"},
      {"save_file", {{"fileName", "a.txt"}, {"base64Content", "AA=="}},
       "invalid args `mimeType` for command `save_file`: command save_file missing required key mimeType"},
      {"open_whatsapp", {{"url", json::array()}},
       "invalid args `url` for command `open_whatsapp`: invalid type: sequence, expected a string"},
  };
  // One host serves all the rows, so a refused call must also leave the dispatcher fit for the
  // next one.
  Host host;
  for (const auto& c : cases) {
    const auto [ok, answer] = host.call(c.name, c.args);
    EXPECT_FALSE(ok) << c.name;
    // Several rows share a command name, so the message prints the arguments as well to tell them
    // apart.
    EXPECT_EQ(answer, json(c.sentence)) << c.name << " " << c.args.dump();
  }
  // None of the refused calls reached a body: no role was written, nothing was saved.
  EXPECT_FALSE(std::filesystem::exists(host.folders.data / "install-role"));
  // The fixture names this folder without creating it, so its existence would mean that a save had
  // run.
  EXPECT_FALSE(std::filesystem::exists(host.folders.downloads));
}

TEST(Dispatcher, FixedAnswersOfThePlatformCommands) {
  struct Case {
    const char* name;
    json args;
    bool ok;
    json answer;
  };
  // Refusals and successes are told apart by ok, not by the text: "unsupported" is a successful
  // answer, and nullptr is a success that carries JSON null. The version is expected again in the
  // test of nested calls below, so the two change together.
  const std::vector<Case> cases = {
      {"kiosk_start", json::object(), false, "Kiosk mode is an Android feature. On this computer it is set up in the operating system itself."},
      {"kiosk_protect", {{"enabled", true}}, false, "Only an Android tablet can be protected this way."},
      {"kiosk_protect", {{"enabled", false}}, false, "Only an Android tablet can be protected this way."},
      {"kiosk_set_home", {{"enabled", true}}, false, "Only an Android tablet can be given a home screen this way."},
      {"kiosk_stop", json::object(), true, "unsupported"},
      {"kiosk_status", json::object(), true, "unsupported"},
      {"kiosk_release", json::object(), true, "unsupported"},
      {"printer_permission_granted", json::object(), true, true},
      {"storage_permission_granted", json::object(), true, true},
      {"request_printer_permission", json::object(), true, nullptr},
      {"request_storage_permission", json::object(), true, nullptr},
      {"app_version", json::object(), true, "2.3.0"},
  };
  Host host;
  for (const auto& c : cases) {
    const auto [ok, answer] = host.call(c.name, c.args);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(answer, c.answer) << c.name;
  }
}

// The page learns a chosen file's path from the window's dialog; the preview has none and says so.
TEST(Dispatcher, TheFileChooserAnswersAPathOrThatThereIsNone) {
  const json ask{{"title", "Choose a backup file"}, {"filterName", "Backups"}, {"patterns", {"*.json"}}};
  Host preview;
  // This host leaves choose_file unset, and that alone makes available false.
  EXPECT_EQ(preview.call("choose_open_file", ask), std::make_pair(true, json{{"available", false}, {"path", nullptr}}));

  Host window;
  std::vector<std::string> asked;
  std::optional<std::string> pick = "/home/shop/backups/night.json";
  // pick and asked are captured by reference, so changing pick later changes what the same dialog
  // answers. The title is put in front of the patterns so that one comparison covers both.
  window.app.choose_file = [&](const std::string& title, const std::string&, const std::vector<std::string>& patterns) {
    asked = patterns;
    asked.insert(asked.begin(), title);
    return pick;
  };
  EXPECT_EQ(window.call("choose_open_file", ask).second, (json{{"available", true}, {"path", *pick}}));
  EXPECT_EQ(asked, (std::vector<std::string>{"Choose a backup file", "*.json"}));
  // Stands for a dialog closed without a choice: available stays true and only the path is null,
  // so the page can tell this from having no dialog.
  pick.reset();
  EXPECT_EQ(window.call("choose_open_file", ask).second, (json{{"available", true}, {"path", nullptr}}));
  auto many = ask;
  many["patterns"] = json::array();
  // One pattern is accepted above and seventeen are refused here; the test does not pin where
  // between them the limit lies.
  for (int i = 0; i < 17; ++i) many["patterns"].push_back("*.json");
  EXPECT_FALSE(window.call("choose_open_file", many).first);
  auto odd = ask;
  // A pattern that is not text fails the whole call.
  odd["patterns"] = {7};
  EXPECT_FALSE(window.call("choose_open_file", odd).first);
}

TEST(Dispatcher, OptionalArgumentsAndRecordChecks) {
  Host host;
  host.registry.add({.name = "test_optional",
                     .runs = Runs::main,
                     .args = {{.key = "target", .type = ArgType::text, .optional = true},
                              {.key = "request",
                               .type = ArgType::record,
                               .optional = true,
                               .check =
                                   [](const json& r) {
                                     // A check refuses a record by throwing; its message becomes
                                     // the end of the "invalid args" sentence, as the last
                                     // expectation of this test shows.
                                     if (!r.contains("url")) throw std::runtime_error("missing field `url`");
                                   }}},
                     .body = [](HostApp&, const json& a) { return json(a.value("target", json(nullptr)).is_null()); }});
  // For an optional argument a missing key and an explicit null are the same to the body, which
  // answers true when it sees no target. A required argument refuses null, as the role rows above
  // show.
  EXPECT_EQ(host.call("test_optional", json::object()), std::make_pair(true, json(true)));
  EXPECT_EQ(host.call("test_optional", {{"target", nullptr}}), std::make_pair(true, json(true)));
  EXPECT_EQ(host.call("test_optional", {{"target", "Printer"}}), std::make_pair(true, json(false)));
  // Optional does not mean unchecked: a value that is present must still have the declared type.
  EXPECT_EQ(host.call("test_optional", {{"target", 1.5}}).second,
            json("invalid args `target` for command `test_optional`: invalid type: floating point `1.5`, expected a string"));
  EXPECT_EQ(host.call("test_optional", {{"request", {{"method", "GET"}}}}).second,
            json("invalid args `request` for command `test_optional`: missing field `url`"));
}

TEST(Dispatcher, FailuresAreTheBodysSentence) {
  Host host;
  host.registry.add({.name = "test_throws_sentence", .body = [](HostApp&, const json&) -> json {
                       throw std::runtime_error("The counter took too long to answer.");
                     }});
  // 42 is not a std::exception and has no sentence of its own, so a fixed one is expected.
  // Host::call catches only std::exception, so the dispatcher has to turn the throw into one
  // before it gets there.
  host.registry.add({.name = "test_throws_other", .body = [](HostApp&, const json&) -> json { throw 42; }});
  EXPECT_EQ(host.call("test_throws_sentence", {}), std::make_pair(false, json("The counter took too long to answer.")));
  EXPECT_EQ(host.call("test_throws_other", {}), std::make_pair(false, json("Kestro POS hit an unexpected problem.")));
}

TEST(Dispatcher, MainCommandsRunOneAtATimeInOrderOffTheCallersThread) {
  Host host;
  std::mutex m;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  host.registry.add({.name = "test_main",
                     .runs = Runs::main,
                     .args = {{.key = "n", .type = ArgType::integer}},
                     .body = [&](HostApp&, const json& a) {
                       // Counts the bodies running now, this one included. If a second entered
                       // before the first had left, it would see 2 and most would no longer be 1.
                       const int now = ++inside;
                       most = std::max(most.load(), now);
                       // Gives another thread a chance to enter while this body is still counted
                       // as inside, so that an overlap is more likely to show.
                       std::this_thread::yield();
                       {
                         std::lock_guard lock(m);
                         order.push_back(a.at("n").get<int>());
                         threads.insert(std::this_thread::get_id());
                       }
                       --inside;
                       return json(nullptr);
                     }});
  constexpr int kCalls = 50;
  // Sized in full before the first dispatch, because the callbacks hold a reference to the vector
  // and each fulfils the promise at its own index.
  std::vector<std::promise<void>> done(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    // All calls are sent from this one thread, so their arrival order is 0 to 49 and the recorded
    // order must match it.
    host.dispatcher().dispatch_command("test_main", {{"n", i}}, [&done, i](bool, const json&) { done[i].set_value(); });
  }
  // After this wait no body is still recording, so order and threads can be read without the lock.
  for (auto& d : done) d.get_future().wait();
  EXPECT_EQ(most.load(), 1);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[i], i);
  // A single id means that one thread ran all fifty bodies; the next line shows that it was not
  // the caller's.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(Dispatcher, TaskCommandsAreInFlightAtOnce) {
  Host host;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  host.registry.add({.name = "test_task", .runs = Runs::task, .body = [&](HostApp&, const json&) {
                       // wait_for gives the lock up while it waits, which lets the second body in
                       // to raise arrived to 2 and wake the first.
                       std::unique_lock lock(m);
                       ++arrived;
                       cv.notify_all();
                       // Both calls must be inside at the same time for either to finish early.
                       const bool met = cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 2; });
                       // If the calls ran one after the other, the first would give up after ten
                       // seconds and answer false, so the test fails instead of hanging.
                       return json(met);
                     }});
  // Host::call blocks until its answer, so each call needs a thread of its own; launch::async
  // rules out a deferred run inside get.
  auto a = std::async(std::launch::async, [&] { return host.call("test_task", {}); });
  auto b = std::async(std::launch::async, [&] { return host.call("test_task", {}); });
  EXPECT_EQ(a.get(), std::make_pair(true, json(true)));
  EXPECT_EQ(b.get(), std::make_pair(true, json(true)));
}

TEST(Dispatcher, RelayCommandsRunInArrivalOrderOnALaneOfTheirOwn) {
  Host host;
  std::mutex m;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  host.registry.add({.name = "test_relay",
                     .runs = Runs::relay,
                     .args = {{.key = "n", .type = ArgType::integer}},
                     .body = [&](HostApp&, const json& a) {
                       // The first waits, as a slow relay would, until the others have queued.
                       if (a.at("n") == 0) released.wait();
                       // Taken only after the wait, so the held first call does not keep the mutex
                       // while it waits.
                       std::lock_guard lock(m);
                       order.push_back(a.at("n").get<int>());
                       threads.insert(std::this_thread::get_id());
                       return json(nullptr);
                     }});
  // Written by the body on the main lane and read only after that call has answered.
  std::thread::id mainThread;
  host.registry.add({.name = "test_main_thread", .runs = Runs::main, .body = [&](HostApp&, const json&) {
                       mainThread = std::this_thread::get_id();
                       return json(nullptr);
                     }});
  host.registry.add({.name = "test_task_now", .runs = Runs::task, .body = [](HostApp&, const json&) { return json(1); }});
  constexpr int kCalls = 20;
  std::vector<std::promise<void>> done(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    // Call 0 stays inside its body until the release, so the other nineteen must wait behind it if
    // the lane keeps its order.
    host.dispatcher().dispatch_command("test_relay", {{"n", i}}, [&done, i](bool, const json&) { done[i].set_value(); });
  }
  // A relay command that hangs holds up neither the main commands nor the tasks.
  EXPECT_EQ(host.call("test_main_thread", {}), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(host.call("test_task_now", {}), std::make_pair(true, json(1)));
  // Must come before the wait on done: until the release, call 0 cannot finish and its promise
  // stays open.
  release.set_value();
  for (auto& d : done) d.get_future().wait();
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[i], i);
  ASSERT_EQ(threads.size(), 1u);
  // The relay lane's one thread is neither the main commands' thread nor, by the next line, the
  // caller's.
  EXPECT_NE(*threads.begin(), mainThread);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(Dispatcher, AMainCommandMayCallAnotherWithoutWaitingForItself) {
  Host host;
  CommandDispatcher* d = nullptr;
  // The body captures the pointer itself by reference, so it can be registered while d is still
  // null; d only has to be set before the call. An inner call queued behind the outer one on the
  // same thread would never end, each waiting for the other.
  host.registry.add({.name = "test_outer", .body = [&d](HostApp&, const json&) { return d->call("app_version", {}); }});
  d = &host.dispatcher();
  EXPECT_EQ(host.call("test_outer", {}), std::make_pair(true, json("2.3.0")));
}

TEST(CommandRegistry, RefusesDuplicatesAndPageAccessToCppOnlyCommands) {
  CommandRegistry r;
  const auto body = [](HostApp&, const json&) { return json(nullptr); };
  r.add({.name = "one", .body = body});
  EXPECT_THROW(r.add({.name = "one", .body = body}), std::logic_error);
  // A command without a body is refused when it is added, not when it is first called.
  EXPECT_THROW(r.add({.name = "two"}), std::logic_error);
  for (const char* name : {"http_request", "fdms_request", "secret_unprotect", "file_exists", "email_send", "relay_status",
                           "relay_set_enabled", "relay_send", "relay_inbox", "relay_done", "relay_join",
                           "relay_link_code", "relay_phones", "relay_unlink", "phone_link_offer", "phone_link_status",
                           "phone_link_stop"}) {
    // The body is the same harmless one for each name, so the name together with page exposure is
    // what gets refused. The refused add must leave nothing behind, or the next line would fail as
    // a duplicate.
    EXPECT_THROW(r.add({.name = name, .body = body, .exposure = Exposure::page}), std::logic_error) << name;
    EXPECT_NO_THROW(r.add({.name = name, .body = body})) << name;
  }
}

}  // namespace
}  // namespace kestro::host
