// What each device may reach, the link codes and how long packages stay, checked in the
// database behind the real service.
#include <gtest/gtest.h>

#include "relay/messages.h"
#include "tests/relay/relay_test_support.h"

namespace kestro::relay_tests {
namespace {

// Drives an in-process relay as tills and phones, then compares its answers with the rows left in
// its database. A test registers devices, gives a till its shop and links phones to it, since the
// relay refuses sends between devices that are not linked. Calls carry one device's access token,
// while row counts go straight to SQL and so also see rows that device could not read. Time moves
// only where a test advances the relay's clock, which lets expiry be checked to the millisecond.
// Each test gets a new relay from the base fixture, so counts over whole tables are exact.
class RelayRules : public RelayTest {
 protected:
  // One till, the id of its shop and two phones linked to it. The second phone lets a test tell
  // what belongs to the shop from what belongs to one phone.
  struct Shop {
    Relay::Device till;
    std::string id;
    Relay::Device phone1;
    Relay::Device phone2;
  };
  // The id starts empty because the shop can only be registered once the till exists; both links
  // then need that id. The name also becomes the till's label, which the read checks compare.
  Shop shopWithPhones(const std::string& name) {
    Shop s{relay->till(name), "", relay->phone(name + " phone 1"), relay->phone(name + " phone 2")};
    s.id = relay->shop(s.till);
    relay->link(s.till, s.id, s.phone1);
    relay->link(s.till, s.id, s.phone2);
    return s;
  }
  // Returns the body alone and drops the status, so a read that the rules filter out shows up as
  // an empty array, not as an error.
  json get(const std::string& path, const Relay::Device& as) { return relay->call("GET", path, std::nullopt, as.access).json; }
  // The condition is pasted into the SQL as it stands, so values from a test go in as $1, $2 and
  // so on through params.
  std::int64_t packages(const std::string& where, const relay::PgParams& params = {}) {
    return relay->count("SELECT count(*) FROM packages WHERE " + where, params);
  }
};

TEST_F(RelayRules, NoReadSendOrDeleteCrossesAShop) {
  const Shop a = shopWithPhones("A");
  const Shop b = shopWithPhones("B");
  const Relay::Device stranger = relay->phone("Never linked");
  ASSERT_EQ(relay->send(a.phone1, a.id, a.till.id, "site", 1).status, 200);
  ASSERT_EQ(relay->send(b.phone1, b.id, b.till.id, "site", 1).status, 200);
  ASSERT_EQ(relay->send(a.till, a.id, a.phone2.id, "receipt", 7).status, 200);

  // The sender is held by reference, so the devices named in the table have to outlive it; here
  // they are locals of the same test.
  struct Send {
    const char* name;
    const Relay::Device& from;
    std::string shop;
    std::string to;
  };
  // The rows vary sender, shop and recipient separately: naming one's own shop does not open
  // another shop's till, and two phones of one shop still cannot write to each other.
  const std::vector<Send> refused = {
      {"phone to another shop's till", a.phone1, b.id, b.till.id},
      {"phone to another shop's till under its own shop", a.phone1, a.id, b.till.id},
      {"till to another shop's phone", a.till, a.id, b.phone1.id},
      {"till to another shop's phone under that shop", a.till, b.id, b.phone1.id},
      {"phone to phone", a.phone1, a.id, a.phone2.id},
      {"till to itself", a.till, a.id, a.till.id},
      {"never-linked phone to a till", stranger, a.id, a.till.id},
      {"to a shop that does not exist", a.till, "no-such-shop", a.phone1.id},
  };
  for (const auto& s : refused) {
    const Relay::Reply r = relay->send(s.from, s.shop, s.to, "site", 99);
    EXPECT_EQ(r.status, 403) << s.name;
    EXPECT_EQ(r.json["message"], relay::msg::NOT_LINKED) << s.name;
  }
  // No accepted send uses sequence 99, so a zero here shows that the refusals also wrote nothing,
  // which the 403 alone would not prove.
  EXPECT_EQ(packages("seq = 99"), 0);
  // The sender is the signed-in device whatever the body says.
  ASSERT_EQ(relay->rpc("send_package", {{"p_shop", a.id}, {"p_to", a.till.id}, {"p_kind", "site"}, {"p_seq", 5},
                                        {"p_body", "eA=="}, {"from_device", b.phone1.id}, {"p_from", b.phone1.id}},
                       a.phone2.access).status, 200);
  // The row must carry A's second phone, whose token made the call, and not B's phone, which the
  // body named twice.
  EXPECT_EQ(packages("seq = 5 AND from_device = $1", {a.phone2.id}), 1);

  // Reads: the links of its own shop, rows of its own shop's devices, packages addressed to it.
  const json links = get("/rest/v1/links?select=phone_device,linked_at", a.till);
  ASSERT_EQ(links.size(), 2u);
  for (const auto& l : links) EXPECT_TRUE(l["phone_device"] == a.phone1.id || l["phone_device"] == a.phone2.id);
  // Asking for the row by its exact id shows that knowing an id is not enough to read it. The same
  // kind of query on the shop's own devices below returns a label, so the empty answers come from
  // the rule and not from a malformed query.
  EXPECT_EQ(get("/rest/v1/devices?select=label,last_seen,box_pub&id=eq." + b.phone1.id, a.till), json::array());
  EXPECT_EQ(get("/rest/v1/devices?select=label,sign_pub&id=eq." + b.till.id, a.phone1), json::array());
  EXPECT_EQ(get("/rest/v1/devices?select=label&id=eq." + a.till.id, a.phone1)[0]["label"], "A");
  EXPECT_EQ(get("/rest/v1/devices?select=label&id=eq." + a.phone1.id, a.till)[0]["label"], "A phone 1");
  const json inbox = get("/rest/v1/packages?select=id,from_device,kind,seq,body&order=created_at.asc", a.till);
  // Two packages wait for A's till: sequence 1 from its first phone and sequence 5 from its
  // second.
  ASSERT_EQ(inbox.size(), 2u);
  for (const auto& p : inbox) EXPECT_NE(p["from_device"], b.phone1.id);
  EXPECT_EQ(inbox[0]["seq"], 1);
  // This phone has sent a package that still waits at the till, yet it sees none: reading goes by
  // recipient, not by sender.
  EXPECT_EQ(get("/rest/v1/packages?select=id&order=created_at.asc", a.phone1), json::array());
  EXPECT_EQ(get("/rest/v1/packages?select=id&order=created_at.asc", a.phone2).size(), 1u);
  EXPECT_EQ(get("/rest/v1/links?select=phone_device,linked_at", stranger), json::array());
  EXPECT_EQ(get("/rest/v1/devices?select=label,sign_pub&id=eq." + a.till.id, stranger), json::array());
  EXPECT_EQ(get("/rest/v1/packages?select=id,body&order=created_at.asc", stranger), json::array());

  // Deleting another's package answers as if it were already gone, and it stays; deleting one's
  // own twice answers the same both times.
  const std::string bPackage = relay->db().exec("SELECT id FROM packages WHERE to_device = $1", {b.till.id}).text(0, 0);
  const Relay::Reply del = relay->call("DELETE", "/rest/v1/packages?id=eq." + bPackage, std::nullopt, a.till.access);
  EXPECT_EQ(del.status, 204);
  // The 204 looks the same whether or not a row was removed, so only the count tells the two
  // apart.
  EXPECT_EQ(packages("id = $1", {bPackage}), 1);
  // B's first phone sent this package and still cannot take it back; only the recipient's delete
  // below removes it.
  EXPECT_EQ(relay->call("DELETE", "/rest/v1/packages?id=eq." + bPackage, std::nullopt, b.phone1.access).status, 204);
  EXPECT_EQ(packages("id = $1", {bPackage}), 1);
  EXPECT_EQ(relay->call("DELETE", "/rest/v1/packages?id=eq." + bPackage, std::nullopt, b.till.access).status, 204);
  EXPECT_EQ(packages("id = $1", {bPackage}), 0);
  EXPECT_EQ(relay->call("DELETE", "/rest/v1/packages?id=eq." + bPackage, std::nullopt, b.till.access).status, 204);

  // Only a shop's till offers and revokes for it.
  EXPECT_EQ(relay->rpc("offer_link", {{"p_shop", b.id}, {"p_token_hash", relay::sha256Hex("x")}}, a.till.access).status, 403);
  EXPECT_EQ(relay->rpc("revoke_link", {{"p_shop", b.id}, {"p_phone", b.phone1.id}}, a.till.access).status, 403);
  EXPECT_EQ(relay->rpc("revoke_link", {{"p_shop", a.id}, {"p_phone", a.phone2.id}}, a.phone1.access).status, 403);
  // Two shops with two phones each make four links, so the refused revocations removed none.
  EXPECT_EQ(relay->count("SELECT count(*) FROM links"), 4);
  // A till keeps one shop; a phone keeps none.
  EXPECT_EQ(relay->shop(a.till), a.id);
  EXPECT_EQ(relay->rpc("register_shop", json::object(), a.phone1.access).status, 403);
  // A device already registered as a till cannot register again as a phone; the conflict is 409,
  // unlike the 403 for a forbidden action.
  EXPECT_EQ(relay->rpc("register_device", {{"p_kind", "phone"}, {"p_sign_pub", Relay::key('s')}, {"p_box_pub", Relay::key('b')},
                                           {"p_label", "x"}}, a.till.access).status, 409);
}

TEST_F(RelayRules, ALinkCodeClaimsOnceWithinItsFiveMinutesForItsOwnShop) {
  const Relay::Device till = relay->till();
  const std::string shop = relay->shop(till);
  const Relay::Device other = relay->till("Other");
  const std::string otherShop = relay->shop(other);
  const Relay::Device phone = relay->phone();
  const Relay::Device second = relay->phone("Second");
  // Only the hash of a code is offered, while a claim carries the code itself, so the relay has to
  // hash what the phone presents to find the offer.
  auto offer = [&](const std::string& token) {
    return relay->rpc("offer_link", {{"p_shop", shop}, {"p_token_hash", relay::sha256Hex(token)}}, till.access);
  };
  auto claim = [&](const Relay::Device& d, const std::string& s, const std::string& token) {
    return relay->rpc("claim_link", {{"p_shop", s}, {"p_token", token}}, d.access);
  };
  ASSERT_EQ(offer("code-1").status, 200);
  EXPECT_EQ(offer("code-1").json["message"], relay::msg::OFFER_TAKEN);
  EXPECT_EQ(relay->rpc("offer_link", {{"p_shop", shop}, {"p_token_hash", "ABC"}}, till.access).json["message"],
            relay::msg::BAD_TOKEN_HASH);
  // The order matters: the wrong shop and the wrong kind of device are tried while the code is
  // still unused, and the successful claim after them proves that a refused claim does not use it
  // up.
  EXPECT_EQ(claim(phone, otherShop, "code-1").json["message"], relay::msg::UNKNOWN_CODE);
  EXPECT_EQ(claim(till, shop, "code-1").json["message"], relay::msg::ONLY_PHONE);
  EXPECT_EQ(claim(phone, shop, "code-1").status, 200);
  EXPECT_EQ(claim(second, shop, "code-1").json["message"], relay::msg::CODE_USED);
  EXPECT_EQ(claim(phone, shop, "never offered").json["message"], relay::msg::UNKNOWN_CODE);
  EXPECT_EQ(relay->count("SELECT count(*) FROM links WHERE shop = $1", {shop}), 1);

  ASSERT_EQ(offer("code-2").status, 200);
  ASSERT_EQ(offer("code-3").status, 200);
  // Both codes are offered at the same clock time. At an age of LINK_CODE_MS - 1 the first still
  // works; one millisecond later, at exactly LINK_CODE_MS, the other has run out. A code is
  // therefore good only while its age is below the limit.
  relay->clock.advance(relay::LINK_CODE_MS - 1);
  EXPECT_EQ(claim(second, shop, "code-2").status, 200);
  relay->clock.advance(1);
  const Relay::Reply late = claim(second, shop, "code-3");
  EXPECT_EQ(late.status, 410);
  EXPECT_EQ(late.json["message"], relay::msg::CODE_RAN_OUT);

  // An unlinked phone is refused with a code offered before its unlink, and comes back only
  // through a new code the till offers after it.
  ASSERT_EQ(offer("code-4").status, 200);
  relay->clock.advance(1000);
  ASSERT_EQ(relay->rpc("revoke_link", {{"p_shop", shop}, {"p_phone", phone.id}}, till.access).status, 200);
  // The code is unused and only one second old, so the refusal comes from the unlink that followed
  // the offer and not from expiry.
  EXPECT_EQ(claim(phone, shop, "code-4").json["message"], relay::msg::PHONE_REVOKED);
  EXPECT_EQ(relay->send(phone, shop, till.id, "site", 3).status, 403);
  relay->clock.advance(1000);
  ASSERT_EQ(offer("code-5").status, 200);
  EXPECT_EQ(claim(phone, shop, "code-5").status, 200);
  EXPECT_EQ(relay->send(phone, shop, till.id, "site", 4).status, 200);
}

// Timeline, counted from the first sends at 0: the four other packages and pulse 3 are written at
// 0, pulses 4 and 5 at 60000. Each limit is checked one millisecond before and exactly on it, with
// a sweep each time because the rows are counted directly in the database.
TEST_F(RelayRules, PackagesGoAfterTheirHoursAndOnlyTheLatestPulseStays) {
  const Shop a = shopWithPhones("A");
  for (const char* kind : {"estimate", "site"}) ASSERT_EQ(relay->send(a.phone1, a.id, a.till.id, kind, 1).status, 200);
  for (const char* kind : {"profile", "receipt"}) ASSERT_EQ(relay->send(a.till, a.id, a.phone1.id, kind, 2).status, 200);
  ASSERT_EQ(relay->send(a.till, a.id, a.phone1.id, "pulse", 3).status, 200);
  relay->clock.advance(60000);
  ASSERT_EQ(relay->send(a.till, a.id, a.phone1.id, "pulse", 4).status, 200);
  ASSERT_EQ(relay->send(a.till, a.id, a.phone2.id, "pulse", 5).status, 200);
  // A new pulse to a device replaced the one before it.
  EXPECT_EQ(packages("kind = 'pulse' AND to_device = $1", {a.phone1.id}), 1);
  EXPECT_EQ(packages("kind = 'pulse' AND to_device = $1 AND seq = 4", {a.phone1.id}), 1);
  // A row written beside the service (an older pulse) goes at the next sweep.
  relay->db().exec("INSERT INTO packages (id, shop, from_device, to_device, kind, seq, body, created_at)"
                   " VALUES ('stray', $1, $2, $3, 'pulse', 1, 'x', to_timestamp($4::bigint / 1000.0))",
                   {a.id, a.till.id, a.phone2.id, std::to_string(relay->clock.now() - 1000)});
  relay->service().sweep();
  EXPECT_EQ(packages("id = 'stray'"), 0);
  EXPECT_EQ(packages("kind = 'pulse'"), 2);

  // Brings the time to PACKAGE_MS - 1, since 60000 has already passed; the four packages from time
  // 0 are still one millisecond short of their limit.
  relay->clock.advance(relay::PACKAGE_MS - 60000 - 1);
  relay->service().sweep();
  EXPECT_EQ(packages("kind <> 'pulse'"), 4);
  relay->clock.advance(1);
  relay->service().sweep();
  EXPECT_EQ(packages("kind <> 'pulse'"), 0);
  EXPECT_EQ(packages("kind = 'pulse'"), 2);
  // The pulses were written at 60000, so at time PACKAGE_MS their age is PACKAGE_MS - 60000.
  // Adding this step makes it PULSE_MS - 1, the last millisecond they may stay.
  relay->clock.advance(relay::PULSE_MS - relay::PACKAGE_MS + 60000 - 1);
  relay->service().sweep();
  EXPECT_EQ(packages("kind = 'pulse'"), 2);
  relay->clock.advance(1);
  relay->service().sweep();
  EXPECT_EQ(packages("true"), 0);
}

TEST_F(RelayRules, RevokingALinkLeavesNothingWaitingBetweenThatPhoneAndTheShop) {
  const Shop a = shopWithPhones("A");
  const Shop b = shopWithPhones("B");
  // A phone linked to two shops keeps what waits through the other one.
  relay->link(b.till, b.id, a.phone1);
  ASSERT_EQ(relay->send(a.phone1, a.id, a.till.id, "estimate", 1).status, 200);
  ASSERT_EQ(relay->send(a.till, a.id, a.phone1.id, "profile", 2).status, 200);
  ASSERT_EQ(relay->send(a.till, a.id, a.phone2.id, "profile", 3).status, 200);
  ASSERT_EQ(relay->send(a.phone1, b.id, b.till.id, "estimate", 4).status, 200);
  ASSERT_EQ(relay->rpc("revoke_link", {{"p_shop", a.id}, {"p_phone", a.phone1.id}}, a.till.access).status, 200);
  // Packages in both directions go, the phone's estimate as well as the till's profile. The next
  // two counts guard against deleting too much: the other phone's profile and the same phone's
  // estimate to shop B stay.
  EXPECT_EQ(packages("shop = $1 AND (from_device = $2 OR to_device = $2)", {a.id, a.phone1.id}), 0);
  EXPECT_EQ(packages("to_device = $1", {a.phone2.id}), 1);
  EXPECT_EQ(packages("shop = $1", {b.id}), 1);
  EXPECT_EQ(relay->count("SELECT count(*) FROM links WHERE shop = $1 AND phone_device = $2", {a.id, a.phone1.id}), 0);
  EXPECT_EQ(relay->send(a.till, a.id, a.phone1.id, "pulse", 5).status, 403);
  // Reading a device's row depends on the link too, so the till loses sight of the phone's label
  // once it is unlinked.
  EXPECT_EQ(get("/rest/v1/devices?select=label&id=eq." + a.phone1.id, a.till), json::array());
}

}  // namespace
}  // namespace kestro::relay_tests
