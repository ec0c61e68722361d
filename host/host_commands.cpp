/*
 * Fills the command table: each group's own function adds its entries to the registry passed in,
 * and one command for the pages, answering with the configured version, is added last.
 */
#include "host/host_commands.h"

#include <nlohmann/json.hpp>

#include "host/backup_folders.h"
#include "host/command_registry.h"
#include "host/host_app.h"
#include "host/install_role.h"
#include "host/mail/email.h"
#include "host/platform/at_rest.h"
#include "host/printing/print_commands.h"
#include "host/save_file.h"

namespace kestro::host {

// The version is read from the HostApp given to the body at call time, so filling the table needs
// no application object for that entry.
void register_host_commands(CommandRegistry& registry) {
  register_install_role_commands(registry);
  register_platform_commands(registry);
  register_net_commands(registry);
  register_print_commands(registry);
  register_backup_folder_commands(registry);
  register_at_rest_commands(registry);
  register_mail_commands(registry);
  // The version line of the pages; the shell's own app-version call in other builds.
  registry.add({.name = "app_version",
                .runs = Runs::main,
                .args = {},
                .body = [](HostApp& app, const nlohmann::json&) { return nlohmann::json(app.config.version); },
                .exposure = Exposure::page});
}

}  // namespace kestro::host
