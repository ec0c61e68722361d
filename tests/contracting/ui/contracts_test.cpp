// The contracts' actions over a real database: a contract made from a priced bill (and refused
// from one that is not ready), its terms and cover, variations priced and decided, work let to a
// subcontractor and the subcontractor paid with retention and withholding tax. After every case
// the trial balance balances.
#include "app/contracting/contracts.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/books/accounting_service.h"
#include "app/books/statements.h"
#include "app/contracting/ui/contract_actions.h"
#include "app/contracting/ui/contract_screens.h"
#include "tests/contracting/ui/boq_fixture.h"

namespace kestro::testing {
namespace {

// Fixture for the cases below. It adds short helpers to BoqTest that send the same actions as the
// pages do, and reads results back through the service or straight from the tables. Helpers that
// build something check their own success with EXPECT, so a failed setup shows up with the answer
// it got, and the case still runs on.
class ContractsTest : public BoqTest {
 protected:
  // The customer "c1" is stored for each case but linked to nothing, so a contract has an employer
  // only where the case passes its id.
  void SetUp() override {
    BoqTest::SetUp();
    customer("c1");
  }
  // Runs after each case, whatever it did, so a payment posted lopsided fails even where the case
  // looks only at the answer. The checks are EXPECT and not ASSERT because an ASSERT would return
  // at once and skip the base teardown. They come before that call because they still need the
  // database.
  void TearDown() override {
    books::AccountingService accounting(t.db());
    const auto tb = books::trialBalance(accounting.balances("biz"));
    EXPECT_TRUE(tb.balanced);
    EXPECT_EQ(tb.totalDebit, tb.totalCredit);
    EXPECT_EQ(unbalancedEntries(), 0);
    BoqTest::TearDown();
  }

  // A priced bill of three items in `bills` bills (the first two in bill 1): 10,000.00 in all.
  std::string pricedBoq(int bills = 1) {
    // Quantities are in thousandths and rates in cents: 100 x 50.00 = 5,000.00, 10 x 400.00 =
    // 4,000.00 and 10 x 100.00 = 1,000.00. The total, 1000000 cents, is the contract sum that
    // later cases expect, so changing a line here changes them too.
    json lines = json::array({item("Excavate", {{"qty_milli", 100000}, {"rate_minor", 5000}}),
                              item("Concrete", {{"qty_milli", 10000}, {"rate_minor", 40000}})});
    // With more than one bill the brickwork goes to the second. With three, none of these items is
    // put in the third, which still counts as a bill that work can be let from.
    lines.push_back(item("Brickwork", {{"qty_milli", 10000}, {"rate_minor", 10000}}, bills > 1 ? "b2" : "b1"));
    return makeBoq(lines, bills);
  }

  // Returns the raw answer, so it serves the refusals as well. Keys in `more` are laid over the
  // defaults, and the title is sent empty unless the case gives one.
  json make(const std::string& boqId, json more = json::object()) {
    json given{{"boqId", boqId}, {"title", ""}};
    for (auto& [k, v] : more.items()) given[k] = v;
    return act("createContract", json::array({given}));
  }
  // For cases that need a contract and are not about making one. On a refusal it records the
  // failure and returns an empty id.
  std::string madeFrom(const std::string& boqId, json more = json::object()) {
    const json r = make(boqId, std::move(more));
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", "");
  }
  // Reads through the service instead of an action, so the result is the stored record in the
  // shape that saveContract takes. The contract must exist: the result of get is dereferenced
  // unchecked.
  json record(const std::string& contractId) {
    return contracting::toJson(*contracting::ContractsService(t.db()).get(contractId));
  }
  // Sends the whole current record with a few fields replaced, as an edit form would. The version
  // goes along freshly read, so a save is stale only when the case overrides "version" itself.
  json save(const std::string& contractId, json change) {
    json r = record(contractId);
    for (auto& [k, v] : change.items()) r[k] = v;
    return act("saveContract", json::array({r}));
  }
  // Refusals quote the bill's number, which the fixture gives out, so cases look it up instead of
  // writing it down.
  std::string boqNumber(const std::string& boqId) {
    return t.db().queryOne("SELECT number FROM boq WHERE id = ?1", {boqId})->text("number");
  }
  // Contracts still holding the bill. The rule under test is that this never passes one, with
  // cancelled contracts left out of the count.
  std::int64_t live(const std::string& boqId) {
    return count("SELECT COUNT(*) AS n FROM contract WHERE boq_id = ?1 AND status <> 'cancelled'", {boqId});
  }

  // Written straight to the table with no clearance columns set, so a new supplier has no tax
  // clearance and a large enough payment has tax withheld.
  void supplier(const std::string& id, const std::string& name = "Mudzi Plumbing") {
    t.db().run(
        "INSERT INTO supplier (id, business_id, name, active, created_at) VALUES (?1, 'biz', ?2, 1, "
        "'2026-01-01T00:00:00.000Z')",
        {id, name});
  }
  // Lets work worth 9,860.00 with no bills named. Retention is in basis points, so 500 means 5%.
  std::string letWork(const std::string& contractId, std::int64_t retentionBp, const std::string& supplierId = "s1") {
    const json r = act("saveSubcontract", json::array({{{"id", nullptr},
                                                        {"contractId", contractId},
                                                        {"supplierId", supplierId},
                                                        {"title", "Plumbing and drainage"},
                                                        {"billNumbers", json::array()},
                                                        {"sumMinor", 986000},
                                                        {"retentionBp", retentionBp},
                                                        {"status", "let"}}}));
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", "");
  }
  // The gross is in cents, before anything is held back. The date is fixed because clearance is
  // judged on the day of payment, and the spaces around the reference are there to show that they
  // are trimmed.
  json pay(const std::string& subcontractId, std::int64_t gross, const std::string& from = "bank") {
    return act(
        "paySubcontractor",
        json::array({subcontractId,
                     {{"date", "2026-03-05"}, {"grossMinor", gross}, {"paidFrom", from}, {"reference", " EFT 1 "}}}));
  }
  // Builds the view from the store's current state. Nothing is remembered between calls: which
  // contract is open, which forms are shown and what was typed all come in through `args`.
  json screen(json args) { return contracting::contractsScreenView(*store->state(), std::move(args)); }
  // Sends what a button of the view asks for, as the page does.
  json press(const json& b) {
    // EXPECT does not stop the helper, so the test below it is needed as well: indexing a const
    // json with a missing key is undefined behaviour. A button without a request gives null back.
    EXPECT_TRUE(b.contains("request")) << b.dump();
    if (!b.contains("request")) return nullptr;
    json r = b["request"]["args"];
    return act(b["request"]["action"], r);
  }

  // The journal of a payment as code and signed amount, debits positive.
  std::vector<std::pair<std::string, std::int64_t>> journalOf(const std::string& paymentId) {
    // The debit line comes first because of the sort on debit. The credit lines all have a debit
    // of nothing, so they follow in order of account code, which lets a case compare the whole
    // list.
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& r : t.db().query(
             "SELECT a.code AS code, l.debit - l.credit AS amount FROM journal_line l JOIN account a ON a.id = "
             "l.account_id JOIN subcontract_payment p ON p.entry_id = l.entry_id WHERE p.id = ?1 "
             "ORDER BY l.debit DESC, a.code",
             {paymentId})) {
      out.emplace_back(r.text("code"), r.integer("amount"));
    }
    return out;
  }
};

// --- Making a contract ---

TEST_F(ContractsTest, AContractIsMadeFromAPricedBillAndLocksIt) {
  // The case follows one contract from the answer to its creation through the stored record, the
  // bill, the detail and the lists.
  const std::string boq = pricedBoq();
  // The padded title and the blank "qs_name" check the tidying of text: the first is stored
  // trimmed, the second as null and not as a space.
  const json r = make(boq, {{"title", "  Duplex at Borrowdale "},
                            {"customerId", "c1"},
                            {"qs_name", " "},
                            {"completion_due_on", "2026-09-30"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["number"], "CON-000001");
  // Making the contract moves the bill's stage as part of the same action; nothing here asks for
  // it separately.
  EXPECT_EQ(stage(boq), "contract");
  const json c = record(r["id"]);
  EXPECT_EQ(c["title"], "Duplex at Borrowdale");
  EXPECT_EQ(c["contract_sum_minor"], 1000000);
  EXPECT_EQ(c["customer_id"], "c1");
  EXPECT_EQ(c["qs_name"], nullptr);
  EXPECT_EQ(c["status"], "signed");
  // These terms were not sent. A new contract starts with 10% retention (1000 basis points), 21
  // days to pay and no markup.
  EXPECT_EQ(c["retention_bp"], 1000);
  EXPECT_EQ(c["payment_days"], 21);
  EXPECT_EQ(c["markup_bp"], nullptr);
  // The contract points at the very revision that was frozen for it, so the sum can be traced to
  // the bill as it stood, whatever happens to the bill later.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM boq_revision WHERE id = ?1 AND label = 'Contract'",
                  {c["revision_id"].get<std::string>()}),
            1);
  // A locked bill refuses its own changes.
  EXPECT_EQ(act("addBoqBill", json::array({boq, "EXTRAS"}))["ok"], false);
  // The detail names the revision and the employer.
  const json d = act("contractDetail", json::array({r["id"]}));
  EXPECT_EQ(d["customerName"], "Customer c1");
  EXPECT_EQ(d["revisionLabel"], "revision 1, Contract");
  // With no variations approved, the adjusted sum equals the contract sum.
  EXPECT_EQ(d["sums"]["adjustedMinor"], 1000000);
  EXPECT_EQ(act("listContracts", json::array()).size(), 1u);
  // The service's reads, for the pages, keep to the open business.
  EXPECT_EQ(act("contracts.get", json::array({r["id"]}))["number"], "CON-000001");
  // Asking for the next number does not use it up: the second contract, made at the end of this
  // case, still gets CON-000002.
  EXPECT_EQ(act("contracts.nextNumber", json::array()), "CON-000002");
  // Hands the contract to another business behind the service's back. The id is still right, yet a
  // single read gives null and the lists come back empty, so knowing an id is not enough to read
  // it.
  t.db().run("UPDATE contract SET business_id = 'other'");
  EXPECT_EQ(act("contracts.get", json::array({r["id"]})), nullptr);
  EXPECT_EQ(act("contracts.variations", json::array({r["id"]})), json::array());
  EXPECT_EQ(act("contracts.list", json::array()), json::array());
  // Put back before the next contract is made, so that CON-000001 counts among this business's
  // numbers again.
  t.db().run("UPDATE contract SET business_id = 'biz'");
  // The second contract of the business follows on.
  EXPECT_EQ(make(pricedBoq())["number"], "CON-000002");
}

// Making a contract also moves the bill's stage and freezes a revision, so a refusal has to come
// before either. Each case damages one thing and then checks that both were left alone.
TEST_F(ContractsTest, ABillNotReadyIsRefusedBeforeItsStageMoves) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    json more;
    std::string error;  // the start of the sentence
  };
  // A missing rate and a rate of nothing are refused for different reasons. Null counts as an item
  // not priced yet; zero counts as priced, but with zero on all three lines the bill has no total
  // to make a contract sum from.
  const std::vector<Case> cases = {
      {"an unpriced item",
       [&](const std::string& b) {
         t.db().run("UPDATE boq_line SET rate_minor = NULL WHERE boq_id = ?1 AND text = 'Concrete'", {b});
       },
       json::object(), "1 item is not priced yet. Price the bill first: the contract sum is its total."},
      {"an item that cannot be worked",
       [&](const std::string& b) {
         // The formula stops at an open bracket, so it cannot be worked out. The refusal points to
         // the item by its reference, and only that opening part is compared.
         t.db().run("UPDATE boq_line SET qty_formula = '2 * (' WHERE boq_id = ?1 AND text = 'Concrete'", {b});
       },
       json::object(), "4/1/1 B: "},
      {"a bill in another currency",
       [&](const std::string& b) { t.db().run("UPDATE boq SET currency = 'ZWG' WHERE id = ?1", {b}); }, json::object(),
       "Contracts are kept in USD, the business's own currency."},
      {"a bill with no total",
       [&](const std::string& b) { t.db().run("UPDATE boq_line SET rate_minor = 0 WHERE boq_id = ?1", {b}); },
       json::object(), "The bill has no total yet. Price it first: the contract sum is its total."},
      {"a bill at its final account",
       [&](const std::string& b) { t.db().run("UPDATE boq SET status = 'final' WHERE id = ?1", {b}); }, json::object(),
       " is at its final account already."},
      {"a date that is not one", [](const std::string&) {}, {{"possession_on", "2026-02-30"}}, "A date is not a date."},
      {"an employer of another business",
       [&](const std::string&) { t.db().run("UPDATE customer SET business_id = 'other' WHERE id = 'c1'"); },
       {{"customerId", "c1"}},
       "That customer could not be found."},
      {"contracting switched off", [&](const std::string&) { t.db().run("UPDATE business SET contracting = 0"); },
       json::object(), "Contracting is switched off for this business. Switch it on in Business Settings."},
  };
  for (const auto& k : cases) {
    // A fresh bill for each turn, so damage to one bill cannot reach the next.
    const std::string boq = pricedBoq();
    k.spoil(boq);
    // Read after the damage, because one case moves the stage to "final" itself. What matters is
    // that the refused request does not move it further.
    const std::string before = stage(boq);
    const json r = make(boq, k.more);
    EXPECT_EQ(r["ok"], false) << k.name;
    // The text may stand anywhere in the message. The final account refusal, for one, has
    // something in front of the words compared.
    EXPECT_EQ(r.value("error", "").find(k.error) != std::string::npos, true) << k.name << ": " << r.dump();
    EXPECT_EQ(stage(boq), before) << k.name;
    EXPECT_EQ(revisions(boq), 0) << k.name;
    // The damage to the business and the customer reaches beyond one bill, so it is undone after
    // each turn. Without this the next bill, and the request for an unknown bill after the loop,
    // would not start from a normal business.
    t.db().run("UPDATE business SET contracting = 1");
    t.db().run("UPDATE customer SET business_id = 'biz' WHERE id = 'c1'");
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM contract"), 0);
  EXPECT_EQ(act("createContract", json::array({{{"boqId", "nope"}}})),
            refused("That bill of quantities could no longer be found."));
}

// A bill carries one contract that is not cancelled. Cancelling frees it for a new one, and the
// cancelled one cannot then be brought back beside its successor.
TEST_F(ContractsTest, ACancelledContractsBillTakesOneNewContractOnly) {
  const std::string boq = pricedBoq();
  const std::string first = madeFrom(boq);
  // Refused while the first contract stands; the same request goes through once that one is
  // cancelled below.
  EXPECT_EQ(make(boq), refused(boqNumber(boq) + " is already a contract."));
  ASSERT_EQ(save(first, {{"status", "cancelled"}})["ok"], true);
  const std::string second = madeFrom(boq);
  // Its own fresh revision, though the bill never left its contract stage.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM boq_revision WHERE boq_id = ?1 AND label = 'Contract'", {boq}), 2);
  EXPECT_NE(record(second)["revision_id"], record(first)["revision_id"]);
  // The rule holds on saving as well as on making. Setting the old contract back to signed would
  // give the bill two live contracts, so the save is refused and the record stays cancelled.
  EXPECT_EQ(save(first, {{"status", "signed"}}), refused(boqNumber(boq) + " is already a contract."));
  EXPECT_EQ(record(first)["status"], "cancelled");
  EXPECT_EQ(live(boq), 1);
}

// Two requests for the same bill race each other. Whichever comes second must find the bill taken,
// in whatever order the threads run.
TEST_F(ContractsTest, TwoMadeAtOnceMakeOne) {
  const std::string boq = pricedBoq();
  json a, b;
  // Each thread writes its own answer, and the answers are read only after both joins, so the test
  // itself shares no result between them.
  std::thread one([&] { a = make(boq); });
  std::thread two([&] { b = make(boq); });
  one.join();
  two.join();
  // Different values of "ok" mean that exactly one succeeded. Which one is left open, since the
  // order is not fixed.
  EXPECT_NE(a["ok"], b["ok"]) << a.dump() << b.dump();
  EXPECT_EQ(live(boq), 1);
  // The loser leaves no revision behind either: one contract, one frozen copy of the bill.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM boq_revision WHERE boq_id = ?1", {boq}), 1);
}

// --- Its terms ---

TEST_F(ContractsTest, TermsAreCheckedBeforeTheyAreSaved) {
  const std::string id = madeFrom(pricedBoq());
  // Each entry changes one field of an otherwise valid record, or two refusals could hide each
  // other. Percentages are whole basis points: 10001 is just over 100%, and 12.5 is refused for
  // not being whole. "practical" fails because the record has no date of practical completion.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"title", "  "}}, "Give the contract a title."},
      {{{"status", "paused"}}, "\"paused\" is not a stage a contract can be at."},
      {{{"practical_on", "31/08/2026"}}, "A date is not a date."},
      {{{"retention_bp", 10001}}, "A percentage runs from 0 to 100."},
      {{{"advance_recovery_bp", 12.5}}, "A percentage runs from 0 to 100."},
      {{{"defects_months", "six"}}, "The defects liability period is a number of months, up to 60."},
      {{{"defects_months", 61}}, "The defects liability period is a number of months, up to 60."},
      {{{"ld_per_day_minor", -1}}, "Liquidated damages cannot be below nothing."},
      {{{"status", "practical"}}, "Give the date practical completion was certified."},
      {{{"revenue_basis", "cash"}}, "Revenue is recognised on certificates or by stage of completion."},
      {{{"markup_bp", 50001}}, "The markup is a percentage, such as 15, or left empty."},
      {{{"payment_days", 0}}, "Paid within so many days of certifying, such as 21."},
      {{{"payment_days", 1000}}, "Paid within so many days of certifying, such as 21."},
      {{{"customer_id", "nobody"}}, "That customer could not be found."},
      {{{"version", 7}},
       "Somebody else changed this contract since you opened it. Open it again to see their changes."},
  };
  const json before = record(id);
  for (const auto& [change, error] : cases) EXPECT_EQ(save(id, change), refused(error)) << change.dump();
  // Compares the whole record, version included, so a refused save may not even raise the version.
  EXPECT_EQ(record(id), before);

  const json r = save(id, {{"status", "on_site"},
                           {"defects_months", 12},
                           {"markup_bp", 2000},
                           {"revenue_basis", "completion"},
                           {"customer_id", "c1"},
                           {"qs_name", " T. Moyo "}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  const json after = record(id);
  // A successful save raises the version by one, from 1 to 2. That is how a save from an older
  // copy, such as the version 7 mismatch above, is told apart.
  EXPECT_EQ(after["version"], 2);
  EXPECT_EQ(after["defects_months"], 12);
  EXPECT_EQ(after["markup_bp"], 2000);
  EXPECT_EQ(after["qs_name"], "T. Moyo");
  // The save sent the sum back unchanged along with the new terms, and it stays what the bill
  // gave.
  EXPECT_EQ(after["contract_sum_minor"], before["contract_sum_minor"]);
  // The basis stands while a certificate is valued and waits to be certified.
  t.db().run(
      "INSERT INTO valuation (id, contract_id, number, valued_to, status) VALUES ('val', ?1, 1, '2026-03-31', "
      "'valued')",
      {id});
  // The basis was set to "completion" above, so null is a real change and is refused. The next
  // line shows that the lock covers the basis and not the whole contract: a note can still be
  // saved.
  EXPECT_EQ(save(id, {{"revenue_basis", nullptr}})["ok"], false);
  EXPECT_EQ(save(id, {{"notes", "kept"}})["ok"], true);
}

// Contract and bill reach the final account together. Saving the contract's stage is enough: the
// bill moves to "final" and a revision with its own label is frozen, beside the one made for the
// contract.
TEST_F(ContractsTest, TheFinalAccountMovesTheBillWithIt) {
  const std::string boq = pricedBoq();
  const std::string id = madeFrom(boq);
  ASSERT_EQ(save(id, {{"status", "final"}})["ok"], true);
  EXPECT_EQ(stage(boq), "final");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM boq_revision WHERE boq_id = ?1 AND label = 'Final account'", {boq}), 1);
}

TEST_F(ContractsTest, CoverIsKeptAndWarnedOf) {
  const std::string id = madeFrom(pricedBoq());
  // The null id asks for new cover. The expiry is one day after the fixture's today, 2026-03-05,
  // to bring out the warning; the padded description and blank provider check the trimming.
  const json cover = {{"id", nullptr},
                      {"kind", "insurance"},
                      {"description", " Contractor's all risks insurance "},
                      {"provider", " "},
                      {"reference", "P-1"},
                      {"amount_minor", 1864500},
                      {"expires_on", "2026-03-06"}};
  const json r = act("saveContractCover", json::array({id, cover}));
  ASSERT_EQ(r["ok"], true) << r.dump();
  const json d = act("contractDetail", json::array({id}));
  ASSERT_EQ(d["cover"].size(), 1u);
  EXPECT_EQ(d["cover"][0]["description"], "Contractor's all risks insurance");
  EXPECT_EQ(d["cover"][0]["provider"], nullptr);
  // Order matters here: cover about to lapse comes first, then cover that is missing. Insurance
  // does not stand in for a performance guarantee, so the second notice appears although cover is
  // on file.
  EXPECT_EQ(d["attention"][0], json({{"tone", "bad"}, {"text", "Contractor's all risks insurance lapses in 1 day"}}));
  EXPECT_EQ(d["attention"][1]["text"], "No performance guarantee on file");

  // Laid one at a time over the good cover. The last has an id that matches nothing, which must be
  // refused and not quietly stored as new cover.
  const std::vector<std::pair<json, std::string>> refusals = {
      {{{"kind", "bond"}}, "Say what kind of cover this is."},
      {{{"description", ""}}, "Describe the cover: performance guarantee, contractor's all risks insurance."},
      {{{"expires_on", "soon"}}, "The expiry is not a date."},
      {{{"amount_minor", -1}}, "An amount cannot be below nothing."},
      {{{"id", "not-ours"}}, "That cover could no longer be found."},
  };
  for (const auto& [change, error] : refusals) {
    json c = cover;
    for (auto& [k, v] : change.items()) c[k] = v;
    EXPECT_EQ(act("saveContractCover", json::array({id, c})), refused(error)) << change.dump();
  }
  EXPECT_EQ(act("saveContractCover", json::array({"nope", cover})), refused("That contract could no longer be found."));
  EXPECT_EQ(act("deleteContractCover", json::array({r["id"]}))["ok"], true);
  // The one good cover has just been deleted, so a count of nothing also proves that none of the
  // refused ones was stored.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM contract_cover"), 0);
}

// --- Variations ---

TEST_F(ContractsTest, VariationsArePricedThenDecided) {
  const std::string boq = pricedBoq();
  const std::string id = madeFrom(boq);
  const json added =
      act("addVariation",
          json::array({id, {{"title", " Raise the wall "}, {"instruction", "AI 3"}, {"instructed_on", "2026-03-01"}}}));
  ASSERT_EQ(added["ok"], true) << added.dump();
  EXPECT_EQ(added["number"], 1);
  const std::string vo = added["id"];
  const json head = {
      {"id", vo}, {"title", "Raise the wall"}, {"instruction", "AI 3"}, {"instructed_on", "2026-03-01"}, {"notes", ""}};
  const std::string concrete = lineId(boq, "Concrete");
  // One addition and one omission on the same bill item: 10 x 48.50 = 485.00, and -2.5 x 48.50 =
  // -121.25. Together they come to 363.75, the 36375 expected below. The rate is the line's own,
  // not the bill's 400.00.
  const json lines = json::array({{{"kind", "bill"},
                                   {"boq_line_id", concrete},
                                   {"description", "Concrete"},
                                   {"unit", "m3"},
                                   {"qty_milli", 10000},
                                   {"rate_minor", 4850}},
                                  {{"kind", "bill"},
                                   {"boq_line_id", concrete},
                                   {"description", "Concrete omitted"},
                                   {"unit", " "},
                                   {"qty_milli", -2500},
                                   {"rate_minor", 4850}}});

  // Approving needs something priced and somebody who approved it.
  EXPECT_EQ(act("decideVariation", json::array({vo, "approved", "QS", nullptr})),
            refused("VO 1 has nothing priced in it yet."));
  // The item is real and priced but belongs to another bill, so the check has to compare bills;
  // finding that the item exists is not enough.
  const std::string elsewhere = makeBoq(json::array({item("Elsewhere", {{"qty_milli", 1000}, {"rate_minor", 100}})}));
  const std::string other = lineId(elsewhere, "Elsewhere");
  const std::vector<std::pair<json, std::string>> badLines = {
      {{{"kind", "extra"}}, "\"Concrete\" is not priced from the bill, a new rate or dayworks."},
      {{{"description", " "}}, "Line 1 needs a description."},
      {{{"qty_milli", 0}}, "\"Concrete\" needs a quantity: negative to omit work."},
      {{{"rate_minor", -1}}, "\"Concrete\" needs a rate."},
      {{{"boq_line_id", nullptr}}, "\"Concrete\" is priced from the bill but names no bill item."},
      {{{"boq_line_id", other}}, "\"Concrete\" names an item that is not in this contract's bill."},
  };
  for (const auto& [change, error] : badLines) {
    json l = lines;
    // Only the first line is spoiled while the second stays good, so one bad line is enough to
    // refuse the whole save.
    for (auto& [k, v] : change.items()) l[0][k] = v;
    EXPECT_EQ(act("saveVariation", json::array({head, l})), refused(error)) << change.dump();
  }
  ASSERT_EQ(act("saveVariation", json::array({head, lines}))["ok"], true);
  json d = act("contractDetail", json::array({id}));
  // Priced but undecided, the variation counts as proposed and does not touch the adjusted sum
  // yet.
  EXPECT_EQ(d["sums"]["proposedMinor"], 36375);
  EXPECT_EQ(d["variationLines"][1]["unit"], nullptr);

  EXPECT_EQ(act("decideVariation", json::array({vo, "approved", " ", nullptr})),
            refused("Say who approved it: the QS, the architect, the employer."));
  EXPECT_EQ(act("decideVariation", json::array({vo, "maybe", "QS", nullptr})), refused("\"maybe\" is not a decision."));
  EXPECT_EQ(act("decideVariation", json::array({vo, "approved", "QS", "yesterday"})),
            refused("The date of the decision is not a date."));
  // Late in the evening the shop's date is already tomorrow's.
  clock.set("2026-03-05T23:30:00.000Z");
  ASSERT_EQ(act("decideVariation", json::array({vo, "approved", " T. Moyo ", nullptr}))["ok"], true);
  d = act("contractDetail", json::array({id}));
  EXPECT_EQ(d["variations"][0]["decided_on"], "2026-03-06");
  EXPECT_EQ(d["variations"][0]["decided_by"], "T. Moyo");
  EXPECT_EQ(d["sums"]["approvedMinor"], 36375);
  // 10,000.00 + 363.75 = 10,363.75: approval is what brings a variation into the adjusted sum.
  EXPECT_EQ(d["sums"]["adjustedMinor"], 1000000 + 36375);
  // The lines behind an approved amount are fixed. The same head and lines that were accepted
  // before are refused now.
  EXPECT_EQ(act("saveVariation", json::array({head, lines})),
            refused("VO 1 has been approved. Only a proposed variation can be changed; propose a new one instead."));

  // Reopened, it leaves the adjusted sum and loses its decision; rejected, it stores no approver.
  ASSERT_EQ(act("decideVariation", json::array({vo, "proposed", "", nullptr}))["ok"], true);
  d = act("contractDetail", json::array({id}));
  EXPECT_EQ(d["variations"][0]["decided_on"], nullptr);
  EXPECT_EQ(d["variations"][0]["decided_by"], nullptr);
  EXPECT_EQ(d["sums"]["adjustedMinor"], 1000000);
  // A date that is given is kept as it stands, unlike the null one above, which became today.
  ASSERT_EQ(act("decideVariation", json::array({vo, "rejected", " ", "2026-03-02"}))["ok"], true);
  d = act("contractDetail", json::array({id}));
  EXPECT_EQ(d["variations"][0]["decided_by"], nullptr);
  EXPECT_EQ(d["variations"][0]["decided_on"], "2026-03-02");

  // Nothing is decided while a certificate stands valued, nor on a settled contract.
  t.db().run(
      "INSERT INTO valuation (id, contract_id, number, valued_to, status) VALUES ('val', ?1, 1, '2026-03-31', "
      "'valued')",
      {id});
  // The variation is still rejected at this point, and reopening it would be allowed but for the
  // valued certificate.
  EXPECT_EQ(act("decideVariation", json::array({vo, "proposed", "", nullptr}))["ok"], false);
  // Certified first, so that the refusals below come from the contract's stage and not from a
  // certificate still waiting. There is only one valuation in the table, so no filter is needed.
  t.db().run("UPDATE valuation SET status = 'certified'");
  ASSERT_EQ(save(id, {{"status", "final"}})["ok"], true);
  EXPECT_EQ(act("decideVariation", json::array({vo, "proposed", "", nullptr})),
            refused("A contract at its final account takes no more variations."));
  EXPECT_EQ(act("addVariation", json::array({id, {{"title", "More"}}})),
            refused("A contract at its final account takes no more variations."));
}

// --- Subcontracts and paying them ---

TEST_F(ContractsTest, WorkIsLetOnlyToSuppliersAndBillsOfTheContract) {
  // Three bills, so that 1 and 3 can be named and 4 is the first number out of range.
  const std::string id = madeFrom(pricedBoq(3));
  supplier("s1");
  // The bill numbers come unsorted and with a repeat. They are stored sorted and once each: 3, 1,
  // 3 becomes 1, 3.
  json sc = {{"id", nullptr},
             {"contractId", id},
             {"supplierId", "s1"},
             {"title", " Plumbing "},
             {"billNumbers", json::array({3, 1, 3})},
             {"sumMinor", 986000},
             {"retentionBp", 500},
             {"status", "let"}};
  const json r = act("saveSubcontract", json::array({sc}));
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["number"], 1);
  const json stored = act("contractDetail", json::array({id}))["subcontracts"][0];
  EXPECT_EQ(stored["bill_numbers"], json::array({1, 3}));
  EXPECT_EQ(stored["title"], "Plumbing");

  const std::vector<std::pair<json, std::string>> refusals = {
      {{{"title", ""}}, "Say what work the subcontract is for."},
      {{{"sumMinor", 0}}, "Give the subcontract sum agreed."},
      {{{"retentionBp", 10001}}, "Retention runs from 0 to 100%."},
      {{{"supplierId", "nobody"}}, "Choose the subcontractor from your suppliers. Add them under Suppliers first."},
      {{{"status", "paused"}}, "\"paused\" is not a stage a subcontract can be at."},
      {{{"billNumbers", json::array({4})}}, "Bill 4 is not a bill of this contract's bill of quantities."},
      {{{"id", "not-ours"}}, "That subcontract could no longer be found."},
      {{{"contractId", "nope"}}, "That contract could no longer be found."},
  };
  for (const auto& [change, error] : refusals) {
    json s = sc;
    for (auto& [k, v] : change.items()) s[k] = v;
    EXPECT_EQ(act("saveSubcontract", json::array({s})), refused(error)) << change.dump();
  }
  // With the id filled in, the same request changes the subcontract instead of adding one. It
  // keeps number 1, and a single row ends up complete.
  sc["id"] = r["id"];
  sc["status"] = "complete";
  const json changed = act("saveSubcontract", json::array({sc}));
  EXPECT_EQ(changed["number"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM subcontract WHERE status = 'complete'"), 1);
}

TEST_F(ContractsTest, APaymentHoldsBackRetentionAndWithholdingTax) {
  const std::string id = madeFrom(pricedBoq());
  supplier("s1");
  const std::string sc = letWork(id, 500);
  const json paid = pay(sc, 200000);
  ASSERT_EQ(paid["ok"], true) << paid.dump();
  // On 2,000.00 gross, 5% retention is 100.00 and 30% tax is 600.00, which leaves 1,300.00. Both
  // are worked on the gross: tax on what remains after retention would be 570.00.
  EXPECT_EQ(paid["retentionMinor"], 10000);
  EXPECT_EQ(paid["whtMinor"], 60000);
  EXPECT_EQ(paid["netMinor"], 130000);
  using Lines = std::vector<std::pair<std::string, std::int64_t>>;
  // The full gross is debited to 5200, and the credits split it between the bank, the retention
  // held and the tax withheld: 130000 + 10000 + 60000 = 200000. What is held back is owed, so it
  // still counts as cost.
  EXPECT_EQ(journalOf(paid["id"]), (Lines{{"5200", 200000}, {"1010", -130000}, {"2160", -10000}, {"2420", -60000}}));
  const auto row = t.db().queryOne(
      "SELECT e.memo AS memo, e.source AS source, p.reference AS reference, p.number AS "
      "number, p.clearance_valid AS valid FROM subcontract_payment p JOIN journal_entry e "
      "ON e.id = p.entry_id WHERE p.id = ?1",
      {paid["id"].get<std::string>()});
  // The memo is put together from the payment's number, the subcontract's number, the contract's
  // number and the title of the work.
  EXPECT_EQ(row->text("memo"), "Payment 1 on SC 1, CON-000001: Plumbing and drainage");
  EXPECT_EQ(row->text("source"), "contract");
  EXPECT_EQ(row->text("reference"), "EFT 1");
  EXPECT_EQ(row->integer("valid"), 0);

  // Below the threshold nothing is withheld; at it, tax is.
  EXPECT_EQ(pay(sc, 99999)["whtMinor"], 0);
  EXPECT_EQ(pay(sc, 100000)["whtMinor"], 30000);
  // With a clearance covering the day, nothing is withheld.
  ASSERT_EQ(
      act("saveSubcontractorClearance",
          json::array(
              {{{"supplierId", "s1"}, {"number", " ITF 1 "}, {"from", "2026-01-01"}, {"to", "2026-03-05"}}}))["ok"],
      true);
  const json cleared = pay(sc, 200000, "cash");
  EXPECT_EQ(cleared["whtMinor"], 0);
  // Whether the clearance was valid is stored on the payment, so the reason for withholding
  // nothing stays with it.
  EXPECT_EQ(
      count("SELECT clearance_valid AS n FROM subcontract_payment WHERE id = ?1", {cleared["id"].get<std::string>()}),
      1);
  EXPECT_EQ(t.db().queryOne("SELECT clearance_source FROM supplier WHERE id = 's1'")->text("clearance_source"),
            "Recorded on a subcontract");
  // Four payments were made and numbered within the subcontract: 2,000.00, 999.99, 1,000.00 and
  // 2,000.00 again.
  EXPECT_EQ(count("SELECT MAX(number) AS n FROM subcontract_payment WHERE subcontract_id = ?1", {sc}), 4);
}

TEST_F(ContractsTest, APaymentThatWouldPayLessThanNothingIsRefused) {
  const std::string id = madeFrom(pricedBoq());
  supplier("s1");
  supplier("s2", "Tendai Electrical");
  const std::string none = letWork(id, 0, "s2");
  const json free = pay(none, 200000, "mobile");
  // With no retention the journal has no line for 2160 at all, and money paid by mobile leaves
  // 1020 in place of the bank's 1010: 200000 - 60000 = 140000.
  EXPECT_EQ(journalOf(free["id"]),
            (std::vector<std::pair<std::string, std::int64_t>>{{"5200", 200000}, {"1020", -140000}, {"2420", -60000}}));

  // At 80%, retention on 2,000.00 is 1,600.00 and tax is 600.00. Together 2,200.00, they are
  // 200.00 more than the payment, so the net would fall below nothing.
  const std::string heavy = letWork(id, 8000);
  // Counted after the good payment and before the refused ones, so any entry a refusal leaves
  // behind shows up as a difference.
  const std::int64_t entries = count("SELECT COUNT(*) AS n FROM journal_entry");
  EXPECT_EQ(pay(heavy, 200000), refused("Retention and withholding tax come to more than the payment."));
  const std::vector<std::pair<json, std::string>> refusals = {
      {{{"date", "5 March"}}, "Give the date of the payment."},
      {{{"grossMinor", 0}}, "Give what their work is worth this time, before anything is held back."},
      {{{"paidFrom", "payable"}}, "Say whether it was paid in cash, from the bank or by mobile money."},
  };
  for (const auto& [change, error] : refusals) {
    json given = {{"date", "2026-03-05"}, {"grossMinor", 1000}, {"paidFrom", "bank"}};
    for (auto& [k, v] : change.items()) given[k] = v;
    EXPECT_EQ(act("paySubcontractor", json::array({none, given})), refused(error)) << change.dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), entries);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM subcontract_payment WHERE subcontract_id = ?1", {heavy}), 0);
  // Cancelled directly in the table, since this case is about paying and not about saving a
  // subcontract. The checks on the form are done by now, as a cancelled subcontract would be
  // refused anyway.
  t.db().run("UPDATE subcontract SET status = 'cancelled' WHERE id = ?1", {none});
  EXPECT_EQ(pay(none, 1000), refused("That subcontract was cancelled."));
  EXPECT_EQ(pay("nope", 1000), refused("That subcontract could no longer be found."));

  // A clearance that ends before it starts, or names nobody, is refused.
  EXPECT_EQ(act("saveSubcontractorClearance",
                json::array({{{"supplierId", "s1"}, {"from", "2026-03-01"}, {"to", "2026-02-01"}}})),
            refused("The clearance ends before it starts."));
  EXPECT_EQ(act("saveSubcontractorClearance", json::array({{{"supplierId", "s9"}}})),
            refused("That subcontractor could no longer be found."));
  // "never" wins over an end date sent with it: the flag is stored and the date dropped, so the
  // supplier cannot hold both.
  ASSERT_EQ(act("saveSubcontractorClearance",
                json::array({{{"supplierId", "s1"}, {"to", "2026-12-31"}, {"never", true}}}))["ok"],
            true);
  const auto s1 = t.db().queryOne("SELECT clearance_to, clearance_never FROM supplier WHERE id = 's1'");
  EXPECT_TRUE(s1->isNull("clearance_to"));
  EXPECT_EQ(s1->integer("clearance_never"), 1);
}

// --- The screens ---

TEST_F(ContractsTest, TheScreenMakesAContractFromWhatWasTyped) {
  EXPECT_EQ(screen(json::object())["list"]["emptyText"],
            "No contracts yet. Price a bill of quantities, then make the contract from it.");
  const std::string boq = pricedBoq();
  json typed = {
      {"boqId", boq}, {"titleFor", boq}, {"title", "Duplex, Borrowdale"}, {"completion_due_on", "2026-09-30"}};
  const json form = screen({{"shown", {{"create", true}}}, {"forms", {{"create", typed}}}})["create"];
  EXPECT_EQ(form["title"], "New contract from a priced bill");
  EXPECT_NE(form["text"].get<std::string>().find("The contract sum is the bill's total, $10,000.00."),
            std::string::npos);
  // The typed title and date reach the action only through the request built into the button, so
  // the two checks on the record cover that path as well.
  const json made = press(form["buttons"][0]);
  ASSERT_EQ(made["ok"], true) << made.dump();
  EXPECT_EQ(record(made["id"])["title"], "Duplex, Borrowdale");
  EXPECT_EQ(record(made["id"])["completion_due_on"], "2026-09-30");
  const json list = screen(json::object())["list"];
  EXPECT_EQ(list["rows"][0]["sub"], "Duplex, Borrowdale, from " + boqNumber(boq));
  EXPECT_EQ(list["rows"][0]["stage"], json({{"label", "Signed"}, {"tone", "grey"}}));
  EXPECT_NE(list["intro"].get<std::string>().find(" 1 on contract, 0 in the defects period."), std::string::npos);
  // With no bill left to make a contract from, the form says so.
  EXPECT_EQ(screen({{"shown", {{"create", true}}}})["create"]["title"], "New contract");
}

TEST_F(ContractsTest, TermsAreReadFromWhatWasTypedInCpp) {
  const std::string id = madeFrom(pricedBoq());
  // Draws the contract's page with these terms typed in and takes the first button. The page is
  // built afresh on each call, so a button made after a save rests on the record as saved.
  const auto saveButton = [&](json terms) {
    return screen({{"open", id}, {"forms", {{"terms", terms}}}})["page"]["terms"]["buttons"][0];
  };
  // Here the values are text as typed and percentages are plain, not basis points. A mistake
  // appears as the button's "problem" before anything is sent. "1.505" fails because an amount has
  // no third decimal.
  const std::vector<std::pair<json, std::string>> problems = {
      {{{"retention_bp", "101"}}, "Retention is a percentage from 0 to 100."},
      {{{"advance_recovery_bp", "ten"}}, "Advance recovery is a percentage from 0 to 100."},
      {{{"ld_per_day_minor", "1.505"}}, "Liquidated damages a day is an amount, such as 150.00."},
      {{{"payment_days", "1000"}}, "Paid within so many days of certifying, such as 21."},
      {{{"markup_bp", "600"}}, "The markup is a percentage, such as 15, or left empty."},
      {{{"defects_months", "six"}}, "The defects liability period is a number of months, up to 60."},
  };
  for (const auto& [terms, problem] : problems) EXPECT_EQ(saveButton(terms)["problem"], problem) << terms.dump();
  const json b = saveButton({{"retention_bp", "12.5"},
                             {"markup_bp", "15"},
                             {"ld_per_day_minor", "1,500.00"},
                             {"status", "on_site"},
                             {"qs_name", ""}});
  ASSERT_EQ(press(b)["ok"], true);
  const json c = record(id);
  // Typed percentages become basis points and amounts become cents: 12.5 gives 1250, 15 gives
  // 1500, and 1,500.00 with its comma gives 150000.
  EXPECT_EQ(c["retention_bp"], 1250);
  EXPECT_EQ(c["markup_bp"], 1500);
  EXPECT_EQ(c["ld_per_day_minor"], 150000);
  EXPECT_EQ(c["status"], "on_site");
  // Only a possession date gives the hint in place of the line.
  EXPECT_EQ(press(saveButton({{"possession_on", "2026-03-01"}, {"completion_due_on", ""}}))["ok"], true);
  EXPECT_EQ(screen({{"open", id}})["page"]["dates"]["hint"],
            "Give the possession and completion dates to see the contract on a line.");
  // The percent sign is optional. Over 100% there is no value at all, where a capped one would let
  // a slip of the finger through.
  EXPECT_EQ(contracting::typedShareBp("40"), 4000);
  EXPECT_EQ(contracting::typedShareBp("40%"), 4000);
  EXPECT_EQ(contracting::typedShareBp("250%"), std::nullopt);
}

TEST_F(ContractsTest, AVariationIsPricedFromTypedLines) {
  const std::string boq = pricedBoq();
  const std::string id = madeFrom(boq);
  const json vo = act("addVariation", json::array({id, {{"title", "Raise the wall"}}}));
  const std::string concrete = lineId(boq, "Concrete");
  // The first line names a bill item and gives only a quantity, so its description and rate must
  // come from the bill. The second is daywork and brings its own; its negative quantity takes
  // money off.
  const json lines = json::array({{{"kind", "bill"}, {"boq_line_id", concrete}, {"qty", "10"}},
                                  {{"kind", "daywork"},
                                   {"description", "General hand, 3 days"},
                                   {"unit", "day"},
                                   {"qty", "-2.5"},
                                   {"rate", "48.50"}}});
  const json editor =
      screen({{"open", id}, {"forms", {{"vo", {{"id", vo["id"]}, {"lines", lines}}}}}})["page"]["variations"]["editor"];
  EXPECT_EQ(editor["lines"][0]["description"], "Concrete");
  // 10 x the bill's 400.00 is 4,000.00, and -2.5 x 48.50 is -121.25, so the total is 3,878.75.
  EXPECT_EQ(editor["lines"][0]["amount"], "4,000.00");
  EXPECT_EQ(editor["lines"][1]["amount"], "-121.25");
  EXPECT_EQ(editor["total"], "3,878.75");
  // The button is picked by position, so its label is checked first; a reordered row of buttons
  // stops the case here instead of pressing the wrong one.
  ASSERT_EQ(editor["buttons"][1]["label"], "Save");
  ASSERT_EQ(press(editor["buttons"][1])["ok"], true);
  const auto stored = contracting::ContractsService(t.db()).variationLines(id);
  ASSERT_EQ(stored.size(), 2u);
  // Stored in thousandths and cents: -2.5 becomes -2500 and 48.50 becomes 4850.
  EXPECT_EQ(stored[1].qtyMilli, -2500);
  EXPECT_EQ(stored[1].rateMinor, 4850);
  // A quantity of nothing neither adds nor omits work. The editor catches it while it is only
  // typed, and names the line by its position.
  const json bad = json::array({{{"kind", "new"}, {"description", "Gate"}, {"qty", "0"}, {"rate", "10"}}});
  EXPECT_EQ(
      screen({{"open", id},
              {"forms",
               {{"vo", {{"id", vo["id"]}, {"lines", bad}}}}}})["page"]["variations"]["editor"]["buttons"][1]["problem"],
      "Line 1: give a quantity, negative to omit work.");
}

TEST_F(ContractsTest, ThePaymentFormShowsWhatWillBeHeldBackBeforeItIsPaid) {
  const std::string id = madeFrom(pricedBoq());
  supplier("s1");
  const std::string sc = letWork(id, 500);
  // The preview is worked from the typed gross, the subcontract's 5% and the supplier's clearance
  // on the typed date: 100.00 retained, 600.00 withheld and 1,300.00 paid out.
  const json form = screen(
      {{"open", id},
       {"shown", {{"pay", true}}},
       {"forms",
        {{"pay",
          {{"subcontractId", sc}, {"gross", "2,000.00"}, {"date", "2026-03-05"}}}}}})["page"]["payments"]["form"];
  EXPECT_EQ(form["live"]["pill"], "no valid tax clearance on the day");
  EXPECT_EQ(form["live"]["text"], "Retention 100.00; withholding tax 600.00; paid to them 1,300.00.");
  EXPECT_EQ(form["buttons"][0]["doneText"],
            "Paid, with 600.00 withheld for ZIMRA. Print their withholding tax certificate below.");
  const json paid = press(form["buttons"][0]);
  // The action works its figures out for itself, and the net agrees with the 1,300.00 that the
  // form promised.
  ASSERT_EQ(paid["netMinor"], 130000);
  const json page = screen({{"open", id}})["page"];
  EXPECT_EQ(page["payments"]["rows"][0]["wht"], "(600.00)");
  // The label is the same on both screens but the tone differs: a warning on the contract's own
  // page, and bad on the overview of subcontracts below.
  EXPECT_EQ(page["subcontracts"]["rows"][0]["clearance"], json({{"label", "not established"}, {"tone", "warn"}}));
  const json printed = press(page["payments"]["rows"][0]["print"]);
  EXPECT_NE(printed["print"]["dialogHtml"].get<std::string>().find("WITHHOLDING TAX CERTIFICATE"), std::string::npos);
  const json overview = contracting::subcontractsScreenView(*store->state(), json::object());
  EXPECT_EQ(overview["rows"][0]["clearance"], json({{"label", "not established"}, {"tone", "bad"}}));
  EXPECT_EQ(overview["rows"][0]["supplier"], "Mudzi Plumbing");
  // A clearance that starts after today does not cover it.
  ASSERT_EQ(act("saveSubcontractorClearance",
                json::array({{{"supplierId", "s1"}, {"from", "2026-04-01"}, {"to", "2026-12-31"}}}))["ok"],
            true);
  EXPECT_EQ(contracting::subcontractsScreenView(*store->state(), json::object())["rows"][0]["clearance"],
            json({{"label", "valid to 31 Dec 2026"}, {"tone", "bad"}}));
  // Only the start date moves back before today, and the tone turns to ok. So the start was what
  // failed the check, not the end date.
  t.db().run("UPDATE supplier SET clearance_from = '2026-01-01' WHERE id = 's1'");
  EXPECT_EQ(contracting::subcontractsScreenView(*store->state(), json::object())["rows"][0]["clearance"]["tone"], "ok");
}

}  // namespace
}  // namespace kestro::testing
