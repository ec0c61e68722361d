/*
 * Keeps a machine's role as one word in a small file and serves it through three commands. Reading
 * goes through read_install_role, which turns whatever it cannot use into no role; install_state
 * passes that on as it is, while install_role puts "counter" in its place. choose_install_role
 * weighs the stored role and the database before it writes, so a refused choice changes nothing on
 * disk. The role is not cached: each call finds the folder and reads the file afresh.
 */
#include "host/install_role.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host/command_registry.h"
#include "host/host_app.h"
#include "base/text.h"
#include "base/durable_file.h"
#include "base/utf8.h"
#include "host/http/ascii_text.h"

namespace kestro::host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRoleFile = "install-role";

// Turns a FolderError into a sentence for the user. install_role goes round this helper, because
// there a folder that cannot be found means "counter" and not a failure.
fs::path data_folder_or_fail(const platform::Folders& folders) {
  try {
    return folders.app_data_folder();
  } catch (const platform::FolderError& e) {
    throw std::runtime_error(std::string("Kestro POS could not find its own folder: ") + e.what());
  }
}

// An entry whose metadata can be read; a broken link has none.
bool has_entry(const fs::path& p) {
  // With an error_code the call reports a missing path through ec instead of throwing.
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

// Writes the whole text through a temporary file, flushed, and a rename, so a crash mid-write
// never leaves a half-written role behind (base/durable_file.h).
void write_whole_file(const fs::path& target, const std::string& text) {
  try {
    base::writeFileDurably(target, text);
  } catch (const std::system_error& e) {
    // Passes on the code alone; choose_install_role words its sentence from that code's message.
    throw std::system_error(e.code());
  }
}

}  // namespace

std::optional<std::string> read_install_role(const fs::path& data_folder) {
  std::ifstream in(data_folder / kRoleFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const std::string text = ss.str();
  if (!base::isValidUtf8(text)) return std::nullopt;
  // "  Desk\n" becomes "desk" and is accepted; an empty file becomes "" and counts as no role.
  const std::string role = ascii_lower(base::trimmed(text));
  if (role == "counter" || role == "desk") return role;
  return std::nullopt;
}

InstallState install_state(const platform::Folders& folders, const config::AppConfig& config) {
  const fs::path folder = data_folder_or_fail(folders);
  return InstallState{read_install_role(folder), has_entry(folder / config::database_file_name(config))};
}

std::string choose_install_role(const platform::Folders& folders, const config::AppConfig& config,
                                const std::string& role) {
  const fs::path folder = data_folder_or_fail(folders);
  const auto stored = read_install_role(folder);
  const bool has_database = has_entry(folder / config::database_file_name(config));
  if (role != "counter" && role != "desk") throw std::runtime_error("A machine is either the counter or a desk.");
  // Choosing the stored role again passes this check and simply writes the same word once more;
  // only a change is refused.
  if (stored && *stored != role) {
    throw std::runtime_error("This machine is already set up as the " + *stored + ".");
  }
  // A machine with a database but no stored role already counts as the counter in install_role, so
  // it may be confirmed as that but not turned into a desk.
  if (!stored && role == "desk" && has_database) {
    throw std::runtime_error(
        "This machine already holds a shop's books, so it stays the counter. Set a desk up on a machine "
        "that has not run Kestro POS before.");
  }
  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error("Kestro POS could not use its own folder: " + ec.message());
  try {
    write_whole_file(folder / kRoleFile, role);
  } catch (const std::system_error& e) {
    throw std::runtime_error("The choice could not be saved: " + e.code().message());
  }
  return role;
}

std::string install_role(const platform::Folders& folders) {
  try {
    return read_install_role(folders.app_data_folder()).value_or("counter");
  } catch (const std::exception&) {
    // Catches more than FolderError, so that a caller always gets a usable role.
    return "counter";
  }
}

void register_install_role_commands(CommandRegistry& registry) {
  using nlohmann::json;
  registry.add({.name = "install_state",
                .runs = Runs::main,
                .args = {},
                .body =
                    [](HostApp& app, const json&) {
                      const auto s = install_state(app.folders, app.config);
                      json out = json::object();
                      // No stored role reaches the page as null, which lets it tell an unmade
                      // choice from "counter"; the install_role command cannot show that
                      // difference.
                      out["role"] = s.role ? json(*s.role) : json(nullptr);
                      out["hasDatabase"] = s.has_database;
                      return out;
                    },
                .exposure = Exposure::page});
  registry.add({.name = "install_role",
                .runs = Runs::main,
                .args = {},
                .body = [](HostApp& app, const json&) { return json(install_role(app.folders)); }});
  registry.add({.name = "choose_install_role",
                .runs = Runs::main,
                .args = {{.key = "role", .type = ArgType::text}},
                .body =
                    [](HostApp& app, const json& args) {
                      return json(choose_install_role(app.folders, app.config, args.at("role").get<std::string>()));
                    },
                .exposure = Exposure::page});
}

}  // namespace kestro::host
