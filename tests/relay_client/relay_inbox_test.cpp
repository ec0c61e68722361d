// The inbox and its acknowledgement: each phone's packages reach the till once and in order,
// whatever a relay replays, reorders, forges or cuts short, and nothing it makes up retires a
// phone's genuine packages.
#include "tests/relay_client/relay_client_support.h"

namespace kestro::host::relay::client_tests {
namespace {

using peers::Fault;

class RelayInbox : public RelayClientTest {
 protected:
  // (sender label, seq, content or "!" + problem) of each item.
  std::vector<std::string> shown(const std::vector<RelayInboxItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
      out.push_back(i.fromLabel + " " + std::to_string(i.seq) + " " + (i.content ? *i.content : "!" + *i.problem));
    }
    return out;
  }
  std::vector<RelayInboxItem> inbox() {
    auto ctx = context();
    return relay_inbox(ctx);
  }
  void done_all(const std::vector<RelayInboxItem>& items) {
    auto ctx = context();
    for (const auto& i : items) relay_done(ctx, i.id, i.from, i.seq);
  }
};

TEST_F(RelayInbox, NothingIsAskedOfARelayThatIsOffOrNotJoined) {
  EXPECT_TRUE(inbox().empty());
  auto ctx = context();
  relay_set_enabled(ctx, true);
  EXPECT_TRUE(inbox().empty());
  join();
  relay_set_enabled(ctx, false);
  const std::size_t before = proxy->requests();
  EXPECT_TRUE(inbox().empty());
  EXPECT_EQ(proxy->requests(), before);
}

TEST_F(RelayInbox, EachPackageArrivesOnceAndInOrderWhateverTheRelayDoes) {
  join();
  const TestPhone a = phone("Tendai");
  const TestPhone b = phone("Rudo");
  const TestPhone c = phone("Farai");
  const TestPhone stranger = phone("Stranger", false);
  send(a, "estimate", 1, "a1");
  send(a, "estimate", 2, "a2");
  send(b, "site_note", 1, "b1");
  send(c, "receipt", 1, "c1");
  const auto first = inbox();
  EXPECT_EQ(shown(first), (std::vector<std::string>{"Tendai 1 a1", "Tendai 2 a2", "Rudo 1 b1", "Farai 1 c1"}));
  done_all(first);
  EXPECT_EQ(waiting(), 0);
  EXPECT_EQ(stored().last_seq.at(a.device.id), 2);
  const std::string a2 = sealed(a, "estimate", 2, "a2");
  const std::string a1 = sealed(a, "estimate", 1, "a1");

  // What a relay that misbehaves could leave waiting, written straight into its database.
  write_row(a.device.id, "estimate", 2, a2, 10);                          // a replay of what was taken
  write_row(a.device.id, "estimate", 3, seal_package(stranger.keys, box_pub_text(till_keys()),
                                                     {"estimate", *stored().shop_id, a.device.id, *stored().device_id, 3},
                                                     "forged"),
            15);                                                          // a forgery under a genuine number
  write_row(a.device.id, "estimate", 4, sealed(a, "estimate", 4, "a4"), 20);  // written before 3
  write_row(a.device.id, "estimate", 3, sealed(a, "estimate", 3, "a3"), 30);
  write_row(a.device.id, "estimate", 100, sealed(stranger, "estimate", 100, "x"), 40);  // made up, with a high number
  const std::string a5 = sealed(a, "estimate", 5, "a5");
  write_row(a.device.id, "estimate", 5, a5.substr(0, a5.size() / 2), 50);   // truncated
  write_row(a.device.id, "estimate", 6, std::string(MAX_PACKAGE_TEXT + 1, 'A'), 60);  // oversized
  write_row(a.device.id, "estimate", 1, a1, 70);                            // a late copy of the first
  write_row(a.device.id, "estimate", 7, sealed(a, "estimate", 7, "a7"), 80);
  write_row(stranger.device.id, "estimate", 1, sealed(stranger, "estimate", 1, "s1"), 90);  // not linked
  service->db().exec("UPDATE devices SET sign_pub = $2 WHERE id = $1", {c.device.id, sign_pub_text(generate_device_keys())});
  write_row(c.device.id, "receipt", 2, sealed(c, "receipt", 2, "c2"), 100);  // re-keyed
  write_row(b.device.id, "site_note", 2, sealed(b, "site_note", 2, "\xff\xfe"), 110);
  write_row(b.device.id, "site_note", 3, sealed(b, "site_note", 3, "b3"), 120);

  const auto second = inbox();
  EXPECT_EQ(shown(second), (std::vector<std::string>{
                               "Tendai 3 a3",
                               "Tendai 4 a4",
                               std::string("Tendai 5 !") + PACKAGE_DAMAGED,
                               std::string("Tendai 6 !") + PACKAGE_TOO_LARGE,
                               "Tendai 7 a7",
                               std::string("Tendai 100 !") + PACKAGE_NOT_OURS,
                               std::string("A phone 1 !") + NOT_LINKED_SENDER,
                               std::string("Farai 2 !") + KEYS_CHANGED,
                               std::string("Rudo 2 !") + NOT_TEXT,
                               "Rudo 3 b3",
                           }));
  // The stale copies and the forgery under 3 are gone already, unlisted.
  EXPECT_EQ(waiting(), static_cast<std::int64_t>(second.size()));
  done_all(second);
  EXPECT_EQ(waiting(), 0);
  EXPECT_EQ(stored().last_seq.at(a.device.id), 7);
  EXPECT_EQ(stored().last_seq.at(b.device.id), 3);
  EXPECT_EQ(stored().last_seq.at(c.device.id), 1);
  EXPECT_FALSE(stored().last_seq.count(stranger.device.id));

  // The forged 100 retired nothing: the phone's next package still arrives, once.
  send(a, "estimate", 8, "a8");
  const auto third = inbox();
  EXPECT_EQ(shown(third), (std::vector<std::string>{"Tendai 8 a8"}));
  EXPECT_EQ(shown(inbox()), shown(third));
  done_all(third);
  EXPECT_TRUE(inbox().empty());

  // The stored record kept the phone's keys as first seen.
  EXPECT_EQ(stored().phone_keys.at(c.device.id).sign_pub, sign_pub_text(c.keys));
}

TEST_F(RelayInbox, EachSenderIsReadOnceAndEachBodyByItsId) {
  join();
  const TestPhone a = phone("A");
  for (int seq = 1; seq <= 3; ++seq) send(a, "estimate", seq, "a" + std::to_string(seq));
  const std::size_t before = proxy->requests();
  EXPECT_EQ(inbox().size(), 3u);
  // The list, the links, the sender once, and the three bodies.
  EXPECT_EQ(proxy->requests() - before, 6u);
}

TEST_F(RelayInbox, OnlyAPackageTheLastInboxOpenedRaisesItsSendersNumber) {
  join();
  auto ctx = context();
  const TestPhone a = phone("A");
  send(a, "estimate", 5, "a5");
  send(a, "estimate", 7, "a7");
  auto items = inbox();
  ASSERT_EQ(items.size(), 2u);
  // A number the inbox did not show, or a package it did not open, raises nothing.
  relay_done(ctx, items[0].id, a.device.id, 50);
  EXPECT_FALSE(stored().last_seq.count(a.device.id));
  relay_done(ctx, items[1].id, a.device.id, 7);
  EXPECT_EQ(stored().last_seq.at(a.device.id), 7);
  // Acknowledging what is gone already (taken, or swept by the relay) is done, not a failure.
  relay_done(ctx, items[1].id, a.device.id, 7);
  EXPECT_EQ(waiting(), 0);
  // Acknowledging 7 first makes a 5 written afterwards stale: deleted unlisted.
  write_row(a.device.id, "estimate", 5, sealed(a, "estimate", 5, "again"), 10);
  EXPECT_TRUE(inbox().empty());
  EXPECT_EQ(waiting(), 0);
  // A refused deletion is the relay's sentence; the number stays raised.
  send(a, "estimate", 9, "a9");
  items = inbox();
  ASSERT_EQ(items.size(), 1u);
  proxy->queue(Fault::answer(503, R"({"message":"The relay cannot reach its database just now; try again shortly."})"));
  EXPECT_EQ(failure([&] { relay_done(ctx, items[0].id, a.device.id, 9); }),
            "The Kestro relay: The relay cannot reach its database just now; try again shortly.");
  EXPECT_EQ(stored().last_seq.at(a.device.id), 9);
  EXPECT_TRUE(inbox().empty());
  EXPECT_EQ(waiting(), 0);
}

TEST_F(RelayInbox, AFailingRelayGivesItsSentenceAndChangesNothingStored) {
  join();
  const TestPhone a = phone("A");
  send(a, "estimate", 1, "a1");
  const std::string file = state_file();
  settings.time_limit = std::chrono::milliseconds(400);
  struct Case {
    Fault fault;
    std::string starts;
  };
  const Case cases[] = {
      {Fault::html(500, "<html><body><h1>500 Internal Server Error</h1></body></html>"),
       "The Kestro relay refused the request (500)."},
      {Fault::cutBody(), "the Kestro relay request failed: "},
      {Fault::slow(1200), "the Kestro relay timed out: "},
  };
  for (const Case& k : cases) {
    proxy->queue(k.fault);
    const std::string sentence = failure([&] { inbox(); });
    EXPECT_TRUE(sentence.starts_with(k.starts)) << sentence;
    EXPECT_EQ(state_file(), file);
    EXPECT_EQ(waiting(), 1);
  }
  settings.time_limit.reset();
  EXPECT_EQ(shown(inbox()), (std::vector<std::string>{"A 1 a1"}));
  // An answer that is not a list is no packages.
  proxy->queue(Fault::answer(200, R"({"id":"x"})"));
  EXPECT_TRUE(inbox().empty());
}

}  // namespace
}  // namespace kestro::host::relay::client_tests
