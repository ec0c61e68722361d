// Credit-note requests through the counter's store and desk sessions beside it: raising,
// answering before and after the lapse, withdrawing, and issuing through the refund engine,
// with two people deciding one request at once over the one database file.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/sales/ui/correction_dialogs.h"
#include "app/sales/credit_notes.h"
#include "base/civil_time.h"
#include "base/clock.h"
#include "tests/sales/ui/credit_notes_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Follows a credit-note request through its life: asked at the counter or prepared at a desk, then
// approved, declined, withdrawn or lapsed, and finally issued as a refund. The counter's store and
// the desk stores work on the same database, so what one does is seen by the others through
// `status`. An asked request must be answered within five minutes, while a prepared one counts as
// approved at once and has no time limit. Several tests run two stores on separate threads to show
// that one decision wins and the loser is told why.
TEST_F(CreditNotesTest, AnAskedRequestCanBeApprovedUntilItsFiveMinutesAreUp) {
  clock.set("2026-03-05T10:00:00.000Z");
  // Both are asked at the same moment and so share one deadline. One is answered in time and the
  // other is left to run out.
  const std::string inTime = ask(), tooLate = ask();
  const json asked = status(inTime);
  EXPECT_EQ(asked["status"], "asking");
  EXPECT_EQ(asked["statusLabel"], "Waiting for a desk");
  EXPECT_EQ(asked["expiresAt"], "2026-03-05T10:05:00.000Z");
  EXPECT_EQ(asked["raisedByName"], "Rudo");
  // Null stands for the counter, which is not a paired desk; a request raised at a desk carries
  // that desk's name.
  EXPECT_EQ(asked["raisedDeviceName"], nullptr);
  EXPECT_EQ(asked["totalMinor"], 1000);

  // One second before the deadline, the last whole second at which an answer counts.
  clock.set("2026-03-05T10:04:59.000Z");
  EXPECT_EQ(desk->call("approveCreditNote", json::array({inTime})), (json{{"ok", true}}));
  const json approved = status(inTime);
  EXPECT_EQ(approved["status"], "approved");
  EXPECT_EQ(approved["decidedByName"], "Farai");
  EXPECT_EQ(approved["decidedDeviceName"], "Office");
  // Approval leaves the deadline in place, but it no longer applies: this request is issued after
  // it has passed.
  EXPECT_EQ(approved["expiresAt"], "2026-03-05T10:05:00.000Z");

  // The deadline itself is already too late: at exactly 10:05:00 the unanswered request reads as
  // lapsed.
  clock.set("2026-03-05T10:05:00.000Z");
  EXPECT_EQ(status(tooLate)["status"], "lapsed");
  EXPECT_EQ(status(tooLate)["statusLabel"], "Lapsed");
  struct Case {
    const char* what;
    json answer;
    std::string error;
  };
  // Each action has its own wording for a lapse, since the desk, the cashier and whoever withdraws
  // need to be told different things.
  const std::vector<Case> cases = {
      {"approve", desk->call("approveCreditNote", json::array({tooLate})),
       "Nobody answered it within five minutes, so it lapsed. The cashier can ask again or take a PIN."},
      {"decline", desk->call("declineCreditNote", json::array({tooLate, "no"})),
       "Nobody answered it within five minutes, so it lapsed. The cashier can ask again or take a PIN."},
      {"issue", issue(tooLate), "Nobody approved it within five minutes, so it lapsed. Ask again, or take a PIN."},
      {"withdraw", desk->call("withdrawCreditNote", json::array({tooLate})),
       "It lapsed, so it will not be issued anyway."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, (json{{"ok", false}, {"error", c.error}})) << c.what;
  // The lapse is read: the row still says asking.
  EXPECT_EQ(t.db().queryOne("SELECT status FROM credit_note_request WHERE id = ?1", {tooLate})->text("status"),
            "asking");

  // The approved one is issued after the lapse of the other, by the cashier.
  const json issued = issue(inTime);
  ASSERT_EQ(issued["ok"], true) << issued.dump();
  EXPECT_EQ(issued["approvedBy"], "Farai");
  EXPECT_EQ(issued["refundTotal"], 1000);
  const auto row = t.db().queryOne("SELECT * FROM credit_note_request WHERE id = ?1", {inTime});
  EXPECT_EQ(row->text("status"), "issued");
  // The request keeps the id of the refund it produced, which links the approval to the money
  // handed back.
  EXPECT_EQ(row->text("refund_id"), issued["refundId"]);
  EXPECT_EQ(row->text("issued_by"), "cashier");
  const auto refund = repo.saleById(issued["refundId"]);
  EXPECT_EQ(refund->status, "refunded");
  EXPECT_EQ(refund->grandTotal, -1000);
  // The approver on the refund is the manager who decided at the desk, though the cashier issued
  // it and no PIN was given.
  EXPECT_EQ(refund->approvedBy, "manager");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fiscal_receipt WHERE receipt_type = 'CreditNote'"), 1);
  const auto audits = auditOf("refund");
  ASSERT_EQ(audits.size(), 1u);
  // The ending of the audit text tells this refund apart from one approved by PIN on the spot.
  EXPECT_EQ(audits[0].detail, "Faulty / damaged goods - 10.00 USD, from a credit note approved beforehand");
  const auto approvals = auditOf("credit_note_approved");
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0].detail, "Approved a credit note the counter asked about: Faulty / damaged goods");
  // The approval's audit row carries the cashier's staff id together with the device of the desk
  // that answered.
  EXPECT_EQ(approvals[0].staffId, "cashier");
  EXPECT_EQ(approvals[0].device, "desk-1");
}

TEST_F(CreditNotesTest, ADeclinedRequestIsTheCashiersToSeeAndNobodysToIssue) {
  const std::string id = ask();
  // The note is stored without the blanks around it, and the later messages quote it in that
  // trimmed form.
  EXPECT_EQ(desk->call("declineCreditNote", json::array({id, "  Not our receipt  "})), (json{{"ok", true}}));
  const json read = status(id);
  EXPECT_EQ(read["status"], "declined");
  EXPECT_EQ(read["declineNote"], "Not our receipt");
  EXPECT_EQ(sales::creditNoteOutcome(repo.creditNotes("biz", base::nowIso(clock), id)[0]),
            "Declined by Farai: Not our receipt");

  EXPECT_EQ(issue(id)["error"], "Farai declined it: Not our receipt.");
  // The first answer stands. Another approver, even the owner, cannot turn a decline into an
  // approval.
  EXPECT_EQ(otherDesk().call("approveCreditNote", json::array({id}))["error"], "Farai already declined it.");
  EXPECT_EQ(otherDesk().call("withdrawCreditNote", json::array({id}))["error"],
            "It was declined, so it will not be issued anyway.");
  EXPECT_EQ(refundRows(), 0);
  const auto declines = auditOf("credit_note_declined");
  ASSERT_EQ(declines.size(), 1u);
  EXPECT_EQ(declines[0].detail, "Declined a credit note the counter asked about: Faulty / damaged goods (Not our receipt)");
}

// The decider's right to approve is looked up again when the note is issued, so an approval is
// only as good as the person's standing at that moment.
TEST_F(CreditNotesTest, ADeciderWhoMayNoLongerApproveCannotVouchForTheIssue) {
  struct Case {
    const char* what;
    std::function<void(data::Staff&)> change;
  };
  const std::vector<Case> cases = {
      {"lost approve", [](data::Staff& s) { s.permissions = std::vector<std::string>{"manage"}; }},
      {"no longer active", [](data::Staff& s) { s.active = false; }},
  };
  for (const auto& c : cases) {
    const std::string id = prepare();
    auto farai = *repo.staffById("manager");
    // A copy from before the change, used to put the manager back for the next round.
    const auto before = farai;
    c.change(farai);
    repo.updateStaff(farai);
    EXPECT_EQ(issue(id), (json{{"ok", false},
                                {"error",
                                 "Farai may no longer approve refunds, so it has not been issued. Withdraw it and "
                                 "have it approved again."}}))
        << c.what;
    // The refused issue does not use up or cancel the request, so it is still there to be
    // withdrawn as the message asks.
    EXPECT_EQ(status(id)["status"], "approved") << c.what;
    EXPECT_EQ(refundRows(), 0) << c.what;
    repo.updateStaff(before);
    // Withdrawn so that no approved request is left over when the next case begins.
    EXPECT_EQ(otherDesk().call("withdrawCreditNote", json::array({id})), (json{{"ok", true}})) << c.what;
  }
}

TEST_F(CreditNotesTest, GoodsReturnedByPinAfterAPrepareStopTheIssue) {
  // Two of the three units. The PIN refund below takes two as well, which leaves one and makes
  // this request impossible to meet.
  const std::string id = prepare(2000);
  const json prepared = status(id);
  EXPECT_EQ(prepared["status"], "approved");
  EXPECT_EQ(prepared["raisedByName"], "Farai");
  // Preparing raises and decides in one step by the same person, so both times are equal and there
  // is no waiting period to expire.
  EXPECT_EQ(prepared["decidedAt"], prepared["raisedAt"]);
  EXPECT_EQ(prepared["raisedDeviceName"], "Office");
  EXPECT_EQ(prepared["expiresAt"], nullptr);
  EXPECT_EQ(prepared["totalMinor"], 2000);
  const auto prep = auditOf("credit_note_prepared");
  ASSERT_EQ(prep.size(), 1u);
  EXPECT_EQ(prep[0].detail, "Faulty / damaged goods - 20.00 USD, to be issued at the counter");

  const json byPin = store->call(
      "refundSale", json::array({saleId, json::array({{{"saleLineId", line()}, {"qty", 2000}}}), MANAGER_PIN,
                                 "Faulty / damaged goods", "cash"}));
  ASSERT_EQ(byPin["ok"], true) << byPin.dump();
  const Written before = written();
  // The whole issue is refused; it does not shrink to the one unit left, because the approval was
  // for 20.00.
  EXPECT_EQ(issue(id)["error"],
            "Some of these goods have been refunded since this credit note was prepared, so it has not been issued. "
            "Withdraw it and prepare it again.");
  EXPECT_EQ(status(id)["status"], "approved");
  EXPECT_EQ(written(), before);
}

TEST_F(CreditNotesTest, AnIssuedRequestStaysIssued) {
  const std::string id = prepare();
  ASSERT_EQ(issue(id)["ok"], true);
  // Counted after the first issue, so that the second attempt can be seen to add no refund.
  const std::int64_t refunds = refundRows();
  EXPECT_EQ(desk->call("withdrawCreditNote", json::array({id}))["error"],
            "It has already been issued at the counter, so it can no longer be withdrawn.");
  EXPECT_EQ(issue(id)["error"], "It has already been issued.");
  EXPECT_EQ(refundRows(), refunds);
  EXPECT_EQ(status(id)["status"], "issued");
  EXPECT_EQ(sales::creditNoteOutcome(repo.creditNotes("biz", base::nowIso(clock), id)[0]),
            "Issued by Rudo on 05/03/2026, 10:00:00");
}

TEST_F(CreditNotesTest, OfTwoDecidingAtOnceExactlyOneWins) {
  struct Case {
    const char* what;
    // The first action is made by Farai's desk and the second by Tendai's, which is how the names
    // in the messages below are worked out.
    std::string first, second;  // the actions of the two desks
  };
  const std::vector<Case> cases = {
      {"two approvals", "approveCreditNote", "approveCreditNote"},
      {"an approval and a decline", "approveCreditNote", "declineCreditNote"},
      // Withdrawing follows an approval, so only a decline and a withdrawal exclude each other.
      {"a decline and a withdrawal", "declineCreditNote", "withdrawCreditNote"},
  };
  // Fetched before any thread starts, because the second desk's store is created on the first call
  // and that must not happen inside the race.
  state::Store& other = otherDesk();
  for (const auto& c : cases) {
    for (int round = 0; round < 10; ++round) {
      // A new request each round, since one that has been decided cannot be contested again.
      const std::string id = ask();
      // Each thread writes only its own element, and both are read after the joins, so no lock is
      // needed.
      json answers[2];
      // Holds both threads until each has arrived, so that the two calls start as close together
      // as possible.
      std::barrier start(2);
      std::thread a([&] {
        start.arrive_and_wait();
        answers[0] = desk->call(c.first, json::array({id}));
      });
      std::thread b([&] {
        start.arrive_and_wait();
        answers[1] = other.call(c.second, json::array({id}));
      });
      a.join();
      b.join();
      // Exactly one call succeeds. Two successes would mean one decision overwrote the other, and
      // two failures that the request was lost.
      ASSERT_NE(answers[0]["ok"], answers[1]["ok"]) << c.what << answers[0].dump() << answers[1].dump();
      const json read = status(id);
      const int winner = answers[0]["ok"] == true ? 0 : 1;
      const std::string lost = answers[1 - winner]["error"];
      const std::string loserDid = winner == 0 ? c.second : c.first;
      // Someone who tried to answer and someone who tried to withdraw get different messages about
      // the same decline.
      const bool loserAnswered = loserDid != "withdrawCreditNote";
      if (read["status"] == "approved") {
        EXPECT_EQ(read["decidedByName"], winner == 0 ? "Farai" : "Tendai") << c.what;
        EXPECT_EQ(lost, winner == 0 ? "Farai already approved it at Office." : "Tendai already approved it at Stores.")
            << c.what;
      } else if (read["status"] == "declined") {
        const std::string by = winner == 0 ? "Farai" : "Tendai";
        EXPECT_EQ(read["decidedByName"], by) << c.what;
        EXPECT_EQ(lost, loserAnswered ? by + " already declined it." : "It was declined, so it will not be issued anyway.")
            << c.what;
      } else {
        EXPECT_EQ(read["status"], "withdrawn") << c.what;
        // Only the second desk ever withdraws, so this outcome means that thread won.
        EXPECT_EQ(winner, 1) << c.what;
        EXPECT_EQ(lost, "Tendai withdrew it.") << c.what;
      }
    }
  }
  // One record a decision that stuck; none for a loser.
  EXPECT_EQ(auditOf("credit_note_approved").size() + auditOf("credit_note_declined").size() +
                auditOf("credit_note_withdrawn").size(),
            30u);
}

TEST_F(CreditNotesTest, AnIssueAndAWithdrawalAtOnceLeaveOneOutcomeWhole) {
  state::Store& other = otherDesk();
  for (int round = 0; round < 10; ++round) {
    // A tenth of a unit each time: ten rounds use at most 1000 of the 3000 thousandths sold, so no
    // issue can fail for want of goods to return.
    const std::string id = prepare(100);
    json issued, withdrawn;
    std::barrier start(2);
    std::thread a([&] {
      start.arrive_and_wait();
      issued = issue(id);
    });
    std::thread b([&] {
      start.arrive_and_wait();
      withdrawn = other.call("withdrawCreditNote", json::array({id}));
    });
    a.join();
    b.join();
    ASSERT_NE(issued["ok"], withdrawn["ok"]) << issued.dump() << withdrawn.dump();
    const json read = status(id);
    // Looks for a refund under the id that the request itself names, so a link to a row that was
    // never written would count as zero.
    const std::int64_t refunds =
        count("SELECT COUNT(*) AS n FROM sale WHERE original_sale_id IS NOT NULL AND id = ?1", {read["refundId"].is_string() ? read["refundId"].get<std::string>() : ""});
    if (issued["ok"] == true) {
      EXPECT_EQ(read["status"], "issued");
      EXPECT_EQ(refunds, 1);
      EXPECT_EQ(withdrawn["error"], "It has already been issued at the counter, so it can no longer be withdrawn.");
    } else {
      EXPECT_EQ(read["status"], "withdrawn");
      EXPECT_EQ(read["refundId"], nullptr);
      const std::string why = issued["error"];
      // Either wording may come, depending on how the two calls interleave. Both mean that the
      // withdrawal stood and nothing was refunded.
      EXPECT_TRUE(why == "Tendai withdrew it, so it cannot be issued." ||
                  why == "That credit note has already been issued, or was withdrawn.")
          << why;
    }
  }
  // Each issued request made one refund, and nothing else did.
  EXPECT_EQ(refundRows(), count("SELECT COUNT(*) AS n FROM credit_note_request WHERE status = 'issued'"));
  // The fiscal side agrees as well: one credit note for each refund, and none from an issue that
  // lost.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fiscal_receipt WHERE receipt_type = 'CreditNote'"), refundRows());
}

TEST_F(CreditNotesTest, TheChecksOfARequestBeforeAnythingIsWritten) {
  const std::string voided = sell(1000);
  ASSERT_EQ(store->call("voidSale", json::array({voided, MANAGER_PIN, "Wrong item rung up"}))["ok"], true);
  const std::string old = sell(1000);
  t.db().run("UPDATE sale SET timestamp = '2025-03-04T08:00:00.000Z' WHERE id = ?1", {old});
  // A separate sale is partly refunded to get a credit note to aim at, which leaves the fixture's
  // own sale with all three units to return.
  const std::string other = sell(1000);
  const std::string otherLine = repo.lineItemsForSale(other)[0].id;
  const json refunded = store->call("refundSale", json::array({other, json::array({{{"saleLineId", otherLine}, {"qty", 500}}}),
                                                              MANAGER_PIN, "Overcharged", "cash"}));
  ASSERT_EQ(refunded["ok"], true) << refunded.dump();
  const std::string refundId = refunded["refundId"];

  // Starts from a request that would be accepted and changes one thing, so each refusal is owed to
  // that change.
  auto with = [&](std::function<void(json&)> change) {
    json r = request(1000);
    change(r);
    return r;
  };
  struct Case {
    const char* what;
    json request;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no reason", with([](json& r) { r["reason"] = "   "; }),
       "Give the reason. It is printed on the credit note and sent to ZIMRA."},
      {"no such sale", with([](json& r) { r["saleId"] = "nope"; }),
       "That is not a sale a credit note can be raised against."},
      {"a credit note itself", with([&](json& r) { r["saleId"] = refundId; }),
       "That is not a sale a credit note can be raised against."},
      {"a voided sale", with([&](json& r) { r["saleId"] = voided; }),
       "That sale was voided, so there is nothing to return against it."},
      {"more than 12 months old", with([&](json& r) { r["saleId"] = old; }),
       "That invoice is more than 12 months old. ZIMRA does not accept a credit or debit note against a receipt older "
       "than that."},
      {"a line of another sale", with([&](json& r) { r["lines"][0]["saleLineId"] = otherLine; }),
       "A line on this credit note is not on that sale."},
      {"more than was sold", with([](json& r) { r["lines"][0]["qty"] = 3001; }),
       "More is being returned than is left to return on that sale."},
      {"one line twice, more than was sold", with([](json& r) { r["lines"].push_back(r["lines"][0]); r["lines"][0]["qty"] = 2500; }),
       "More is being returned than is left to return on that sale."},
      {"nothing", with([](json& r) { r["lines"][0]["qty"] = 0; }), "Nothing selected to return"},
      {"a method that is none", with([](json& r) { r["refundMethod"] = "gold"; }),
       "Choose how the refund is paid: cash, EcoCash, InnBucks, card or other."},
  };
  for (const auto& c : cases) {
    // The cashier's request and the desk's prepared note must pass the same checks, so every case
    // goes through both and expects the same answer.
    for (state::Store* s : {store.get(), desk.get()}) {
      const json answer = s == store.get() ? s->call("askDesksToApprove", json::array({c.request}))
                                           : s->call("prepareCreditNote", json::array({c.request}));
      EXPECT_EQ(answer, (json{{"ok", false}, {"error", c.error}})) << c.what;
    }
  }
  // Checked before the valid requests below, so the count speaks for the refused ones alone.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM credit_note_request"), 0);

  // What is left after a partial refund is what can be asked for, at its value left.
  ASSERT_EQ(store
                ->call("refundSale", json::array({saleId, json::array({{{"saleLineId", line()}, {"qty", 1000}}}),
                                                   MANAGER_PIN, "Overcharged", "cash"}))["ok"],
            true);
  // One unit of three has gone back, so 2000 is the most that can be asked for and 2001 is one
  // thousandth too many.
  EXPECT_EQ(store->call("askDesksToApprove", json::array({request(2001)}))["error"],
            "More is being returned than is left to return on that sale.");
  EXPECT_EQ(status(ask(2000))["totalMinor"], 2000);
}

TEST_F(CreditNotesTest, OnlyThoseWhoMayApproveRefundsPrepareOrAnswer) {
  // A real request that is still asking, so the refusals below are about who is calling and not
  // about a missing row.
  const std::string id = ask();
  // The cashier, logged in at the till, holds no approve: their own calls are refused before the
  // body, and the bodies refuse them too when the program calls them in the cashier's time.
  const std::string noManagement =
      "This needs the management area and \"Approve discounts, voids and refunds\", which your user account does "
      "not include. The owner can change that under Users.";
  EXPECT_EQ(refusal(*store, "prepareCreditNote", json::array({request(1000)})), noManagement);
  EXPECT_EQ(refusal(*store, "approveCreditNote", json::array({id})), noManagement);
  EXPECT_EQ(refusal(*store, "declineCreditNote", json::array({id, ""})), noManagement);
  // Calling as the program passes the permission gate in front of the action, so what answers here
  // is the check inside the action itself.
  const auto byProgram = [&](const std::string& action, const json& args) {
    return store->call(action, args, state::Caller::Program)["error"];
  };
  EXPECT_EQ(byProgram("prepareCreditNote", json::array({request(1000)})),
            "Preparing a credit note needs somebody who may approve refunds. The owner can change that under Users.");
  EXPECT_EQ(byProgram("approveCreditNote", json::array({id})),
            "Answering a credit note needs somebody who may approve refunds.");
  EXPECT_EQ(byProgram("declineCreditNote", json::array({id, ""})),
            "Answering a credit note needs somebody who may approve refunds.");
  EXPECT_NE(refusal(*store, "withdrawCreditNote", json::array({id})), "");
  EXPECT_EQ(desk->call("approveCreditNote", json::array({"gone"}))["error"], "That credit note is no longer there.");
  EXPECT_EQ(issue("gone")["error"], "That credit note is no longer there.");
  // Being refused by the cashier's own calls has not changed it: the request is still open, and it
  // cannot be issued without an approval.
  EXPECT_EQ(issue(id)["error"], "It is still waiting for a desk to approve it.");

  // With nobody logged in: refused before anything is read, by the gate or by the action.
  store->setState([](state::StoreState& s) { s.currentStaff.reset(); });
  // A refusal may arrive as a thrown error from the gate or as an answer from the action. Both are
  // reduced to their text so that they can be compared alike.
  auto why = [&](const std::string& action, const json& args) {
    try {
      return store->call(action, args, state::Caller::Program).value("error", "");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(why("prepareCreditNote", json::array({request(1000)})), "Log in first.");
  EXPECT_EQ(why("approveCreditNote", json::array({id})), "Log in first.");
  EXPECT_EQ(why("issueCreditNote", json::array({id})), "Till is not ready");
  // After all these attempts the row is as it was raised.
  EXPECT_EQ(t.db().queryOne("SELECT status FROM credit_note_request WHERE id = ?1", {id})->text("status"), "asking");
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::testing {
namespace {

// The refund dialog while the desks are asked: waiting with its lapse time, then approved with
// who decided and the button to issue it, then why it cannot be issued once it was.
TEST_F(CreditNotesTest, TheRefundDialogFollowsTheRequestItAskedAbout) {
  clock.set("2026-03-05T10:00:00.000Z");
  const std::string id = ask();
  sales::CorrectionDialogInput in;
  in.businessId = "biz";
  in.saleId = saleId;
  // The dialog is in the mode that waits for the desks, and `askedId` tells it which request to
  // follow. The same input is drawn again after each change, so what differs comes from the
  // database.
  in.approval = "desks";
  in.askedId = id;
  auto v = sales::refundDialogView(t.db(), in);
  EXPECT_EQ(v["asked"]["status"], "asking");
  // The expected time goes through the same local conversion as the dialog's, so the test holds in
  // whatever time zone it runs.
  const auto lapses = base::civil::localFields(*base::instantMillis("2026-03-05T10:05:00.000Z"));
  char hhmm[8];
  std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", lapses.tm_hour, lapses.tm_min);
  EXPECT_EQ(v["asked"]["text"], std::string("Waiting for an owner or manager at a desk to answer. It lapses at ") + hhmm + ".");
  // The page keeps asking only while the request is open; once it is approved the interval is null
  // and the polling ends.
  EXPECT_EQ(v["asked"]["pollMs"], sales::CREDIT_NOTE_POLL_MS);
  EXPECT_EQ(v["asked"]["usePin"], "Use a PIN instead");
  EXPECT_EQ(v["asked"]["canIssue"], false);

  ASSERT_EQ(desk->call("approveCreditNote", json::array({id})), (json{{"ok", true}}));
  v = sales::refundDialogView(t.db(), in);
  EXPECT_EQ(v["asked"]["text"], "Approved by Farai at Office.");
  EXPECT_EQ(v["asked"]["canIssue"], true);
  EXPECT_TRUE(v["asked"]["pollMs"].is_null());
  // The action and its arguments are taken from the view, which proves that the button it
  // describes really issues the note.
  ASSERT_EQ(store->call(v["asked"]["issueAction"].get<std::string>(), v["asked"]["issueArgs"])["ok"], true);

  v = sales::refundDialogView(t.db(), in);
  EXPECT_EQ(v["asked"]["text"], "It has already been issued.");
  // Once the note is issued there is no PIN to offer, since a second approval would refund the
  // same goods again.
  EXPECT_TRUE(v["asked"]["usePin"].is_null());
  // An id that matches no request gives a message in the dialog rather than an error.
  in.askedId = "no-such-request";
  EXPECT_EQ(sales::refundDialogView(t.db(), in)["asked"]["text"], sales::CREDIT_NOTE_GONE);
}

}  // namespace
}  // namespace kestro::testing
