/*
 * Decides what a printer target's text means and which targets and addresses are acceptable,
 * without opening or sending anything. parsePrintTarget sorts a text into network, device or
 * printer name, and isSavedTarget builds on it to match two spellings of one network printer.
 * isShopAddress works on a resolved address instead, because a host name's text says nothing about
 * where it leads. The functions keep no state, so they can be called in any order.
 */
#include "host/printing/print_target.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>

#include "base/text.h"

namespace kestro::host {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char above 127 can be; hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal port text as a number from 1 to 65535.
std::optional<std::uint16_t> portNumber(std::string_view text) {
  // "09100" loses its zero and gives 9100; "0" keeps its last digit and is refused as below 1. The
  // length check comes before stoul, so a long run of digits cannot overflow it.
  if (!allDigits(text)) return std::nullopt;
  std::size_t i = 0;
  while (i + 1 < text.size() && text[i] == '0') ++i;
  const std::string_view significant = text.substr(i);
  if (significant.size() > 5) return std::nullopt;
  const unsigned long v = std::stoul(std::string(significant));
  if (v < 1 || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

bool isDottedIpv4(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The length and digit tests run before stoi, so it only ever sees one to three digits. A
    // trailing dot leaves an empty part and fails.
    if (part.empty() || part.size() > 3 || !allDigits(part) || std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool isPortName(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string head = lower(name.substr(0, 3));
  if (head != "com" && head != "lpt") return false;
  std::string_view rest = name.substr(3);
  if (rest.ends_with(':')) rest.remove_suffix(1);
  // "COM3" and "LPT1:" pass, "COM0" does not. allDigits is false for an empty rest, as in "com:",
  // so front() is never reached on empty text.
  return allDigits(rest) && rest.front() != '0';
}

PrintTarget parsePrintTarget(std::string_view target) {
  const std::string t = base::trimmed(target);
  PrintTarget out{TargetKind::PrinterName, t, std::nullopt};

  std::string rest = t;
  bool explicitTcp = false;
  if (t.size() >= 7 && lower(t.substr(0, 6)) == "tcp://") {
    rest = t.substr(6);
    explicitTcp = true;
  }
  std::string host = rest;
  std::string portText = "9100";
  // The last colon is taken, and only when digits follow it; otherwise the whole text stays the
  // host.
  if (const auto colon = rest.rfind(':'); colon != std::string::npos && allDigits(rest.substr(colon + 1))) {
    host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
  }
  const auto port = portNumber(portText);
  if (port && !host.empty() && (explicitTcp || isDottedIpv4(host))) {
    out.kind = TargetKind::Network;
    out.network = NetworkTarget{host, *port, host + ":" + std::to_string(*port)};
    return out;
  }
  // A port name is a device; a printer whose name merely begins with "Com" or "Lpt" is not.
  if (t.starts_with("/") || t.starts_with("\\\\.\\") || isPortName(t)) out.kind = TargetKind::Device;
  return out;
}

bool isSavedTarget(std::string_view target, const std::vector<std::string>& saved) {
  const std::string t = base::trimmed(target);
  if (t.empty()) return false;
  const PrintTarget parsed = parsePrintTarget(t);
  for (const std::string& s : saved) {
    const std::string candidate = base::trimmed(s);
    if (candidate.empty()) continue;
    if (candidate == t) return true;
    if (parsed.kind != TargetKind::Network) continue;
    const PrintTarget other = parsePrintTarget(candidate);
    if (other.kind == TargetKind::Network && lower(other.network->host) == lower(parsed.network->host) &&
        other.network->port == parsed.network->port) {
      return true;
    }
  }
  return false;
}

bool isPrinterPort(std::uint16_t port) { return port >= 9100 && port <= 9109; }

bool isLiteralAddress(std::string_view host) {
  // inet_pton needs a terminated string, which a string_view does not promise. It asks no
  // resolver.
  const std::string h(host);
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, h.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, h.c_str(), &v6) == 1;
}

namespace {

bool isShopIpv4(std::uint32_t a) {
  const auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x7F000000u, 8) || in(0x0A000000u, 8) || in(0xAC100000u, 12) || in(0xC0A80000u, 16) || in(0xA9FE0000u, 16);
}

}  // namespace

bool isShopAddress(const sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, address, sizeof v4);
    return isShopIpv4(ntohl(v4.sin_addr.s_addr));
  }
  if (address->sa_family != AF_INET6) return false;
  sockaddr_in6 v6{};
  std::memcpy(&v6, address, sizeof v6);
  const std::uint8_t* b = v6.sin6_addr.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    return isShopIpv4((std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) |
                      b[15]);
  }
  if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return true;
  // Unique local addresses (fc00::/7) and link-local ones (fe80::/10).
  return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

std::string chooseTarget(const std::optional<std::string>& argument, const std::optional<std::string>& environment,
                         const std::function<std::string()>& defaultPrinter) {
  if (argument) {
    std::string t = base::trimmed(*argument);
    if (!t.empty()) return t;
  }
  if (environment) {
    std::string t = base::trimmed(*environment);
    if (!t.empty()) return t;
  }
  // Called only when both texts are missing or blank, so the queue is not asked for its default
  // needlessly.
  return defaultPrinter();
}

bool isVirtualPrinter(std::string_view driver, std::string_view port) {
  const std::string d = lower(driver);
  const std::string p = lower(port);
  // Words are looked for anywhere in the driver's name, but the port is matched only at its start.
  for (const char* word : {"pdf", "xps", "onenote", "document converter", "send to microsoft", "fax"}) {
    if (d.find(word) != std::string::npos) return true;
  }
  return p.starts_with("nul") || p.starts_with("portprompt");
}

std::vector<std::uint8_t> withDrawerKick(std::vector<std::uint8_t> bytes, bool openDrawer) {
  // Appended after the receipt, so the printer gets the pulse last.
  if (openDrawer) bytes.insert(bytes.end(), std::begin(DRAWER_KICK), std::end(DRAWER_KICK));
  return bytes;
}

}  // namespace kestro::host
