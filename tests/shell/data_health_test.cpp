// Data Health over a real database: each check's listing, what blocks an item, its correction
// in one transaction with the corrections log and the audit row, and a correction run twice
// changing nothing the second time. The shop's zone is Harare (UTC+2).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "app/shell/shell_module.h"
#include "app/books/data_checks.h"
#include "app/books/posting_rules.h"
#include "app/data/ids.h"
#include "app/data/speed_structures.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/receipt_crypto.h"
#include "app/shell/data_health_screen.h"
#include "app/shell/glance_figures.h"
#include "app/books/signoffs.h"
#include "app/books/ui/statements_figures.h"
#include "tests/fiscal/fiscal_test_keys.h"
#include "tests/state/subsystem_actions_fixture.h"
#include "base/base64.h"

namespace kestro::state {
namespace {

using nlohmann::json;

// Shared ground for the tests below. Faults are planted with raw SQL or back-dated postings, then
// found and corrected through the store's dataHealth and applyDataFix calls, and the outcome is
// read back from the tables. A test therefore covers both what a caller is told and what was
// really written.
class DataHealthTest : public testing::SubsystemActionsTest {
 protected:
  // The zone is set and reread with tzset before the base fixture starts, so nothing in its setup
  // can work out a local day in the machine's own zone. The speed structures come last because
  // they need the database that the base provides.
  void SetUp() override {
    setenv("TZ", "Africa/Harare", 1);
    tzset();
    SubsystemActionsTest::SetUp();
    data::ensureSpeedStructures(t.db());  // as at every start
  }
  // Adds the shell module to the base list instead of replacing it, so the actions of the base
  // modules stay callable beside it.
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, shell::shellModule());
    return list;
  }

  // Asks the store afresh at each call, so the same helper gives the listing before a fix and
  // after it.
  json checks() { return store->call("dataHealth")["checks"]; }
  // An id that is not listed gives a null json. Indexing a const null by key throws in nlohmann
  // json, while indexing a temporary one gives null and fails the comparison, so a renamed check
  // shows up as a failed test either way.
  json check(const std::string& id) {
    for (const json& c : checks()) {
      if (c["id"] == id) return c;
    }
    return nullptr;
  }
  // The store takes an action's arguments as an array, so the request object is wrapped as its
  // single element.
  json fix(const json& request) { return store->call("applyDataFix", json::array({request})); }
  // Counts the log rows written under one check. Comparing it after a second run shows that the
  // run logged nothing new.
  std::int64_t corrections(const std::string& checkId) {
    return t.db().queryOne("SELECT COUNT(*) AS n FROM data_correction WHERE check_id = ?1", {checkId})->integer("n");
  }
  // The query must return a row and name its column v. The value is read as text even from an
  // integer column, so callers compare with strings such as "5000".
  std::string value(const std::string& sql, const data::Params& params = {}) {
    return t.db().queryOne(sql, params)->text("v");
  }

  // Posts a balanced entry against 4000 whose book date and time of posting can disagree, which is
  // the fault journal_day looks for. Dated 2026-03-04 and created at 23:30Z that day, it was
  // posted at 01:30 on the 5th in the shop, so it is a day behind. Passing another debited account
  // keeps the entry off cash.
  std::string postDated(const std::string& date, const std::string& source, const std::string& memo,
                        std::int64_t amount, const std::string& createdAt, const std::string& debited = "1000") {
    books::JournalDraft d;
    d.date = date;
    d.memo = memo;
    d.source = source;
    d.lines = {books::debitLine(debited, amount), books::creditLine("4000", amount)};
    // The entry goes through the accounting service, so its lines and the kept totals are made as
    // for a real posting. Only created_at is then overwritten, since the draft is given no time of
    // posting.
    const std::string id = books::AccountingService(t.db()).post(d, "biz", std::string("owner"));
    // As the older versions wrote it: the UTC time of posting.
    t.db().run("UPDATE journal_entry SET created_at = ?2 WHERE id = ?1", {id, createdAt});
    return id;
  }

  // The sale has no customer and no VAT, and its subtotal equals its total. Unless payments
  // covering the total are added, it counts as a sale owed by nobody, which other tests must allow
  // for.
  void addSale(const std::string& id, std::int64_t total, const std::string& at = "2026-03-04T09:00:00.000Z") {
    t.db().run(
        "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, vat_total, "
        "grand_total, fiscal_receipt_no) VALUES (?1, 'biz', 'branch', 'till', 'owner', ?3, 'USD', ?2, 0, ?2, NULL)",
        {id, total, at});
  }
  // Nothing here ties the amount to the sale's total, so a test can underpay, overpay, or add
  // several payments to one sale. The row may even be written before its sale exists.
  void addPayment(const std::string& saleId, const std::string& method, std::int64_t amount) {
    t.db().run("INSERT INTO payment (id, sale_id, method, amount, currency) VALUES (?1, ?2, ?3, ?4, 'USD')",
               {data::newId(), saleId, method, amount});
  }
};

// Guards against false alarms: with nothing planted, the checks must all report ok. It also pins
// down the refusal that applyDataFix gives for a check it cannot correct.
TEST_F(DataHealthTest, ACleanShopHasQuietChecksAndAnUnknownCheckIsRefused) {
  const json all = checks();
  std::vector<std::string> ids;
  for (const json& c : all) {
    ids.push_back(c["id"]);
    EXPECT_EQ(c["state"], "ok") << c["id"];
  }
  // The order matters as well as the names. Later tests reach checks by position, for instance
  // index 0 for journal_day and index 2 for sale_customer, so a check inserted in the middle means
  // changing those too.
  EXPECT_EQ(ids, (std::vector<std::string>{"journal_day", "receipt_payments", "sale_customer", "stock_quantity",
                                           "stock_books", "purchase_records", "input_vat", "project_invoice",
                                           "tax_numbers", "shared_pins"}));
  // tax_numbers and shared_pins are real checks, but they have no automatic correction. Asking to
  // fix them gets the same refusal as a made-up name.
  for (const char* unknown : {"nonsense", "tax_numbers", "shared_pins"}) {
    EXPECT_EQ(fix({{"check", unknown}}), (json{{"ok", false}, {"error", "There is no such check."}}));
  }
}

// Plants two entries that are a day behind and three that must stay off the list, then runs the
// fix twice. The entry in the locked month has to survive both runs untouched.
TEST_F(DataHealthTest, EntriesPostedAfterMidnightAreReDatedUnlessTheirMonthIsLocked) {
  // 01:30 on 5 March in Harare is 23:30 UTC on the 4th; the entry was dated the UTC day.
  const std::string late = postDated("2026-03-04", "sale", "Sale 0042", 1000, "2026-03-04T23:30:00.000Z");
  // 01:10 on 1 March, dated 28 February, in a month the practice has locked.
  const std::string locked = postDated("2026-02-28", "sale", "", 500, "2026-02-28T23:10:00.000Z");
  // Posted at 01:40 on the 5th in the shop and dated the 5th, so the UTC day differs from the
  // entry's date but the shop's day does not.
  postDated("2026-03-05", "sale", "Right already", 700, "2026-03-04T23:40:00.000Z");
  // Has the same lag as the late sale, but its source is manual. A date that a person chose is not
  // taken for a mistake.
  postDated("2026-03-04", "manual", "Not a till entry", 300, "2026-03-04T23:45:00.000Z");
  // 08:00Z is 10:00 in the shop, still the 4th, so the two days agree.
  postDated("2026-03-04", "sale", "Mid-morning", 300, "2026-03-04T08:00:00.000Z");
  // The lock covers February, the month the entry would leave. Its new day, 1 March, is in an open
  // month, so this shows that taking an entry out of a locked month is enough to block it.
  t.db().run("INSERT INTO period_lock (id, business_id, period, locked_at) VALUES ('l1', 'biz', '2026-02', '2026-03-01')");

  const json c = check("journal_day");
  // One item that can be corrected makes the whole check fixable, even with a blocked one beside
  // it. With blocked items alone the state is attention, as the end of this test shows.
  EXPECT_EQ(c["state"], "fixable");
  ASSERT_EQ(c["items"].size(), 2u);
  // Items come in date order, so the February entry is first although it was posted second. It has
  // no memo, so the first eight characters of its id stand in the label.
  EXPECT_EQ(c["items"][0]["label"], "sale: " + locked.substr(0, 8));
  EXPECT_EQ(c["items"][0]["detail"], "dated 2026-02-28, should be 2026-03-01");
  EXPECT_EQ(c["items"][0]["blockedBy"], "In a month the practice has locked");
  EXPECT_EQ(c["items"][1]["label"], "sale: Sale 0042");
  EXPECT_EQ(c["items"][1]["detail"], "dated 2026-03-04, should be 2026-03-05");
  EXPECT_TRUE(c["items"][1]["blockedBy"].is_null());
  EXPECT_EQ(c["guidance"],
            "1 fall in a month the practice has locked. They are left for the practitioner, who can reopen the month "
            "first.");

  const json done = fix({{"check", "journal_day"}});
  EXPECT_EQ(done["fixed"], 1);
  EXPECT_EQ(done["skipped"], 1);
  EXPECT_EQ(done["message"],
            "Entries dated the day before: 1 put right, 1 left for a person. Each is in the corrections log and on the "
            "audit trail.");
  // The two dates together show that the run worked item by item: the open entry moved to the 5th
  // while the locked one kept 28 February.
  EXPECT_EQ(value("SELECT date AS v FROM journal_entry WHERE id = ?1", {late}), "2026-03-05");
  EXPECT_EQ(value("SELECT date AS v FROM journal_entry WHERE id = ?1", {locked}), "2026-02-28");
  EXPECT_EQ(value("SELECT before_json || ' ' || after_json || ' ' || note || ' ' || applied_by AS v FROM "
                  "data_correction WHERE target_id = ?1",
                  {late}),
            R"({"date":"2026-03-04"} {"date":"2026-03-05"} sale posted on the UTC day owner)");
  // The kept day totals moved with the entry.
  EXPECT_EQ(data::accountDayDifferences(t.db()), 0);
  // There is one audit row for the whole run, carrying the counts. The details of the entry that
  // moved are in data_correction.
  const auto audit = auditOf("applyDataFix");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].detail,
            "Data health: re-dated entries posted on the UTC day to the shop's day; 1 corrected, 1 left for a person. "
            "Each is in the corrections log.");

  // The locked entry is still listed, so the check cannot return to ok. The second run finds
  // nothing it may change, and the log stays at one row.
  EXPECT_EQ(check("journal_day")["state"], "attention");
  EXPECT_EQ(fix({{"check", "journal_day"}})["fixed"], 0);
  EXPECT_EQ(corrections("journal_day"), 1);
}

// Follows one entry that a signed-off reconciliation had counted: first left alone, then refused
// to a user without accounting rights, and finally moved on the owner's confirmation. Two others
// show which re-datings do not touch the sign-off.
TEST_F(DataHealthTest, ReDatingIntoOrOutOfASignedOffReconciliationIsLeftUnlessAnAccountantConfirmsIt) {
  // Puts the present after the sign-off on the 6th, so the postings, the sign-off and the fixes
  // happen in that order.
  clock.set("2026-03-07T08:00:00.000Z");  // two days after the last of them
  // 01:30 on 5 March in Harare, dated the 4th: the cash counted on the 4th held it.
  const std::string counted = postDated("2026-03-04", "sale", "Sale 0042", 1000, "2026-03-04T23:30:00.000Z");
  // After the counted day, and one touching no cash: both re-dated as ever.
  const std::string later = postDated("2026-03-05", "sale", "Sale 0043", 700, "2026-03-05T23:30:00.000Z");
  // Debits 1200 instead of cash. It moves from the 4th to the 5th just like the counted sale, but
  // has no line on account 1000, so the reconciliation of that account is not affected.
  const std::string stock = postDated("2026-03-04", "purchase", "Stock", 300, "2026-03-04T23:45:00.000Z", "1200");
  // Cash reconciled to 4 March and signed off by Farai on the 6th, after those were posted.
  t.db().run(
      "INSERT INTO bank_reconciliation (id, business_id, statement_id, account_code, as_at, statement_closing_minor, "
      "ledger_balance_minor, adjusted_minor, difference_minor, completed_at, completed_by) VALUES ('rec', 'biz', "
      "'st', '1000', '2026-03-04', 1300, 1300, 1300, 0, '2026-03-06T08:00:00.000Z', 'manager')");
  // The message names both days, the account, who signed and when, because a person has to decide
  // from it. It is expected on the counted sale alone.
  const std::string sentence =
      "Re-dating it to 5 Mar 2026 reaches into the reconciliation of 1000 Cash on Hand signed off to 4 Mar 2026 by Farai on "
      "6 Mar 2026; left for a person, unless somebody who may do the accounting confirms it, which breaks that "
      "sign-off.";
  const json found = check("journal_day");
  EXPECT_EQ(found["state"], "fixable");
  ASSERT_EQ(found["items"].size(), 3u);
  // The sale dated the 5th moves to the 6th, and both days lie after the reconciled 4th, so it is
  // free. The counted sale moves from the 4th to the 5th, out of the reconciled days, so it is
  // blocked.
  for (const json& item : found["items"]) {
    EXPECT_EQ(item["blockedBy"], item["id"] == counted ? json(sentence) : json(nullptr)) << item["label"];
  }
  EXPECT_EQ(found["guidance"],
            "1 reach into a signed-off bank reconciliation. They are left for a person: somebody who may do the "
            "accounting can confirm them, which breaks that sign-off, and the account is then reconciled again.");

  // Reads the confirm button from the screen view for whoever is logged in at that moment. It must
  // be called after the login, and gives null when the button is not offered.
  const auto button = [&] {
    const json v = shell::dataHealthScreenView(*store->state(), json::object());
    for (const json& c : v["checks"]) {
      if (c["id"] == "journal_day") return c["confirmSignedOffButton"];
    }
    return json();
  };
  // One step of the story. The rows run in order on the same database, each starting from what the
  // one before left behind, so they cannot be reordered or run alone.
  struct Row {
    const char* name;
    std::vector<std::string> permissions;  // none: the owner
    bool confirm;
    std::int64_t fixed, skipped;
    std::string countedDate;
    std::int64_t redated;  // entries the broken sign-off counts
    json buttonBefore;
  };
  // The plain fix moves the two free entries and leaves the counted one, giving 2 and 1. The
  // confirm without accounting rights then finds just that one and leaves it, giving 0 and 1. The
  // owner's confirm moves it, giving 1 and 0.
  const Row rows[] = {
      {"the fix leaves it for a person", {}, false, 2, 1, "2026-03-04", 0, "Confirm it and break the sign-off"},
      {"a confirm without accounting changes nothing", {"manage", "settings"}, true, 0, 1, "2026-03-04", 0, nullptr},
      {"the owner's confirm re-dates it and breaks the sign-off", {}, true, 1, 0, "2026-03-05", 1,
       "Confirm it and break the sign-off"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.permissions.empty()) {
      logIn(*store, "owner");
    } else {
      logInWith(*store, r.permissions);
    }
    // Checked before the fix, while the blocked entry is still there. The user without accounting
    // rights is not offered the button, and the request sent next shows that the action itself
    // refuses as well.
    EXPECT_EQ(button(), r.buttonBefore);
    json request{{"check", "journal_day"}};
    // The key is left out when there is no confirmation, so the first row sends the same request
    // as an ordinary fix.
    if (r.confirm) request["confirmSignedOff"] = true;
    const json done = fix(request);
    EXPECT_EQ(done["fixed"], r.fixed);
    EXPECT_EQ(done["skipped"], r.skipped);
    EXPECT_EQ(value("SELECT date AS v FROM journal_entry WHERE id = ?1", {counted}), r.countedDate);
    // The sign-off counts as broken as soon as an entry it covered is re-dated. The first two rows
    // must leave the list empty, even though the first of them did re-date two other entries.
    const auto broken = books::brokenSignOffs(t.db(), "biz");
    ASSERT_EQ(broken.size(), r.redated > 0 ? 1u : 0u);
    if (r.redated > 0) {
      EXPECT_EQ(broken[0].redated, r.redated);
      EXPECT_EQ(broken[0].entries, 0);
    }
  }
  // Both were moved by the first row, without any confirmation, and the later rows did not move
  // them again.
  EXPECT_EQ(value("SELECT date AS v FROM journal_entry WHERE id = ?1", {later}), "2026-03-06");
  EXPECT_EQ(value("SELECT date AS v FROM journal_entry WHERE id = ?1", {stock}), "2026-03-05");
  // The note adds which reconciliation was confirmed into, so the log tells this correction apart
  // from an ordinary re-dating.
  EXPECT_EQ(value("SELECT note AS v FROM data_correction WHERE target_id = ?1", {counted}),
            "sale posted on the UTC day, confirmed into the reconciliation of 1000 signed off to 2026-03-04");
  EXPECT_EQ(check("journal_day")["state"], "ok");
  EXPECT_TRUE(button().is_null());

  // The Glance says the reconciliation no longer holds, and why.
  shell::GlanceInputs in;
  // Nothing but the broken sign-offs is filled in, so the single attention item can have come from
  // nowhere else.
  in.brokenSignOffs = books::brokenSignOffs(t.db(), "biz");
  const auto items = shell::attentionItems(in);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "The reconciliation of 1000 Cash on Hand to 4 Mar 2026 no longer holds");
  EXPECT_EQ(items[0].detail,
            "It was signed off by Farai, and 1 entry has been re-dated from or to a day on or before it since. "
            "Reconcile it again.");
}

// Adds a signed fiscal receipt whose declared payments exceed its total: 20.00 of cash against
// 11.55. A real key pair is made for each test, so the signature can be checked again after the
// payload is rewritten.
class ReceiptPaymentsTest : public DataHealthTest {
 protected:
  // A fiscal invoice of 11.55 that declared the 20.00 note handed over, signed at recording.
  fiscal::FiscalReceiptRecord receipt(const std::string& saleId, const std::string& status) {
    // The sale and its payment are stored before the receipt that refers to the sale.
    addSale(saleId, 1155);
    addPayment(saleId, "cash", 2000);
    fiscal::FiscalService fiscal(t.db());
    fiscal::FiscalEnqueueRequest r;
    r.businessId = "biz";
    r.tillId = "till";
    r.saleId = saleId;
    r.deviceId = 321;
    r.fiscalDay = fiscal.ensureOpenDay("biz", "till");
    r.currency = "USD";
    r.totalCents = 1155;
    // Takes the real clock, so the receipt's date differs from run to run. Assertions must use the
    // stored receiptDate and not a fixed one.
    r.occurredAt = std::chrono::system_clock::now();
    r.taxes = fiscal::receiptTaxGroups({{1550, "standard", 0, 1155}}, {});
    // The line takes its tax id from the first tax group, so the groups must be worked out before
    // the lines are built.
    r.lines = {fiscal::ReceiptLine{"Sale", 1, std::nullopt, "Bread", fiscal::exactUnitPrice(1155, 1000), 1000, 1155,
                                   1550, r.taxes[0].taxId}};
    // This is the planted fault: the note handed over is declared, not the part of it that paid
    // for the goods.
    r.payments = {fiscal::ReceiptPayment{fiscal::MoneyType::Cash, 2000}};
    r.privateKey = signingKey;
    const auto rec = fiscal.enqueue(r);
    // The status is set directly, as if the receipt had moved on in the queue. The returned record
    // was taken before this, so its payload serves as the original to compare with, but its status
    // is not the one set here.
    t.db().run("UPDATE fiscal_receipt SET status = ?2 WHERE id = ?1", {rec.id, status});
    return rec;
  }

  // Must stay declared above signingKey. Members are initialised in the order of declaration, and
  // signingKey is made from this key's encoded private half.
  fiscal::testing::TestKey key = fiscal::testing::makeTestKey();
  std::shared_ptr<const fiscal::SigningKey> signingKey = fiscal::SigningKey::fromPkcs8(key.pkcs8Base64);
};

// A receipt may be corrected as long as it has not been sent. The test checks that the rewrite
// touches the payment amount alone and that the hash and signature made at recording still match.
TEST_F(ReceiptPaymentsTest, UnsentReceiptsAreRebuiltAndStillVerifySentOnesAreLeft) {
  // With nothing but a sent receipt the state is attention, since there is a fault but no
  // correction to offer.
  const auto sent = receipt("s-sent", "submitted");
  json c = check("receipt_payments");
  EXPECT_EQ(c["state"], "attention");
  EXPECT_EQ(c["items"][0]["label"], sent.invoiceNo + " (FiscalInvoice, submitted)");
  EXPECT_EQ(c["items"][0]["detail"], "total 11.55, payments declared 20.00");
  EXPECT_EQ(c["items"][0]["blockedBy"], "Already sent to ZIMRA, so it cannot be changed");

  // Has the same fault as the first, but is still waiting, so it is the one the fix may rebuild.
  const auto queued = receipt("s-queued", "queued");
  // A payload that cannot be read is passed over.
  addSale("s-broken", 500);
  t.db().run(
      "INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, receipt_counter, receipt_global_no, invoice_no, "
      "receipt_currency, receipt_total_cents, receipt_date, payload_json, status, created_at) VALUES ('r-broken', "
      "'s-broken', 'biz', 'till', 99, 99, 'X-99', 'USD', 500, '2026-03-04T10:00:00', '{not json', 'pending', "
      "'2026-03-04T08:00:00.000Z')");
  c = check("receipt_payments");
  EXPECT_EQ(c["state"], "fixable");
  // Two receipts are listed, the sent and the queued. The one with the unreadable payload is
  // neither listed nor allowed to stop the check.
  ASSERT_EQ(c["items"].size(), 2u);
  EXPECT_EQ(c["guidance"],
            "1 were already sent and cannot be changed. If a fiscal day will not close because of them, it is closed "
            "at the ZIMRA portal, but only once nothing is left waiting in the queue, or the waiting receipts are "
            "lost.");

  // One rebuilt and one left. The unreadable receipt is in neither count, as it was not listed.
  const json done = fix({{"check", "receipt_payments"}});
  EXPECT_EQ(done["fixed"], 1);
  EXPECT_EQ(done["skipped"], 1);
  const auto stored = fiscal::FiscalService(t.db()).forSale("s-queued");
  ASSERT_TRUE(stored);
  const auto facts = fiscal::readPayloadFacts(stored->payloadJson);
  ASSERT_TRUE(facts);
  // The payment is lowered from 20.00 to 11.55, the receipt's total, and keeps its money type.
  ASSERT_EQ(facts->payments.size(), 1u);
  EXPECT_EQ(facts->payments[0], (fiscal::ReceiptPayment{fiscal::MoneyType::Cash, 1155}));
  // Everything else of the payload is as it was, byte for byte.
  std::string before = queued.payloadJson, after = stored->payloadJson;
  // Makes the expected payload from the original by swapping the amount alone. The 18 characters
  // replaced are the quoted key (15), the colon (1) and 20 (2), so a different key or amount means
  // a new length.
  before.replace(before.find("\"paymentAmount\":20"), 18, "\"paymentAmount\":11.55");
  EXPECT_EQ(after, before);
  // The hash and signature still verify: the payments are not part of what was signed.
  const std::string source = fiscal::receiptSignatureSource(321, fiscal::FiscalReceiptType::FiscalInvoice, "USD",
                                                            stored->receiptGlobalNo, stored->receiptDate, 1155,
                                                            facts->taxes, stored->previousReceiptHash);
  // The signed text is rebuilt from the device, type, currency, number, date, total, taxes and
  // previous hash. Changing any of those in the fix would make the stored hash differ from this
  // one.
  EXPECT_EQ(stored->receiptHash, fiscal::sha256Base64(source));
  // The stored signature is base64 over DER, so it is decoded before it is checked against the
  // public half of the test key.
  EXPECT_TRUE(fiscal::testing::verifyDer(key.publicKey.get(), source,
                                         *base::decodeBase64(*stored->deviceSignature)));
  EXPECT_EQ(value("SELECT before_json || ' ' || after_json AS v FROM data_correction WHERE target_id = ?1", {queued.id}),
            R"({"receiptPayments":[{"moneyTypeCode":"Cash","paymentAmount":20}]} )"
            R"({"receiptPayments":[{"moneyTypeCode":"Cash","paymentAmount":11.55}]})");

  // The rebuilt receipt now agrees with its total, so a second run has nothing to do. The sent one
  // stays listed, which keeps the state at attention.
  EXPECT_EQ(fix({{"check", "receipt_payments"}})["fixed"], 0);
  EXPECT_EQ(check("receipt_payments")["state"], "attention");
}

// This correction needs a person's choice, so the request names a sale and a customer instead of
// asking for everything fixable. It is tried with an unknown customer, then a real one, then
// again.
TEST_F(DataHealthTest, ASaleOwedByNobodyGoesOnTheChosenCustomersAccountOnce) {
  addSale("sale-owed-1", 5000);
  addPayment("sale-owed-1", "cash", 2000);
  // Paid in full, 30.00 of 30.00, so it must stay off the list even though it has no customer
  // either.
  addSale("sale-paid-1", 3000);
  addPayment("sale-paid-1", "cash", 3000);
  t.db().run("INSERT INTO customer (id, business_id, name, active, created_at) VALUES ('c1', 'biz', 'Chipo', 1, "
             "'2026-01-01')");
  const json c = check("sale_customer");
  EXPECT_EQ(c["state"], "fixable");
  EXPECT_EQ(c["fixLabel"], "Name the customer who owes it");
  ASSERT_EQ(c["items"].size(), 1u);
  // The label shortens the sale's id to its first eight characters, and the detail works out the
  // debt: 50.00 less 20.00 leaves 30.00.
  EXPECT_EQ(c["items"][0]["label"], "sale-owe, 2026-03-04");
  EXPECT_EQ(c["items"][0]["detail"], "$50.00, paid $20.00, owing $30.00");
  // The customers to choose from come with the same result, so a caller can offer them without
  // another request.
  EXPECT_EQ(store->call("dataHealth")["customers"], (json::array({{{"id", "c1"}, {"name", "Chipo"}}})));

  // An unknown customer is refused and the sale stays as it was, which is why the next request for
  // the same sale still succeeds.
  EXPECT_EQ(fix({{"check", "sale_customer"}, {"saleId", "sale-owed-1"}, {"customerId", "nobody"}})["error"],
            "Choose a customer.");
  const json done = fix({{"check", "sale_customer"}, {"saleId", "sale-owed-1"}, {"customerId", "c1"}});
  EXPECT_EQ(done["fixed"], 1);
  EXPECT_EQ(done["message"],
            "sale-owe, 2026-03-04 put on an account: 1 put right. Each is in the corrections log and on the audit "
            "trail.");
  EXPECT_EQ(value("SELECT customer_id AS v FROM sale WHERE id = 'sale-owed-1'"), "c1");
  // The log keeps the customer's name beside the id, and the amount owed at the time, so the row
  // can be read on its own.
  EXPECT_EQ(value("SELECT after_json || ' ' || note AS v FROM data_correction WHERE target_id = 'sale-owed-1'"),
            R"({"customer_id":"c1","customer_name":"Chipo"} sale-owe: owing 30.00, now on Chipo's account)");
  EXPECT_EQ(auditOf("applyDataFix").back().detail,
            "Data health: put sale sale-owe on a customer's account; 1 corrected. Each is in the corrections log.");
  // Another person already did it.
  EXPECT_EQ(fix({{"check", "sale_customer"}, {"saleId", "sale-owed-1"}, {"customerId", "c1"}}),
            (json{{"ok", false}, {"error", "That sale is no longer owed by nobody."}}));
  EXPECT_EQ(check("sale_customer")["state"], "ok");
  // The refused attempts before and after the successful one left no rows in the log.
  EXPECT_EQ(corrections("sale_customer"), 1);
}

// The layers are taken as the truth and the quantity on hand is set from them. A product without
// layers has nothing to compare with, so its quantity must be left alone.
TEST_F(DataHealthTest, StockQuantitiesAreSetFromTheirLayersAndAProductWithoutLayersIsNeverListed) {
  for (const char* id : {"p-drift", "p-bare"}) {
    data::Product p;
    p.id = id;
    p.businessId = "biz";
    p.sku = id;
    p.name = std::string(id) == "p-drift" ? "Cement 50kg" : "Nails";
    repo.insertProduct(p);
  }
  // 8000 were received and 5000 remain. The different figures show that the correction follows
  // what remains.
  t.db().run("INSERT INTO stock_layer (id, product_id, branch_id, received_at, unit_cost, qty_received_milli, "
             "qty_remaining_milli) VALUES ('l1', 'p-drift', 'branch', '2026-03-01', 900, 8000, 5000)");
  // Quantities are in thousandths, so 3000 is 3 against the layer's 5. The second product shows 7
  // with no layer; reading that as zero would list it and wipe its stock.
  t.db().run("INSERT INTO inventory (product_id, branch_id, quantity_on_hand_milli) VALUES ('p-drift', 'branch', "
             "3000), ('p-bare', 'branch', 7000)");
  const json c = check("stock_quantity");
  ASSERT_EQ(c["items"].size(), 1u);
  EXPECT_EQ(c["items"][0]["label"], "Cement 50kg");
  EXPECT_EQ(c["items"][0]["detail"], "showing 3, the layers hold 5");
  EXPECT_EQ(fix({{"check", "stock_quantity"}})["fixed"], 1);
  EXPECT_EQ(value("SELECT quantity_on_hand_milli AS v FROM inventory WHERE product_id = 'p-drift'"), "5000");
  // The query has no WHERE because this correction is the single row in the log, the product
  // without layers having produced none.
  EXPECT_EQ(value("SELECT target_table || ' ' || before_json || ' ' || after_json || ' ' || note AS v FROM "
                  "data_correction"),
            R"(inventory {"quantity_on_hand_milli":3000} {"quantity_on_hand_milli":5000} Cement 50kg)");
  // The quantity now equals the layers, so a second run finds nothing to set.
  EXPECT_EQ(fix({{"check", "stock_quantity"}})["fixed"], 0);
}

// Opening stock an earlier version put on the shelf with no journal: 10 bags at 1.70 received on
// 1 March. What the books already hold beside it decides whether the fix may post it.
TEST_F(DataHealthTest, OpeningStockTheBooksNeverTookInIsPostedOnceOnTheDayItWentOnTheShelf) {
  // One state of the books before the fix, with what the check and the fix should make of it. The
  // stock is the same in each case: 10 at 1.70, worth 17.00.
  struct Case {
    const char* name;
    std::int64_t alreadyInInventory;  // posted under Opening Balances beforehand
    bool februaryLocked;
    const char* receivedAt;
    const char* state;
    const char* blockedBy;  // "" for none
    std::int64_t fixed, skipped;
  };
  // What account 1200 already holds decides the outcome. Nothing held means the 1700 may be
  // posted, the full 1700 means it was booked before, and 1000 lies between, so posting would
  // count part of it twice. In the last case the stock arrived in the locked February.
  const Case cases[] = {
      {"never booked", 0, false, "2026-03-01T06:00:00.000Z", "fixable", "", 1, 0},
      {"booked under Opening Balances", 1700, false, "2026-03-01T06:00:00.000Z", "ok", "", 0, 0},
      {"partly booked", 1000, false, "2026-03-01T06:00:00.000Z", "attention",
       "Inventory already holds part of it, perhaps from Opening Balances; left for a person", 0, 1},
      {"locked month", 0, true, "2026-02-27T08:00:00.000Z", "attention", "In a month the practice has locked", 0, 1},
  };
  // The product is made once and outlives the cases, since the tables cleared in the loop do not
  // include it.
  data::Product p;
  p.id = "p-sand";
  p.businessId = "biz";
  p.sku = "SAND";
  p.name = "River sand 50kg";
  p.costPrice = 170;
  repo.insertProduct(p);
  books::AccountingService accounting(t.db());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, which also lets the fixed ids be inserted again.
    // journal_line goes before journal_entry, so the rows that refer to an entry are gone before
    // the entry is.
    for (const char* table : {"journal_line", "journal_entry", "stock_layer", "period_lock", "data_correction"}) {
      t.db().run(std::string("DELETE FROM ") + table);
    }
    // The source 'opening' marks the layer as opening stock. Its full quantity remains, so the
    // value at cost is 10 times 170, or 1700.
    t.db().run("INSERT INTO stock_layer (id, product_id, branch_id, received_at, unit_cost, qty_received_milli, "
               "qty_remaining_milli, source) VALUES ('l1', 'p-sand', 'branch', ?1, 170, 10000, 10000, 'opening')",
               {std::string(c.receivedAt)});
    if (c.alreadyInInventory > 0) {
      accounting.post(books::openingBalancesJournal({"2026-03-01", "branch", std::nullopt,
                                                     {{"1200", c.alreadyInInventory}}, {}}),
                      "biz", std::string("owner"));
    }
    if (c.februaryLocked) {
      t.db().run("INSERT INTO period_lock (id, business_id, period, locked_at) VALUES ('l1', 'biz', '2026-02', "
                 "'2026-03-01')");
    }
    // Taken after the Opening Balances entry, so a case that must post nothing is compared with
    // what the books held just before the fix.
    const std::int64_t ledgerBefore = accounting.balanceOf("biz", "1200");

    const json found = check("stock_books");
    EXPECT_EQ(found["state"], c.state);
    if (std::string(c.state) != "ok") {
      ASSERT_EQ(found["items"].size(), 1u);
      EXPECT_EQ(found["items"][0]["label"], "River sand 50kg");
      // The detail gives the full 17.00 even when 10.00 of it is already booked. The check does
      // not work out a remainder of 7.00; it leaves that case to a person.
      EXPECT_EQ(found["items"][0]["detail"],
                std::string("17.00 of opening stock at cost, put on the shelf ") +
                    (c.februaryLocked ? "2026-02-27" : "2026-03-01") + " with no journal");
      EXPECT_EQ(found["items"][0]["blockedBy"], *c.blockedBy ? json(c.blockedBy) : json(nullptr));
    } else {
      EXPECT_TRUE(found["items"].empty());
    }
    // With nothing listed there is nothing to correct, so the booked case ends here.
    if (std::string(c.state) == "ok") continue;

    const json done = fix({{"check", "stock_books"}});
    EXPECT_EQ(done["fixed"], c.fixed);
    EXPECT_EQ(done["skipped"], c.skipped);
    // A case that is left for a person must leave no row in the log either.
    EXPECT_EQ(corrections("stock_books"), c.fixed);
    if (c.fixed == 0) {
      EXPECT_EQ(accounting.balanceOf("biz", "1200"), ledgerBefore);  // nothing taken in twice
      continue;
    }
    // Inventory against Owner's Capital, balanced, on the shop's day the stock went on the shelf.
    EXPECT_EQ(value("SELECT date || ' ' || source || ' ' || source_id || ' ' || branch_id || ' ' || "
                    "group_concat(line, ',') AS v FROM (SELECT e.date, e.source, e.source_id, e.branch_id, "
                    "a.code || ':' || l.debit || '/' || l.credit AS line FROM journal_entry e "
                    "JOIN journal_line l ON l.entry_id = e.id JOIN account a ON a.id = l.account_id ORDER BY a.code)"),
              "2026-03-01 opening p-sand branch 1200:1700/0,3000:0/1700");
    // The posted 1700 is now in account 1200, which puts this case in the same position as the one
    // already booked, so a second run cannot post it again.
    EXPECT_EQ(check("stock_books")["state"], "ok");
    EXPECT_EQ(fix({{"check", "stock_books"}})["fixed"], 0);
  }
}

// A delivery with no record of how it was paid is settled by finding its ledger entry. Where two
// entries fit, the fix must not pick one.
TEST_F(DataHealthTest, PurchasesTakeHowTheyWerePaidFromTheirLedgerEntryAndAnAmbiguousOneIsSkipped) {
  data::Product p;
  p.id = "p-cement";
  p.businessId = "biz";
  p.sku = "CEM";
  p.name = "Cement";
  repo.insertProduct(p);
  // Writes a delivery with paid_from left blank, which the check reads as payable. A null supplier
  // stands for a delivery where no name was recorded, so there is nothing to link.
  auto delivery = [&](const std::string& id, const std::string& date, std::int64_t gross, const char* supplier) {
    t.db().run("INSERT INTO goods_receipt (id, business_id, branch_id, product_id, supplier_name, date, currency, "
               "net_amount, vat_amount, gross_amount, created_at, paid_from) VALUES (?1, 'biz', 'branch', 'p-cement', "
               "?4, ?2, 'USD', ?3, 0, ?3, ?2, '')",
               {id, date, gross, supplier ? data::Value(std::string(supplier)) : data::null()});
  };
  // Posts the other half of a delivery. The credited account tells how it was paid: 1000 for cash,
  // 2000 for payable. No source_id is set, so the entry can be matched only through what it has in
  // common with the delivery, such as day and amount.
  auto ledger = [&](const std::string& date, std::int64_t gross, const char* code) {
    books::JournalDraft d;
    d.date = date;
    d.memo = "Goods received: Cement";
    d.source = "purchase";
    d.lines = {books::debitLine("1200", gross), books::creditLine(code, gross)};
    books::AccountingService(t.db()).post(d, "biz", std::string("owner"));
  };
  delivery("g-cash", "2026-03-02", 4000, "Acme Supplies");
  ledger("2026-03-02", 4000, "1000");
  // Two entries share this day and amount, one paid from cash and one owed, so either could belong
  // to the delivery.
  delivery("g-both", "2026-03-03", 2500, nullptr);
  ledger("2026-03-03", 2500, "1000");
  ledger("2026-03-03", 2500, "2000");
  // Blank reads as payable, and the ledger agrees with that. No supplier name was recorded either,
  // so there is nothing to put right and it must not be listed.
  delivery("g-right", "2026-03-04", 1200, nullptr);
  ledger("2026-03-04", 1200, "2000");
  // How it was paid is already known, so the missing supplier link is its one fault. The spaces
  // around the name check that it is trimmed.
  t.db().run("INSERT INTO expense (id, business_id, date, supplier, net_amount, vat_amount, gross_amount, paid_from, "
             "created_at) VALUES ('x1', 'biz', '2026-03-04', ' Bolt Ltd ', 100, 0, 100, 'cash', '2026-03-04')");

  const json c = check("purchase_records");
  EXPECT_EQ(c["state"], "fixable");
  ASSERT_EQ(c["items"].size(), 3u);
  EXPECT_EQ(c["items"][0]["label"], "Delivery of Cement, 2026-03-02");
  // One item can carry two faults: the wrong way of paying and the missing link are corrected
  // together.
  EXPECT_EQ(c["items"][0]["detail"], "recorded as payable, paid by cash; not linked to Acme Supplies");
  EXPECT_EQ(c["items"][1]["detail"], "cannot be matched to one ledger entry");
  EXPECT_EQ(c["items"][1]["blockedBy"], "More than one ledger entry matches; left for a person");
  EXPECT_EQ(c["items"][2]["label"], "Cost from Bolt Ltd, 2026-03-04");
  EXPECT_EQ(c["items"][2]["detail"], "not linked to Bolt Ltd");

  const json done = fix({{"check", "purchase_records"}});
  // The cash delivery and the cost are corrected, and the ambiguous delivery is left.
  EXPECT_EQ(done["fixed"], 2);
  EXPECT_EQ(done["skipped"], 1);
  // The test adds no supplier itself, so this join also shows that the fix found or made one under
  // the recorded name before linking it.
  EXPECT_EQ(value("SELECT paid_from || ' ' || s.name AS v FROM goods_receipt g JOIN supplier s ON s.id = g.supplier_id "
                  "WHERE g.id = 'g-cash'"),
            "cash Acme Supplies");
  EXPECT_EQ(value("SELECT COALESCE(paid_from, '') AS v FROM goods_receipt WHERE id = 'g-both'"), "");
  // The linked supplier has the trimmed name, without the spaces that the cost was recorded with.
  EXPECT_EQ(value("SELECT s.name AS v FROM expense x JOIN supplier s ON s.id = x.supplier_id"), "Bolt Ltd");
  EXPECT_EQ(value("SELECT note AS v FROM data_correction WHERE target_id = 'g-cash'"),
            "Delivery of Cement, 2026-03-02: corrected from its ledger entry");
  EXPECT_EQ(check("purchase_records")["state"], "attention");
  EXPECT_EQ(fix({{"check", "purchase_records"}})["fixed"], 0);
}

// Four costs are posted with the same amounts, and the supplier's number, the reversal or the
// month's lock decides what happens to each. One moves, one is blocked and two are not listed.
TEST_F(DataHealthTest, VatClaimedWithoutTheSuppliersNumberMovesIntoTheCostOnceOnItsDay) {
  // As earlier versions posted a cost: its VAT to VAT Input whether or not the supplier's VAT
  // number was recorded. The walk's stationery: $20.95 with $2.81 VAT and no number.
  struct Case {
    const char* id;
    const char* date;
    const char* vatNumber;
    bool reversed;
    const char* blockedBy;  // "" when fixable; nullptr when not listed
  };
  // The February cost has a number made of spaces, which counts as none. The reversed one has no
  // number but is still left out, as its reversal already took it out of consideration.
  const Case cases[] = {
      {"x-stationery", "2026-03-02", "", false, ""},
      {"x-february", "2026-02-20", "  ", false, "In a month the practice has locked"},
      {"x-numbered", "2026-03-03", "100234567", false, nullptr},
      {"x-reversed", "2026-03-04", "", true, nullptr},
  };
  books::AccountingService accounting(t.db());
  // An expense refers to its account by id while journal drafts use the code, so the id behind
  // 6100 is looked up for the inserts.
  const std::string stationery = value("SELECT id AS v FROM account WHERE business_id = 'biz' AND code = '6100'");
  for (const Case& c : cases) {
    t.db().run("INSERT INTO expense (id, business_id, branch_id, date, account_id, supplier, description, net_amount, "
               "vat_amount, gross_amount, vat_claimable, paid_from, supplier_vat_number, reversed_on, created_at) "
               "VALUES (?1, 'biz', 'branch', ?2, ?3, 'Kingstons', 'Stationery', 1814, 281, 2095, 1, 'cash', ?4, ?5, "
               "?2)",
               {std::string(c.id), std::string(c.date), stationery, std::string(c.vatNumber),
                c.reversed ? data::Value(std::string(c.date)) : data::Value(std::monostate{})});
    // The entry as first booked: 18.14 to the cost and 2.81 to VAT Input, against 20.95 of cash.
    // source_id ties it to its expense.
    books::JournalDraft d;
    d.date = c.date;
    d.memo = "Stationery";
    d.source = "expense";
    d.source_id = c.id;
    d.lines = {books::debitLine("6100", 1814), books::debitLine("1300", 281), books::creditLine("1000", 2095)};
    accounting.post(d, "biz", std::string("owner"));
  }
  // The lock is set after the loop, so the February cost is posted while its month is still open.
  t.db().run("INSERT INTO period_lock (id, business_id, period, locked_at) VALUES ('l1', 'biz', '2026-02', '2026-03-01')");

  const json found = check("input_vat");
  EXPECT_EQ(found["state"], "fixable");
  // Each item is flattened to one string, so a single comparison covers the id, label, detail and
  // reason, as well as the order and the absence of the other two.
  std::vector<std::string> listed;
  for (const json& item : found["items"]) {
    listed.push_back(item["id"].get<std::string>() + " | " + item["label"].get<std::string>() + " | " +
                     item["detail"].get<std::string>() + " | " +
                     (item["blockedBy"].is_null() ? std::string() : item["blockedBy"].get<std::string>()));
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    if (!c.blockedBy) continue;
    expected.push_back(std::string(c.id) + " | Stationery from Kingstons, " + c.date +
                       " | 2.81 of VAT in VAT Input, belongs in 6100 " +
                       value("SELECT name AS v FROM account WHERE id = ?1", {stationery}) + " | " + c.blockedBy);
  }
  // The check lists by date, while the cases are written with the February one second. Each string
  // is compared from its first comma on, where the date begins, so February comes first.
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return a.substr(a.find(", ")) < b.substr(b.find(", "));  // by date
  });
  EXPECT_EQ(listed, expected);

  const std::int64_t vatInputBefore = accounting.balanceOf("biz", "1300");
  const json done = fix({{"check", "input_vat"}});
  EXPECT_EQ(done["fixed"], 1);
  EXPECT_EQ(done["skipped"], 1);
  EXPECT_EQ(corrections("input_vat"), 1);
  // The balance drops by 281 once. The blocked February cost still has its own 281 in the account.
  EXPECT_EQ(accounting.balanceOf("biz", "1300"), vatInputBefore - 281);
  // From VAT Input to the cost, on the cost's own day and in its branch.
  EXPECT_EQ(value("SELECT date || ' ' || source || ' ' || source_id || ' ' || branch_id || ' ' || "
                  "group_concat(line, ',') AS v FROM (SELECT e.date, e.source, e.source_id, e.branch_id, "
                  "a.code || ':' || l.debit || '/' || l.credit AS line FROM journal_entry e "
                  "JOIN journal_line l ON l.entry_id = e.id JOIN account a ON a.id = l.account_id "
                  "WHERE e.source = 'adjustment' ORDER BY a.code)"),
            "2026-03-02 adjustment x-stationery branch 1300:0/281,6100:281/0");
  // The claim flag is cleared along with the move, so the record and the ledger agree that this
  // VAT is no longer claimed.
  EXPECT_EQ(value("SELECT vat_claimable AS v FROM expense WHERE id = 'x-stationery'"), "0");

  // Never twice: the moved one is gone from the list, the locked one stays for the practitioner.
  const json again = check("input_vat");
  EXPECT_EQ(again["state"], "attention");
  ASSERT_EQ(again["items"].size(), 1u);
  EXPECT_EQ(again["items"][0]["id"], "x-february");
  EXPECT_EQ(fix({{"check", "input_vat"}})["fixed"], 0);
  EXPECT_EQ(accounting.balanceOf("biz", "1300"), vatInputBefore - 281);
}

// The same fault on goods is reported but not corrected. The test checks the advice given and that
// running the fix changes neither the ledger nor the delivery.
TEST_F(DataHealthTest, VatClaimedOnADeliveryWithoutTheSuppliersNumberIsListedForAPersonAndNeverMoved) {
  // A delivery of earlier versions: its VAT in VAT Input, though no VAT number was recorded. Part
  // of the stock may have sold since, so the fix leaves it, and says what a person does instead.
  t.db().run("INSERT INTO product (id, business_id, name, sku, unit, cost_price, selling_price, active) VALUES "
             "('p-cement', 'biz', 'Cement 50kg', 'C50', 'bag', 1000, 1500, 1)");
  // The supplier's number and the claim flag are the parts that vary. The second and third
  // deliveries each differ from the first in one of them, so each shows that both conditions are
  // needed. No journal is posted, so the listing comes from the delivery's own row.
  const char* receipt =
      "INSERT INTO goods_receipt (id, business_id, branch_id, product_id, supplier_name, supplier_vat_number, date, "
      "currency, net_amount, vat_amount, gross_amount, vat_claimable, created_at, paid_from) VALUES (?1, 'biz', "
      "'branch', 'p-cement', 'Bulawayo Cement', ?2, '2026-03-05', 'USD', 10000, 1550, 11550, ?3, "
      "'2026-03-05T08:00:00.000Z', 'payable')";
  t.db().run(receipt, {std::string("g-unnumbered"), std::string(""), std::int64_t{1}});
  t.db().run(receipt, {std::string("g-numbered"), std::string("100234567"), std::int64_t{1}});
  t.db().run(receipt, {std::string("g-not-claimed"), std::string(""), std::int64_t{0}});

  const json found = check("input_vat");
  // The sole item cannot be corrected here, so the state is attention and not fixable.
  EXPECT_EQ(found["state"], "attention");
  ASSERT_EQ(found["items"].size(), 1u);
  EXPECT_EQ(found["items"][0]["id"], "g-unnumbered");
  EXPECT_EQ(found["items"][0]["label"], "Delivery of Cement 50kg from Bulawayo Cement, 2026-03-05");
  EXPECT_EQ(found["items"][0]["detail"], "15.50 of VAT in VAT Input, belongs in what the stock cost");
  EXPECT_EQ(found["items"][0]["blockedBy"], "Goods received; left for a person");
  EXPECT_EQ(found["guidance"],
            "VAT on goods received is not moved here, since some of that stock may have sold since: under Journal "
            "Entries, move it from VAT Input 1300 to Cost of Sales 5000 on the delivery's day, which keeps the "
            "shelves in agreement with Inventory.");

  // The count is compared as text, before and after. It would also catch an adjustment that was
  // posted but left out of the reported figure.
  const std::string entries = value("SELECT COUNT(*) AS v FROM journal_entry");
  const json done = fix({{"check", "input_vat"}});
  EXPECT_EQ(done["fixed"], 0);
  EXPECT_EQ(value("SELECT COUNT(*) AS v FROM journal_entry"), entries);
  EXPECT_EQ(value("SELECT vat_claimable AS v FROM goods_receipt WHERE id = 'g-unnumbered'"), "1");
}

// The project knows its estimate, the estimate knows the sale it became, and the sale knows its
// customer. The fix follows that chain to fill in the project.
TEST_F(DataHealthTest, AProjectLearnsOfTheInvoiceItsEstimateBecame) {
  addSale("s-deposit", 10000);
  t.db().run("INSERT INTO customer (id, business_id, name, active, created_at) VALUES ('c1', 'biz', 'Moyo', 1, "
             "'2026-01-01')");
  // addSale leaves the customer empty, so it is set here. The estimate names no customer, which
  // means the one the project receives comes from the sale.
  t.db().run("UPDATE sale SET customer_id = 'c1' WHERE id = 's-deposit'");
  t.db().run("INSERT INTO estimate (id, business_id, branch_id, number, currency, lines_json, subtotal_minor, vat_minor, "
             "total_minor, status, converted_sale_id, created_at) VALUES ('e1', 'biz', 'branch', 'EST-7', 'USD', '[]', 10000, 0, "
             "10000, 'converted', 's-deposit', '2026-03-01')");
  t.db().run("INSERT INTO project (id, business_id, number, name, estimate_id, status, created_at) VALUES ('pr1', "
             "'biz', 'PRJ-3', 'Roof', 'e1', 'open', '2026-03-01')");
  const json c = check("project_invoice");
  ASSERT_EQ(c["items"].size(), 1u);
  EXPECT_EQ(c["items"][0]["label"], "PRJ-3");
  EXPECT_EQ(c["items"][0]["detail"], "its estimate was invoiced; the project does not know it");
  EXPECT_EQ(fix({{"check", "project_invoice"}})["fixed"], 1);
  // One correction fills in the sale and the customer and moves the status from open to invoiced,
  // with the person who ran it as the updater.
  EXPECT_EQ(value("SELECT sale_id || ' ' || status || ' ' || customer_id || ' ' || updated_by AS v FROM project"),
            "s-deposit invoiced c1 owner");
  // The keys are in alphabetical order because nlohmann json sorts them by default, not because
  // the fix writes them so.
  EXPECT_EQ(value("SELECT after_json AS v FROM data_correction"),
            R"({"customer_id":"c1","sale_id":"s-deposit","status":"invoiced"})");
  EXPECT_EQ(fix({{"check", "project_invoice"}})["fixed"], 0);
}

// Of the three customers, the nine-digit number is listed, the ten-digit one passes and the blank
// one is not treated as an error.
TEST_F(DataHealthTest, TaxNumbersAreCheckedOnlyWhereThereIsOne) {
  t.db().run("INSERT INTO customer (id, business_id, name, tin, active, created_at) VALUES ('c1', 'biz', 'Short TIN', "
             "'123456789', 1, '2026-01-01'), ('c2', 'biz', 'No TIN', '', 1, '2026-01-01'), ('c3', 'biz', 'Good', "
             "'1234567890', 1, '2026-01-01')");
  const json c = check("tax_numbers");
  EXPECT_EQ(c["state"], "attention");
  ASSERT_EQ(c["items"].size(), 1u);
  EXPECT_EQ(c["items"][0]["label"], "Customer Short TIN");
  EXPECT_FALSE(c["items"][0]["detail"].get<std::string>().empty());
  EXPECT_EQ(c["guidance"], "Correct them on the Customers and Suppliers screens.");
}

// The same faults found with the speed structures and with them dropped.
TEST_F(DataHealthTest, TheChecksFindTheSameWithoutTheirSpeedStructures) {
  // The rows from here on are chosen so that a shortcut and a full scan could easily disagree:
  // times with an offset, payments in another currency, odd payloads, and rows changed after they
  // were written.
  postDated("2026-03-04", "sale", "Late", 1000, "2026-03-04T23:30:00.000Z");
  // Half past midnight on the 5th, written with an offset instead of Z. It is dated the 4th, so it
  // is a day behind like the one above, but its hour must be read as local time.
  postDated("2026-03-04", "refund", "Zoned", 1000, "2026-03-05T00:30:00+02:00");
  addSale("s-owed", 5000);
  addPayment("s-owed", "cash", 2000);
  // Two payments of 20.00 must be added together: 40.00 of 50.00 leaves 10.00 owing.
  addPayment("s-owed", "card", 2000);
  addSale("s-paid", 5000);
  addPayment("s-paid", "cash", 5000);
  // The payment's own amount equals the total, but its worth in the sale's currency is 10.00. The
  // check goes by the latter, so this sale is listed as owing.
  t.db().run("UPDATE payment SET amount_base = 1000 WHERE sale_id = 's-paid'");  // a leg in another currency
  // Has no payment at all, but is voided below, so it must not count as owed.
  addSale("s-void", 900);
  t.db().run("UPDATE sale SET status = 'voided' WHERE id = 's-void'");
  // Comes to exactly the sale's 8.00, so the sale is not listed. Kept totals must come out right
  // whichever of the two rows is written first.
  addPayment("s-late-pay", "cash", 800);  // written before its sale
  addSale("s-late-pay", 800);
  // Four shapes of payload. r1 declares 20 as a number, r2 gives its amount as a string, r3 has an
  // object where a list belongs, and r4 mixes in entries that are not objects. Against their
  // totals only r3 disagrees, since nothing in it is read as a payment.
  for (const auto& [id, payments] : std::vector<std::pair<std::string, std::string>>{
           {"r1", R"([{"moneyTypeCode":"Cash","paymentAmount":20}])"},
           {"r2", R"([{"moneyTypeCode":"Cash","paymentAmount":"11.55"}])"},
           {"r3", R"({"x":{"paymentAmount":11.55}})"},
           {"r4", R"([5, "text", {"paymentAmount": 11.55}])"}}) {
    addSale(id, 1155);
    // Each of these sales is paid in full, so none of them adds to the list of sales owed by
    // nobody.
    addPayment(id, "cash", 1155);
    t.db().run(
        "INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, receipt_counter, receipt_global_no, "
        "invoice_no, receipt_currency, receipt_total_cents, receipt_date, payload_json, status, created_at) VALUES "
        "(?1, ?1, 'biz', 'till', ?3, ?3, ?1, 'USD', 1155, '2026-03-04T10:00:00', ?2, 'pending', '2026-03-04')",
        {id, R"({"receiptPayments":)" + payments + "}", static_cast<std::int64_t>(id[1] - '0')});
  }
  // Raises the total to the 20.00 that r1 declares, so it agrees. The change comes after the
  // insert, so a figure kept from the first writing would list it wrongly.
  t.db().run("UPDATE fiscal_receipt SET receipt_total_cents = 2000 WHERE id = 'r1'");

  // Runs the checks directly on the database and keeps the id, state, labels and details of all of
  // them. Each check becomes a list of three, so index 2 below is its items.
  auto found = [&] {
    json out = json::array();
    for (const auto& c : books::runDataChecks(t.db(), "biz", std::string("branch"))) {
      json items = json::array();
      for (const auto& i : c.items) items.push_back(i.label + " | " + i.detail);
      out.push_back({c.id, c.state, items});
    }
    return out;
  };
  const json with = found();
  EXPECT_EQ(with[0][2].size(), 2u);  // the late sale and the refund written with an offset
  EXPECT_EQ(with[1][2], (json::array({"r3 (FiscalInvoice, pending) | total 11.55, payments declared 0.00"})));
  EXPECT_EQ(with[2][2].size(), 2u);  // s-owed and the sale paid in another currency
  // Takes away the kept totals and then the two time-of-day indexes, so the checks have to work
  // from the plain tables. The whole result must be identical, not just the three checks looked at
  // above.
  for (const char* table : {"speed_receipt_paid", "speed_sale_owing"}) {
    t.db().exec(std::string("DROP TABLE ") + table);
  }
  t.db().exec("DROP INDEX speed_journal_entry_time_of_day; DROP INDEX speed_journal_entry_time_of_day_zoned");
  EXPECT_EQ(found(), with);
  // Builds the structures again over rows that are already there, which is a different path from
  // keeping them up to date while rows are written. The result must match once more.
  data::ensureSpeedStructures(t.db());
  EXPECT_EQ(found(), with);
}

// The statements carry a single line that sums up Data Health. The test takes it from passed to
// check by planting two unrelated faults.
TEST_F(DataHealthTest, StatementChecksAskDataHealth) {
  // Picks the line out by its id. If it were missing, an empty StatementCheck comes back and the
  // comparisons below fail.
  auto healthOf = [&] {
    for (const auto& c : books::statementChecksFor(*store->state(), "2026-03-01", "2026-03-31", "2026-03-05")) {
      if (c.id == "health") return c;
    }
    return books::StatementCheck{};
  };
  books::StatementCheck h = healthOf();
  EXPECT_EQ(h.state, "passed");
  EXPECT_EQ(h.group, "books");
  EXPECT_EQ(h.title, "Data Health finds nothing");
  EXPECT_EQ(h.detail, "Every Data Health check passes.");
  addSale("s-owed", 5000);
  t.db().run("INSERT INTO customer (id, business_id, name, tin, active, created_at) VALUES ('c1', 'biz', 'Short', "
             "'123', 1, '2026-01-01')");
  h = healthOf();
  EXPECT_EQ(h.state, "check");
  // Names the checks that found something, in the order of the checks and joined by semicolons,
  // without saying how many items each has.
  EXPECT_EQ(h.detail, "Sales owed by nobody; Tax numbers ZIMRA would reject.");
}

// Covers the words and limits of the screen. The later part edits a copy of the result, so the
// view can be shown ledger differences without planting them in the books.
TEST_F(DataHealthTest, TheScreenSaysWhatWasFoundAndShowsTwentyFiveRows) {
  for (int i = 0; i < 30; ++i) addSale("owed-" + std::to_string(100 + i), 1000);
  const json v = shell::dataHealthView(store->call("dataHealth"), "USD");
  // Counts checks, not items: thirty unpaid sales are still one check.
  EXPECT_EQ(v["summary"], "1 check found something.");
  EXPECT_EQ(v["ledgers"],
            "Customer accounts agree with Trade Receivables. Supplier accounts agree with Trade Payables.");
  // Index 2 is sale_customer, by the order fixed in the first test.
  const json& owed = v["checks"][2];
  EXPECT_EQ(owed["stateText"], "Can be put right, 30");
  // The rows stop at 25, while the state text still gives the full 30 and the remaining 5 are put
  // into words.
  EXPECT_EQ(owed["rows"].size(), 25u);
  EXPECT_EQ(owed["more"], "and 5 more.");
  // Each sale needs its own choice of customer, so the check is marked as handled per sale and has
  // no button to fix them all.
  EXPECT_TRUE(owed["perSale"].get<bool>());
  EXPECT_TRUE(owed["fixButton"].is_null());
  EXPECT_EQ(v["checks"][0]["stateText"], "Nothing found");

  json health = store->call("dataHealth");
  // The difference is in cents and negative. The text gives its size without the sign, 1,234.56.
  health["debtors"] = {{"agrees", false}, {"differenceMinor", -123456}};
  // A null stands for a ledger that was not compared, which the text must not report as agreeing.
  health["creditors"] = nullptr;
  EXPECT_EQ(shell::dataHealthView(health, "USD")["ledgers"],
            "Customer accounts are out from Trade Receivables by $1,234.56. Supplier accounts were not checked.");
  // With no check finding anything, the summary still says the ledger is out.
  for (json& c : health["checks"]) c["state"] = "ok";
  EXPECT_EQ(shell::dataHealthView(health, "USD")["summary"],
            "No check found anything, but an account ledger is out from the books, below.");
  // Now the customers' ledger agrees while the suppliers' is still null. An unchecked ledger does
  // not count as something wrong, so the summary is the good one.
  health["debtors"] = {{"agrees", true}, {"differenceMinor", 0}};
  EXPECT_EQ(shell::dataHealthView(health, "USD")["summary"], "Nothing wrong was found.");
}

}  // namespace
}  // namespace kestro::state
