// print_receipt's targets, the drawer pulse, and the bytes a printer on 127.0.0.1 receives.
#include <arpa/inet.h>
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
#include <thread>

#include "host/printing/print_commands.h"
#include "host/printing/print_target.h"

namespace kestro::host {
namespace {

using nlohmann::json;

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
  EXPECT_TRUE(isVirtualPrinter("Microsoft Print To PDF", "PORTPROMPT:"));
  EXPECT_TRUE(isVirtualPrinter("CUPS-PDF", "cups-pdf:/"));
  EXPECT_TRUE(isVirtualPrinter("Generic", "NUL:"));
  EXPECT_TRUE(isVirtualPrinter("Send To Microsoft OneNote 16 Driver", ""));
  EXPECT_FALSE(isVirtualPrinter("EPSON TM-T20II Receipt", "usb://EPSON/TM-T20II"));
  EXPECT_EQ(withDrawerKick({}, true), (std::vector<std::uint8_t>{0x1B, 0x70, 0x00, 0x19, 0xFA}));
  EXPECT_EQ(withDrawerKick({7}, false), (std::vector<std::uint8_t>{7}));
}

// A queue double: a fixed printer list and the jobs it was given.
class QueueDouble : public platform::PrintQueue {
 public:
  std::vector<platform::QueuePrinter> printers;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> jobs;
  std::string defaultPrinterName() override { throw platform::PrintQueueError("No default printer is set in the system."); }
  std::vector<platform::QueuePrinter> listPrinters() override { return printers; }
  void printRawJob(const std::string& name, const std::vector<std::uint8_t>& bytes) override {
    jobs.emplace_back(name, bytes);
  }
};

// A printer on 127.0.0.1: accepts one connection and keeps what it reads (or never reads).
class TcpPrinter {
 public:
  explicit TcpPrinter(bool reads) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (!reads) {
      int small = 4096;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, reads] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (reads) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(c, buf, sizeof buf)) > 0) received_.append(buf, static_cast<std::size_t>(n));
      } else {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ::close(c);
    });
  }
  ~TcpPrinter() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string received() {
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::string received_;
  std::thread thread_;
};

TEST(PrintReceipt, NetworkPrinterGetsTheBytesAndTheDrawerPulse) {
  QueueDouble queue;
  TcpPrinter printer(true);
  const json answer = printReceipt(queue, {27, 64, 'H', 'i', 10}, true, printer.target());
  EXPECT_EQ(answer, (json{{"ok", true}, {"device", printer.target()}}));
  EXPECT_EQ(printer.received(), std::string("\x1B@Hi\n\x1Bp\x00\x19\xFA", 10));
}

TEST(PrintReceipt, APrinterThatNeverReadsEndsInTheSendLimit) {
  QueueDouble queue;
  TcpPrinter printer(false);
  PrintLimits limits;
  limits.send = std::chrono::milliseconds(300);
  const std::vector<std::uint8_t> big(64u << 20, 'x');
  try {
    printReceipt(queue, big, false, printer.target(), limits);
    FAIL() << "the send never stopped";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Printing to " + printer.target() + " failed: Connection timed out");
  }
}

TEST(PrintReceipt, UnreachablePrinterSaysWhatToCheck) {
  QueueDouble queue;
  // A port nobody listens on: bind one, then close it.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ::close(s);
  try {
    printReceipt(queue, {1}, false, target);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot reach the printer at " + target +
                                         ": Connection refused. Check it is switched on and on the same Wi-Fi.");
  }
}

TEST(PrintReceipt, DevicePathsMustBeCharacterDevices) {
  QueueDouble queue;
  EXPECT_EQ(printReceipt(queue, {1, 2, 3}, true, "/dev/null")["device"], "/dev/null");

  const auto file = std::filesystem::temp_directory_path() / ("kestro-not-a-printer-" + std::to_string(::getpid()));
  std::ofstream(file) << "the owner's notes";
  for (const std::string& target : {file.string(), std::string("/dev/../") + file.string().substr(1)}) {
    try {
      printReceipt(queue, {1}, false, target);
      FAIL() << target;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open printer at " + target +
                                           ": only a device under /dev can be a receipt printer");
    }
  }
  std::ifstream in(file);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "the owner's notes");
  std::filesystem::remove(file);
  EXPECT_THROW(printReceipt(queue, {1}, false, "COM3"), std::runtime_error);
}

TEST(PrintReceipt, PrinterNamesGoToTheQueue) {
  QueueDouble queue;
  queue.printers = {{"Receipts", true, "EPSON TM-T20", "usb://EPSON"}, {"PDF", false, "CUPS-PDF Printer", "cups-pdf:/"}};
  EXPECT_EQ(printReceipt(queue, {9}, true, "Receipts")["device"], "Receipts");
  ASSERT_EQ(queue.jobs.size(), 1u);
  EXPECT_EQ(queue.jobs[0].second, (std::vector<std::uint8_t>{9, 0x1B, 0x70, 0x00, 0x19, 0xFA}));
  try {
    printReceipt(queue, {9}, false, "PDF");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "\"PDF\" is a document writer (CUPS-PDF Printer), not a thermal printer. Receipt codes sent to it "
              "produce a file that cannot be opened. Choose a thermal printer in Manage → Business Settings, or set "
              "it to None to use the system print dialog.");
  }
  // A name the list does not hold still goes to the queue, which decides.
  printReceipt(queue, {1}, false, "Kitchen:9100");
  EXPECT_EQ(queue.jobs.back().first, "Kitchen:9100");
  // No target, no variable, no default printer.
  ::unsetenv("KESTRO_PRINTER");
  EXPECT_THROW(printReceipt(queue, {1}, false, "  "), platform::PrintQueueError);
  ::setenv("KESTRO_PRINTER", " Receipts ", 1);
  EXPECT_EQ(printReceipt(queue, {1}, false, std::nullopt)["device"], "Receipts");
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
  EXPECT_THROW(printReceipt(queue, {1}, false, std::nullopt), platform::PrintQueueError);
  ::unsetenv("KESTRO_PRINTER");
}

}  // namespace
}  // namespace kestro::host
