// The relay client's tests: a real relay in process (tests/support/relay_service.h) behind the
// fault proxy, a till with its own data folder and secret store talking to it through the
// host's request engine over loopback TLS, and phones made in C++ with the same keys and sealing
// a phone app uses. A steady clock the test moves decides when a cached token runs out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "host/core/shared_state.h"
#include "host/platform/secrets/secret_store.h"
#include "host/relay/relay_commands.h"
#include "tests/host_relay/relay_test_support.h"
#include "tests/peers/fault_proxy.h"
#include "tests/support/needed_tools.h"
#include "tests/support/relay_service.h"

namespace kestro::host::relay::client_tests {

using nlohmann::json;
using Relay = kestro::testing::RelayUnderTest;
using relay::testing::TempFolder;

// A phone on the relay: its account and its real keys.
struct TestPhone {
  Relay::Device device;
  DeviceKeys keys;
};

class RelayClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRO_NEEDS_TOOL(kestro::testing::PgCluster::shared().available(), kestro::testing::PgCluster::shared().why());
    service = std::make_unique<Relay>();
    proxy = std::make_unique<peers::FaultProxy>(service->port());
    secrets = std::make_unique<SecretStore>(folder.path());
    settings.base_url = proxy->baseUrl();
    settings.client_key = kestro::testing::RELAY_CLIENT_KEY;
    settings.extra_trusted_pem = proxy->caPem();
  }

  RelayContext context() {
    return RelayContext{state, [this] { return folder.path(); }, *secrets, settings, [this] { return now; }};
  }
  std::unique_ptr<RelayClient> client() {
    state_loaded();
    return std::make_unique<RelayClient>(state, [this] { return folder.path(); }, *secrets, settings,
                                         [this] { return now; });
  }
  void state_loaded() {
    std::lock_guard guard(state.lock);
    load_relay_state(state, [this] { return folder.path(); });
  }
  Stored& stored() { return *state.stored; }
  std::string state_file() { return relay::testing::read_all(folder.path() / STATE_FILE); }

  // Joins the till and gives its account as the relay's helpers take it.
  std::string join(const std::string& label = "Chipo's Hardware") {
    auto ctx = context();
    relay_join(ctx, label);
    return *stored().shop_id;
  }
  Relay::Device till_device() { return {*stored().device_id, *state.token, ""}; }
  DeviceKeys till_keys() { return load_device_keys(*secrets, stored()); }

  // A phone with real keys, linked to the till's shop unless told otherwise.
  TestPhone phone(const std::string& label, bool linked = true) {
    TestPhone p{service->signup(), generate_device_keys()};
    const auto r = service->rpc("register_device",
                                {{"p_kind", "phone"},
                                 {"p_sign_pub", sign_pub_text(p.keys)},
                                 {"p_box_pub", box_pub_text(p.keys)},
                                 {"p_label", label}},
                                p.device.access);
    if (r.status != 200) throw std::runtime_error("register_device: " + r.body);
    if (linked) service->link(till_device(), *stored().shop_id, p.device);
    return p;
  }
  // A package the phone sealed to the till, as send_package would carry it.
  std::string sealed(const TestPhone& from, const std::string& kind, std::int64_t seq, const std::string& message) {
    return seal_package(from.keys, box_pub_text(till_keys()),
                        {kind, *stored().shop_id, from.device.id, *stored().device_id, seq}, message);
  }
  void send(const TestPhone& from, const std::string& kind, std::int64_t seq, const std::string& message) {
    const auto r = service->send(from.device, *stored().shop_id, *stored().device_id, kind, seq, sealed(from, kind, seq, message));
    if (r.status != 200) throw std::runtime_error("send_package: " + r.body);
  }
  // A row written into the relay's database by hand, as a relay that misbehaves would; `at_ms`
  // orders it among the others.
  std::string write_row(const std::string& from, const std::string& kind, std::int64_t seq, const std::string& body,
                        std::int64_t at_ms) {
    const std::string id = kestro::relay::newId();
    service->db().exec(
        "INSERT INTO packages (id, shop, from_device, to_device, kind, seq, body, created_at)"
        " VALUES ($1, $2, $3, $4, $5, $6::bigint, $7, to_timestamp($8::bigint / 1000.0))",
        {id, *stored().shop_id, from, *stored().device_id, kind, std::to_string(seq), body,
         std::to_string(kestro::testing::RELAY_TEST_START_MS + at_ms)});
    return id;
  }
  std::int64_t waiting() { return service->count("SELECT count(*) FROM packages"); }

  // The sentence a relay command fails with, or "(no failure)".
  static std::string failure(const std::function<void()>& run) { return relay::testing::error_of(run); }

  TempFolder folder;
  std::unique_ptr<Relay> service;
  std::unique_ptr<peers::FaultProxy> proxy;
  std::unique_ptr<SecretStore> secrets;
  RelaySettings settings;
  RelayState state;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
};

}  // namespace kestro::host::relay::client_tests
