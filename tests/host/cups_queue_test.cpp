// The system queue on Linux against a private CUPS scheduler: the test starts its own cupsd
// (its own configuration folder, port and spool) with a raw queue whose backend writes each
// job to a file, prints through the queue with libcups, compares the bytes, and stops cupsd.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/printing/print_commands.h"
#include "tests/host/host_fixture.h"

namespace kestro::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Binds a loopback socket with port 0 so that the kernel picks the number, reads it back, and
// closes the socket so that cupsd can bind it. Nothing listens there afterwards, which the
// no-service test relies on.
int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// A connect that succeeds means something listens on the loopback port; SetUp polls this until
// cupsd is ready.
bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

void writeText(const fs::path& p, const std::string& text, fs::perms perms = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PrivateCups : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body but not TearDown, which then finds pid_ still -1
    // and stops nothing.
    ASSERT_TRUE(fs::exists("/usr/sbin/cupsd")) << "cupsd is missing: ./kestro installs the Debian package cups";
    root_ = dir_.path();
    for (const char* d : {"root", "spool", "cache", "state", "tmp", "log", "out", "bin", "bin/backend"}) {
      fs::create_directories(root_ / d);
      fs::permissions(root_ / d, fs::perms(0755));
    }
    fs::permissions(root_, fs::perms(0755));
    // ServerBin will point at this folder, so the installed daemon and filter programs are linked
    // in. The backend folder is a real one and holds only the script written below.
    fs::create_directory_symlink("/usr/lib/cups/daemon", root_ / "bin/daemon");
    fs::create_directory_symlink("/usr/lib/cups/filter", root_ / "bin/filter");
    // A backend owned by root and closed to others runs as root, so it may write the output.
    writeText(root_ / "bin/backend/kestrofile",
              "#!/bin/sh\n"
              "if [ $# -eq 0 ]; then echo 'direct kestrofile \"Unknown\" \"Kestro test file\"'; exit 0; fi\n"
              "out=\"${DEVICE_URI#kestrofile:}\"\n"
              "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi\n"
              "mv \"$out.part\" \"$out\"\n",
              fs::perms(0700));
    port_ = freePort();
    const std::string r = root_.string();
    writeText(root_ / "root/cups-files.conf",
              "ServerRoot " + r + "/root\nServerBin " + r + "/bin\nRequestRoot " + r + "/spool\nCacheDir " + r +
                  "/cache\nStateDir " + r + "/state\nTempDir " + r + "/tmp\nAccessLog " + r +
                  "/log/access_log\nErrorLog " + r + "/log/error_log\nPageLog " + r + "/log/page_log\n");
    writeText(root_ / "root/cupsd.conf",
              "Listen 127.0.0.1:" + std::to_string(port_) +
                  "\nLogLevel warn\nWebInterface No\nBrowsing Off\nDefaultAuthType None\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n</Policy>\n");
    pid_ = ::fork();
    if (pid_ == 0) {
      // With -f cupsd stays in the foreground, so pid_ is the scheduler itself and TearDown can
      // signal and reap it. execl returns only on failure, and then _exit ends the child before it
      // can run on as a second copy of the test.
      const std::string c = r + "/root/cupsd.conf", s = r + "/root/cups-files.conf";
      ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", c.c_str(), "-s", s.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid_, 0);
    // At most 200 pauses of 50 ms, about ten seconds, for cupsd to open its port.
    for (int i = 0; i < 200 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(accepts(port_)) << readAll(root_ / "log/error_log");
    server_ = "127.0.0.1:" + std::to_string(port_);
    // Points libcups in this process at the private scheduler; lpadmin is a process of its own and
    // gets the address through -h.
    cupsSetServer(server_.c_str());
    ippSetPort(port_);
    // After -p, -E enables the queue and lets it accept jobs. The backend cuts kestrofile: off the
    // device URI, and what is left is the output path that printed() watches.
    lpadmin("-p kestro-receipts -E -v kestrofile:" + (root_ / "out/receipt.bin").string());
    lpadmin("-d kestro-receipts");
  }

  void TearDown() override {
    cupsSetServer(nullptr);
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Waiting until cupsd has ended also means it no longer writes when dir_ is removed with the
      // fixture.
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  void lpadmin(const std::string& arguments) {
    const std::string command = "/usr/sbin/lpadmin -h " + server_ + " " + arguments + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The first job's output, once the backend has written it.
  std::string printed() {
    const fs::path out = root_ / "out/receipt.bin";
    // The backend writes to a .part file and renames it, so the file is complete once it exists.
    // After about ten seconds without one, the answer is an empty string.
    for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return readAll(out);
  }

  testing::TempDir dir_;
  fs::path root_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string server_;
};

TEST_F(PrivateCups, ARawJobReachesThePrinterUnchanged) {
  auto queue = platform::systemPrintQueue();
  EXPECT_EQ(queue->defaultPrinterName(), "kestro-receipts");
  const json listed = listPrinters(*queue);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "kestro-receipts");
  EXPECT_EQ(listed[0]["is_default"], true);
  EXPECT_EQ(listed[0]["is_virtual"], false);

  std::vector<std::uint8_t> bytes = {27, 64, 'K', 'e', 's', 't', 'r', 'o', 10, 0, 255, 29, 86, 0};
  const json answer = printReceipt(*queue, bytes, true, "kestro-receipts", {});
  EXPECT_EQ(answer["device"], "kestro-receipts");
  // The call with true adds five bytes: 14 sent and 5 added make 19. The length is spelled out
  // because the data holds zero bytes, at the first of which a plain literal would end after 9
  // characters.
  EXPECT_EQ(printed(), std::string("\x1B@Kestro\n\x00\xFF\x1DV\x00\x1Bp\x00\x19\xFA", 19));
}

TEST_F(PrivateCups, AnUnknownPrinterIsRefusedByTheQueue) {
  auto queue = platform::systemPrintQueue();
  try {
    // Saved in the settings, so the queue is asked all the same.
    printReceipt(*queue, {1}, false, "No Such Printer", {"No Such Printer"});
    FAIL();
  } catch (const platform::PrintQueueError& e) {
    // rfind with position 0 tests for a prefix; the reason after the colon is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open printer \"No Such Printer\": ", 0), 0u) << e.what();
  }
}

// No scheduler listens: the list says so, not the errno of the failed connection, and the job's
// sentence reads as one.
TEST(CupsQueue, NoPrintServiceIsSaidInPlainWords) {
  const std::string server = "127.0.0.1:" + std::to_string(freePort());
  cupsSetServer(server.c_str());
  auto queue = platform::systemPrintQueue();
  try {
    queue->listPrinters();
    // Does not return, unlike FAIL, so the job is tried too and the server setting is put back at
    // the end.
    ADD_FAILURE() << "the list answered without a print service";
  } catch (const platform::PrintQueueError& e) {
    EXPECT_STREQ(e.what(), "Could not list printers: no print service (CUPS) answers on this machine");
  }
  try {
    printReceipt(*queue, {1}, false, "kestro-receipts", {"kestro-receipts"});
    ADD_FAILURE() << "the job was taken without a print service";
  } catch (const platform::PrintQueueError& e) {
    const std::string said = e.what();
    EXPECT_EQ(said.rfind("Cannot open printer \"kestro-receipts\": ", 0), 0u) << said;
    // Two full stops in a row would mean that the reason's own was kept and another added.
    EXPECT_EQ(said.find(".."), std::string::npos) << said;
  }
  cupsSetServer(nullptr);
}

}  // namespace
}  // namespace kestro::host
