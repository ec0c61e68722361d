// The desk's client and desk mode: the answer codes as the client turns them into errors, and a
// desk's store working through the counter side running in this process over loopback TLS.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/modules/modules.h"
#include "app/desk/desk_client.h"
#include "app/desk/desk_mode.h"
#include "app/desk/desk_screens.h"
#include "app/desk/desk_wire.h"
#include "app/state/operation_rules.h"
#include "host/desk/desk_send.h"
#include "host/desk/discovery.h"
#include "host/platform/secrets/secret_store.h"
#include "host/core/shared_state.h"
#include "tests/desk/desk_counter_harness.h"

namespace kestro::desk {
namespace {

using nlohmann::json;

// A transport whose counter answers as the test says, recording every envelope.
struct ScriptedTransport {
  std::vector<json> sent;
  std::function<json(const json& envelope)> answer;  // {status, body}; throws: unreachable

  // The closure keeps `this`, so the script must outlive the transport. `answer` is looked up at
  // each call, which lets a test swap it midway. Only `send` is set; a test that needs `pairing`
  // adds it.
  std::shared_ptr<DeskTransport> transport() {
    auto t = std::make_shared<DeskTransport>();
    t->send = [this](const std::string& body) {
      // Recorded before answering, so an envelope whose answer throws is still in `sent`.
      sent.push_back(json::parse(body));
      return answer(sent.back());
    };
    return t;
  }
};

// The body is text inside the transport's answer, as it would come over HTTP. A null `session`
// leaves the member out, as in answers other than a login.
json okAnswer(const json& value, std::int64_t mark, const json& session = nullptr) {
  json a{{"ok", true}, {"value", value}, {"mark", mark}};
  if (!session.is_null()) a["session"] = session;
  return {{"status", 200}, {"body", a.dump()}};
}
// A refusal travels with status 200; only its body tells it from a success.
json refusal(const std::string& code, const std::string& error) {
  return {{"status", 200}, {"body", json{{"ok", false}, {"code", code}, {"error", error}}.dump()}};
}

// Answers the message of the `E` that was thrown. Another exception comes back as `other: ` and
// its message, and no exception as `nothing`, so one comparison checks both type and text and a
// mismatch shows what happened.
template <class E>
std::string thrown(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "nothing";
}

TEST(DeskClientTest, AnswerCodesBecomeTheDesksErrors) {
  ScriptedTransport counter;
  std::vector<std::int64_t> marks;
  // A fixed request id, so that the test can look for it in the envelope.
  DeskClient client(counter.transport(), {.newRequestId = [] { return std::string("id-1"); },
                                          .onMark = [&](std::int64_t m) { marks.push_back(m); }});
  // A wrong PIN and a lapsed session are refused with the same code, `login`. The client has to
  // tell them apart by the operation: at a login it is a plain error, while at any other call here
  // it means the session is over.
  counter.answer = [](const json& e) {
    if (e["op"] == "login" && e["args"][1] == "1357") return okAnswer({{"staff", {{"id", "owner"}}}}, 3, "s-1");
    if (e["op"] == "login") return refusal("login", "Incorrect PIN.");
    if (e["op"] == "logout") return okAnswer(nullptr, 3);
    return refusal("login", "Log in again.");
  };
  EXPECT_EQ(thrown<std::runtime_error>([&] { client.call("login", json::array({"owner", "0000"})); }), "Incorrect PIN.");
  EXPECT_FALSE(client.loggedIn());
  EXPECT_EQ(client.call("login", json::array({"owner", "1357"}))["staff"]["id"], "owner");
  EXPECT_TRUE(client.loggedIn());
  // One mark only: the refused login before it carried none.
  EXPECT_EQ(marks, std::vector<std::int64_t>{3});
  EXPECT_EQ(thrown<std::runtime_error>([&] { client.call("login", json::array({"owner", "0000"})); }), "Incorrect PIN.");
  EXPECT_TRUE(client.loggedIn()) << "a refused login leaves the session";
  // The login attempt itself went out with the session already held, which is why the refusal can
  // leave that session in place.
  EXPECT_EQ(counter.sent.back()["session"], "s-1");
  EXPECT_EQ(counter.sent.back()["requestId"], "id-1");
  EXPECT_EQ(thrown<DeskLoginNeeded>([&] { client.call("context"); }), "Log in again.");
  EXPECT_FALSE(client.loggedIn());
  // Logs in again, so that the logout has a session to drop.
  client.call("login", json::array({"owner", "1357"}));
  client.call("logout");
  EXPECT_FALSE(client.loggedIn());

  struct Case {
    json answer;  // null: the transport fails
    std::string kind;  // the problem, or "" for a plain error
    std::string message;
  };
  // Each row is an answer and the error it must become. A 401 is a removed desk whatever its body
  // says, and so is the code `unpaired`. A 409 is a version problem, with the counter's sentence
  // if there is one; `{}` has none, so the message is built from the status. A 503 or a body that
  // is not JSON is a plain error without a kind.
  const std::vector<Case> cases = {
      {nullptr, "unreachable", UNREACHABLE_MESSAGE},
      {{{"status", 401}, {"body", R"({"error": "x"})"}}, "removed", REMOVED_MESSAGE},
      {{{"status", 409}, {"body", "{}"}}, "version", "The counter answered 409 and said nothing more."},
      {{{"status", 409}, {"body", R"({"error": "Update this desk."})"}}, "version", "Update this desk."},
      {{{"status", 503}, {"body", R"({"error": "The counter is starting."})"}}, "", "The counter is starting."},
      {{{"status", 200}, {"body", "not json"}}, "", "The counter answered 200 and said nothing more."},
      {refusal("unpaired", "gone"), "removed", REMOVED_MESSAGE},
      {refusal("failed", "The sale was not found."), "", "The sale was not found."},
  };
  for (const auto& c : cases) {
    // The transport's own text, `Connection refused`, must not reach the person; the client puts
    // its own sentence in its place.
    counter.answer = [&](const json&) -> json {
      if (c.answer.is_null()) throw std::runtime_error("Connection refused");
      return c.answer;
    };
    std::string kind, message;
    try {
      // A problem sets `kind` and any other exception leaves it empty, so a plain error reported
      // as a problem fails the comparison, and so does the reverse.
      client.call("people");
    } catch (const DeskProblemError& e) {
      kind = e.problem().kind;
      message = e.what();
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(kind, c.kind) << c.answer.dump();
    EXPECT_EQ(message, c.message) << c.answer.dump();
  }
  // Without its pairing, or with one that cannot be read, the desk is unpaired, not cut off.
  auto gone = counter.transport();
  gone->send = [](const std::string&) -> json { throw std::runtime_error("This desk is not paired with a counter."); };
  // Sending fails the same way in both rounds. What `pairing` says decides the outcome: null gives
  // the standard sentence, and a throw passes on its own.
  for (const bool unreadable : {false, true}) {
    gone->pairing = [unreadable]() -> json {
      if (unreadable) throw std::runtime_error("This desk's pairing could not be read. Pair it again.");
      return nullptr;
    };
    DeskClient lost(gone);
    try {
      lost.call("people");
      // Without this, a call that throws nothing would skip the checks in the handler and pass.
      ADD_FAILURE() << "no problem";
    } catch (const DeskProblemError& e) {
      EXPECT_EQ(e.problem().kind, "unpaired");
      EXPECT_EQ(e.problem().message, unreadable ? "This desk's pairing could not be read. Pair it again." : UNPAIRED_MESSAGE);
    }
  }
  counter.answer = [](const json&) { return refusal("refused", "Not at a desk."); };
  // The counter's refusal becomes the same type that the desk throws for its own rules, so callers
  // handle both in one way.
  EXPECT_EQ(thrown<state::NotAllowedHere>([&] { client.call("action:closeShift"); }), "Not at a desk.");
}

TEST(DeskWireTest, ValuesComeBackAsTheyWent) {
  // Plain data may have a member called `$wire`, at any depth. It must be escaped on the way out,
  // or it would be read back as a type tag.
  const std::vector<json> values = {
      json{{"$wire", "a member named so"}, {"n", 1}}, json::array({1, "two", nullptr, json{{"$wire", {{"$wire", 1}}}}}),
      json{{"nested", {{"list", {true, false}}}}}, json("text"), json(nullptr)};
  for (const auto& v : values) EXPECT_EQ(fromWire(toWire(v)), v) << v.dump();
  // Tags are lossy in this direction: a date comes back as its text and an undefined value as
  // null.
  EXPECT_EQ(fromWire(json{{"$wire", "date"}, {"v", "2026-03-05T08:00:00.000Z"}}), "2026-03-05T08:00:00.000Z");
  EXPECT_EQ(fromWire(json{{"$wire", "undefined"}}), nullptr);
}

TEST(DeskScreensTest, PairingScreenRules) {
  const state::StoreState s;
  // A single counter found is filled in as the address. With two, as below, the address stays
  // empty and the person chooses.
  const json one = deskPairingView(s, {{"found", {{{"address", "10.0.0.2:47810"}, {"fingerprint", "abcd1234ef"}}}}});
  EXPECT_EQ(one["address"], "10.0.0.2:47810");
  // Shown in groups of four for reading aloud or comparing: `abcd1234ef` becomes `abcd 1234 ef`,
  // with the short group last.
  EXPECT_EQ(one["counters"][0]["fingerprint"], "abcd 1234 ef");
  const json two = deskPairingView(
      s, {{"found", {{{"address", "10.0.0.2:47810"}, {"fingerprint", "a"}}, {{"address", "10.0.0.3:47810"}, {"fingerprint", "b"}}}}});
  EXPECT_EQ(two["address"], "");
  // An empty list means that the search ended with nothing, while a missing `found` means that it
  // is still going on.
  EXPECT_TRUE(deskPairingView(s, {{"found", json::array()}})["noneFound"].is_string());
  EXPECT_TRUE(deskPairingView(s, json::object())["looking"]);
  // A code counts as complete at ten characters, with case, spaces and dashes ignored: `abcde
  // fghjk` passes and `abcde fghj`, with nine, does not. The address needs no port.
  const auto canPair = [&](const std::string& code) {
    return deskPairingView(s, {{"found", json::array()}, {"address", "10.0.0.2"}, {"code", code}})["canPair"].get<bool>();
  };
  EXPECT_TRUE(canPair("abcde fghjk"));
  EXPECT_EQ(deskPairingView(s, {{"code", "abcde fghjk"}})["code"], "ABCDE FGHJK");
  EXPECT_FALSE(canPair("abcde fghj"));
  EXPECT_TRUE(canPair("ABCDE-FGHJK"));
}

// A desk machine over the real host functions, with the counter in this process.
class DeskModeTest : public ::testing::Test {
 protected:
  // `secrets_` is built from `folder_`, so the folder has to stay declared first.
  DeskModeTest() : folder_(testing::detail::makeTempFolder("kestro-desk-mode-")), secrets_(folder_) {
    link_.state = &clientState_;
    link_.files = {folder_, &secrets_};
    link_.discovery.window = std::chrono::milliseconds(200);
    // Searches ask this one loopback target and not the network, so they find nothing until a test
    // points `only` at an answerer of its own. The short window keeps such an empty search quick.
    link_.discovery.only = host::desk::UdpTarget{"127.0.0.1", 9, false};
    transport_ = std::make_shared<DeskTransport>();
    transport_->pairing = [this]() -> json {
      const auto p = host::desk::current_pairing(clientState_, link_.files);
      return p ? host::desk::pairing_info(*p) : json(nullptr);
    };
    transport_->lookForCounters = [this] { return host::desk::to_json(host::desk::desk_look_for_counters(link_)); };
    transport_->pair = [this](const std::string& a, const std::string& c, const std::string& n) {
      return host::desk::desk_pair(link_, true, a, c, n);
    };
    transport_->forget = [this] { host::desk::forget_pairing(clientState_, link_.files); };
    transport_->send = [this](const std::string& body) {
      // Noted before sending, so requests that never arrive are counted too. Pairing and searching
      // go by other functions and do not appear in `ops_`.
      ops_.push_back(json::parse(body)["op"].get<std::string>());
      return host::desk::to_json(host::desk::desk_send(link_, body));
    };
  }
  ~DeskModeTest() override {
    // The store goes first, while the transport's closures and the files they use are still there.
    desk_.reset();
    std::filesystem::remove_all(folder_);
  }

  state::Store& startDesk() {
    state::StoreOptions options;
    options.catalogue = modules::catalogue();
    options.schedule = [](std::int64_t, std::function<void()>) {};
    // The role `desk` is what makes `init` enter desk mode. Any other command throws, so desk code
    // that reaches for the counter's host commands fails in the test.
    options.host = std::make_shared<port::CommandPort>([](const std::string& command, const json&) -> json {
      if (command == "install_state") return {{"role", "desk"}, {"hasDatabase", false}};
      throw std::runtime_error("no " + command);
    });
    options.enterDeskMode = deskModeEntry(transport_);
    desk_ = std::make_unique<state::Store>(std::move(options));
    desk_->init();
    return *desk_;
  }
  // The counter is turned on first because its port is unknown until then. A failed `ASSERT` here
  // leaves only this helper, and the calling test goes on.
  void pairAndLogIn(testing::DeskCounterHarness& counter) {
    counter.turnOn();
    state::Store& desk = startDesk();
    desk.call("pairDesk", json::array({"127.0.0.1:" + std::to_string(counter.port), counter.showCode(), "Office"}));
    ASSERT_FALSE(desk.state()->deskProblem) << desk.state()->deskProblem->message;
    ASSERT_EQ(desk.call("login", json::array({"owner", "1357"}))["ok"], true);
    // Forgets the requests made while logging in, so a test sees only those it causes.
    ops_.clear();
  }

  std::filesystem::path folder_;
  host::SecretStore secrets_;
  host::DeskClientState clientState_;
  host::desk::DeskLink link_;
  std::shared_ptr<DeskTransport> transport_;
  std::vector<std::string> ops_;
  std::unique_ptr<state::Store> desk_;
};

TEST_F(DeskModeTest, WithoutAPairingTheDeskIsUnpairedAndSendsNothing) {
  state::Store& desk = startDesk();
  ASSERT_TRUE(desk.state()->ready);
  ASSERT_TRUE(desk.state()->deskProblem);
  EXPECT_EQ(desk.state()->deskProblem->kind, "unpaired");
  // Logging in without a pairing answers with a reason instead of throwing, and the reload below
  // passes quietly.
  EXPECT_EQ(desk.call("login", json::array({"owner", "1357"}))["reason"], UNPAIRED_MESSAGE);
  EXPECT_EQ(thrown<DeskProblemError>([&] { desk.call("reloadContext"); }), "nothing");
  EXPECT_TRUE(ops_.empty());
  EXPECT_EQ(desk.call("lookForCounters"), json::array());
}

TEST_F(DeskModeTest, PairedDeskLogsInAndChangingActionsReloadTheContext) {
  testing::DeskCounterHarness counter;
  pairAndLogIn(counter);
  state::Store& desk = *desk_;
  EXPECT_EQ(desk.state()->currentStaff->id, "owner");
  // The desk shows the trading name, or the plain name when there is none.
  EXPECT_EQ(desk.state()->deskBusinessName.value_or(""), counter.store().state()->loaded().business->tradingName.value_or(
                                                              counter.store().state()->loaded().business->name));
  ASSERT_TRUE(desk.state()->loaded().business);

  const json saved = desk.call("saveCustomer", json::array({{{"name", "Chipo Moyo"}}}));
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  // A change is followed by one reload of the context, in that order; the read further down sends
  // its own request and nothing more.
  EXPECT_EQ(ops_, (std::vector<std::string>{"action:saveCustomer", "context"}));
  EXPECT_EQ(counter.db().queryOne("SELECT COUNT(*) AS n FROM customer WHERE name = 'Chipo Moyo'")->integer("n"), 1);
  const auto row = counter.db().queryOne("SELECT device FROM audit_log WHERE action = 'saveCustomer'", {});
  ASSERT_TRUE(row) << "the customer's audit row";
  // The counter records the change under the desk's id from its pairing, so the audit log shows
  // which machine made it.
  EXPECT_EQ(row->text("device"), host::desk::current_pairing(clientState_, link_.files)->deskId);

  ops_.clear();
  desk.call("stockOnHand");
  EXPECT_EQ(ops_, (std::vector<std::string>{"action:stockOnHand"}));
  // The desk's own save does not count as a change elsewhere, since the reload after it brought
  // the desk up to date.
  EXPECT_FALSE(desk.state()->deskChangedElsewhere);

  // A product changed at the counter shows as a change elsewhere on the next answer.
  counter.store().call("saveProduct", json::array({{{"sku", "s1"}, {"name", "Sugar"}, {"category", "Groceries"},
                                                    {"cost_price", 100}, {"selling_price", 250}}, 0, 0}));
  // The desk hears of the change only when it next asks something: each answer carries the
  // counter's mark. The flag stays until the context is reloaded.
  desk.call("stockOnHand");
  EXPECT_TRUE(desk.state()->deskChangedElsewhere);
  desk.call("reloadContext");
  EXPECT_FALSE(desk.state()->deskChangedElsewhere);

  // Selling is refused at the desk before anything is sent.
  ops_.clear();
  EXPECT_EQ(thrown<state::NotAllowedHere>([&] { desk.call("closeShift"); }), "Selling happens at the counter, not at a desk.");
  EXPECT_TRUE(ops_.empty());
}

TEST_F(DeskModeTest, ADeskReadsAScreensViewAtTheCounterOverTheLink) {
  testing::DeskCounterHarness counter;
  counter.store().call("saveProduct", json::array({{{"sku", "s1"}, {"name", "Sugar 2kg"}, {"category", "Groceries"},
                                                    {"cost_price", 100}, {"selling_price", 250}}, 0, 0}));
  pairAndLogIn(counter);
  state::Store& desk = *desk_;
  // The result can be empty, which means the store has no counter to ask, so it is checked before
  // use.
  const auto products = desk.askCounter("view:view.screen", json::array({{{"id", "products"}, {"args", json::object()}}}));
  ASSERT_TRUE(products);
  EXPECT_EQ(ops_, (std::vector<std::string>{"view:view.screen"}));
  ASSERT_TRUE((*products)["rows"].is_array()) << products->dump();
  EXPECT_NE((*products)["rows"].dump().find("Sugar 2kg"), std::string::npos);
  // The counter's own store asks nobody.
  EXPECT_FALSE(counter.store().askCounter("view:view.screen", json::array()));
}

TEST_F(DeskModeTest, AnUnreachableCounterKeepsThePersonAndARemovedDeskLogsThemOut) {
  testing::DeskCounterHarness counter;
  pairAndLogIn(counter);
  state::Store& desk = *desk_;
  // Stops the host's service directly, without the store's switch, to act as a counter that has
  // dropped away.
  counter.hostService().stop();
  EXPECT_EQ(thrown<DeskProblemError>([&] { desk.call("stockOnHand"); }), UNREACHABLE_MESSAGE);
  EXPECT_EQ(desk.state()->deskProblem->kind, "unreachable");
  // An outage may pass, so the person stays logged in, unlike after a removal further down.
  EXPECT_TRUE(desk.state()->currentStaff);
  const json banners = deskBannersView(*desk.state(), json::object());
  EXPECT_EQ(banners["unreachable"]["lead"], "The counter is not answering.");

  // Answering again, on another port: the desk finds it by its search.
  counter.turnOn();
  // The desk still holds the old address. The answer carries the counter's fingerprint with its
  // new port, so the search can lead the desk there.
  host::desk::DiscoveryAnswerer answerer("127.0.0.1", 0, host::desk::discovery_answer(counter.fingerprint, counter.port));
  // `link_` is read at each search, so changing it now reaches the store that is already running.
  link_.discovery.only = host::desk::UdpTarget{"127.0.0.1", answerer.port(), false};
  desk.call("reconnectDesk");
  EXPECT_FALSE(desk.state()->deskProblem) << desk.state()->deskProblem->kind << ": " << desk.state()->deskProblem->message;
  // A counter that started answering afresh holds no sessions: the person logs in again.
  EXPECT_FALSE(desk.state()->currentStaff);
  EXPECT_FALSE(desk.state()->deskPeople.empty());
  ASSERT_EQ(desk.call("login", json::array({"owner", "1357"}))["ok"], true);

  // Read before `forgetCounter`, which deletes the pairing file that holds it.
  const std::string deskId = host::desk::current_pairing(clientState_, link_.files)->deskId;
  counter.store().call("removeDesk", json::array({deskId}));
  EXPECT_EQ(thrown<DeskProblemError>([&] { desk.call("stockOnHand"); }), REMOVED_MESSAGE);
  EXPECT_FALSE(desk.state()->currentStaff);
  EXPECT_EQ(deskProblemView(*desk.state(), json::object())["title"], "This desk has been removed");
  desk.call("forgetCounter");
  EXPECT_EQ(desk.state()->deskProblem->kind, "unpaired");
  EXPECT_FALSE(std::filesystem::exists(folder_ / host::desk::PAIRING_FILE));
}

TEST(DeskModeScriptedTest, AnExpiredSessionClearsThePersonAndReconnectEntersAfresh) {
  ScriptedTransport counter;
  bool expired = false;
  // `expired` is captured by reference, so setting it later makes the same script refuse `context`
  // from then on.
  counter.answer = [&](const json& e) -> json {
    const std::string op = e["op"];
    if (op == "people") return okAnswer({{"business", {{"name", "Shop"}}}, {"people", json::array()}}, 0);
    if (op == "login") return okAnswer({{"staff", {{"id", "owner"}, {"name", "Tendai"}, {"role", "owner"}}}}, 0, "s-1");
    if (op == "context" && expired) return refusal("login", "Log in again.");
    return okAnswer(json::object(), 0);
  };
  auto transport = counter.transport();
  // A pairing has to be there, or the desk would start as unpaired. Its address is never dialled,
  // because `send` is scripted.
  transport->pairing = [] { return json{{"deskId", "d"}, {"fingerprint", "f"}, {"address", "127.0.0.1:1"}}; };
  state::StoreOptions options;
  options.catalogue = modules::catalogue();
  options.schedule = [](std::int64_t, std::function<void()>) {};
  options.host = std::make_shared<port::CommandPort>([](const std::string&, const json&) -> json { return {{"role", "desk"}}; });
  options.enterDeskMode = deskModeEntry(transport);
  state::Store desk(std::move(options));
  desk.init();
  ASSERT_EQ(desk.call("login", json::array({"owner", "1357"}))["ok"], true);
  EXPECT_TRUE(desk.state()->currentStaff);
  expired = true;
  // The lapsed session reaches the caller as an error and also clears the person from the state.
  EXPECT_EQ(thrown<DeskLoginNeeded>([&] { desk.call("reloadContext"); }), "Log in again.");
  EXPECT_FALSE(desk.state()->currentStaff);
  // Emptied so that `front` below is the first request of the reconnect, which must ask for the
  // people again and not resume with the old session's `context`.
  counter.sent.clear();
  desk.call("reconnectDesk");
  ASSERT_FALSE(counter.sent.empty());
  EXPECT_EQ(counter.sent.front()["op"], "people");
  EXPECT_EQ(desk.state()->deskBusinessName.value_or(""), "Shop");
}

}  // namespace
}  // namespace kestro::desk
