// Shared pieces of the host tests: a temporary folder, folders pointed into it, and a host
// with its command table and dispatcher.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "config/app_config.h"
#include "host/command_registry.h"
#include "host/dispatcher.h"
#include "host/core/events.h"
#include "host/host_app.h"
#include "host/host_commands.h"
#include "host/platform/folders.h"
#include "host/core/shared_state.h"

namespace kestro::host::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("kestro-host-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Folders at fixed places; an empty path stands for a folder the system cannot name.
class FixedFolders : public platform::Folders {
 public:
  fs::path data, downloads, autostart;
  fs::path app_data_folder() const override { return give(data); }
  fs::path downloads_folder() const override { return give(downloads); }
  fs::path autostart_folder() const override { return give(autostart); }

 private:
  static fs::path give(const fs::path& p) {
    if (p.empty()) throw platform::FolderError("no such folder is known");
    return p;
  }
};

// A host over a temporary folder, with the real command table and any extra commands.
struct Host {
  explicit Host(const config::AppConfig& cfg = config::compiled_config()) : config(cfg) {
    folders.data = dir.path() / "data" / config.identifier;
    folders.downloads = dir.path() / "Downloads";
    folders.autostart = dir.path() / "autostart";
    register_shared_states(states);
    register_host_commands(registry);
    // Tests may add commands until the first call: the dispatcher reads the registry then.
    dispatcher_ = std::make_unique<CommandDispatcher>(registry, app);
  }

  CommandDispatcher& dispatcher() { return *dispatcher_; }

  // The answer of one call: {ok, value or sentence}.
  std::pair<bool, nlohmann::json> call(const std::string& name, const nlohmann::json& args) {
    try {
      return {true, dispatcher().call(name, args)};
    } catch (const std::exception& e) {
      return {false, nlohmann::json(e.what())};
    }
  }

  TempDir dir;
  config::AppConfig config;
  FixedFolders folders;
  StateRegistry states;
  EventHub events;
  HostApp app{.config = config, .folders = folders, .states = states, .events = events};
  CommandRegistry registry;

 private:
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

inline config::AppConfig practice_config() {
  auto c = config::compiled_config();
  c.identifier = std::string(config::kPracticeIdentifier);
  return c;
}

}  // namespace kestro::host::testing
