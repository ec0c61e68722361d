// The counter's desk service: one run at a time of the TLS listener and the discovery
// answerer, with its certificate, its allowed desks and its open pairing code. The commands
// are called by the front end; they serialise on one lock, taken before the context's own.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/desk/desk_routes.h"
#include "host/http/http_server.h"

namespace kestro::host {
class SecretStore;
}

namespace kestro::host::desk {

inline constexpr unsigned short DESK_DEFAULT_PORT = 47810;

struct DeskEntry {
  std::string id;
  std::string token_hash_hex;
};

struct DeskServiceStatus {
  bool running = false;
  std::optional<unsigned short> port;
  std::optional<std::string> fingerprint;
  bool pairing_open = false;
  std::vector<std::string> addresses;
  std::optional<std::string> awake_problem;
};
nlohmann::json to_json(const DeskServiceStatus& status);

// Where a run binds and what it probes; tests use loopback and port 0.
struct DeskServiceSettings {
  std::filesystem::path data_folder;
  std::string listen_address = "0.0.0.0";
  std::string discovery_address = "0.0.0.0";
  unsigned short discovery_port = 47811;
  std::vector<std::string> probe_targets = {"192.168.255.255:9", "10.255.255.255:9", "172.31.255.255:9"};
  http::ServerLimits limits = desk_server_limits();
};

// Entries whose tokenHash is not 64 hex digits are skipped; a later id replaces an earlier one.
void replace_allowed_desks(DeskListenerContext& context, const std::vector<DeskEntry>& desks);
// The local addresses the system would use towards each target (connecting a UDP socket sends
// nothing), keeping the private ones that are not loopback, each once.
std::vector<std::string> lan_addresses(const std::vector<std::string>& probe_targets);

class DeskService {
 public:
  DeskService(DeskServiceSettings settings, SecretStore& secrets, std::shared_ptr<DeskForwarder> forwarder);
  ~DeskService();
  DeskService(const DeskService&) = delete;
  DeskService& operator=(const DeskService&) = delete;

  // Throws std::runtime_error with the sentence for the user.
  DeskServiceStatus start(std::optional<unsigned short> port, const std::vector<DeskEntry>& desks);
  DeskServiceStatus stop();
  DeskServiceStatus status();
  void set_desks(const std::vector<DeskEntry>& desks);
  // The code as shown; throws "Turn on answering desks first." or "The counter could not make a
  // code: …".
  std::string pairing_begin();
  void pairing_cancel();

  // The running context, for tests and the forwarding; none while off.
  std::shared_ptr<DeskListenerContext> context();

 private:
  struct Run;
  DeskServiceStatus snapshot(const Run* run);

  DeskServiceSettings settings_;
  SecretStore& secrets_;
  std::shared_ptr<DeskForwarder> forwarder_;
  std::mutex run_mutex_;
  std::unique_ptr<Run> run_;
};

}  // namespace kestro::host::desk
