// The program's composition: the host, with the application's store answering the page's
// "store:<action>" calls.
//
// The application is owned by the page bridge's action handler, so it goes when the bridge goes:
// the host destroys the bridge before its command dispatcher, and the application (its timers
// and the actions they started) must be gone before the commands it calls are.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/data/migrate_command.h"
#include "app/counter/invoice_screens.h"
#include "app/shell/app_entry.h"
#include "app/shell/backup_screen.h"
#include "app/state/subsystem_actions.h"
#include "config/app_config.h"
#include "host/dispatcher.h"
#include "host/host_app.h"
#include "host/page_bridge.h"
#include "host/run_host.h"

namespace {

std::string counterDatabasePath(const kestro::host::HostApp& app) {
  try {
    const std::filesystem::path folder = app.folders.app_data_folder();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return (folder / kestro::config::database_file_name(app.config)).string();
  } catch (const kestro::host::platform::FolderError&) {
    // Without a data folder the store's start-up says the database is not known.
    return "";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // `kestro-pos --migrate <file>`: bring a database file to the current schema and print its
  // version, so a shop's file can be inspected by hand without starting the window.
  if (argc >= 2 && std::string_view(argv[1]) == "--migrate") {
    if (argc != 3) {
      std::cerr << "Give the database file to migrate: kestro-pos --migrate <file>\n";
      return 2;
    }
    return kestro::data::migrateFileCommand(argv[2], std::cout, std::cerr);
  }
  kestro::host::HostExtensions extensions;
  extensions.attach = [](kestro::host::HostApp& app, kestro::host::CommandDispatcher& dispatcher,
                         kestro::host::PageBridge& bridge) {
    kestro::shell::AppEntryOptions options;
    options.host = [&dispatcher](const std::string& command, const nlohmann::json& args) {
      return dispatcher.call(command, args);
    };
    options.databasePath = counterDatabasePath(app);
    options.registerActions = [](kestro::state::ActionRegistry& r) {
      kestro::state::registerReprintActions(r);
      kestro::state::registerBackupActions(r);
    };
    options.registerScreens = [](kestro::shell::ScreenViews& v) {
      kestro::counter::registerDocumentScreens(v);
      kestro::shell::registerBackupScreen(v);
    };
    options.emit = [&app](std::string_view event, const nlohmann::json& payload) { app.events.emit(event, payload); };
    auto entry = std::make_shared<kestro::shell::AppEntry>(std::move(options));
    bridge.setActionHandler([entry](const std::string& action, const nlohmann::json& args) {
      return entry->handle(action, args);
    });
  };
  return kestro::host::run_host(argc, argv, extensions);
}
