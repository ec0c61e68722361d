// Link codes, the list of linked phones and unlinking, against the real relay behind the fault
// proxy.
#include <filesystem>
#include <set>

#include <openssl/evp.h>

#include "base/base64.h"
#include "tests/relay_client/relay_client_support.h"

namespace kestro::host::relay::client_tests {
namespace {

using RelayPhones = RelayClientTest;

// Writes the SHA-256 of the text as 64 lowercase hex digits, worked out here with OpenSSL so that
// the stored hash is checked against a separate calculation.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    static constexpr char hex[] = "0123456789abcdef";
    // High half of the byte first: 0xA7 gives "a", then "7".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

// Making a code and unlinking fail with different sentences, while the list is simply empty. The
// request count of 0 shows that all three are decided before anything is sent.
TEST_F(RelayPhones, AnUnjoinedTillAsksTheRelayNothing) {
  auto ctx = context();
  EXPECT_EQ(failure([&] { relay_link_code(ctx); }), JOIN_FIRST);
  EXPECT_TRUE(relay_phones(ctx).empty());
  EXPECT_EQ(failure([&] { relay_unlink(ctx, "p1"); }), SHOP_NOT_ON_RELAY);
  EXPECT_EQ(proxy->requests(), 0u);
}

TEST_F(RelayPhones, EachCodeCarriesAFreshTokenWhoseHashAloneTheRelayHolds) {
  join("Chipo's \"Best\" Hardware – Gweru");
  auto ctx = context();
  // Kept to show that neither making codes nor a refused offer changes the till's record; the
  // offers live on the relay.
  const Stored before = stored();
  const std::string first = relay_link_code(ctx);
  const std::string second = relay_link_code(ctx);
  EXPECT_EQ(stored(), before);

  // Compact, members in byte order, the quotation marks escaped and the dash as it is.
  EXPECT_EQ(first.rfind(R"({"a":")", 0), 0u) << first;
  EXPECT_NE(first.find(R"("n":"Chipo's \"Best\" Hardware – Gweru")"), std::string::npos) << first;
  const json a = json::parse(first);
  const json b = json::parse(second);
  // Parsing and dumping again gives the same text only if the code has no spare spaces and its
  // members are already sorted.
  EXPECT_EQ(a.dump(), first);
  EXPECT_EQ(a["k"], "kestro.relay-link");
  EXPECT_EQ(a["v"], 1);
  EXPECT_EQ(a["u"], settings.base_url);
  EXPECT_EQ(a["a"], settings.client_key);
  EXPECT_EQ(a["s"], *stored().shop_id);
  EXPECT_EQ(a["t"], json({{"id", *stored().device_id}, {"sp", sign_pub_text(till_keys())}, {"bp", box_pub_text(till_keys())}}));
  // Two codes from one till agree on the shop, till, address, client key and name; the token under
  // "c" is what tells them apart.
  for (const char* same : {"s", "t", "u", "a", "n"}) EXPECT_EQ(a[same], b[same]) << same;

  const std::string token = a["c"];
  EXPECT_NE(token, b["c"].get<std::string>());
  for (const json* code : {&a, &b}) {
    const std::string t = (*code)["c"];
    // 24 random bytes make 24 / 3 * 4 = 32 base64 characters, a whole number of groups, so no
    // padding is needed.
    EXPECT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_of("+/="), std::string::npos) << t;
    // Must hold before the next line dereferences the decoded value.
    ASSERT_TRUE(base::decodeBase64Url(t));
    EXPECT_EQ(base::decodeBase64Url(t)->size(), 24u);
  }
  // The hash is of the token's text; the relay holds both offers and never a token.
  EXPECT_EQ(service->count("SELECT count(*) FROM link_offers WHERE token_hash = $1", {sha256_hex(token)}), 1);
  EXPECT_EQ(service->count("SELECT count(*) FROM link_offers WHERE shop = $1", {*stored().shop_id}), 2);
  // The token is not kept on the till's disk either.
  EXPECT_EQ(state_file().find(token), std::string::npos);

  // A phone holding the code links itself with it.
  const Relay::Device phone = service->signup();
  ASSERT_EQ(service->rpc("register_device", {{"p_kind", "phone"}, {"p_sign_pub", Relay::key('S')}, {"p_box_pub", Relay::key('B')}, {"p_label", "Tendai"}},
                         phone.access).status, 200);
  // The claim is made with the phone's own access and the plain token, of which the relay was
  // given only the hash.
  ASSERT_EQ(service->rpc("claim_link", {{"p_shop", a["s"]}, {"p_token", token}}, phone.access).status, 200);
  const auto phones = relay_phones(ctx);
  ASSERT_EQ(phones.size(), 1u);
  EXPECT_EQ(phones[0].label, "Tendai");

  // A refused offer answers its refusal and no code.
  proxy->queue(Fault::answer(403, R"({"message":"Only the shop's till can do that."})"));
  EXPECT_EQ(failure([&] { relay_link_code(ctx); }), "The Kestro relay: Only the shop's till can do that.");
  // Still the two offers from before: the refused call left none behind.
  EXPECT_EQ(service->count("SELECT count(*) FROM link_offers WHERE shop = $1", {*stored().shop_id}), 2);
  EXPECT_EQ(stored(), before);
}

TEST_F(RelayPhones, UnlinkingForgetsTheStampAndKeysButKeepsTheLastNumber) {
  join();
  auto ctx = context();
  const TestPhone a = phone("Tendai");
  const TestPhone b = phone("Rudo");
  relay_set_enabled(ctx, true);
  // Only this phone is sent a profile, so only it has a stamp to forget later; the other serves as
  // the comparison.
  relay_send(ctx, "profile", "{}", a.device.id, std::string("stamp-1"));

  // Its first package is taken, so the last number taken from it is 1.
  send(a, "estimate", 1, R"({"n":1})");
  const auto inbox = relay_inbox(ctx);
  ASSERT_EQ(inbox.size(), 1u);
  // Read before the acknowledgement, which deletes the row. The same genuine body is written back
  // further down as a replay.
  const std::string kept = service->db().exec("SELECT body FROM packages WHERE id = $1", {inbox[0].id}).text(0, 0);
  relay_done(ctx, inbox[0].id, a.device.id, 1);
  ASSERT_EQ(stored().last_seq.at(a.device.id), 1);
  ASSERT_TRUE(stored().phone_keys.count(a.device.id));

  auto listed = relay_phones(ctx);
  ASSERT_EQ(listed.size(), 2u);
  // Asks for a fresh list on each call. An unlisted phone gives a text instead of null, so it
  // cannot pass for a listed phone without a stamp.
  const auto stamp_of = [&](const std::string& id) {
    for (const auto& p : relay_phones(ctx)) {
      if (p.id == id) return json(p.json())["profileStamp"];
    }
    return json("(not listed)");
  };
  EXPECT_EQ(stamp_of(a.device.id), "stamp-1");
  EXPECT_EQ(stamp_of(b.device.id), nullptr);
  const json row = json(listed[0].json());
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.items()) keys.push_back(k);
  // Compared as a set, so a missing or an additional member fails; profileStamp must be there even
  // when it is null.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
            (std::set<std::string>{"id", "label", "linkedAt", "lastSeen", "profileStamp"}));
  EXPECT_EQ(listed[0].json().dump().rfind(R"({"id":)", 0), 0u);

  // A refused revocation changes nothing on the till.
  const Stored before = stored();
  proxy->queue(Fault::answer(403, R"({"message":"Only the shop's till can do that."})"));
  EXPECT_EQ(failure([&] { relay_unlink(ctx, a.device.id); }), "The Kestro relay: Only the shop's till can do that.");
  // The whole record is compared, so stamp, keys and last number must all survive a refusal.
  EXPECT_EQ(stored(), before);

  service->clock.advance(1000);
  relay_unlink(ctx, a.device.id);
  // The number outlives the link on purpose of the replay check below: without it, an old package
  // numbered 1 would look new once the phone is linked again.
  EXPECT_EQ(stored().last_seq.at(a.device.id), 1);
  EXPECT_FALSE(stored().profile_sent.count(a.device.id));
  EXPECT_FALSE(stored().phone_keys.count(a.device.id));
  // A second state loaded from the folder must equal the current one, which shows that the
  // unlinking reached the disk.
  RelayState reread;
  load_relay_state(reread, [this] { return folder.path(); });
  EXPECT_EQ(*reread.stored, stored());
  listed = relay_phones(ctx);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, b.device.id);

  // Linked again: no stamp, and a package the relay kept from before is stale.
  service->clock.advance(1000);
  // Linked directly on the relay, without a code, and under the same device id, so the kept number
  // applies to it again.
  service->link(till_device(), *stored().shop_id, a.device);
  EXPECT_EQ(stamp_of(a.device.id), nullptr);
  // Its number 1 is not above the kept 1, so the inbox deletes the row without listing it,
  // although the body is genuine.
  const std::string replay = write_row(a.device.id, "estimate", 1, kept, 5000);
  EXPECT_TRUE(relay_inbox(ctx).empty());
  EXPECT_EQ(service->count("SELECT count(*) FROM packages WHERE id = $1", {replay}), 0);
  EXPECT_EQ(stored().last_seq.at(a.device.id), 1);

  // A phone with nothing kept is still revoked, and the record is written.
  std::filesystem::remove(folder.path() / STATE_FILE);
  // The file was removed just before, so its return shows that unlinking writes the record even
  // with no stamp, keys or number to drop for this phone.
  relay_unlink(ctx, b.device.id);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / STATE_FILE));
  listed = relay_phones(ctx);
  ASSERT_EQ(listed.size(), 1u);
  // The first phone remains because it was linked again above.
  EXPECT_EQ(listed[0].id, a.device.id);
}

}  // namespace
}  // namespace kestro::host::relay::client_tests
