// print_receipt's targets, the drawer pulse, and the bytes a printer on 127.0.0.1 receives.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "host/printing/print_commands.h"
#include "host/printing/print_target.h"
#include "host_fixture.h"
#include "tests/peers/tcp_printer.h"

namespace kestro::host {
namespace {

using nlohmann::json;

// Text that fits neither a network address nor a device is not an error: it becomes a printer
// name, to be looked up in the print queue. The address column is compared only for network rows.
TEST(PrintTarget, ParseTable) {
  struct Case {
    const char* target;
    TargetKind kind;
    const char* address;  // network targets
  };
  const Case cases[] = {
      {"192.168.1.50", TargetKind::Network, "192.168.1.50:9100"},
      {" 192.168.1.50:9101 ", TargetKind::Network, "192.168.1.50:9101"},
      {"192.168.1.50:09100", TargetKind::Network, "192.168.1.50:9100"},
      {"192.168.1.50:0", TargetKind::PrinterName, ""},
      {"192.168.1.50:65536", TargetKind::PrinterName, ""},
      {"192.168.1.50:65535", TargetKind::Network, "192.168.1.50:65535"},
      {"192.168.1.256", TargetKind::PrinterName, ""},
      {"10.0.0", TargetKind::PrinterName, ""},
      {"1.2.3.4.5", TargetKind::PrinterName, ""},
      {"tcp://printer.local", TargetKind::Network, "printer.local:9100"},
      {"TCP://printer.local:9200", TargetKind::Network, "printer.local:9200"},
      {"tcp://", TargetKind::PrinterName, ""},
      {"printer.local:9100", TargetKind::PrinterName, ""},
      {"EPSON TM-T20", TargetKind::PrinterName, ""},
      {"/dev/usb/lp0", TargetKind::Device, ""},
      {"\\\\.\\COM3", TargetKind::Device, ""},
      {"COM3", TargetKind::Device, ""},
      {"lpt1", TargetKind::Device, ""},
      {"LPT1:", TargetKind::Device, ""},
      // Printer names that merely begin with the letters of a port are printer names.
      {"Compact Thermal 80", TargetKind::PrinterName, ""},
      {"Lpt Office Printer", TargetKind::PrinterName, ""},
      {"COM0", TargetKind::PrinterName, ""},
  };
  for (const auto& c : cases) {
    const PrintTarget t = parsePrintTarget(c.target);
    EXPECT_EQ(t.kind, c.kind) << c.target;
    if (c.kind == TargetKind::Network) {
      ASSERT_TRUE(t.network) << c.target;
      EXPECT_EQ(t.network->address, c.address) << c.target;
    }
  }
}

TEST(PrintTarget, WhatTheShopSetUp) {
  const std::vector<std::string> saved = {" tcp://192.168.1.50 ", "EPSON TM-T20", "/dev/usb/lp0", ""};
  struct Case {
    const char* target;
    bool saved;
  };
  const Case cases[] = {
      {"tcp://192.168.1.50", true},     {"192.168.1.50", true},  {"192.168.1.50:9100", true},
      {"TCP://192.168.1.50:09100", true}, {"192.168.1.50:9101", false}, {"192.168.1.51", false},
      {"EPSON TM-T20", true},           {"epson tm-t20", false}, {"/dev/usb/lp0", true},
      {"/dev/usb/lp1", false},          {"", false},             {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSavedTarget(c.target, saved), c.saved) << c.target;

  struct Address {
    const char* text;
    bool shop;
  };
  const Address addresses[] = {
      {"127.0.0.1", true},     {"127.8.9.10", true},    {"10.1.2.3", true},       {"172.16.0.9", true},
      {"172.31.255.1", true},  {"172.32.0.1", false},   {"192.168.1.50", true},   {"169.254.3.4", true},
      {"8.8.8.8", false},      {"100.64.0.1", false},   {"0.0.0.0", false},       {"255.255.255.255", false},
      {"::1", true},           {"fe80::1", true},       {"fd12:3456::7", true},   {"2001:4860::8888", false},
      {"::ffff:192.168.1.9", true}, {"::ffff:8.8.8.8", false}, {"::", false},
  };
  for (const auto& a : addresses) {
    // sockaddr_storage has room for either family. Only IPv6 text contains a colon, which decides
    // how the address is filled in.
    sockaddr_storage storage{};
    if (std::string_view(a.text).find(':') == std::string_view::npos) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      ASSERT_EQ(::inet_pton(AF_INET, a.text, &v4->sin_addr), 1) << a.text;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      ASSERT_EQ(::inet_pton(AF_INET6, a.text, &v6->sin6_addr), 1) << a.text;
    }
    EXPECT_EQ(isShopAddress(reinterpret_cast<const sockaddr*>(&storage)), a.shop) << a.text;
  }
  EXPECT_TRUE(isPrinterPort(9100));
  EXPECT_TRUE(isPrinterPort(9109));
  EXPECT_FALSE(isPrinterPort(9110));
  EXPECT_FALSE(isPrinterPort(25));
}

// The order is the given target, then the variable, then the default. Text made of blanks alone
// counts as missing, and the chosen text is trimmed.
TEST(PrintTarget, ChoiceFallsBackToTheVariableThenTheDefault) {
  const auto byDefault = [] { return std::string("Default Printer"); };
  EXPECT_EQ(chooseTarget(" 10.0.0.5 ", "X", byDefault), "10.0.0.5");
  EXPECT_EQ(chooseTarget("   ", " /dev/usb/lp0 ", byDefault), "/dev/usb/lp0");
  EXPECT_EQ(chooseTarget(std::nullopt, "  ", byDefault), "Default Printer");
  EXPECT_THROW(chooseTarget(std::nullopt, std::nullopt,
                            []() -> std::string { throw platform::PrintQueueError("No default printer is set in the system."); }),
               platform::PrintQueueError);
}

TEST(PrintTarget, DocumentWriters) {
  // Either the first argument or the port can give a document writer away: "Generic" is caught by
  // NUL: alone, and the OneNote driver by its name, its port being empty.
  EXPECT_TRUE(isVirtualPrinter("Microsoft Print To PDF", "PORTPROMPT:"));
  EXPECT_TRUE(isVirtualPrinter("CUPS-PDF", "cups-pdf:/"));
  EXPECT_TRUE(isVirtualPrinter("Generic", "NUL:"));
  EXPECT_TRUE(isVirtualPrinter("Send To Microsoft OneNote 16 Driver", ""));
  EXPECT_FALSE(isVirtualPrinter("EPSON TM-T20II Receipt", "usb://EPSON/TM-T20II"));
  // The pulse goes after the job's bytes, and an empty job still yields the five bytes of the
  // pulse alone.
  EXPECT_EQ(withDrawerKick({}, true), (std::vector<std::uint8_t>{0x1B, 0x70, 0x00, 0x19, 0xFA}));
  EXPECT_EQ(withDrawerKick({7}, false), (std::vector<std::uint8_t>{7}));
}

// A queue double: a fixed printer list and the jobs it was given.
class QueueDouble : public platform::PrintQueue {
 public:
  std::vector<platform::QueuePrinter> printers;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> jobs;
  // Throws, so a test that falls through to the system default sees this error rather than a
  // printer.
  std::string defaultPrinterName() override { throw platform::PrintQueueError("No default printer is set in the system."); }
  std::vector<platform::QueuePrinter> listPrinters() override { return printers; }
  void printRawJob(const std::string& name, const std::vector<std::uint8_t>& bytes) override {
    jobs.emplace_back(name, bytes);
  }
};

using kestro::testing::TcpPrinter;

TEST(PrintReceipt, NetworkPrinterGetsTheBytesAndTheDrawerPulse) {
  QueueDouble queue;
  TcpPrinter printer(true);
  const json answer = printReceipt(queue, {27, 64, 'H', 'i', 10}, true, printer.target(), {printer.target()});
  EXPECT_EQ(answer, (json{{"ok", true}, {"device", printer.target()}}));
  // The length is given because the pulse contains a zero byte, at which a plain C string would
  // end: five bytes of job and five of pulse make 10.
  EXPECT_EQ(printer.received(), std::string("\x1B@Hi\n\x1Bp\x00\x19\xFA", 10));
}

TEST(PrintReceipt, APrinterThatNeverReadsEndsInTheSendLimit) {
  QueueDouble queue;
  TcpPrinter printer(false);
  PrintLimits limits;
  limits.send = std::chrono::milliseconds(300);
  // 64 MiB is far more than loopback socket buffers usually take, so with a peer that does not
  // read the send stalls and the 300 ms limit has to end it.
  const std::vector<std::uint8_t> big(64u << 20, 'x');
  try {
    printReceipt(queue, big, false, printer.target(), {printer.target()}, limits);
    FAIL() << "the send never stopped";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Printing to " + printer.target() + " failed: Connection timed out");
  }
}

TEST(PrintReceipt, UnreachablePrinterSaysWhatToCheck) {
  QueueDouble queue;
  // A port nobody listens on: bind one, then close it.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0, so bind picks a free port and getsockname reads it back. Once the socket is
  // closed, a connection to that port is refused at once, unless another program takes it in
  // between.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ::close(s);
  try {
    printReceipt(queue, {1}, false, target, {target});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot reach the printer at " + target +
                                         ": Connection refused. Check it is switched on and on the same Wi-Fi.");
  }
}

TEST(PrintReceipt, DevicePathsMustBeCharacterDevices) {
  QueueDouble queue;
  EXPECT_EQ(printReceipt(queue, {1, 2, 3}, true, "/dev/null", {"/dev/null"})["device"], "/dev/null");

  const auto file = std::filesystem::temp_directory_path() / ("kestro-not-a-printer-" + std::to_string(::getpid()));
  std::ofstream(file) << "the owner's notes";
  // For /tmp/x the second spelling is /dev/../tmp/x, which begins with /dev but leads to the same
  // file. Checking only how the path begins would let it through.
  for (const std::string& target : {file.string(), std::string("/dev/../") + file.string().substr(1)}) {
    try {
      printReceipt(queue, {1}, false, target, {target});
      FAIL() << target;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open printer at " + target +
                                           ": only a device under /dev can be a receipt printer");
    }
  }
  // Unchanged contents show that the refusal came before the file was truncated or written.
  std::ifstream in(file);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "the owner's notes");
  std::filesystem::remove(file);
  EXPECT_THROW(printReceipt(queue, {1}, false, "COM3", {"COM3"}), std::runtime_error);
}

TEST(PrintReceipt, PrinterNamesGoToTheQueue) {
  QueueDouble queue;
  queue.printers = {{"Receipts", true, "EPSON TM-T20", "usb://EPSON"}, {"PDF", false, "CUPS-PDF Printer", "cups-pdf:/"}};
  // Receipts is not saved, but the queue lists it, and that is enough.
  EXPECT_EQ(printReceipt(queue, {9}, true, "Receipts", {})["device"], "Receipts");
  ASSERT_EQ(queue.jobs.size(), 1u);
  EXPECT_EQ(queue.jobs[0].second, (std::vector<std::uint8_t>{9, 0x1B, 0x70, 0x00, 0x19, 0xFA}));
  try {
    // Being saved and listed does not help a document writer.
    printReceipt(queue, {9}, false, "PDF", {"PDF"});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "\"PDF\" is a document writer (CUPS-PDF Printer), not a thermal printer. Receipt codes sent to it "
              "produce a file that cannot be opened. Choose a thermal printer in Control Hub → Business Settings, or "
              "set it to None to use the system print dialog.");
  }
  // A saved name the list does not hold still goes to the queue, which decides; one neither saved
  // nor listed goes nowhere.
  printReceipt(queue, {1}, false, "Kitchen:9100", {"Kitchen:9100"});
  EXPECT_EQ(queue.jobs.back().first, "Kitchen:9100");
  const std::size_t jobs = queue.jobs.size();
  try {
    printReceipt(queue, {1}, false, "Office", {"Kitchen:9100"});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "\"Office\" is not a printer set up for this shop, so nothing was printed. Choose the receipt printer in "
              "Control Hub → Business Settings.");
  }
  EXPECT_EQ(queue.jobs.size(), jobs);
  // No target, no variable, no default printer.
  ::unsetenv("KESTRO_PRINTER");
  // The blank target and the unset variable leave only the queue's default, for which the double
  // throws.
  EXPECT_THROW(printReceipt(queue, {1}, false, "  ", {}), platform::PrintQueueError);
  // The machine's own printer, named outside the page, is the shop's.
  ::setenv("KESTRO_PRINTER", " Kitchen Pass ", 1);
  EXPECT_EQ(printReceipt(queue, {1}, false, std::nullopt, {})["device"], "Kitchen Pass");
  ::unsetenv("KESTRO_PRINTER");
  const json list = listPrinters(queue);
  EXPECT_EQ(list[1], (json{{"name", "PDF"}, {"is_default", false}, {"driver", "CUPS-PDF Printer"}, {"is_virtual", true}}));
}

}  // namespace
}  // namespace kestro::host

namespace kestro::host {
namespace {

TEST(PrintReceipt, AnUnreadableVariableIsNoTarget) {
  QueueDouble queue;
  ::setenv("KESTRO_PRINTER", "Till\xFF", 1);
  // The byte 0xFF never occurs in UTF-8, so the variable is ignored as if unset and the error is
  // the one from the default lookup.
  EXPECT_THROW(printReceipt(queue, {1}, false, std::nullopt, {}), platform::PrintQueueError);
  ::unsetenv("KESTRO_PRINTER");
}

}  // namespace
}  // namespace kestro::host

namespace kestro::host {
namespace {

// A listener on 127.0.0.1 that only records what arrives: it accepts nothing until asked, so a
// connection made before then is waiting in its queue.
class Recorder {
 public:
  // When bind or listen fails, port_ stays 0 and listening() is false, so callers check that
  // before use. The socket is non-blocking to let arrived() return at once when nobody has
  // connected.
  explicit Recorder(int port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Recorder() { ::close(fd_); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool listening() const { return port_ != 0; }
  int port() const { return port_; }
  // What the first connection waiting sent (the sender has closed it), or none when nobody
  // connected.
  std::optional<std::string> arrived() {
    // Takes one connection off the queue per call. A connection that sent nothing gives an empty
    // string, not none, so a bare connect is noticed too. On Linux the accepted socket does not
    // inherit the non-blocking mode, so the read loop waits for the sender to close; calling this
    // while the sender still holds the connection open would hang.
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return std::nullopt;
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(c, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(c);
    return got;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A listener on a printer's port (9100 to 9109), when one of them is free on this machine.
std::unique_ptr<Recorder> onAPrinterPort() {
  // Returns null when all ten ports are taken; callers then leave out the checks that need one.
  for (int port = 9100; port <= 9109; ++port) {
    auto r = std::make_unique<Recorder>(port);
    if (r->listening()) return r;
  }
  return nullptr;
}

// An empty result means print went through without an exception, which matches none of the
// expected sentences.
std::string refusal(const std::function<void()>& print) {
  try {
    print();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Quotes the target as it was given, scheme included, whereas notAPort names the parsed host and
// port.
std::string notSetUp(const std::string& target) {
  return "\"" + target +
         "\" is not a printer set up for this shop, so nothing was printed. Choose the receipt printer in Control "
         "Hub → Business Settings.";
}

std::string notAPort(const std::string& address) {
  return "Nothing was sent to " + address +
         ": it is not a printer's port. A network receipt printer listens on a port from 9100 to 9109; a printer on "
         "another port must be chosen in Control Hub → Business Settings.";
}

// Another service on this machine (mail, a database, anything listening on loopback) is not a
// printer, however the target names it, and a name the settings do not hold is never resolved.
TEST(PrintReceipt, NetworkTargetsTheShopNeverSetUpGetNothing) {
  QueueDouble queue;
  // The system picks this port; the test counts on it falling outside 9100 to 9109.
  Recorder service;
  ASSERT_TRUE(service.listening());
  const std::string port = std::to_string(service.port());
  struct Case {
    std::string target;
    std::vector<std::string> saved;
    std::string sentence;
  };
  std::vector<Case> cases = {
      {"127.0.0.1:" + port, {}, notAPort("127.0.0.1:" + port)},
      {"tcp://127.0.0.1:" + port, {"127.0.0.1"}, notAPort("127.0.0.1:" + port)},
      {"tcp://localhost:" + port, {}, notAPort("localhost:" + port)},
      // Saved or not, 0.0.0.0 reaches this machine's services: it is nobody's printer.
      {"tcp://0.0.0.0:" + port, {"tcp://0.0.0.0:" + port},
       "Nothing was sent to 0.0.0.0:" + port +
           ": it leads to 0.0.0.0, which is not on this shop's network. A network receipt printer must be on the same "
           "network as this till."},
  };
  std::unique_ptr<Recorder> printer = onAPrinterPort();
  if (printer) {
    const std::string printerPort = std::to_string(printer->port());
    // Here the port is a printer's, so the refusal is about the unsaved host name instead.
    cases.push_back({"tcp://localhost:" + printerPort, {}, notSetUp("tcp://localhost:" + printerPort)});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(refusal([&] { printReceipt(queue, {'H', 'i'}, true, c.target, c.saved); }), c.sentence) << c.target;
    // Asked after each row, so a connection is pinned to the target that made it.
    EXPECT_FALSE(service.arrived()) << c.target;
    if (printer) {
      EXPECT_FALSE(printer->arrived()) << c.target;
    }
  }
  EXPECT_TRUE(queue.jobs.empty());
  // The same service once the shop has saved it as its printer; a network printer on a
  // printer's port given by its address needs no saving.
  printReceipt(queue, {'H', 'i'}, false, "127.0.0.1:" + port, {"tcp://127.0.0.1:" + port});
  EXPECT_EQ(service.arrived().value_or("(nothing arrived)"), "Hi");
  if (printer) {
    printReceipt(queue, {'H', 'i'}, false, "127.0.0.1:" + std::to_string(printer->port()), {});
    EXPECT_EQ(printer->arrived().value_or("(nothing arrived)"), "Hi");
  }
}

// A terminal is never a printer: escape codes sent there land on somebody's screen.
TEST(PrintReceipt, TerminalsGetNothing) {
  QueueDouble queue;
  // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const int reader = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(reader, 0);

  struct Case {
    std::string target;
    std::vector<std::string> saved;
    std::string sentence;
  };
  // Whether the shop saved the target is decided first: the unsaved terminal gets the same
  // sentence as an unknown printer, and only a saved one gets as far as the terminal check.
  const Case cases[] = {
      {terminal, {}, notSetUp(terminal)},
      {terminal, {terminal}, "Cannot open printer at " + terminal + ": it is a terminal, not a printer"},
      {"/dev/tty", {"/dev/tty"}, "Cannot open printer at /dev/tty: it is a terminal, not a printer"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> title = {0x1B, ']', '0', ';', 'x', 0x07};  // sets a terminal's title
    EXPECT_EQ(refusal([&] { printReceipt(queue, title, true, c.target, c.saved); }), c.sentence) << c.target;
  }
  // Whatever reached the terminal would come out before this mark.
  ASSERT_EQ(::write(reader, "Z", 1), 1);
  char first = 0;
  // Bytes come out in the order they went in, so even one byte of a job would be read before the
  // mark.
  ASSERT_EQ(::read(master, &first, 1), 1);
  EXPECT_EQ(first, 'Z');
  ::close(reader);
  ::close(master);
}

TEST(PrintReceipt, NothingIsPrintedWhileNobodyIsLoggedIn) {
  testing::Host host;
  Recorder printer;
  ASSERT_TRUE(printer.listening());
  const std::string target = "127.0.0.1:" + std::to_string(printer.port());
  const json job = {{"bytes", {72, 105}}, {"openDrawer", true}, {"target", target}};
  // The refusal must come from the missing login, before the target is considered: nothing is
  // saved yet, but the sentence is not the one about a printer's port.
  auto [ok, answer] = host.call("print_receipt", job);
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "Log in first.");
  EXPECT_FALSE(printer.arrived());

  // The settings' printer, once somebody is logged in.
  host.app.session->set({.loggedIn = true, .savedPrinters = {target}});
  std::tie(ok, answer) = host.call("print_receipt", job);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(printer.arrived().value_or("(nothing arrived)"), std::string("Hi\x1Bp\x00\x19\xFA", 7));
  // Logged out again.
  host.app.session->set({.loggedIn = false, .savedPrinters = {target}});
  // The printer is still in savedPrinters, so only the logged-out state can cause this refusal.
  EXPECT_EQ(host.call("print_receipt", job).second, "Log in first.");
  EXPECT_FALSE(printer.arrived());
}

}  // namespace
}  // namespace kestro::host
