/*
 * Sends the search word over UDP and gathers the counters that reply before a time window closes.
 * discovery_override_from and discovery_targets settle where the word goes, and their list is
 * handed to find_counters, which sends from a single IPv4 socket and then listens on it. Received
 * datagrams pass through read_where_answer, which joins the port claimed in the reply to the IP
 * the datagram came from. Calls share no state, and a socket that cannot be opened or bound gives
 * an empty list.
 */
#include "host/desk/find_counters.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>

#include <nlohmann/json.hpp>

#include "host/desk/discovery.h"

namespace kestro::host::desk {

namespace {
namespace find_detail {

using Clock = std::chrono::steady_clock;

// A plain JSON integer: digits only, no sign, fraction or exponent.
bool plain_unsigned(const nlohmann::json& v) { return v.is_number_unsigned(); }

// Closes the descriptor on every way out of find_counters; -1 means there is nothing to close.
// Keep it uncopied, since two copies would close the same descriptor.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace find_detail
}  // namespace

using namespace find_detail;

nlohmann::json to_json(const std::vector<FoundCounter>& found) {
  // Starting from an array makes an empty search come out as [] and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : found) out.push_back({{"address", f.address}, {"fingerprint", f.fingerprint}});
  return out;
}

std::optional<UdpTarget> discovery_override_from(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string text = value;
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  in_addr ip{};
  if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &ip) != 1) return std::nullopt;
  unsigned port = 0;
  const std::string digits = text.substr(colon + 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars stops at the first character that is no digit, so the `end` test is what refuses
  // "47811x". An empty port or a minus sign already fails through `ec`.
  if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
  return UdpTarget{text.substr(0, colon), static_cast<unsigned short>(port), false};
}

std::vector<UdpTarget> discovery_targets(const std::optional<CounterAddress>& paired, const DiscoverySettings& settings) {
  if (settings.only) return {*settings.only};
  // Routers do not forward the limited broadcast, so a paired counter on another subnet is reached
  // only by the entry with its own IP.
  std::vector<UdpTarget> out{{"255.255.255.255", DESK_DISCOVERY_PORT, false}};
  if (paired) out.push_back({paired->ip, DESK_DISCOVERY_PORT, paired->v6});
  return out;
}

std::optional<FoundCounter> read_where_answer(std::string_view datagram, const std::string& source_ip, bool v6) {
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(datagram);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!answer.is_object()) return std::nullopt;
  const auto port = answer.find("port");
  const auto fingerprint = answer.find("fingerprint");
  // The range is tested on the 64-bit value before it is narrowed; 65536 would otherwise turn into
  // port 0.
  if (port == answer.end() || !plain_unsigned(*port) || port->get<std::uint64_t>() > 65535) return std::nullopt;
  if (fingerprint == answer.end() || !fingerprint->is_string()) return std::nullopt;
  CounterAddress address{source_ip, static_cast<unsigned short>(port->get<std::uint64_t>()), v6};
  return FoundCounter{address.text(), fingerprint->get<std::string>()};
}

std::vector<FoundCounter> find_counters(const std::vector<UdpTarget>& targets, std::chrono::milliseconds window) {
  std::vector<FoundCounter> found;
  Socket sock;
  sock.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock.fd < 0) return found;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // sin_port is left at zero, so the system picks a free port, and replies come back to it.
  if (::bind(sock.fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return found;
  // Without SO_BROADCAST the system refuses a send to 255.255.255.255.
  const int yes = 1;
  ::setsockopt(sock.fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
  for (const auto& target : targets) {
    // An IPv6 target cannot be reached from this socket; it is passed over like any failed send.
    if (target.v6) continue;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target.port);
    if (::inet_pton(AF_INET, target.ip.c_str(), &to.sin_addr) != 1) continue;
    ::sendto(sock.fd, DESK_SEARCH_WORD.data(), DESK_SEARCH_WORD.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Fixed once after the sends, so a steady stream of replies cannot prolong the search.
  const auto deadline = Clock::now() + window;
  char buffer[ANSWER_LIMIT];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast drops fractions, so less than a millisecond left counts as 0 and ends the loop.
    // This also keeps a negative timeout from poll, which would wait without limit.
    if (left <= 0) break;
    pollfd p{sock.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    // A timeout or an interrupting signal goes back to the top, where the time left is worked out
    // again.
    if (ready <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    iovec io{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = fromLen;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    // recvmsg reports a cut datagram through msg_flags. MSG_DONTWAIT matters because poll can
    // announce a datagram that the system then discards, and a blocking read would outlast the
    // deadline.
    const ssize_t n = ::recvmsg(sock.fd, &msg, MSG_DONTWAIT);
    // A failed receive (a refused send's report among them) and a datagram longer than the
    // buffer are passed over.
    if (n < 0 || (msg.msg_flags & MSG_TRUNC) != 0) continue;
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    auto answer = read_where_answer(std::string_view(buffer, static_cast<std::size_t>(n)), ip, false);
    if (!answer) continue;
    bool known = false;
    // Both fields must match, so one address answering with two fingerprints is listed twice.
    for (const auto& f : found) known = known || (f.address == answer->address && f.fingerprint == answer->fingerprint);
    if (!known) found.push_back(std::move(*answer));
  }
  return found;
}

}  // namespace kestro::host::desk
