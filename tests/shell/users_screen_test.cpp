// Users and record history through the store over a real database: saveStaff's owner rules,
// the list's access summaries, the editor's enabled save and what it sends, and the history of
// one record read through the store's operations.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/shell/shell_module.h"
#include "app/shell/audit_trail.h"
#include "app/shell/users_screen.h"
#include "app/state/pins.h"
#include "tests/state/store_fixture.h"

namespace kestro::shell::users_screen_test {
namespace {

using nlohmann::json;

// Runs the Users screen, its save operation and the checks that depend on it against a real
// database. A test takes a person's record from the list view, changes it and sends it back
// through saveStaff, as the page would, then compares the answer with the stored row, the audit
// rows or a fresh view. The views are computed from the store's loaded state, so rows written
// directly to the database need reloadContext before they show. Who is logged in decides what is
// allowed, so tests switch people along the way.
class UsersTest : public testing::StoreTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = StoreTest::modules();
    add(list, shell::shellModule());
    return list;
  }
  json usersView(const json& args = json::object()) { return usersScreenView(*store->state(), args); }
  // Returns the record in the shape saveStaff accepts, or null when the list has no such person.
  json recordOf(const std::string& id) {
    // The view is held in a variable because, before C++23, a range-for over a member of a
    // temporary would read destroyed JSON.
    const json v = usersView();
    for (const auto& row : v["rows"]) {
      if (row["id"] == id) return row["record"];
    }
    return nullptr;
  }
  // A null PIN saves the person and leaves the stored PIN as it is.
  json save(json person, const json& pin = nullptr) { return store->call("saveStaff", json::array({person, pin})); }
};

TEST_F(UsersTest, ThereIsAlwaysAnActiveOwnerAndOnlyAnOwnerChangesOne) {
  logIn(*store, "owner");
  const std::string last = "There must always be an active owner. Make someone else an owner first.";
  json owner = recordOf("owner");
  struct Case {
    const char* what;
    json change;
  };
  // There is one active owner at this point, so losing the role and losing the active flag must
  // both be refused.
  for (const Case& c : std::vector<Case>{{"demoted", {{"role", "manager"}}}, {"disabled", {{"active", false}}}}) {
    json p = owner;
    p.update(c.change);
    EXPECT_EQ(save(p), (json{{"ok", false}, {"error", last}})) << c.what;
  }
  EXPECT_EQ(repo.staffById("owner")->role, "owner");
  EXPECT_TRUE(repo.staffById("owner")->active);
  // A refused save still leaves an audit row, marked as failed.
  EXPECT_EQ(auditRows().back().outcome, "failed");

  // A manager with the settings key may change a cashier, never an owner or into one.
  t.db().run("UPDATE staff SET permissions = ?1 WHERE id = 'manager'", {std::string("[\"manage\",\"settings\"]")});
  // The permissions were changed by SQL behind the store's back, so the loaded staff must be read
  // again before the manager logs in.
  store->reloadContext();
  logIn(*store, "manager");
  const std::string ownersOnly = "Only an owner can add an owner, change one or give one a new PIN.";
  // The record itself is unchanged here: the new PIN alone is enough to be refused.
  EXPECT_EQ(save(owner, "9999")["error"], ownersOnly);
  json cashier = recordOf("cashier");
  cashier["role"] = "owner";
  EXPECT_EQ(save(cashier)["error"], ownersOnly);
  EXPECT_EQ(save({{"id", "n1"}, {"name", "Nyasha"}, {"role", "owner"}}, "4444")["error"], ownersOnly);
  EXPECT_FALSE(repo.staffById("n1"));
  EXPECT_TRUE(state::verifyPin(testing::OWNER_PIN, repo.staffById("owner")->pinHash));
  // Putting the role back makes the same record acceptable, which shows that the role was the
  // reason for the refusal and not the manager's access.
  cashier["role"] = "cashier";
  cashier["name"] = "Rudo M.";
  EXPECT_EQ(save(cashier), (json{{"ok", true}}));

  // With a second owner the first may step down.
  logIn(*store, "owner");
  json second = recordOf("cashier");
  second["role"] = "owner";
  // A list is sent along with the owner role on purpose, to see it dropped on saving.
  second["permissions"] = json::array({"manage"});
  ASSERT_TRUE(save(second)["ok"].get<bool>());
  EXPECT_EQ(repo.staffById("cashier")->permissions, std::nullopt);  // an owner keeps no list
  // The same demotion was refused at the start. It passes now because the cashier has become an
  // active owner.
  owner["role"] = "manager";
  EXPECT_TRUE(save(owner)["ok"].get<bool>());
}

TEST_F(UsersTest, EditingKeepsThePinAndReactivatesTheSameRow) {
  logIn(*store, "owner");
  json cashier = recordOf("cashier");
  cashier["active"] = false;
  ASSERT_TRUE(save(cashier)["ok"].get<bool>());
  bool disabledShown = false;
  const json listed = usersView();
  // A disabled person stays in the list, or nobody could make them active again from there.
  for (const auto& r : listed["rows"]) disabledShown |= r["id"] == "cashier" && r["status"] == "Disabled";
  EXPECT_TRUE(disabledShown);
  cashier["active"] = true;
  ASSERT_TRUE(save(cashier)["ok"].get<bool>());
  // Reactivating updates the existing row. A second row with the name would split the person's
  // history.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM staff WHERE name = 'Rudo'"), 1);
  EXPECT_TRUE(state::verifyPin(testing::CASHIER_PIN, repo.staffById("cashier")->pinHash));
  // The save also refreshes the loaded staff: no reloadContext is called here.
  EXPECT_TRUE(std::any_of(store->state()->loaded().staff.begin(), store->state()->loaded().staff.end(),
                          [](const data::Staff& s) { return s.id == "cashier"; }));
}

// A PIN is who approves: one another active person holds is refused, whoever is saved with it,
// and nothing is written; a disabled person's PIN is free again, and a person keeps their own.
TEST_F(UsersTest, APinAnotherActivePersonHoldsIsRefused) {
  logIn(*store, "owner");
  const json taken = {{"ok", false}, {"error", "Choose another PIN: this one is taken."}};
  const std::string cashierHash = repo.staffById("cashier")->pinHash;
  EXPECT_EQ(save(recordOf("cashier"), testing::OWNER_PIN), taken);
  EXPECT_EQ(save({{"id", "n1"}, {"name", "Nyasha"}, {"role", "cashier"}}, testing::MANAGER_PIN), taken);
  // Hashes are salted, so an identical hash shows the row was not rewritten, even with the same
  // PIN.
  EXPECT_EQ(repo.staffById("cashier")->pinHash, cashierHash);
  EXPECT_FALSE(repo.staffById("n1"));
  EXPECT_EQ(auditRows().back().outcome, "failed");

  EXPECT_EQ(save(recordOf("cashier"), testing::CASHIER_PIN), (json{{"ok", true}}));  // their own
  json manager = recordOf("manager");
  manager["active"] = false;
  ASSERT_TRUE(save(manager)["ok"].get<bool>());
  // The same new person was refused this PIN above. Only the manager's active flag has changed
  // since.
  EXPECT_EQ(save({{"id", "n1"}, {"name", "Nyasha"}, {"role", "cashier"}}, testing::MANAGER_PIN), (json{{"ok", true}}));
  EXPECT_TRUE(state::verifyPin(testing::MANAGER_PIN, repo.staffById("n1")->pinHash));
}

// A PIN two people already hold (saved before it was refused) is found when it is typed for an
// approval, which it cannot give, and Data Health lists its holders until one of them has a PIN of
// their own.
TEST_F(UsersTest, DataHealthListsThePeopleFoundSharingAPin) {
  // The twin is added past saveStaff, which would refuse a PIN already held.
  addStaff("twin", "Chipo", "cashier", testing::OWNER_PIN);
  store->reloadContext();
  // Logs in as the owner every time, because the test switches to the twin between calls.
  auto sharing = [&]() {
    logIn(*store, "owner");
    const json health = store->call("dataHealth");
    for (const json& c : health["checks"]) {
      if (c["id"] == "shared_pins") return c;
    }
    return json(nullptr);
  };
  EXPECT_EQ(sharing()["state"], "ok");  // not typed yet: salted hashes say nothing of each other

  logIn(*store, "twin");
  // The PIN belongs to an owner, yet it names two people, so it approves nothing. Typing it is
  // also what lets the health check find the clash.
  EXPECT_TRUE(store->call("verifyManager", json::array({testing::OWNER_PIN})).is_null());
  const json found = sharing();
  EXPECT_EQ(found["state"], "attention");
  EXPECT_EQ(
      found["items"],
      (json::array(
          {{{"id", "twin"}, {"label", "Chipo"}, {"detail", "has the same PIN as Tendai"}, {"blockedBy", nullptr}},
           {{"id", "owner"}, {"label", "Tendai"}, {"detail", "has the same PIN as Chipo"}, {"blockedBy", nullptr}}})));
  EXPECT_EQ(found["guidance"], "Give each of them a PIN of their own on the Users screen.");

  // One new PIN clears the finding for both holders, with no need to type the old one again.
  ASSERT_EQ(save(recordOf("twin"), "8888"), (json{{"ok", true}}));
  EXPECT_EQ(sharing()["state"], "ok");
}

TEST_F(UsersTest, TheEditorSaysWhatEachChoiceMeans) {
  logIn(*store, "owner");
  const json fresh = usersView()["newPerson"];
  struct Case {
    const char* role;
    const char* pin;
    bool isNew;
    bool canSave;
    bool desk;
  };
  // A new person needs at least four digits, so 123 fails and 1234 passes. An existing person may
  // leave the PIN blank to keep theirs, but 12a3 is not accepted. The desk flag follows the role:
  // off for a cashier, on for a manager or an owner.
  const std::vector<Case> cases = {
      {"cashier", "123", true, false, false}, {"manager", "1234", true, true, true},
      {"cashier", "", false, true, false},    {"cashier", "12a3", false, false, false},
      {"owner", "123456789", true, true, true},
  };
  for (const auto& c : cases) {
    json editing = fresh;
    editing["name"] = " Tapiwa ";
    editing["role"] = c.role;
    editing["isNew"] = c.isNew;
    const json e = usersView({{"editing", editing}, {"pin", c.pin}})["editor"];
    EXPECT_EQ(e["canSave"], c.canSave) << c.role << " " << c.pin;
    EXPECT_EQ(e["person"]["may_use_desk"], c.desk) << c.role;
    EXPECT_EQ(e["person"]["name"], "Tapiwa");
  }
  json editing = fresh;
  editing["name"] = "Tapiwa";
  // A longer PIN is cut to its first six digits, which is why the nine-digit case above can be
  // saved.
  EXPECT_EQ(usersView({{"editing", editing}, {"pin", "12345678"}})["editor"]["pin"], "123456");
  json e = usersView({{"editing", editing}})["editor"];
  // No role was set on this copy: the blank person starts as a cashier.
  EXPECT_EQ(e["access"]["text"], "Follows the cashier role. The till only: no management area at all.");
  editing["role"] = "manager";
  e = usersView({{"editing", editing}})["editor"];
  EXPECT_EQ(e["access"]["text"], "Follows the manager role. 13 of 14 areas.");
  // Sending the role's own areas back as an explicit list changes no access, but the person now
  // counts as set individually and no longer follows the role.
  editing["permissions"] = e["access"]["permissions"];
  e = usersView({{"editing", editing}})["editor"];
  EXPECT_EQ(e["access"]["kind"], "individual");
  EXPECT_EQ(e["access"]["boxes"].size(), 14u);
  // Each box carries the list that clicking it would give: the manager's 13 areas less this one
  // leave 12.
  EXPECT_EQ(e["access"]["boxes"][0]["toggled"].size(), 12u);  // unticking "manage"
  editing["role"] = "owner";
  e = usersView({{"editing", editing}})["editor"];
  // Choosing owner discards the individual list picked a moment ago and locks the desk choice.
  EXPECT_TRUE(e["person"]["permissions"].is_null());
  EXPECT_TRUE(e["deskLocked"].get<bool>());

  // The list's summaries.
  t.db().run("UPDATE staff SET permissions = ?1 WHERE id = 'manager'", {std::string("[\"manage\"]")});
  store->reloadContext();
  const json summaries = usersView();
  for (const auto& r : summaries["rows"]) {
    if (r["id"] == "manager") {
      // A list of even one area counts as individual. The cashier has no list and so follows the
      // role.
      EXPECT_EQ(r["access"], "Set individually");
      EXPECT_EQ(r["desk"], "Yes");
    }
    if (r["id"] == "cashier") {
      EXPECT_EQ(r["access"], "Follows the role");
    }
    if (r["id"] == "owner") {
      EXPECT_EQ(r["desk"], "Yes");
    }
  }
}

TEST_F(UsersTest, TheHistoryOfARecordIsReadThroughOperationsNewestFirst) {
  logIn(*store, "owner");
  json cashier = recordOf("cashier");
  cashier["name"] = "Rudo Moyo";
  ASSERT_TRUE(save(cashier)["ok"].get<bool>());
  // A minute between the two saves gives them different times, so newest first has one possible
  // order: the PIN change, then the rename.
  clock.advance(60000);
  ASSERT_TRUE(save(cashier, "5678")["ok"].get<bool>());
  const json h = store->call("recordHistory", json::array({{{"entity", "staff"}, {"id", "cashier"}, {"title", "Rudo Moyo"}}}));
  EXPECT_EQ(h["title"], "History: Rudo Moyo");
  ASSERT_EQ(h["rows"].size(), 2u);
  EXPECT_EQ(h["rows"][0]["label"], "User saved");
  EXPECT_NE(h["rows"][0]["detail"].get<std::string>().find("with a new PIN"), std::string::npos);
  EXPECT_NE(h["rows"][0]["line"].get<std::string>().find(" by Tendai"), std::string::npos);
  EXPECT_FALSE(h["rows"][1]["changes"].empty());
  // An unknown record gives an empty history, not an error.
  EXPECT_TRUE(store->call("recordHistory", json::array({{{"entity", "staff"}, {"id", "nobody"}}}))["rows"].empty());
  logIn(*store, "cashier");
  // Reading the history is refused to a cashier, even for their own record.
  EXPECT_THROW(store->call("recordHistory", json::array({{{"entity", "staff"}, {"id", "cashier"}}})), std::exception);
}

}  // namespace
}  // namespace kestro::shell::users_screen_test
