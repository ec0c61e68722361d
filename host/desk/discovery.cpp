/*
 * Answers desks that search the local network for their counter. One background thread runs the
 * socket's loop: a datagram equal to the search word, coming from a local address, gets a prepared
 * JSON text back, and each handler arms the next receive. The test for local addresses is also
 * used outside this loop to filter peers and addresses.
 */
#include "host/desk/discovery.h"

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <thread>
#include <unordered_map>

namespace kestro::host::desk {
namespace {

bool lan_v4(const asio::ip::address_v4& a) {
  const std::uint32_t v = a.to_uint();
  return (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1u) || (v >> 16) == ((192u << 8) | 168u) ||
         (v >> 16) == ((169u << 8) | 254u) || (v >> 24) == 127;
}

}  // namespace

bool is_lan_address(const std::string& text) {
  asio::error_code ec;
  const auto address = asio::ip::make_address(text, ec);
  if (ec) return false;
  if (address.is_v4()) return lan_v4(address.to_v4());
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return lan_v4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
  if (v6.is_loopback()) return true;
  const auto bytes = v6.to_bytes();
  // The masks keep the prefix bits only: fe80 to febf are link-local, and fc and fd are the unique
  // local addresses.
  return (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) || (bytes[0] & 0xFE) == 0xFC;
}

std::string discovery_answer(std::string_view fingerprint, unsigned short port) {
  return nlohmann::json{{"fingerprint", fingerprint}, {"port", port}, {"service", "kestro-desk"}}.dump();
}

struct DiscoveryAnswerer::Impl {
  Impl(const std::string& address, unsigned short port, std::string text)
      : socket(io), answer(std::move(text)) {
    const asio::ip::udp::endpoint at(asio::ip::make_address(address), port);
    socket.open(at.protocol());
    socket.bind(at);
    // Read back from the socket because port 0 lets the system choose.
    bound = socket.local_endpoint().port();
    // Armed before the thread starts, since run() returns at once when there is no work.
    receive();
    thread = std::thread([this] { io.run(); });
  }

  void receive() {
    socket.async_receive_from(asio::buffer(buffer), from, [this](const asio::error_code& ec, std::size_t n) {
      if (ec == asio::error::operation_aborted || !socket.is_open()) return;
      // A datagram longer than the buffer arrives cut short, so it never equals the word.
      if (!ec && std::string_view(buffer.data(), n) == DESK_SEARCH_WORD) {
        const std::string address = from.address().to_string();
        if (is_lan_address(address) && due(address)) {
          asio::error_code ignored;
          socket.send_to(asio::buffer(answer), from, 0, ignored);
        }
      }
      receive();
    });
  }

  // One answer per source address per second: a desk asks a few times while it looks, and a
  // flood of searches (or forged sources aimed at another machine) gets no more than that.
  bool due(const std::string& address) {
    const auto now = std::chrono::steady_clock::now();
    // Old entries are cleared only when the table is full; if it stays full, nobody is answered,
    // which bounds the memory.
    if (last_answer.size() >= kRememberedSources) {
      std::erase_if(last_answer, [now](const auto& entry) { return now - entry.second >= kAnswerGap; });
      if (last_answer.size() >= kRememberedSources) return false;
    }
    const auto [at, fresh] = last_answer.try_emplace(address, now);
    if (fresh) return true;
    // A refused search does not renew the time: asking every 300 ms, a desk is answered at 0 and
    // again at 1200 ms.
    if (now - at->second < kAnswerGap) return false;
    at->second = now;
    return true;
  }

  void stop() {
    asio::post(io, [this] {
      asio::error_code ignored;
      socket.close(ignored);
    });
    io.stop();
  }

  // Must stand before the socket, which is built from it and has to be destroyed first.
  asio::io_context io;
  asio::ip::udp::socket socket;
  std::string answer;
  std::array<char, 64> buffer{};
  static constexpr auto kAnswerGap = std::chrono::seconds(1);
  static constexpr std::size_t kRememberedSources = 4096;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_answer;  // the answer thread's
  asio::ip::udp::endpoint from;
  unsigned short bound = 0;
  std::thread thread;
};

DiscoveryAnswerer::DiscoveryAnswerer(const std::string& address, unsigned short port, std::string answer) {
  try {
    impl_ = std::make_unique<Impl>(address, port, std::move(answer));
  } catch (const std::system_error& e) {
    throw std::runtime_error(e.code().message());
  }
}

DiscoveryAnswerer::~DiscoveryAnswerer() {
  stop();
}

unsigned short DiscoveryAnswerer::port() const { return impl_->bound; }

// May be called again, as the destructor does: after the first join the thread is no longer
// joinable.
void DiscoveryAnswerer::stop() {
  if (!impl_) return;
  impl_->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace kestro::host::desk
