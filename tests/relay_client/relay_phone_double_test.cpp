// The till against a phone written apart from it: the phone double (tests/peers/relay_phone.py,
// Debian's python3 with python3-cryptography, its own HPKE and signing checked on the RFC's
// vectors) signs up, claims a link, seals and sends to the till, and opens what the till sends.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tests/relay_client/phone_double.h"
#include "tests/relay_client/relay_client_support.h"

namespace kestro::host::relay::client_tests {
namespace {

class RelayPhoneDouble : public RelayClientTest {};

TEST_F(RelayPhoneDouble, APhoneWrittenApartExchangesSealedPackagesWithTheTill) {
  KESTRO_NEEDS_TOOL(::access(PYTHON, X_OK) == 0 && std::system("/usr/bin/python3 -c 'import cryptography' 2>/dev/null") == 0,
                    "python3-cryptography is not installed, so the phone double cannot run.");
  const std::string shop = join("Chipo's Hardware");
  const std::string caFile = (folder.path() / "relay-ca.pem").string();
  relay::testing::write_all(caFile, service->caPem());
  PhoneDouble phone(service->baseUrl(), caFile);
  phone.ask({{"op", "check"}});
  const std::string token = kestro::relay::randomToken(24);
  ASSERT_EQ(service->rpc("offer_link", {{"p_shop", shop}, {"p_token_hash", kestro::relay::sha256Hex(token)}}, *state.token).status, 200);
  const std::string phoneId = phone.ask({{"op", "join"}, {"label", "Tendai"}, {"shop", shop}, {"token", token}})["id"];
  const std::string till = *stored().device_id;
  phone.ask({{"op", "send"}, {"to", till}, {"kind", "estimate"}, {"seq", 2}, {"content", R"({"total":1250})"}});
  phone.ask({{"op", "send"}, {"to", till}, {"kind", "site_note"}, {"seq", 1}, {"content", "Roof done ✓"}});
  // A body of the phone's under another kind, as a relay that relabels would write it.
  const std::string relabelled =
      phone.ask({{"op", "seal"}, {"to", till}, {"kind", "estimate"}, {"seq", 3}, {"content", "x"}})["body"];
  write_row(phoneId, "receipt", 3, relabelled, 10);

  auto ctx = context();
  const auto items = relay_inbox(ctx);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].seq, 1);
  EXPECT_EQ(items[0].content, "Roof done ✓");
  EXPECT_EQ(items[0].fromLabel, "Tendai");
  EXPECT_EQ(items[1].content, R"({"total":1250})");
  EXPECT_EQ(items[2].problem, PACKAGE_NOT_OURS);
  for (const auto& item : items) relay_done(ctx, item.id, item.from, item.seq);
  EXPECT_EQ(stored().last_seq.at(phoneId), 2);

  EXPECT_EQ(relay_send(ctx, "profile", R"({"business":"Chipo's Hardware"})", phoneId, std::string("st-1")), 1u);
  const json got = phone.ask({{"op", "inbox"}, {"till_sign_pub", sign_pub_text(till_keys())}})["items"];
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["content"], R"({"business":"Chipo's Hardware"})");
  EXPECT_EQ(got[0]["seq"], stored().seq);
  EXPECT_EQ(waiting(), 0);
}

}  // namespace
}  // namespace kestro::host::relay::client_tests
