// The views of credit-note requests: the back office's screen as typed into, the desk's
// approval panel, and the till's list to issue with its count on the till's button.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/sales/ui/credit_note_screens.h"
#include "app/sales/ui/till_session.h"
#include "tests/sales/ui/credit_notes_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Builds the credit-note views from store state and checks the texts, amounts and flags they give
// to the page, with requests raised through real store calls. The views take what the user has
// typed or just done as plain input, so one state can be drawn many times with different input.
// The till's count is different: a `TillSession` keeps it, and it changes only when the session is
// made to read again. This helper finds a row by id so that the tests do not depend on list order;
// it answers null when there is no match, and its pointer is good only while the array lives.
const json* rowWithId(const json& rows, const std::string& id) {
  for (const auto& r : rows) {
    if (r["id"] == id) return &r;
  }
  return nullptr;
}

TEST_F(CreditNotesTest, TheScreenListsWhatWaitsPricesWhatIsTypedAndPreparesIt) {
  // Three requests in three states: approved by being prepared, still asking, and prepared but
  // withdrawn by the other desk. The first two stay in the waiting list and the third moves to the
  // closed one.
  const std::string prepared = prepare(), asked = ask(), withdrawn = prepare();
  ASSERT_EQ(otherDesk().call("withdrawCreditNote", json::array({withdrawn}))["ok"], true);

  // Redraws the screen from the desk's present state with one quantity typed, as text, against the
  // sale's line.
  auto screen = [&](const std::string& typed) {
    return sales::creditNotesScreenView(
        *desk->state(), {{"saleId", saleId},
                         {"qty", {{line(), typed}}},
                         {"reason", "Overcharged"},
                         {"refundMethod", "ecocash"}});
  };
  const json v = screen("2");
  ASSERT_EQ(v["waiting"].size(), 2u);
  const json* p = rowWithId(v["waiting"], prepared);
  ASSERT_NE(p, nullptr);
  // Times are shown in local time: the clock's 08:00 UTC reads as 10:00.
  EXPECT_EQ((*p)["sale"], "05/03/2026, 10:00:00");
  EXPECT_EQ((*p)["amount"], "$10.00");
  EXPECT_EQ((*p)["prepared"], "Farai at Office");
  EXPECT_EQ((*p)["approved"], "Farai at Office");
  EXPECT_EQ((*p)["status"], "Waiting to be issued");
  EXPECT_EQ((*p)["withdrawConfirm"], "Withdraw the credit note for $10.00? The counter will not be able to issue it.");
  const json* a = rowWithId(v["waiting"], asked);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((*a)["prepared"], "Rudo at the counter");
  EXPECT_EQ((*a)["approved"], "-");
  EXPECT_EQ((*a)["status"], "Waiting for a desk");
  ASSERT_EQ(v["closed"].size(), 1u);
  EXPECT_EQ(v["closed"][0]["outcome"], "Withdrawn by Tendai on 05/03/2026, 10:00:00");

  ASSERT_EQ(v["sales"].size(), 1u);
  EXPECT_EQ(v["sales"][0]["time"], "10:00:00");
  EXPECT_EQ(v["sales"][0]["total"], "$30.00");
  const json& chosen = v["chosen"];
  EXPECT_EQ(chosen["heading"], "Sale of 05/03/2026, 10:00:00, $30.00");
  EXPECT_EQ(chosen["lines"][0]["sold"], "3");
  // All three units can still be returned although two requests for one unit each are waiting. A
  // request holds nothing back; the quantity is checked again at the issue.
  EXPECT_EQ(chosen["lines"][0]["returnable"], "3");
  EXPECT_EQ(chosen["total"], "$20.00");
  EXPECT_EQ(chosen["canPrepare"], true);
  // The screen hands over a finished request, with the typed "2" already turned into 2000
  // thousandths, so the page can send it on unchanged.
  EXPECT_EQ(chosen["request"], (json{{"saleId", saleId},
                                     {"lines", json::array({{{"saleLineId", line()}, {"qty", 2000}}})},
                                     {"reason", "Overcharged"},
                                     {"refundMethod", "ecocash"}}));

  // The line is named as the file names its product, after a rename the desk has not reloaded too.
  t.db().run("UPDATE product SET name = 'Product a, 500 g' WHERE id = 'a'");
  EXPECT_EQ(screen("2")["chosen"]["lines"][0]["name"],
            t.db()
                .queryOne("SELECT p.name FROM sale_line_item li JOIN product p ON p.id = li.product_id "
                          "WHERE li.id = ?1",
                          {line()})
                ->text("name"));

  struct Case {
    std::string typed, total;
    bool clamped, canPrepare;
  };
  // Typed text is held within 0 and the 3 units sold: "5" becomes 3 and "-1" becomes 0, both
  // marked as clamped. Text that is no number counts as zero without the mark, and a total of zero
  // cannot be prepared.
  for (const Case& c : std::vector<Case>{{"5", "$30.00", true, true},
                                         {"0.5", "$5.00", false, true},
                                         {"", "$0.00", false, false},
                                         {"two", "$0.00", false, false},
                                         {"-1", "$0.00", true, false}}) {
    const json typed = screen(c.typed)["chosen"];
    EXPECT_EQ(typed["total"], c.total) << c.typed;
    EXPECT_EQ(typed["lines"][0]["clamped"], c.clamped) << c.typed;
    EXPECT_EQ(typed["canPrepare"], c.canPrepare) << c.typed;
  }

  // The view's own request is sent back as it stands, which proves that the screen and the action
  // agree on its shape and on the 20.00.
  const json done = desk->call("prepareCreditNote", json::array({chosen["request"]}));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(status(done["id"])["amount"], "$20.00");
  EXPECT_EQ(status(done["id"])["refundMethod"], "ecocash");
}

TEST_F(CreditNotesTest, TheDeskPanelAlertsEachRequestStillAsking) {
  const std::string id = ask(2000);
  // A prepared note is approved from the start, so it appears in the list but raises no alert.
  prepare();
  const json list = desk->call("listCreditNotes");  // the cashier at the counter holds no approve
  ASSERT_EQ(list.size(), 2u);

  const json v = sales::creditNoteApprovalsView(*desk->state(), {{"requests", list}});
  EXPECT_EQ(v["shown"], true);
  EXPECT_EQ(v["pollMs"], 10000);
  ASSERT_EQ(v["alerts"].size(), 1u);
  const json& alert = v["alerts"][0];
  EXPECT_EQ(alert["id"], id);
  EXPECT_EQ(alert["text"], "Rudo at the counter is asking for a credit note of $20.00.");
  EXPECT_EQ(alert["detail"],
            "Against the sale of 05/03/2026, 10:00:00, returning 2 x Product a, to be refunded by Cash: Faulty / "
            "damaged goods.");
  // The confirmation text comes with the alert, so the page has it ready when the approval
  // succeeds.
  EXPECT_EQ(alert["approvedText"], "Approved. The counter can now issue the credit note for $20.00.");

  // Not at the counter, and not for somebody who may not approve.
  EXPECT_EQ(sales::creditNoteApprovalsView(*store->state(), {{"requests", list}})["shown"], false);
  // With management but no right to approve, the same list gives no alerts.
  logInWith(*desk, {"manage"});
  EXPECT_EQ(sales::creditNoteApprovalsView(*desk->state(), {{"requests", list}})["alerts"].size(), 0u);
}

TEST_F(CreditNotesTest, TheTillCountsWhatToIssueAndConfirmsAnIssue) {
  store->setState([](state::StoreState& s) { s.shift = state::ShiftInStore{"shift", "2026-03-05T08:00:00Z", 0}; });
  const std::string id = prepare();
  ask();
  sales::TillSession session(*store);
  // `observe` gives the session the current state and `runDue` then does the reading that is due;
  // the count is not filled in before that.
  session.observe(*store->state(), true);
  session.runDue();
  // One of the two requests counts: the asked one has no approval yet, so there is nothing to
  // issue.
  EXPECT_EQ(session.status().creditNotesApproved, 1);  // the cashier's till, without approve

  json v = sales::creditNotesToIssueView(*store->state(), json::object());
  ASSERT_EQ(v["rows"].size(), 1u);
  EXPECT_EQ(v["rows"][0]["handBack"], "$10.00");
  EXPECT_EQ(v["rows"][0]["by"], "Cash");
  EXPECT_EQ(v["rows"][0]["approved"], "Farai at Office, 05/03/2026, 10:00:00");
  EXPECT_EQ(v["done"], nullptr);

  const json issued = issue(id);
  ASSERT_EQ(issued["ok"], true) << issued.dump();
  // The view does not remember an issue. The answer and the id are passed in, and the confirmation
  // is made from them.
  v = sales::creditNotesToIssueView(*store->state(), {{"done", issued}, {"id", id}});
  EXPECT_EQ(v["rows"].size(), 0u);
  EXPECT_EQ(v["empty"], "Nothing is waiting to be issued.");
  EXPECT_EQ(v["done"]["title"], "Credit note issued");
  EXPECT_EQ(v["done"]["text"], "$10.00 to hand back by Cash. Stock returned and posted to Sales Returns.");
  EXPECT_EQ(v["done"]["approvedBy"], "Approved by Farai");
}

// The count on the till's button follows each note prepared while the till was left for the
// back office: the till drawn again, and the page told, carry it at once, not a read later.
TEST_F(CreditNotesTest, TheTillsCountIsReadAgainAsTheTillIsShownAgain) {
  store->setState([](state::StoreState& s) { s.shift = state::ShiftInStore{"shift", "2026-03-05T08:00:00Z", 0}; });
  // Counts how often the session tells its page that something changed.
  int told = 0;
  sales::TillSession session(*store, [&] { ++told; });
  session.observe(*store->state(), true);
  session.runDue();
  const auto button = [&] { return session.handle("view", json::object())->at("topBar")["buttons"][0]["label"]; };
  EXPECT_EQ(button(), "Credit notes (0)");
  for (const int n : {1, 2}) {
    // The note is prepared while the till is hidden, so the new count can only come from showing
    // it again.
    session.handle("shown", {{"shown", false}});
    prepare();
    // Read after the note is prepared, so the single extra call is owed to the till being shown
    // and not to the preparing.
    const int before = told;
    session.handle("shown", {{"shown", true}});
    EXPECT_EQ(told, before + 1) << "the page is told the new count";
    EXPECT_EQ(button(), "Credit notes (" + std::to_string(n) + ")");
  }
  // The dialog's closing reads it too.
  const std::string id = prepare();
  // The same message is sent after a note is added and after one is issued, so the count is seen
  // to go up to 3 and down to 2.
  session.handle("dialog", {{"name", "creditNotes"}});
  EXPECT_EQ(button(), "Credit notes (3)");
  ASSERT_EQ(issue(id)["ok"], true);
  session.handle("dialog", {{"name", "creditNotes"}});
  EXPECT_EQ(button(), "Credit notes (2)");
}

}  // namespace
}  // namespace kestro::testing
