// A void of a fiscalised sale end to end: the sale and the credit note the void issues both
// reach the gateway double over mutual TLS, and the day closed after them declares counters
// that net to zero.
#include <gtest/gtest.h>

#include "app/fiscal/ui/fiscal_module.h"
#include "app/sales/ui/sales_module.h"
#include "app/sales/cart_line.h"
#include "app/sales/ui/checkout_actions.h"
#include "app/sales/ui/corrections_actions.h"
#include "app/books/accounting_service.h"
#include "app/stock/stock_layers.h"
#include "host/http/net_commands.h"
#include "tests/host_net/net_test_support.h"
#include "tests/peers/gateway_double.h"
#include "tests/state/store_fixture.h"
#include "app/sales/ui/till_sale.h"

namespace kestro::state {
namespace {

using nlohmann::json;

// Sells and voids through the real checkout and void actions, then checks the two documents and
// the day's declaration as the gateway double received them. SetUp prepares accounts, registers
// the till and opens a shift both in the database and in the store's state. Checkout and void
// queue their documents, submitFiscalQueue sends them, and closeFiscalDayWithShift declares the
// counters that sumOf() adds up. The steps must run in that order, since the void needs the sale's
// id and the credit note refers to the invoice.
class FiscalVoidTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    books::AccountingService(t.db()).ensureChartOfAccounts("biz");
    t.db().run("UPDATE till SET device_private_key = NULL, device_certificate = NULL");
    StoreOptions o;
    o.catalogue = catalogue();
    o.clock = &clock;
    // Follow-up work is thrown away here, so the confirmation of a close does not run. The test
    // can rely only on what the close call itself sends.
    o.schedule = [](std::int64_t, std::function<void()>) {};
    o.host = std::make_shared<port::CommandPort>(invoke);
    store = std::make_unique<Store>(std::move(o));
    store->setState([&](StoreState& s) {
      s.ctx = counterCtx;
      s.ready = true;
    });
    store->reloadContext();
    logIn(*store, "owner");
    t.db().run("UPDATE business SET tin = '2000123456'");  // the taxpayer the double holds the key for
    call("saveFiscalDevice",
         json::array({json{{"deviceId", 321}, {"serial", "SN-001"}, {"baseUrl", gateway.baseUrl()}}}));
    call("generateDeviceKey");
    ASSERT_EQ(call("registerFiscalDevice", "ACT-0321-KEY")["ok"], true);
    repo.openShift(data::ShiftToOpen{"shift-1", "till", "owner", base::toIsoInstant(clock.now()), 0});
    // Opening the shift in the database does not put it into the store built above, so the state
    // is given the same shift id by hand.
    store->setState([](StoreState& s) { s.shift = ShiftInStore{"shift-1", "", 0}; });
  }

  std::vector<const state::Module*> modules() override {
    auto list = StoreTest::modules();
    add(list, fiscal::fiscalModule());
    // Checkout and voidSale are sales actions, so this fixture needs the sales module as well as
    // the fiscal one.
    add(list, sales::salesModule());
    return list;
  }

  json call(const std::string& action, json args = json::array()) { return store->call(action, std::move(args)); }

  std::string sell(std::int64_t price, std::int64_t qtyMilli) {
    data::Product p = addProduct("p1", "Bread", price);
    stock::StockLayerService layers(t.db());
    layers.receiveLayer(p.id, "branch", 100000, 40, "fifo");
    layers.syncQuantity(p.id, "branch");
    // The product and its stock were written past the store, so its context is loaded again before
    // the cart is filled.
    store->reloadContext();
    sales::CartLine line;
    line.product = p;
    line.quantityMilli = qtyMilli;
    line.unitPrice = price;
    // The cart is replaced by this one line. The inner parameter t is the till's sale and hides
    // the fixture's member of the same name.
    store->setState([&](StoreState& s) { sales::editTillSale(s, [&](sales::TillSale& t) { t.cart = {line}; }); });
    // Quantity is in thousandths: 1150 * 2000 / 1000 = 2300 cents for two loaves. The division
    // drops fractions of a cent, so other prices and quantities should be chosen to come out
    // whole.
    const std::int64_t total = price * qtyMilli / 1000;
    // The outer array is the argument list and its one element is the list of payments. The single
    // cash payment covers the total exactly.
    const json sale = call("checkout", json::array({json::array({{{"method", "cash"},
                                                                   {"channel", "manual"},
                                                                   {"amount", total},
                                                                   {"currency", "USD"},
                                                                   {"reference", nullptr}}})}));
    return sale["sale"]["id"];
  }

  // Adds up the counters whose type is in the list, in whole cents. It returns 0 when no counter
  // matches, so a zero result alone does not show that a counter was sent.
  static std::int64_t sumOf(const json& counters, std::initializer_list<std::string_view> types) {
    std::int64_t sum = 0;
    for (const auto& c : counters) {
      for (auto type : types) {
        if (c["fiscalCounterType"] == type) {
          // Rounding is needed because the values are decimal fractions: 1.15 * 100 comes out just
          // under 115 in a double, and a plain cast would make it 114. Whole cents also let the
          // sums be compared with zero exactly.
          sum += static_cast<std::int64_t>(std::llround(c["fiscalCounterValue"].get<double>() * 100));
        }
      }
    }
    return sum;
  }

  testing::ScopedEnvironment env;
  peers::GatewayDouble gateway;
  host::SecretStore secrets{t.folder() / "user"};
  port::HostCommand invoke = host::net_command_invoker(secrets, testing::trusting(gateway));
};

TEST_F(FiscalVoidTest, BothDocumentsReachTheGatewayAndTheDaysCountersNetToZero) {
  const std::string saleId = sell(1150, 2000);
  const json voided = call("voidSale", json::array({saleId, testing::OWNER_PIN, "Wrong item rung up"}));
  ASSERT_EQ(voided["ok"], true) << voided.dump();
  // The void can be accepted without this proving that a credit note exists, so the id is checked
  // separately.
  ASSERT_TRUE(voided["creditNoteId"].is_string());

  const json run = call("submitFiscalQueue");
  // Two documents in one run: neither checkout nor the void had sent its own, they had just queued
  // them.
  EXPECT_EQ(run["submitted"], 2) << run.dump();
  const auto submitted = gateway.requestsFor("SubmitReceipt");
  ASSERT_EQ(submitted.size(), 2u);
  const json invoice = submitted[0].json()["receipt"];
  const json note = submitted[1].json()["receipt"];
  EXPECT_EQ(invoice["receiptType"], "FiscalInvoice");
  EXPECT_EQ(note["receiptType"], "CreditNote");
  EXPECT_DOUBLE_EQ(invoice["receiptTotal"].get<double>(), 23.0);
  // A credit note carries its total as a negative amount, 2300 cents becoming -23.00. This sign is
  // what lets the day's counters cancel out.
  EXPECT_DOUBLE_EQ(note["receiptTotal"].get<double>(), -23.0);
  EXPECT_EQ(note["creditDebitNote"]["receiptGlobalNo"], invoice["receiptGlobalNo"]);
  EXPECT_EQ(note["receiptNotes"], "Wrong item rung up");
  // The credit note takes the next place in the same chain as the invoice, so it must hold the
  // invoice's hash as well as its number.
  EXPECT_EQ(note["previousReceiptHash"], invoice["receiptDeviceSignature"]["hash"]);

  // The day closed after them declares what was sold and what was credited, netting to nothing.
  const json closed = call("closeFiscalDayWithShift", "shift-1");
  EXPECT_NE(closed["state"], "nothing") << closed.dump();
  const auto closeDays = gateway.requestsFor("CloseDay");
  ASSERT_EQ(closeDays.size(), 1u);
  const json counters = closeDays[0].json()["fiscalDayCounters"];
  // Guards the checks that follow. Without a sale counter that is not zero, an empty declaration
  // would also net to nothing and pass.
  EXPECT_NE(sumOf(counters, {"SaleByTax"}), 0) << counters.dump();
  EXPECT_EQ(sumOf(counters, {"SaleByTax", "CreditNoteByTax"}), 0) << counters.dump();
  EXPECT_EQ(sumOf(counters, {"SaleTaxByTax", "CreditNoteTaxByTax"}), 0) << counters.dump();
  // Cash taken and cash given back fall under one counter type, so it has to balance by itself.
  // Sales and credit notes have separate types and are added in pairs.
  EXPECT_EQ(sumOf(counters, {"BalanceByMoneyType"}), 0) << counters.dump();
  // The credit note counts as a receipt of the day, so the counter is 2 although the amounts
  // cancel.
  EXPECT_EQ(closeDays[0].json()["receiptCounter"], 2);
}

}  // namespace
}  // namespace kestro::state
