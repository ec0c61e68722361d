/*
 * Carries a print request from the command's arguments to a socket, a device or the system's
 * queue. The `print_receipt` body checks the session and turns the arguments into bytes and a
 * target; printReceipt then picks the target, parses its kind and decides whether a caller may
 * name it. The network and device senders repeat none of that: they check where the target really
 * leads, after resolving it and before the first byte goes out. Failures travel as exceptions
 * whose text is the sentence for the user, so a normal return means the job was handed over in
 * full.
 */
#include "host/printing/print_commands.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "base/text.h"
#include "host/command_registry.h"
#include "host/host_app.h"
#include "host/printing/print_style.h"

namespace kestro::host {

using nlohmann::json;

namespace {

std::string osText(int err) { return std::strerror(err); }

// Closes a descriptor on every way out.
struct Fd {
  // -1 stands for "nothing to close", since 0 is a valid descriptor. Keep one owner per
  // descriptor: a copy of this struct would close the same number a second time.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// poll takes an int, so a longer limit is cut to INT_MAX instead of wrapping round. A negative
// value passes through unchanged, and poll reads that as no limit.
int millis(std::chrono::milliseconds d) {
  return static_cast<int>(std::min<long long>(d.count(), INT_MAX));
}

std::string reachFailure(const NetworkTarget& t, const std::string& error) {
  return "Cannot reach the printer at " + t.address + ": " + error + ". Check it is switched on and on the same Wi-Fi.";
}

// The path with every link resolved, when that lies under /dev; else empty.
std::string underDev(const std::string& path) {
  // canonical needs the path to exist and follows every link, so "/dev/../etc/passwd" becomes
  // "/etc/passwd" and fails the prefix test. The error_code form makes a missing path an empty
  // answer, not an exception.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec) return {};
  std::string r = real.string();
  return r.rfind("/dev/", 0) == 0 ? r : std::string();
}

// Terminals, consoles and pseudo-terminals, by the numbers Linux gives them: bytes sent there
// land on somebody's screen (or in their shell). Serial ports (ttyS, ttyUSB, ttyACM), where
// receipt printers sit, are not among them.
bool isTerminalDevice(dev_t device) {
  // Minor numbers matter for major 4 alone, where consoles and serial ports share the major:
  // /dev/tty63 is 4:63 and counts as a terminal, /dev/ttyS0 is 4:64 and does not.
  const unsigned int maj = major(device);
  const unsigned int min = minor(device);
  if (maj >= 136 && maj <= 143) return true;  // /dev/pts/*
  if (maj == 2 || maj == 3) return true;      // old-style pseudo-terminals
  if (maj == 5) return true;                  // /dev/tty, /dev/console, /dev/ptmx
  if (maj == 7) return true;                  // /dev/vcs*: a console's screen
  return maj == 4 && min < 64;                // /dev/tty0 … /dev/tty63
}

std::string notSetUp(const std::string& target) {
  return "\"" + target +
         "\" is not a printer set up for this shop, so nothing was printed. Choose the receipt printer in Control "
         "Hub → Business Settings.";
}

std::string notAPrinterPort(const NetworkTarget& t) {
  return "Nothing was sent to " + t.address +
         ": it is not a printer's port. A network receipt printer listens on a port from 9100 to 9109; a printer on "
         "another port must be chosen in Control Hub → Business Settings.";
}

// Gives an empty text for a family other than IPv4 or IPv6. INET6_ADDRSTRLEN is long enough for
// both kinds, so inet_ntop has room for either.
std::string addressText(const sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  } else if (a->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  }
  return text;
}

// Walks the text one character at a time: the lead byte tells how many continuation bytes
// (10xxxxxx) must follow. For "é", C3 gives extra = 1, A9 passes the mask, and i moves on by 2. A
// character cut off at the end fails; an empty text passes.
bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) return false;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// KESTRO_PRINTER counts only when it is readable text.
std::optional<std::string> environmentTarget() {
  // The value can come back as "device" in the JSON answer, and nlohmann::json throws when it
  // serialises text that is not UTF-8, so such a value is treated as unset. An empty value is let
  // through here; chooseTarget skips blanks.
  const char* v = std::getenv("KESTRO_PRINTER");
  if (!v || !validUtf8(v)) return std::nullopt;
  return std::string(v);
}

// Counted in bytes, before any trimming.
constexpr std::size_t MAX_TARGET_LENGTH = 1024;

std::vector<std::uint8_t> bytesArgument(const json& list, std::size_t maxBytes) {
  // Checked before reserve, so an oversized list costs no second buffer. The drawer pulse is added
  // later and is not counted against this limit.
  if (list.size() > maxBytes) {
    throw std::runtime_error(invalid_args_text("bytes", "print_receipt", "more bytes than a printer job may hold"));
  }
  std::vector<std::uint8_t> out;
  out.reserve(list.size());
  for (const json& b : list) {
    // The type test comes first: 27.0 is a float and is refused although its value is whole. The
    // range is tested on 64 bits, before narrowing, so 256 is refused and does not wrap to 0.
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
      throw std::runtime_error(invalid_args_text("bytes", "print_receipt", "every byte must be a whole number 0 to 255"));
    }
    out.push_back(static_cast<std::uint8_t>(b.get<int>()));
  }
  return out;
}

}  // namespace

// Resolves once, checks that address and connects to the same copy of it, so the address checked
// is the address used. The connection is opened non-blocking to put a limit on the connect, then
// made blocking for the writes. An empty job still connects and sends nothing.
void sendToNetworkPrinter(const NetworkTarget& t, const std::vector<std::uint8_t>& bytes, const PrintLimits& limits) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(t.host.c_str(), std::to_string(t.port).c_str(), &hints, &found);
  if (rc != 0) throw std::runtime_error("Cannot find the printer at " + t.address + ": " + gai_strerror(rc));
  if (!found) throw std::runtime_error("Cannot find the printer at " + t.address);
  // Only the plain numbers in this copy (family, type, protocol) may be used after freeaddrinfo;
  // its pointers lead into the freed list. That is why the address itself is copied to `addr`
  // separately.
  const addrinfo first = *found;
  sockaddr_storage addr{};
  std::memcpy(&addr, found->ai_addr, std::min<std::size_t>(found->ai_addrlen, sizeof addr));
  const socklen_t addrLen = found->ai_addrlen;
  ::freeaddrinfo(found);
  // Checked on the address itself, so a name that leads out of the shop sends nothing anywhere.
  if (!isShopAddress(reinterpret_cast<const sockaddr*>(&addr))) {
    throw std::runtime_error("Nothing was sent to " + t.address + ": it leads to " +
                             addressText(reinterpret_cast<const sockaddr*>(&addr)) +
                             ", which is not on this shop's network. A network receipt printer must be on the same "
                             "network as this till.");
  }

  // SOCK_NONBLOCK makes connect return at once, so that poll below can wait for limits.connect and
  // not for the system's own, much longer, timeout. SOCK_CLOEXEC keeps the socket out of child
  // processes.
  Fd s{::socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, first.ai_protocol)};
  if (s.fd < 0) throw std::runtime_error(reachFailure(t, osText(errno)));
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect that has started; any other error
    // is final.
    if (errno != EINPROGRESS) throw std::runtime_error(reachFailure(t, osText(errno)));
    pollfd p{s.fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, millis(limits.connect));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) throw std::runtime_error(reachFailure(t, osText(ETIMEDOUT)));
    if (ready < 0) throw std::runtime_error(reachFailure(t, osText(errno)));
    // poll also reports a socket whose connect failed, so being ready does not mean being
    // connected. SO_ERROR holds the outcome: 0 for a connection, otherwise the error to show.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) throw std::runtime_error(reachFailure(t, osText(err)));
  }
  // Blocking again, with the send limit on every write; a failure to set the limit is ignored.
  ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{};
  // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000. The kernel reads 0
  // and 0 as no limit at all.
  tv.tv_sec = limits.send.count() / 1000;
  tv.tv_usec = static_cast<suseconds_t>((limits.send.count() % 1000) * 1000);
  ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // The kernel may take part of the buffer, so each turn continues from `sent`. MSG_NOSIGNAL
    // turns a connection closed by the printer into an EPIPE error; without it SIGPIPE would by
    // default end the program.
    const ssize_t n = ::send(s.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // On a blocking socket EAGAIN means that SO_SNDTIMEO ran out. It is reported as a timeout
      // because its own text, "Resource temporarily unavailable", would tell the user little.
      const int err = (errno == EAGAIN || errno == EWOULDBLOCK) ? ETIMEDOUT : errno;
      throw std::runtime_error("Printing to " + t.address + " failed: " + osText(err));
    }
    sent += static_cast<std::size_t>(n);
  }
}

void writeToDevice(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Always throws, so each check below may rely on the ones before it having passed.
  const auto refuse = [&](const std::string& why) { throw std::runtime_error("Cannot open printer at " + path + ": " + why); };
  const std::string real = underDev(path);
  if (real.empty()) refuse("only a device under /dev can be a receipt printer");
  // Looked at before it is opened: opening a terminal is already a change to it.
  struct stat seen {};
  // stat opens nothing. It works on the resolved path, so what is examined is what gets opened
  // below, not a link to it.
  if (::stat(real.c_str(), &seen) != 0) refuse(osText(errno));
  if (!S_ISCHR(seen.st_mode)) refuse("it is not a printer device");
  if (isTerminalDevice(seen.st_rdev)) refuse("it is a terminal, not a printer");
  // Without O_NONBLOCK a pipe would hold the command until somebody reads it.
  Fd f{::open(real.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  // O_NOFOLLOW costs nothing on a resolved path and fails if its last part has since become a
  // link. O_NOCTTY keeps an opened terminal from becoming this process's controlling one.
  if (f.fd < 0) refuse(osText(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) refuse(osText(errno));
  // The same device that was looked at, not one put in its place meanwhile.
  if (!S_ISCHR(st.st_mode) || st.st_rdev != seen.st_rdev) refuse("it is not a printer device");
  ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  std::size_t written = 0;
  while (written < bytes.size()) {
    // The device is blocking again by now, so write waits while a slow printer catches up. It may
    // still take only part of the buffer, hence the offset.
    const ssize_t n = ::write(f.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("Printer write failed: " + osText(errno));
    // Without this a device that accepts nothing would keep the loop turning for ever.
    if (n == 0) throw std::runtime_error("Printer write failed: failed to write whole buffer");
    written += static_cast<std::size_t>(n);
  }
}

// Chooses a target, settles whether the shop set it up, then branches on its kind. Network and
// device targets finish inside the switch; a printer name falls out of it to the queue.
json printReceipt(platform::PrintQueue& queue, const std::vector<std::uint8_t>& given, bool openDrawer,
                  const std::optional<std::string>& target, const std::vector<std::string>& saved,
                  const PrintLimits& limits) {
  const std::vector<std::uint8_t> bytes = withDrawerKick(given, openDrawer);
  // A blank target counts as not given, the same test chooseTarget makes when it passes on to the
  // environment or the default printer. The two must agree, or a target from the machine would be
  // judged as one the page named.
  const bool named = target && !base::trimmed(*target).empty();
  const std::string chosen =
      chooseTarget(target, environmentTarget(), [&queue] { return queue.defaultPrinterName(); });
  const bool setUp = !named || isSavedTarget(chosen, saved);
  const PrintTarget t = parsePrintTarget(chosen);
  switch (t.kind) {
    case TargetKind::Network:
      if (!setUp && !isPrinterPort(t.network->port)) throw std::runtime_error(notAPrinterPort(*t.network));
      // A host name can lead anywhere its resolver says; only the settings may name one.
      if (!setUp && !isLiteralAddress(t.network->host)) throw std::runtime_error(notSetUp(chosen));
      sendToNetworkPrinter(*t.network, bytes, limits);
      return json{{"ok", true}, {"device", t.network->address}};
    case TargetKind::Device:
      // Unlike a network printer, a device has no exception for unsaved targets. A saved one must
      // still pass the checks in writeToDevice.
      if (!setUp) throw std::runtime_error(notSetUp(chosen));
      writeToDevice(chosen, bytes);
      return json{{"ok", true}, {"device", chosen}};
    case TargetKind::PrinterName:
      break;
  }
  std::vector<platform::QueuePrinter> printers;
  try {
    printers = queue.listPrinters();
  } catch (const platform::PrintQueueError&) {
    printers.clear();  // a saved name still goes to the queue, which decides
  }
  bool listed = false;
  for (const auto& p : printers) {
    // Names are compared exactly, letter case included.
    if (p.name != chosen) continue;
    listed = true;
    // Applies to saved and default printers too, so a document writer is refused however it was
    // chosen, as long as the queue lists it.
    if (isVirtualPrinter(p.driver, p.port)) {
      throw std::runtime_error("\"" + chosen + "\" is a document writer (" + p.driver +
                               "), not a thermal printer. Receipt codes sent to it produce a file that cannot be "
                               "opened. Choose a thermal printer in Control Hub → Business Settings, or set it to "
                               "None to use the system print dialog.");
    }
  }
  // If listing failed, `listed` is false, so a name the page made up is refused while a saved one
  // goes on to the queue.
  if (!setUp && !listed) throw std::runtime_error(notSetUp(chosen));
  queue.printRawJob(chosen, bytes);
  return json{{"ok", true}, {"device", chosen}};
}

json listPrinters(platform::PrintQueue& queue) {
  json out = json::array();
  for (const auto& p : queue.listPrinters()) {
    out.push_back({{"name", p.name},
                   {"is_default", p.isDefault},
                   {"driver", p.driver},
                   {"is_virtual", isVirtualPrinter(p.driver, p.port)}});
  }
  return out;
}

// Each body that prints or lists holds its own share of the queue, so the queue lives as long as
// those commands do. `limits` is copied in for the same reason.
void register_print_commands(CommandRegistry& r, std::shared_ptr<platform::PrintQueue> queue, PrintLimits limits) {
  r.add({.name = "print_receipt",
         .runs = Runs::main,
         .args = {{.key = "bytes", .type = ArgType::list},
                  {.key = "openDrawer", .type = ArgType::boolean},
                  {.key = "target", .type = ArgType::text, .optional = true}},
         .body = [queue, limits](HostApp& app, const json& a) {
           // One snapshot serves both the login check and the list of saved printers, so the two
           // belong to the same session.
           const PageSessionState session = app.session->get();
           if (!session.loggedIn) throw std::runtime_error(LOG_IN_FIRST);
           std::optional<std::string> target;
           // A target that is null or not a string is treated as not given, which leads to the
           // environment or the default printer.
           if (a.contains("target") && a["target"].is_string()) target = a["target"].get<std::string>();
           if (target && target->size() > MAX_TARGET_LENGTH) {
             throw std::runtime_error(invalid_args_text("target", "print_receipt", "longer than a printer's address"));
           }
           return printReceipt(*queue, bytesArgument(a.at("bytes"), limits.maxBytes), a.at("openDrawer").get<bool>(),
                               target, session.savedPrinters, limits);
         },
         .exposure = Exposure::page});
  // Open to the page without the login check that print_receipt makes. An error from the queue is
  // not caught here, in contrast to printReceipt.
  r.add({.name = "list_printers",
         .runs = Runs::main,
         .args = {},
         .body = [queue](HostApp&, const json&) { return listPrinters(*queue); },
         .exposure = Exposure::page});
  // The page's print helper stamps it on a paper's own <style>, which the policy then admits.
  r.add({.name = "print_style_nonce",
         .runs = Runs::main,
         .args = {},
         .body = [](HostApp&, const json&) -> json { return print_style_nonce(); },
         .exposure = Exposure::page});
  // Ignores its arguments and always answers with the refusal sentence.
  r.add({.name = "print_html",
         .runs = Runs::main,
         .args = {{.key = "html", .type = ArgType::text},
                  {.key = "jobName", .type = ArgType::text},
                  {.key = "landscape", .type = ArgType::boolean}},
         .body = [](HostApp&, const json&) -> json { throw std::runtime_error(PRINT_HTML_REFUSAL); },
         .exposure = Exposure::page});
}

}  // namespace kestro::host
