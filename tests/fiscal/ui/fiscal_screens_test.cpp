// The Fiscalisation and Tax Setup screens through the store: the Z report of an open and of a
// closed day, the receipt rule check of a day's frozen documents, the screens' views, and
// saveBusiness.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "app/fiscal/ui/fiscal_module.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/ui/fiscal_screens.h"
#include "tests/state/store_fixture.h"

namespace kestro::state::fiscal_screens_test {
namespace {

using fiscal::deviceAfterMessage;
using fiscal::fiscalDeviceSections;
using fiscal::fiscalScreenView;
using fiscal::taxSetupView;
using nlohmann::json;

// Drives the fiscal screens the way the app does. Helpers write sales and settings straight to the
// database, store calls run the actions, and the view functions turn the resulting state into JSON
// that is compared field by field. The store works from a loaded copy of the business and till, so
// a test that changes either with raw SQL has to call reloadContext before it looks at a view.
// Days are opened by recordSale and closed by closeFiscalDay, so a day id can be asked for only
// after a sale.
class FiscalScreensTest : public testing::StoreTest {
 protected:
  std::vector<const state::Module*> modules() override {
    // Extends the base fixture's list instead of replacing it, so the modules the base tests rely
    // on stay loaded beside the fiscal one.
    auto list = StoreTest::modules();
    add(list, fiscal::fiscalModule());
    return list;
  }

  // A one-line 15.5 % cash sale of the till, recorded as the checkout records it (unsigned).
  void recordSale(const std::string& id, std::int64_t cents, const std::string& tillId = "till",
                  std::optional<std::string> hsCode = std::nullopt, std::optional<std::int64_t> deviceId = 321) {
    // Only grand_total carries the amount here. Subtotal and VAT stay 0 in the sale row because
    // the tax figures under test come from the receipt enqueued below.
    t.db().run(
        "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, vat_total, "
        "grand_total) VALUES (?1, 'biz', 'branch', ?2, 'owner', '2026-03-05', 'USD', 0, 0, ?3)",
        {id, tillId, cents});
    // Opening the day and queuing the receipt share one transaction, so a failure in either leaves
    // no day without its receipt.
    t.db().transaction([&](data::DbHandle& tx) {
      fiscal::FiscalService fiscal(tx, fiscal::clockOf(tx.clock()));
      fiscal::FiscalEnqueueRequest r;
      r.businessId = "biz";
      r.tillId = tillId;
      r.saleId = id;
      r.deviceId = deviceId;
      // The first sale after a close gets the next day number, which is what lets a test run
      // through several days by recording and closing in turn.
      r.fiscalDay = fiscal.ensureOpenDay("biz", tillId);
      r.currency = "USD";
      r.totalCents = cents;
      r.occurredAt = fiscal::TimePoint(std::chrono::milliseconds(clock.now()));
      // Rates are in hundredths of a percent, so 1550 is 15.5 %. The amount includes the tax:
      // 11550 cents is 10000 net plus 1550 tax.
      r.taxes = fiscal::receiptTaxGroups({{1550, "standard", 0, cents}}, {});
      // Quantities are in thousandths, so 1000 is one unit and the unit price equals the line
      // total. The tax id is taken from the group built just above, so r.taxes must be filled
      // first and the line and its group cannot disagree.
      r.lines = {fiscal::ReceiptLine{"Sale", 1, hsCode, "Cement", fiscal::exactUnitPrice(cents, 1000), 1000, cents,
                                     1550, r.taxes[0].taxId}};
      r.payments = {fiscal::ReceiptPayment{fiscal::MoneyType::Cash, cents}};
      fiscal.enqueue(r);
    });
    // One second in the clock's milliseconds, so that two sales recorded in a row get different
    // times.
    clock.advance(1000);
  }

  // Day numbers run separately for each till, so a number alone does not name a day: "till" and
  // "till-2" can both have a day 1. The day must already exist, as the row is read without a check
  // for none.
  std::string dayId(std::int64_t no, const std::string& tillId = "till") {
    return t.db()
        .queryOne("SELECT id FROM fiscal_day WHERE till_id = ?1 AND fiscal_day_no = ?2", {tillId, no})
        ->text("id");
  }

  // A second till with its own id and fingerprint. recordSale puts its sales under the same
  // business, so a lookup that turns down its days is telling tills apart, not businesses.
  void addOtherTill() {
    data::Till other = testing::sampleTill();
    other.id = "till-2";
    other.deviceFingerprint = "fp-2";
    repo.insertTill(other);
  }

  // Needed by tests that expect the HS code rule to fire, since that rule applies to VAT payers.
  // The reload brings the changed flag into the store's copy.
  void registerForVat() {
    t.db().run("UPDATE business SET vat_registered = 1");
    store->reloadContext();
  }
};

// The day's Z reads the count the close reported, receipts recorded before registration included,
// and says which of them were declared nowhere.
TEST_F(FiscalScreensTest, TheZReportShowsTheCountsTheDayClosedWith) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> deviceId;  // the till's, as each sale was recorded
    std::int64_t receipts, localOnly;
    bool declared;
  };
  // Both cases run against one database, so the first uses day 1 and the second day 2. The till
  // row is the same for both; only the device id stored with each sale differs.
  const Case cases[] = {
      {"never registered", std::nullopt, 2, 2, false},
      {"registered", 321, 2, 0, true},
  };
  logIn(*store, "owner");
  std::int64_t dayNo = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++dayNo;
    // The day number in the sale ids keeps them distinct between the two passes.
    recordSale("a-" + std::to_string(dayNo), 11550, "till", std::nullopt, c.deviceId);
    recordSale("b-" + std::to_string(dayNo), 2310, "till", std::nullopt, c.deviceId);
    const json closing = store->call("closeFiscalDay");
    // Stops here if the close gave no object, because everything below indexes into the result or
    // relies on the day being closed.
    ASSERT_TRUE(closing.is_object()) << closing.dump();
    EXPECT_EQ(closing["receipts"], c.receipts);
    const json z = store->call("zReportFor", json::array({dayId(dayNo)}));
    EXPECT_EQ(z["receiptCount"], c.receipts);
    // The printed row holds text while receiptCount is a number, hence the conversion.
    EXPECT_EQ(z["rows"][3]["value"], std::to_string(c.receipts));
    // The count is written into the sentence, so it has to change together with the localOnly
    // figure of the first case.
    const std::string localNote =
        "2 receipts were recorded before this till was registered with ZIMRA, so they are kept on this till and "
        "declared nowhere.";
    const json& notes = z["notes"];
    // Checks both directions: the note must be present when there are local-only receipts and
    // absent when there are none.
    EXPECT_EQ(std::find(notes.begin(), notes.end(), json(localNote)) != notes.end(), c.localOnly > 0);
    EXPECT_EQ(z["sections"].empty(), !c.declared);
  }
}

// Asks for the same day before and after its close. The figures must stay equal while the notes
// and the closing details change.
TEST_F(FiscalScreensTest, TheZReportOfAnOpenDayIsAPreviewAndOfAClosedUnsignedDaySaysSo) {
  t.db().run("UPDATE till SET fiscal_device_id = 321");
  store->reloadContext();
  logIn(*store, "owner");
  recordSale("s1", 11550);
  recordSale("s2", 2310);
  const std::string day = dayId(1);

  const json preview = store->call("zReportFor", json::array({day}));
  EXPECT_EQ(preview["closedAt"], nullptr);
  EXPECT_EQ(preview["receiptCount"], 2);
  EXPECT_EQ(preview["notes"], json::array({"Preview only - this day is still open and nothing has been declared yet."}));
  ASSERT_FALSE(preview["sections"].empty());
  EXPECT_EQ(preview["sections"][0]["heading"], "Sales by tax rate");
  EXPECT_EQ(preview["sections"][0]["lines"][0]["label"], "15.50%");
  // The two sales add up in one rate group: 115.50 + 23.10 = 138.60.
  EXPECT_EQ(preview["sections"][0]["totals"][0]["value"], "138.60");
  EXPECT_EQ(preview["rows"][2]["value"], "still open");

  ASSERT_TRUE(store->call("closeFiscalDay").is_object());
  const json closed = store->call("zReportFor", json::array({day}));
  EXPECT_EQ(closed["notes"], json::array({"Closed without a signature - this till had no signing key.",
                                          "Declared locally - not yet countersigned by ZIMRA"}));
  EXPECT_EQ(closed["deviceSignatureHash"], nullptr);
  EXPECT_EQ(closed["blockHtml"].get<std::string>().find("Declaration hash"), std::string::npos);
  EXPECT_EQ(closed["sections"], preview["sections"]);  // the stored counters are the recomputed ones

  // Another till's day, or none, gives nothing.
  addOtherTill();
  // This opens a day 1 on the second till as well, so the next check fails if days are looked up
  // without regard to the till.
  recordSale("s3", 500, "till-2");
  EXPECT_EQ(store->call("zReportFor", json::array({dayId(1, "till-2")})), nullptr);
  EXPECT_EQ(store->call("zReportFor", json::array({"no-such-day"})), nullptr);
  // The screen's check of who may ask.
  logIn(*store, "cashier");
  // The day is one the owner could read a moment ago, so the throw comes from who is asking. An
  // unknown day gives null instead.
  EXPECT_THROW(store->call("zReportFor", json::array({day})), std::exception);
}

TEST_F(FiscalScreensTest, TheDayCheckListsTheGatewaysFindingsFirstThenThisDevices) {
  registerForVat();
  logIn(*store, "owner");
  recordSale("s1", 11550);                       // no HS code: RCPT047
  recordSale("s2", 2310, "till", "25232900");  // clean
  recordSale("s3", 1000, "till", "25232900");
  const std::string day = dayId(1);
  // The findings are written straight into the column where the gateway's answer is kept. Global
  // numbers follow the order of recording, so 2 is s2 and 3 is s3.
  t.db().run("UPDATE fiscal_receipt SET zimra_findings = ?1 WHERE receipt_global_no = 2",
             {R"([{"code":"RCPT020","colour":"Red","description":"Invalid signature"}])"});
  t.db().run("UPDATE fiscal_receipt SET payload_json = 'not json' WHERE receipt_global_no = 3");

  const json results = store->call("validateFiscalDay", json::array({day}));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["receiptGlobalNo"], 1);
  ASSERT_EQ(results[0]["findings"].size(), 1u);
  EXPECT_EQ(results[0]["findings"][0]["code"], "RCPT047");
  EXPECT_EQ(results[0]["findings"][0]["lineNo"], 1);
  EXPECT_EQ(results[0]["findings"][0]["detail"], "line 1 (Cement) has no HS code. Set one on the product.");
  // This receipt has an HS code and a readable payload, so the stored gateway finding is the only
  // one. Its detail is the gateway's own description, not wording made here.
  ASSERT_EQ(results[1]["findings"].size(), 1u);
  EXPECT_EQ(results[1]["findings"][0]["rule"], "Reported by ZIMRA");
  EXPECT_EQ(results[1]["findings"][0]["detail"], "Invalid signature");
  // An unreadable payload counts as an empty document.
  EXPECT_EQ(results[2]["findings"][0]["code"], "RCPT010");

  // The screen's panel for the day.
  const json view = fiscalScreenView(*store->state(), {{"check", day}});
  EXPECT_EQ(view["check"]["heading"], "Day 1, checked against ZIMRA's own rules");
  // Receipts 1 and 2 give one finding each and the unreadable one gives the other four. Adding a
  // rule that an empty document breaks will change this total.
  EXPECT_TRUE(view["check"]["summary"].get<std::string>().starts_with("Found 6: 6 that ZIMRA grades Red"));
  EXPECT_EQ(view["check"]["receipts"][0]["findings"][0]["rule"],
            "ZIMRA's rule: HS code must be sent if taxpayer is a VAT payer (line 1)");

  // Without a business there is nothing to check.
  store->setState([](StoreState& s) {
    // Copies the context and swaps in the copy, so anyone still holding the old context sees it
    // unchanged. The day stays in the database, which means the empty result below is due to the
    // missing business alone.
    auto next = std::make_shared<LoadedContext>(*s.context);
    next->business.reset();
    s.context = next;
  });
  EXPECT_EQ(store->call("validateFiscalDay", json::array({day})), json::array());
}

// Follows one day from none open through open and closed to a refused close. A view is a snapshot,
// so it is built again after every change.
TEST_F(FiscalScreensTest, TheScreenSaysWhereTheDaysAndTheQueueStand) {
  logIn(*store, "owner");
  json view = fiscalScreenView(*store->state(), json::object());
  EXPECT_EQ(view["status"][0]["value"], "none open");
  EXPECT_EQ(view["days"]["rows"], json::array());
  EXPECT_FALSE(view["close"]["enabled"]);
  EXPECT_FALSE(view["submit"]["enabled"]);
  EXPECT_TRUE(view["unregistered"].is_string());

  t.db().run("UPDATE till SET fiscal_device_id = 321");
  store->reloadContext();
  recordSale("s1", 1000);
  view = fiscalScreenView(*store->state(), json::object());
  EXPECT_EQ(view["status"][0]["value"], "#1 open");
  EXPECT_EQ(view["status"][1]["label"], "Opened");
  EXPECT_EQ(view["status"][2]["value"], "1 waiting");
  // Submitting is offered because a receipt is waiting, although the day is still open. Uploading
  // the day itself needs the close first, as the day's row shows below.
  EXPECT_TRUE(view["submit"]["enabled"]);
  EXPECT_TRUE(view["close"]["enabled"]);
  EXPECT_EQ(view["unregistered"], nullptr);
  EXPECT_EQ(view["days"]["rows"][0]["status"], "open - not yet at ZIMRA");
  EXPECT_EQ(view["days"]["rows"][0]["closed"], "-");
  EXPECT_FALSE(view["days"]["rows"][0]["upload"]);

  const json closed = store->call("closeFiscalDay");
  // The "after" argument hands the view the name of the action just run and its result, from which
  // it words the message. Here 1000 cents becomes $10.00.
  view = fiscalScreenView(*store->state(), {{"after", {{"action", "closeFiscalDay"}, {"result", closed}}}});
  EXPECT_EQ(view["message"]["text"],
            "Fiscal day closed locally: 1 receipts, $10.00 (unsigned - no device key). Submit to ZIMRA to complete the "
            "close.");
  EXPECT_EQ(view["days"]["rows"][0]["status"], "closed - awaiting ZIMRA");
  EXPECT_TRUE(view["days"]["rows"][0]["upload"]);
  EXPECT_TRUE(view["days"]["rows"][0]["resign"]);
  EXPECT_FALSE(view["days"]["rows"][0]["why"]);
  // The third status row is not fixed: it counted waiting receipts while the day was open and now
  // shows the days to close.
  EXPECT_EQ(view["status"][2]["label"], "Days to close");
  view = fiscalScreenView(*store->state(), {{"signature", dayId(1)}});
  EXPECT_EQ(view["signature"]["title"], "Fiscal day 1 signature");
  EXPECT_EQ(view["signature"]["signature"], "not signed");
  EXPECT_EQ(view["signature"]["mismatch"], nullptr);

  // Puts the day in the state a refused close leaves. No WHERE is needed, as this test has a
  // single day. The stored code changes the status text and turns on the "why" button.
  t.db().run("UPDATE fiscal_day SET close_error_code = 'ReceiptsWithValidationErrors'");
  view = fiscalScreenView(*store->state(), {{"zReport", dayId(1)}});
  EXPECT_EQ(view["days"]["rows"][0]["status"], "ZIMRA refused the close (ReceiptsWithValidationErrors)");
  EXPECT_TRUE(view["days"]["rows"][0]["why"]);
  EXPECT_EQ(view["zReport"]["windowTitle"], "Fiscal day Z-Report");

  // A null result means the close found no day to act on, and the message says so.
  view = fiscalScreenView(*store->state(), {{"after", {{"action", "closeFiscalDay"}, {"result", nullptr}}}});
  EXPECT_EQ(view["message"]["text"], "No open day");
}

TEST_F(FiscalScreensTest, VerificationLinksUseTheTypedAddressAndMarkThePrintedCode) {
  t.db().run("UPDATE till SET fiscal_device_id = 321");
  store->reloadContext();
  logIn(*store, "owner");
  // Made from the bytes 01 02 03, the same three that the first receipt below carries as hex
  // "010203" and as base64 "AQID". All three forms must change together.
  const std::string printed = fiscal::verificationCodeOf(std::string("\x01\x02\x03", 3));
  // The first receipt's invoice and receipt numbers agree at 45. The second keeps invoice 45 with
  // receipt number 46 and has neither a device signature nor a printed code.
  const json receipts = json::array({
      {{"receiptGlobalNo", 45}, {"receiptDate", "2026-03-05T10:00:00"}, {"signatureHex", "010203"},
       {"deviceSignature", "AQID"}, {"qrData", printed}, {"invoiceNo", "INV-000045"}, {"fiscalDayNo", 3},
       {"dayClosed", true}},
      {{"receiptGlobalNo", 46}, {"receiptDate", "2026-03-05T10:01:00"}, {"signatureHex", "0a0b"},
       {"deviceSignature", nullptr}, {"qrData", nullptr}, {"invoiceNo", "INV-000045"}, {"fiscalDayNo", 3},
       {"dayClosed", false}},
  });
  const json view = fiscalScreenView(*store->state(), {{"receipts", receipts}, {"qrUrl", "https://verify.example/"}});
  const json& shown = view["verification"]["receipts"];
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["heading"], "Receipt 45 on fiscal day 3");
  // Invoice 45 and receipt 45 match, so there is nothing to explain. The second receipt, 45
  // against 46, gets the note.
  EXPECT_EQ(shown[0]["counterNote"], nullptr);
  ASSERT_EQ(shown[0]["readings"].size(), 3u);
  EXPECT_EQ(shown[0]["readings"][0]["label"], "Raw signature bytes (printed)");
  // The link is the address, the device id in ten digits (0000000321), the date as day, month and
  // year (05032026), the receipt number in ten digits (0000000045) and the code. The slash typed
  // at the end of the address is not doubled.
  EXPECT_EQ(shown[0]["readings"][0]["link"],
            "https://verify.example/0000000321050320260000000045" + printed);
  EXPECT_EQ(shown[0]["readings"][1]["label"], "Hex text of the signature, lower case");
  EXPECT_EQ(shown[1]["heading"], "Receipt 46 on fiscal day 3 (day not closed at ZIMRA yet)");
  EXPECT_EQ(shown[1]["counterNote"],
            "Invoice number INV-000045, receipt number 46. These are separate counters and the link uses the receipt "
            "number.");
  EXPECT_EQ(shown[1]["readings"].size(), 2u);  // no device signature: the hex readings only
}

TEST_F(FiscalScreensTest, SaveBusinessLaysTheGivenSettingsOverTheStoredOnes) {
  logIn(*store, "owner");
  // Logging in may write audit rows of its own, so the count is taken after it and used as a lower
  // bound below.
  const auto before = count("SELECT COUNT(*) AS n FROM audit_log");
  EXPECT_EQ(store->call("saveBusiness", json::array({{{"vat_threshold_minor", 3000050},
                                                       {"vat_threshold_checked", "2026-03-05"},
                                                       {"fiscal_close_with_shift", "never"}}})),
            (json{{"ok", true}}));
  const auto& b = *store->state()->loaded().business;
  EXPECT_EQ(b.vatThresholdMinor, 3000050);
  EXPECT_EQ(b.vatThresholdChecked, "2026-03-05");
  EXPECT_EQ(b.fiscalCloseWithShift, "never");
  EXPECT_EQ(b.name, "Chipo's Hardware");  // not carried, kept
  // One save leaves one row, even though three settings changed.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log WHERE action = 'config_change' AND entity = 'business' AND "
                  "detail = 'Business settings updated'"),
            1);
  EXPECT_GE(count("SELECT COUNT(*) AS n FROM audit_log"), before + 1);

  struct Refusal {
    const char* name;
    json record;
  };
  // The key "vat_treshold_minor" is misspelt on purpose and must stay so, since it is the unknown
  // setting being refused. Each record has its own reason to throw.
  const std::vector<Refusal> refusals = {
      {"an unknown setting", {{"vat_treshold_minor", 1}}},
      {"a setting of the wrong kind", {{"vat_threshold_minor", "lots"}}},
      {"a choice that is none of the choices", {{"fiscal_close_with_shift", "sometimes"}}},
      {"another business's id", {{"id", "other-biz"}, {"name", "Other"}}},
      {"no record", nullptr},
  };
  for (const auto& r : refusals) {
    EXPECT_THROW(store->call("saveBusiness", json::array({r.record})), std::exception) << r.name;
  }
  // Read again after all the refusals, to show that none of them wrote part of its record before
  // throwing.
  EXPECT_EQ(store->state()->loaded().business->vatThresholdMinor, 3000050);
  EXPECT_EQ(store->state()->loaded().business->name, "Chipo's Hardware");

  logIn(*store, "cashier");
  EXPECT_THROW(store->call("saveBusiness", json::array({{{"tin", "1234567890"}}})), std::exception);
}

TEST_F(FiscalScreensTest, TaxSetupOffersTheThresholdSaveOnlyForAnAmountAboveZero) {
  logIn(*store, "owner");
  json view = taxSetupView(*store->state(), json::object());
  EXPECT_EQ(view["threshold"]["field"], "25,000.00");
  EXPECT_TRUE(view["threshold"]["text"].get<std::string>().find("Last checked on 7 October 2026, from ") !=
              std::string::npos);
  // The parentheses around the json value keep its commas from being taken as separators between
  // the macro's arguments.
  EXPECT_EQ(view["vat"]["rates"][0], (json{{"rate", "15.5%"}, {"from", "2026-01-01"}}));
  EXPECT_TRUE(view["vat"]["registration"].get<std::string>().starts_with("Not registered for VAT."));

  struct Case {
    const char* typed;
    json minor;  // null: not saveable
  };
  // Typed text becomes cents: "30,000.50" loses its comma and gives 30000 * 100 + 50 = 3000050,
  // and spaces around a number are ignored. A third decimal is refused, not rounded, and
  // exponents, negatives, zero and blank input cannot be saved.
  const std::vector<Case> cases = {
      {"30000", 3000000}, {"30,000.50", 3000050}, {" 12.3 ", 1230}, {"12.345", nullptr},
      {"0", nullptr},     {"0.00", nullptr},      {"-5", nullptr},  {"", nullptr},
      {"1e5", nullptr},
  };
  for (const auto& c : cases) {
    view = taxSetupView(*store->state(), {{"threshold", c.typed}});
    EXPECT_EQ(view["threshold"]["saveEnabled"], !c.minor.is_null()) << c.typed;
    if (!c.minor.is_null()) {
      EXPECT_EQ(view["threshold"]["changes"]["vat_threshold_minor"], c.minor) << c.typed;
      // The user types only the amount; the view adds the date it was checked to the same set of
      // changes.
      EXPECT_EQ(view["threshold"]["changes"]["vat_threshold_checked"], "2026-03-05") << c.typed;
    }
  }
  view = taxSetupView(*store->state(), {{"threshold", "30000"}});
  // The view's changes go to saveBusiness as they are, so their keys must be setting names it
  // accepts: an unknown key throws.
  store->call("saveBusiness", json::array({view["threshold"]["changes"]}));
  view = taxSetupView(*store->state(), json::object());
  EXPECT_EQ(view["threshold"]["field"], "30,000.00");
  EXPECT_TRUE(view["threshold"]["text"].get<std::string>().find("Last checked on 5 March 2026, from ") !=
              std::string::npos);

  t.db().run("UPDATE business SET vat_threshold_checked = ''");
  store->reloadContext();
  view = taxSetupView(*store->state(), json::object());
  EXPECT_TRUE(view["threshold"]["text"].get<std::string>().find("Last checked on an unknown date, from ") !=
              std::string::npos);

  // Sets all three columns the sentence is built from: registration, number, and whether shelf
  // prices include VAT.
  t.db().run("UPDATE business SET vat_registered = 1, vat_number = '220123456', prices_include_vat = 0");
  store->reloadContext();
  view = taxSetupView(*store->state(), json::object());
  EXPECT_EQ(view["vat"]["registration"],
            "Registered for VAT, number 220123456. Prices on the shelf exclude VAT. Both are changed under Business "
            "Settings.");
}

TEST_F(FiscalScreensTest, TheDeviceSectionsAndTheSentencesAfterTheirActions) {
  logIn(*store, "owner");
  json device = fiscalDeviceSections(*store->state(), json::object());
  EXPECT_EQ(device["gateway"]["baseUrl"]["placeholder"], "https://fdmsapi.zimra.co.zw");
  EXPECT_EQ(device["gateway"]["testWarning"], nullptr);
  EXPECT_EQ(device["registration"]["invoicePrefix"]["value"], "INV");
  EXPECT_EQ(device["gateway"]["encoding"]["value"], "der");
  EXPECT_TRUE(device["register"]["certificate"]);  // the fixture's till holds one
  EXPECT_EQ(device["register"]["rows"][0], (json{{"label", "Certificate"}, {"value", "installed"}}));
  // The test gateway is recognised with or without a final slash. The live address with a slash,
  // checked next, shows that the slash is not what triggers the warning.
  for (const char* typed : {"https://fdmsapitest.zimra.co.zw", "https://fdmsapitest.zimra.co.zw/"}) {
    device = fiscalDeviceSections(*store->state(), {{"device", {{"baseUrl", typed}}}});
    EXPECT_TRUE(device["gateway"]["testWarning"].is_string()) << typed;
  }
  device = fiscalDeviceSections(*store->state(), {{"device", {{"baseUrl", "https://fdmsapi.zimra.co.zw/"}}}});
  EXPECT_EQ(device["gateway"]["testWarning"], nullptr);

  struct Case {
    const char* action;
    json result;
    // The result of a second step run after the action, such as fetching the tax rates after
    // registering. It is null where there was none.
    json extra;
    std::string text;
    bool error;
  };
  // Covers the wording for success, for a failure that brings its own error text, and for one that
  // does not. In the last case, a null result included, each action falls back to a sentence of
  // its own.
  const std::vector<Case> cases = {
      {"signPendingReceipts", {{"signed", 0}, {"unsubmittable", 0}}, nullptr, "Nothing left to sign", false},
      {"signPendingReceipts", {{"signed", 3}, {"unsubmittable", 1}}, nullptr, "Signed 3 receipt(s)", false},
      {"generateDeviceKey", {{"ok", true}, {"commonName", "ZIMRA-SN1-0000000321"}}, nullptr,
       "Signing key generated for ZIMRA-SN1-0000000321", false},
      {"generateDeviceKey", {{"ok", false}, {"error", "Enter the device ID first."}}, nullptr,
       "Enter the device ID first.", true},
      {"registerFiscalDevice", {{"ok", true}, {"validTill", "2027-03-05"}}, {{"ok", true}, {"taxes", 4}},
       "Registered, certificate valid to 2027-03-05. Fetched 4 applicable tax rate(s)", false},
      {"registerFiscalDevice", {{"ok", false}}, nullptr, "Registration failed", true},
      {"fetchFiscalConfig", {{"ok", true}, {"taxes", 1}}, nullptr, "Configuration fetched: 1 applicable tax rate(s)",
       false},
      {"fetchFiscalConfig", nullptr, nullptr, "Could not fetch configuration", true},
      {"fiscalDeviceStatus",
       {{"ok", true}, {"status", "FiscalDayClosed"}, {"lastReceiptGlobalNo", 45}, {"lastFiscalDayNo", 3},
        {"closingErrorCode", nullptr}, {"confirmed", true}},
       nullptr,
       "ZIMRA reports the fiscal day as FiscalDayClosed, last receipt 45, last fiscal day 3. Recorded: the day is now "
       "confirmed closed.",
       false},
      {"resyncFiscalCounters", {{"ok", false}}, nullptr, "Could not reach FDMS", true},
      {"verifyTaxpayer", {{"ok", false}}, nullptr, "ZIMRA did not recognise that key.", true},
      {"verifyTaxpayer",
       {{"ok", true},
        {"info", {{"taxPayerName", "Mbare Fresh"}, {"taxPayerTIN", "2001234567"}, {"vatNumber", nullptr},
                  {"branchName", "Main"}, {"branchAddress", {{"houseNo", "3"}, {"street", "Jason Moyo Ave"},
                                                              {"city", "Harare"}, {"province", nullptr}}}}}},
       nullptr, "This key belongs to Mbare Fresh, TIN 2001234567, not registered for VAT", false},
  };
  for (const auto& c : cases) {
    const json m = deviceAfterMessage(c.action, c.result, c.extra);
    EXPECT_EQ(m["text"], c.text) << c.action;
    EXPECT_EQ(m["error"], c.error) << c.action;
  }
  // The address here has no house number or province. Missing parts are left out together with
  // their commas, giving "Jason Moyo Ave, Harare".
  EXPECT_EQ(deviceAfterMessage("verifyTaxpayer",
                               {{"ok", true},
                                {"info", {{"taxPayerName", "X"}, {"branchName", "Main"},
                                          {"branchAddress", {{"street", "Jason Moyo Ave"}, {"city", "Harare"}}}}}},
                               nullptr)["lines"][1],
            "Branch: Main - Jason Moyo Ave, Harare");
  // The warning travels apart from the main text, so "Signed 3 receipt(s)" still reads as a
  // success while the one that cannot be submitted is mentioned beside it.
  EXPECT_TRUE(deviceAfterMessage("signPendingReceipts", {{"signed", 3}, {"unsubmittable", 1}}, nullptr)["also"]
                  .get<std::string>()
                  .starts_with("1 of those were rung up before this device was registered"));
}

}  // namespace
}  // namespace kestro::state::fiscal_screens_test
