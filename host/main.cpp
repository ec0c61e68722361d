// The program's composition: the host, with the application's store answering the page's
// "store:<action>" calls.
//
// The application is owned by the page bridge's action handler, so it goes when the bridge goes:
// the host destroys the bridge before its command dispatcher, and the application (its timers
// and the actions they started) must be gone before the commands it calls are.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data/migrate_command.h"
#include "app/desk/desk_bridge.h"
#include "app/desk/desk_mode.h"
#include "app/modules/modules.h"
#include "app/shell/app_entry.h"
#include "app/shell/version.h"
#include "app/state/saved_printers.h"
#include "base/text.h"
#include "config/app_config.h"
#include "host/desk/desk_front_end.h"
#include "host/dispatcher.h"
#include "host/http/http_client.h"
#include "host/host_app.h"
#include "host/page_bridge.h"
#include "host/phone_link/phone_link.h"
#include "host/platform/instance_lock.h"
#include "host/relay/relay_client.h"
#include "host/run_host.h"
#include "host/core/shared_state.h"
#include "host/startup.h"

namespace {

std::string counterDatabasePath(const kestro::host::HostApp& app) {
  try {
    // The host has made the folder, owner-only, before anything is attached.
    const std::filesystem::path folder = app.folders.app_data_folder();
    return (folder / kestro::config::database_file_name(app.config)).string();
  } catch (const kestro::host::platform::FolderError&) {
    // Without a data folder the store's start-up says the database is not known.
    return "";
  }
}

// `kestro-pos --migrate <file>`: brings a database file to the current schema and prints its
// version, so a shop's file can be inspected by hand without starting the window. A file that
// a running Kestro POS holds is not touched.
int migrate(const std::string& path) {
  namespace platform = kestro::host::platform;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  std::unique_ptr<platform::InstanceLock> lock;
  std::error_code ec;
  if (!path.empty() && std::filesystem::is_directory(folder, ec)) {
    try {
      lock = platform::InstanceLock::take(folder, nullptr);
    } catch (const std::exception& e) {
      std::cerr << "The database " << path << " was not migrated: its folder could not be locked: " << e.what() << '\n';
      return 1;
    }
    if (!lock) {
      std::cerr << "The database " << path
                << " is in use by Kestro POS, so it was not migrated. Close Kestro POS and try again.\n";
      return 1;
    }
    lock->announce("migrate");
  }
  return kestro::data::migrateFileCommand(path, std::cout, std::cerr);
}

// The application and the desk bridge's share of the host, taken down in order: first no more
// desk events and the running ones finished, then the bridge detached from the store, then the
// store itself.
struct Composition {
  std::shared_ptr<kestro::host::desk::DeskFrontEnd> deskEvents;
  std::shared_ptr<kestro::shell::AppEntry> entry;
  ~Composition() {
    if (deskEvents) deskEvents->stop();
    kestro::desk::detachDeskBridge();
    kestro::desk::provideDeskHostLink(nullptr);
  }
};

// What the host's commands for the page act within: whether somebody is logged in and the
// printer the settings hold, told after every change of the store's state.
kestro::host::PageSessionState pageSession(const kestro::state::StoreState& state) {
  kestro::host::PageSessionState out;
  out.loggedIn = state.currentStaff.has_value();
  if (const auto& business = state.loaded().business; business && business->receiptPrinter) {
    std::string printer = kestro::base::trimmed(*business->receiptPrinter);
    if (!printer.empty()) out.savedPrinters.push_back(std::move(printer));
  }
  for (const auto& printer : state.loaded().slots.get(kestro::state::SAVED_PRINTERS)) {
    const std::string trimmed = kestro::base::trimmed(printer);
    if (!trimmed.empty()) out.savedPrinters.push_back(trimmed);
  }
  return out;
}

void tellHostOfTheSession(kestro::state::Store& store, std::shared_ptr<kestro::host::PageSession> session) {
  session->set(pageSession(*store.state()));
  store.subscribe([session](const kestro::state::StoreState& next, const kestro::state::StoreState&) {
    kestro::host::PageSessionState now = pageSession(next);
    if (!(now == session->get())) session->set(std::move(now));
  });
}

// Desks' requests and pairings reach the bridge through the shared state, never the page.
std::shared_ptr<kestro::host::desk::DeskFrontEnd> connectDeskBridge(kestro::host::HostApp& app,
                                                                      std::shared_ptr<kestro::port::HostPort> host) {
  auto events = std::make_shared<kestro::host::desk::DeskFrontEnd>();
  auto& state = app.state<kestro::host::DeskServiceState>();
  {
    std::lock_guard lock(state.front_end_lock);
    state.front_end = events;
  }
  auto link = std::make_shared<kestro::desk::DeskHostLink>();
  link->host = std::move(host);
  std::weak_ptr<kestro::host::desk::DeskFrontEnd> weak = events;
  link->listen = [weak](const std::string& event, kestro::desk::DeskEventHandler handler) -> std::function<void()> {
    auto hub = weak.lock();
    if (!hub) return [] {};
    const int id = hub->listen(event, std::move(handler));
    return [weak, id] {
      if (auto h = weak.lock()) h->unlisten(id);
    };
  };
  kestro::desk::provideDeskHostLink(link);
  return events;
}

}  // namespace

int main(int argc, char** argv) {
  kestro::host::HostArguments arguments;
  try {
    arguments = kestro::host::parse_host_arguments(std::vector<std::string>(argv, argv + argc));
  } catch (const kestro::host::UsageError& e) {
    std::cerr << "kestro-pos: " << e.what() << "\n\n" << kestro::host::kUsageText;
    return 2;
  }
  if (arguments.help) {
    std::cout << kestro::host::kUsageText;
    return 0;
  }
  if (arguments.version) {
    std::cout << "Kestro POS " << kestro::shell::APP_VERSION << '\n';
    return 0;
  }
  if (arguments.migrate) return migrate(*arguments.migrate);
  kestro::host::HostExtensions extensions;
  extensions.attach = [](kestro::host::HostApp& app, kestro::host::CommandDispatcher& dispatcher,
                         kestro::host::PageBridge& bridge) {
    kestro::shell::AppEntryOptions options;
    options.host = std::make_shared<kestro::port::CommandPort>(
        [&dispatcher](const std::string& command, const nlohmann::json& args) { return dispatcher.call(command, args); });
#ifdef KESTRO_TEST_HOST
    // The relay the tests start, in place of the one the program was built for: its address and
    // client key, and the test CA it is trusted through (KESTRO_TEST_TRUSTED_PEM).
    if (const char* relayUrl = std::getenv("KESTRO_TEST_RELAY_URL")) {
      auto settings = std::make_shared<kestro::host::relay::RelaySettings>();
      settings->base_url = relayUrl;
      if (const char* key = std::getenv("KESTRO_TEST_RELAY_CLIENT_KEY")) settings->client_key = key;
      if (const char* pemFile = std::getenv("KESTRO_TEST_TRUSTED_PEM")) {
        std::ifstream in(pemFile);
        settings->extra_trusted_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      app.state<kestro::host::RelayState>().settings = std::move(settings);
    }
    // The phone link on loopback for the browser tests' phone double, on a port of their choice.
    if (const char* linkPort = std::getenv("KESTRO_TEST_PHONE_LINK_PORT")) {
      auto link = std::make_shared<kestro::host::phone_link::PhoneLinkSettings>();
      link->addresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
      link->port = static_cast<unsigned short>(std::strtoul(linkPort, nullptr, 10));
      app.state<kestro::host::PhoneLinkState>().settings = std::move(link);
    }
#endif
#ifdef KESTRO_TEST_HOST
    // The browser tests' host: the application's requests also trust the test CA named by
    // KESTRO_TEST_TRUSTED_PEM (the EcoCash double's). The shipped program is never built so.
    if (const char* pemFile = std::getenv("KESTRO_TEST_TRUSTED_PEM")) {
      std::ifstream in(pemFile);
      kestro::host::HttpEngineOptions trusting;
      trusting.extra_trusted_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      options.host = std::make_shared<kestro::port::CommandPort>(
          [&dispatcher, trusting](const std::string& command, const nlohmann::json& args) {
            if (command == "http_request") return kestro::host::http_request_command(args, trusting);
            return dispatcher.call(command, args);
          });
    }
#endif
    options.databasePath = counterDatabasePath(app);
    options.catalogue = kestro::modules::catalogue();
    options.emit = [&app](std::string_view event, const nlohmann::json& payload) { app.events.emit(event, payload); };
    auto composition = std::make_shared<Composition>();
    composition->deskEvents = connectDeskBridge(app, options.host);
    options.resumeDeskService = [](kestro::state::Store& store) { kestro::desk::resumeDeskService(store); };
    options.enterDeskMode = kestro::desk::deskModeEntry(kestro::desk::deskHostBridge(options.host));
    composition->entry = std::make_shared<kestro::shell::AppEntry>(std::move(options));
    tellHostOfTheSession(composition->entry->store(), app.session);
    bridge.setTextActionHandler([composition](const std::string& action, const nlohmann::json& args) {
      return composition->entry->handleText(action, args);
    });
  };
  return kestro::host::run_host(argc, argv, extensions);
}
