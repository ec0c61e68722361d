// The Bank Reconciliation screen's working through the store: importing a file from its bytes,
// matching, booking a bank line, signing off, and the screen's view of each step.
#include <gtest/gtest.h>

#include "app/books/ui/books_module.h"
#include "app/books/ui/books_screens.h"
#include "app/state/operation_rules.h"
#include "base/base64.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

class BankActionsTest : public testing::SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, books::booksModule());
    return list;
  }

  json call(const std::string& name, json args) { return store->call(name, std::move(args)); }

  // Runs an action that is expected to refuse and hands back its sentence. An empty string means
  // it went through.
  std::string sentenceOf(const std::string& name, json args) {
    try {
      call(name, std::move(args));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  json screen(json args) { return books::bankRecScreenView(*store->state(), args); }

  // A receipt into the bank posted by hand: Dr 1010, Cr 3000.
  void postToBank(const std::string& date, std::int64_t cents, const std::string& memo) {
    const json lines = json::array({{{"accountCode", "1010"}, {"debitMinor", cents}, {"creditMinor", 0}},
                                    {{"accountCode", "3000"}, {"debitMinor", 0}, {"creditMinor", cents}}});
    ASSERT_EQ(call("postManualJournal", json::array({{{"date", date}, {"memo", memo}, {"lines", lines}}})),
              json({{"ok", true}}));
  }

  // Dates are day first, so 02/03 is 2 March. The Balance column supplies the closing balance,
  // 1497.50, and implies an opening of 1500.00 - 500.00 = 1000.00, which the test's opening entry
  // has to equal.
  static constexpr const char* FILE_CSV =
      "Date,Description,Reference,Amount,Balance\n"
      "02/03/2026,CASH DEPOSIT,D1,500.00,1500.00\n"
      "14/03/2026,SMS ALERT FEE,,-2.50,1497.50\n";
};

TEST_F(BankActionsTest, ImportMatchBookAndSignOff) {
  // The date is before the first statement line, so this entry counts as part of the bank's
  // opening balance. The second one has the date and amount of the CSV's deposit, so that it can
  // be matched automatically.
  postToBank("2026-02-27", 100000, "Opening balance");
  postToBank("2026-03-02", 50000, "Takings banked");
  const json file = {{"fileBase64", base::encodeBase64(FILE_CSV)}, {"filename", "march.csv"}};

  // The preview, read from the bytes as the page hands them.
  const json panel = screen({{"accountCode", "1010"}, {"importOpen", true}, {"import", file}})["import"];
  EXPECT_EQ(panel["problem"], nullptr);
  EXPECT_EQ(panel["reading"]["closing"], "1497.50");
  EXPECT_EQ(panel["reading"]["importLabel"], "Import 2 lines");
  EXPECT_EQ(panel["reading"]["preview"][1]["amount"], "-$2.50");

  // Saving takes the same bytes as the preview plus the account. No closing balance is needed, as
  // the file has its own.
  json save = file;
  save["accountCode"] = "1010";
  const json saved = call("bankRec.saveStatement", json::array({save}));
  EXPECT_EQ(saved["message"], "Imported 2 lines.");
  const std::string id = saved["statementId"];

  json v = screen({{"accountCode", "1010"}});
  EXPECT_EQ(v["statementId"], id);
  EXPECT_EQ(v["statements"][0]["label"], "2026-03-02 to 2026-03-14");
  // Nothing matched yet: both lines are still to book, and the sale still in transit.
  EXPECT_EQ(v["statement"]["summary"]["right"].size(), 3u);
  EXPECT_EQ(v["statement"]["summary"]["left"][1]["label"], "Add: banked, not yet on the statement - Takings banked");

  EXPECT_EQ(call("bankRec.addMatches", json::array({{{"statementId", id}, {"matchedBy", "auto"}}}))["message"],
            "Matched 1. 1 could not have been anything else.");
  // A second pass must not match the same pair again. The fee stays open because no ledger entry
  // exists for it yet.
  EXPECT_EQ(call("bankRec.addMatches", json::array({{{"statementId", id}, {"matchedBy", "auto"}}}))["message"],
            "Nothing else could be matched on amount and date. The rest needs a person.");

  // The fee: proposed as a bank charge, booked, and matched by the booking.
  const std::string feeLine = screen({{"accountCode", "1010"}})["statement"]["statementTable"]["rows"][1]["id"];
  // Asking for the booking only proposes an account and memo; the ledger changes when its request
  // is passed to bookBankLine.
  const json booking = screen({{"accountCode", "1010"}, {"bookingLine", feeLine}})["statement"]["booking"];
  EXPECT_EQ(booking["question"], "Where does $2.50 belong?");
  EXPECT_EQ(booking["accountCode"], "6040");
  EXPECT_EQ(booking["memo"], "SMS ALERT FEE");
  EXPECT_EQ(booking["doneText"], "Recorded $2.50 to Bank Charges.");
  EXPECT_EQ(call("bookBankLine", json::array({booking["request"]})), json({{"ok", true}}));
  EXPECT_EQ(balanceOf("6040"), 250);

  v = screen({{"accountCode", "1010"}});
  const json summary = v["statement"]["summary"];
  // The opening entry is in the bank's opening balance, never outstanding.
  EXPECT_EQ(summary["left"].size(), 1u);
  // With the fee booked the books stand at 1000.00 + 500.00 - 2.50 = 1497.50, the closing balance
  // of the statement.
  EXPECT_EQ(summary["resultHeading"], "It balances");
  EXPECT_EQ(v["statement"]["statementTable"]["rows"][1]["links"][0]["text"], "matched to SMS ALERT FEE (matched by hand)");

  // An empty note is accepted because there is no difference to explain.
  EXPECT_EQ(call("bankRec.complete", json::array({{{"statementId", id}, {"note", ""}}}))["message"],
            "Reconciled and signed off.");
  v = screen({{"accountCode", "1010"}});
  EXPECT_EQ(v["lastReconciled"], "Last reconciled to 2026-03-14.");
  EXPECT_EQ(v["statement"]["signedOff"]["text"], "This statement was reconciled and signed off.");
  EXPECT_EQ(v["statement"]["closing"], nullptr);
  EXPECT_FALSE(v["statement"]["buttons"]["find"]["enabled"]);
  EXPECT_EQ(sentenceOf("bankRec.complete", json::array({{{"statementId", id}}})),
            "This statement has already been signed off. Reopen it first to sign it off again.");
  // A signed-off statement has to be reopened before it can be deleted, so the order of the next
  // two calls matters.
  EXPECT_EQ(sentenceOf("bankRec.deleteStatement", json::array({id})),
            "This statement has been reconciled and signed off, so it cannot be deleted.");
  EXPECT_EQ(call("bankRec.reopen", json::array({id}))["message"], "Reopened. The matches were left as they were.");
  EXPECT_EQ(call("bankRec.deleteStatement", json::array({id}))["message"],
            "Import removed. Nothing in the books was touched.");
  // Deleting the import removes the statement but not the journal made from its line; the 2.50
  // charge stays in the ledger.
  EXPECT_EQ(balanceOf("6040"), 250);
}

TEST_F(BankActionsTest, RefusalsOfTheImportAndTheSignOff) {
  // This file has no Balance column, so the closing balance cannot be read from it and has to be
  // typed.
  const json noBalance = {{"accountCode", "1010"}, {"text", "Date,Amount\n2026-03-01,5\n"}};
  EXPECT_EQ(sentenceOf("bankRec.saveStatement", json::array({noBalance})),
            "Type the closing balance from the statement.");
  EXPECT_EQ(sentenceOf("bankRec.saveStatement",
                       json::array({{{"accountCode", "1010"},
                                     {"text", "Date,Description,Amount\n2026-03-01,=1+1,5\n"},
                                     {"closing", "5"}}})),
            "Line 2 holds a spreadsheet formula. Export the statement as plain values.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM bank_statement"), 0);

  json typed = noBalance;
  typed["closing"] = "-12.00";  // an overdrawn account
  const std::string id = call("bankRec.saveStatement", json::array({typed}))["statementId"];
  EXPECT_EQ(screen({{"accountCode", "1010"}})["statement"]["signOff"]["noteLabel"], "What is the difference?");
  // A note of spaces counts as no note, so a difference cannot be signed off without words.
  EXPECT_EQ(sentenceOf("bankRec.complete", json::array({{{"statementId", id}, {"note", "  "}}})),
            "It does not balance. Say what the difference is before signing it off.");
  // A blank replaces the typed -12.00. The difference that remains is 5.00, the amount of the one
  // line with no entry in the books, and signing off with a note records it as unexplained.
  EXPECT_EQ(call("bankRec.setClosingBalance", json::array({id, ""}))["message"], "Closing balance updated.");
  ASSERT_EQ(call("bankRec.complete", json::array({{{"statementId", id}, {"note", "Fee not found"}}}))["message"],
            "Reconciled and signed off.");
  EXPECT_EQ(screen({{"accountCode", "1010"}})["lastReconciled"], "Last reconciled to 2026-03-01, with $5.00 unexplained.");

  // Another business's statement is out of reach whatever id a page sends.
  t.db().run("UPDATE bank_statement SET business_id = 'other' WHERE id = ?1", {id});
  EXPECT_EQ(sentenceOf("bankRec.reopen", json::array({id})), "That statement is no longer here.");
  // Reading a statement of another business answers null, while an action that would change it
  // throws.
  EXPECT_EQ(call("bankRec.getStatement", json::array({id})), nullptr);
}

TEST_F(BankActionsTest, OnlyTheAccountingPermissionReachesTheBank) {
  logInWith(*store, {"sell"});
  EXPECT_NE(refusal(*store, "bankRec.listStatements", json::array({"biz", "1010"})), "");
  // The screen does not throw for a user without the permission; it returns a view that says so.
  EXPECT_EQ(screen({})["allowed"], false);
}

}  // namespace
}  // namespace kestro::state
