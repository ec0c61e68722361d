// The Hire screen's hires to customers over a real database: the alerts, the stages and what is
// left to invoice, the month-end run's sentences, and the opened hire as an editor and a reader
// see it, with the deposit taken and paid back through the store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/plant/ui/hire_screen.h"
#include "app/plant/ui/hired_in_screen.h"
#include "tests/plant/ui/plant_store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// The store's clock stands on 5 March 2026 at 10:00. Three excavators at 100.00 a day went to
// Mambo Builders: EX-01 is still out since 1 March, EX-02 came back on 4 March after three days,
// and EX-03 went out and came back in February and has its final invoice, with a deposit held.
class HireScreenTest : public PlantStoreTest {
 protected:
  // The base set-up goes first, since the store and database used here belong to it. The three
  // hires are then made through the store's own actions, while EX-03's invoice is written straight
  // into the tables.
  void SetUp() override {
    PlantStoreTest::SetUp();
    t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Mambo Builders')");
    // An empty return time means no return note is written, which is what leaves this hire out.
    out = send("EX-01", "2026-03-01T08:00", "");
    back = send("EX-02", "2026-03-01T08:00", "2026-03-04T08:00");
    invoiced = send("EX-03", "2026-02-20T08:00", "2026-02-23T08:00");
    // Read after the hire is sent, because the invoice line below names this dispatch line as its
    // source.
    const std::string line = lineOf(invoiced);
    // Three days at 10000 make the net of 30000, and the VAT of 4650 is 15.5% of it. The invoice
    // runs to the very minute of the return, so nothing of this hire is left to invoice.
    t.db().run(
        "INSERT INTO hire_invoice (id, business_id, dispatch_id, number, kind, to_at, sale_id, net_minor, vat_minor) "
        "VALUES ('inv1', 'biz', ?1, 1, 'final', '2026-02-23T08:00', 'sale1', 30000, 4650)",
        {invoiced});
    // The amount charged equals the hire to date, 30000, so the line covers the whole run of
    // EX-03.
    t.db().run(
        "INSERT INTO hire_invoice_line (id, invoice_id, kind, source_id, description, amount_minor, "
        "hire_to_date_minor) VALUES ('il1', 'inv1', 'hire', ?1, 'Hire of EX-03, Excavator: 3 days', 30000, 30000)",
        {line});
    // The deposit goes through the store rather than SQL, so the answer gives the id that a later
    // refund needs.
    const json d = act("takeHireDeposit", json::array({invoiced, {{"date", "2026-02-20"}, {"amountMinor", 200000},
                                                                  {"paidFrom", "cash"}}}));
    ASSERT_TRUE(d.value("ok", false)) << d.dump();
    heldOnInvoiced = d.at("id");
  }

  // Adds a new excavator under the given fleet number at 10000 a day, sends it to customer c1 due
  // back on 12 March, and records its return if a time is given. The checks are EXPECT and not
  // ASSERT because googletest allows fatal checks only in functions that return nothing.
  std::string send(const std::string& fleet, const std::string& outAt, const std::string& backAt) {
    const std::string item = addItem({{"fleet_no", fleet}, {"name", "Excavator"}, {"day_rate_minor", 10000}});
    const json note = act("createDispatch", json::array({{{"destKind", "customer"},
                                                           {"customerId", "c1"},
                                                           {"outAt", outAt},
                                                           {"dueBackOn", "2026-03-12"},
                                                           {"site", "Borrowdale"},
                                                           {"lines", json::array({{{"equipmentId", item}}})}}}));
    EXPECT_TRUE(note.value("ok", false)) << note.dump();
    // A refused note leaves this id empty, so the failure above is followed by others rather than
    // by an exception here.
    const std::string id = note.value("id", "");
    // The return names the dispatch line, not the equipment, so its id has to be looked up from
    // the note just written.
    if (!backAt.empty()) {
      const json r = act("createReturn", json::array({{{"dispatchId", id},
                                                       {"backAt", backAt},
                                                       {"lines", json::array({{{"dispatchLineId", lineOf(id)},
                                                                               {"qty", 1}}})}}}));
      EXPECT_TRUE(r.value("ok", false)) << r.dump();
    }
    return id;
  }
  // Works for notes with a single line, as send writes them. The row must exist, since the result
  // is dereferenced at once.
  std::string lineOf(const std::string& dispatchId) {
    return t.db().queryOne("SELECT id FROM dispatch_line WHERE dispatch_id = ?1", {dispatchId})->text("id");
  }
  std::string dn(const std::string& dispatchId) {
    return t.db().queryOne("SELECT number FROM dispatch_note WHERE id = ?1", {dispatchId})->text("number");
  }
  json screen(json args) { return plant::hireScreenView(*store->state(), args); }
  json hires(json args) { return screen(std::move(args)).at("hires"); }
  json form(json args) { return plant::hireFormView(*store->state(), args); }
  // The pointer leads into the part passed in, so that part must outlive it. A temporary is good
  // just to the end of the same expression. Null means the hire is not listed, which the tests
  // also use as a check of its own.
  const json* rowOf(const json& part, const std::string& id) {
    for (const json& r : part.at("rows")) {
      if (r.at("id") == id) return &r;
    }
    return nullptr;
  }
  // Sends what a form gives and answers what the form makes of the store's answer.
  json run(const json& formArgs) {
    // The first pass asks the form for a request, which is then given to the store. The second
    // pass drops send and carries the store's answer as the result, so the form is asked for its
    // closing sentence and not for another request.
    const json sent = form(formArgs);
    EXPECT_TRUE(sent.contains("request")) << sent.dump();
    const json r = act(sent.at("request").at("action"), sent.at("request").at("args"));
    json said = formArgs;
    said.erase("send");
    said["result"] = r;
    return form(said);
  }

  // The ids of the three dispatch notes, named for the state each hire is in, and of the deposit
  // held on the invoiced one.
  std::string out, back, invoiced, heldOnInvoiced;
};

// Reads the screen with the hires as set up, then changes the data under it step by step. Each
// later check rests on the changes before it, so the order of the blocks matters.
TEST_F(HireScreenTest, EachHireShowsItsStageWhatIsLeftToInvoiceAndItsAlerts) {
  const json v = screen(json::object());
  ASSERT_TRUE(v.at("allowed").get<bool>());
  // EX-01 raises no alert while it is out and not yet due. The unbilled return comes before the
  // deposit still held.
  ASSERT_EQ(v.at("alerts").size(), 2u) << v.at("alerts").dump();
  EXPECT_EQ(v.at("alerts")[0].at("tone"), "bad");
  // From 1 March 08:00 to 4 March 08:00 is three days, at 100.00 a day.
  EXPECT_EQ(v.at("alerts")[0].at("text"), dn(back) + " is back with 300.00 not invoiced: Mambo Builders.");
  EXPECT_EQ(v.at("alerts")[1].at("tone"), "warn");
  EXPECT_EQ(v.at("alerts")[1].at("text"), "2,000.00 deposit still held for Mambo Builders on " + dn(invoiced) +
                                               ", and their hire is invoiced: pay it back.");

  const json h = v.at("hires");
  EXPECT_EQ(h.at("monthEnd").at("stillOut"), "1 hire still out.");
  // With the clock on 5 March the month end offered is the last day of February.
  EXPECT_EQ(h.at("monthEnd").at("day"), "2026-02-28");
  // With no filter given the unfinished hires are shown. The invoiced one still counts among the
  // three because its deposit has not been paid back.
  EXPECT_EQ(h.at("show"), "unfinished");
  ASSERT_EQ(h.at("rows").size(), 3u);
  // Still out: whole days run so far, to the present minute.
  EXPECT_EQ(rowOf(h, out)->at("stage"), "Out");
  // From 1 March 08:00 to 5 March 10:00 is four days and two hours. The two hours are not a whole
  // day, so the hire stands at 4 x 100.00.
  EXPECT_EQ(rowOf(h, out)->at("hireToDate"), "400.00");
  EXPECT_EQ(rowOf(h, out)->at("toInvoice"), "400.00");
  EXPECT_EQ(rowOf(h, out)->at("items"), "EX-01");
  EXPECT_EQ(rowOf(h, out)->at("out"), "1 Mar 2026 08:00");
  EXPECT_EQ(rowOf(h, back)->at("stage"), "Back, to invoice");
  EXPECT_EQ(rowOf(h, back)->at("toInvoice"), "300.00");
  EXPECT_EQ(rowOf(h, back)->at("invoiced"), "");
  EXPECT_EQ(rowOf(h, invoiced)->at("stage"), "Invoiced");
  EXPECT_EQ(rowOf(h, invoiced)->at("invoiced"), "300.00");
  // Nothing left to invoice is an empty text, not 0.00.
  EXPECT_EQ(rowOf(h, invoiced)->at("toInvoice"), "");
  EXPECT_EQ(rowOf(h, invoiced)->at("depositHeld"), "2,000.00");

  // An item with no rate cannot be priced, and says so where the amount would be.
  t.db().run("UPDATE equipment SET day_rate_minor = NULL WHERE fleet_no = 'EX-01'");
  // The screen is asked for again, because a view already read does not change with the database.
  // The missing rate must show as words, since an empty text already means that nothing is left.
  EXPECT_EQ(rowOf(hires(json::object()), out)->at("toInvoice"), "not priced");

  // Once the deposit is paid back the invoiced hire is finished: only "Every hire" shows it.
  ASSERT_TRUE(act("refundHireDeposit", json::array({heldOnInvoiced, {{"date", "2026-03-05"}, {"paidFrom", "cash"}}}))
                  .value("ok", false));
  // One of the two alerts goes away with the deposit.
  EXPECT_EQ(screen(json::object()).at("alerts").size(), 1u);
  // Null is the expected answer here: the hire has left the default list.
  EXPECT_EQ(rowOf(hires(json::object()), invoiced), nullptr);
  EXPECT_NE(rowOf(hires({{"show", "all"}}), invoiced), nullptr);

  // This leaves just the finished hire in the database. The default list is then empty for another
  // reason than when nothing was ever sent out, and the two cases have their own sentences.
  t.db().run("DELETE FROM dispatch_note WHERE id IN (?1, ?2)", {out, back});
  EXPECT_EQ(hires(json::object()).at("emptyText"), "Every hire is finished.");
  EXPECT_EQ(hires(json::object()).at("monthEnd").at("stillOut"), "0 hires still out.");
  // With no notes left at all, even the list of every hire is empty, so the text points to where a
  // hire begins.
  t.db().run("DELETE FROM dispatch_note");
  EXPECT_EQ(hires({{"show", "all"}}).at("emptyText"),
            "Nothing has gone out on hire to a customer yet. Send it out under Dispatch and Return.");
}

// Follows the month-end form through its two uses: turning a typed day into a confirmation and a
// request, and turning the store's answer into a sentence. The run itself is not carried out here.
TEST_F(HireScreenTest, TheMonthEndAsksForADayAndReportsWhatWasAndWasNotInvoiced) {
  // With send set the form answers what to confirm and what to ask of the store. It does not
  // invoice anything by itself.
  const json sent = form({{"kind", "monthEnd"}, {"typed", {{"day", "2026-02-28"}}}, {"send", true}});
  EXPECT_EQ(sent.at("confirm"),
            "Invoice every hire to the end of 28 Feb 2026? Each is its own fiscal tax invoice on the customer's "
            "account.");
  // The day reaches the action in the same year-first form as it was typed, while the confirmation
  // spells it out.
  EXPECT_EQ(sent.at("request"), json({{"action", "invoiceMonthEndHires"}, {"args", json::array({"2026-02-28"})}}));
  // A day that is not written year first gives an error in place of a request.
  EXPECT_EQ(form({{"kind", "monthEnd"}, {"typed", {{"day", "28/02"}}}, {"send", true}}).at("error"),
            "Give the month end to invoice to.");

  // These answers are made by hand, so the sentences can be checked without real invoices. The
  // second member names the key under which the form must put its sentence: doneText when ok is
  // true, error when it is not.
  const struct {
    json result;
    std::string said;
  } cases[] = {
      {{{"ok", true},
        {"done", json::array({{{"number", "DN-000001"}, {"totalMinor", 115500}},
                              {{"number", "DN-000002"}, {"totalMinor", 50000}}})},
        {"skipped", json::array({{{"number", "DN-000003"}, {"why", "EX-03: It has no hire rate."}},
                                 {{"number", "DN-000004"}, {"why", "It was invoiced meanwhile."}}})}},
       "doneText"},
      {{{"ok", true}, {"done", json::array()}, {"skipped", json::array()}}, "doneText"},
      {{{"ok", false}, {"error", "Give the month end to invoice to."}}, "error"},
      {{{"ok", false}}, "error"},
  };
  // Matched to the cases by position, so a case added above needs its sentence at the same place
  // here. The last case has no error text from the store and falls back to a general one.
  const std::string expected[] = {
      "Invoiced 2: DN-000001 $1,155.00, DN-000002 $500.00. DN-000003 not invoiced: EX-03: It has no hire rate. "
      "DN-000004 not invoiced: It was invoiced meanwhile.",
      "Nothing new to invoice to that day.",
      "Give the month end to invoice to.",
      "That was not done.",
  };
  // The index is printed on failure, as the cases have no names.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(form({{"kind", "monthEnd"}, {"result", cases[i].result}}).at(cases[i].said), expected[i]) << i;
  }

  // The three days try a step back over the new year, a leap February, and a 31st whose month
  // before has no such day.
  EXPECT_EQ(plant::lastDayOfMonthBefore("2026-01-15"), "2025-12-31");
  EXPECT_EQ(plant::lastDayOfMonthBefore("2024-03-01"), "2024-02-29");
  EXPECT_EQ(plant::lastDayOfMonthBefore("2026-03-31"), "2026-02-28");
}

// Takes EX-02 from its final charges through a deposit, its refund and a second refund that must
// fail. The steps share one database, and the detail is read again after each write.
TEST_F(HireScreenTest, AnEditorOpensAHireBackToInvoiceTakesADepositAndPaysItBack) {
  json d = hires({{"openHire", back}}).at("detail");
  EXPECT_EQ(d.at("heading"), dn(back) + " on hire to Mambo Builders");
  EXPECT_EQ(d.at("print"), json({{"view", "hireStatementPrint"}, {"args", {{"id", back}}}}));
  EXPECT_EQ(d.at("outLine"), "Out 1 Mar 2026 08:00, due back 12 Mar 2026, at Borrowdale.");
  EXPECT_EQ(d.at("sundays").at("doneOn"), "Mambo Builders now has Sundays free on hire.");
  EXPECT_EQ(d.at("sundays").at("doneOff"), "Mambo Builders is charged every day, Sundays included.");
  // This refers into d, so it must not be used once d is assigned again further down.
  const json& item = d.at("items").at(0);
  EXPECT_EQ(item.at("back"), 1);
  EXPECT_EQ(item.at("stillOut"), 0);
  EXPECT_EQ(item.at("days"), 3);
  EXPECT_EQ(item.at("pricedAs"), "3 days");
  EXPECT_EQ(item.at("hireToDate"), "300.00");
  // The heading and the final invoice come from the whole hire being back. The same detail for
  // EX-01, which is still out, offers an interim invoice instead.
  EXPECT_EQ(d.at("charges").at("heading"), "Everything is back: the final invoice");
  EXPECT_EQ(d.at("charges").at("table").at("rows"),
            json::array({{{"kind", "Hire"}, {"for", "Hire of EX-02, Excavator: 3 days"}, {"amount", "300.00"}}}));
  EXPECT_EQ(d.at("charges").at("table").at("total"), "300.00");
  EXPECT_EQ(d.at("invoiceFinal").at("confirm"),
            "Issue a fiscal tax invoice for $300.00 before VAT on Mambo Builders's account?");
  // The null second argument stands where an interim invoice carries its month-end day.
  EXPECT_EQ(d.at("invoiceFinal").at("request"), json({{"action", "invoiceHire"}, {"args", json::array({back, nullptr})}}));
  // No deposit has been taken yet, so there is nothing to set against the invoice.
  EXPECT_TRUE(d.at("invoiceFinal").at("depositNote").is_null());
  // With everything back there is no month end to work out to.
  EXPECT_TRUE(d.at("invoiceInterim").is_null());
  EXPECT_EQ(d.at("deposit").at("emptyText"), "No deposit taken.");
  // The date offered is the day of the store's clock, not that of the machine running the test.
  EXPECT_EQ(d.at("deposit").at("take").at("fields").at(0).at("value"), "2026-03-05");

  const json deposit = {{"kind", "deposit"}, {"id", back}, {"send", true}};
  // A malformed amount, an empty one, zero and a negative one all get the same sentence, so a
  // deposit must be a readable amount above zero.
  for (const char* typed : {"2,000.x", "", "0.00", "-5"}) {
    json f = deposit;
    f["typed"] = {{"amount", typed}};
    EXPECT_EQ(form(f).at("error"), "Give the deposit, such as 2,000.00.") << typed;
  }
  // Built from the same form as the refused ones, with the amount as the one difference.
  json take = deposit;
  take["typed"] = {{"amount", "2,000.00"}};
  EXPECT_EQ(run(take).at("doneText"), "Deposit of $2,000.00 held for Mambo Builders.");
  // The form was not told where the money went, and the deposit is recorded as paid into the bank.
  EXPECT_EQ(t.db().queryOne("SELECT paid_from FROM hire_deposit WHERE dispatch_id = ?1", {back})->text("paid_from"),
            "bank");

  // The detail is read afresh: the one above was made before the deposit was taken.
  d = hires({{"openHire", back}}).at("detail");
  EXPECT_EQ(d.at("invoiceFinal").at("depositNote"), "The $2,000.00 deposit held is set against it.");
  // A copy and not a reference, because d is replaced below while the deposit's id is still
  // needed.
  const json held = d.at("deposit").at("rows").at(0);
  EXPECT_EQ(held.at("when"), "5 Mar 2026, into the bank");
  EXPECT_EQ(held.at("amount"), "2,000.00");
  EXPECT_EQ(held.at("state"), "Held for them");
  EXPECT_EQ(held.at("refund").at("submit"), "Pay it back");
  // The refund names the deposit as well as the hire. No date is typed, and the refund is dated on
  // the store's day, as the state read next shows.
  EXPECT_EQ(run({{"kind", "refund"}, {"id", back}, {"depositId", held.at("id")}, {"send", true},
                 {"typed", {{"paidFrom", "cash"}}}})
                .at("doneText"),
            "Paid back $2,000.00.");
  d = hires({{"openHire", back}}).at("detail");
  EXPECT_EQ(d.at("deposit").at("rows").at(0).at("state"), "$2,000.00 paid back 5 Mar 2026");
  EXPECT_TRUE(d.at("deposit").at("rows").at(0).at("refund").is_null());
  // The form still gives a request for a deposit already paid back. It is the store that refuses,
  // and its own sentence must come through the form.
  EXPECT_EQ(run({{"kind", "refund"}, {"id", back}, {"depositId", held.at("id")}, {"send", true}}).at("error"),
            "Nothing of that deposit is still held.");

  // What the invoice action answers is said in the customer's words.
  EXPECT_EQ(form({{"kind", "invoice"},
                  {"id", back},
                  {"result", {{"ok", true}, {"saleId", "s"}, {"totalMinor", 34650}, {"depositAppliedMinor", 20000}}}})
                .at("doneText"),
            "Invoiced: $346.50 on Mambo Builders's account, in the fiscal queue. $200.00 of their deposit set against "
            "it.");
  // The total of 34650 is the net of 30000 with its VAT of 4650. Without a deposit amount in the
  // answer the sentence about the deposit is left out.
  EXPECT_EQ(form({{"kind", "invoice"}, {"id", back}, {"result", {{"ok", true}, {"totalMinor", 34650}}}}).at("doneText"),
            "Invoiced: $346.50 on Mambo Builders's account, in the fiscal queue.");
  // A refusal without a reason still has to say something.
  EXPECT_EQ(form({{"kind", "invoice"}, {"id", back}, {"result", {{"ok", false}}}}).at("error"), "That was not done.");
}

// Sets the two other stages against the one above: EX-01, which can be invoiced to a day while
// out, and EX-03, which has its final invoice and offers no further charge.
TEST_F(HireScreenTest, AHireStillOutIsWorkedOutToAMonthEndAndAnInvoicedOneShowsItsInvoices) {
  // The month end offered falls before this hire began. It is the screen's usual default, not a
  // day worked out for the hire.
  json d = hires({{"openHire", out}}).at("detail");
  EXPECT_EQ(d.at("charges").at("heading"), "Run so far, in whole days");
  EXPECT_TRUE(d.at("invoiceFinal").is_null());
  EXPECT_EQ(d.at("invoiceInterim").at("text"), "Still out: it is invoiced to a month end, whole days only.");
  EXPECT_EQ(d.at("invoiceInterim").at("day"), "2026-02-28");

  // The end of 3 March is two days and sixteen hours after the excavator left at 08:00 on 1 March.
  // Two whole days count, so the charge is 2 x 100.00.
  json p = form({{"kind", "preview"}, {"id", out}, {"day", "2026-03-03"}});
  EXPECT_EQ(p.at("table").at("rows").at(0).at("for"), "Hire of EX-01, Excavator: 2 days");
  EXPECT_EQ(p.at("table").at("total"), "200.00");
  EXPECT_EQ(p.at("invoice").at("label"), "Invoice to 3 Mar 2026");
  EXPECT_EQ(p.at("invoice").at("confirm"),
            "Issue a fiscal tax invoice for $200.00 before VAT on Mambo Builders's account?");
  // The day goes with the request, so the store works to the same month end as the preview.
  EXPECT_EQ(p.at("invoice").at("request"),
            json({{"action", "invoiceHire"}, {"args", json::array({out, "2026-03-03"})}}));
  // The clock stands at 10:00 on this very day, so the day is not over. The preview warns, charges
  // nothing and offers no invoice.
  p = form({{"kind", "preview"}, {"id", out}, {"day", "2026-03-05"}});
  EXPECT_EQ(p.at("table").at("warnings"), json::array({"That day has not ended yet."}));
  EXPECT_EQ(p.at("table").at("emptyText"), "Nothing to invoice.");
  EXPECT_TRUE(p.at("invoice").is_null());

  d = hires({{"openHire", invoiced}}).at("detail");
  // Once the final invoice is written there are no charges to show and no new deposit to take,
  // though the deposit already held stays listed.
  EXPECT_TRUE(d.at("charges").is_null());
  EXPECT_TRUE(d.at("deposit").at("take").is_null());
  EXPECT_EQ(d.at("deposit").at("rows").at(0).at("when"), "20 Feb 2026, cash");
  // Comparing the whole row also fixes its keys: a field added to it fails here until it is added
  // to the expected row.
  EXPECT_EQ(d.at("invoiced").at("rows"), json::array({{{"id", "inv1"},
                                                       {"invoice", "1, final"},
                                                       {"to", "23 Feb 2026 08:00"},
                                                       {"charged", json::array({"Hire of EX-03, Excavator: 3 days: 300.00"})},
                                                       {"net", "300.00"},
                                                       {"vat", "46.50"}}}));
}

// Reads the hires first as an editor and then with a lesser key, over the same data. The
// hour-metered machine is added to compare one text between the two.
TEST_F(HireScreenTest, AReaderSeesTheHiresButNoFormOrInvoice) {
  // Hours are kept in tenths, so 64000 is a meter standing at 6,400 h.
  const std::string machine = addItem({{"fleet_no", "EX-09"},
                                       {"name", "Excavator, 20 t"},
                                       {"hours_tenths", 64000},
                                       {"charge_by_hours", 1},
                                       {"hour_rate_minor", 4500}});
  const json metered = act("createDispatch", json::array({{{"destKind", "customer"},
                                                            {"customerId", "c1"},
                                                            {"outAt", "2026-03-02T08:00"},
                                                            {"dueBackOn", "2026-03-12"},
                                                            {"lines", json::array({{{"equipmentId", machine}}})}}}));
  ASSERT_TRUE(metered.value("ok", false)) << metered.dump();
  // Kept as a copy to compare with what the reader sees after the login changes.
  const json meter = hires({{"openHire", metered.at("id")}}).at("detail").at("items").at(0).at("meter");
  EXPECT_EQ(meter.at("text"),
            "EX-09 is hired by the hour meter: out at 6,400 h, not read since. Read it at the month end to invoice "
            "the hours run so far.");
  EXPECT_EQ(meter.at("form").at("submit"), "Record the reading");
  // Charging by the hour needs a second reading. Until then the hours run are unknown, and the
  // amount says so although the machine has a rate.
  EXPECT_EQ(rowOf(hires(json::object()), metered.at("id"))->at("toInvoice"), "not priced");

  // From here on the checks see the store as someone with just the estimates key, so the editor's
  // checks have to come before this line.
  logInWith(*store, {"estimates"});
  EXPECT_EQ(hires({{"openHire", metered.at("id")}}).at("detail").at("items").at(0).at("meter").at("text"),
            meter.at("text"));
  // The reader gets the meter's text without the form to record a reading.
  EXPECT_TRUE(hires({{"openHire", metered.at("id")}}).at("detail").at("items").at(0).at("meter").at("form").is_null());
  const json h = hires({{"openHire", back}});
  // The controls are null in the answer itself, not merely disabled.
  EXPECT_TRUE(h.at("monthEnd").is_null());
  const json& d = h.at("detail");
  EXPECT_EQ(d.at("heading"), dn(back) + " on hire to Mambo Builders");
  EXPECT_EQ(d.at("charges").at("table").at("total"), "300.00");
  EXPECT_TRUE(d.at("sundays").is_null());
  EXPECT_TRUE(d.at("invoiceFinal").is_null());
  EXPECT_TRUE(d.at("deposit").at("take").is_null());
  EXPECT_TRUE(hires({{"openHire", out}}).at("detail").at("invoiceInterim").is_null());
  // Even a complete form sent off is answered with null: a reader gets neither a request nor an
  // error to correct.
  EXPECT_TRUE(form({{"kind", "deposit"}, {"id", back}, {"typed", {{"amount", "10"}}}, {"send", true}}).is_null());
  EXPECT_TRUE(form({{"kind", "preview"}, {"id", out}, {"day", "2026-03-03"}}).is_null());
}

// Invoicing runs only at the till, so a desk's back office is offered neither the month end nor
// an invoice; and each control is shown only to those its action lets through.
TEST_F(HireScreenTest, InvoicingIsOfferedOnlyAtTheTillAndEachFormOnlyToThoseItsActionAdmits) {
  // Filled by position both in the lambda and in the table of cases, so the order of these flags
  // must stay the same in all three places.
  struct Seen {
    bool monthEnd, invoiceFinal, previewInvoice, sundays, takeDeposit, refund, interim;
  };
  // Takes the state as an argument so the same questions can be put to the till and to a desk. A
  // control counts as seen when its part of the answer is not null.
  const auto seen = [&](const state::StoreState& st) {
    const json h = plant::hireScreenView(st, {{"openHire", back}}).at("hires");
    const json& d = h.at("detail");
    // The refund is looked for on EX-03, the hire that holds a deposit; EX-02 has none to pay
    // back.
    const json invoicedDetail = plant::hireScreenView(st, {{"openHire", invoiced}}).at("hires").at("detail");
    const json p = plant::hireFormView(st, {{"kind", "preview"}, {"id", out}, {"day", "2026-03-03"}});
    const json interim = plant::hireScreenView(st, {{"openHire", out}}).at("hires").at("detail").at("invoiceInterim");
    // The preview may itself be null for someone not let in, so it is checked to be an object
    // before its invoice is looked up.
    return Seen{!h.at("monthEnd").is_null(),
                !d.at("invoiceFinal").is_null(),
                p.is_object() && !p.at("invoice").is_null(),
                !d.at("sundays").is_null(),
                !d.at("deposit").at("take").is_null(),
                !invoicedDetail.at("deposit").at("rows").at(0).at("refund").is_null(),
                !interim.is_null()};
  };
  // Changes the role on a copy of the state, so the store itself stays a till for the cases that
  // follow.
  const auto asDesk = [&] {
    state::StoreState desk = *store->state();
    desk.installRole = "desk";
    return desk;
  };
  // The desk row differs from the till's owner in the three invoicing flags, and the stock rows
  // show the other four depending on the login.
  const struct {
    const char* who;
    std::vector<std::string> keys;  // none: the owner
    bool desk;
    Seen expected;
  } cases[] = {
      {"the owner at the till", {}, false, {true, true, true, true, true, true, true}},
      // The desk still works a hire out to a month end, takes deposits and pays them back.
      {"the owner at a desk", {}, true, {false, false, false, true, true, true, true}},
      // Stock may take a deposit and read meters, but neither pay one back nor set the term.
      {"stock alone at the till", {"manage", "stock"}, false, {true, true, true, false, true, false, true}},
      {"accounting at the till", {"manage", "accounting"}, false, {true, true, true, true, true, true, true}},
      // Without the management area none of the management actions would run.
      {"stock without the area", {"stock"}, false, {true, true, true, false, false, false, true}},
  };
  // Every case logs in anew, so the keys of one do not carry over to the next.
  for (const auto& c : cases) {
    if (c.keys.empty()) {
      logIn(*store, "owner");
    } else {
      logInWith(*store, c.keys);
    }
    // The desk copy must be made after the login, as it takes over whoever is logged in at that
    // moment.
    const Seen s = c.desk ? seen(asDesk()) : seen(*store->state());
    // Compared flag by flag, so a failure names the control as well as the person.
    EXPECT_EQ(s.monthEnd, c.expected.monthEnd) << c.who;
    EXPECT_EQ(s.invoiceFinal, c.expected.invoiceFinal) << c.who;
    EXPECT_EQ(s.previewInvoice, c.expected.previewInvoice) << c.who;
    EXPECT_EQ(s.sundays, c.expected.sundays) << c.who;
    EXPECT_EQ(s.takeDeposit, c.expected.takeDeposit) << c.who;
    EXPECT_EQ(s.refund, c.expected.refund) << c.who;
    EXPECT_EQ(s.interim, c.expected.interim) << c.who;
  }
}

}  // namespace
}  // namespace kestro::testing
