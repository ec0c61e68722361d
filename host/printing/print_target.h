// Where receipt bytes go: the choice of target (the argument, KESTRO_PRINTER, the default
// printer), the reading of a target as a network printer, a device or a printer name, the
// drawer pulse, and the document-writer test. Pure functions; thread-safe.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::host {

// ESC p 0 25 250: pulse drawer pin 2.
inline constexpr std::uint8_t DRAWER_KICK[5] = {0x1B, 0x70, 0x00, 0x19, 0xFA};

struct NetworkTarget {
  std::string host;
  std::uint16_t port = 9100;
  std::string address;  // "host:port", the port without leading zeros
};

enum class TargetKind { Network, Device, PrinterName };

struct PrintTarget {
  TargetKind kind = TargetKind::PrinterName;
  std::string text;  // the target as chosen (device path or printer name)
  std::optional<NetworkTarget> network;
};

// "tcp://" in any case marks an explicit TCP target (host names allowed); otherwise only a
// dotted IPv4 address (with an optional port 1…65535) is a network printer. Device paths begin
// with "/" or "\\.\", or are a port name (COM1, lpt2:); anything else is a printer name.
PrintTarget parsePrintTarget(std::string_view target);

// Exactly four dot-separated parts of one to three digits, each at most 255.
bool isDottedIpv4(std::string_view host);
// COM or LPT in any case, a number from 1, and an optional colon.
bool isPortName(std::string_view name);

// The target is one the shop's settings hold: the same text, or the same network printer
// written another way ("192.168.1.50" and "tcp://192.168.1.50:9100").
bool isSavedTarget(std::string_view target, const std::vector<std::string>& saved);

// The ports a network receipt printer listens on by custom: 9100 to 9109.
bool isPrinterPort(std::uint16_t port);
// A printer's address written as an IP address, not a host name.
bool isLiteralAddress(std::string_view host);
// An address on the shop's own network or this machine: loopback, the private ranges (10/8,
// 172.16/12, 192.168/16, fc00::/7) and link-local (169.254/16, fe80::/10); an IPv4 address in
// IPv6 form counts as itself. Anything else (the internet, 0.0.0.0, broadcast) is not.
bool isShopAddress(const sockaddr* address);

// The target argument trimmed when not blank; else KESTRO_PRINTER trimmed when set and not
// blank; else the default printer (whose failure is thrown as it is).
std::string chooseTarget(const std::optional<std::string>& argument, const std::optional<std::string>& environment,
                         const std::function<std::string()>& defaultPrinter);

// The printer is a document writer (PDF, XPS, fax …), not a physical printer.
bool isVirtualPrinter(std::string_view driver, std::string_view port);

// The bytes with the drawer pulse appended when asked; nothing else is changed.
std::vector<std::uint8_t> withDrawerKick(std::vector<std::uint8_t> bytes, bool openDrawer);

}  // namespace kestro::host
