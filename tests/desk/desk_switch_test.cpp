// Answering desks turned on and off through the store's actions, resumed after a restart,
// pairings recorded and desks removed, against a double of the host's desk commands.
#include "app/desk/desks_screen.h"
#include "tests/desk/desk_bridge_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Drives the store's desk actions by name and checks each from three sides: the commands the host
// double recorded, the JSON view handed back, and what the repository and audit log hold
// afterwards. Events from the host are played by calling the functions kept in the double's
// listeners, so a test must turn the service on before it looks one up. The last test needs no
// store or host and checks the texts of the screen directly.
class DeskSwitchTest : public DeskBridgeTest {
 protected:
  void SetUp() override {
    DeskBridgeTest::SetUp();
    // Handed over before any action runs, so a test begins with a host that can answer; the test
    // about a missing host takes it away again with nullptr.
    desk::provideDeskHostLink(host.link());
    logIn(*store, "owner");
  }
  HostDouble host;
};

TEST_F(DeskSwitchTest, TurningOnStartsOnTheStoredPortWithThePairedDesksAndIsKeptForTheNextStart) {
  // No configuration row: off, and nothing resumes.
  desk::resumeDeskService(*store);
  EXPECT_TRUE(host.argsOf("desk_service_start").empty());

  // With one of the two stored desks removed, the lists differ: the host is given one desk, the
  // view holds two and the table shows one row.
  repo.removePairedDesk("desk-2", "2026-03-04T10:00:00.000Z");
  const json view = store->call("setDeskServiceOn", json::array({true}));
  const auto starts = host.argsOf("desk_service_start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["port"], 47810);
  EXPECT_EQ(starts[0]["desks"], (json{{{"id", "desk-1"}, {"tokenHash", std::string(64, 'c')}}}));
  EXPECT_EQ(view["running"], true);
  EXPECT_EQ(view["enabled"], true);
  EXPECT_EQ(view["desks"].size(), 2u);  // removed ones too
  // The hash goes to the host but is kept out of the view, which is what a screen receives.
  EXPECT_FALSE(view["desks"][0].contains("tokenHash"));
  EXPECT_EQ(view["screen"]["address"]["value"], "192.168.1.20");
  // Nine characters are two groups of four and the space between them.
  EXPECT_EQ(view["screen"]["fingerprint"]["value"].get<std::string>().substr(0, 9), "aaaa aaaa");
  EXPECT_EQ(view["screen"]["desks"]["rows"].size(), 1u);  // the table shows only desks not removed
  const auto hasDetail = [&](const std::string& detail) {
    for (const auto& row : auditRows()) {
      if (row.detail == detail) return true;
    }
    return false;
  };
  EXPECT_TRUE(hasDetail("Turned on answering desks"));
  ASSERT_TRUE(desk::attachedDeskService());
  EXPECT_EQ(host.listeners.size(), 2u);

  // The next start of the program resumes it, through its own handle.
  desk::resumeDeskService(*store);
  // The count goes from one to two: with the setting on, resuming asks the host for a start even
  // while a service is still attached.
  EXPECT_EQ(host.argsOf("desk_service_start").size(), 2u);

  const json off = store->call("setDeskServiceOn", json::array({false}));
  EXPECT_EQ(off["running"], false);
  EXPECT_EQ(off["enabled"], false);
  EXPECT_FALSE(desk::attachedDeskService());
  EXPECT_TRUE(host.listeners.empty());
  EXPECT_TRUE(hasDetail("Turned off answering desks"));
  desk::resumeDeskService(*store);
  // Still two: with the setting off, resuming sends the host nothing.
  EXPECT_EQ(host.argsOf("desk_service_start").size(), 2u);
}

TEST_F(DeskSwitchTest, AStartThatFailsLeavesNothingAttachedAndTheSettingOff) {
  host.failStart = "The counter could not listen for desks on port 47810: Address already in use";
  try {
    store->call("setDeskServiceOn", json::array({true}));
    // FAIL returns from the test body, so the catch below sees just the sentence thrown by the
    // action, which must be the host's, unchanged.
    FAIL() << "the start should have failed";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), host.failStart);
  }
  EXPECT_FALSE(desk::attachedDeskService());
  // The stored setting matters as much as the attached service: left on, it would make the next
  // resume try the same start again.
  EXPECT_FALSE(repo.deskServiceConfig("biz").enabled);
}

TEST_F(DeskSwitchTest, WithoutAHostAnsweringDesksIsUnavailable) {
  desk::provideDeskHostLink(nullptr);
  const json view = store->call("deskServiceView");
  EXPECT_EQ(view["available"], false);
  EXPECT_EQ(view["running"], false);
  EXPECT_EQ(view["screen"]["unavailable"],
            "Answering desks needs Kestro POS installed on this counter. It is not available in a browser.");
  for (const char* action : {"setDeskServiceOn", "beginDeskPairing"}) {
    try {
      store->call(action, json::array({true}));
      FAIL() << action;
    } catch (const std::exception& e) {
      // The thrown sentence is shorter than the one on the screen and says "the counter", so
      // neither can stand in for the other.
      EXPECT_EQ(std::string(e.what()), "Answering desks needs Kestro POS installed on the counter.");
    }
  }
  // Cancelling is not refused without a host; it returns null where the two actions above throw.
  EXPECT_EQ(store->call("cancelDeskPairing"), nullptr);
}

TEST_F(DeskSwitchTest, APairingIsRecordedWithItsNameTrimmedAndCut) {
  store->call("setDeskServiceOn", json::array({true}));
  EXPECT_EQ(store->call("beginDeskPairing"), "ABCDE-FGHJK");
  struct Case {
    std::string id, name, recorded;
  };
  // The long name shows the order of the steps: trimming leaves 70 letters and the cut leaves 60.
  // Cutting first would keep two spaces and 58 letters, and trimming would then record 58. A name
  // of spaces alone becomes "Desk".
  const std::vector<Case> cases = {
      {"d-blank", "   ", "Desk"},
      {"d-long", "  " + std::string(70, 'x') + " ", std::string(60, 'x')},
      {"d-plain", "Office", "Office"},
  };
  int callId = 40;
  for (const auto& c : cases) {
    host.listeners.at("desk-paired")({{"id", c.id}, {"name", c.name}, {"tokenHash", std::string(64, 'd')}, {"callId", callId++}});
    const auto desk = repo.pairedDesk(c.id);
    ASSERT_TRUE(desk) << c.id;
    EXPECT_EQ(desk->name, c.recorded);
    EXPECT_EQ(desk->tokenHash, std::string(64, 'd'));
  }
  // Each event is answered once under its own callId, here 40, 41 and 42, so the host can match a
  // reply to the desk that waits for it.
  const auto replies = host.argsOf("desk_service_reply");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], (json{{"callId", 40}, {"ok", true}, {"body", ""}}));
  EXPECT_EQ(auditRows().back().detail, "Paired a desk: Office");
  EXPECT_EQ(auditRows().back().entity, "desk");

  // The same desk twice: the second is refused with the database's sentence, not taken.
  host.listeners.at("desk-paired")({{"id", "d-plain"}, {"name", "Again"}, {"tokenHash", std::string(64, 'e')}, {"callId", 50}});
  EXPECT_EQ(host.argsOf("desk_service_reply").back()["ok"], false);
  // The first hash must survive, or a repeated id could replace the secret of a desk already
  // paired.
  EXPECT_EQ(repo.pairedDesk("d-plain")->tokenHash, std::string(64, 'd'));
}

TEST_F(DeskSwitchTest, ARemovedDeskIsRefusedAtOnceAndItsSessionsGo) {
  store->call("setDeskServiceOn", json::array({true}));
  auto service = desk::attachedDeskService();
  ASSERT_TRUE(service);
  // Plays one request from desk-1 and reads the newest reply. The envelope and its answer travel
  // as JSON text inside the event, hence the dump and the parse; callId can stay 1 because just
  // the last reply is read.
  const auto answer = [&](const json& body) {
    host.listeners.at("desk-request")({{"deskId", "desk-1"}, {"body", body.dump()}, {"callId", 1}});
    return json::parse(host.argsOf("desk_service_reply").back()["body"].get<std::string>());
  };
  const json login = answer({{"requestId", "l1"}, {"session", nullptr}, {"op", "login"}, {"args", {"manager", MANAGER_PIN}}});
  ASSERT_EQ(login["ok"], true);
  EXPECT_EQ(service->sessionCount(), 1u);

  store->call("removeDesk", json::array({"desk-1"}));
  EXPECT_EQ(service->sessionCount(), 0u);
  // Removal marks the row with a time and does not delete it, so the desk can still be looked up.
  EXPECT_TRUE(repo.pairedDesk("desk-1")->removedAt);
  // The host gets the whole list of desks that remain, not the one that left.
  EXPECT_EQ(host.argsOf("desk_service_set_desks").back()["desks"],
            (json{{{"id", "desk-2"}, {"tokenHash", std::string(64, 'c')}}}));
  // The session from the earlier login is sent on purpose: the removed desk is refused as unpaired
  // even with it.
  EXPECT_EQ(answer({{"requestId", "m1"}, {"session", login["session"]}, {"op", "mark"}})["code"], "unpaired");
  bool recorded = false;
  // Both conditions must hold in the same row, so the entry has to name the desk that was removed.
  for (const auto& row : auditRows()) recorded = recorded || (row.detail == "Removed a desk" && row.entityId == "desk-1");
  EXPECT_TRUE(recorded);
}

TEST(DesksScreenTexts, AddressesFingerprintAndTimes) {
  EXPECT_EQ(desk::shownAddresses(json{"192.168.1.20", "10.0.0.5"}, 47810), "192.168.1.20, 10.0.0.5");
  // Port 47810 is left out of the shown addresses; another port is added to each of them.
  EXPECT_EQ(desk::shownAddresses(json{"192.168.1.20", "10.0.0.5"}, 47811), "192.168.1.20:47811, 10.0.0.5:47811");
  EXPECT_EQ(desk::groupedFingerprint("0123456789abcdef01"), "0123 4567 89ab cdef 01");
  EXPECT_EQ(desk::shownTime(nullptr), "Not yet");
  // A running service with no addresses and no fingerprint: the address gets a sentence and a
  // hint, while the fingerprint is left out of the screen altogether.
  const json running = {{"available", true}, {"running", true}, {"port", 47810}, {"addresses", json::array()},
                        {"fingerprint", nullptr}, {"desks", json::array()}};
  const json s = desk::desksScreen(running);
  EXPECT_EQ(s["address"]["value"], "Not on a network a desk can reach");
  EXPECT_EQ(s["address"]["hint"], "Connect this machine to the shop's Wi-Fi or cable, then look again.");
  EXPECT_FALSE(s.contains("fingerprint"));
  EXPECT_EQ(s["desks"]["empty"], "No desks paired.");
  EXPECT_EQ(s["answering"]["button"], "Turn off");
}

}  // namespace
}  // namespace kestro::testing
