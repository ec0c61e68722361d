// The counter's store over a fresh database (tests/state/store_fixture.h) with one paired desk,
// the desk bridge's service over it on the test's clock, and a host double that records the
// commands the bridge sends and hands it events as the host would.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <vector>

#include "app/desk/desk_module.h"
#include "app/sales/ui/sales_module.h"
#include "app/stock/ui/stock_module.h"
#include "app/desk/desk_bridge.h"
#include "app/desk/desk_service.h"
#include "tests/state/store_fixture.h"

namespace kestro::testing {

// Records every command; answers the status of a service that runs on `port` once started.
struct HostDouble {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> calls;
  std::map<std::string, desk::DeskEventHandler> listeners;
  bool running = false;
  std::string failStart;  // a start fails with this sentence when not empty

  nlohmann::json status() {
    if (!running) {
      return {{"running", false}, {"port", nullptr}, {"fingerprint", nullptr}, {"pairingOpen", false},
              {"addresses", nlohmann::json::array()}, {"awakeProblem", nullptr}};
    }
    return {{"running", true}, {"port", 47810}, {"fingerprint", std::string(64, 'a')}, {"pairingOpen", false},
            {"addresses", {"192.168.1.20"}}, {"awakeProblem", nullptr}};
  }

  std::shared_ptr<desk::DeskHostLink> link() {
    auto l = std::make_shared<desk::DeskHostLink>();
    l->host = std::make_shared<port::CommandPort>([this](const std::string& command, const nlohmann::json& args) -> nlohmann::json {
      std::lock_guard lock(mutex);
      calls.emplace_back(command, args);
      if (command == "desk_service_start") {
        if (!failStart.empty()) throw std::runtime_error(failStart);
        running = true;
      }
      if (command == "desk_service_stop") running = false;
      if (command == "desk_pairing_begin") return "ABCDE-FGHJK";
      if (command.starts_with("desk_service_") && command != "desk_service_reply" && command != "desk_service_set_desks") {
        return status();
      }
      return nullptr;
    });
    l->listen = [this](const std::string& event, desk::DeskEventHandler handler) -> std::function<void()> {
      std::lock_guard lock(mutex);
      listeners[event] = std::move(handler);
      return [this, event] {
        std::lock_guard inner(mutex);
        listeners.erase(event);
      };
    };
    return l;
  }

  std::vector<nlohmann::json> argsOf(const std::string& command) {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::json> out;
    for (const auto& [name, args] : calls) {
      if (name == command) out.push_back(args);
    }
    return out;
  }
};

class DeskBridgeTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    pairDesk("desk-1", "Back office");
    pairDesk("desk-2", "Stores room");
    service = std::make_unique<desk::DeskBridgeService>(
        *store, desk::DeskServiceOptions{.now = [this] { return clock.now(); },
                                         .newSecret = [this] { return "session-" + std::to_string(++sessions); }});
  }
  void TearDown() override {
    desk::detachDeskBridge();
    desk::provideDeskHostLink(nullptr);
    service.reset();
    StoreTest::TearDown();
  }

  std::vector<const state::Module*> modules() override {
    auto list = StoreTest::modules();
    add(list, stock::stockModule());
    add(list, sales::salesModule());
    add(list, desk::deskModule());
    return list;
  }

  void pairDesk(const std::string& id, const std::string& name) {
    repo.insertPairedDesk({id, "biz", name, std::string(64, 'c'), "2026-03-01T09:00:00.000Z", std::nullopt, std::nullopt});
  }

  // One request as the host hands it over; the answer parsed.
  nlohmann::json ask(const std::string& op, nlohmann::json args = nlohmann::json::array(),
                     std::optional<std::string> session = std::nullopt, const std::string& deskId = "desk-1",
                     std::string requestId = "") {
    if (requestId.empty()) requestId = "r" + std::to_string(++requests);
    desk::DeskServiceRequest request{deskId, requestId, std::move(session), op};
    return nlohmann::json::parse(service->handle(request, args));
  }

  // A session for the manager (who may use desks) at `deskId`.
  std::string logInAtDesk(const std::string& deskId = "desk-1", const std::string& who = "manager",
                          const std::string& pin = MANAGER_PIN) {
    const auto answer = ask("login", {who, pin}, std::nullopt, deskId);
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    return answer.value("session", std::string());
  }

  static nlohmann::json product(const std::string& id, const std::string& name) {
    return {{"id", id}, {"sku", id}, {"name", name}, {"category", "Groceries"}, {"cost_price", 100}, {"selling_price", 250}};
  }

  std::unique_ptr<desk::DeskBridgeService> service;
  int sessions = 0;
  int requests = 0;
};

}  // namespace kestro::testing
