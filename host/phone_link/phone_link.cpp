#include "host/phone_link/phone_link.h"

#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "host/core/shared_state.h"
#include "host/desk/desk_hex.h"
#include "host/desk/desk_service.h"
#include "host/desk/discovery.h"

namespace kestro::host {

// One running offer: a listener per address shown, and a watcher that closes them all once the
// profile went out, a stop was asked or its time ran out.
struct PhoneLinkOffer {
  std::vector<std::unique_ptr<http::BoundedServer>> servers;
  std::vector<std::thread> runs;
  std::thread watcher;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop_asked = false;
  std::atomic<bool> served{false};
  std::atomic<bool> ended{false};

  void ask_stop() {
    {
      std::lock_guard lock(mutex);
      stop_asked = true;
    }
    wake.notify_all();
  }
  // Waits until every listener is closed.
  ~PhoneLinkOffer() {
    ask_stop();
    if (watcher.joinable()) watcher.join();
    for (auto& server : servers) server->stop();
    for (auto& run : runs) {
      if (run.joinable()) run.join();
    }
  }
};

namespace phone_link {
namespace {

// The probe targets: the internet's first, so its address leads; each is kept only when private.
const std::vector<std::string> PROBES = {"8.8.8.8:80", "192.168.255.255:9", "10.255.255.255:9", "172.31.255.255:9"};

void watch(PhoneLinkOffer& offer, std::chrono::milliseconds lifetime) {
  {
    std::unique_lock lock(offer.mutex);
    offer.wake.wait_for(lock, lifetime, [&] { return offer.stop_asked || offer.served.load(); });
  }
  // The workers finish the answer they are writing before the listeners close.
  for (auto& server : offer.servers) server->stop();
  for (auto& run : offer.runs) {
    if (run.joinable()) run.join();
  }
  offer.ended = true;
}

}  // namespace

std::vector<std::string> lan_ipv4_addresses() {
  std::vector<std::string> out;
  for (const std::string& address : desk::lan_addresses(PROBES)) {
    if (address.find(':') == std::string::npos) out.push_back(address);
  }
  return out;
}

std::vector<std::string> phone_link_urls(const std::vector<std::string>& addresses, unsigned short port,
                                         const std::string& path) {
  std::vector<std::string> out;
  for (const auto& address : addresses) out.push_back("http://" + address + ":" + std::to_string(port) + path);
  return out;
}

std::string profile_link_code(const std::vector<std::string>& urls, const std::string& digest, const std::string& business) {
  // nlohmann's object keeps its members in byte order of their names.
  const nlohmann::json code = {{"b", business}, {"h", digest}, {"k", "kestro.profile-link"}, {"u", urls}, {"v", 1}};
  return code.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("The till could not work out the profile's digest.");
  }
  return desk::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

http::ServerLimits phone_link_limits() {
  http::ServerLimits limits;
  limits.max_head_bytes = PHONE_LINK_HEAD_BYTES;
  limits.max_body_bytes = 1024;
  limits.max_open = 16;
  limits.max_per_address = 4;
  limits.max_idle_per_address = 4;
  limits.workers = 1;
  limits.idle_timeout = std::chrono::seconds(5);
  limits.read_timeout = std::chrono::seconds(5);
  limits.write_timeout = std::chrono::seconds(5);
  limits.head_deadline = std::chrono::seconds(5);
  limits.request_deadline = std::chrono::seconds(5);
  return limits;
}

nlohmann::ordered_json phone_link_offer(PhoneLinkState& state, const PhoneLinkSettings& settings,
                                        const std::string& profile, const std::string& business) {
  std::lock_guard guard(state.lock);
  // The old listeners are closed before the new ones bind, so the port is free again.
  state.offer.reset();

  const std::vector<std::string> addresses = settings.addresses ? settings.addresses() : lan_ipv4_addresses();
  if (addresses.empty()) throw std::runtime_error(NOT_ON_A_NETWORK);
  std::string path;
  try {
    path = "/p/" + desk::random_hex(16);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("The till could not make a one-time address: ") + e.what());
  }
  const std::string digest = sha256_hex(profile);

  auto offer = std::make_shared<PhoneLinkOffer>();
  unsigned short port = settings.port;
  for (const std::string& address : addresses) {
    auto server = std::make_unique<http::BoundedServer>(phone_link_limits());
    server->set_peer_filter([](const std::string& peer) { return desk::is_lan_address(peer); });
    PhoneLinkOffer* self = offer.get();
    // Decided on the head alone: the exact GET once, and 404 for anything else (another path,
    // a query, another method), which leaves the offer open.
    server->set_gate([self, path, profile](const httplib::Request& req, httplib::Response& res) {
      bool first = false;
      if (req.method == "GET" && req.target == path) {
        std::lock_guard lock(self->mutex);
        bool none = false;
        first = self->served.compare_exchange_strong(none, true);
      }
      if (first) {
        res.status = 200;
        res.set_header("Cache-Control", "no-store");
        res.set_content(profile, "application/json; charset=utf-8");
        self->wake.notify_all();
      } else {
        res.status = 404;
      }
      return true;
    });
    try {
      port = server->bind(address, port);
    } catch (const std::exception& e) {
      throw std::runtime_error("The till could not open port " + std::to_string(settings.port) + " for the phone (" +
                               e.what() + "). Save the profile as a file instead.");
    }
    offer->servers.push_back(std::move(server));
  }
  for (auto& server : offer->servers) offer->runs.emplace_back([s = server.get()] { s->run(); });
  offer->watcher = std::thread([o = offer.get(), lifetime = settings.lifetime] { watch(*o, lifetime); });
  const std::vector<std::string> urls = phone_link_urls(addresses, port, path);
  state.offer = offer;

  nlohmann::ordered_json out;
  out["code"] = profile_link_code(urls, digest, business);
  out["urls"] = urls;
  out["seconds"] = PHONE_LINK_SECONDS;
  return out;
}

nlohmann::ordered_json phone_link_status(PhoneLinkState& state) {
  std::lock_guard guard(state.lock);
  nlohmann::ordered_json out;
  out["active"] = state.offer && !state.offer->ended.load();
  out["served"] = state.offer && state.offer->served.load();
  return out;
}

void phone_link_stop(PhoneLinkState& state) {
  std::shared_ptr<PhoneLinkOffer> offer;
  {
    std::lock_guard guard(state.lock);
    offer = std::move(state.offer);
  }
  // Closed outside the lock, so a status asked meanwhile answers at once.
  if (offer) offer->ask_stop();
}

}  // namespace phone_link
}  // namespace kestro::host
