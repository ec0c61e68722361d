/*
 * Drives the hand-posted journal actions through the store and checks the answer, the ledger and
 * the audit trail together. Entries are posted, listed, reversed and corrected by action name, and
 * the tables are then read directly to confirm that a refusal left no entry behind. Refusals the
 * actions expect come back as an answer with an error sentence, while an unexpected failure may be
 * thrown and is turned into a sentence afterwards. The last test posts through the general posting
 * operation, which accepts opening balances only.
 */
#include <gtest/gtest.h>

#include "app/books/ui/books_module.h"
#include "app/books/accounting_service.h"
#include "app/books/opening_balances.h"
#include "app/state/failure_sentence.h"
#include "app/state/operation_rules.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

// A journal row as the action takes it, with amounts as whole cents, unlike the screen's form,
// where they are typed text.
json line(const char* code, std::int64_t debit, std::int64_t credit) {
  return {{"accountCode", code}, {"debitMinor", debit}, {"creditMinor", credit}};
}
// An untouched row of the form: no account and nothing on either side.
json blank() { return {{"accountCode", ""}, {"debitMinor", 0}, {"creditMinor", 0}}; }

// The complete answer of a refused action. Tests compare it whole, so a changed word or an extra
// field fails them.
json refusedWith(const std::string& error) { return {{"ok", false}, {"error", error}}; }

class JournalsActionsTest : public testing::SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, books::booksModule());
    return list;
  }

  // Returns the action's answer and does not check it, so a test that posts only to set the scene
  // will notice a refusal later, when it looks for the entry.
  json post(const std::string& date, const std::string& memo, json lines) {
    return store->call("postManualJournal", json::array({{{"date", date}, {"memo", memo}, {"lines", std::move(lines)}}}));
  }

  // The newest hand-posted entry's id.
  std::string newest() { return store->call("listManualJournals", json::array())[0]["id"]; }

  // The audit lines of the action's successes; refusals are recorded too, with their outcome.
  std::vector<AuditLine> doneOf(const std::string& action) {
    // Failed and refused attempts are in the same trail, so counting all rows would mix them with
    // the entries that were really made.
    std::vector<AuditLine> out;
    for (auto& l : auditOf(action)) {
      if (l.outcome == "done") out.push_back(l);
    }
    return out;
  }

  // The condition is pasted into the SQL as it is, so pass only text written in the test.
  std::int64_t entries(const std::string& where) {
    return count("SELECT COUNT(*) AS n FROM journal_entry WHERE " + where);
  }
};

TEST_F(JournalsActionsTest, AJournalIsCheckedAsTypedAndListedWithItsLines) {
  struct Case {
    std::string date;
    json lines;
    std::string error;
  };
  // The first entry balances but nets to nothing on one account, and the second is a cent out. The
  // last two have good lines but a date that does not exist or cannot be read, and both get the
  // same sentence.
  const std::vector<Case> cases = {
      {"2026-03-05", json::array({line("6000", 10000, 0), line("6000", 0, 10000)}),
       "Account 6000 is both debited and credited in the same entry, which nets to nothing. Post the difference on "
       "one side, or use two entries."},
      {"2026-03-05", json::array({line("6000", 10000, 0), line("2000", 0, 9999)}),
       "The entry is out of balance by 0.01. Debits 100.00, credits 99.99."},
      {"2026-02-30", json::array({line("6000", 10000, 0), line("2000", 0, 10000)}), "Give the entry a date."},
      {"5 March", json::array({line("6000", 10000, 0), line("2000", 0, 10000)}), "Give the entry a date."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(post(c.date, "Accrue March electricity", c.lines), refusedWith(c.error));
  }
  // The refused attempts must leave no entry at all, not even one without lines.
  EXPECT_EQ(entries("source = 'manual'"), 0);

  // Two real rows among four: the empty ones do not count.
  EXPECT_EQ(post("2026-03-31", "  Accrue March electricity ",
                 json::array({blank(), line("6000", 12000, 0), line("", 500, 0), line("2000", 0, 12000)})),
            (json{{"ok", true}}));
  const json listed = store->call("listManualJournals", json::array());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["memo"], "Accrue March electricity");
  EXPECT_EQ(listed[0]["staffName"], "Tendai");
  EXPECT_EQ(listed[0]["reversed"], false);
  // The row with 5.00 but no account was dropped along with the blank one. Had it counted, the
  // debits would be 125.00 against credits of 120.00 and the entry would have been refused.
  ASSERT_EQ(listed[0]["lines"].size(), 2u);
  EXPECT_EQ(listed[0]["lines"][0]["code"], "6000");
  EXPECT_EQ(listed[0]["lines"][0]["debit"], 12000);
  EXPECT_EQ(balanceOf("2000"), -12000);
  // The refused attempts above are not counted here, because doneOf keeps successes only.
  EXPECT_EQ(doneOf("postManualJournal").size(), 1u);
}

// Covers the ways a reversal is turned down after one has succeeded. The sentences differ so that
// the person learns whether the entry was already reversed, is of the wrong kind or is gone.
TEST_F(JournalsActionsTest, AnEntryIsReversedOnceAndOnlyAHandPostedOne) {
  post("2026-03-05", "Bank fee", json::array({line("6000", 500, 0), line("1010", 0, 500)}));
  const std::string entry = newest();
  EXPECT_EQ(store->call("reverseManualJournal", json::array({entry, "2026-03-06"})), (json{{"ok", true}}));
  EXPECT_EQ(balanceOf("1010"), 0);
  const json listed = store->call("listManualJournals", json::array());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["memo"], "Reversal of: Bank fee");
  // The reversal points at the entry it cancels, and the original is shown as reversed, so the
  // pair can be followed from either side.
  EXPECT_EQ(listed[0]["reversesId"], entry);
  EXPECT_EQ(listed[1]["reversed"], true);

  // The second try names the first reverser, even when somebody else makes it.
  logIn(*store, "manager");
  // The sentence gives the moment the reversal was made, 5 March at 10:00, and not the 6 March it
  // is dated.
  EXPECT_EQ(store->call("reverseManualJournal", json::array({entry, "2026-03-06"})),
            refusedWith("Tendai already reversed this entry on 5 Mar 2026, 10:00, so it has not been reversed again."));
  const std::string reversal = listed[0]["id"];
  EXPECT_EQ(store->call("reverseManualJournal", json::array({reversal, "2026-03-06"})),
            refusedWith("This entry was already reversed or corrected."));

  // Posted straight through the service with the source sale, since the manual journal action
  // cannot make an entry of that kind.
  const std::string sale = books::AccountingService(t.db()).post(
      {"2026-03-05", "Sale", "sale", std::nullopt, std::nullopt,
       {books::debitLine("1000", 100), books::creditLine("4000", 100)}},
      "biz", std::nullopt);
  EXPECT_EQ(store->call("reverseManualJournal", json::array({sale, "2026-03-06"})),
            refusedWith("Only a manual journal is corrected here. Correct a sale, expense or payment where it was made."));
  EXPECT_EQ(store->call("reverseManualJournal", json::array({"no-such-entry", "2026-03-06"})),
            refusedWith("That entry is no longer in the books."));
  // After all the refused attempts there is still just the one reversal.
  EXPECT_EQ(entries("reverses_id IS NOT NULL"), 1);
}

// What an action meets inside its own work reaches the page, and the audit row, as the program's
// sentence: an internal text (SQLite's, its JSON reader's) becomes the sentence naming the
// operation, its detail only in the log; a sentence of the schema's own stands as it is. Whether
// the action answers the failure itself (reversing) or lets it go to the bridge (posting).
TEST_F(JournalsActionsTest, AnInternalErrorIsShownAndRecordedAsTheOperationsSentence) {
  post("2026-03-05", "Bank fee", json::array({line("6000", 500, 0), line("1010", 0, 500)}));
  const std::string entry = newest();
  const std::string closed = "The books up to March are closed.";
  struct Case {
    const char* what;
    std::string trigger;  // what inserting a journal entry runs into
    std::string detail;   // in the log only
    std::string reversing, posting;
  };
  // The first trigger copies an account row into its own table and so breaks its unique key, the
  // second parses JSON that ends too soon, and the third raises a finished sentence. Only the
  // first two are internal texts that must be replaced.
  const std::vector<Case> cases = {
      {"SQLite's constraint text", "INSERT INTO account SELECT * FROM account LIMIT 1", "UNIQUE constraint failed",
       "Kestro POS could not reverse the manual journal. Nothing was changed.",
       "Kestro POS could not post the manual journal. Nothing was changed."},
      {"SQLite's JSON reader", R"(SELECT json('{"lines": ['))", "malformed JSON",
       "Kestro POS could not reverse the manual journal. Nothing was changed.",
       "Kestro POS could not post the manual journal. Nothing was changed."},
      {"the schema's own sentence", "SELECT RAISE(ABORT, '" + closed + "')", "", closed, closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The trigger fires on the journal insert, so the failure comes from inside the action's own
    // work. It is dropped at the end of each round, or the next one could not create it under the
    // same name.
    t.db().exec("CREATE TRIGGER probe BEFORE INSERT ON journal_entry BEGIN " + c.trigger + "; END");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store->call("reverseManualJournal", json::array({entry, "2026-03-06"})), refusedWith(c.reversing));
    // The capture ends before the posting below, so only what the reversal logged is examined.
    const std::string logged = ::testing::internal::GetCapturedStderr();
    if (c.detail.empty()) {
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_NE(logged.find("reverseManualJournal failed: " + c.detail), std::string::npos) << logged;
    }
    std::string shown = "(nothing thrown)";
    // Reversing answers with the sentence, but posting throws, so the test makes the sentence from
    // the exception itself. If nothing is thrown, shown keeps its starting text and the comparison
    // fails.
    try {
      post("2026-03-07", "Bank fee", json::array({line("6000", 700, 0), line("1010", 0, 700)}));
    } catch (const std::exception& e) {
      shown = failureSentence("postManualJournal", e);
    }
    EXPECT_EQ(shown, c.posting);
    t.db().exec("DROP TRIGGER probe");

    const auto reversed = auditOf("reverseManualJournal");
    const auto posted = auditOf("postManualJournal");
    // This has to stop the test when either list is empty, because back() on an empty vector is
    // undefined.
    ASSERT_FALSE(reversed.empty() || posted.empty());
    EXPECT_EQ(reversed.back().outcome, "failed");
    EXPECT_EQ(reversed.back().detail, "Journal reversed: " + c.reversing);
    EXPECT_EQ(posted.back().outcome, "failed");
    EXPECT_EQ(posted.back().detail, "Journal posted: " + c.posting);
  }
  // Only the first bank fee is left: three reversals and three postings failed without leaving a
  // manual entry.
  EXPECT_EQ(entries("source = 'manual'"), 1);
}

// The original falls in a locked month, so its cancellation and its replacement are both dated
// today, and February's figures stay as they were.
TEST_F(JournalsActionsTest, ACorrectionOfAClosedMonthIsDatedTodayAndLinkedBothWays) {
  t.db().run("INSERT INTO period_lock (id, business_id, period, locked_at) VALUES ('l1', 'biz', '2026-02', ?1)",
             {std::string("2026-03-01T08:00:00Z")});
  post("2026-02-10", "Prepaid rent", json::array({line("1300", 30000, 0), line("1010", 0, 30000)}));
  const std::string entry = newest();
  // The date is left empty, which leaves the action to choose it. Only the reason and the lines
  // differ between the calls.
  const auto correct = [&](const std::string& id, const std::string& reason, json lines) {
    return store->call("correctManualJournal",
                       json::array({{{"entryId", id}, {"reason", reason}, {"date", ""}, {"memo", "Prepaid insurance"},
                                     {"lines", std::move(lines)}}}));
  };
  // A single letter between spaces is not enough of a reason, and it is refused before anything is
  // posted.
  EXPECT_EQ(correct(entry, " x ", json::array({line("1400", 30000, 0), line("1010", 0, 30000)})),
            refusedWith("Say why it is being corrected. The reason is kept with it in the audit trail."));
  EXPECT_EQ(correct(entry, "wrong account", json::array({line("1400", 30000, 0)})),
            refusedWith("A journal needs at least two lines: something debited and something credited."));
  EXPECT_EQ(entries("source = 'manual'"), 1);  // nothing posted by a refused correction

  const json done = correct(entry, "wrong account", json::array({line("6000", 30000, 0), line("1010", 0, 30000)}));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["date"], "2026-03-05");
  EXPECT_EQ(done["datedToday"],
            "Your practice has closed February 2026. The correction is dated today, so the filed figures are not "
            "rewritten.");
  const std::string replacement = done["entryId"];
  // Three links are checked: the original names its replacement, the replacement names the
  // original, and the reversal names the entry it cancels.
  const auto original = t.db().queryOne("SELECT corrected_by_id FROM journal_entry WHERE id = ?1", {entry});
  EXPECT_EQ(original->text("corrected_by_id"), replacement);
  const auto reversal = t.db().queryOne("SELECT date, memo FROM journal_entry WHERE reverses_id = ?1", {entry});
  EXPECT_EQ(reversal->text("date"), "2026-03-05");
  EXPECT_EQ(reversal->text("memo"), "Corrected: Prepaid rent (wrong account)");
  EXPECT_EQ(t.db().queryOne("SELECT corrects_id FROM journal_entry WHERE id = ?1", {replacement})->text("corrects_id"),
            entry);
  // Account 1300 had 300.00 debited and then reversed, so it is back to zero, and the full amount
  // now stands on 6000.
  EXPECT_EQ(balanceOf("1300"), 0);
  EXPECT_EQ(balanceOf("6000"), 30000);

  const auto audited = doneOf("correctManualJournal");
  ASSERT_EQ(audited.size(), 1u);
  EXPECT_EQ(audited[0].detail, "Corrected a journal: \"wrong account\". Reversed and posted again, dated today.");
  // The audit row keeps the old account and amount as well, so the trail shows what was replaced
  // and not only that a correction was made.
  EXPECT_NE(audited[0].changes.find("1300"), std::string::npos);
  EXPECT_NE(audited[0].changes.find("Dr 300.00"), std::string::npos);

  // A corrected entry is finished: it can be neither corrected a second time nor reversed, as
  // either would cancel it twice.
  EXPECT_EQ(correct(entry, "again", json::array({line("6000", 30000, 0), line("1010", 0, 30000)})),
            refusedWith("This entry was already reversed or corrected."));
  EXPECT_EQ(store->call("reverseManualJournal", json::array({entry, "2026-03-06"}))["ok"], false);
}

TEST_F(JournalsActionsTest, AScreenPostsThroughTheBooksOnlyOpeningBalances) {
  Operations operations = makeOperations(*store);
  // Builds the draft with the posting operation's own field names, which differ from those of the
  // manual journal. The source is opening unless a case sets another.
  const auto postDraft = [&](json lines, const std::string& source = "opening") {
    return operations.call("accounting.post",
                           json::array({{{"date", "2026-01-01"}, {"memo", "Opening balances"}, {"source", source},
                                         {"lines", std::move(lines)}}}));
  };
  const auto l = [](const char* code, std::int64_t debit, std::int64_t credit) {
    return json{{"account_code", code}, {"debit", debit}, {"credit", credit}};
  };
  struct Case {
    const char* name;
    json lines;
    std::string source;
  };
  // The cases with lines all balance, so arithmetic is not why they are refused. In the fourth,
  // 1.00 is matched by 0.50, 0.40 and 0.10, but capital appears on two lines where the figures
  // would give one.
  const std::vector<Case> refused = {
      {"another source", json::array({l("1000", 100, 0), l("3000", 0, 100)}), "manual"},
      {"a sales account", json::array({l("1000", 100, 0), l("4000", 0, 100)}), "opening"},
      {"a liability debited", json::array({l("2500", 100, 0), l("3000", 0, 100)}), "opening"},
      {"capital split from the figures' one line", json::array({l("1000", 100, 0), l("2000", 0, 50), l("3000", 0, 40),
                                                          l("1010", 0, 0), l("3000", 0, 10)}),
       "opening"},
      {"nothing at all", json::array(), "opening"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    try {
      postDraft(c.lines, c.source);
      ADD_FAILURE() << "posted";
    } catch (const std::exception& e) {
      // Every case gets the same sentence, since the operation says what it accepts and not which
      // rule was broken.
      EXPECT_EQ(std::string(e.what()), books::OPENING_ONLY);
    }
  }
  EXPECT_EQ(entries("1 = 1"), 0);

  // A loan alone: the capital line is a withdrawal. A negative figure stays on its own side.
  postDraft(json::array({l("2500", 0, 50000), l("3000", 50000, 0)}));
  // Cash of 200.00 and stock of -50.00 make debits of 150.00, matched by 150.00 of capital. The
  // earlier withdrawal of 500.00 less this 150.00 leaves 350.00 on the debit side of 3000.
  postDraft(json::array({l("1000", 20000, 0), l("1200", -5000, 0), l("3000", 0, 15000)}));
  EXPECT_EQ(balanceOf("3000"), 50000 - 15000);
  EXPECT_EQ(balanceOf("1200"), -5000);
  // Both entries carry the person who was logged in, which shows that the operation adds the name
  // itself; the draft has no field for it.
  EXPECT_EQ(entries("source = 'opening' AND created_by = 'owner'"), 2);
  EXPECT_EQ(doneOf("accounting.post").size(), 2u);
}

}  // namespace
}  // namespace kestro::state
