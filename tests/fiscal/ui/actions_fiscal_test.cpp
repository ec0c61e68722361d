// The fiscal day and document actions through the store: the till of the store's context, the
// key its context load imported, the audit rows, and the Fiscalisation screen's own check of who
// may use them.
#include <gtest/gtest.h>

#include <chrono>

#include "app/fiscal/ui/fiscal_module.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/receipt.h"
#include "app/state/view.h"
#include "tests/fiscal/fiscal_test_keys.h"
#include "tests/state/store_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

// Each test runs against its own store. The helpers write till and sale rows straight into the
// database, while the code under test is reached by action name through store->call. Results are
// then read back from the returned JSON, the tables and the audit rows.
class FiscalActionsTest : public testing::StoreTest {
 protected:
  // Keeps the base fixture's modules and adds the fiscal one, without which names such as
  // closeFiscalDay would not be there to call.
  std::vector<const state::Module*> modules() override {
    auto list = StoreTest::modules();
    add(list, fiscal::fiscalModule());
    return list;
  }

  // The till gets a key in the clear (this store has no data protection) and its device id.
  void giveTillAKey() {
    // There is no WHERE, so the till rows that exist at this moment all get the key. A till
    // inserted later has none.
    t.db().run("UPDATE till SET device_private_key = ?1, fiscal_device_id = 321, qr_url = 'https://verify.example'",
               {key.pkcs8Base64});
    // The actions sign with the key held in the loaded context, so changing the row is not enough:
    // the reload is what imports it.
    store->reloadContext();
    // A fatal assertion ends only this helper, not the test that called it; the test carries on
    // and fails at its own checks.
    ASSERT_TRUE(store->state()->loaded().slots.get(fiscal::SIGNING_KEY));
  }
  void takeTheKeyAway() {
    // The device id stays set, so the till is still a fiscal device and lacks nothing but its key.
    t.db().run("UPDATE till SET device_private_key = NULL, fiscal_device_id = 321");
    store->reloadContext();
    ASSERT_FALSE(store->state()->loaded().slots.get(fiscal::SIGNING_KEY));
  }

  // A one-line cash sale of the till, recorded as the checkout records it (unsigned: no key).
  void recordSale(const std::string& id, std::int64_t cents, const std::string& tillId = "till") {
    // The sale row goes in before the receipt that refers to it by id. Its date is fixed, whereas
    // the receipt's time below comes from the test clock.
    t.db().run(
        "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, vat_total, "
        "grand_total) VALUES (?1, 'biz', 'branch', ?2, 'owner', '2026-03-05', 'USD', 0, 0, ?3)",
        {id, tillId, cents});
    // Opening the day and queueing the receipt share one transaction, so a failure cannot leave a
    // new day behind without its receipt.
    t.db().transaction([&](data::DbHandle& tx) {
      fiscal::FiscalService fiscal(tx, fiscal::clockOf(tx.clock()));
      fiscal::FiscalEnqueueRequest r;
      r.businessId = "biz";
      r.tillId = tillId;
      r.saleId = id;
      r.deviceId = 321;
      // The first sale opens a day and later ones join it: two calls for the same till give day 1
      // with two receipts.
      r.fiscalDay = fiscal.ensureOpenDay("biz", tillId);
      r.currency = "USD";
      r.totalCents = cents;
      r.occurredAt = fiscal::TimePoint(std::chrono::milliseconds(clock.now()));
      // The rate is in hundredths of a percent: 1550 comes out as 15.50 in the day's signed text.
      // The groups must be built before the lines, which take their tax id from the first group.
      r.taxes = fiscal::receiptTaxGroups({{1550, "standard", 0, cents}}, {});
      r.lines = {fiscal::ReceiptLine{"Sale", 1, std::nullopt, "Cement", fiscal::exactUnitPrice(cents, 1000), 1000,
                                     cents, 1550, r.taxes[0].taxId}};
      // The single payment equals the total, so the receipt balances.
      r.payments = {fiscal::ReceiptPayment{fiscal::MoneyType::Cash, cents}};
      fiscal.enqueue(r);
    });
    // The clock counts milliseconds; one second on, the next sale gets a later time than this one.
    clock.advance(1000);
  }

  // Day numbers run per till, so two tills can both have a day 1 and the till must be part of the
  // lookup. The day has to exist already, as the row is used unchecked.
  std::string dayId(std::int64_t no, const std::string& tillId = "till") {
    return t.db()
        .queryOne("SELECT id FROM fiscal_day WHERE till_id = ?1 AND fiscal_day_no = ?2", {tillId, no})
        ->text("id");
  }

  // Made once per test, so taking the key away and giving it back within a test restores the same
  // key.
  fiscal::testing::TestKey key = fiscal::testing::makeTestKey();
};

TEST_F(FiscalActionsTest, ClosingTheOpenDaySignsItsDeclarationAndLeavesOneRow) {
  giveTillAKey();
  logIn(*store, "owner");
  recordSale("s1", 1155);
  recordSale("s2", 2310);

  // Reading the day and the queue must leave no audit row; the single row expected after the close
  // depends on that.
  const json open = store->call("currentFiscalDay");
  ASSERT_TRUE(open.is_object());
  EXPECT_EQ(open["fiscal_day_no"], 1);
  EXPECT_EQ(open["status"], "open");
  EXPECT_EQ(store->call("fiscalQueue"),
            (json{{"pending", 2}, {"accepted", 0}, {"rejected", 0}, {"lastReceiptDate", "2026-03-05T10:00:02"},
                  {"lastServerTime", nullptr}, {"stopped", nullptr}}));

  // The total is the sum of both sales: 1155 + 2310 = 3465 cents.
  EXPECT_EQ(store->call("closeFiscalDay"),
            (json{{"fiscalDayNo", 1}, {"receipts", 2}, {"totalCents", 3465}, {"signed", true}}));
  const auto rows = auditRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "closeFiscalDay");
  EXPECT_EQ(rows[0].outcome, "done");
  EXPECT_EQ(rows[0].detail, "Closed fiscal day 1: 2 receipts, signed");
  EXPECT_EQ(rows[0].category, "fiscal");
  EXPECT_EQ(rows[0].entity, "fiscal_day");
  EXPECT_EQ(rows[0].entityId, dayId(1));
  EXPECT_EQ(rows[0].staffName, "Tendai");

  // The declaration is the till's, signed with its key: the detail's recomputed hash matches.
  const json detail = store->call("daySignatureDetail", dayId(1));
  EXPECT_EQ(detail["hashMatchesStored"], true);
  // A starts-with check: device 321, day 1, the date, then the sales counter with its currency,
  // rate 15.50 and 3465 cents. The text after it is left open.
  EXPECT_EQ(detail["source"].get<std::string>().rfind("32112026-03-05SALEBYTAXUSD15.503465", 0), 0u)
      << detail["source"];
  // Both sales share a currency, rate and payment type, so they add up into the same three
  // counters instead of making three each.
  EXPECT_EQ(detail["counters"].size(), 3u);  // sales, tax on them, cash

  // Nothing open any more: no day, no second row; the list shows the closed day.
  EXPECT_TRUE(store->call("currentFiscalDay").is_null());
  EXPECT_TRUE(store->call("closeFiscalDay").is_null());
  EXPECT_EQ(auditRows().size(), 1u);
  const json days = store->call("fiscalDays");
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0]["status"], "closed");
  // The list and the detail must show the same stored hash.
  EXPECT_EQ(days[0]["device_signature_hash"], detail["storedHash"]);
}

TEST_F(FiscalActionsTest, ADayClosedWithoutAKeyIsSignedLaterAndOnlyTheTillsOwnDays) {
  takeTheKeyAway();
  logIn(*store, "manager");
  recordSale("s1", 500);
  // A missing key does not hold up the close; the day ends unsigned and can be signed afterwards.
  EXPECT_EQ(store->call("closeFiscalDay")["signed"], false);
  EXPECT_EQ(auditRows().back().detail, "Closed fiscal day 1: 1 receipts, unsigned (no device key)");

  // Without a key the re-sign is refused with the service's sentence, and the refusal recorded.
  EXPECT_EQ(store->call("resignFiscalDay", dayId(1)),
            (json{{"ok", false}, {"error", "This till has no signing key."}}));
  EXPECT_EQ(auditRows().back().outcome, "failed");
  EXPECT_EQ(auditRows().back().detail, "Fiscal day signed again: This till has no signing key.");

  // This must come before the second till is inserted, or the update would give that till the same
  // key and device id.
  giveTillAKey();
  // Another till's day is not this till's to sign or to show.
  t.db().run("INSERT INTO till (id, branch_id, device_label, device_fingerprint) VALUES ('other', 'branch', 'T2', 'f2')");
  // This opens the other till's own day 1, so only the till tells the two days apart.
  recordSale("o1", 100, "other");
  EXPECT_EQ(store->call("resignFiscalDay", dayId(1, "other")),
            (json{{"ok", false}, {"error", "Fiscal day not found."}}));
  EXPECT_TRUE(store->call("daySignatureDetail", dayId(1, "other")).is_null());

  // Counted after the refused calls, so only what the successful signing adds is measured.
  const std::size_t before = auditRows().size();
  EXPECT_EQ(store->call("resignFiscalDay", dayId(1)), (json{{"ok", true}}));
  const auto rows = auditRows();
  ASSERT_EQ(rows.size(), before + 1);
  EXPECT_EQ(rows.back().detail, "Re-signed the fiscal day declaration; counters unchanged, ready to resubmit.");
  EXPECT_EQ(rows.back().outcome, "done");
  EXPECT_EQ(store->call("daySignatureDetail", dayId(1))["hashMatchesStored"], true);
}

TEST_F(FiscalActionsTest, WaitingReceiptsAreSignedWithTheContextsKey) {
  logIn(*store, "owner");
  takeTheKeyAway();
  recordSale("s1", 1000);
  recordSale("s2", 2000);
  // No usable key: nothing signed, and the answer says so.
  EXPECT_EQ(store->call("signPendingReceipts"), (json{{"signed", 0}, {"unsubmittable", 0}}));

  giveTillAKey();
  EXPECT_EQ(store->call("signPendingReceipts"), (json{{"signed", 2}, {"unsubmittable", 0}}));
  // The device id is padded to ten digits in the QR text: 321 becomes 0000000321. The prefix
  // before it is the qr_url that giveTillAKey stored.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fiscal_receipt WHERE device_signature IS NOT NULL AND "
                  "qr_code LIKE 'https://verify.example/0000000321%'"),
            2);
  const auto rows = auditRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().action, "signPendingReceipts");
  EXPECT_EQ(rows.back().detail, "Waiting receipts signed");

  // Only accepted documents can be checked at the portal.
  EXPECT_EQ(store->call("verifiableReceipts"), json::array());
  // Acceptance is set by hand since no gateway answers here. Only s2 is marked, so the one entry
  // must be global number 2, still in the open day 1.
  t.db().run("UPDATE fiscal_receipt SET status = 'accepted' WHERE sale_id = 's2'");
  const json verifiable = store->call("verifiableReceipts");
  ASSERT_EQ(verifiable.size(), 1u);
  EXPECT_EQ(verifiable[0]["receiptGlobalNo"], 2);
  EXPECT_EQ(verifiable[0]["fiscalDayNo"], 1);
  EXPECT_EQ(verifiable[0]["dayClosed"], false);
}

TEST_F(FiscalActionsTest, TheScreensCheckOfWhoMayIsMadeAgainAndChangesNothing) {
  giveTillAKey();
  recordSale("s1", 1000);
  data::Staff stockOnly = person("manager");
  // Holding "manage" gets this person past the management area, so the refusal below names only
  // the missing "Fiscalisation".
  stockOnly.permissions = std::vector<std::string>{"manage", "stock"};

  struct Case {
    const char* who;
    std::optional<data::Staff> staff;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"nobody", std::nullopt, "Log in first."},
      {"a cashier", person("cashier"),
       "This needs the management area and \"Fiscalisation\", which your user account does not include. The owner can "
       "change that under Users."},
      {"a manager without fiscal", stockOnly,
       "This needs \"Fiscalisation\", which your user account does not include. The owner can change that under "
       "Users."},
  };
  for (const auto& c : cases) {
    // Staff are set directly in the state, which also allows the case of nobody being logged in.
    store->setState([&](StoreState& s) { s.currentStaff = c.staff; });
    // All four get one empty object. For saveFiscalDevice that holds no valid device id, so the
    // expected message also shows that permission is checked before the settings.
    for (const char* action : {"closeFiscalDay", "signPendingReceipts", "fiscalDays", "saveFiscalDevice"}) {
      try {
        store->call(action, json::array({json::object()}));
        ADD_FAILURE() << action << " ran for " << c.who;
      } catch (const NotAllowedHere& e) {
        EXPECT_EQ(e.what(), c.refusal) << action << " / " << c.who;
      }
    }
    // The till's own reads stay open to whoever is selling, and to nobody else.
    if (c.staff) {
      EXPECT_EQ(store->call("currentFiscalDay")["fiscal_day_no"], 1) << c.who;
    } else {
      EXPECT_THROW(store->call("currentFiscalDay"), NotAllowedHere);
    }
  }
  // The till has a key and a waiting receipt, so a close or signing that slipped through would
  // show in these two counts.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fiscal_day WHERE status = 'open'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fiscal_receipt WHERE device_signature IS NULL"), 1);
  // Recorded actions leave their refusals; reads leave nothing, and nobody's calls are refused
  // before anything is recorded.
  const auto rows = auditRows();
  // Two logged-in cases times three recorded actions make six; fiscalDays is a read and adds none.
  ASSERT_EQ(rows.size(), 6u);
  for (const auto& r : rows) EXPECT_EQ(r.outcome, "refused") << r.action;
}

TEST_F(FiscalActionsTest, DeviceSettingsAreCheckedAsTheScreenChecksThem) {
  logIn(*store, "owner");
  struct Case {
    json settings;
    std::string refusal;
  };
  // The id is refused as text and as a number alike. The later cases carry a valid id so that they
  // get as far as the URL or encoding check.
  const std::vector<Case> refused = {
      {{{"deviceId", "0"}}, "Device ID must be the whole number ZIMRA issued."},
      {{{"deviceId", "3.5"}}, "Device ID must be the whole number ZIMRA issued."},
      {{{"deviceId", 3.5}}, "Device ID must be the whole number ZIMRA issued."},
      {{{"deviceId", -4}}, "Device ID must be the whole number ZIMRA issued."},
      {{{"deviceId", 321}, {"baseUrl", "http://fdms.example"}}, "Gateway URL must start with https:// and name a host."},
      {{{"deviceId", 321}, {"baseUrl", "https:///"}}, "Gateway URL must start with https:// and name a host."},
      {{{"deviceId", 321}, {"signatureEncoding", "base64"}}, "The signature encoding must be raw or der."},
  };
  for (const auto& c : refused) {
    try {
      store->call("saveFiscalDevice", json::array({c.settings}));
      ADD_FAILURE() << c.settings.dump();
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.refusal) << c.settings.dump();
    }
  }
  // Three of the refused calls had the valid id 321, so a zero here shows that nothing is saved
  // unless all the settings pass.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM till WHERE fiscal_device_id IS NOT NULL"), 0);

  // Accepted input is tidied on the way in: spaces are trimmed, the text id becomes a number, the
  // URL loses its trailing slash and an empty model name is stored as none.
  store->call("saveFiscalDevice", json::array({json{{"deviceId", " 321 "},
                                                    {"serial", " SN-001 "},
                                                    {"baseUrl", "https://fdms.example/"},
                                                    {"modelName", ""},
                                                    {"signatureEncoding", "raw"}}}));
  const auto till = repo.getTill("till");
  EXPECT_EQ(till->fiscalDeviceId, 321);
  EXPECT_EQ(till->fiscalDeviceSerial, "SN-001");
  EXPECT_EQ(till->fdmsBaseUrl, "https://fdms.example");
  EXPECT_FALSE(till->fdmsDeviceModelName);
  EXPECT_EQ(till->receiptSignatureEncoding, "raw");
  // The context follows at once.
  EXPECT_EQ(storeView(*store->state())["till"]["fiscal_device_id"], 321);

  const auto rows = auditRows();
  // Searching by outcome finds the save's own row whatever the refused attempts left before it.
  const auto done = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.outcome == "done"; });
  ASSERT_NE(done, rows.end());
  // The action's own row, then the pipeline's row of the till's changed fields.
  EXPECT_EQ(done->detail,
            "Fiscal device 321 (SN-001), gateway https://fdms.example, model Kestro POS 1.0, signature encoding raw");
  EXPECT_EQ(done->category, "fiscal");
  // Five settings were sent, but the model name stayed empty, so four changed: id, serial, URL and
  // encoding.
  EXPECT_EQ(rows.back().detail, "Fiscal device settings: 4 fields changed");
  EXPECT_EQ(rows.back().entityId, "till");
}

}  // namespace
}  // namespace kestro::state
