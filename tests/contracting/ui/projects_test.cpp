/*
 * Drives the project and bad debt actions through the store and checks both their answers and the
 * rows they leave behind. A project goes from an estimate, through a deposit that invoices the
 * whole job, to payments, a write-off, relief and recoveries on that invoice. Refusals are
 * compared as whole sentences, and most of those tests then count rows to show that nothing was
 * written. Amounts are whole cents and shares are basis points, so 3000 is 30%. Several tests set
 * up a later stage by SQL, which skips the journal and the checks the actions make.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/books/signoffs.h"
#include "app/fiscal/vat.h"
#include "tests/contracting/ui/projects_fixture.h"
#include "app/sales/ui/till_sale.h"

namespace kestro::testing {

namespace {

using nlohmann::json;

// Every test starts with estimate e1: one unit of tools at 1,000.01, quoted to a name with no
// customer id. The odd cent makes a 30% deposit fall between two cents, so the rounding shows.
class StartProject : public ProjectsTest {
 protected:
  void SetUp() override {
    ProjectsTest::SetUp();
    tools = stocked("tools", 10000);
    estimate("e1", "EST-000001", tools, 1000, 100001, 0, "Rudo Moyo");
  }
  // Actions take a JSON array of positional arguments. This one has a single argument, an object,
  // hence the array around it.
  json start(json given) { return act("startProject", json::array({std::move(given)})); }
  data::Product tools;
};

TEST_F(StartProject, RefusalsComeInTheirOrderAndWriteNothing) {
  estimate("declined", "EST-000002", tools, 1000, 5000, 0, "Tafadzwa", std::nullopt, "declined");
  estimate("sold", "EST-000003", tools, 1000, 5000, 0, "Tafadzwa");
  // A converted sale id is what marks an estimate as rung up. Its accepted status is also the one
  // row the last count of this test expects.
  t.db().run("UPDATE estimate SET converted_sale_id = 'some-sale', status = 'accepted' WHERE id = 'sold'");
  struct Case {
    json given;
    std::string error;
  };
  // 99 and 10001 lie just outside the range of 100 to 10000 basis points, and both use the good
  // estimate e1 so that nothing else can be the cause. A name of spaces counts as no name.
  const std::vector<Case> cases = {
      {{{"estimateId", "e1"}, {"depositBp", 99}}, "A deposit is between 1% and 100% of the job."},
      {{{"estimateId", "e1"}, {"depositBp", 10001}}, "A deposit is between 1% and 100% of the job."},
      {{{"estimateId", "gone"}, {"depositBp", 3000}}, "That estimate could no longer be found."},
      {{{"estimateId", "declined"}, {"depositBp", 3000}}, "That estimate was declined. Reopen it first."},
      {{{"estimateId", "sold"}, {"depositBp", 3000}}, "That estimate has already been rung up as a sale."},
      {{{"name", "   "}, {"depositBp", 3000}}, "Give the project a name."},
  };
  // The cases share one database with no reset between them, so a refusal that wrote something
  // would show in the counts below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.dump());
    EXPECT_EQ(start(c.given), refused(c.error));
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM project"), 0);
  // The one accepted estimate is the row set by SQL above. A second would mean that a refused
  // start had marked its estimate as accepted.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM estimate WHERE status = 'accepted'"), 1);
}

TEST_F(StartProject, TakesItsNameLeadTimeAndCustomerFromTheEstimateAndNumbersInItsOwnSeries) {
  customer("c1");
  // Gives c1 the very name e1 was quoted to. The estimate holds no customer id, so the name is
  // what links the two.
  t.db().run("UPDATE customer SET name = 'Rudo Moyo' WHERE id = 'c1'");
  const json first = start({{"estimateId", "e1"}, {"depositBp", 3000}, {"notes", "  gate first  "}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["number"], "PRJ-000001");
  // The refused second start uses up no number: the next project below is PRJ-000002.
  const json again = start({{"estimateId", "e1"}, {"depositBp", 3000}});
  EXPECT_EQ(again, refused("That estimate is already project PRJ-000001."));

  const json detail = act("projectDetail", json::array({first["id"]}));
  const json& p = detail["project"];
  EXPECT_EQ(p["name"], "Rudo Moyo (EST-000001)");
  EXPECT_EQ(p["customerId"], "c1");  // found by the quoted name
  EXPECT_EQ(p["leadTime"], "10 working days");
  EXPECT_EQ(p["notes"], "gate first");
  EXPECT_EQ(p["status"], "open");
  EXPECT_EQ(p["statusLabel"], "Waiting for the deposit");
  EXPECT_EQ(p["totalMinor"], 100001);
  EXPECT_EQ(p["depositDueMinor"], 30001);  // 300.003 rounded up
  // There is no standing until an invoice exists. After invoicing it holds the balance and what
  // was paid at issue.
  EXPECT_TRUE(p["standing"].is_null());
  EXPECT_EQ(detail["estimate"]["status"], "accepted");

  // A job by name alone takes the next number; a cancelled project frees its estimate.
  EXPECT_EQ(start({{"name", "Gate repair"}, {"depositBp", 10000}})["number"], "PRJ-000002");
  ASSERT_EQ(act("setProjectStatus", json::array({first["id"], "cancelled", "Customer went elsewhere"}))["ok"], true);
  // Numbers are not reused: the estimate is free again, but its cancelled project keeps
  // PRJ-000001. The 10000 used just above is the highest deposit allowed, the whole job.
  EXPECT_EQ(start({{"estimateId", "e1"}, {"depositBp", 5000}})["number"], "PRJ-000003");
  const auto audit = auditOf("startProject");
  // Four calls were made and three succeeded, so the refused one is in the trail as well.
  ASSERT_EQ(audit.size(), 4u);
  EXPECT_EQ(audit[0].entityId, first["id"]);
}

TEST_F(StartProject, StatusChangesFollowTheInvoice) {
  const std::string id = start({{"estimateId", "e1"}, {"depositBp", 3000}})["id"];
  // A reason made of a space is treated as missing. Completing a project, further down, takes no
  // reason at all.
  EXPECT_EQ(act("setProjectStatus", json::array({id, "cancelled", " "})), refused("Say why it is being cancelled."));
  EXPECT_EQ(act("setProjectStatus", json::array({"gone", "completed"})),
            refused("That project could no longer be found."));
  // Once invoiced it cannot be cancelled, and reopening after completion gives "invoiced".
  t.db().run("UPDATE project SET sale_id = 'sale-x', status = 'invoiced' WHERE id = ?1", {id});
  EXPECT_EQ(act("setProjectStatus", json::array({id, "cancelled", "No longer wanted"})),
            refused("It has been invoiced, so it cannot simply be cancelled. Put the money back with a credit note "
                    "against the invoice, or write off what is owed if the customer will not pay."));
  ASSERT_EQ(act("setProjectStatus", json::array({id, "completed"}))["ok"], true);
  // The completion date is the day on the test clock, not something the caller passes.
  EXPECT_EQ(t.db().queryOne("SELECT completed_on FROM project WHERE id = ?1", {id})->text("completed_on"), "2026-03-05");
  EXPECT_EQ(act("setProjectStatus", json::array({id, "open"})), (json{{"ok", true}, {"status", "invoiced"}}));
  // Reopening has to clear the date too, or an unfinished project would still carry the day it was
  // completed.
  EXPECT_TRUE(t.db().queryOne("SELECT completed_on FROM project WHERE id = ?1", {id})->isNull("completed_on"));
}

TEST_F(StartProject, DetailsSaveOverTheVersionOpenedAndKeepTheInvoicedTerms) {
  customer("c1");
  customer("c2");
  const std::string id = start({{"estimateId", "e1"}, {"depositBp", 3000}})["id"];
  // The opened project is sent back whole when saving, and it carries the version it was read at.
  // That version is what the save compares with the stored one.
  json opened = act("projectDetail", json::array({id}))["project"];
  json edited = opened;
  edited["name"] = "Front gate";
  edited["customerId"] = "c2";
  edited["depositBp"] = 5000;
  edited["dueOn"] = "2026-04-30";
  ASSERT_EQ(act("saveProject", json::array({edited}))["ok"], true);
  // A second editor on the same version is refused and changes nothing.
  json stale = opened;
  stale["name"] = "Back gate";
  const json second = act("saveProject", json::array({stale}));
  EXPECT_EQ(second["ok"], false);
  // The refusal names the person whose save came first.
  EXPECT_NE(second["error"].get<std::string>().find("Tendai"), std::string::npos) << second.dump();
  json now = act("projectDetail", json::array({id}))["project"];
  EXPECT_EQ(now["name"], "Front gate");
  EXPECT_EQ(now["depositBp"], 5000);

  // Invoiced: the customer and deposit stay as issued.
  t.db().run("UPDATE project SET sale_id = 'sale-x', status = 'invoiced' WHERE id = ?1", {id});
  // Read again so that the copy sent back has the current version and the invoiced status. A stale
  // copy would be refused for its version, and the rule on invoiced terms would never be reached.
  now = act("projectDetail", json::array({id}))["project"];
  now["customerId"] = "c1";
  now["depositBp"] = 10000;
  now["notes"] = "Painted";
  // The save succeeds although it asks for another customer and deposit. Those two are passed over
  // without an error, while the notes in the same request are stored.
  ASSERT_EQ(act("saveProject", json::array({now}))["ok"], true);
  const auto row = t.db().queryOne("SELECT customer_id, deposit_bp, notes, status FROM project WHERE id = ?1", {id});
  EXPECT_EQ(row->text("customer_id"), "c2");
  EXPECT_EQ(row->integer("deposit_bp"), 5000);
  EXPECT_EQ(row->text("notes"), "Painted");
  EXPECT_EQ(row->text("status"), "invoiced");
}

// --- Invoicing ---

class InvoiceProject : public StartProject {
 protected:
  // The action takes the project id first and the list of tenders second. An empty vector becomes
  // an empty JSON array, which is how the case with no deposit is sent.
  json invoice(const std::string& id, std::vector<json> tenders) {
    return act("invoiceProject", json::array({id, json(std::move(tenders))}));
  }
  // Had the start been refused there would be no id, and turning the null into a string throws, so
  // a bad setup fails here and not later in the test.
  std::string started(const std::string& estimateId, std::int64_t bp = 3000) {
    return start({{"estimateId", estimateId}, {"depositBp", bp}})["id"];
  }
};

TEST_F(InvoiceProject, EachRefusalInItsOrder_AndTheAccountOpenedStands) {
  store->reloadContext();
  const std::string id = started("e1");
  const std::string byName = start({{"name", "Gate repair"}, {"depositBp", 5000}})["id"];
  estimate("nobody", "EST-000009", tools, 1000, 5000, 0, std::nullopt);
  const std::string anonymous = started("nobody");
  estimate("e-gone", "EST-000010", tools, 1000, 5000, 0, "Someone");
  const std::string orphan = started("e-gone");
  // The estimate has to exist when the project starts, so it is deleted afterwards to leave the
  // project pointing at nothing.
  t.db().run("DELETE FROM estimate WHERE id = 'e-gone'");
  estimate("e-cancel", "EST-000011", tools, 1000, 5000, 0, "Someone");
  const std::string cancelled = started("e-cancel");
  ASSERT_EQ(act("setProjectStatus", json::array({cancelled, "cancelled", "Not going ahead"}))["ok"], true);

  struct Case {
    std::string project;
    std::vector<json> tenders;
    std::string error;
  };
  // Each case is sound up to the check it is meant to fail. The tender is 30001 even for the
  // smaller jobs, because those are refused before the amount matters. The last case is one cent
  // short: 30% of 1,000.01 is 300.003, which rounds up to 300.01.
  const std::vector<Case> cases = {
      {"gone", {tender("other", 30001)}, "That project could no longer be found."},
      {cancelled, {tender("other", 30001)}, "It was cancelled."},
      {byName, {tender("other", 30001)},
       "A project is invoiced from its estimate, so that the invoice is what the customer accepted. Write one first."},
      {orphan, {tender("other", 30001)}, "Its estimate could no longer be found."},
      {anonymous, {tender("other", 30001)},
       "Say who the job is for first, under Edit details: what is not paid today goes on their account."},
      {id, {}, "Enter the deposit received."},
      {id, {tender("other", 30001, "ZWG")}, "Take the deposit in USD, the currency the job was quoted in."},
      {id, {tender("cash", 30001)}, "Open a shift at the till first, so the cash deposit is counted in the drawer."},
      {id, {tender("other", 30000)},
       "The deposit agreed is $300.01 (30% of $1,000.01), and $300.00 was entered. If the customer agreed to pay "
       "less, change the deposit on the project first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(invoice(c.project, c.tenders), refused(c.error));
  }
  // With the right deposit offered, goods in the till's cart are the one thing left that can stop
  // the invoice.
  ring({{tools, 1000}});
  EXPECT_EQ(invoice(id, {tender("other", 30001)}), refused("A sale is being rung up at the till. Finish it or clear it first."));
  store->setState([](state::StoreState& s) { sales::editTillSale(s, [](sales::TillSale& t) { t.cart.clear(); }); });

  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sale"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), 0);
  // The customer named by the estimate was opened by the first refused attempt and stays linked.
  const auto linked = t.db().queryOne(
      "SELECT c.name, e.customer_id = c.id AS on_estimate FROM project p JOIN customer c ON c.id = p.customer_id "
      "JOIN estimate e ON e.id = p.estimate_id WHERE p.id = ?1",
      {id});
  // on_estimate is an SQL comparison that gives 1 when the estimate holds the same customer id as
  // the project, so both rows must have been linked.
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->text("name"), "Rudo Moyo");
  EXPECT_EQ(linked->integer("on_estimate"), 1);
}

TEST_F(InvoiceProject, TheDepositIssuesOneFiscalInvoiceForTheWholeJob) {
  store->reloadContext();
  const std::string id = started("e1");
  const json done = invoice(id, {tender("other", 30001)});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["openedAccountFor"], "Rudo Moyo");
  const auto sale = t.db().queryOne("SELECT id, grand_total, customer_id FROM sale");
  ASSERT_TRUE(sale);
  // The sale is for the whole job and not for the deposit. The 300.01 is a payment on it.
  EXPECT_EQ(sale->integer("grand_total"), 100001);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fiscal_receipt WHERE sale_id = ?1", {sale->text("id")}), 1);
  EXPECT_EQ(balanceOf("1100"), 100001 - 30001);  // the rest on the customer's account
  const auto project = t.db().queryOne("SELECT status, sale_id, customer_id FROM project WHERE id = ?1", {id});
  EXPECT_EQ(project->text("status"), "invoiced");
  EXPECT_EQ(project->text("sale_id"), sale->text("id"));
  EXPECT_EQ(project->text("customer_id"), sale->text("customer_id"));
  const auto e = t.db().queryOne("SELECT status, converted_sale_id FROM estimate WHERE id = 'e1'");
  EXPECT_EQ(e->text("status"), "accepted");
  EXPECT_EQ(e->text("converted_sale_id"), sale->text("id"));
  // The invoice must leave no lines in the till's cart, because a cart in use makes the next
  // invoicing attempt fail.
  EXPECT_TRUE(sales::tillSale(*store->state()).cart.empty());
  // The linked sale blocks a second invoice, even with the same valid deposit, and the count below
  // shows that no other sale was made.
  EXPECT_EQ(invoice(id, {tender("other", 30001)}), refused("It has already been invoiced."));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sale"), 1);

  const json row = act("listProjects", json::array())[0];
  // The total less the deposit: 100001 - 30001 = 70000. The project's label moves on from waiting
  // for the deposit at the same time.
  EXPECT_EQ(row["standing"]["balanceMinor"], 70000);
  EXPECT_EQ(row["standing"]["paidAtIssueMinor"], 30001);
  EXPECT_EQ(row["statusLabel"], "In progress");
  EXPECT_EQ(unbalancedEntries(), 0);
}

// A deposit taken by bank transfer is money in the bank, where the reconciliation looks for it,
// as a later payment by bank transfer is; and the deposit step offers it by the one label.
TEST_F(InvoiceProject, ADepositByBankTransferLandsInTheBank) {
  store->reloadContext();
  const std::string id = started("e1");
  const json done = invoice(id, {tender("bank", 30001)});
  ASSERT_EQ(done["ok"], true) << done.dump();
  // Joins the lines of the sale's journal entry into one text, each as code:debit:credit. The 13
  // characters compared below end in a space, so the credit must be exactly 0 and not merely start
  // with 0.
  const auto lines = t.db().queryOne(
      "SELECT group_concat(a.code || ':' || l.debit || ':' || l.credit, ' ') AS l FROM journal_line l JOIN account a "
      "ON a.id = l.account_id JOIN journal_entry e ON e.id = l.entry_id WHERE e.source = 'sale' ORDER BY l.rowid");
  EXPECT_EQ(lines->text("l").substr(0, 13), "1010:30001:0 ") << lines->text("l");
  EXPECT_EQ(balanceOf("1010"), 30001);
  EXPECT_EQ(balanceOf("1040"), 0);
  EXPECT_EQ(unbalancedEntries(), 0);
}

TEST_F(InvoiceProject, TheRestGoesOnAccountWhateverTheCustomersCreditLimit) {
  // The limit of 100 is far below the 70000 that will go on account, so a credit check would
  // refuse this invoice.
  customer("c-rudo", 100);
  t.db().run("UPDATE customer SET name = 'Rudo Moyo' WHERE id = 'c-rudo'");
  store->reloadContext();
  const json done = invoice(started("e1"), {tender("other", 30001)});
  ASSERT_EQ(done["ok"], true) << done.dump();
  // The customer was found by the quoted name, so no account had to be opened.
  EXPECT_FALSE(done.contains("openedAccountFor"));
  EXPECT_EQ(t.db().queryOne("SELECT customer_id FROM sale")->text("customer_id"), "c-rudo");
}

TEST_F(InvoiceProject, AWholeDepositOfNothingIsNothing) {
  // Rounding up must not turn nothing into a cent: 100% of 0 stays 0.
  estimate("free", "EST-000004", tools, 1000, 0, 0, "Rudo Moyo");
  const std::string id = started("free", 10000);
  EXPECT_EQ(act("projectDetail", json::array({id}))["project"]["depositDueMinor"], 0);
}

// --- Money on an invoice ---

class InvoiceMoney : public ProjectsTest {
 protected:
  void SetUp() override {
    ProjectsTest::SetUp();
    customer("c1");
  }
  json pay(const std::string& sale, std::int64_t amount, const std::string& date = "2026-03-05") {
    return act("recordInvoicePayment",
               json::array({{{"saleId", sale}, {"date", date}, {"amountMinor", amount}, {"method", "bank"}}}));
  }
  // The return counts as furnished unless a test says otherwise, so a refusal of relief comes from
  // the dates and not from a missing confirmation.
  json writeOff(const std::string& sale, bool relief, bool furnished = true, const std::string& pin = MANAGER_PIN,
                const std::string& date = "2026-03-05") {
    return act("writeOffInvoice", json::array({{{"saleId", sale},
                                                {"date", date},
                                                {"reason", "The customer has closed down"},
                                                {"claimVatRelief", relief},
                                                {"approverPin", pin},
                                                {"returnFurnished", furnished}}}));
  }
  json recover(const std::string& badDebt, std::int64_t amount, const std::string& method = "cash") {
    return act("recoverBadDebt", json::array({{{"badDebtId", badDebt},
                                               {"date", "2026-03-05"},
                                               {"amountMinor", amount},
                                               {"method", method}}}));
  }
  // Needs a write-off to exist for the sale, because the row is read without checking that one was
  // found.
  std::string badDebtOf(const std::string& sale) {
    return t.db().queryOne("SELECT id FROM bad_debt WHERE sale_id = ?1", {sale})->text("id");
  }
};

TEST_F(InvoiceMoney, APaymentIsRefusedAboveTheBalanceAndTheExactBalanceSettlesIt) {
  saleOnAccount("s1", "2026-03-01", 10000, 0, 4000);
  const Written before = moneyWritten();
  struct Case {
    json given;
    std::string error;
  };
  // The invoice is 100.00 with 40.00 paid at the till, so 60.00 is owed and 6001 is one cent too
  // many. Half a cent gets the same answer as zero: an amount has to be a whole number of cents
  // above zero.
  const std::vector<Case> cases = {
      {{{"saleId", "s1"}, {"amountMinor", 0}, {"method", "bank"}}, "Enter an amount above zero."},
      {{{"saleId", "s1"}, {"amountMinor", 12.5}, {"method", "bank"}}, "Enter an amount above zero."},
      {{{"saleId", "gone"}, {"amountMinor", 100}, {"method", "bank"}}, "That invoice could not be found."},
      {{{"saleId", "s1"}, {"date", "2026-02-28"}, {"amountMinor", 100}, {"method", "bank"}},
       "A payment cannot be dated before the invoice, 1 Mar 2026."},
      {{{"saleId", "s1"}, {"amountMinor", 6001}, {"method", "bank"}},
       "Only $60.00 is owed on s1. Take that, and give anything over back or record it as a separate payment on the "
       "customer's account."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.dump());
    EXPECT_EQ(act("recordInvoicePayment", json::array({c.given})), refused(c.error));
  }
  EXPECT_EQ(moneyWritten(), before);

  // 6000 - 2500 = 3500, which the next payment settles exactly. The first receipt is number 1, so
  // the refused payments took none.
  const json first = pay("s1", 2500);
  EXPECT_EQ(first["receiptNo"], "RCT-000001");
  EXPECT_EQ(first["balanceMinor"], 3500);
  const json last = pay("s1", 3500);
  EXPECT_EQ(last["receiptNo"], "RCT-000002");
  EXPECT_EQ(last["balanceMinor"], 0);
  EXPECT_EQ(pay("s1", 100), refused("Nothing is owed on s1."));
  // The two payments, 2500 + 3500. The 40.00 paid at the till is not in it.
  EXPECT_EQ(balanceOf("1010"), 6000);
  EXPECT_EQ(t.db().queryOne("SELECT memo FROM customer_receipt WHERE receipt_no = 1")->text("memo"),
            "Payment against invoice s1");
  EXPECT_EQ(unbalancedEntries(), 0);
}

// A transfer that reached the bank inside a signed-off reconciliation, recorded late: refused
// with the sign-off named until confirmed, and the sign-off is then known to be broken.
TEST_F(InvoiceMoney, APaymentDatedIntoASignedOffReconciliationIsTakenOnlyWhenConfirmed) {
  saleOnAccount("s1", "2026-02-10", 10000, 0);
  // A finished reconciliation of account 1010 up to 28 February. The payment below is dated 20
  // February, so it falls inside it.
  t.db().run(
      "INSERT INTO bank_reconciliation (id, business_id, statement_id, account_code, as_at, statement_closing_minor, "
      "ledger_balance_minor, adjusted_minor, difference_minor, completed_at, completed_by) VALUES ('rec', 'biz', "
      "'st', '1010', '2026-02-28', 0, 0, 0, 0, '2026-03-03T08:00:00.000Z', 'manager')");
  // Gives an empty text on success and the sentence otherwise, whether the action returns its
  // refusal or throws it.
  const auto error = [&](const json& given) -> std::string {
    try {
      const json r = act("recordInvoicePayment", json::array({given}));
      return r.value("ok", false) ? "" : r.value("error", "(no error)");
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  json given{{"saleId", "s1"}, {"date", "2026-02-20"}, {"amountMinor", 2500}, {"method", "bank"}};
  EXPECT_EQ(error(given),
            "This is dated 20 Feb 2026, on or before 28 Feb 2026, the date the reconciliation of 1010 Bank was signed "
            "off by Farai on 3 Mar 2026. Date it after 28 Feb 2026, or have somebody who may do the accounting "
            "confirm it, which breaks that sign-off.");
  // The refusal must come before anything is posted, so the bank balance and the sign-off are both
  // untouched.
  EXPECT_EQ(balanceOf("1010"), 0);
  EXPECT_TRUE(books::brokenSignOffs(t.db(), "biz").empty());
  given["confirmSignedOff"] = true;
  EXPECT_EQ(error(given), "");
  EXPECT_EQ(balanceOf("1010"), 2500);
  ASSERT_EQ(books::brokenSignOffs(t.db(), "biz").size(), 1u);
  // One entry now lies inside the signed-off dates: the payment that was confirmed.
  EXPECT_EQ(books::brokenSignOffs(t.db(), "biz")[0].entries, 1);
}

TEST_F(InvoiceMoney, AWriteOffNeedsAnApproverWhosePinNeverReachesTheTrail) {
  // 231.00 with 31.00 VAT in it and half paid at the till, so 115.50 is left to write off.
  saleOnAccount("s1", "2026-03-01", 23100, 3100, 11550);
  vatRegistered();
  // The PIN here is a good one, so the reason alone causes the refusal.
  EXPECT_EQ(act("writeOffInvoice", json::array({{{"saleId", "s1"}, {"reason", "short"}, {"approverPin", MANAGER_PIN}}})),
            refused("Say why it will not be paid, in a sentence. It is kept with the write off."));
  // A real staff PIN is not enough. The person it belongs to must be a manager or an owner.
  EXPECT_EQ(writeOff("s1", false, false, CASHIER_PIN),
            refused("Writing off a debt needs a manager's or owner's PIN. That PIN is not one."));
  // Relief in the invoice's own month is refused; without relief it goes through.
  const json early = writeOff("s1", true);
  EXPECT_EQ(early["ok"], false);
  // rfind with position 0 matches at the very start, so this checks how the sentence begins and
  // leaves the rest open.
  EXPECT_EQ(early["error"].get<std::string>().rfind("Relief cannot be claimed yet. The invoice is dated 2026-03-01", 0), 0u)
      << early.dump();
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM bad_debt"), 0);
  const json done = writeOff("s1", false);
  EXPECT_EQ(done, (json{{"ok", true}, {"amountMinor", 11550}, {"vatReliefMinor", 0}}));
  // The sale here was stored without its journal: only the write-off's own lines are counted.
  EXPECT_EQ(balanceOf("6150"), 11550);
  EXPECT_EQ(balanceOf("1100"), -11550);
  EXPECT_EQ(writeOff("s1", false), refused("Nothing is owed on s1."));
  // Goes through every audit row, those of the refused attempts included, since a PIN could leak
  // from either kind of call.
  for (const auto& line : auditRows()) {
    EXPECT_EQ(line.detail.find(MANAGER_PIN), std::string::npos) << line.detail;
    EXPECT_EQ(line.changes.find(MANAGER_PIN), std::string::npos) << line.changes;
  }
  const auto row = t.db().queryOne("SELECT approved_by, reason FROM bad_debt");
  // What is kept of the approver is the staff id, not the PIN that was typed.
  EXPECT_EQ(row->text("approved_by"), "manager");

  // Relief claimed later, once the month is over and the return furnished: 115.50 of 231.00 with
  // 31.00 VAT gives 15.50.
  clock.set("2026-04-10T08:00:00.000Z");
  const std::string id = badDebtOf("s1");
  const json relief = act("claimBadDebtRelief", json::array({{{"badDebtId", id}, {"returnFurnished", true}}}));
  EXPECT_EQ(relief, (json{{"ok", true}, {"vatReliefMinor", 1550}}));
  EXPECT_EQ(act("claimBadDebtRelief", json::array({{{"badDebtId", id}, {"returnFurnished", true}}})),
            refused("Relief was already claimed on 10 Apr 2026."));
  EXPECT_EQ(balanceOf("1300"), 1550);
  // The relief moves 15.50 out of the bad debt expense, so the cost falls from 115.50 to 100.00.
  EXPECT_EQ(balanceOf("6150"), 11550 - 1550);
  // Undone: the write-off and its later relief both go back.
  ASSERT_EQ(act("undoWriteOff", json::array({{{"badDebtId", id}, {"reason", "Wrong invoice"}}}))["ok"], true);
  EXPECT_EQ(balanceOf("1300"), 0);
  EXPECT_EQ(balanceOf("6150"), 0);
  EXPECT_EQ(balanceOf("1100"), 0);
  EXPECT_EQ(unbalancedEntries(), 0);
}

TEST_F(InvoiceMoney, WrongApproverPinsAtADeskCountTowardsItsLockout) {
  saleOnAccount("s1", "2026-03-01", 10000, 0);
  state::Store& d = deskStore();
  logIn(d, "owner");
  // Five wrong PINs use up the desk's tries. The sixth call has the right PIN and is still
  // refused, so the lockout has to be checked ahead of the PIN.
  for (int i = 0; i < 5; ++i) {
    d.call("writeOffInvoice", json::array({{{"saleId", "s1"},
                                            {"reason", "The customer has closed down"},
                                            {"approverPin", "9999"}}}));
  }
  const json blocked = d.call("writeOffInvoice", json::array({{{"saleId", "s1"},
                                                               {"reason", "The customer has closed down"},
                                                               {"approverPin", MANAGER_PIN}}}));
  EXPECT_EQ(blocked["ok"], false);
  EXPECT_NE(blocked["error"].get<std::string>().find("Too many wrong manager or owner PINs at this desk"),
            std::string::npos)
      << blocked.dump();
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM bad_debt"), 0);
}

TEST_F(InvoiceMoney, RecoveriesGiveTheReliefBackToTheCentAndStopTheUndo) {
  // 100.00 written off with 13.42 relief claimed with it, the invoice from last month.
  saleOnAccount("s1", "2026-02-10", 10000, 1342);
  vatRegistered();
  // The invoice is from February and the write-off is dated 5 March, so relief can be claimed in
  // the same step.
  ASSERT_EQ(writeOff("s1", true), (json{{"ok", true}, {"amountMinor", 10000}, {"vatReliefMinor", 1342}}));
  const std::string id = badDebtOf("s1");
  EXPECT_EQ(t.db().queryOne("SELECT relief_claimed_on FROM bad_debt")->text("relief_claimed_on"), "2026-03-05");

  const Written before = moneyWritten();
  EXPECT_THROW(recover(id, 5000, "payable"), std::exception);  // a posting refusal is thrown, nothing kept
  EXPECT_EQ(recover(id, 10001), refused("Only $100.00 of the $100.00 written off is still unrecovered."));
  EXPECT_EQ(moneyWritten(), before);

  // Half the debt comes back, so half the relief is owed again: 1342 x 5000 / 10000 = 671. The
  // second half adds another 671, which makes exactly 1342.
  EXPECT_EQ(recover(id, 5000), (json{{"ok", true}, {"outputTaxMinor", 671}}));
  EXPECT_EQ(act("undoWriteOff", json::array({{{"badDebtId", id}, {"reason", "Wrong invoice"}}})),
            refused("Money has already been recovered on this write off, so it was not made in error. Take any "
                    "further payment as a recovery too."));
  EXPECT_EQ(recover(id, 5000), (json{{"ok", true}, {"outputTaxMinor", 671}}));
  // Nothing is left to recover, so a single cent is already too much.
  EXPECT_EQ(recover(id, 1), refused("Only $0.00 of the $100.00 written off is still unrecovered."));
  EXPECT_EQ(balanceOf("2100"), -1342);
  // The write-off cost 10000 - 1342 = 8658 after relief. Each recovery takes back 5000 - 671 =
  // 4329, and two of them bring the account to 0.
  EXPECT_EQ(balanceOf("6150"), 0);
  EXPECT_EQ(balanceOf("1000"), 10000);
  EXPECT_EQ(unbalancedEntries(), 0);
  // Paying the relief back through recoveries does not open it to a second claim.
  EXPECT_EQ(act("claimBadDebtRelief", json::array({{{"badDebtId", id}, {"returnFurnished", true}}})),
            refused("Relief was already claimed on 5 Mar 2026."));
}

TEST_F(InvoiceMoney, NothingIsDatedInAClosedMonthOrAFiledVatPeriod) {
  saleOnAccount("s1", "2026-01-10", 10000, 0);
  vatRegistered();
  t.db().run("INSERT INTO period_lock (id, business_id, period, locked_at) VALUES ('l1', 'biz', '2026-02', "
             "'2026-03-01T00:00:00Z')");
  EXPECT_EQ(writeOff("s1", false, false, MANAGER_PIN, "2026-02-15"),
            refused("Your practice has closed February 2026. Nothing can be dated in it now; choose a date in a "
                    "period that is still open."));
  // This has to happen before the return is recorded as filed below, because the same date is
  // refused after that, and the recovery needs a bad debt to act on.
  ASSERT_EQ(writeOff("s1", false, false, MANAGER_PIN, "2026-03-05")["ok"], true);
  // The return of the period holding today is recorded as filed: a recovery today is refused.
  std::string label;
  // Looks up the period holding 5 March so that its label is the one the code itself uses. The
  // dates are ISO texts, so comparing them as strings gives calendar order.
  for (const auto& p : fiscal::vatPeriods(fiscal::VatCategory::C, 2026)) {
    if (p.periodStart <= "2026-03-05" && "2026-03-05" <= p.periodEnd) label = p.periodLabel;
  }
  // With no label the filing below would match no period, and the test would not be checking the
  // rule.
  ASSERT_FALSE(label.empty());
  t.db().run("INSERT INTO tax_filing (id, business_id, tax_head, period_label, filed_on) "
             "VALUES ('f1', 'biz', 'vat7', ?1, '2026-03-05')",
             {label});
  const Written before = moneyWritten();
  EXPECT_EQ(recover(badDebtOf("s1"), 1000),
            refused("The VAT return for " + label +
                    " is recorded as filed. Nothing can be dated in it now; choose a date in a period that is still "
                    "open."));
  EXPECT_EQ(moneyWritten(), before);
}

}  // namespace
}  // namespace kestro::testing
