// The status and switch, joining, the linked phones and sending, against the relay in process.
#include "tests/relay_client/relay_client_support.h"

namespace kestro::host::relay::client_tests {
namespace {

using peers::Fault;

// Adds nothing to the fixture, so each test starts with a fresh relay, proxy, secret store and
// empty state. Commands reach the relay through the proxy, which uses up queued faults in order,
// one per request. An empty Fault lets its request through, so a test that fails a later request
// must first queue one for each request before it.
class RelayCommands : public RelayClientTest {};

TEST_F(RelayCommands, StatusAndSwitchWorkOnTheStoredRecordAlone) {
  auto ctx = context();
  const RelayStatus fresh = relay_status(ctx);
  EXPECT_FALSE(fresh.enabled);
  EXPECT_FALSE(fresh.linked);
  EXPECT_FALSE(fresh.deviceId);
  // Reading the status of a till with no record yields defaults without writing them; the file
  // appears only once the switch is set.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / STATE_FILE));
  const RelayStatus on = relay_set_enabled(ctx, true);
  EXPECT_TRUE(on.enabled);
  EXPECT_FALSE(on.linked);
  EXPECT_NE(state_file().find("\"enabled\": true"), std::string::npos);
  EXPECT_EQ(proxy->requests(), 0u);

  // A damaged file fails both, every time, and the switch changes nothing.
  RelayState other;
  // A separate state with nothing loaded, so both commands have to read the file written next.
  RelayContext damaged{other, [this] { return folder.path(); }, *secrets, settings, {}};
  relay::testing::write_all(folder.path() / STATE_FILE, "{not json");
  // The second pass shows that a failed load leaves no default record in memory; with one, the
  // next switch would succeed and overwrite the file.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(failure([&] { relay_status(damaged); }), STATE_DAMAGED);
    EXPECT_EQ(failure([&] { relay_set_enabled(damaged, false); }), STATE_DAMAGED);
  }
  EXPECT_EQ(state_file(), "{not json");
}

TEST_F(RelayCommands, JoiningTwiceKeepsOneShopTheKeysAndTheDeviceId) {
  auto ctx = context();
  const RelayStatus first = relay_join(ctx, std::string(100, 'a'));
  EXPECT_TRUE(first.enabled);
  EXPECT_TRUE(first.linked);
  EXPECT_EQ(first.label, std::string(80, 'a'));
  const Stored once = stored();
  // Queries afresh on each call, so later checks see what a repeated join wrote to the same device
  // row.
  const auto row = [&] {
    return service->db().exec("SELECT sign_pub, box_pub, label FROM devices WHERE id = $1", {*once.device_id});
  };
  EXPECT_EQ(row().text(0, 0), sign_pub_text(till_keys()));

  // The clock has not moved since the first join, so its token is still cached and no sign-in adds
  // to this count.
  const std::size_t before = proxy->requests();
  const std::string wide(80, 'x');
  std::string twoBytes;
  // Each character here takes two bytes, so the label is 80 characters in 160 bytes. It must come
  // back whole with only "more" cut off, which shows that the limit counts characters; a cut at 80
  // bytes would keep 40 of them.
  for (int i = 0; i < 80; ++i) twoBytes += "\xc3\xa9";
  const RelayStatus again = relay_join(ctx, twoBytes + "more");
  EXPECT_EQ(again.label, twoBytes);
  EXPECT_EQ(stored().shop_id, once.shop_id);
  EXPECT_EQ(stored().keys, once.keys);
  EXPECT_EQ(stored().device_id, once.device_id);
  EXPECT_EQ(row().text(0, 2), twoBytes);
  // register_device only: a second register_shop would orphan every linked phone.
  EXPECT_EQ(proxy->requests() - before, 1u);
  EXPECT_EQ(service->count("SELECT count(*) FROM shops"), 1);
  EXPECT_NE(state_file().find(*once.shop_id), std::string::npos);

  // Blanks are kept and an empty label is sent as it is.
  EXPECT_EQ(relay_join(ctx, "  Shop  ").label, "  Shop  ");
  EXPECT_EQ(relay_join(ctx, "").label, "");
  EXPECT_EQ(row().text(0, 2), "");
}

TEST_F(RelayCommands, AShopAnswerThatIsNoIdLeavesTheTillUnlinkedWithoutFailing) {
  for (const char* answer : {"null", "42", R"("has|a bar")", R"({"id":"x"})"}) {
    RelayState fresh;
    // Each answer needs a till with no account or keys. A record left by an earlier pass would
    // change which requests the join makes, and the queued answers would land on the wrong ones.
    TempFolder own;
    SecretStore ownSecrets(own.path());
    RelayContext ctx{fresh, [&] { return own.path(); }, ownSecrets, settings, {}};
    proxy->queue(Fault{});  // sign-up
    proxy->queue(Fault{});  // register_device
    // The third request is register_shop. It answers 200 each time, so only the content of the
    // answer can keep the till unlinked.
    proxy->queue(Fault::answer(200, answer));
    const RelayStatus status = relay_join(ctx, "Shop");
    EXPECT_TRUE(status.enabled) << answer;
    EXPECT_FALSE(status.linked) << answer;
    EXPECT_FALSE(fresh.stored->shop_id);
  }
}

TEST_F(RelayCommands, ARefusedRegistrationKeepsTheKeysLabelAndSwitch) {
  auto ctx = context();
  // Lets the sign-up through, so that the refusal meets register_device.
  proxy->queue(Fault{});
  proxy->queue(Fault::answer(400, R"({"message":"A label must be text of at most 80 characters."})"));
  EXPECT_EQ(failure([&] { relay_join(ctx, "Shop"); }), "The Kestro relay: A label must be text of at most 80 characters.");
  // Reading into a second state checks the file itself: keys, label and switch were saved before
  // the relay was asked.
  RelayState reread;
  load_relay_state(reread, [this] { return folder.path(); });
  EXPECT_TRUE(reread.stored->keys);
  EXPECT_EQ(reread.stored->label, "Shop");
  EXPECT_TRUE(reread.stored->enabled);
  EXPECT_FALSE(reread.stored->shop_id);
  // Joining again completes it with the same keys.
  const auto keys = reread.stored->keys;
  EXPECT_TRUE(relay_join(ctx, "Shop").linked);
  EXPECT_EQ(stored().keys, keys);
}

TEST_F(RelayCommands, KeysThatCannotBeUnwrappedFailTheJoinAfterTheLabelIsSaved) {
  // Keys wrapped on another machine: base64 of a blob this secret store cannot unwrap.
  Stored copied;
  // The text decodes properly, so the failure comes from unwrapping and not from the base64.
  copied.keys = base::encodeBase64(std::string(80, 'k'));
  save_relay_state([this] { return folder.path(); }, copied);
  auto ctx = context();
  const std::string sentence = failure([&] { relay_join(ctx, "Shop"); });
  EXPECT_NE(sentence, "(no failure)");
  // The keys are unwrapped before any request, so a till that cannot use them makes no account on
  // the relay.
  EXPECT_EQ(proxy->requests(), 0u);
  RelayState reread;
  load_relay_state(reread, [this] { return folder.path(); });
  EXPECT_EQ(reread.stored->label, "Shop");
  EXPECT_TRUE(reread.stored->enabled);
  // The unreadable keys stay in the record; the join does not replace them with new ones.
  EXPECT_EQ(reread.stored->keys, copied.keys);
}

TEST_F(RelayCommands, LinkedPhonesTakeWhatTheRelayAnswersAndPassOverBadIds) {
  join();
  const TestPhone a = phone("Tendai");
  const TestPhone b = phone("Rudo");
  // Only one phone gets a stamp, to show that stamps are matched by device id and are absent for
  // the other.
  stored().profile_sent[b.device.id] = "stamp-1";
  auto c = client();
  auto phones = linked_phones(*c, stored());
  ASSERT_EQ(phones.size(), 2u);
  // The relay orders links of one instant by phone id.
  const bool aFirst = phones[0].id == a.device.id;
  const LinkedPhone& pa = phones[aFirst ? 0 : 1];
  const LinkedPhone& pb = phones[aFirst ? 1 : 0];
  EXPECT_EQ(pa.id, a.device.id);
  EXPECT_EQ(pa.label, "Tendai");
  EXPECT_EQ(pa.box_pub, box_pub_text(a.keys));
  EXPECT_FALSE(pa.linked_at.empty());
  EXPECT_FALSE(pa.profile_stamp);
  EXPECT_EQ(pb.profile_stamp, "stamp-1");

  struct Case {
    std::vector<Fault> faults;
    std::size_t count;
    std::string label;
  };
  // The first answer serves the links request, the next one the device read of a phone whose id is
  // usable. In the third case only "ok-1" passes, so one read follows. A missing or null label
  // becomes A_PHONE, while an empty one is kept.
  const Case cases[] = {
      {{Fault::answer(200, R"({"phone_device":"x"})")}, 0, ""},
      {{Fault::answer(200, "null")}, 0, ""},
      {{Fault::answer(200, R"([{"phone_device":"a/../b"},{"phone_device":7},{"phone_device":"ok-1"}])"), Fault::answer(200, "[]")}, 1, A_PHONE},
      {{Fault::answer(200, R"([{"phone_device":"p1"}])"), Fault::answer(200, R"([{"label":null,"box_pub":3}])")}, 1, A_PHONE},
      {{Fault::answer(200, R"([{"phone_device":"p1"}])"), Fault::answer(200, R"([{"label":""}])")}, 1, ""},
  };
  for (const Case& k : cases) {
    for (const Fault& f : k.faults) proxy->queue(f);
    phones = linked_phones(*c, stored());
    ASSERT_EQ(phones.size(), k.count);
    if (k.count) {
      EXPECT_EQ(phones[0].label, k.label);
      EXPECT_EQ(phones[0].box_pub, "");
      EXPECT_EQ(phones[0].last_seen, "");
    }
  }
  // The second of three device reads failing fails the whole lookup.
  phone("Third");
  // These two let the links and the first device read through, so the 503 meets the second read.
  proxy->queue(Fault{});
  proxy->queue(Fault{});
  proxy->queue(Fault::answer(503, R"({"message":"The relay cannot reach its database just now; try again shortly."})"));
  EXPECT_EQ(failure([&] { linked_phones(*c, stored()); }),
            "The Kestro relay: The relay cannot reach its database just now; try again shortly.");
}

TEST_F(RelayCommands, SendingNumbersEachPackageOnceAndSealsItForItsPhoneAlone) {
  auto ctx = context();
  EXPECT_EQ(failure([&] { relay_send(ctx, "pulse", "{}", std::nullopt, std::nullopt); }), RELAY_OFF);
  relay_set_enabled(ctx, true);
  EXPECT_EQ(failure([&] { relay_send(ctx, "pulse", "{}", std::nullopt, std::nullopt); }), SHOP_NOT_ON_RELAY);
  join();
  // A shop with no linked phones is a send to nobody, not a failure.
  EXPECT_EQ(relay_send(ctx, "pulse", "{}", std::nullopt, std::nullopt), 0u);
  const TestPhone a = phone("A");
  const TestPhone b = phone("B");
  const TestPhone noBox = phone("No key");
  // This phone stays linked but has no key to seal to, so sends pass over it.
  service->db().exec("UPDATE devices SET box_pub = NULL WHERE id = $1", {noBox.device.id});

  EXPECT_EQ(relay_send(ctx, "pulse", "{}", std::string("not-a-phone"), std::nullopt), 0u);
  // A send that reaches no phone uses no number.
  EXPECT_EQ(stored().seq, 0);
  // Three phones are linked and one has no key, so two packages go out and the number moves from 0
  // to 2.
  EXPECT_EQ(relay_send(ctx, "receipt", R"({"n":1})", std::nullopt, std::nullopt), 2u);
  EXPECT_EQ(stored().seq, 2);
  EXPECT_EQ(relay_send(ctx, "receipt", "x", b.device.id, std::nullopt), 1u);
  EXPECT_EQ(stored().seq, 3);

  // Each copy opens for its own phone only, under its kind and number.
  const auto rows = service->db().exec("SELECT to_device, kind, seq, body FROM packages ORDER BY n");
  ASSERT_EQ(rows.rows.size(), 3u);
  const std::string tillSign = sign_pub_text(till_keys());
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    const TestPhone& to = rows.text(i, 0) == a.device.id ? a : b;
    // Opening needs the same kind, shop, sender, receiver and number that the package was sealed
    // with, so a wrong number in the row would fail here.
    const PackageInfo info{rows.text(i, 1), *stored().shop_id, *stored().device_id, to.device.id, rows.integer(i, 2)};
    EXPECT_NO_THROW(open_package(to.keys, tillSign, info, rows.text(i, 3)));
    // Comparing addresses works because `to` is a reference to a or b itself, not a copy.
    const TestPhone& other = &to == &a ? b : a;
    EXPECT_EQ(failure([&] { open_package(other.keys, tillSign, info, rows.text(i, 3)); }), PACKAGE_NOT_OURS);
  }

  struct Stamp {
    std::string kind;
    std::optional<std::string> stamp;
    std::optional<std::string> kept;
  };
  // A stamp is kept only for the exact kind "profile" and only when one is given. The order
  // matters: records last between passes, so the cases expecting none come before "s3".
  for (const Stamp& s : {Stamp{"profile", std::nullopt, std::nullopt}, Stamp{"Profile", "s1", std::nullopt},
                         Stamp{"pulse", "s2", std::nullopt}, Stamp{"profile", "s3", "s3"}, Stamp{"profile", "s3", "s3"}}) {
    relay_send(ctx, s.kind, "{}", a.device.id, s.stamp);
    const auto it = stored().profile_sent.find(a.device.id);
    EXPECT_EQ(it == stored().profile_sent.end() ? std::nullopt : std::optional<std::string>(it->second), s.kept) << s.kind;
  }
  EXPECT_EQ(failure([&] { relay_send(ctx, "a|b", "{}", std::nullopt, std::nullopt); }),
            "A package's kind must be 1 to 64 letters, digits, hyphens or underscores.");
}

TEST_F(RelayCommands, ARefusedSendStopsThereWithItsNumberUsedUp) {
  join();
  auto ctx = context();
  phone("A");
  phone("B");
  phone("C");
  const std::int64_t seq = stored().seq;
  // The links, three device rows and the first package pass; the second package is refused.
  for (int i = 0; i < 5; ++i) proxy->queue(Fault{});
  // The sixth request is the second package, after one links read, three device reads and one
  // package.
  proxy->queue(Fault::answer(429, R"({"message":"Too many packages are waiting for that device already."})"));
  EXPECT_EQ(failure([&] { relay_send(ctx, "pulse", "{}", std::nullopt, std::nullopt); }),
            "The Kestro relay: Too many packages are waiting for that device already.");
  EXPECT_EQ(waiting(), 1);
  // A number is taken before its package is sent: the first package and the refused one use two,
  // and the third phone's is never reached.
  EXPECT_EQ(stored().seq, seq + 2);
  RelayState reread;
  load_relay_state(reread, [this] { return folder.path(); });
  // The used number is on disk too, so a restarted till does not give it out again.
  EXPECT_EQ(reread.stored->seq, seq + 2);
}

TEST_F(RelayCommands, APhoneWhoseKeysChangedGetsNothing) {
  join();
  auto ctx = context();
  const TestPhone a = phone("A");
  EXPECT_EQ(relay_send(ctx, "pulse", "{}", std::nullopt, std::nullopt), 1u);
  // The first send records the phone's key, which later sends compare with what the relay answers.
  EXPECT_EQ(stored().phone_keys.at(a.device.id).box_pub, box_pub_text(a.keys));
  service->db().exec("UPDATE devices SET box_pub = $2 WHERE id = $1", {a.device.id, box_pub_text(generate_device_keys())});
  EXPECT_EQ(failure([&] { relay_send(ctx, "pulse", "{}", std::nullopt, std::nullopt); }), KEYS_CHANGED);
  // The changed key is caught before a number is taken, so the count stays at the 1 from the first
  // send.
  EXPECT_EQ(stored().seq, 1);
}

}  // namespace
}  // namespace kestro::host::relay::client_tests
