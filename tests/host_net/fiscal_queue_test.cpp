// The fiscal submission queue end to end: the store's actions over the host's real HTTPS
// commands, with mutual TLS to the gateway double on loopback, on a clock and a scheduler the
// test drives.
#include <gtest/gtest.h>

#include "app/fiscal/ui/fiscal_module.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/receipt.h"
#include "host/http/net_commands.h"
#include "tests/host_net/net_test_support.h"
#include "tests/peers/gateway_double.h"
#include "tests/state/store_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

// Drives the fiscal submission queue through store actions and checks three places against each
// other: the requests the gateway double received, the rows in the test database and the notes
// kept on the shift. SetUp registers the till, sell() signs and queues a document for a made-up
// sale, and submitFiscalQueue or closeFiscalDayWithShift then sends what is waiting. The clock and
// the list of scheduled tasks are shared with the store, so follow-up work runs when a test calls
// runScheduled(). Tests that change the till row with SQL call reloadContext() afterwards, because
// the store works from a loaded copy.
class FiscalQueueTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Clearing the key and certificate makes the till start unregistered, so the ones used below
    // come from the calls to the gateway double further down.
    t.db().run("UPDATE till SET device_private_key = NULL, device_certificate = NULL");
    StoreOptions o;
    o.catalogue = catalogue();
    o.clock = &clock;
    // The callback is stored with its delay instead of being run. A test can therefore look at the
    // state between a call and its follow-up, and no real waiting takes place.
    o.schedule = [this](std::int64_t delayMs, std::function<void()> fn) {
      scheduled.emplace_back(delayMs, std::move(fn));
    };
    o.host = std::make_shared<port::CommandPort>(invoke);
    store = std::make_unique<Store>(std::move(o));
    store->setState([&](StoreState& s) {
      s.ctx = counterCtx;
      s.ready = true;
    });
    store->reloadContext();
    logIn(*store, "owner");
    t.db().run("UPDATE business SET tin = '2000123456'");  // the taxpayer the double holds the key for
    // A till registered with the gateway: its key, and a certificate the double issued.
    call("saveFiscalDevice",
         json::array({json{{"deviceId", 321}, {"serial", "SN-001"}, {"baseUrl", gateway.baseUrl()}}}));
    // The order matters: the device's identity is saved first, then its key is made, then the key
    // is registered. The certificate's common name is built from that identity, as in
    // ZIMRA-SN-001-0000000321 for serial SN-001 and device 321.
    call("generateDeviceKey");
    const json registered = call("registerFiscalDevice", "ACT-0321-KEY");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a broken registration is
    // reported here, with the answer, and not as a string of odd failures later.
    ASSERT_EQ(registered["ok"], true) << registered.dump();
    repo.openShift(data::ShiftToOpen{"shift-1", "till", "owner", "2026-03-05T08:00:00.000Z", 0});
  }

  std::vector<const state::Module*> modules() override {
    auto list = StoreTest::modules();
    add(list, fiscal::fiscalModule());
    return list;
  }

  json call(const std::string& action, json args = json::array()) { return store->call(action, std::move(args)); }

  // A sale's fiscal document, as checkout records it.
  fiscal::FiscalReceiptRecord sell(std::int64_t cents) {
    // GoogleTest builds a new fixture for each test, so the ids start again at sale-1 every time.
    const std::string saleId = "sale-" + std::to_string(++sales);
    // The sale row carries just the grand total, with subtotal and VAT left at 0. The fiscal
    // document below is built from cents and does not read its amounts back from this row.
    t.db().run("INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
               "vat_total, grand_total) VALUES (?1, 'biz', 'branch', 'till', 'owner', ?2, 'USD', 0, 0, ?3)",
               {saleId, base::toIsoInstant(clock.now()), cents});
    // The service reads the same test clock as the store, converted from milliseconds, so document
    // times and queue times cannot drift apart.
    fiscal::FiscalService fiscal(t.db(), [this] { return fiscal::TimePoint(std::chrono::milliseconds(clock.now())); });
    const auto st = store->state();
    fiscal::FiscalEnqueueRequest r;
    r.businessId = "biz";
    r.tillId = "till";
    r.saleId = saleId;
    // Device id and signing key are both taken from the store's loaded state. The till must be
    // registered before sell() is called.
    r.deviceId = st->loaded().till->till.fiscalDeviceId;
    r.fiscalDay = fiscal.ensureOpenDay("biz", "till");
    r.currency = "USD";
    r.totalCents = cents;
    r.occurredAt = fiscal::TimePoint(std::chrono::milliseconds(clock.now()));
    // The tax groups have to be built before the lines, because the line below copies its taxId
    // from the first group.
    r.taxes = fiscal::receiptTaxGroups({{1550, "standard", 0, cents}}, {});
    // Quantities are in thousandths, so 1000 is one loaf and the unit price works out to the full
    // amount. Line total, payment and receipt total are then the same number of cents.
    r.lines = {fiscal::ReceiptLine{"Sale", 1, std::nullopt, "Bread", fiscal::exactUnitPrice(cents, 1000), 1000, cents,
                                   1550, r.taxes[0].taxId}};
    r.payments = {fiscal::ReceiptPayment{fiscal::MoneyType::Cash, cents}};
    r.privateKey = st->loaded().slots.get(fiscal::SIGNING_KEY);
    // The minute is added after occurredAt was set and before the document is queued. Successive
    // sales are thus stamped a minute apart, and each is queued at a clock time later than its
    // own.
    clock.advance(60'000);
    return fiscal.enqueue(r);
  }

  std::vector<json> receiptsAtGateway() {
    std::vector<json> out;
    for (const auto& r : gateway.requestsFor("SubmitReceipt")) out.push_back(r.json()["receipt"]);
    return out;
  }
  // The row is dereferenced without a check, so the id must belong to a document that sell()
  // returned.
  std::string statusOf(const std::string& id) {
    return t.db().queryOne("SELECT status AS v FROM fiscal_receipt WHERE id = ?1", {id})->text("v");
  }
  // Reads the closing note of shift-1 and no other shift. A shift without details is parsed as an
  // empty object, which gives a null note that fails a comparison instead of throwing.
  json zNote() {
    const auto row = t.db().queryOne("SELECT z_detail_json AS v FROM shift_report WHERE id = 'shift-1'");
    return json::parse(row->optText("v").value_or("{}"))["fiscalClose"];
  }
  void runScheduled() {
    // The list is taken over before the tasks run, so a task that schedules another adds it to the
    // fresh list and it waits for the next call. That is what lets a test check that nothing
    // further was scheduled.
    auto tasks = std::move(scheduled);
    scheduled.clear();
    for (auto& [delay, fn] : tasks) {
      EXPECT_EQ(delay, 4000);
      // The clock moves by the task's own delay before the task runs, so the code under test sees
      // that the 4000 ms have passed. With several tasks the delays add up.
      clock.advance(delay);
      fn();
    }
  }

  testing::ScopedEnvironment env;
  peers::GatewayDouble gateway;
  host::SecretStore secrets{t.folder() / "user"};
  // Members are initialised in the order they are declared, and the invoker is built from the
  // secret store and the gateway, so both must stay above it.
  port::HostCommand invoke = host::net_command_invoker(secrets, testing::trusting(gateway));
  std::vector<std::pair<std::int64_t, std::function<void()>>> scheduled;
  int sales = 0;
};

TEST_F(FiscalQueueTest, ThreeSalesGoToTheGatewayChainedAndTheDayClosesWithTheShift) {
  const auto a = sell(1000);
  const auto b = sell(450);
  const auto c = sell(99);

  const json run = call("submitFiscalQueue");
  EXPECT_EQ(run["submitted"], 3) << run.dump();
  EXPECT_EQ(run["daysOpened"], 1);
  EXPECT_EQ(run["offline"], false);

  const auto held = receiptsAtGateway();
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(gateway.requestsFor("SubmitReceipt")[0].clientCommonName, "ZIMRA-SN-001-0000000321");
  // The first receipt has no predecessor, so the field must be left out altogether. From the
  // second one on, the loop checks that it holds the hash of the receipt before.
  EXPECT_FALSE(held[0].contains("previousReceiptHash"));
  for (std::size_t i = 0; i < held.size(); ++i) {
    // Both numbers start at 1 on this newly registered till and its first day, so the receipt at
    // index 2 has global number 3 and counter 3.
    EXPECT_EQ(held[i]["receiptGlobalNo"], i + 1);
    EXPECT_EQ(held[i]["receiptCounter"], i + 1);
    if (i > 0) {
      EXPECT_EQ(held[i]["previousReceiptHash"], held[i - 1]["receiptDeviceSignature"]["hash"]);
    }
  }
  // The hash was fixed when the sale was queued, before anything was sent. Finding the same value
  // at the gateway shows that submission sends the document as it was signed.
  EXPECT_EQ(held[2]["receiptDeviceSignature"]["hash"], *c.receiptHash);
  for (const auto& doc : {a, b, c}) EXPECT_EQ(statusOf(doc.id), "accepted");

  // The last shift closes: the day is declared, sent, and confirmed by the follow-up run.
  const json closed = call("closeFiscalDayWithShift", "shift-1");
  // At this point the declaration has been delivered but not confirmed. The note on the shift says
  // the same until the follow-up run replaces it.
  EXPECT_EQ(closed["state"], "sent") << closed.dump();
  EXPECT_EQ(closed["line"],
            "Fiscal day 1 closed and sent to ZIMRA, which is reconciling it. The till checks again by itself.");
  const auto closeDays = gateway.requestsFor("CloseDay");
  ASSERT_EQ(closeDays.size(), 1u);
  // The declared counter is that of the day's last receipt, here 3 for three sales.
  EXPECT_EQ(closeDays[0].json()["receiptCounter"], 3);
  EXPECT_EQ(closeDays[0].json()["fiscalDayNo"], 1);
  EXPECT_EQ(zNote()["state"], "sent");

  ASSERT_EQ(scheduled.size(), 1u);  // the follow-up waits on the scheduler, not in the call
  runScheduled();
  EXPECT_TRUE(scheduled.empty());
  EXPECT_EQ(zNote()["line"], "Fiscal day 1 closed with ZIMRA.");
  // The query needs no condition because this test has a single fiscal day.
  EXPECT_EQ(t.db().queryOne("SELECT close_confirmed AS n FROM fiscal_day")->integer("n"), 1);

  // Every run was audited as its own operation, the close once.
  std::vector<std::string> details;
  for (const auto& row : auditRows()) {
    if (row.action == "submitFiscalQueue" || row.action == "closeFiscalDayWithShift") details.push_back(row.detail);
  }
  // Order and number both count. The close's own entry comes fourth, after two submission runs
  // recorded during the call, and the follow-up's run comes last. This is why the text about one
  // day closed appears twice for the same day.
  EXPECT_EQ(details, (std::vector<std::string>{
                         "FDMS submission: 3 accepted, 0 failed, 1 day(s) opened",
                         "FDMS submission: 0 accepted, 0 failed",
                         "FDMS submission: 0 accepted, 0 failed, 1 day(s) closed",
                         "Fiscal day 1 closed and sent to ZIMRA, which is reconciling it. The till checks again by "
                         "itself.",
                         "FDMS submission: 0 accepted, 0 failed, 1 day(s) closed",
                     }));
}

TEST_F(FiscalQueueTest, AGatewayDownAllDayLosesNothingAndGetsEverythingInOrderWhenItReturns) {
  const std::string down = "https://127.0.0.1:" + std::to_string(testing::closedPort());
  t.db().run("UPDATE till SET fdms_base_url = ?1", {down});
  // The address was written straight to the row, so the store has to reload before it will try the
  // dead port.
  store->reloadContext();

  std::vector<fiscal::FiscalReceiptRecord> docs;
  for (std::int64_t cents : {1000, 450, 99, 1250}) {
    docs.push_back(sell(cents));
    const json run = call("submitFiscalQueue");
    // Being unreachable is reported as offline, and the run still returns normally. Together with
    // the minute in sell(), each round moves the clock on by eleven minutes.
    EXPECT_EQ(run["offline"], true) << run.dump();
    clock.advance(10 * 60'000);
  }
  for (const auto& d : docs) EXPECT_NE(statusOf(d.id), "accepted");

  // The last shift closes while the gateway is still unreachable: the day stays open.
  const json kept = call("closeFiscalDayWithShift", "shift-1");
  EXPECT_EQ(kept["state"], "kept_open") << kept.dump();
  EXPECT_EQ(kept["waiting"], 4);
  EXPECT_EQ(kept["line"],
            "Fiscal day 1 kept open: 4 receipts are still waiting. There is no connection to ZIMRA. Close the day once "
            "the till is online again; nothing is lost while it waits.");
  // No declaration went out, so there is nothing to check on later and no follow-up may be
  // waiting.
  EXPECT_TRUE(scheduled.empty());
  EXPECT_EQ(t.db().queryOne("SELECT status AS v FROM fiscal_day")->text("v"), "open");

  // The gateway is back an hour later.
  t.db().run("UPDATE till SET fdms_base_url = ?1", {gateway.baseUrl()});
  store->reloadContext();
  clock.advance(60 * 60'000);
  const json run = call("submitFiscalQueue");
  // One run clears the whole backlog. The failed attempts used up no numbers, so the four receipts
  // arrive as 1 to 4 without a gap, each with the hash it was given at the time of sale.
  EXPECT_EQ(run["submitted"], 4) << run.dump();
  const auto held = receiptsAtGateway();
  ASSERT_EQ(held.size(), 4u);
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i]["receiptGlobalNo"], i + 1);
    EXPECT_EQ(held[i]["receiptDeviceSignature"]["hash"], *docs[i].receiptHash);
  }
  for (const auto& d : docs) EXPECT_EQ(statusOf(d.id), "accepted");

  // Closing the same shift a second time is allowed after kept_open, and its note ends up as
  // closed.
  const json closed = call("closeFiscalDayWithShift", "shift-1");
  EXPECT_EQ(closed["state"], "sent") << closed.dump();
  runScheduled();
  EXPECT_EQ(zNote()["state"], "closed");
  EXPECT_EQ(gateway.requestsFor("CloseDay").at(0).json()["receiptCounter"], 4);
}

TEST_F(FiscalQueueTest, DeviceStatusAndCountersFollowTheGateway) {
  sell(1000);
  call("submitFiscalQueue");
  const json status = call("fiscalDeviceStatus");
  EXPECT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["status"], "FiscalDayOpened");
  EXPECT_EQ(status["lastReceiptGlobalNo"], 1);
  EXPECT_EQ(status["queueStopped"], nullptr);

  const json same = call("resyncFiscalCounters");
  // The gateway's last receipt is number 1 and the till's next is already 2, so there is nothing
  // to move.
  EXPECT_EQ(same, (json{{"ok", true}, {"message", "Counters already in step with ZIMRA; nothing changed."}}));

  // Another till's history at the gateway: numbers move on past it, never back.
  t.db().run("UPDATE till SET next_receipt_global_no = 1, next_invoice_no = 1");
  store->reloadContext();
  const json moved = call("resyncFiscalCounters");
  // With the till set back to 1 and the gateway's last number at 1, the next free number is 1 + 1
  // = 2. The check on the row below shows that the change was saved and not just reported.
  EXPECT_EQ(moved["message"],
            "Resynchronised with ZIMRA: next receipt number moved to 2, next invoice number moved to 2.");
  EXPECT_EQ(t.db().queryOne("SELECT next_receipt_global_no AS n FROM till")->integer("n"), 2);
}

TEST_F(FiscalQueueTest, TheDayStaysOpenWhileAnotherShiftIsOpenAndARefusedCloseIsSaidSo) {
  sell(1000);
  repo.openShift(data::ShiftToOpen{"shift-2", "till", "cashier", "2026-03-05T09:00:00.000Z", 0});
  const json kept = call("closeFiscalDayWithShift", "shift-1");
  EXPECT_EQ(kept["state"], "nothing");
  EXPECT_EQ(kept["line"], "The fiscal day stays open while Rudo's shift on this till is open.");
  // The receipt sold above is still queued: a close that has nothing to do because of another open
  // shift does not send the queue either.
  EXPECT_TRUE(gateway.requestsFor("SubmitReceipt").empty());

  // Rudo's is the last shift to close; the gateway refuses the declaration.
  t.db().run("UPDATE shift_report SET closed_at = '2026-03-05T17:00:00.000Z' WHERE id = 'shift-1'");
  peers::ScriptedAnswer refused;
  refused.body = {{"fiscalDayStatus", "FiscalDayCloseFailed"},
                  {"lastFiscalDayNo", 1},
                  {"lastReceiptGlobalNo", 1},
                  {"fiscalDayClosingErrorCode", "CountersMismatch"}};
  // The refusal arrives in the status answer and not as an error to CloseDay. The call itself
  // therefore still says sent, and the refusal shows up once the follow-up has run.
  gateway.script("GetStatus", refused);
  const json closed = call("closeFiscalDayWithShift", "shift-2");
  EXPECT_EQ(closed["state"], "sent") << closed.dump();
  runScheduled();
  EXPECT_EQ(zNote()["state"], "nothing");  // the other shift keeps its own note
  // zNote() reads shift-1, so the note of the shift that did the closing is fetched here directly.
  const auto note = json::parse(
      t.db().queryOne("SELECT z_detail_json AS v FROM shift_report WHERE id = 'shift-2'")->text("v"))["fiscalClose"];
  EXPECT_EQ(note["state"], "refused");
  EXPECT_EQ(note["line"], "ZIMRA refused to close fiscal day 1 (CountersMismatch). Open Fiscalisation to see why.");
  EXPECT_EQ(call("fiscalQueue")["stopped"],
            "Receipts are not reaching ZIMRA: it refused to close fiscal day 1 (CountersMismatch), and it opens no "
            "later day until that close goes through. Open Fiscalisation to see why.");
}

TEST_F(FiscalQueueTest, AnUnregisteredTillHasNothingToSubmitTo) {
  // The key and device id stay in place. A missing certificate is enough for the till to count as
  // unregistered.
  t.db().run("UPDATE till SET device_certificate = NULL");
  store->reloadContext();
  const json run = call("submitFiscalQueue");
  EXPECT_EQ(run["unavailable"],
            "This till is not registered with FDMS yet, so there is nothing to submit to. Register the device and "
            "install its certificate first.");
  EXPECT_EQ(call("fiscalDeviceStatus")["error"], "Register the device first.");
  EXPECT_EQ(call("closeFiscalDayWithShift", "shift-1")["line"],
            "This till is not registered with ZIMRA, so it has no fiscal day to close.");
  // SetUp has already talked to the gateway to register the device, so the check is limited to
  // receipts.
  EXPECT_TRUE(gateway.requestsFor("SubmitReceipt").empty());
}

}  // namespace
}  // namespace kestro::state
