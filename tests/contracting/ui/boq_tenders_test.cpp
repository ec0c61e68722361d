// Tenderers' priced bills over a real database: matched to the bill's items, compared on the
// corrected figures, their rates taken into the bill, and what is refused.
#include <gtest/gtest.h>

#include "app/contracting/boq_tenders.h"
#include "app/contracting/ui/boq_screens.h"
#include "app/contracting/ui/boq_tender_actions.h"
#include "app/data/dates.h"
#include "app/documents/xlsx_writer.h"
#include "base/base64.h"
#include "tests/contracting/ui/boq_fixture.h"

namespace kestro::testing {
namespace {

using contracting::TenderRow;

// Tenders go in through the same action the screen uses, mostly as rows already read, so that
// matching and comparing can be tested without building a workbook.
class BoqTenderTest : public BoqTest {
 protected:
  // Page 1 of bill 1: A walls, B plaster, C plaster (twice the same words); bill 2: A walls.
  std::string makeBill() {
    // The third line is written out in full because it repeats the second one's words and needs an
    // id of its own. The references run 4/1/1 A to C and 4/2/1 A, which the rows in the tests
    // quote.
    return makeBoq({item("Brickwork in one brick walls", {{"qty_milli", 40000}}),
                    item("Plaster to walls", {{"qty_milli", 80000}}),
                    {{"id", "Plaster again"}, {"bill_id", "b1"}, {"kind", "item"}, {"text", "Plaster to walls"},
                     {"unit", "m2"}, {"qty_milli", 10000}},
                    item("Walls in bill two", {{"qty_milli", 1000}}, "b2")},
                   2);
  }
  // A tenderer's row with money in minor units; null means nothing was written there. The bill
  // number is the single digit at position 2 of the reference, as in "4/2/1 A" giving 2, so
  // section and bill must both be one digit.
  static json row(const std::string& ref, const std::string& text, json rate, json amount = nullptr) {
    return {{"ref", ref}, {"billNumber", std::stoi(ref.substr(2, 1))}, {"description", text}, {"rateMinor", rate},
            {"statedAmountMinor", amount}};
  }
  json add(const std::string& boqId, const std::string& who, json rows, json stated = nullptr) {
    clock.advance(1000);  // each tender received a moment after the one before
    // The received date is the same for each tender added here, so it cannot decide their order. A
    // stated total of null stands for a tenderer who gave none.
    return act("addBoqTender", json::array({boqId, {{"tenderer", who}, {"receivedOn", "2026-03-02"},
                                                    {"statedTotalMinor", stated}, {"priced", rows}}}));
  }
  // Keeps the order in which the standings are listed, so the result shows each tender's rank in
  // its place and not a sorted list.
  static std::vector<int> ranks(const json& standings) {
    std::vector<int> out;
    for (const auto& s : standings) out.push_back(s["rank"].get<int>());
    return out;
  }
  // Rates are fetched for a whole bill, so the tender is looked up first to find its bill, and the
  // other tenders' rates are then left out. The tender must exist, as the lookup is followed
  // without a check.
  std::vector<contracting::BoqTenderRate> ratesOf(const std::string& tenderId) {
    std::vector<contracting::BoqTenderRate> out;
    for (const auto& r : contracting::BoqTenderService(t.db()).tenderRates(
             contracting::BoqTenderService(t.db()).tender(tenderId)->boqId)) {
      if (r.tenderId == tenderId) out.push_back(r);
    }
    return out;
  }
};

// Case, punctuation and extra spaces must not stop two descriptions from matching. Digits are
// kept: 1:4 becomes two separate words.
TEST(TenderText, IsNormalisedForMatching) {
  EXPECT_EQ(contracting::normaliseText("  Half-brick WALLS, in (cement) mortar 1:4 "),
            "half brick walls in cement mortar 1 4");
  // Text with no plain letters or digits comes out empty.
  EXPECT_EQ(contracting::normaliseText("Ñ—"), "");
}

// Calls the matching directly, without storing a tender, and checks both what was placed and the
// labels of what was not.
TEST_F(BoqTenderTest, RowsAreMatchedByReferenceThenByTextWithinTheirBill) {
  const std::string id = makeBill();
  const auto w = worked(id);
  const std::string walls = lineId(id, "Brickwork in one brick walls");
  // The two plaster items share their words, so they are picked by position in the bill: index 1
  // is B and index 2 is C.
  const std::string plasterB = w.itemList[1].line.id, plasterC = w.itemList[2].line.id;
  const std::string two = lineId(id, "Walls in bill two");
  struct Case {
    const char* what;
    std::vector<TenderRow> rows;
    std::vector<std::string> lines;  // matched, in order
    std::vector<std::string> unmatched;
  };
  // In the first case row C agrees with item C in reference and words and takes it. Row D has no
  // item at its reference and takes the plaster still free, B. Row E finds none left. The last row
  // says B, but the words there are different, so its own words lead it to the walls. The third
  // case also shows that a row with an amount and no rate is still placed.
  const std::vector<Case> cases = {
      {"a re-lettered page still matches by its words, and identical words are taken in order, each once",
       {{"4/1/1 C", 1, "Plaster  to walls.", 100, std::nullopt},
        {"4/1/1 D", 1, "plaster to WALLS", 200, std::nullopt},
        {"4/1/1 E", 1, "Plaster to walls", 300, std::nullopt},
        {"4/1/1 B", 1, "Brickwork in one brick walls", 400, std::nullopt}},
       {plasterC, plasterB, walls},
       {"4/1/1 E \"Plaster to walls\""}},
      {"an item already matched at the row's reference lets the row look further in its bill",
       {{"4/1/1 B", 1, "Plaster to walls", 100, std::nullopt}, {"4/1/1 B", 1, "Plaster to walls", 200, std::nullopt}},
       {plasterB, plasterC},
       {}},
      {"the same words in another bill are not taken",
       {{"4/1/1 Z", 1, "Walls in bill two", 100, std::nullopt}, {"4/2/1 A", 2, "Walls in bill two", std::nullopt, 500}},
       {two},
       {"4/1/1 Z \"Walls in bill two\""}},
      {"a row not placed with nothing written is dropped without a label; a long one is cut to 50 characters",
       {{"9/9/9 A", 9, "Nothing priced", std::nullopt, std::nullopt},
        {"9/9/9 B", 9, std::string(60, 'x'), 1, std::nullopt}},
       {},
       {"9/9/9 B \"" + std::string(50, 'x') + "\""}},
  };
  for (const Case& c : cases) {
    const auto m = contracting::matchTenderRates(w, c.rows);
    std::vector<std::string> lines;
    // Matches come back in the order of the tenderer's rows, not of the bill, so the expected ids
    // are listed that way.
    for (const auto& r : m.rates) lines.push_back(r.lineId);
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_EQ(m.unmatched, c.unmatched) << c.what;
  }
}

// Three tenders are chosen so that each mark occurs: a wrong multiplication, an unusually high and
// an unusually low rate, and an item left out. The same figures are then followed through the
// comparison, the print and the panel.
TEST_F(BoqTenderTest, TendersAreComparedOnCorrectedFigures) {
  const std::string id = makeBill();
  // Walls 40 m2, plaster 80 and 10 m2, bill two 1 m2.
  const json a = add(id, "Alpha Builders",
                     {row("4/1/1 A", "Brickwork in one brick walls", 1000, 40001),  // 1 cent off: fine
                      row("4/1/1 B", "Plaster to walls", 100, 8002),                // 2 cents off: an error
                      row("4/1/1 C", "Plaster to walls", 100), row("4/2/1 A", "Walls in bill two", 0)},
                     48000);
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["matched"], 4);
  // Beta gives no row for 4/1/1 C and no stated total, for the checks on missing figures.
  const json b = add(id, "Beta", {row("4/1/1 A", "Brickwork in one brick walls", 1100), row("4/1/1 B", "Plaster to walls", 110),
                                  row("4/2/1 A", "Walls in bill two", 1000)});
  ASSERT_EQ(b["ok"], true) << b.dump();
  // Gamma prices the second plaster at 0, which is a price, unlike Beta's missing row.
  const json c = add(id, "Gamma", {row("4/1/1 A", "Brickwork in one brick walls", 3000), row("4/1/1 B", "Plaster to walls", 40),
                                   row("4/1/1 C", "Plaster to walls", 0), row("4/2/1 A", "Walls in bill two", 2)});
  ASSERT_EQ(c["ok"], true) << c.dump();

  // Rows follow the bill's items, and the cells in each row follow the tenders as added: Alpha,
  // Beta, Gamma.
  const json cmp = act("boqTenderComparison", json::array({id}));
  ASSERT_EQ(cmp["rows"].size(), 4u);
  const json& walls = cmp["rows"][0]["cells"];
  // 40 m2 at 10.00 is 400.00. The written 400.01 is kept beside the worked amount, and the one
  // cent between them is not marked.
  EXPECT_EQ(walls[0], (json{{"rateMinor", 1000}, {"amountMinor", 40000}, {"statedAmountMinor", 40001},
                            {"arithmetic", false}, {"outlier", nullptr}}));
  // 10.00, 11.00 and 30.00: the median is 11.00 and 30.00 is far above.
  EXPECT_EQ(walls[1]["outlier"], nullptr);
  EXPECT_EQ(walls[2]["outlier"], "high");
  const json& plaster = cmp["rows"][1]["cells"];
  // 80 m2 at 1.00 is 80.00 against a written 80.02, which is past the one cent allowed.
  EXPECT_EQ(plaster[0]["arithmetic"], true);
  EXPECT_EQ(plaster[2]["outlier"], "low");  // 0.40 against a median of 1.00
  // Only two tenders priced the second plaster above nothing: nothing is marked, and Beta left it out.
  const json& again = cmp["rows"][2]["cells"];
  for (const auto& cell : again) EXPECT_EQ(cell["outlier"], nullptr);
  // An item left out has null for rate and amount, so it is not mistaken for one priced at
  // nothing.
  EXPECT_EQ(again[1]["rateMinor"], nullptr);
  EXPECT_EQ(again[1]["amountMinor"], nullptr);

  const json& s = cmp["standings"];
  // The corrected total adds quantity times rate and ignores the written amounts, so Alpha's two
  // wrong cents do not enter: 49000 in all.
  EXPECT_EQ(s[0]["correctedMinor"], 40000 + 8000 + 1000 + 0);
  // The difference is corrected less stated, so a positive figure means the tenderer's own total
  // was too low.
  EXPECT_EQ(s[0]["differenceMinor"], 49000 - 48000);
  EXPECT_EQ(s[0]["arithmeticErrors"], 1);
  EXPECT_EQ(s[1]["correctedMinor"], 44000 + 8800 + 1000);
  // Without a stated total there is nothing to compare with, and the difference is null, not zero.
  EXPECT_EQ(s[1]["differenceMinor"], nullptr);
  EXPECT_EQ(s[1]["notPriced"], 1);
  // Gamma's low plaster does not make up for its walls: 123202 against Beta's 53800 puts it last.
  EXPECT_EQ(s[2]["correctedMinor"], 120000 + 3200 + 0 + 2);
  EXPECT_EQ(s[2]["outliers"], 2);  // walls high, plaster low; bill two had only two rates above nothing
  EXPECT_EQ(ranks(s), (std::vector<int>{1, 2, 3}));

  // The print, every text escaped; tenderers in rank order with each rate's marks.
  t.db().run("UPDATE boq_tender SET tenderer = 'Beta <b>&amp;</b>' WHERE tenderer = 'Beta'");
  // Beta's name now holds tags and an entity that is already escaped. Its ampersand must be
  // escaped again, or the page would show a different name from the one stored.
  const json printed = act("printTenderComparison", json::array({id}));
  ASSERT_EQ(printed["ok"], true) << printed.dump();
  const std::string number = t.db().queryOne("SELECT number FROM boq WHERE id = ?1", {id})->text("number");
  EXPECT_EQ(printed["print"]["jobName"], number + " Duplex tender comparison");
  const std::string html = printed["print"]["dialogHtml"];
  EXPECT_EQ(html.find("<b>&amp;</b>"), std::string::npos);
  EXPECT_NE(html.find("Beta &lt;b&gt;&amp;amp;&lt;/b&gt;"), std::string::npos);
  // The marks beside the rates are H for far above the others, A for an amount that does not
  // multiply out, and N for not priced.
  EXPECT_NE(html.find("30.00 [H]"), std::string::npos);
  EXPECT_NE(html.find("1.00 [A]"), std::string::npos);
  EXPECT_NE(html.find(">[N]<"), std::string::npos);
  EXPECT_NE(html.find("4 items in the bill."), std::string::npos);
  // Alpha ranks first and Gamma last, so Alpha's name must appear earlier in the page.
  EXPECT_LT(html.find("Alpha Builders"), html.find("Gamma"));

  // The editor's panel: standings best first, and only the items with something to look at.
  const json panel = contracting::boqTendersPanelView(*store->state(), {{"boq", id}, {"onlyLooking", true}});
  ASSERT_TRUE(panel.is_object());
  EXPECT_EQ(panel["standings"][0]["tenderer"], "Alpha Builders");
  // The panel gives money as text: 48000 is shown as 480.00, and the 1000 between stated and
  // corrected as 10.00.
  EXPECT_EQ(panel["standings"][0]["theirTotal"], "480.00");
  EXPECT_EQ(panel["standings"][0]["difference"], "10.00");
  EXPECT_EQ(panel["standings"][0]["differenceMarked"], true);
  EXPECT_EQ(panel["standings"][1]["theirTotal"], "not stated");
  EXPECT_EQ(panel["standings"][1]["notPriced"], "1");
  // With nothing typed, the add form offers today's date by the test's clock.
  EXPECT_EQ(panel["add"]["receivedOn"], data::localDate(clock.now()));
  ASSERT_EQ(panel["rows"].size(), 3u);  // bill two is priced by all, with no marks
  EXPECT_EQ(panel["rows"][0]["qty"], "40 m²");
  EXPECT_EQ(panel["rows"][0]["cells"][2]["outlier"], "far above");
  // The hint sets the tenderer's written amount beside the worked one, so the reader can see why
  // the rate is marked.
  EXPECT_EQ(panel["rows"][1]["cells"][0]["wroteHint"], "They wrote 80.02; quantity times rate is 80.00.");
  EXPECT_EQ(panel["rows"][2]["cells"][1]["rate"], "not priced");
  // With "onlyLooking" off and a bill chosen, the item that the earlier view left out is listed,
  // and bill 1's items are not.
  const json billTwo = contracting::boqTendersPanelView(
      *store->state(), {{"boq", id}, {"bill", billId(id, 2)}, {"onlyLooking", false}});
  ASSERT_EQ(billTwo["rows"].size(), 1u);
  EXPECT_EQ(billTwo["rows"][0]["ref"], "4/2/1 A");
}

// Zulu and Alpha both come to 5.00, one unit at 500. Zulu was added first and would come last by
// name, so its better rank can only come from the order of receipt.
TEST_F(BoqTenderTest, EqualTotalsRankInTheOrderTheyWereReceived) {
  const std::string id = makeBill();
  ASSERT_EQ(add(id, "Zulu", {row("4/2/1 A", "Walls in bill two", 500)})["ok"], true);
  ASSERT_EQ(add(id, "Alpha", {row("4/2/1 A", "Walls in bill two", 500)})["ok"], true);
  ASSERT_EQ(add(id, "Mike", {row("4/2/1 A", "Walls in bill two", 400)})["ok"], true);
  const json s = act("boqTenderComparison", json::array({id}))["standings"];
  EXPECT_EQ(s[0]["tender"]["tenderer"], "Zulu");
  // Standings stay in the order received while the ranks follow the totals: Mike's 4.00 is third
  // in the list but ranks first.
  EXPECT_EQ(ranks(s), (std::vector<int>{2, 3, 1}));
  // Every other item has a quantity and no rate.
  EXPECT_EQ(s[2]["notPriced"], 3);
}

// Each refusal is checked by its wording, and at the end the tender table must still hold just the
// one that was accepted.
TEST_F(BoqTenderTest, APricedBillIsRefusedWithItsSentence) {
  const std::string id = makeBill();
  const json rows = {row("4/1/1 A", "Brickwork in one brick walls", 1000)};
  // This first tender has to succeed, as one of the cases below tries to add the same tenderer
  // again.
  ASSERT_EQ(add(id, "Alpha Builders", rows)["ok"], true);
  struct Case {
    std::string boq;
    json given;
    std::string error;
  };
  // Each case breaks one thing and keeps the rest usable, so the sentence shows which rule refused
  // it. A name is compared without regard to case or outer spaces, and the sentence uses the
  // stored spelling. The "Roofing" row has a valid reference but the wrong words, so a reference
  // alone does not place a row. The last case leaves its error empty because only the start of
  // that sentence is fixed.
  const std::vector<Case> cases = {
      {"nope", {{"tenderer", "X"}, {"receivedOn", "2026-03-02"}, {"priced", rows}},
       "That bill of quantities could no longer be found."},
      {id, {{"tenderer", "  "}, {"receivedOn", "2026-03-02"}, {"priced", rows}},
       "Name the tenderer whose priced bill this is."},
      {id, {{"tenderer", " alpha BUILDERS "}, {"receivedOn", "2026-03-02"}, {"priced", rows}},
       "There is already a tender from Alpha Builders on this bill. Take it off first to replace it."},
      {id, {{"tenderer", "Beta"}, {"receivedOn", "2 March"}, {"priced", rows}}, "Give the date the tender was received."},
      {id, {{"tenderer", "Beta"}, {"receivedOn", "2026-03-02"}, {"priced", {row("4/1/1 A", "Roofing", 5)}}},
       "None of the items in that workbook match this bill of quantities. Is it the right bill?"},
      {id, {{"tenderer", "Beta"}, {"receivedOn", "2026-03-02"}}, "Choose the tenderer's priced workbook."},
      {id, {{"tenderer", "Beta"}, {"receivedOn", "2026-03-02"}, {"base64", base::encodeBase64("not a workbook")}}, ""},
  };
  for (const Case& c : cases) {
    const json r = act("addBoqTender", json::array({c.boq, c.given}));
    EXPECT_EQ(r["ok"], false) << c.given.dump();
    // rfind with position 0 can match only at the start, so a result of 0 means the sentence
    // begins with those words.
    if (!c.error.empty()) EXPECT_EQ(r["error"], c.error) << c.given.dump();
    else EXPECT_EQ(r["error"].get<std::string>().rfind("That workbook could not be read: ", 0), 0u) << r.dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM boq_tender"), 1);
  EXPECT_EQ(auditOf("addBoqTender").front().detail, "Added the priced bill from Alpha Builders, 1 items matched");
}

// Builds a priced workbook in memory, sends it in as a person's upload would arrive, and checks
// what was read, what could not be placed, and that taking the tender off leaves no rates behind.
TEST_F(BoqTenderTest, ATenderersWorkbookIsReadKeptAsWrittenAndTakenOff) {
  const std::string id = makeBill();
  documents::XlsxWriter w("2026-12-17");
  const int ws = w.addSheet("1. Walls");
  // The unit, quantity, rate and amount stand in columns 8 to 11, counted from 0, and the rows
  // below must use the same columns. Empty headings are not written, which leaves those cells out
  // of the sheet.
  const char* heads[] = {"Item", "Description", "", "", "", "", "", "", "Unit", "Qty", "Rate", "Amount"};
  for (int c = 0; c < 12; ++c) {
    if (*heads[c]) w.text(ws, 0, c, heads[c]);
  }
  w.text(ws, 4, 1, "BILL NO. 1");
  // The plaster's amount is 161 where 80 x 2 is 160, to show that a wrong amount is kept as
  // written. Tiling is not in the bill, so it should end up unplaced.
  const std::tuple<const char*, double, double, double> items[] = {
      {"Brickwork in one brick walls", 40, 12.5, 500}, {"Plaster to walls", 80, 2, 161}, {"Tiling", 5, 9, 45}};
  // A heading has text but no unit or figures, and it must not be counted as an item.
  w.text(ws, 6, 1, "WALLS");
  int r = 8;
  char letter = 'A';
  // Items are lettered from A down the sheet, so Tiling becomes C, the letter in its label below.
  for (const auto& [text, qty, rate, amount] : items) {
    w.text(ws, r, 0, std::string(1, letter++));
    w.text(ws, r, 1, text);
    w.text(ws, r, 8, "m2");
    w.number(ws, r, 9, qty);
    w.number(ws, r, 10, rate);
    w.number(ws, r, 11, amount);
    ++r;
  }
  // No "priced" rows are given here, so they must come from reading the workbook.
  const json added = act("addBoqTender",
                         json::array({id, {{"tenderer", "Alpha"}, {"receivedOn", "2026-03-02"},
                                           {"fileName", "Alpha priced.xlsx"}, {"base64", base::encodeBase64(w.finish())}}}));
  ASSERT_EQ(added["ok"], true) << added.dump();
  EXPECT_EQ(added["matched"], 2) << added.dump();
  ASSERT_EQ(added["unmatched"].size(), 1u);
  // References read from this workbook start with 1/1/1 while the bill's start with 4/1/1, so the
  // two items were placed by their words.
  EXPECT_EQ(added["message"], "Alpha: 2 items matched; 1 could not be placed: 1/1/1 C \"Tiling\".");
  EXPECT_EQ(auditOf("addBoqTender").back().detail, "Added the priced bill from Alpha, 2 items matched, 1 not placed");
  const auto rates = ratesOf(added["id"]);
  ASSERT_EQ(rates.size(), 2u);
  // Rates and amounts are added up because the order in which they come back does not matter here:
  // 12.50 and 2.00, then 500.00 and 161.00.
  EXPECT_EQ(rates[0].rateMinor.value_or(0) + rates[1].rateMinor.value_or(0), 1250 + 200);
  EXPECT_EQ(rates[0].statedAmountMinor.value_or(0) + rates[1].statedAmountMinor.value_or(0), 50000 + 16100);
  EXPECT_EQ(contracting::BoqTenderService(t.db()).tender(added["id"])->sourceFile, "Alpha priced.xlsx");

  EXPECT_EQ(act("deleteBoqTender", json::array({added["id"]})), OK);
  // Taking the same tender off twice is refused the second time and does not pass silently.
  EXPECT_EQ(act("deleteBoqTender", json::array({added["id"]})), refused("That tender could no longer be found."));
  // The tender's rates go with it.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM boq_tender_rate"), 0);
}

// One bill holds each way an item can get its rate, and the tender answers them all, so the test
// shows which single rate is taken over.
TEST_F(BoqTenderTest, TakingATendersRatesSkipsWhatIsWorkedFromElsewhere) {
  const std::string sum = "Provide the prime cost sum of 10,000.00 for lifts";
  // "wall" has a rate of its own and "built" gets one from its parts. The prime cost sum carries
  // its figure in its words, "profit" is a percentage of that sum, "twin" follows the wall, and
  // "floor" has no rate yet.
  const std::string id = makeBoq({item("wall", {{"qty_milli", 10000}, {"rate_minor", 9999}}),
                                  item("built", {{"qty_milli", 1000}, {"rate_minor", 700}}),
                                  item(sum, {{"qty_milli", 1000}, {"rate_minor", 1000000}}),
                                  item("profit", {{"pc_of", sum}, {"pc_bp", 500}}),
                                  item("twin", {{"qty_milli", 1000}, {"rate_from", "wall"}}),
                                  item("floor", {{"qty_milli", 1000}})});
  // The part is put straight into the table: one unit of labour at 7.00, which agrees with the
  // rate already on the line.
  t.db().run("INSERT INTO boq_rate_part (id, boq_id, line_id, sort, description, kind, usage_milli, cost_minor) "
             "VALUES ('p1', ?1, ?2, 1, 'Labour', 'labour', 1000, 700)",
             {id, lineId(id, "built")});
  // Rates are offered for the first five items. The floor gets an amount of 9.00 and no rate.
  const json got = add(id, "Alpha", {row("4/1/1 A", "wall", 5000), row("4/1/1 B", "built", 1),
                                     row("4/1/1 C", sum, 2), row("4/1/1 D", "profit", 3), row("4/1/1 E", "twin", 4),
                                     row("4/1/1 F", "floor", nullptr, 900)});
  ASSERT_EQ(got["ok"], true) << got.dump();
  // Noted before the rates are taken, to show that doing so raises the bill's version by exactly
  // one.
  const auto before = version(id);
  EXPECT_EQ(act("useTenderRates", json::array({got["id"]})),
            (json{{"ok", true}, {"rates", 1}, {"message", "1 of Alpha's rates are now the bill's."}}));
  EXPECT_EQ(auditOf("useTenderRates").back().detail, "Took 1 rates from a tender into the bill");
  EXPECT_EQ(version(id), before + 1);
  const auto w = worked(id);
  EXPECT_EQ(stored(lineId(id, "wall"))["rate_minor"], 5000);
  EXPECT_EQ(stored(lineId(id, "built"))["rate_minor"], 700);
  EXPECT_EQ(stored(lineId(id, sum))["rate_minor"], 1000000);
  // The floor's quantity is 1, so a rate could be worked back from the written amount, but none
  // is: only a written rate is taken.
  EXPECT_EQ(stored(lineId(id, "floor"))["rate_minor"], nullptr);
  // The twin was not given Alpha's 0.04; it follows the wall's new 50.00 when the bill is worked.
  EXPECT_EQ(itemOf(w, id, "twin").rateMinor, 5000);

  // Beta prices only the sum and the floor, neither of which can be taken, so the action refuses
  // and does not report zero rates.
  const json none = add(id, "Beta", {row("4/1/1 C", sum, 2), row("4/1/1 F", "floor", nullptr, 900)});
  ASSERT_EQ(none["ok"], true) << none.dump();
  EXPECT_EQ(act("useTenderRates", json::array({none["id"]})), refused("That tender has no rates the bill can take."));
  EXPECT_EQ(act("useTenderRates", json::array({"gone"})), refused("That tender could no longer be found."));
  // The contract is made last because it locks the bill. Alpha's rates could be taken before, so
  // the refusal now comes from the lock.
  contractFor(id);
  const json locked = act("useTenderRates", json::array({got["id"]}));
  EXPECT_EQ(locked["ok"], false);
  EXPECT_NE(locked["error"].get<std::string>().find("locked"), std::string::npos) << locked.dump();
}

TEST_F(BoqTenderTest, TheEditorKeepsTendersInTheOrderTakenInAndTheAddFormAnswersWhatIsTyped) {
  const std::string id = makeBill();
  // Zulu's came in first but was dated later: the order taken in holds everywhere.
  clock.advance(1000);
  // Sent without the add helper, which would give both tenders the same date. Zulu's date is a
  // week after Alpha's although it came in first.
  const json zulu = act("addBoqTender", json::array({id, {{"tenderer", "Zulu"}, {"receivedOn", "2026-03-09"},
                                                          {"priced", {row("4/2/1 A", "Walls in bill two", 500)}}}}));
  ASSERT_EQ(zulu["ok"], true) << zulu.dump();
  ASSERT_EQ(add(id, "Alpha", {row("4/2/1 A", "Walls in bill two", 500)})["ok"], true);
  // The order is checked in the bill's detail, in the comparison and in the panel, since each of
  // them lists the tenders.
  const json detail = act("boqDetail", json::array({id}));
  ASSERT_EQ(detail["tenders"].size(), 2u);
  EXPECT_EQ(detail["tenders"][0]["tenderer"], "Zulu");
  EXPECT_EQ(act("boqTenderComparison", json::array({id}))["standings"][0]["tender"]["tenderer"], "Zulu");
  const json panel = contracting::boqTendersPanelView(*store->state(), {{"boq", id}});
  // Two plain strings in braces make a JSON array, which is compared in order.
  EXPECT_EQ(panel["columns"], (json{"Zulu", "Alpha"}));
  EXPECT_EQ(panel["standings"][0]["tenderer"], "Zulu");

  // Goes through the whole editor this time, to show that it opens the tenders panel and counts
  // the tenders in its navigation.
  const json nav = contracting::boqScreenView(*store->state(), {{"open", id}, {"panel", "tenders"}})["editor"];
  EXPECT_EQ(nav["panel"], "tenders");
  EXPECT_EQ(nav["body"]["kind"], "tenders");
  // Stays false if there is no tenders button, so a missing button fails the check as surely as a
  // wrong label or count.
  bool listed = false;
  for (const auto& b : nav["nav"]["buttons"]) {
    if (b["key"] == "tenders") listed = b["label"] == "Tenders" && b["figure"] == "2";
  }
  EXPECT_TRUE(listed) << nav["nav"].dump();

  struct Case {
    json typed;
    bool enabled;
  };
  // The form needs both a name that is not blank and a chosen file; lacking either, it cannot be
  // submitted.
  for (const Case& c : std::vector<Case>{{{{"tenderer", "  "}, {"fileName", "Beta.xlsx"}}, false},
                                         {{{"tenderer", "Beta"}, {"fileName", ""}}, false},
                                         {{{"tenderer", "Beta"}, {"fileName", "Beta.xlsx"}, {"receivedOn", "2026-03-04"}}, true}}) {
    const json form = contracting::boqTendersPanelView(*store->state(), {{"boq", id}, {"typed", c.typed}})["add"];
    EXPECT_EQ(form["submitEnabled"], c.enabled) << c.typed.dump();
  }
  const json form = contracting::boqTendersPanelView(
      *store->state(), {{"boq", id}, {"typed", {{"tenderer", "Beta"}, {"fileName", "Beta.xlsx"}}}})["add"];
  // A date that was not typed is filled in with today's. The request carries the file's name but
  // not its contents.
  EXPECT_EQ(form["request"], (json{{"tenderer", "Beta"}, {"receivedOn", data::localDate(clock.now())}, {"fileName", "Beta.xlsx"}}));
  // Once the bill is locked, tenders can no longer be added or their rates used, but the
  // comparison can still be read and printed.
  contractFor(id);
  const json locked = contracting::boqTendersPanelView(*store->state(), {{"boq", id}});
  EXPECT_EQ(locked["add"], nullptr);
  EXPECT_EQ(locked["addLabel"], nullptr);
  EXPECT_EQ(locked["standings"][0]["use"], nullptr);
  EXPECT_EQ(locked["printLabel"], "Print the comparison");
}

}  // namespace
}  // namespace kestro::testing
