// Bills of quantities through the store actions as the screens call them, over a real database:
// numbering, imports, letters and references, the stages and the lock, and the checks that must
// hold when two people work at once.
#include <barrier>
#include <thread>

#include "tests/contracting/ui/boq_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Covers what createBoq fills in when little is given, how it numbers, how an import's own ids are
// replaced, and what it refuses.
TEST_F(BoqTest, NumbersImportsAndTheirDefaults) {
  // Nothing is open: reads answer empty, changes are refused.
  auto none = store->createAppStore();
  // This store has a user logged in but no business open, so the refusal below is about the
  // business and not about the login.
  logIn(*none, "owner");
  EXPECT_EQ(none->call("listBoqs", json::array()), json::array());
  EXPECT_EQ(none->call("createBoq", json::array({{{"title", "X"}}})), refused("No business is open."));

  // Switched off and on again directly in the database, around the one call that must be refused.
  t.db().run("UPDATE business SET contracting = 0 WHERE id = 'biz'");
  EXPECT_EQ(act("createBoq", json::array({{{"title", "X"}}})),
            refused("Contracting is switched off for this business. Switch it on in Business Settings."));
  t.db().run("UPDATE business SET contracting = 1 WHERE id = 'biz'");

  const json first = act("createBoq", json::array({{{"title", "  Duplex  "}}}));
  ASSERT_EQ(first["ok"], true);
  EXPECT_EQ(first["number"], "BOQ-000001");
  const auto bills = contracting::BoqService(t.db()).bills(first["id"]);
  // A bill of quantities created from a title alone still gets one bill to put lines in.
  ASSERT_EQ(bills.size(), 1u);
  EXPECT_EQ(bills[0].title, "BILL NO. 1");
  // The two numbers are set up so that the next one tells how it was found: 13 follows the highest
  // number in use. Counting the two records would give 3, and following the row inserted last
  // would give 8.
  t.db().run("UPDATE boq SET number = 'BOQ-000012' WHERE id = ?1", {first["id"].get<std::string>()});
  t.db().run(
      "INSERT INTO boq (id, business_id, number, title, created_at) VALUES ('old', 'biz', 'BOQ-000007', 'Old', "
      "'2026-01-01T00:00:00.000Z')");

  const json imported =
      act("createBoq",
          json::array(
              {{{"title", "Import"},
                {"sourceFile", "duplex.xlsx"},
                {"bills", {{{"id", "x"}, {"number", 3}, {"title", " "}}}},
                {"lines",
                 {{{"id", "a"}, {"bill_id", "x"}, {"sort", 1}, {"kind", "item"}, {"text", "A"}, {"qty_milli", 2000}},
                  {{"id", "b"},
                   {"bill_id", "x"},
                   {"sort", 2},
                   {"kind", "item"},
                   {"text", "B"},
                   {"qty_formula", "{a}*2+{elsewhere}"},
                   {"rate_from", "a"},
                   {"pc_of", "zz"}}}}}}));
  ASSERT_EQ(imported["ok"], true) << imported.dump();
  EXPECT_EQ(imported["number"], "BOQ-000013");
  const std::string id = imported["id"];
  // The import gave this bill a blank title and the number 3, so the title is made from the
  // number.
  EXPECT_EQ(contracting::BoqService(t.db()).bills(id)[0].title, "Bill 3");
  const json b = stored(lineId(id, "B"));
  // Lines get new ids when they are stored, and whatever refers to them has to follow. {a} and
  // rate_from name a line of the import and are rewritten to its new id. {elsewhere} names none,
  // so it stays in the formula as it was, while an unknown pc_of is cleared.
  EXPECT_EQ(b["qty_formula"], "{" + lineId(id, "A") + "}*2+{elsewhere}");
  EXPECT_EQ(b["rate_from"], lineId(id, "A"));
  EXPECT_EQ(b["pc_of"], nullptr);
  EXPECT_EQ(auditOf("createBoq").back().detail, "Created BOQ-000013 \"Import\" from duplex.xlsx, 2 items");

  struct Refusal {
    json given;
    const char* sentence;
  };
  // Each entry carries just enough to reach the one rule it breaks: the bills have only an id, and
  // the lines only an id, a bill, a kind and the bad value. The rate of 1.5 is refused with the
  // sentence for negative rates, as minor units have to be whole; 10001 basis points is just over
  // 100%.
  const std::vector<Refusal> refusals = {
      {{{"title", " "}}, "Give the bill of quantities a title: the job, as its cover page names it."},
      {{{"title", "X"}, {"sectionNo", 0}}, "The section number is a whole number from 1."},
      {{{"title", "X"}, {"lines", {{{"id", "l"}, {"bill_id", "nobill"}, {"kind", "item"}}}}},
       "A line in the import belongs to no bill."},
      {{{"title", "X"}, {"bills", {{{"id", "x"}}}}, {"lines", {{{"id", "l"}, {"bill_id", "x"}, {"kind", "row"}}}}},
       "\"row\" is not a kind of line."},
      {{{"title", "X"},
        {"bills", {{{"id", "x"}}}},
        {"lines", {{{"id", "l"}, {"bill_id", "x"}, {"kind", "item"}, {"qty_milli", -1}}}}},
       "A quantity cannot be below nothing."},
      {{{"title", "X"},
        {"bills", {{{"id", "x"}}}},
        {"lines", {{{"id", "l"}, {"bill_id", "x"}, {"kind", "item"}, {"rate_minor", 1.5}}}}},
       "A rate cannot be below nothing."},
      {{{"title", "X"},
        {"bills", {{{"id", "x"}}}},
        {"lines", {{{"id", "l"}, {"bill_id", "x"}, {"kind", "item"}, {"pc_bp", 10001}}}}},
       "A percentage runs from 0 to 100."},
      {{{"title", "X"},
        {"bills", {{{"id", "x"}}}},
        {"lines", {{{"id", "l"}, {"bill_id", "x"}, {"kind", "item"}, {"letter", "AB1"}}}}},
       "An item letter is one or two capital letters."},
      {{{"title", "X"}, {"customerId", "someone-elses"}}, "That customer could not be found."},
  };
  for (const auto& r : refusals) EXPECT_EQ(act("createBoq", json::array({r.given})), refused(r.sentence)) << r.given;
}

TEST_F(BoqTest, LettersPagesAndReferences) {
  // Page 1 mixes letters given in the import (a and c) with items that have none (u1 and u2). The
  // page line ends it, and 53 more items fill page 2, enough to run past Z twice.
  json lines = json::array({line("heading", "FOUNDATIONS"), item("a", {{"letter", "a "}}), item("u1"),
                            item("c", {{"letter", "C"}}), item("u2"), line("page", "p1")});
  for (int i = 0; i < 53; ++i) lines.push_back(item("n" + std::to_string(i)));
  lines.push_back(line("page", "p2"));
  const std::string id = makeBoq(lines, 2);
  const auto w = worked(id);
  EXPECT_EQ(itemOf(w, id, "a").ref, "4/1/1 A");
  // letterGiven is true where the working supplied the letter, as for u1, and false where the line
  // brought its own, as a did with "a ", tidied to A.
  EXPECT_FALSE(itemOf(w, id, "a").letterGiven);
  EXPECT_EQ(itemOf(w, id, "u1").ref, "4/1/1 B");
  EXPECT_TRUE(itemOf(w, id, "u1").letterGiven);
  // The automatic letters run in order but step over those already held on the page: C belongs to
  // item c, so u2 gets D.
  EXPECT_EQ(itemOf(w, id, "u2").ref, "4/1/1 D");
  EXPECT_EQ(itemOf(w, id, "n0").ref, "4/1/2 A");
  // Lettering starts again at A on each page. n0 to n25 take A to Z, n26 to n51 take AA to AZ, and
  // n52 is BA.
  EXPECT_EQ(itemOf(w, id, "n26").ref, "4/1/2 AA");
  EXPECT_EQ(itemOf(w, id, "n52").ref, "4/1/2 BA");
  // The last line is a page line: no empty third page; the collection stands on the page after.
  ASSERT_EQ(w.bills[0].pages.size(), 2u);
  EXPECT_EQ(w.bills[0].collectionRef, "4/1/3");
  // A bill with no lines has one empty page.
  ASSERT_EQ(w.bills[1].pages.size(), 1u);
  EXPECT_EQ(w.bills[1].pages[0].ref, "4/2/1");
  EXPECT_TRUE(w.bills[1].pages[0].lines.empty());

  // Giving an automatic letter to another item moves the automatic one on; a given one refuses.
  json u2 = stored(lineId(id, "u2"));
  u2["letter"] = "b";
  EXPECT_EQ(act("saveBoqLine", json::array({u2})), OK);
  const auto after = worked(id);
  EXPECT_EQ(itemOf(after, id, "u2").ref, "4/1/1 B");
  // With A, B and C now all held by other items, D is the first letter left for u1.
  EXPECT_EQ(itemOf(after, id, "u1").ref, "4/1/1 D");
  // The line read here is item a, in spite of the variable's name; C is the letter that item c
  // already holds.
  json c = stored(lineId(id, "a"));
  c["letter"] = "C";
  EXPECT_EQ(act("saveBoqLine", json::array({c})),
            refused("4/1/1 C is already the letter of \"c\" on that page. Give this item another letter."));

  // Two items lettered alike by an import are reported before the page's other problems.
  const std::string twice =
      makeBoq({item("x", {{"letter", "C"}}), item("y", {{"letter", "C"}}), item("z", {{"tba", true}})}, 1, "Twice");
  // x and y take C, so z, the third item, gets A as its automatic letter. Only two problems are
  // expected, though x and y have no quantity either: a missing quantity alone is not a problem
  // here.
  const auto tw = worked(twice);
  ASSERT_EQ(tw.problems.size(), 2u);
  EXPECT_EQ(tw.problems[0],
            "2 items on page 4/1/1 are all lettered C, so 4/1/1 C could mean either. Give one of them another letter.");
  EXPECT_EQ(tw.problems[1], "4/1/1 A is to be advised: shown, but not in any total until it has a quantity.");
}

TEST_F(BoqTest, TheStagesMoveOnlyAsTheyMay) {
  const std::string id = makeBoq({item("a", {{"qty_milli", 1000}, {"rate_minor", 500}})});
  const std::string drafted = t.db().queryOne("SELECT id FROM boq WHERE id = ?1", {id})->text("id");
  // Neither a page nor a desk can make a bill a contract, by either action.
  state::Store& desk = deskStore();
  logIn(desk, "owner");
  // The same checks run through both stores, and each stage is tried in two ways, as a field of a
  // saved header and as a direct status change, so that neither path can get round the rule.
  for (state::Store* s : {store.get(), &desk}) {
    json header = contracting::toJson(*contracting::BoqService(t.db()).get(id));
    for (const char* stage : {"contract", "final"}) {
      header["status"] = stage;
      const std::string expected = "A bill of quantities becomes a contract only when a contract is made from it.";
      EXPECT_EQ(s->call("saveBoq", json::array({header})), refused(expected));
      EXPECT_EQ(s->call("setBoqStatus", json::array({id, stage})), refused(expected));
    }
  }
  // Neither the stage nor the revisions may have changed after eight refused calls.
  EXPECT_EQ(stage(drafted), "draft");
  EXPECT_EQ(revisions(id), 0);
  EXPECT_EQ(act("addBoqBill", json::array({id, ""}))["ok"], true);  // still unlocked

  EXPECT_EQ(act("setBoqStatus", json::array({id, "later"})),
            refused("\"later\" is not a stage a bill of quantities can be at."));
  // Going out to tender keeps a revision by itself, labelled after the stage and holding the total
  // of that moment, 1 × 500.
  EXPECT_EQ(act("setBoqStatus", json::array({id, "tender"})), OK);
  const auto kept = contracting::BoqService(t.db()).revisions(id);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].label, "Tender");
  EXPECT_EQ(kept[0].totalMinor, 500);
  EXPECT_EQ(act("deleteBoq", json::array({id})),
            refused("Only a draft can be deleted. One that went out to tender is kept as part of the record."));

  contractFor(id);
  EXPECT_EQ(stage(id), "contract");
  // The move to contract kept the second one, again without takeBoqRevision being called.
  EXPECT_EQ(revisions(id), 2);
  EXPECT_EQ(act("setBoqStatus", json::array({id, "tender"})),
            refused("BOQ-000001 is the bill of a signed contract. It stays at the contract stage; change the work "
                    "through a variation."));

  // A stale header is refused once anything inside the bill changed since it was read.
  json header = contracting::toJson(*contracting::BoqService(t.db()).get(id));
  header["title"] = "Duplex, phase 1";
  // A signed contract's bill still lets its title be changed. This save also moves the bill on, so
  // the very same header sent again in the next call is already out of date.
  EXPECT_EQ(act("saveBoq", json::array({header})), OK);
  EXPECT_EQ(act("saveBoq", json::array({header})),
            refused("Somebody else changed this bill of quantities since you opened it. Open it again to see their "
                    "changes."));
  // Numbered 3 because the tender and contract stages took 1 and 2, and its label is stored
  // without the spaces around it.
  EXPECT_EQ(act("takeBoqRevision", json::array({id, "  Post-contract "}))["number"], 3);
  EXPECT_EQ(act("takeBoqRevision", json::array({id, " "})),
            refused("Say what this revision is: Tender, Post-tender, Contract, or your own words."));
  EXPECT_EQ(auditOf("takeBoqRevision").front().detail, "Kept revision 3 \"Post-contract\"");

  // Every change inside a locked bill is refused with the lock sentence, and writes nothing.
  const std::string lock =
      "BOQ-000001 is the bill of a signed contract and is locked. Change the work through a variation on the "
      "contract.";
  const std::string a = lineId(id, "a");
  const std::string bill = billId(id, 1);
  // Taken after the permitted changes above, so that it can show that the refused ones below did
  // not even touch the version.
  const std::int64_t before = version(id);
  struct Change {
    const char* action;
    json args;
  };
  // One call for each action that changes bills, lines, rates, build-ups or measurements. The
  // arguments name real records, so it is the lock that answers and not a lookup that failed.
  for (const auto& c : std::vector<Change>{{"addBoqBill", {id, "More"}},
                                           {"saveBoqBill", {{{"id", bill}, {"number", 1}, {"title", "B"}}}},
                                           {"deleteBoqBill", {bill}},
                                           {"addBoqLine", {bill, nullptr, "item"}},
                                           {"saveBoqLine", {stored(a)}},
                                           {"deleteBoqLine", {a}},
                                           {"setBoqRates", {id, {{{"id", a}, {"rate_minor", 1}}}}},
                                           {"saveRateBuildUp", {a, json::array()}},
                                           {"saveMeasuringSheet", {a, json::array()}}}) {
    EXPECT_EQ(act(c.action, c.args), refused(lock)) << c.action;
  }
  // A refused change that still raised the version would make every open header stale for nothing.
  EXPECT_EQ(version(id), before);

  // A draft deleted goes with its revisions.
  const std::string draft = makeBoq({item("q")}, 1, "Scratch");
  // A revision kept by hand does not take the bill out of draft, so it can still be deleted, and
  // the revision and the lines have to go with it.
  ASSERT_EQ(act("takeBoqRevision", json::array({draft, "Mine"}))["ok"], true);
  EXPECT_EQ(act("deleteBoq", json::array({draft})), OK);
  EXPECT_EQ(revisions(draft), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM boq_line WHERE boq_id = ?1", {draft}), 0);
}

// Two stores add a bill and keep a revision on the same bill of quantities at the same time. Had
// both read the highest number before either wrote, they would take the same one.
TEST_F(BoqTest, NumbersTakenAtOnceAreTwo) {
  const std::string id = makeBoq({item("a")});
  state::Store& desk = deskStore();
  logIn(desk, "owner");
  for (int round = 0; round < 5; ++round) {
    json answers[4];
    // Holds each thread until the other is ready as well; without it the first could be done
    // before the second has started, and nothing would be tested.
    std::barrier start(2);
    // This thread writes answers 0 and 2 and the other writes 1 and 3, so no element is shared
    // between them, and all four are read only after both have been joined.
    std::thread one([&] {
      start.arrive_and_wait();
      answers[0] = store->call("addBoqBill", json::array({id, ""}));
      answers[2] = store->call("takeBoqRevision", json::array({id, "Mine"}));
    });
    std::thread two([&] {
      start.arrive_and_wait();
      answers[1] = desk.call("addBoqBill", json::array({id, ""}));
      answers[3] = desk.call("takeBoqRevision", json::array({id, "Theirs"}));
    });
    one.join();
    two.join();
    for (const auto& a : answers) ASSERT_EQ(a["ok"], true) << a.dump();
    EXPECT_NE(answers[0]["number"], answers[1]["number"]);
    EXPECT_NE(answers[2]["number"], answers[3]["number"]);
  }
  // The comparisons above look at one round at a time; these counts cover all of them. Bills: the
  // one made with the bill of quantities and 2 in each of 5 rounds, 11. Revisions: 2 in each of 5
  // rounds, 10.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT number) AS n FROM boq_bill WHERE boq_id = ?1", {id}), 11);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT number) AS n FROM boq_revision WHERE boq_id = ?1", {id}), 10);
}

TEST_F(BoqTest, BillsAndLinesAndWhatIsWorkedFromThem) {
  // b and c in bill 1 are worked from a, one by its quantity and the other by its rate. e is in
  // bill 1 too but depends on d in bill 2, so neither a nor the whole of bill 2 can go while these
  // stand.
  const std::string id =
      makeBoq({item("a", {{"qty_milli", 1000}}), item("b", {{"qty_formula", "{a}*2"}}), item("c", {{"rate_from", "a"}}),
               item("d", {}, "b2"), item("e", {{"qty_formula", "{d}"}}), line("page", "p", "b2")},
              2);
  const std::string a = lineId(id, "a");
  EXPECT_EQ(act("deleteBoqLine", json::array({a})),
            refused("4/1/1 B, 4/1/1 C are worked from this item. Change them first."));
  // The item named is e: it is the fourth item in bill 1, after a, b and c, and so is lettered D.
  EXPECT_EQ(act("deleteBoqBill", json::array({billId(id, 2)})),
            refused("4/1/1 D in another bill is worked from this bill. Change it first."));
  EXPECT_EQ(act("deleteBoqBill", json::array({"nothing"})), refused("That bill could no longer be found."));

  // Changes to a bill's number are checked against the other bills of the same bill of quantities,
  // where 1 is taken.
  EXPECT_EQ(act("saveBoqBill", json::array({{{"id", billId(id, 2)}, {"number", 1}, {"title", "X"}}})),
            refused("There is already a bill 1."));
  EXPECT_EQ(act("saveBoqBill", json::array({{{"id", billId(id, 2)}, {"number", 0}, {"title", "X"}}})),
            refused("A bill number is a whole number from 1."));
  const json added = act("addBoqBill", json::array({id, " "}));
  // A blank title is filled from the number, and the number is the next one after 1 and 2.
  EXPECT_EQ(added["title"], "BILL NO. 3");
  EXPECT_EQ(auditOf("addBoqBill").back().detail, "Added bill \"BILL NO. 3\"");

  // A line added after another goes right after it, the rest moved down.
  const json put = act("addBoqLine", json::array({billId(id, 1), a, "item"}));
  ASSERT_EQ(put["ok"], true);
  const auto lines = contracting::BoqService(t.db()).lines(id);
  std::vector<std::string> order;
  // Lines of both bills come back together, so only bill 1's are kept. The added line has no text
  // yet and is shown as "new".
  for (const auto& l : lines) {
    if (l.billId == billId(id, 1)) order.push_back(l.text.empty() ? "new" : l.text);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "new", "b", "c", "e"}));
  // The new line already has a unit, m2, the same as the line it was put after.
  EXPECT_EQ(stored(put["id"])["unit"], "m2");
  // Line a exists but stands in bill 1, so for bill 2 it counts as not found.
  EXPECT_EQ(act("addBoqLine", json::array({billId(id, 2), a, "item"})),
            refused("The line to add after could no longer be found."));
  EXPECT_EQ(act("addBoqLine", json::array({billId(id, 1), nullptr, "row"})), refused("\"row\" is not a kind of line."));

  // Rates and prime cost sums are taken only from items of the same bill of quantities.
  const std::string other = makeBoq({item("elsewhere", {{"rate_minor", 100}})}, 1, "Other");
  json c = stored(lineId(id, "c"));
  c["rate_from"] = lineId(other, "elsewhere");
  EXPECT_EQ(act("saveBoqLine", json::array({c})),
            refused("An item takes its rate only from another item of the same bill of quantities."));
  // Cleared again first, or the line would be refused for its rate and the prime cost check would
  // not be reached.
  c["rate_from"] = nullptr;
  c["pc_of"] = lineId(other, "elsewhere");
  EXPECT_EQ(act("saveBoqLine", json::array({c})),
            refused("Profit and attendance price a sum item of the same bill of quantities."));

  EXPECT_EQ(act("setBoqRates", json::array({id, {{{"id", lineId(other, "elsewhere")}, {"rate_minor", 1}}}})),
            refused("A rate was for an item not in this bill of quantities."));
  EXPECT_EQ(act("setBoqRates", json::array({id, {{{"id", a}, {"rate_minor", -1}}}})),
            refused("A rate cannot be below nothing."));
  // A null rate is accepted and leaves b without a price; it counts as one of the 2 rates in the
  // audit text.
  EXPECT_EQ(
      act("setBoqRates",
          json::array({id, {{{"id", a}, {"rate_minor", 250}}, {{"id", lineId(id, "b")}, {"rate_minor", nullptr}}}})),
      OK);
  EXPECT_EQ(auditOf("setBoqRates").back().detail, "Set 2 rates");
  const auto w = worked(id);
  // c was not in the list of rates, but it takes its rate from a and so follows it to 250 at once.
  EXPECT_EQ(itemOf(w, id, "c").rateMinor, 250);
  EXPECT_EQ(itemOf(w, id, "a").amountMinor, 250);
}

TEST_F(BoqTest, ReadsAreTheBusinesssOwnAndAHeaderReadBeforeAChangeIsStale) {
  const std::string id =
      makeBoq({item("a", {{"qty_milli", 2000}, {"rate_minor", 150}}), item("b", {{"qty_milli", 1000}})});
  // Read before the line is changed below, so it still carries the version from before that
  // change.
  const json header = contracting::toJson(*contracting::BoqService(t.db()).get(id));
  json a = stored(lineId(id, "a"));
  a["text"] = "  Excavate  ";
  ASSERT_EQ(act("saveBoqLine", json::array({a})), OK);
  // The text is trimmed on saving, which is why the line is found here without its spaces.
  EXPECT_EQ(stored(lineId(id, "Excavate"))["text"], "Excavate");
  EXPECT_EQ(auditOf("saveBoqLine").back().detail, "Changed item line \"Excavate\"");
  json renamed = header;
  renamed["title"] = "Renamed";
  // Nobody had touched the header itself. Saving a line inside the bill is enough to make it
  // stale, so one person cannot save over a bill that another is working on.
  EXPECT_EQ(act("saveBoq", json::array({renamed})),
            refused("Somebody else changed this bill of quantities since you opened it. Open it again to see their "
                    "changes."));

  const json list = act("listBoqs", json::array());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["items"], 2);
  // b has a quantity but no rate, so it is the one unpriced item; the total is a alone, 2 × 150 =
  // 300.
  EXPECT_EQ(list[0]["unpriced"], 1);
  EXPECT_EQ(list[0]["totalMinor"], 300);
  EXPECT_EQ(list[0]["customerName"], nullptr);
  const json detail = act("boqDetail", json::array({id}));
  EXPECT_EQ(detail["lines"].size(), 2u);
  EXPECT_EQ(detail["boq"]["number"], "BOQ-000001");
  EXPECT_EQ(detail["revisions"], json::array());

  // Another business's bill reads as not there, and a draft deleted takes its tenderers' bills.
  t.db().run("INSERT INTO business (id, name, created_at) VALUES ('other', 'Other', '2026-01-01T00:00:00.000Z')");
  // Handing the record to another business and back lets the same id be tried from both sides: a
  // read answers null, and a change is refused as if there were no such bill.
  t.db().run("UPDATE boq SET business_id = 'other' WHERE id = ?1", {id});
  EXPECT_EQ(act("boqDetail", json::array({id})), nullptr);
  EXPECT_EQ(act("takeBoqRevision", json::array({id, "Mine"})),
            refused("That bill of quantities could no longer be found."));
  t.db().run("UPDATE boq SET business_id = 'biz' WHERE id = ?1", {id});
  // The tender and its rate are written straight into the tables. The rate hangs on both the
  // tender and a line, so the deletion below has to clear it along with both.
  t.db().run(
      "INSERT INTO boq_tender (id, boq_id, tenderer, received_on, created_at) VALUES ('t1', ?1, 'Builder', "
      "'2026-03-01', '2026-03-01T08:00:00.000Z')",
      {id});
  t.db().run("INSERT INTO boq_tender_rate (tender_id, line_id, rate_minor) VALUES ('t1', ?1, 120)",
             {lineId(id, "Excavate")});
  // Shows that the tender rate really is attached to this bill, so that the zero counts after the
  // deletion mean something.
  EXPECT_EQ(act("boqDetail", json::array({id}))["tenderRates"].size(), 1u);
  EXPECT_EQ(act("deleteBoq", json::array({id})), OK);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM boq_tender"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM boq_tender_rate"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM boq"), 0);
}

}  // namespace
}  // namespace kestro::testing
