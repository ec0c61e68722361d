/*
 * Answers the three at-rest commands on Linux. Each command finds the existing database files from
 * the app's data folder and configured file name, then passes them to a freshly made provider.
 * That provider looks at none of them: status is a fixed answer turned into JSON, while encrypt
 * and decrypt throw, so their to_json step is not reached.
 */
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "host/command_registry.h"
#include "host/host_app.h"
#include "host/platform/at_rest.h"

namespace kestro::host::platform {

std::vector<std::filesystem::path> database_files(const std::filesystem::path& databaseFile) {
  std::vector<std::filesystem::path> out;
  if (databaseFile.empty()) return out;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path file = databaseFile;
    // += appends to the file name itself, so shop.db becomes shop.db-wal; the / operator would
    // look for "-wal" inside a folder called shop.db.
    file += suffix;
    // With an error code passed in, exists answers false instead of throwing, so a file that
    // cannot be examined is left out just like a missing one.
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) out.push_back(file);
  }
  return out;
}

namespace {

class LinuxAtRest final : public AtRestProvider {
 public:
  AtRestStatus status(const std::vector<std::filesystem::path>&) const override {
    return {"linux", false, false, LINUX_AT_REST_DETAIL};
  }
  AtRestStatus encrypt(const std::vector<std::filesystem::path>&) const override {
    throw std::runtime_error(LINUX_AT_REST_REFUSAL);
  }
  AtRestStatus decrypt(const std::vector<std::filesystem::path>&) const override {
    throw std::runtime_error(LINUX_AT_REST_REFUSAL);
  }
};

}  // namespace

std::unique_ptr<AtRestProvider> at_rest_provider() { return std::make_unique<LinuxAtRest>(); }

}  // namespace kestro::host::platform

namespace kestro::host {

namespace {

nlohmann::json to_json(const platform::AtRestStatus& s) {
  return nlohmann::json{{"platform", s.platform}, {"encrypted", s.encrypted}, {"available", s.available},
                        {"detail", s.detail}};
}

// A data folder that cannot be resolved gives an empty list here, so the status command still
// answers and encrypt or decrypt still refuses with the provider's sentence, not the folder's.
std::vector<std::filesystem::path> files_of(const HostApp& app) {
  try {
    return platform::database_files(app.folders.app_data_folder() / config::database_file_name(app.config));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

void register_at_rest_commands(CommandRegistry& r) {
  r.add({.name = "at_rest_status", .runs = Runs::main, .args = {}, .body = [](HostApp& app, const nlohmann::json&) {
           return to_json(platform::at_rest_provider()->status(files_of(app)));
         },
         .exposure = Exposure::page});
  r.add({.name = "at_rest_encrypt", .runs = Runs::main, .args = {}, .body = [](HostApp& app, const nlohmann::json&) {
           return to_json(platform::at_rest_provider()->encrypt(files_of(app)));
         },
         .exposure = Exposure::page});
  r.add({.name = "at_rest_decrypt", .runs = Runs::main, .args = {}, .body = [](HostApp& app, const nlohmann::json&) {
           return to_json(platform::at_rest_provider()->decrypt(files_of(app)));
         },
         .exposure = Exposure::page});
}

}  // namespace kestro::host
