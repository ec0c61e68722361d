// A whole counter answering desks on 127.0.0.1, for tests and benchmarks: a store over a fresh
// database with one business and its owner and manager, the host's desk service with its TLS
// listener on a port the system picks, the event hub that hands requests to the desk bridge,
// and a host link that routes the bridge's commands to that service as the host's command
// table does. Desks reach it with `DeskTlsClient`.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/modules/modules.h"
#include "app/data/core_repository.h"
#include "app/desk/desk_bridge.h"
#include "app/state/pins.h"
#include "app/state/store.h"
#include "host/desk/desk_forwarder.h"
#include "host/desk/desk_front_end.h"
#include "host/desk/desk_service.h"
#include "host/platform/secrets/secret_store.h"
#include "host/core/shared_state.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro::testing {

// A harness stays where it was built: the command port captures `this`, and the declared
// destructor and `unique_ptr` members rule out moving and copying. The desk link is handed over
// through a free function and cleared by the destructor, so keep one harness alive at a time.
class DeskCounterHarness {
 public:
  static constexpr const char* MANAGER_PIN_TEXT = "2468";

  // The order matters. The shop's rows go in before the store loads them, and the service exists
  // before the link that can call it is handed over.
  DeskCounterHarness() : folder_(detail::makeTempFolder("kestro-desk-counter-")) {
    data::CoreRepository repo(db_.db());
    insertSampleShop(repo, sampleBusiness(), sampleTill());
    data::Staff owner;
    owner.id = "owner";
    owner.businessId = "biz";
    owner.name = "Tendai";
    owner.pinHash = state::hashPinWithCount("1357", 10);
    owner.role = "owner";
    owner.mayUseDesk = true;
    repo.insertStaff(owner);
    // The manager starts as a copy of the owner, so the business id and `mayUseDesk` carry over,
    // and only the id, name, role and PIN hash differ.
    data::Staff manager = owner;
    manager.id = "manager";
    manager.name = "Farai";
    manager.role = "manager";
    manager.pinHash = state::hashPinWithCount(MANAGER_PIN_TEXT, 10);
    repo.insertStaff(manager);

    state::StoreOptions options;
    options.catalogue = modules::catalogue();
    // Scheduled work is dropped, not run, so nothing fires later in the middle of a test.
    options.schedule = [](std::int64_t, std::function<void()>) {};
    store_ = std::make_unique<state::Store>(std::move(options));
    auto ctx = std::make_shared<state::StoreContext>();
    // `db_` owns the handle, so the deleter does nothing. The pointer is good only while `db_`
    // lives, which holds because the destructor resets the store first.
    ctx->database = std::shared_ptr<data::DbHandle>(&db_.db(), [](data::DbHandle*) {});
    ctx->existing = state::ExistingIds{"biz", "branch", "till"};
    store_->setState([&](state::StoreState& s) {
      s.ctx = ctx;
      s.ready = true;
    });
    // Fills `s.context` from the database through `ctx`, which is why `ctx` is set first and the
    // staff list is read only afterwards.
    store_->reloadContext();
    // Puts the owner in charge without a PIN login, using the row as loaded. With no matching row
    // `currentStaff` would stay as it was.
    store_->setState([](state::StoreState& s) {
      for (const auto& person : s.context->allStaff) {
        if (person.id == "owner") s.currentStaff = person;
      }
    });

    secrets_ = std::make_unique<host::SecretStore>(folder_);
    events_ = std::make_shared<host::desk::DeskFrontEnd>(8);
    forwarder_ = std::make_shared<host::desk::EventForwarder>(*events_, state_);
    host::desk::DeskServiceSettings settings;
    settings.data_folder = folder_;
    settings.listen_address = "127.0.0.1";
    settings.discovery_address = "127.0.0.1";
    settings.discovery_port = 0;
    settings.probe_targets = {};
    service_ = std::make_unique<host::desk::DeskService>(settings, *secrets_, forwarder_);

    auto link = std::make_shared<desk::DeskHostLink>();
    link->host = std::make_shared<port::CommandPort>([this](const std::string& command, const nlohmann::json& args) { return route(command, args); });
    // The link's closures hold the hub weakly, so a link or an unlisten function kept somewhere
    // cannot keep it alive. Once the hub is gone, listening returns a function that does nothing
    // and unlistening is skipped.
    std::weak_ptr<host::desk::DeskFrontEnd> weak = events_;
    link->listen = [weak](const std::string& event, desk::DeskEventHandler handler) -> std::function<void()> {
      auto hub = weak.lock();
      if (!hub) return [] {};
      const int id = hub->listen(event, std::move(handler));
      return [weak, id] {
        if (auto h = weak.lock()) h->unlisten(id);
      };
    };
    desk::provideDeskHostLink(link);
  }

  // Requests stop at their source first, then the hub, and only then are the bridge and link taken
  // away. The service is reset by hand because the folder is removed here, before the members
  // would be destroyed on their own.
  ~DeskCounterHarness() {
    service_->stop();
    events_->stop();
    desk::detachDeskBridge();
    desk::provideDeskHostLink(nullptr);
    service_.reset();
    store_.reset();
    // The overload with an error code keeps a failed delete from throwing out of a destructor,
    // which would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Turns answering desks on through the store; answers the view.
  nlohmann::json turnOn() {
    nlohmann::json view = store_->call("setDeskServiceOn", nlohmann::json::array({true}));
    // Both fields are refreshed on each call, because a service started again may get another
    // port. Read them after the latest `turnOn`.
    port = view.at("port").get<unsigned short>();
    fingerprint = view.at("fingerprint").get<std::string>();
    return view;
  }
  std::string showCode() { return store_->call("beginDeskPairing").get<std::string>(); }

  state::Store& store() { return *store_; }
  data::DbHandle& db() { return db_.db(); }
  host::desk::DeskService& hostService() { return *service_; }

  // Stays 0, and the fingerprint empty, until `turnOn` has run.
  unsigned short port = 0;
  std::string fingerprint;

 private:
  // What the host's command table does with each desk command; the port is always the
  // system's choice, so runs never meet on 47810.
  nlohmann::json route(const std::string& command, const nlohmann::json& args) {
    // A lambda, so `desks` is read only by the two commands that carry it. `at` throws when a
    // member is missing instead of passing on an empty token hash.
    const auto entries = [&] {
      std::vector<host::desk::DeskEntry> out;
      for (const auto& e : args.at("desks")) {
        out.push_back({e.at("id").get<std::string>(), e.at("tokenHash").get<std::string>()});
      }
      return out;
    };
    if (command == "desk_service_start") return host::desk::to_json(service_->start(0, entries()));
    if (command == "desk_service_stop") return host::desk::to_json(service_->stop());
    if (command == "desk_service_status") return host::desk::to_json(service_->status());
    if (command == "desk_service_set_desks") {
      service_->set_desks(entries());
      return nullptr;
    }
    if (command == "desk_pairing_begin") return service_->pairing_begin();
    if (command == "desk_pairing_cancel") {
      service_->pairing_cancel();
      return nullptr;
    }
    if (command == "desk_service_reply") {
      // The reply goes to the shared state, not the service: `callId` says which waiting request
      // this body answers.
      host::desk::deliver_front_end_reply(state_, args.at("callId").get<std::uint64_t>(), args.at("ok").get<bool>(),
                                          args.at("body").get<std::string>());
      return nullptr;
    }
    // An unknown command throws, so a command the bridge gains without a branch here shows up as a
    // failure.
    throw std::runtime_error("Command " + command + " not found");
  }

  std::filesystem::path folder_;
  TempDatabase db_;
  std::unique_ptr<state::Store> store_;
  // Declared before the forwarder and the service, and so destroyed after them, since the
  // forwarder is built on a reference to it.
  host::DeskServiceState state_;
  std::unique_ptr<host::SecretStore> secrets_;
  std::shared_ptr<host::desk::DeskFrontEnd> events_;
  std::shared_ptr<host::desk::EventForwarder> forwarder_;
  std::unique_ptr<host::desk::DeskService> service_;
};

}  // namespace kestro::testing
