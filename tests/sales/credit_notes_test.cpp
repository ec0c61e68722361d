// The sentences of a credit-note request: why it cannot be answered, issued or withdrawn, what
// became of it, and who decided where.
#include "app/sales/credit_notes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestro::testing {
namespace {

TEST(CreditNoteSentences, BlockersOutcomesAndWhoWhere) {
  // Both names are filled in whatever the status, so a sentence that picks the wrong person for
  // its status fails.
  auto req = [](std::string status) {
    data::CreditNoteRequest r;
    r.status = std::move(status);
    r.decidedByName = "Farai";
    r.withdrawnByName = "Tendai";
    return r;
  };
  struct Case {
    data::CreditNoteRequest request;
    // An empty value means nothing stands in the way of that action. A text is the reason it is
    // refused.
    std::optional<std::string> answer, issue, withdraw;
    std::string outcome;
  };
  auto atDesk = req("approved");
  // The device name shows only in the answer sentence, as "at Office". The outcome stays the same
  // as without it.
  atDesk.decidedDeviceName = "Office";
  auto noted = req("declined");
  // The note is carried into the issue sentence and the outcome but left out of the answer
  // sentence. Only the issue sentence closes with a full stop.
  noted.declineNote = "Wrong shop";
  auto unknown = req("withdrawn");
  // With no name recorded the sentences fall back to "somebody", capitalised where it opens the
  // sentence.
  unknown.withdrawnByName.reset();
  unknown.decidedByName.reset();
  // An asking request can be answered or withdrawn but not issued. An approved one can be issued
  // or withdrawn but not answered again. From declined, lapsed, withdrawn and issued there is no
  // way on, so all three blockers give a text.
  const std::vector<Case> cases = {
      {req("asking"), std::nullopt, "It is still waiting for a desk to approve it.", std::nullopt,
       "Waiting for a desk"},
      {req("approved"), "Farai already approved it.", std::nullopt, std::nullopt, "Waiting to be issued"},
      {atDesk, "Farai already approved it at Office.", std::nullopt, std::nullopt, "Waiting to be issued"},
      {req("declined"), "Farai already declined it.", "Farai declined it.",
       "It was declined, so it will not be issued anyway.", "Declined by Farai"},
      {noted, "Farai already declined it.", "Farai declined it: Wrong shop.",
       "It was declined, so it will not be issued anyway.", "Declined by Farai: Wrong shop"},
      {req("lapsed"), "Nobody answered it within five minutes, so it lapsed. The cashier can ask again or take a PIN.",
       "Nobody approved it within five minutes, so it lapsed. Ask again, or take a PIN.",
       "It lapsed, so it will not be issued anyway.", "Nobody at a desk answered in time"},
      {req("withdrawn"), "Tendai withdrew it.", "Tendai withdrew it, so it cannot be issued.",
       "It has already been withdrawn.", "Withdrawn by Tendai"},
      {unknown, "Somebody withdrew it.", "Somebody withdrew it, so it cannot be issued.",
       "It has already been withdrawn.", "Withdrawn by somebody"},
      {req("issued"), "It has already been issued.", "It has already been issued.",
       "It has already been issued at the counter, so it can no longer be withdrawn.", "Issued by the cashier"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sales::creditNoteAnswerBlocker(c.request), c.answer) << c.request.status;
    EXPECT_EQ(sales::creditNoteIssueBlocker(c.request), c.issue) << c.request.status;
    EXPECT_EQ(sales::creditNoteWithdrawBlocker(c.request), c.withdraw) << c.request.status;
    EXPECT_EQ(sales::creditNoteOutcome(c.request), c.outcome) << c.request.status;
  }
  EXPECT_EQ(sales::whoWhere("Farai", "Office"), "Farai at Office");
  // A known person without a device is placed at the counter; with neither known, the result is a
  // bare dash.
  EXPECT_EQ(sales::whoWhere("Farai", std::nullopt), "Farai at the counter");
  EXPECT_EQ(sales::whoWhere(std::nullopt, std::nullopt), "-");
}

}  // namespace
}  // namespace kestro::testing
