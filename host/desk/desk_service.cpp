/*
 * Turns the counter's answering of desks on and off. A start builds one run in a fixed order:
 * identity, shared context, allowed desks, TLS server, bound port, listener thread and finally the
 * discovery answerer, which announces the port that binding settled. A stop detaches the run under
 * run_mutex_ and shuts it down after releasing that lock. The other commands act on the live run
 * through its context.
 */
#include "host/desk/desk_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <thread>

#include "host/desk/counter_identity.h"
#include "host/desk/desk_hex.h"
#include "host/desk/discovery.h"
#include "host/http/http_server.h"

namespace kestro::host::desk {

// Holds what one start creates. The server and the context are reached from the listener thread,
// so they must outlive it.
struct DeskService::Run {
  std::shared_ptr<DeskListenerContext> context;
  std::unique_ptr<http::BoundedServer> server;
  std::thread listener;
  std::unique_ptr<DiscoveryAnswerer> discovery;
  unsigned short port = 0;

  // The server is stopped before the join so that run() can return, and the join is needed because
  // destroying a joinable std::thread ends the process. DeskService::stop() has already stopped
  // both parts by then, so each must accept a second stop.
  ~Run() {
    if (discovery) discovery->stop();
    server->stop();
    if (listener.joinable()) listener.join();
  }
};

// Absent values are written as null, so the reader finds the same six keys whether the service
// runs or not.
nlohmann::json to_json(const DeskServiceStatus& s) {
  nlohmann::ordered_json j;
  j["running"] = s.running;
  j["port"] = s.port ? nlohmann::ordered_json(*s.port) : nlohmann::ordered_json(nullptr);
  j["fingerprint"] = s.fingerprint ? nlohmann::ordered_json(*s.fingerprint) : nlohmann::ordered_json(nullptr);
  j["pairingOpen"] = s.pairing_open;
  j["addresses"] = s.addresses;
  j["awakeProblem"] = s.awake_problem ? nlohmann::ordered_json(*s.awake_problem) : nlohmann::ordered_json(nullptr);
  return nlohmann::json::parse(j.dump());
}

// The list replaces the old one whole: a desk missing from it is no longer allowed. The map is
// built before locking, so readers wait only for the swap and see either the old set or the new
// one.
void replace_allowed_desks(DeskListenerContext& context, const std::vector<DeskEntry>& desks) {
  std::map<std::string, std::string> fresh;
  for (const auto& desk : desks) {
    const auto hash = hex_decode(desk.token_hash_hex);
    if (hash && hash->size() == 32) fresh[desk.id] = *hash;
  }
  std::unique_lock lock(context.desks_mutex);
  context.allowed_desks.swap(fresh);
}

// A target that cannot be parsed or routed is skipped, so a machine without a network gets an
// empty list.
std::vector<std::string> lan_addresses(const std::vector<std::string>& probe_targets) {
  std::vector<std::string> out;
  for (const auto& target : probe_targets) {
    const auto colon = target.rfind(':');
    if (colon == std::string::npos) continue;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    unsigned short port = 0;
    const std::string digits = target.substr(colon + 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), port).ec != std::errc()) continue;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, target.substr(0, colon).c_str(), &to.sin_addr) != 1) continue;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0;
    ::close(fd);
    if (!ok) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    const std::string address = text;
    if ((ntohl(local.sin_addr.s_addr) >> 24) == 127 || !is_lan_address(address)) continue;
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  return out;
}

DeskService::DeskService(DeskServiceSettings settings, SecretStore& secrets, std::shared_ptr<DeskForwarder> forwarder)
    : settings_(std::move(settings)), secrets_(secrets), forwarder_(std::move(forwarder)) {}

DeskService::~DeskService() { stop(); }

// For a live run the caller must hold run_mutex_, or stop() could take the run away during the
// reading.
DeskServiceStatus DeskService::snapshot(const Run* run) {
  DeskServiceStatus s;
  if (!run) return s;
  s.running = true;
  s.port = run->port;
  s.fingerprint = run->context->fingerprint;
  {
    std::lock_guard lock(run->context->pairing_mutex);
    // An expired code may still sit in the slot, so the deadline decides, not its presence.
    s.pairing_open = run->context->pairing_code && run->context->now() < run->context->pairing_code->deadline;
  }
  s.addresses = lan_addresses(settings_.probe_targets);
  return s;
}

// On a running service only the allowed desks change; a different port takes effect after a stop.
DeskServiceStatus DeskService::start(std::optional<unsigned short> port, const std::vector<DeskEntry>& desks) {
  std::lock_guard lock(run_mutex_);
  if (run_) {
    replace_allowed_desks(*run_->context, desks);
    return snapshot(run_.get());
  }
  const CounterIdentity identity = load_counter_identity(settings_.data_folder, secrets_);
  auto run = std::make_unique<Run>();
  run->context = std::make_shared<DeskListenerContext>();
  run->context->fingerprint = identity.fingerprint;
  run->context->tls = build_counter_tls(identity);
  run->context->forwarder = forwarder_;
  replace_allowed_desks(*run->context, desks);
  // The default stands in only for an absent port; an explicit 0 goes on to bind().
  const unsigned short wanted = port.value_or(DESK_DEFAULT_PORT);
  run->server = std::make_unique<http::BoundedServer>(settings_.limits, run->context->tls);
  run->server->set_peer_filter([](const std::string& peer) { return is_lan_address(peer); });
  install_desk_routes(*run->server, run->context);
  try {
    // Binding on the caller's thread lets a port in use be reported from start().
    run->port = run->server->bind(settings_.listen_address, wanted);
  } catch (const std::exception& e) {
    throw std::runtime_error("The counter could not listen for desks on port " + std::to_string(wanted) + ": " + e.what());
  }
  // The raw pointer survives the move of run into run_, since the server object stays where it is
  // and ~Run joins the thread before freeing it.
  http::BoundedServer* server = run->server.get();
  run->listener = std::thread([server] { server->run(); });
  try {
    run->discovery = std::make_unique<DiscoveryAnswerer>(settings_.discovery_address, settings_.discovery_port,
                                                         discovery_answer(identity.fingerprint, run->port));
  } catch (const std::exception&) {
    // Another program holds the discovery port: desks that know the address still connect.
  }
  run_ = std::move(run);
  return snapshot(run_.get());
}

DeskServiceStatus DeskService::stop() {
  // The local run lets the joins happen without run_mutex_, so a status() call meanwhile does not
  // wait for them.
  std::unique_ptr<Run> run;
  {
    std::lock_guard lock(run_mutex_);
    run = std::move(run_);
    if (run) {
      std::lock_guard code(run->context->pairing_mutex);
      run->context->pairing_code.reset();
    }
  }
  if (run) {
    // No new connection or search from here on; then every request waiting for the front end
    // ends, so the workers can be joined at once.
    run->server->stop();
    if (run->discovery) run->discovery->stop();
  }
  // Called even when nothing was running, and before run.reset(), whose join would otherwise wait
  // for requests still held by the front end.
  if (forwarder_) forwarder_->service_stopped();
  run.reset();
  return snapshot(nullptr);
}

DeskServiceStatus DeskService::status() {
  std::lock_guard lock(run_mutex_);
  return snapshot(run_.get());
}

// While the service is off the list is dropped, because start() brings its own.
void DeskService::set_desks(const std::vector<DeskEntry>& desks) {
  std::lock_guard lock(run_mutex_);
  if (run_) replace_allowed_desks(*run_->context, desks);
}

std::string DeskService::pairing_begin() {
  std::lock_guard lock(run_mutex_);
  if (!run_) throw std::runtime_error("Turn on answering desks first.");
  PairingCode code;
  try {
    code = make_pairing_code(run_->context->now());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("The counter could not make a code: ") + e.what());
  }
  // Taken before the code is moved into the slot. A code still open there is replaced, so only the
  // newest one counts.
  const std::string shown = shown_code(code);
  std::lock_guard slot(run_->context->pairing_mutex);
  run_->context->pairing_code = std::move(code);
  return shown;
}

void DeskService::pairing_cancel() {
  std::lock_guard lock(run_mutex_);
  if (!run_) return;
  std::lock_guard slot(run_->context->pairing_mutex);
  run_->context->pairing_code.reset();
}

// A caller's pointer keeps the context alive past stop(), so holding one does not mean the service
// still runs.
std::shared_ptr<DeskListenerContext> DeskService::context() {
  std::lock_guard lock(run_mutex_);
  return run_ ? run_->context : nullptr;
}

}  // namespace kestro::host::desk
