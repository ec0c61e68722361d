// The line editor: its readout, when a manager must approve, and what applying leaves in the
// cart and the audit trail.
#include <gtest/gtest.h>

#include "app/sales/ui/line_editor.h"
#include "app/sales/ui/till_session.h"
#include "tests/sales/ui/till_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Drives the line editor through a TillSession over a cart that already holds one line of nails.
// Two actions take the same typed fields: lineEditor works out a readout, and applyLineEdit
// changes the cart and, for an override, writes an audit row. An override goes through only when
// noteApproval was called first and the same person is named as approverId. The tests read the
// outcome back from the cart and the audit rows.
class LineEditorTest : public TillTest {
 protected:
  void SetUp() override {
    TillTest::SetUp();
    call("addToCart", json::array({"nails"}));  // 1 kg at 4.50
    session = std::make_unique<sales::TillSession>(*store);
  }
  void TearDown() override {
    // The session was built on *store, so it is released before the base class tears down.
    session.reset();
    TillTest::TearDown();
  }
  json editor(const json& typed) {
    json args = typed;
    args["key"] = "nails";
    return *session->handle("lineEditor", args);
  }
  json apply(const json& typed) {
    json args = typed;
    args["key"] = "nails";
    return *session->handle("applyLineEdit", args);
  }
  std::unique_ptr<sales::TillSession> session;
};

TEST_F(LineEditorTest, TheReadoutFollowsWhatIsTyped) {
  const json plain = editor(json::object());
  EXPECT_EQ(plain["fields"]["unitPrice"], "Unit price (USD)");
  EXPECT_EQ(plain["fields"]["discount"], "Line discount (USD)");
  EXPECT_EQ(plain["lineTotal"], "Line total $4.50");
  EXPECT_TRUE(plain["discountText"].is_null());
  EXPECT_EQ(plain["apply"], "Apply");

  struct Case {
    json typed;
    const char* total;
    json discountText;
    std::vector<std::string> notes;
    const char* button;
  };
  // The first two rows sit either side of the limit on 2 x 4.50 = 9.00: 0.90 is exactly 10.0% and
  // passes, 1.00 is 11.1% and needs approval. A discount of 99 is cut to the line's 4.50, giving a
  // total of 0.00 and 100.0%. Quantity 0 leaves no amount to take a percentage of, so there is no
  // discount text and no approval.
  const std::vector<Case> cases = {
      {{{"quantity", "2"}, {"discount", "0.90"}}, "Line total $8.10", "Discount 10.0%", {}, "Apply"},
      {{{"quantity", "2"}, {"discount", "1.00"}},
       "Line total $8.00",
       "Discount 11.1%",
       {"Discount above 10% needs manager approval."},
       "Apply (needs approval)"},
      {{{"unitPrice", "4.00"}}, "Line total $4.00", nullptr, {"Price override needs manager approval."},
       "Apply (needs approval)"},
      {{{"discount", "99"}}, "Line total $0.00", "Discount 100.0%", {"Discount above 10% needs manager approval."},
       "Apply (needs approval)"},
      {{{"quantity", "0"}, {"discount", "1"}}, "Line total $0.00", nullptr, {}, "Apply"},
  };
  for (const auto& c : cases) {
    const json v = editor(c.typed);
    EXPECT_EQ(v["lineTotal"], c.total) << c.typed.dump();
    EXPECT_EQ(v["discountText"], c.discountText) << c.typed.dump();
    EXPECT_EQ(v["notes"].get<std::vector<std::string>>(), c.notes) << c.typed.dump();
    EXPECT_EQ(v["apply"], c.button) << c.typed.dump();
  }
  EXPECT_EQ(editor({{"unitPrice", "4.00"}})["approval"]["text"], "A price override requires a manager or owner PIN.");
  EXPECT_EQ(editor({{"discount", "2"}})["approval"]["text"], "A discount above 10% requires a manager or owner PIN.");
  EXPECT_EQ(editor({{"discount", "2"}})["approval"]["title"], "Approve override");
  EXPECT_FALSE(editor({{"quantity", "abc"}})["valid"].get<bool>());
}

TEST_F(LineEditorTest, QuantityAndDiscountTogetherClampAgainstTheNewAmount) {
  // 1.20 is 8.9% of the new 13.50 but would be 26.7% of the old 4.50, so the edit passes without
  // approval only if the new quantity is counted first.
  ASSERT_TRUE(apply({{"quantity", "3"}, {"discount", "1.20"}})["ok"].get<bool>());  // 1.20 of 13.50
  EXPECT_EQ(cart()[0].quantityMilli, 3000);
  EXPECT_EQ(cart()[0].discount, 120);
  EXPECT_TRUE(auditRows().empty());  // within the threshold: nothing to approve, nothing audited
}

TEST_F(LineEditorTest, AnOverrideNeedsAnApprovalAPinJustGave) {
  const json refused = apply({{"unitPrice", "4.00"}, {"discount", "1.00"}});
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_EQ(refused["error"], "A manager or owner must approve this change.");
  // Naming a manager is not enough: the PIN must have been given.
  EXPECT_FALSE(apply({{"unitPrice", "4.00"}, {"approverId", "manager"}})["ok"].get<bool>());
  // Both refusals left the catalogue price in the cart.
  EXPECT_EQ(cart()[0].unitPrice, 450);

  session->noteApproval("manager");
  ASSERT_TRUE(apply({{"unitPrice", "4.00"}, {"discount", "1.00"}, {"approverId", "manager"}})["ok"].get<bool>());
  EXPECT_EQ(cart()[0].unitPrice, 400);
  EXPECT_EQ(cart()[0].discount, 100);
  const auto rows = auditRows();
  // One apply that changes price and discount writes one row, filed as the price override with the
  // discount in its detail: 1.00 of 4.00 is 25%.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "price_override");
  EXPECT_EQ(rows[0].entity, "product");
  EXPECT_EQ(rows[0].entityId, "nails");
  EXPECT_EQ(rows[0].detail, "Nails: price 4.50 -> 4.00, discount 25%");
  // staffId is the cashier making the change; the approver is kept apart, in approved_by_id.
  EXPECT_EQ(rows[0].staffId, "cashier");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log WHERE approved_by_id = 'manager'"), 1);

  // The approval was used up.
  EXPECT_FALSE(apply({{"discount", "2.00"}, {"approverId", "manager"}})["ok"].get<bool>());
  session->noteApproval("manager");
  ASSERT_TRUE(apply({{"discount", "2.00"}, {"approverId", "manager"}})["ok"].get<bool>());
  EXPECT_EQ(auditRows().back().action, "price_override");  // the price still differs from the catalogue

  // A cashier's PIN never approves.
  session->noteApproval("cashier");
  // The noted person and approverId match and the approval is fresh, so the refusal comes from who
  // the approver is.
  EXPECT_FALSE(apply({{"unitPrice", "3.00"}, {"approverId", "cashier"}})["ok"].get<bool>());
}

TEST_F(LineEditorTest, ADiscountAloneIsRecordedAsADiscountOverride) {
  session->noteApproval("owner");
  ASSERT_TRUE(apply({{"discount", "1.00"}, {"approverId", "owner"}})["ok"].get<bool>());
  EXPECT_EQ(auditRows().back().action, "discount_override");
  // 1.00 of 4.50 is 22.2%, written here as a whole 22%. The price still matches the catalogue, so
  // the detail has no price part.
  EXPECT_EQ(auditRows().back().detail, "Nails: discount 22%");
}

// An approval holds for two minutes to the millisecond; one a moment older is refused with the
// same sentence as none at all, and leaves the line and the trail as they were.
TEST_F(LineEditorTest, AnApprovalGoesStaleAfterTwoMinutes) {
  session->noteApproval("manager");
  clock.advance(sales::APPROVAL_VALID_MS);
  ASSERT_TRUE(apply({{"unitPrice", "4.00"}, {"approverId", "manager"}})["ok"].get<bool>());
  ASSERT_EQ(auditRows().size(), 1u);

  // The first approval was spent by the apply above, so this edit needs its own, and its age
  // counts from the clock as already advanced.
  session->noteApproval("manager");
  clock.advance(sales::APPROVAL_VALID_MS + 1);
  const json stale = apply({{"unitPrice", "3.50"}, {"approverId", "manager"}});
  EXPECT_FALSE(stale["ok"].get<bool>());
  EXPECT_EQ(stale["error"], "A manager or owner must approve this change.");
  EXPECT_EQ(cart()[0].unitPrice, 400);
  EXPECT_EQ(auditRows().size(), 1u);
}

}  // namespace
}  // namespace kestro::testing
