// The install role: whether this machine is the counter or a desk, kept in the file
// "install-role" in the application's data folder and chosen once. The commands run on the
// host's command thread, so the file is read and written by one call at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "host/platform/folders.h"

namespace kestro::host {

class CommandRegistry;

struct InstallState {
  std::optional<std::string> role;  // "counter", "desk", or none stored
  bool has_database = false;
};

// The stored role: the whole file as UTF-8, white space trimmed, ASCII letters lower-cased;
// anything but "counter" or "desk" (an unreadable or non-UTF-8 file too) is none.
std::optional<std::string> read_install_role(const std::filesystem::path& data_folder);

InstallState install_state(const platform::Folders& folders, const config::AppConfig& config);
std::string choose_install_role(const platform::Folders& folders, const config::AppConfig& config,
                                const std::string& role);
// Never fails: "counter" when nothing is stored or the folder cannot be found.
std::string install_role(const platform::Folders& folders);

// install_state, install_role, choose_install_role.
void register_install_role_commands(CommandRegistry& registry);

}  // namespace kestro::host
