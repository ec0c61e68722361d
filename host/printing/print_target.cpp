#include "host/printing/print_target.h"

#include <cctype>

#include "base/text.h"

namespace kestro::host {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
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
  return defaultPrinter();
}

bool isVirtualPrinter(std::string_view driver, std::string_view port) {
  const std::string d = lower(driver);
  const std::string p = lower(port);
  for (const char* word : {"pdf", "xps", "onenote", "document converter", "send to microsoft", "fax"}) {
    if (d.find(word) != std::string::npos) return true;
  }
  return p.starts_with("nul") || p.starts_with("portprompt");
}

std::vector<std::uint8_t> withDrawerKick(std::vector<std::uint8_t> bytes, bool openDrawer) {
  if (openDrawer) bytes.insert(bytes.end(), std::begin(DRAWER_KICK), std::end(DRAWER_KICK));
  return bytes;
}

}  // namespace kestro::host
