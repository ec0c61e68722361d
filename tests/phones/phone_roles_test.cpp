// Phone roles on a real database file: how a newly linked phone gets its role and when an offer
// is used up.
#include <gtest/gtest.h>

#include "app/phones/phone_roles.h"
#include "base/clock.h"
#include "tests/support/test_db.h"

namespace kestro::phones {
namespace {

using Roles = std::map<std::string, PhoneRole>;
constexpr auto O = PhoneRole::owner;
constexpr auto S = PhoneRole::site;

class PhoneRoles : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.set("2026-12-17T08:00:00Z");
    db().run("INSERT INTO business (id, name, created_at) VALUES ('b1', 'Shop', '2026-01-01T00:00:00.000Z')");
    db().run("INSERT INTO business (id, name, created_at) VALUES ('b2', 'Other', '2026-01-01T00:00:00.000Z')");
  }
  data::DbHandle& db() { return t.db(); }
  std::int64_t offers() { return db().queryOne("SELECT count(*) AS n FROM relay_link_role")->integer("n"); }

  base::TestClock clock;
  kestro::testing::TempDatabase t{clock};
};

TEST_F(PhoneRoles, ANewPhoneTakesAFreshOfferElseBecomesASitePhone) {
  struct Case {
    const char* name;
    std::optional<PhoneRole> offer;
    std::int64_t waitedMs;
    bool contractWork;
    PhoneRole got;
    bool offerLeft;
  };
  const Case cases[] = {
      {"no offer: a site phone", std::nullopt, 0, true, S, false},
      {"a fresh owner's offer", O, 60'000, true, O, false},
      {"a fresh site offer", S, 60'000, true, S, false},
      {"an owner's offer of 15 minutes is stale", O, LINK_ROLE_FRESH_MS, true, S, true},
      {"an owner's offer of 16 minutes is stale", O, 16 * 60'000, true, S, true},
      {"without contract work every phone is the owner's", std::nullopt, 0, false, O, false},
      {"without contract work a site offer still gives the owner's", S, 1000, false, O, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().run("DELETE FROM relay_link_role");
    if (c.offer) offerPhoneRole(db(), "b1", *c.offer);
    clock.advance(c.waitedMs);
    const std::string id = "phone-" + std::to_string(++n);
    EXPECT_EQ(settlePhoneRoles(db(), "b1", {id}, c.contractWork), (Roles{{id, c.got}}));
    EXPECT_EQ(phoneRoles(db(), "b1").at(id), c.contractWork ? c.got : O);
    EXPECT_EQ(offers(), c.offerLeft ? 1 : 0);
  }
}

TEST_F(PhoneRoles, PhonesNewInOneWindowShareTheOfferAndKnownRolesStay) {
  setPhoneRole(db(), "b1", "known", S);
  offerPhoneRole(db(), "b1", O);
  clock.advance(1000);
  EXPECT_EQ(settlePhoneRoles(db(), "b1", {"known", "a", "b"}, true), (Roles{{"known", S}, {"a", O}, {"b", O}}));
  EXPECT_EQ(offers(), 0);
  // The offer is gone: the next new phone is a site phone.
  EXPECT_EQ(settlePhoneRoles(db(), "b1", {"a", "c"}, true), (Roles{{"a", O}, {"c", S}}));
  // Only known phones: an offer is left for the phone still to come.
  offerPhoneRole(db(), "b1", O);
  EXPECT_EQ(settlePhoneRoles(db(), "b1", {"a", "c"}, true), (Roles{{"a", O}, {"c", S}}));
  EXPECT_EQ(offers(), 1);

  setPhoneRole(db(), "b1", "c", O);
  EXPECT_EQ(phoneRoles(db(), "b1"), (Roles{{"known", S}, {"a", O}, {"b", O}, {"c", O}}));
  EXPECT_TRUE(phoneRoles(db(), "b2").empty());
  // Any stored text other than "site" reads as the owner's.
  db().run("UPDATE relay_phone_role SET role = 'Site' WHERE phone_id = 'known'");
  EXPECT_EQ(phoneRoles(db(), "b1").at("known"), O);
  forgetPhoneRole(db(), "a");
  forgetPhoneRole(db(), "never");
  EXPECT_FALSE(phoneRoles(db(), "b1").count("a"));
  // Linked again after an unlink, outside an offer: a site phone, never the owner's by default.
  db().run("DELETE FROM relay_link_role");
  EXPECT_EQ(settlePhoneRoles(db(), "b1", {"a"}, true), (Roles{{"a", S}}));
}

}  // namespace
}  // namespace kestro::phones
