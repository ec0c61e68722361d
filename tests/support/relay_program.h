// kestro-relay run as a program for tests: its settings, certificate (from a throwaway test CA)
// and signing secret written to a temporary folder, the program started over the given database
// on a free loopback port, and stopped with SIGTERM when the test is done.
//
//   kestro::testing::RelayProgram relay(KESTRO_RELAY_PROGRAM, PgCluster::shared().freshDatabase());
//   relay.waitListening();               // its port, 0 when it ended or took too long
//   relay.baseUrl(); relay.caPem();      // what a till is built with, and the CA to trust
//   int code = relay.stop();             // its exit code
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/peers/test_pki.h"
#include "tests/support/relay_service.h"

extern char** environ;

namespace kestro::testing {

class RelayProgram {
 public:
  // The settings beside the required ones (workers, limits …) may be added through `extra`.
  RelayProgram(const std::string& program, const std::string& conninfo, const nlohmann::json& extra = nlohmann::json::object())
      : ca_("Relay Program Test CA") {
    static std::atomic<int> made{0};
    folder_ = (std::filesystem::temp_directory_path() /
               ("kestro-relay-" + std::to_string(::getpid()) + "-" + std::to_string(++made)))
                  .string();
    std::filesystem::create_directories(folder_);
    const peers::IssuedIdentity identity = ca_.issueServer("127.0.0.1", {"127.0.0.1"}, {"localhost"});
    write("cert.pem", identity.certPem, 0644);
    write("key.pem", identity.keyPem, 0600);
    write("secret", std::string(RELAY_SECRET) + "\n", 0600);
    nlohmann::json config = {{"listen", "127.0.0.1"},
                             {"port", 0},
                             {"certificate", folder_ + "/cert.pem"},
                             {"key", folder_ + "/key.pem"},
                             {"database", conninfo},
                             {"client_key", RELAY_CLIENT_KEY},
                             {"token_secret_file", folder_ + "/secret"},
                             {"workers", 4},
                             {"database_connections", 4}};
    config.update(extra);
    write("relay.json", config.dump(2), 0644);
    start(program);
  }
  ~RelayProgram() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  RelayProgram(const RelayProgram&) = delete;
  RelayProgram& operator=(const RelayProgram&) = delete;

  unsigned short waitListening(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    static const std::regex LISTENING("listening on 127\\.0\\.0\\.1 port ([0-9]+)");
    const auto until = std::chrono::steady_clock::now() + limit;
    while (port_ == 0 && std::chrono::steady_clock::now() < until) {
      std::smatch m;
      const std::string text = log();
      if (std::regex_search(text, m, LISTENING)) {
        port_ = static_cast<unsigned short>(std::stoi(m[1]));
        break;
      }
      if (reap(WNOHANG)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return port_;
  }
  // SIGTERM, then its exit code (-1 when it did not end by exiting).
  int stop() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGTERM);
      reap(0);
    }
    return code_;
  }

  std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& caPem() const { return ca_.certPem(); }
  std::string log() const {
    std::ifstream in(folder_ + "/relay.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  void start(const std::string& program) {
    const std::string logPath = folder_ + "/relay.log";
    const std::string configPath = folder_ + "/relay.json";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* argv[] = {program.c_str(), "--config", configPath.c_str(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  bool reap(int options) {
    if (pid_ <= 0 || ended_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, options) != pid_) return false;
    ended_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  peers::TestCa ca_;
  std::string folder_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int code_ = -1;
  unsigned short port_ = 0;
};

}  // namespace kestro::testing
