#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "app/state/login.h"
#include "app/state/pin_tries.h"
#include "app/state/pins.h"
#include "tests/state/store_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;
using testing::CASHIER_PIN;
using testing::MANAGER_PIN;
using testing::OWNER_PIN;

// A real hash is made once: 100,000 rounds, a fresh salt, the exact text form.
TEST(PinTest, ANewHashHasTheFixedFormAndMatchesOnlyItsPin) {
  const std::string hash = hashPin("4821");
  ASSERT_EQ(hash.size(), std::string("pbkdf2$100000$").size() + 32 + 1 + 64);
  EXPECT_EQ(hash.rfind("pbkdf2$100000$", 0), 0u);
  EXPECT_TRUE(verifyPin("4821", hash));
  EXPECT_FALSE(verifyPin("4822", hash));
  EXPECT_NE(hashPinWithCount("4821", 1), hashPinWithCount("4821", 1));  // salted
}

TEST(PinTest, MalformedStoredHashesNeverMatchAndNeverThrow) {
  const std::string good = hashPinWithCount("1234", 3);  // "pbkdf2$3$<salt>$<key>"
  ASSERT_TRUE(verifyPin("1234", good));
  const auto at = [&](int part) {
    std::size_t p = 0;
    for (int i = 0; i < part; ++i) p = good.find('$', p) + 1;
    return p;
  };
  const std::string salt = good.substr(at(2), 32);
  const std::string key = good.substr(at(3));
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  struct Case {
    std::string why;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"three parts", "pbkdf2$3$" + salt},
      {"five parts", good + "$extra"},
      {"PBKDF2 in capitals", "PBKDF2$3$" + salt + "$" + key},
      {"a count with a leading zero", "pbkdf2$03$" + salt + "$" + key},
      {"the count 0100", "pbkdf2$0100$" + salt + "$" + key},
      {"a count of 10,000,001", "pbkdf2$10000001$" + salt + "$" + key},
      {"a count that is not digits", "pbkdf2$3a$" + salt + "$" + key},
      {"an empty count", "pbkdf2$$" + salt + "$" + key},
      {"an uppercase salt", "pbkdf2$3$" + upper(salt) + "$" + key},
      {"an uppercase hash", "pbkdf2$3$" + salt + "$" + upper(key)},
      {"a salt of 30 digits", "pbkdf2$3$" + salt.substr(2) + "$" + key},
      {"a short hash", "pbkdf2$3$" + salt + "$" + key.substr(1)},
      {"an empty text", ""},
      {"the PIN itself", "1234"},
  };
  for (const auto& c : cases) EXPECT_FALSE(verifyPin("1234", c.stored)) << c.why;
}

// A module's own part of the state that a logout clears.
inline const Slot<std::string> SALE_ON_SCREEN{"sale on screen"};

class LoginTest : public testing::StoreTest {
 protected:
  void testActions(ModuleBuilder& m) override {
    m.atLogout([](StoreState& s) { s.slots.set(SALE_ON_SCREEN, std::string()); });
  }
};

// At the counter nobody is locked out, but every wrong PIN is in the trail (never the PIN) and
// after five in a row each further try waits longer: 1 s, doubling, at most 30 s.
TEST_F(LoginTest, AtTheCounterWrongPinsAreRecordedAndEarnAGrowingWaitButNoLockout) {
  const json wrong = {{"ok", false}, {"reason", "Incorrect PIN"}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(store->call("login", json::array({"cashier", "9999"})), wrong);
  EXPECT_EQ(pinWaitMs(*store->state(), loginPinKey("cashier"), clock.now()), 0);

  // The fifth and each later wrong PIN: the try after it must wait, and the wait doubles.
  const std::vector<std::int64_t> waits = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (std::int64_t wait : waits) {
    SCOPED_TRACE(wait);
    EXPECT_EQ(store->call("login", json::array({"cashier", "9999"})), wrong);
    EXPECT_EQ(pinWaitMs(*store->state(), loginPinKey("cashier"), clock.now()), wait);
    // A try before the wait is over is not checked at all, not even the right PIN.
    clock.advance(wait - 1);
    const json early = store->call("login", json::array({"cashier", CASHIER_PIN}));
    EXPECT_EQ(early["ok"], false);
    EXPECT_EQ(early["reason"], "Too many wrong PINs in a row. Try again in 1 second.");
    EXPECT_EQ(early["waitSeconds"], 1);
    EXPECT_FALSE(store->state()->currentStaff);
    clock.advance(1);
  }
  EXPECT_EQ(store->call("login", json::array({"ghost", CASHIER_PIN}))["reason"], "Choose who you are first.");
  EXPECT_EQ(repo.deskFailures("cashier").failures, 0);  // desks keep their own count

  const auto rows = auditRows();
  ASSERT_EQ(rows.size(), 4 + waits.size());
  for (const auto& r : rows) {
    EXPECT_EQ(r.action, "login_failed");
    EXPECT_EQ(r.outcome, "refused");
    EXPECT_EQ(r.detail, "Wrong PIN at the counter");
    EXPECT_EQ(r.staffName, "Rudo");
    EXPECT_EQ(r.entityId, "cashier");
    EXPECT_EQ(r.category, "people");
    EXPECT_EQ(r.device, "");
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log WHERE detail LIKE '%9999%' OR changes_json LIKE '%9999%'"), 0);

  // Once the wait is over the right PIN logs in and clears the count.
  EXPECT_EQ(store->call("login", json::array({"cashier", CASHIER_PIN})), (json{{"ok", true}}));
  EXPECT_EQ(store->state()->currentStaff->id, "cashier");
  EXPECT_EQ(auditRows().back().detail, "Logged in");
  EXPECT_TRUE(store->state()->pinTries.empty());
  store->call("logout");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(store->call("login", json::array({"cashier", "9999"})), wrong);
  EXPECT_EQ(pinWaitMs(*store->state(), loginPinKey("cashier"), clock.now()), 0);
}

// Another person's right PIN does not clear the wait of the person being guessed, and approvals
// keep a wait of their own, cleared only by a right approval PIN.
TEST_F(LoginTest, TheWaitIsKeptForWhatThePinsWereTypedFor) {
  for (int i = 0; i < 5; ++i) store->call("login", json::array({"owner", "0000"}));
  EXPECT_EQ(store->call("login", json::array({"cashier", CASHIER_PIN})), (json{{"ok", true}}));
  EXPECT_EQ(pinWaitMs(*store->state(), loginPinKey("owner"), clock.now()), 1000);

  for (int i = 0; i < 5; ++i) EXPECT_TRUE(store->call("verifyManager", json::array({"0000"})).is_null());
  try {
    store->call("verifyManager", json::array({MANAGER_PIN}));
    ADD_FAILURE() << "a PIN was checked during the wait";
  } catch (const PinWait& e) {
    EXPECT_STREQ(e.what(), "Too many wrong PINs in a row. Try again in 1 second.");
  }
  clock.advance(1000);
  EXPECT_EQ(store->call("verifyManager", json::array({MANAGER_PIN}))["id"], "manager");
  EXPECT_FALSE(store->state()->pinTries.contains(std::string(APPROVAL_PIN_KEY)));

  // The approvals' wrong PINs are in the name of the person at the till.
  const auto approvals = count(
      "SELECT COUNT(*) AS n FROM audit_log WHERE action = 'login_failed' AND outcome = 'refused' AND "
      "staff_id = 'cashier' AND detail = 'Wrong manager or owner PIN for an approval at the counter'");
  EXPECT_EQ(approvals, 5);
}

// Tries sent side by side are checked one at a time, so none slips past the wait.
TEST_F(LoginTest, PinsTriedAtOnceAtTheCounterCannotSlipPastTheWait) {
  std::vector<json> answers(12);
  std::vector<std::thread> tries;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    tries.emplace_back([&, i] { answers[i] = store->call("login", json::array({"manager", "0000"})); });
  }
  for (auto& th : tries) th.join();
  const auto waited =
      std::count_if(answers.begin(), answers.end(), [](const json& a) { return a.contains("waitSeconds"); });
  EXPECT_EQ(waited, 7);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log WHERE action = 'login_failed'"), 5);
}

TEST_F(LoginTest, FiveWrongPinsAtADeskLockThePersonOutOfDesksForFifteenMinutes) {
  Store& d = deskStore();
  const std::vector<std::string> expected = {
      "Incorrect PIN. 4 tries left at a desk before a 15 minute lockout.",
      "Incorrect PIN. 3 tries left at a desk before a 15 minute lockout.",
      "Incorrect PIN. 2 tries left at a desk before a 15 minute lockout.",
      "Incorrect PIN. 1 try left at a desk before a 15 minute lockout.",
      // 08:00Z is 10:00 in Harare; the lockout runs to 10:15 local time.
      "Too many wrong PINs at a desk. Try again after 10:15, or log in at the counter.",
  };
  for (const auto& reason : expected) {
    EXPECT_EQ(d.call("login", json::array({"manager", "0000"})), (json{{"ok", false}, {"reason", reason}}));
  }
  EXPECT_EQ(repo.deskFailures("manager").failures, 0);
  EXPECT_EQ(repo.deskFailures("manager").lockedUntil, "2026-03-05T08:15:00.000Z");
  auto notices = repo.unseenDeskLockouts("biz");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].staffName, "Farai");

  auto rows = auditRows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3].action, "login_failed");
  EXPECT_EQ(rows[3].detail, "Wrong PIN at a desk");
  EXPECT_EQ(rows[4].action, "desk_lockout");
  EXPECT_EQ(rows[4].detail, "Locked out of desks until 2026-03-05T08:15:00.000Z after 5 wrong PINs");
  EXPECT_EQ(rows[4].staffId, "manager");
  EXPECT_EQ(rows[4].device, "desk-1");
  EXPECT_EQ(rows[4].category, "people");

  // The right PIN during the lockout: refused at a desk, accepted at the counter.
  clock.advance(14 * 60 * 1000);
  EXPECT_EQ(d.call("login", json::array({"manager", MANAGER_PIN}))["reason"], expected.back());
  EXPECT_FALSE(d.state()->currentStaff);
  EXPECT_EQ(store->call("login", json::array({"manager", MANAGER_PIN})), (json{{"ok", true}}));

  // Once it has run out the right PIN works at the desk again, in that person's name.
  clock.advance(60 * 1000);
  EXPECT_EQ(d.call("login", json::array({"manager", MANAGER_PIN})), (json{{"ok", true}}));
  rows = auditRows();
  EXPECT_EQ(rows.back().detail, "Logged in at a desk");
  EXPECT_EQ(rows.back().staffName, "Farai");
  EXPECT_EQ(rows.back().device, "desk-1");
}

// Desks entering wrong PINs for the same person at the same moment: every one counts, so
// nobody gets more than five tries. The person's hash is made costly enough that the PIN
// checks overlap.
TEST_F(LoginTest, WrongPinsFromDesksAtOnceAreEachCounted) {
  data::Staff m = *repo.staffById("manager");
  m.pinHash = hashPinWithCount(MANAGER_PIN, 40000);
  repo.updateStaff(m);
  store->reloadContext();
  Store& d = deskStore();

  struct Case {
    int attempts;
    std::int64_t failures;
    bool locked;
  };
  const std::vector<Case> cases = {{2, 2, false}, {4, 4, false}, {5, 0, true}, {8, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempts);
    repo.saveDeskFailures("manager", data::NO_DESK_FAILURES);
    t.db().run("DELETE FROM desk_lockout");
    const std::int64_t auditBefore = count("SELECT COALESCE(MAX(rowid), 0) AS n FROM audit_log");

    std::vector<std::string> reasons(static_cast<std::size_t>(c.attempts));
    std::vector<std::thread> desks;
    for (int i = 0; i < c.attempts; ++i) {
      desks.emplace_back([&, i] {
        reasons[static_cast<std::size_t>(i)] = d.call("login", json::array({"manager", "0000"}))["reason"];
      });
    }
    for (auto& th : desks) th.join();

    const data::DeskFailures f = repo.deskFailures("manager");
    EXPECT_EQ(f.failures, c.failures);
    EXPECT_EQ(f.lockedUntil.has_value(), c.locked);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM desk_lockout"), c.locked ? 1 : 0);
    const auto audited = [&](const char* action) {
      return count("SELECT COUNT(*) AS n FROM audit_log WHERE rowid > ?1 AND action = ?2", {auditBefore, action});
    };
    EXPECT_EQ(audited("login_failed"), std::min(c.attempts, 4));
    EXPECT_EQ(audited("desk_lockout"), c.locked ? 1 : 0);

    // Each desk was told a different number of tries left, and the rest the lockout.
    std::multiset<std::string> expected;
    for (int n = 1; n <= std::min(c.attempts, 4); ++n) expected.insert(wrongDeskPinText(DESK_PIN_TRIES - n));
    for (int n = 5; n <= c.attempts; ++n) {
      expected.insert("Too many wrong PINs at a desk. Try again after 10:15, or log in at the counter.");
    }
    EXPECT_EQ(std::multiset<std::string>(reasons.begin(), reasons.end()), expected);
  }

  // The right PIN while the lockout runs is still refused at a desk and changes nothing.
  EXPECT_EQ(d.call("login", json::array({"manager", MANAGER_PIN}))["reason"],
            "Too many wrong PINs at a desk. Try again after 10:15, or log in at the counter.");
  EXPECT_FALSE(d.state()->currentStaff);
  EXPECT_TRUE(repo.deskFailures("manager").lockedUntil);
}

TEST_F(LoginTest, ARightPinAtADeskForgetsEarlierWrongOnes) {
  Store& d = deskStore();
  d.call("login", json::array({"owner", "0000"}));
  d.call("login", json::array({"owner", "0000"}));
  EXPECT_EQ(repo.deskFailures("owner").failures, 2);
  EXPECT_EQ(d.call("login", json::array({"owner", OWNER_PIN})), (json{{"ok", true}}));
  EXPECT_EQ(repo.deskFailures("owner").failures, 0);
  EXPECT_EQ(d.call("login", json::array({"owner", "0000"}))["reason"],
            "Incorrect PIN. 4 tries left at a desk before a 15 minute lockout.");
}

TEST_F(LoginTest, WhoMayLogInAtADesk) {
  Store& d = deskStore();
  EXPECT_EQ(d.call("login", json::array({"cashier", CASHIER_PIN}))["reason"],
            "You are not set up to log in at a desk. The owner can change that under Users.");
  EXPECT_EQ(d.call("login", json::array({"owner", OWNER_PIN})), (json{{"ok", true}}));

  auto starting = store->createAppStore();
  auto context = store->state()->context;
  starting->setState([&](StoreState& s) {
    s.installRole = "desk";
    s.context = context;
  });
  EXPECT_EQ(starting->call("login", json::array({"owner", OWNER_PIN}))["reason"], "The desk is still starting up.");
}

TEST_F(LoginTest, LogoutClearsThePersonAndTheSaleButLeavesTheShiftOpen) {
  store->call("login", json::array({"cashier", CASHIER_PIN}));
  repo.openShift({"shift-1", "till", "cashier", "2026-03-05T08:00:00.000Z", 5000});
  store->setState([](StoreState& s) {
    s.shift = ShiftInStore{"shift-1", "2026-03-05T08:00:00.000Z", 5000};
    s.slots.set(SALE_ON_SCREEN, std::string("p1"));
  });
  store->call("logout");
  auto st = store->state();
  EXPECT_FALSE(st->currentStaff);
  EXPECT_FALSE(st->shift);
  EXPECT_EQ(st->slots.get(SALE_ON_SCREEN), "");
  EXPECT_TRUE(st->context->business);
  EXPECT_TRUE(repo.openShiftFor("till"));
  auto rows = auditRows();
  EXPECT_EQ(rows.back().detail, "Logged out");
  EXPECT_EQ(rows.back().staffName, "Rudo");
}

TEST_F(LoginTest, AnApproverIsTheOneActiveHolderOfApproveWhosePinMatches) {
  logIn(*store, "cashier");
  addStaff("a-second", "Anesu", "manager", "4444");
  addStaff("inactive", "Aaron", "owner", OWNER_PIN);
  data::Staff gone = *repo.staffById("inactive");
  gone.active = false;
  repo.updateStaff(gone);
  addStaff("cashier-2", "Chiedza", "cashier", "5555");
  store->reloadContext();

  EXPECT_EQ(store->call("verifyManager", json::array({"4444"}))["id"], "a-second");
  EXPECT_EQ(store->call("verifyManager", json::array({MANAGER_PIN}))["id"], "manager");
  EXPECT_EQ(store->call("verifyManager", json::array({OWNER_PIN}))["id"], "owner");  // the inactive one skipped
  EXPECT_TRUE(store->call("verifyManager", json::array({"5555"})).is_null());        // no approve
  EXPECT_TRUE(store->call("verifyManager", json::array({""})).is_null());
  // The approver's view carries no hash.
  EXPECT_FALSE(store->call("verifyManager", json::array({OWNER_PIN})).contains("pin_hash"));

  // A manager with an individual list without `approve` cannot approve.
  data::Staff m = *repo.staffById("a-second");
  m.permissions = std::vector<std::string>{"manage", "stock"};
  repo.updateStaff(m);
  store->reloadContext();
  EXPECT_TRUE(store->call("verifyManager", json::array({"4444"})).is_null());
}

// A PIN two active people hold (as earlier releases let the Users screen save) approves for
// neither, whoever of them holds `approve` and whatever their names' order: the first found
// would let the other approve in the owner's name. Refused as a wrong PIN is, at the counter and
// at a desk, and kept for Data Health.
TEST_F(LoginTest, APinMoreThanOnePersonHoldsApprovesNothing) {
  struct Case {
    const char* what;
    const char* role;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{{"a cashier first by name", "cashier", "Abel"},
                                         {"a second owner after by name", "owner", "Zvikomborero"}}) {
    SCOPED_TRACE(c.what);
    const std::string id = std::string("twin-") + c.role;
    addStaff(id, c.name, c.role, OWNER_PIN);
    store->reloadContext();
    logIn(*store, "cashier");
    EXPECT_TRUE(store->call("verifyManager", json::array({OWNER_PIN})).is_null());
    EXPECT_EQ(auditRows().back().detail,
              "A manager or owner PIN that more than one person holds was refused for an approval at the counter");
    Store& d = deskStore();
    d.setState([&](StoreState& st) { st.context = store->state()->context; });
    logIn(d, "manager");
    EXPECT_FALSE(verifyManager(d, OWNER_PIN));
    EXPECT_EQ(
        count("SELECT COUNT(*) AS n FROM staff_setting WHERE key = 'shared_pin' AND staff_id IN ('owner', ?1)", {id}),
        2);
    // The note holds neither the PIN nor its hash.
    for (const auto& r : t.db().query("SELECT value FROM staff_setting WHERE key = 'shared_pin'")) {
      const std::string hash = repo.staffById("owner")->pinHash;
      EXPECT_EQ(r.text("value").find(hash.substr(hash.size() - 64)), std::string::npos);
    }
    data::Staff twin = *repo.staffById(id);
    twin.active = false;
    repo.updateStaff(twin);
    store->reloadContext();
    EXPECT_EQ(store->call("verifyManager", json::array({OWNER_PIN}))["id"], "owner");
  }
}

TEST_F(LoginTest, LockoutNoticesAreListedUntilAnOwnerDismissesThem) {
  Store& d = deskStore();
  for (int i = 0; i < 5; ++i) d.call("login", json::array({"manager", "0000"}));
  logIn(*store, "owner");
  json notices = store->call("deskLockoutNotices");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["staffName"], "Farai");
  EXPECT_EQ(notices[0]["lockedUntil"], "2026-03-05T08:15:00.000Z");
  store->call("dismissDeskLockoutNotices");
  EXPECT_TRUE(store->call("deskLockoutNotices").empty());
  EXPECT_EQ(auditRows().back().detail, "Dismissed the desk lockout notices");
}

}  // namespace
}  // namespace kestro::state
