/*
 * Checks the JSON that the bill of quantities screens are drawn from, over a store that the shared
 * fixture sets up. A test passes in what a person has opened and typed, then reads back labels,
 * figures, problems and a ready-made request. Where saving matters, that request goes unchanged to
 * the matching action, which shows that view and action agree on its shape. Typed input travels in
 * the arguments and not in the store, so a later view shows it only after an action has run. Steps
 * within a test therefore depend on their order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/contracting/ui/boq_screens.h"
#include "tests/contracting/ui/boq_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// The helpers build on one another: editor calls the one-argument screen, which calls the one
// taking a state. Tests about permissions call that last one directly with a changed state.
class BoqScreens : public BoqTest {
 protected:
  json screen(const state::StoreState& st, const json& args) { return contracting::boqScreenView(st, args); }
  // The store's state is read afresh on each call, so a view asked for after an action sees what
  // the action changed.
  json screen(const json& args) { return screen(*store->state(), args); }
  // The extra arguments are taken by value because the bill's id is written into them; an "open"
  // already among them would be replaced.
  json editor(const std::string& boqId, json more = json::object()) {
    more["open"] = boqId;
    return screen(more)["editor"];
  }
  // The bill's row of the line with that id.
  static json rowOf(const json& body, const std::string& id) {
    // Some rows, such as page totals, are not lines of the bill. A row with no id reads as an
    // empty string here and so matches no real line.
    for (const json& r : body["rows"]) {
      if (r.value("id", "") == id) return r;
    }
    // Without a match the result is null, and a field looked up on it is null too.
    return nullptr;
  }
  // Two bills: bill 1 with a page of one item and a page of four, bill 2 with one item.
  std::string twoBills() {
    // Letters restart on each page, so y1 to y4 are A to D of page 4/1/2, x1 is 4/1/1 A and z1 is
    // 4/2/1 A. Only y4 has a rate: one unit at 5.00. That makes 5.00 the total of the whole bill
    // and leaves five of the six items to price, figures the later tests count on.
    json lines = json::array({item("x1", {{"qty_milli", 3000}}), line("page", "p1"), item("y1", {{"qty_milli", 1000}}),
                              item("y2", {{"qty_milli", 2000}}), item("y3", {{"qty_milli", 7000}}),
                              item("y4", {{"qty_milli", 1000}, {"rate_minor", 500}}),
                              item("z1", {{"qty_milli", 4000}}, "b2")});
    return makeBoq(lines, 2);
  }
  // A state whose person holds only the permissions given.
  state::StoreState as(std::vector<std::string> permissions) {
    // Role and permissions are changed on a local StoreState, which is then given to the
    // two-argument screen. Someone must be signed in, since currentStaff is followed without a
    // check.
    state::StoreState st = *store->state();
    st.currentStaff->role = "manager";
    st.currentStaff->permissions = std::move(permissions);
    return st;
  }
};

// Goes from an empty list through the form to a saved bill. The form's count, problem and request
// are worked from what is typed so far, so they can be checked before anything is created.
TEST_F(BoqScreens, ANewBillOfQuantitiesIsWordedAndStartedFromWhatIsTicked) {
  json list = screen(json::object())["list"];
  EXPECT_EQ(list["emptyText"], "No bills of quantities yet. Import one from the QS's Excel workbook.");
  EXPECT_EQ(list["newLabel"], "New bill of quantities");

  // An empty object means the form is open with nothing typed. Two bills are ticked to begin with,
  // but without a job the form cannot be submitted.
  json form = screen({{"newBill", json::object()}})["newBill"];
  EXPECT_EQ(form["count"], "2 bills, numbered 1 to 2 in this order. Bills can be added, renamed and taken out later.");
  EXPECT_EQ(form["submitEnabled"], false);
  EXPECT_EQ(form["request"]["bills"][0]["title"], "FOUNDATIONS");
  EXPECT_EQ(form["request"]["bills"][1]["title"], "BRICKWORK");

  // An explicit empty "ticked" clears the starting ticks, which leaving the key out does not. The
  // blank lines around the extra title are ignored, so one bill is counted, and the count is still
  // given although the section number is refused.
  form = screen({{"newBill",
                  {{"job", " Duplex, Stand 1234 "}, {"sectionNo", "0"}, {"ticked", json::array()}, {"more", "\n solar installation \n\n"}}}})["newBill"];
  EXPECT_EQ(form["problem"], "The section number is a whole number from 1.");
  EXPECT_EQ(form["count"], "1 bill, numbered 1 to 1 in this order. Bills can be added, renamed and taken out later.");
  // With nothing ticked and no extra titles the request still holds one bill, under a numbered
  // title.
  form = screen({{"newBill", {{"job", "Duplex"}, {"ticked", json::array()}}}})["newBill"];
  EXPECT_EQ(form["request"]["bills"][0]["title"], "BILL NO. 1");

  // "ticked" is left out here, so the two starting bills stay and the typed one becomes the third,
  // which is why the saved list shows 3.
  form = screen({{"newBill", {{"job", "Duplex"}, {"sectionNo", "4"}, {"more", "solar installation"}}}})["newBill"];
  ASSERT_TRUE(form["problem"].is_null());
  const json made = act("createBoq", json::array({form["request"]}));
  ASSERT_EQ(made["ok"], true) << made.dump();
  list = screen(json::object())["list"];
  ASSERT_EQ(list["rows"].size(), 1u);
  EXPECT_EQ(list["rows"][0]["bills"], "3");
  EXPECT_EQ(list["rows"][0]["total"], "unpriced");
  EXPECT_EQ(list["rows"][0]["stage"]["label"], "Draft");
  const json e = editor(made["id"]);
  EXPECT_EQ(e["head"]["sub"], "SECTION NO. 4; 3 bills, 0 items");
  // Four fixed buttons come before the bills, so index 6 is bill 3. Its title was typed in small
  // letters and is kept in capitals.
  EXPECT_EQ(e["nav"]["buttons"][6]["label"], "3. SOLAR INSTALLATION");
}

// The import form works on an already parsed workbook, so the test supplies that result by hand.
// Excavate and Hardcore have no letter and Concrete has one; Hardcore also has neither unit nor
// quantity. With the parser's own check, that gives four things to look at.
TEST_F(BoqScreens, AnImportIsTitledFromItsFileAndItsLettersAreWorthALook) {
  const json parsed = {{"sectionNo", 4}, {"sectionTitle", "DUPLEX"}, {"sourceFile", "Duplex priced BoQ.xlsx"},
                       {"bills", json::array({{{"id", "b1"}, {"number", 1}, {"title", "FOUNDATIONS"}}})},
                       {"lines", json::array({item("Excavate", {{"sort", 1}, {"qty_milli", 5000}}),
                                              item("Hardcore filling to make up levels", {{"sort", 2}, {"unit", nullptr}}),
                                              item("Concrete", {{"sort", 3}, {"qty_formula", "{Excavate}*2"}, {"letter", "C"}})})},
                       {"checks", json::array({"Sheet \"1\", cell J9: a check."})}};
  json f = screen({{"import", {{"parsed", parsed}, {"fileName", "Duplex priced BoQ.xlsx"}}}})["import"];
  EXPECT_EQ(f["titleValue"], "Duplex");
  EXPECT_EQ(f["section"], "SECTION NO. 4: DUPLEX");
  EXPECT_EQ(f["counts"], "1 bill, 1 page, 3 items, 1 quantity formula");
  EXPECT_EQ(f["lookTitle"], "Worth a look before pricing (4)");
  EXPECT_EQ(f["look"][0], "Sheet \"1\", cell J9: a check.");
  EXPECT_EQ(f["look"][1], "4/1/1 A \"Excavate\" had no item letter; Kestro gave it A.");
  EXPECT_EQ(f["look"][3], "4/1/1 B \"Hardcore filling to make up levels\" has no unit or quantity: is it a heading?");
  // Once the extension and the words about pricing and the bill are taken off this name nothing is
  // left, so the title falls back to the section's.
  EXPECT_EQ(screen({{"import", {{"parsed", parsed}, {"fileName", "UNPRICED bq.xls"}}}})["import"]["titleValue"], "DUPLEX");
  // A title typed as blanks counts as typed: it blocks the form and is not replaced by a title
  // from the file.
  f = screen({{"import", {{"parsed", parsed}, {"fileName", "x.xlsx"}, {"title", "  "}}}})["import"];
  EXPECT_EQ(f["submitEnabled"], false);
}

// Follows what is typed into the quantity and rate boxes of one item, y4, through the view's
// request to what is stored.
TEST_F(BoqScreens, AQuantityIsTypedAsANumberOrAFormulaNamingItemsOnItsPageOrAnywhere) {
  const std::string boq = twoBills();
  const std::string bill1 = billId(boq, 1), y4 = lineId(boq, "y4");
  // Opens y4's editor with the given fields as if just typed and returns that editor. Nothing is
  // saved, so each call starts again from the stored line.
  auto edited = [&](const json& line) {
    const json body = editor(boq, {{"panel", bill1}, {"editing", y4}, {"line", line}})["body"];
    return rowOf(body, y4)["editor"];
  };
  // [C] on page 4/1/2 is item C of that page; [4/2/1 A] is the other bill's.
  const std::vector<std::pair<std::string, std::string>> formulas{{"=[C]*2", "{" + lineId(boq, "y3") + "}*2"},
                                                                    {"=[4/2/1 A]", "{" + lineId(boq, "z1") + "}"}};
  // A reference is typed by letter but kept as the line's id in braces. The second pass overwrites
  // the first, so the checks after the loop see the formula that points at bill 2.
  for (const auto& [typed, kept] : formulas) {
    const json ed = edited({{"quantity", typed}});
    ASSERT_TRUE(ed["problem"].is_null()) << ed["problem"];
    ASSERT_EQ(act("saveBoqLine", ed["request"])["ok"], true);
    EXPECT_EQ(stored(y4)["qty_formula"], kept) << typed;
  }
  // y4 now takes z1's quantity, 4000 thousandths, in place of its own 1000.
  EXPECT_EQ(worked(boq).item(y4)->qtyMilli, 4000);
  const json row = rowOf(editor(boq, {{"panel", bill1}})["body"], y4);
  // The stored id is turned back into a reference for reading, both in the row's note and in the
  // box when it is opened again.
  EXPECT_EQ(row["qtyNote"], "fx [4/2/1 A]");
  EXPECT_EQ(edited(json::object())["quantity"]["value"], "=[4/2/1 A]");

  const struct {
    const char* typed;
    const char* problem;
  } refused[] = {
      {"12.3456", "\"12.3456\" is not a quantity. Type a number, or a formula starting with =, such as =[B]-[H]."},
      {"twelve", "\"twelve\" is not a quantity. Type a number, or a formula starting with =, such as =[B]-[H]."},
  };
  // The text is refused in the view itself, and the sentence quotes it as typed.
  for (const auto& c : refused) EXPECT_EQ(edited({{"quantity", c.typed}})["problem"], c.problem) << c.typed;
  // The page has items A to D only, so [Q] names nothing.
  EXPECT_FALSE(edited({{"quantity", "=[Q]"}})["problem"].is_null());
  // A minus reads, and saving refuses it.
  const json minus = edited({{"quantity", "-5"}});
  // The view accepts a negative number and builds a request; the rule against it is kept by the
  // save action, so both halves are checked.
  ASSERT_TRUE(minus["problem"].is_null());
  EXPECT_EQ(act("saveBoqLine", minus["request"])["error"], "A quantity cannot be below nothing.");
  // Rates: digits with at most two places, commas ignored.
  EXPECT_EQ(edited({{"quantity", "1,250.5"}, {"rate", "1,234.50"}})["request"][0]["rate_minor"], 123450);
  // Quantities are sent in thousandths: with the comma dropped, 1,250.5 becomes 1250500.
  EXPECT_EQ(edited({{"quantity", "1,250.5"}})["request"][0]["qty_milli"], 1250500);
  // A third decimal place is refused, not rounded.
  EXPECT_EQ(edited({{"rate", "4.955"}})["problem"], "\"4.955\" is not a rate. Type it as 4.95.");
  // Another kind loses what only an item has.
  const json heading = edited({{"kind", "heading"}, {"text", " WALLING "}})["request"][0];
  // The text is trimmed on its way into the request. y4 had both a quantity and a rate of 5.00, so
  // the nulls that follow show them being cleared.
  EXPECT_EQ(heading["text"], "WALLING");
  EXPECT_TRUE(heading["qty_milli"].is_null());
  EXPECT_TRUE(heading["rate_minor"].is_null());
}

// Pricing mode takes a map from line id to typed text. Each entry is compared with the stored
// rate, so retyping the same figure sends nothing for that item.
TEST_F(BoqScreens, SavingRatesSendsOnlyTheOnesThatMoved) {
  const std::string boq = twoBills();
  const std::string bill1 = billId(boq, 1), y2 = lineId(boq, "y2"), y4 = lineId(boq, "y4");
  // y2 has no rate yet, so 12.50 is a change; y4 already stands at 5.00, so its entry is not.
  const json pricing = {{y2, "12.50"}, {y4, "5.00"}};
  const json e = editor(boq, {{"panel", bill1}, {"pricing", pricing}});
  EXPECT_EQ(e["head"]["saveRatesLabel"], "Save rates");
  // While rates are being typed, the save label takes the place of the one that starts pricing.
  EXPECT_TRUE(e["head"]["priceLabel"].is_null());
  EXPECT_EQ(rowOf(e["body"], y4)["rateBox"]["value"], "5.00");
  EXPECT_EQ(rowOf(e["body"], lineId(boq, "y1"))["rateBox"]["value"], "");
  EXPECT_EQ(e["saveRates"]["note"], "1 rate saved.");
  // The request is the bill's id followed by the list of changed rates, and that list holds y2
  // alone.
  ASSERT_EQ(e["saveRates"]["request"][1].size(), 1u);
  ASSERT_EQ(act("setBoqRates", e["saveRates"]["request"])["ok"], true);
  EXPECT_EQ(stored(y2)["rate_minor"], 1250);

  // One unreadable rate gives a problem that names its item by reference, since many boxes are
  // open at once.
  const json bad = editor(boq, {{"panel", bill1}, {"pricing", {{y2, "abc"}}}})["saveRates"];
  EXPECT_EQ(bad["problem"], "4/1/2 B: \"abc\" is not a rate. Type it as 4.95.");
  // Pricing with nothing typed has no request, so there is nothing to send.
  EXPECT_TRUE(editor(boq, {{"pricing", json::object()}})["saveRates"]["request"].is_null());
}

// The same arguments are shown to four viewers: one who may edit, one who may only read, one
// without permissions, and the first again after the bill is locked.
TEST_F(BoqScreens, ALockedBillAndAReaderWithoutTheRightChangeNothing) {
  const std::string boq = twoBills();
  const std::string bill1 = billId(boq, 1), y4 = lineId(boq, "y4");
  // "editing" is passed in each case, so a missing editor or an unclickable row is the view's
  // decision and not a lack of asking.
  const json open = {{"open", boq}, {"panel", bill1}, {"editing", y4}};
  const json mine = screen(open)["editor"];
  EXPECT_EQ(mine["head"]["priceLabel"], "Price the bill");
  EXPECT_EQ(mine["head"]["stageChoice"]["value"], "draft");
  EXPECT_FALSE(mine["body"]["head"].is_null());
  EXPECT_FALSE(rowOf(mine["body"], y4)["editor"].is_null());

  const json reader = screen(as({"accounting"}), open)["editor"];
  EXPECT_TRUE(screen(as({"accounting"}), json::object())["list"]["importLabel"].is_null());
  EXPECT_TRUE(reader["head"]["priceLabel"].is_null());
  EXPECT_TRUE(reader["head"]["stageChoice"].is_null());
  // The reader's controls are gone although the bill is not locked, so the two causes are told
  // apart.
  EXPECT_TRUE(reader["head"]["locked"].is_null());
  EXPECT_TRUE(reader["nav"]["addBillLabel"].is_null());
  EXPECT_TRUE(reader["nav"]["deleteDraft"].is_null());
  EXPECT_TRUE(reader["body"]["head"].is_null());
  EXPECT_EQ(rowOf(reader["body"], y4)["clickable"], false);
  // With no permission at all there is no editor, not even one to read.
  EXPECT_TRUE(screen(as({}), open)["editor"].is_null());

  // The contract comes last because it locks the bill. The person is again the one with full
  // rights, so what disappears now is due to the lock.
  contractFor(boq);
  const json locked = screen(open)["editor"];
  EXPECT_EQ(locked["head"]["locked"]["text"], "Contract, locked");
  EXPECT_TRUE(locked["head"]["priceLabel"].is_null());
  EXPECT_TRUE(locked["head"]["stageChoice"].is_null());
  EXPECT_TRUE(locked["body"]["head"].is_null());
  EXPECT_EQ(rowOf(locked["body"], y4)["clickable"], false);
}

// Dimensions and rate parts arrive as typed text. The view works them out at once, and for the
// sheet the shown figure is compared with the quantity after saving.
TEST_F(BoqScreens, TheMeasuringSheetAndTheBuildUpAreWorkedAsTyped) {
  const std::string boq = twoBills();
  const std::string bill1 = billId(boq, 1), y4 = lineId(boq, "y4");
  // Worked by hand: 2 x 12.400 x 2.700 is 66.960, the door takes off 0.900 x 2.100 = 1.890, and
  // the allowance adds 5% to the 65.070 left. The empty third row stands for a line not yet filled
  // in.
  const json rows = json::array({{{"kind", "dim"}, {"times", "2"}, {"l", "12.400"}, {"w", "2.700"}, {"description", "GF walls"}},
                                 {{"kind", "deduct"}, {"l", "0.900"}, {"w", "2.100"}, {"description", "Door"}},
                                 {{"kind", "dim"}},
                                 {{"kind", "allow"}, {"percent", "5"}, {"description", ""}}});
  const json row = rowOf(editor(boq, {{"panel", bill1}, {"editing", y4}, {"sheet", {{"rows", rows}}}})["body"], y4);
  const json& s = row["sheet"];
  EXPECT_EQ(s["title"], "Measuring sheet, in m\u00b2");
  EXPECT_EQ(s["rows"][0]["squared"], "66.960");
  EXPECT_TRUE(s["rows"][2]["squared"].is_null());
  ASSERT_TRUE(s["problem"].is_null()) << s["problem"];
  // Four rows were typed and three are sent: the empty one is dropped without a problem, so the
  // allowance moves up to index 2. Its blank description is filled in from its percentage.
  EXPECT_EQ(s["request"][1].size(), 3u);
  EXPECT_EQ(s["request"][1][2]["description"], "Allowance 5%");
  ASSERT_EQ(act("saveMeasuringSheet", s["request"])["ok"], true);
  const json after = rowOf(editor(boq, {{"panel", bill1}})["body"], y4);
  EXPECT_EQ(after["qtyNote"], "measured");
  // The foot is a figure, a space and the unit. The part before the space must equal the stored
  // quantity, so preview and saved result are held to the same rounding.
  EXPECT_EQ(after["qty"], s["foot"].get<std::string>().substr(0, s["foot"].get<std::string>().find(' ')));

  // A row without a description is named by its position in the problem.
  const json badSheet = rowOf(editor(boq, {{"panel", bill1}, {"editing", y4},
                                           {"sheet", {{"rows", json::array({{{"kind", "dim"}, {"l", "12,4x"}}})}}}})["body"], y4);
  EXPECT_EQ(badSheet["sheet"]["problem"], "\"Line 1\": a dimension is a number in metres, to three places, such as 12.400.");

  // Half a day at 40.00 is 20.00, and 10% on top adds 2.00, giving the foot of 22.00.
  const json parts = json::array({{{"markup", false}, {"description", "Bricklayer"}, {"used", "0.5"}, {"cost", "40.00"}},
                                  {{"markup", true}, {"description", "Overheads and profit"}, {"percent", "10"}}});
  const json b = rowOf(editor(boq, {{"panel", bill1}, {"editing", y4}, {"buildUp", {{"rows", parts}}}})["body"], y4)["buildUp"];
  EXPECT_EQ(b["foot"], "22.00");
  EXPECT_EQ(b["rows"][0]["share"], "20.00");
  ASSERT_TRUE(b["problem"].is_null()) << b["problem"];
  // A part priced from the list takes the price's cost and kind, as each step of typing it.
  const json price = act("saveBoqResource", json::array({{{"code", "LAB-BRK"}, {"name", "Bricklayer"}, {"kind", "labour"},
                                                           {"unit", "day"}, {"cost_minor", 4000}}}));
  ASSERT_EQ(price["ok"], true) << price.dump();
  // The rows are changed step by step below, as a person would fill them in. At first there is
  // neither a description nor a chosen price, so the line cannot be named.
  json steps = json::array({{{"markup", false}, {"kind", "labour"}, {"resourceId", ""}}});
  auto costed = [&](const json& typed) {
    return rowOf(editor(boq, {{"panel", bill1}, {"editing", y4}, {"buildUp", {{"rows", typed}}}})["body"], y4)["buildUp"];
  };
  EXPECT_EQ(costed(steps)["problem"], "Line 1 needs a description or a price from the list.");
  steps[0]["resourceId"] = price["id"];
  // The price's name appears as a placeholder, since no description has been typed.
  EXPECT_EQ(costed(steps)["rows"][0]["namePlaceholder"], "Bricklayer");
  // A quarter of a day at the list's 40.00 is 10.00, and the 15% markup makes 11.50. No cost is
  // typed in the row, so it must come from the list.
  steps[0]["used"] = "0.25";
  steps.push_back({{"markup", true}, {"description", "Overheads and profit"}, {"percent", "15"}});
  const json fromList = costed(steps);
  EXPECT_EQ(fromList["foot"], "11.50");
  EXPECT_TRUE(fromList["problem"].is_null()) << fromList["problem"];
  EXPECT_EQ(fromList["request"][1][0]["kind"], "labour");
  // A description is enough to name a part, but without a cost or a listed price it cannot be
  // worked.
  const json noCost = rowOf(editor(boq, {{"panel", bill1}, {"editing", y4},
                                         {"buildUp", {{"rows", json::array({{{"description", "Sand"}, {"used", "1"}}})}}}})["body"], y4)["buildUp"];
  EXPECT_EQ(noCost["problem"], "\"Sand\" needs a cost, such as 45.00, or a price from the list.");
}

// Checks the figures that several parts of the editor show for the same bill, so that head,
// navigation, summary and collection agree.
TEST_F(BoqScreens, TheHeadNavigationSummaryAndRevisionsGiveTheWorkedFigures) {
  // Registration and the reload come before the first view, because the head's VAT total rests on
  // them: 5.00 with 15.5% is 5.775, shown as 5.78.
  vatRegistered();
  store->reloadContext();
  const std::string boq = twoBills();
  const std::string bill1 = billId(boq, 1), y4 = lineId(boq, "y4");
  json e = editor(boq);
  EXPECT_EQ(e["head"]["heading"], "BOQ-000001: Duplex");
  EXPECT_EQ(e["head"]["sub"], "SECTION NO. 4; 2 bills, 6 items");
  EXPECT_EQ(e["head"]["totals"][0]["value"], "$5.00");
  EXPECT_EQ(e["head"]["totals"][1]["value"], "5");
  EXPECT_EQ(e["head"]["totals"][2]["label"], "With VAT at 15.5%");
  EXPECT_EQ(e["head"]["totals"][2]["value"], "$5.78");
  std::vector<std::string> nav;
  // Label and figure are joined so that one comparison covers the buttons' order, wording and
  // amounts. Bill 1 shows money once one item is priced; bill 2 has none priced and shows how many
  // remain.
  for (const json& b : e["nav"]["buttons"]) nav.push_back(b["label"].get<std::string>() + " | " + b["figure"].get<std::string>());
  EXPECT_EQ(nav, (std::vector<std::string>{"Summary | $5.00", "Price list | 0", "Revisions | 0", "Tenders | 0", "1. BILL 1 | $5.00",
                                           "2. BILL 2 | 1 to price"}));
  EXPECT_EQ(e["nav"]["deleteDraft"]["confirm"], "Delete BOQ-000001, a draft, with all its bills? This cannot be undone.");
  const json& summary = e["body"];
  // Bill 1's items fill pages 4/1/1 and 4/1/2, and the summary refers to the page after them.
  EXPECT_EQ(summary["rows"][0]["page"], "4/1/3");
  EXPECT_EQ(summary["rows"][0]["toPrice"], "4 to price");
  EXPECT_EQ(summary["foot"], "$5.00");

  // A bill's pages each end with their total, and its collection brings them forward.
  const json bill = editor(boq, {{"panel", bill1}})["body"];
  // Page totals are gathered in row order. x1 has no rate, so the first page comes to 0.00 and is
  // still listed.
  std::vector<std::string> totals;
  for (const json& r : bill["rows"]) {
    if (r["kind"] == "pageTotal") totals.push_back(r["page"].get<std::string>() + " " + r["amount"].get<std::string>());
  }
  EXPECT_EQ(totals, (std::vector<std::string>{"page 4/1/1 0.00", "page 4/1/2 5.00"}));
  EXPECT_EQ(bill["collection"]["title"], "Bill No. 1: collection");
  EXPECT_EQ(bill["collection"]["foot"], "5.00");
  EXPECT_TRUE(bill["addBelow"].is_null());
  // A panel that does not exist falls back to the summary.
  EXPECT_EQ(editor(boq, {{"panel", "gone"}})["body"]["kind"], "summary");

  // A revision kept, a rate changed, and the two compared.
  const json kept = act("takeBoqRevision", json::array({boq, "Post-tender"}));
  ASSERT_EQ(kept["ok"], true);
  // The rate changes after the revision is kept. y4's quantity is 1, so going from 5.00 to 7.50
  // moves the total by 2.50, and the five untouched items stay out of the comparison.
  ASSERT_EQ(act("setBoqRates", json::array({boq, json::array({{{"id", y4}, {"rate_minor", 750}}})}))["ok"], true);
  const json c = editor(boq, {{"panel", "revisions"}, {"compare", kept["id"]}})["body"]["comparison"];
  EXPECT_EQ(c["title"], "Revision 1, Post-tender, against the bill now");
  EXPECT_EQ(c["figures"][2]["value"], "$2.50");
  ASSERT_EQ(c["items"].size(), 1u);
  EXPECT_EQ(c["items"][0]["pill"], "Changed");
  EXPECT_EQ(c["items"][0]["rateNow"], "7.50");
  EXPECT_EQ(editor(boq, {{"panel", "revisions"}, {"compare", "gone"}})["body"]["comparison"]["gone"],
            "That revision could no longer be found.");
}

}  // namespace
}  // namespace kestro::testing
