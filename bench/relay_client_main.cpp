// kestro-relay-client-bench: the till's inbox of 100 packages from three phones against the relay
// in process (a private PostgreSQL cluster, HTTPS on loopback), beside 100 reads of one package
// each through the same client in the same run: the inbox lists without bodies, reads each body
// by its id and opens it, so its cost is the reads and little more. Target: within 1.5 times the
// reads.
//
//   kestro-relay-client-bench [--benchmark_filter=…]
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/targets.h"
#include "host/core/shared_state.h"
#include "host/platform/secrets/secret_store.h"
#include "host/relay/relay_commands.h"
#include "tests/host_relay/relay_test_support.h"
#include "tests/support/relay_service.h"

namespace kestro_bench_relay_client {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using kestro::testing::RelayUnderTest;
namespace relay = kestro::host::relay;

constexpr int PACKAGES = 100;
// Rounds run inside the single iteration; the reported times are averages over them.
constexpr int ROUNDS = 3;

// Joins a till, links three phones and stores their sealed packages, all before timing. Each round
// then times the plain reads and the inbox one after the other, so both see the same rows and the
// same load on the machine.
void BM_RelayInboxOfAHundred(benchmark::State& state) {
  if (!kestro::testing::PgCluster::shared().available()) {
    state.SkipWithError(kestro::testing::PgCluster::shared().why().c_str());
    return;
  }
  RelayUnderTest service;
  relay::testing::TempFolder folder;
  kestro::host::SecretStore secrets(folder.path());
  kestro::host::RelayState relayState;
  relay::RelaySettings settings;
  settings.base_url = service.baseUrl();
  settings.client_key = kestro::testing::RELAY_CLIENT_KEY;
  settings.extra_trusted_pem = service.caPem();
  relay::RelayContext ctx{relayState, [&] { return folder.path(); }, secrets, settings, {}};
  relay::relay_join(ctx, "Bench shop");
  // Filled in by relay_join, so it can be dereferenced only after that call. This is a reference
  // into relayState, not a copy.
  const relay::Stored& stored = *relayState.stored;
  const relay::DeviceKeys till = relay::load_device_keys(secrets, stored);
  // The till's own identity and token, used below to link each phone to the shop.
  const RelayUnderTest::Device tillDevice{*stored.device_id, *relayState.token, ""};

  // Three phones with real keys, linked; their packages sealed once and written as rows.
  struct Phone {
    RelayUnderTest::Device device;
    relay::DeviceKeys keys;
  };
  std::vector<Phone> phones;
  // The order matters: a phone signs up for an access token, registers its public keys with that
  // token, and is then linked by the till.
  for (int p = 0; p < 3; ++p) {
    Phone phone{service.signup(), relay::generate_device_keys()};
    service.rpc("register_device", {{"p_kind", "phone"}, {"p_sign_pub", relay::sign_pub_text(phone.keys)},
                                    {"p_box_pub", relay::box_pub_text(phone.keys)}, {"p_label", "Phone"}},
                phone.device.access);
    service.link(tillDevice, *stored.shop_id, phone.device);
    phones.push_back(std::move(phone));
  }
  std::vector<std::array<std::string, 3>> rows;  // from, seq, body
  const std::string note(1500, 'n');
  for (int i = 0; i < PACKAGES; ++i) {
    const Phone& from = phones[i % 3];
    // Each phone numbers its own packages from 1. Packages 0, 1 and 2 are all number 1, from
    // different phones; package 99 is number 34 from the first phone.
    const std::int64_t seq = i / 3 + 1;
    // The kind, shop, sender, receiver and number sealed here must match the columns refill writes
    // for the same package.
    rows.push_back({from.device.id, std::to_string(seq),
                    relay::seal_package(from.keys, relay::box_pub_text(till),
                                        {"site_note", *stored.shop_id, from.device.id, *stored.device_id, seq}, note)});
  }
  // Ids run from pkg-0 to pkg-99, the names the timed reads ask for. It runs once, before the
  // rounds, so the rows have to outlast all of them: one that vanished would fail the next round's
  // checks.
  const auto refill = [&] {
    service.db().exec("DELETE FROM packages");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      service.db().exec("INSERT INTO packages (id, shop, from_device, to_device, kind, seq, body, created_at)"
                        " VALUES ($1, $2, $3, $4, 'site_note', $5::bigint, $6, now())",
                        {"pkg-" + std::to_string(i), *stored.shop_id, rows[i][0], *stored.device_id, rows[i][1], rows[i][2]});
    }
  };
  refill();

  double readsMs = 0;
  double inboxMs = 0;
  bool failed = false;
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      {
        // The guard covers only the plain reads. This block ends before relay_inbox is called,
        // which works on the same relayState through ctx.
        std::lock_guard guard(relayState.lock);
        relay::RelayClient client(relayState, ctx.data_folder, secrets, settings);
        // Started after the client is built, so its construction is not counted in the reads.
        const auto start = Clock::now();
        for (int i = 0; i < PACKAGES; ++i) {
          const json one = client.get("/rest/v1/packages?select=body&id=eq.pkg-" + std::to_string(i));
          // An id must match exactly one row. A failure is remembered and reported after the loop,
          // so no round is cut short.
          failed = failed || !one.is_array() || one.size() != 1;
        }
        readsMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
      const auto start = Clock::now();
      const auto items = relay::relay_inbox(ctx);
      inboxMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      // Both checks are needed: a list of full length may still hold an item without content, and
      // a short list may hold only good ones.
      for (const auto& item : items) failed = failed || !item.content;
      failed = failed || items.size() != PACKAGES;
    }
  }
  if (failed) {
    state.SkipWithError("the inbox did not open all 100 packages");
    return;
  }
  state.counters["reads_ms"] = readsMs / ROUNDS;
  state.counters["inbox_ms"] = inboxMs / ROUNDS;
  // The ratio uses the totals, as the number of rounds cancels out: 600 ms of inbox over 450 ms of
  // reads is 1.33, the same as 200 over 150.
  kestro::bench::target(state, "inbox x 100 reads", inboxMs / readsMs, 1.5);
}
// One iteration, since the body does its own rounds and the set-up is costly. Real time is used
// because much of the work is waiting on the network, which the thread's processor time would
// leave out.
BENCHMARK(BM_RelayInboxOfAHundred)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestro_bench_relay_client

BENCHMARK_MAIN();
