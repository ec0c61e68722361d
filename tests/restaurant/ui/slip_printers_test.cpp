// The slips of a send reach a kitchen and a bar printer, raw TCP listeners on 127.0.0.1, byte for
// byte, each its own; with the bar's printer gone and its print dialog refused too, the sentence
// says the bar's slip printed nowhere, and the reprint brings that round to the printer once it
// is back, leaving the plates' sent times as they were. The test sends the jobs as the page does.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "app/state/saved_printers.h"
#include "tests/peers/tcp_printer.h"
#include "tests/restaurant/ui/kitchen_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Sends the bytes to "127.0.0.1:<port>" as a receipt printer takes them; false when nothing listens.
bool sendRaw(const std::string& target, const std::vector<std::uint8_t>& bytes) {
  const int port = std::stoi(target.substr(target.find(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  std::size_t done = 0;
  while (sent && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    sent = n > 0;
    if (sent) done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return sent;
}

class SlipPrintersTest : public KitchenTest {
 protected:
  json view(const std::string& name, const json& args) {
    const state::View* v = store->catalogue().viewQuery("view." + name);
    EXPECT_NE(v, nullptr);
    return v ? (*v)(*store->state(), args) : json();
  }
  // Prints each job as the page does; a job that cannot reach its printer goes to a print
  // dialog that is refused as well. The sentence C++ makes of the results.
  std::string print(const json& jobs) {
    json results = json::array();
    for (const auto& j : jobs) {
      const bool printed = sendRaw(j["target"], j["bytes"].get<std::vector<std::uint8_t>>());
      results.push_back({{"station", j["station"]}, {"printed", printed}, {"dialogFailed", !printed}});
    }
    return view("kitchenSlipOutcome", {{"results", results}})["text"];
  }
  static std::string text(const json& job) {
    const auto b = job["bytes"].get<std::vector<std::uint8_t>>();
    return std::string(b.begin(), b.end());
  }
};

TEST_F(SlipPrintersTest, EachStationGetsItsOwnSlipAndOneThatPrintedNowhereComesAgainOnceItsPrinterIsBack) {
  TcpPrinter kitchen(true);
  auto bar = std::make_unique<TcpPrinter>(true);
  const int barPort = bar->port();
  ASSERT_EQ(act("saveStation", json::array({{{"name", "Kitchen"}, {"printer", kitchen.target()}}}))["ok"], true);
  ASSERT_EQ(act("saveStation", json::array({{{"name", "Bar"}, {"printer", bar->target()}, {"categories", {"Drinks"}}}}))["ok"],
            true);
  // The host sends to the stations' printers as to the receipt printer the settings name.
  EXPECT_EQ(store->state()->loaded().slots.get(state::SAVED_PRINTERS),
            (std::vector<std::string>{kitchen.target(), bar->target()}));
  menu("tea", "Tea", 150);
  data::Product tea = *repo.productById("tea");
  tea.category = "Drinks";
  repo.updateProduct(tea);
  store->reloadContext();
  const json table = act("saveTable", json::array({{{"name", "4"}}}));
  const std::string order = act("openOrder", json::array({{{"kind", "table"}, {"tableId", table["id"]}, {"covers", 3}}}))["id"];
  act("addToOrder", json::array({order, {{"productId", "stew"}, {"qtyMilli", 1000}}}));
  act("addToOrder", json::array({order, {{"productId", "tea"}, {"qtyMilli", 1000}}}));

  const json first = act("sendOrder", json::array({order}))["slips"];
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(print(first), "Sent. Printed at Kitchen and Bar.");
  EXPECT_EQ(kitchen.received(), text(first[0]));
  EXPECT_EQ(bar->received(), text(first[1]));
  EXPECT_NE(text(first[0]).find("KITCHEN ORDER"), std::string::npos);
  EXPECT_NE(text(first[1]).find("1 x Tea"), std::string::npos);
  EXPECT_EQ(text(first[0]).find("Tea"), std::string::npos);

  // The bar's printer is off: its slip reaches nothing, and the dialog is refused as well.
  bar.reset();
  clock.set("2026-03-05T08:05:00.000Z");
  act("addToOrder", json::array({order, {{"productId", "tea"}, {"qtyMilli", 2000}}}));
  const json second = act("sendOrder", json::array({order}))["slips"];
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(print(second),
            "Sent. Bar: its slip could not be printed at all. Use Print the last kitchen slip again once its printer is "
            "back.");
  const auto sentTimes = [&] {
    std::vector<std::string> out;
    for (const auto& r : t.db().query("SELECT sent_at FROM order_line ORDER BY sort")) out.push_back(r.text("sent_at"));
    return out;
  };
  const std::vector<std::string> before = sentTimes();

  // Back on, the reprint brings round 2 to it, and nothing is sent to the kitchen again.
  TcpPrinter back(true, barPort);
  const json again = view("reprintKitchenSlip", {{"orderId", order}})["jobs"];
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(view("kitchenSlipOutcome", {{"results", {{{"station", "Bar"}, {"printed", sendRaw(again[0]["target"],
                                            again[0]["bytes"].get<std::vector<std::uint8_t>>())}}}}, {"as", "again"}})["text"],
            "Again: Sent. Printed at Bar.");
  const std::string reprinted = back.received();
  EXPECT_EQ(reprinted, text(second[0]));
  EXPECT_NE(reprinted.find("Order 1, round 2"), std::string::npos);
  EXPECT_NE(reprinted.find("2 x Tea"), std::string::npos);
  EXPECT_EQ(sentTimes(), before);
  EXPECT_EQ(act("sendOrder", json::array({order}))["error"], "Nothing new to send.");
}

}  // namespace
}  // namespace kestro::testing
