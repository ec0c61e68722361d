// Stock issued to a contract and brought back, over a real database: the layers drawn and given
// back at the same cost, the journals and their reversal, the refusals in order, and one number
// series taken inside the writing transaction even from two connections at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <thread>

#include "app/plant/jobs_service.h"
#include "app/plant/stock_issues.h"
#include "tests/plant/plant_fixture.h"

namespace kestro::plant {
namespace {

// Drives createStockIssue and returnStockIssue against a real database and checks the rows,
// balances and sentences they leave. Each test first puts stock on the shelves through receive and
// then issues from them, with every service call run inside a transaction. Quantities are in
// thousandths and unit costs in minor units for one whole, so 6000 at 300 is worth 1800. The
// comparison of the shelves with the books holds only because receive also posts the value it
// adds.
class StockIssuesTest : public testing::PlantTest {
 protected:
  void SetUp() override {
    PlantTest::SetUp();
    // One contract for each state the tests need: k1 is on site and takes issues, while k2 and k3
    // are both refused as closed. They go straight into the table, so no other service has to
    // bring them to these states first.
    db().run("INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status) "
             "VALUES ('k1', 'biz', 'C-001', 'Clinic block', 'q1', 'rev', 100000, 'on_site'), "
             "('k2', 'biz', 'C-002', 'Fence', 'q1', 'rev', 100000, 'final'), "
             "('k3', 'biz', 'C-003', 'Shed', 'q1', 'rev', 100000, 'cancelled')");
    addProduct("cement", "Cement 50kg", "standard", 900);
    addProduct("sand", "Sand", "standard", 0);
    addProduct("labour", "Fitting", "standard", 0);
    // The unit is what makes a product a service. With it set here, a note carrying labour is
    // refused as "Fitting is a service, not stock."
    db().run("UPDATE product SET unit = 'service' WHERE id = 'labour'");
  }

  // A delivery onto the shelves with its journal, so the shelves and Inventory agree.
  void receive(const std::string& productId, std::int64_t qtyMilli, std::int64_t unitCost, const std::string& at) {
    stock::StockLayerService layers(db());
    // The value is measured as the rise in shelves() rather than multiplied out, so the journal
    // carries whatever the layers came to. It must be read before the layer goes in, or the
    // difference would be nought.
    const std::int64_t before = shelves();
    layers.receiveLayer(productId, "branch", qtyMilli, unitCost, "fifo", {.receivedAt = at});
    // Kept after the layer goes in, because onHand reads the inventory table and that figure has
    // to take the new layer into account.
    layers.syncQuantity(productId, "branch");
    const std::int64_t value = shelves() - before;
    // A delivery at no cost, such as 5000 of sand at 0, raises the shelves by nothing and gets no
    // journal.
    if (value == 0) return;
    books::ManualJournalInput j;
    j.date = "2026-03-01";
    j.memo = "Delivery";
    j.branchId = "branch";
    // The same value goes into 1200 and against 3000, so the journal balances. For 2400 of cement
    // at 300 it is 720 on both lines.
    j.lines = {{"1200", value, 0, std::nullopt}, {"3000", 0, value, std::nullopt}};
    books.post(books::manualJournal(j), "biz", std::nullopt);
  }

  // Gives a note that is valid as long as its lines and contract are, so a refusal can be put down
  // to the one part a test spoils. The spaces around the collector's name are there to be trimmed:
  // the first test expects "Farai" in the table.
  static StockIssueInput note(std::vector<StockIssueLineInput> lines, std::string contract = "k1") {
    StockIssueInput in;
    in.contractId = std::move(contract);
    in.billNo = 2;
    in.date = "2026-03-05";
    in.collectedBy = "  Farai  ";
    in.lines = std::move(lines);
    return in;
  }
  // Takes the scope so that a test can issue from a till without a branch. A refusal comes back as
  // a result with ok false and a sentence, which is why the tests also count rows to see that
  // nothing stayed behind.
  StockIssueResult issue(const StockIssueInput& in, const PlantScope& s) {
    return db().transaction([&](data::DbHandle& tx) { return createStockIssue(tx, s, in); });
  }
  StockIssueResult issue(const StockIssueInput& in) { return issue(in, scope); }
  StockIssueResult giveBack(const std::string& issueId, const std::string& date,
                            std::vector<StockReturnLineInput> lines) {
    return db().transaction(
        [&](data::DbHandle& tx) { return returnStockIssue(tx, scope, issueId, {date, std::move(lines)}); });
  }
  // Suits notes of one line. The query gives no order, so with several lines it would not be
  // settled whose id comes back.
  std::string lineOf(const std::string& issueId) {
    return db().queryOne("SELECT id FROM stock_issue_line WHERE issue_id = ?1", {issueId})->text("id");
  }
  // Looks at 'branch' whatever scope the test works in, so stock that went onto another branch's
  // shelves would not be counted here.
  std::int64_t onHand(const std::string& productId) {
    return db().queryOne("SELECT quantity_on_hand_milli AS q FROM inventory WHERE product_id = ?1 AND branch_id = 'branch'",
                         {productId})
        ->integer("q");
  }
  // A note without a journal has a null entry_id, which becomes an empty string here. Tests
  // compare with "" to see that nothing was posted.
  std::string entryOf(const std::string& issueId) {
    return db().queryOne("SELECT entry_id FROM stock_issue WHERE id = ?1", {issueId})->optText("entry_id").value_or("");
  }
};

TEST_F(StockIssuesTest, AnIssueDrawsTheLayersAsASaleWouldAndItsReturnGoesBackToThemAtTheSameCost) {
  receive("cement", 6000, 300, "2026-03-01T08:00:00.000Z");
  receive("cement", 8000, 350, "2026-03-02T08:00:00.000Z");
  const StockIssueResult out = issue(note({{"cement", Typed::of(10000)}}));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.number, "IS-000001");
  // The older layer is used up before the newer is touched: 6 at 300 is 1800 and the other 4 at
  // 350 are 1400, 3200 in all. Of the 14 received, 4 stay on the shelves.
  EXPECT_EQ(out.costMinor, 6 * 300 + 4 * 350);
  EXPECT_EQ(onHand("cement"), 4000);
  // Each part reads account:debit:credit. What leaves 1200 lands in 5220, and the return further
  // down swaps the two sides.
  EXPECT_EQ(linesOf(entryOf(out.id)), "5220:3200:0 1200:0:3200");
  const auto e = db().queryOne("SELECT memo, source, source_id, date FROM journal_entry WHERE id = ?1", {entryOf(out.id)});
  EXPECT_EQ(e->text("memo"), "IS-000001: stock to C-001");
  EXPECT_EQ(e->text("source"), "contract");
  EXPECT_EQ(e->text("source_id"), out.id);
  const auto n = db().queryOne("SELECT kind, bill_no, collected_by, notes, branch_id FROM stock_issue WHERE id = ?1", {out.id});
  EXPECT_EQ(n->text("kind"), "issue");
  EXPECT_EQ(n->integer("bill_no"), 2);
  EXPECT_EQ(n->text("collected_by"), "Farai");
  EXPECT_TRUE(n->isNull("notes"));
  EXPECT_EQ(n->text("branch_id"), "branch");
  expectShelvesAgreeWithBooks();

  // Four come back: the oldest layer the issue drew on is given back first, at its own cost.
  const std::string line = lineOf(out.id);
  const StockIssueResult back = giveBack(out.id, "2026-03-06", {{line, Typed::of(4000)}});
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.number, "IS-000002");
  // All four fit within the six drawn at 300, so they come back at 1200. Taking the newest layer
  // first would have given 4 * 350 = 1400.
  EXPECT_EQ(back.costMinor, 4 * 300);
  EXPECT_EQ(onHand("cement"), 8000);
  EXPECT_EQ(linesOf(entryOf(back.id)), "1200:1200:0 5220:0:1200");
  EXPECT_EQ(db().queryOne("SELECT memo FROM journal_entry WHERE id = ?1", {entryOf(back.id)})->text("memo"),
            "IS-000002: stock back from the job, IS-000001");
  const auto r = db().queryOne("SELECT kind, contract_id, bill_no, notes, return_of, collected_by FROM stock_issue "
                               "WHERE id = ?1",
                               {back.id});
  EXPECT_EQ(r->text("kind"), "return");
  EXPECT_EQ(r->text("contract_id"), "k1");
  EXPECT_EQ(r->integer("bill_no"), 2);
  EXPECT_EQ(r->text("notes"), "Back from IS-000001");
  EXPECT_EQ(r->text("return_of"), out.id);
  // The contract and the bill are carried over from the issue, but the name of the person who
  // collected the stock is not.
  EXPECT_TRUE(r->isNull("collected_by"));
  const auto rl = db().queryOne("SELECT qty_milli, cost_minor, return_of, product_id FROM stock_issue_line WHERE issue_id = ?1",
                                {back.id});
  EXPECT_EQ(rl->integer("qty_milli"), 4000);
  EXPECT_EQ(rl->integer("cost_minor"), 1200);
  EXPECT_EQ(rl->text("return_of"), line);
  EXPECT_EQ(rl->text("product_id"), "cement");
  // The issue put 3200 on the job and the return took 1200 off it.
  EXPECT_EQ(balance("5220"), 2000);
  expectShelvesAgreeWithBooks();

  // Six are still on the job: seven cannot come back, six can, and then nothing more.
  EXPECT_EQ(giveBack(out.id, "2026-03-07", {{line, Typed::of(7000)}}).error,
            "No more can come back than went: 6 still on the job.");
  const StockIssueResult rest = giveBack(out.id, "2026-03-07", {{line, Typed::of(6000)}});
  ASSERT_TRUE(rest.ok) << rest.error;
  // The second return takes up where the first one stopped: 2 of the 6 at 300 are left, then come
  // the 4 at 350, making 2000. Together with the earlier 1200 that is the whole 3200 of the issue,
  // so 5220 ends at nothing.
  EXPECT_EQ(rest.costMinor, 2 * 300 + 4 * 350);
  // One thousandth is the smallest quantity there is, and with the line fully back even that is
  // too much.
  EXPECT_EQ(giveBack(out.id, "2026-03-08", {{line, Typed::of(1)}}).error,
            "No more can come back than went: 0 still on the job.");
  EXPECT_EQ(balance("5220"), 0);
  EXPECT_EQ(onHand("cement"), 14000);
  expectShelvesAgreeWithBooks();
}

TEST_F(StockIssuesTest, AnIssueIsRefusedInOrderWithTheSentenceOfTheFirstFault) {
  receive("cement", 2400, 300, "2026-03-01T08:00:00.000Z");
  receive("sand", 5000, 100, "2026-03-01T08:00:00.000Z");
  const Typed one = Typed::of(1000);
  struct Case {
    const char* what;
    StockIssueInput in;
    std::string error;
  };
  // The date is filled in but is not in year-month-day form, and it gets the same sentence as a
  // missing one would call for.
  StockIssueInput noDate = note({{"cement", one}});
  noDate.date = "5 March";
  // In two cases a good line comes before the faulty one: cement before the unknown product, and
  // sand before 2500 of cement where only 2400 is held. The good line must leave no draw behind,
  // which the counts after the loop confirm.
  const Case cases[] = {
      {"no contract", note({{"cement", one}}, ""), "Choose the contract it is for."},
      {"another business's", note({{"cement", one}}, "elsewhere"), "Choose the contract it is for."},
      {"final account", note({{"cement", one}}, "k2"), "That contract is closed."},
      {"cancelled", note({{"cement", one}}, "k3"), "That contract is closed."},
      {"no date", noDate, "Give the date it was issued."},
      {"no lines", note({}), "Add what is going to the job."},
      {"unknown product", note({{"cement", one}, {"gone", one}}), "That product could no longer be found."},
      {"a service", note({{"labour", one}}), "Fitting is a service, not stock."},
      {"twice", note({{"cement", one}, {"cement", one}}), "Cement 50kg is on the note twice. Put the whole quantity on one line."},
      {"nothing", note({{"cement", Typed::of(0)}}), "Cement 50kg: say how many."},
      {"a fraction of a thousandth", note({{"cement", Typed::bad()}}), "Cement 50kg: say how many."},
      {"not given", note({{"cement", Typed::none()}}), "Cement 50kg: say how many."},
      {"more than held", note({{"sand", one}, {"cement", Typed::of(2500)}}),
       "Cement 50kg: only 2.4 on hand. Receive the stock first."},
  };
  for (const Case& c : cases) EXPECT_EQ(issue(c.in).error, c.error) << c.what;
  PlantScope noBranch = scope;
  noBranch.branchId = std::nullopt;
  EXPECT_EQ(issue(note({{"cement", one}}), noBranch).error,
            "Stock is issued from a branch's shelves; this till has none.");
  // The sum is 2 only if there are no notes and no draws. Both deliveries had a value, 720 for the
  // cement and 500 for the sand, so each posted one journal.
  EXPECT_EQ(rows("stock_issue") + rows("stock_consumption") + rows("journal_entry"), 2);  // the two deliveries
  EXPECT_EQ(onHand("cement"), 2400);
}

TEST_F(StockIssuesTest, AReturnIsRefusedInOrderWithTheSentenceOfTheFirstFault) {
  receive("cement", 5000, 300, "2026-03-01T08:00:00.000Z");
  const StockIssueResult out = issue(note({{"cement", Typed::of(3000)}}));
  ASSERT_TRUE(out.ok) << out.error;
  const std::string line = lineOf(out.id);
  // Coming back on the day of issue is allowed. This leaves 3000 - 1000 = 2000 on the job for the
  // cases below, and the id of this note serves as the one that is a return and not an issue.
  const StockIssueResult back = giveBack(out.id, "2026-03-05", {{line, Typed::of(1000)}});
  ASSERT_TRUE(back.ok) << back.error;
  struct Case {
    const char* what;
    std::string issueId;
    std::string date;
    std::vector<StockReturnLineInput> lines;
    std::string error;
  };
  // With 2000 left, 2001 is one thousandth too many. Boxes naming the same line are counted
  // together: the 1500 of the first leaves 500, so the 1000 of the second is refused with 0.5 in
  // the sentence.
  const Case cases[] = {
      {"no such note", "nope", "2026-03-06", {{line, Typed::of(1000)}}, "That issue note could no longer be found."},
      {"a return is not an issue", back.id, "2026-03-06", {{line, Typed::of(1000)}},
       "That issue note could no longer be found."},
      {"before the issue", out.id, "2026-03-04", {{line, Typed::of(1000)}},
       "Give the date it came back, on or after it was issued."},
      {"no date", out.id, "", {{line, Typed::of(1000)}}, "Give the date it came back, on or after it was issued."},
      {"nothing above 0", out.id, "2026-03-06", {{line, Typed::of(0)}, {line, Typed::none()}}, "Say what came back."},
      {"not on the issue", out.id, "2026-03-06", {{"other-line", Typed::of(1000)}},
       "Something on the return was not on the issue."},
      {"more than is left", out.id, "2026-03-06", {{line, Typed::of(2001)}},
       "No more can come back than went: 2 still on the job."},
      {"two boxes for one line, more than is left", out.id, "2026-03-06",
       {{line, Typed::of(1500)}, {line, Typed::of(1000)}}, "No more can come back than went: 0.5 still on the job."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db().transaction([&](data::DbHandle& tx) {
                return returnStockIssue(tx, scope, c.issueId, {c.date, c.lines});
              }).error,
              c.error)
        << c.what;
  }
  // Issuing without a branch names the missing branch, but returning without one answers as if the
  // note did not exist.
  PlantScope noBranch = scope;
  noBranch.branchId = std::nullopt;
  EXPECT_EQ(db().transaction([&](data::DbHandle& tx) {
              return returnStockIssue(tx, noBranch, out.id, {"2026-03-06", {{line, Typed::of(1000)}}});
            }).error,
            "That issue note could no longer be found.");
  // The issue and the one accepted return are the only notes, and the shelves hold 5000 - 3000 +
  // 1000. A refused case that left something behind would upset one of these.
  EXPECT_EQ(rows("stock_issue"), 2);
  EXPECT_EQ(onHand("cement"), 3000);
}

TEST_F(StockIssuesTest, StockThatCostNothingWritesTheNotesWithNoJournal) {
  receive("sand", 5000, 0, "2026-03-01T08:00:00.000Z");
  // Counted after the delivery, so that the comparison at the end speaks for the issue and the
  // return alone.
  const std::int64_t entries = rows("journal_entry");
  const StockIssueResult out = issue(note({{"sand", Typed::of(2000)}}));
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.costMinor, 0);
  EXPECT_EQ(entryOf(out.id), "");
  const StockIssueResult back = giveBack(out.id, "2026-03-05", {{lineOf(out.id), Typed::of(500)}});
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(entryOf(back.id), "");
  EXPECT_EQ(rows("journal_entry"), entries);
  EXPECT_EQ(onHand("sand"), 3500);
}

TEST_F(StockIssuesTest, StockBroughtBackAtAnotherBranchsTillGoesBackOntoTheShelvesItLeft) {
  receive("cement", 5000, 300, "2026-03-01T08:00:00.000Z");
  const StockIssueResult out = issue(note({{"cement", Typed::of(3000)}}));
  ASSERT_TRUE(out.ok) << out.error;
  // Only the branch differs from the usual scope, so where the stock and the note end up shows
  // whether the till or the issue decides it.
  PlantScope elsewhere = scope;
  elsewhere.branchId = std::string("branch-2");
  const std::string line = lineOf(out.id);
  const StockIssueResult back = db().transaction([&](data::DbHandle& tx) {
    return returnStockIssue(tx, elsewhere, out.id, {"2026-03-05", {{line, Typed::of(1000)}}});
  });
  ASSERT_TRUE(back.ok) << back.error;
  // On 'branch' 5000 - 3000 leaves 2000, and the 1000 brought back makes 3000. Had it gone to
  // branch-2, this would still read 2000.
  EXPECT_EQ(onHand("cement"), 3000);
  EXPECT_EQ(db().queryOne("SELECT branch_id FROM stock_issue WHERE id = ?1", {back.id})->text("branch_id"), "branch");
  expectShelvesAgreeWithBooks();
}

TEST_F(StockIssuesTest, ANumberTakenAtTheSameMomentAnswersASentenceAndTakesBackTheDrawsAndTheJournal) {
  receive("cement", 5000, 300, "2026-03-01T08:00:00.000Z");
  // Stands in for another till on the file writing a note of the same number just before ours.
  db().run("CREATE TRIGGER same_moment BEFORE INSERT ON stock_issue WHEN NEW.id <> 'theirs' BEGIN "
           "INSERT INTO stock_issue (id, business_id, number, contract_id, issued_on) "
           "VALUES ('theirs', NEW.business_id, NEW.number, NEW.contract_id, NEW.issued_on); END");
  const std::int64_t entries = rows("journal_entry");
  const StockIssueResult out = issue(note({{"cement", Typed::of(1000)}}));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "IS-000001 was taken by another note at the same moment. Issue it again.");
  // Nought also covers the row 'theirs': the trigger wrote it as part of our insert, so it goes
  // when that insert fails.
  EXPECT_EQ(rows("stock_issue") + rows("stock_issue_line") + rows("stock_consumption"), 0);
  EXPECT_EQ(rows("journal_entry"), entries);
  EXPECT_EQ(onHand("cement"), 5000);
  expectShelvesAgreeWithBooks();
}

TEST_F(StockIssuesTest, TwoIssuesAtOnceFromTwoConnectionsTakeConsecutiveNumbers) {
  receive("cement", 100000, 300, "2026-03-01T08:00:00.000Z");
  // A second connection to the same file, on the same clock, so that the two writers meet in the
  // database and not in one shared queue.
  auto other = data::QueuedDatabase::open(temp.path(), data::QueuedDatabaseOptions{.clock = &clock});
  for (int round = 0; round < 5; ++round) {
    StockIssueResult a, b;
    // Holds each thread until both have arrived, so the two transactions start as close together
    // as possible. A new one is made for each round.
    std::barrier start(2);
    std::thread one([&] {
      start.arrive_and_wait();
      a = issue(note({{"cement", Typed::of(1000)}}));
    });
    std::thread two([&] {
      start.arrive_and_wait();
      b = other->transaction(
          [&](data::DbHandle& tx) { return createStockIssue(tx, scope, note({{"cement", Typed::of(1000)}})); });
    });
    // Both threads are joined before anything is asserted. A failed ASSERT leaves the test at
    // once, and destroying a thread that is still joinable ends the whole program. The results are
    // also read only once their writers are done.
    one.join();
    two.join();
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    EXPECT_NE(a.number, b.number);
  }
  std::vector<std::string> numbers;
  for (const StockIssue& s : JobsService(db()).issues("biz")) numbers.push_back(s.number);
  // The numbers are padded to six digits, so sorting them as text also sorts them by value. Five
  // rounds of two must give IS-000001 to IS-000010 with no gap and no repeat.
  std::sort(numbers.begin(), numbers.end());
  ASSERT_EQ(numbers.size(), 10u);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    char want[32];
    std::snprintf(want, sizeof want, "IS-%06zu", i + 1);
    EXPECT_EQ(numbers[i], want);
  }
  // Ten issues of 1000 each out of 100000. A draw lost between the two connections would leave
  // more than this.
  EXPECT_EQ(onHand("cement"), 90000);
  expectShelvesAgreeWithBooks();
}

}  // namespace
}  // namespace kestro::plant
