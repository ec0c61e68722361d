/*
 * Opens and closes till shifts through the repository and checks what was stored. The tests begin
 * by opening shift sh1, since closing, noting and listing work on a row that openShift has made. A
 * second close, or a close or note for an unknown shift, must change nothing, and direct SQL sets
 * up or confirms some of those states.
 */
#include <gtest/gtest.h>

#include "tests/data/core_repository_fixture.h"

namespace kestro::testing {
namespace {

class ShiftsTest : public RepoTest {
 protected:
  // Expected cash is fixed at 10000, so the variance follows from the counted amount alone: 9500 -
  // 10000 = -500. The id is fixed too; a test that closes another shift changes it afterwards.
  data::ShiftClose close(std::int64_t counted, std::int64_t grossTotal) {
    data::ShiftClose c;
    c.id = "sh1";
    c.closedAt = "2026-03-05T16:00:00.000Z";
    c.cashCounted = counted;
    c.expectedCash = 10000;
    c.closedBy = "cashier";
    c.varianceApprovedBy = "owner";
    c.z = {3, grossTotal, 0, 9000, "{\"ecocash\":1200}"};
    return c;
  }
};

TEST_F(ShiftsTest, ClosingTwiceStoresOnlyTheFirstClose) {
  repo.openShift({"sh1", "till", "cashier", "2026-03-05T06:00:00.000Z", 5000});
  EXPECT_EQ(repo.openShiftFor("till")->id, "sh1");

  EXPECT_TRUE(repo.closeShiftWithZ(close(9500, 15000)));
  // Refused because sh1 is already closed. The amounts differ from the first close, so an
  // overwrite would show in the checks below.
  EXPECT_FALSE(repo.closeShiftWithZ(close(12000, 99999)));
  EXPECT_FALSE(repo.openShiftFor("till").has_value());

  auto closed = repo.closedShifts({std::string("till"), std::nullopt, 200});
  ASSERT_EQ(closed.size(), 1u);
  const auto& c = closed[0];
  EXPECT_EQ(c.cashCounted, 9500);
  EXPECT_EQ(c.variance, -500);
  EXPECT_EQ(c.tillLabel, "Till 1");
  EXPECT_EQ(c.staffName, "Rudo");
  EXPECT_EQ(c.approvedByName, "Tendai Moyo");
  ASSERT_TRUE(c.z);
  EXPECT_EQ(c.z->grossTotal, 15000);
  EXPECT_EQ(c.z->detailJson, "{\"ecocash\":1200}");

  data::ShiftClose missing = close(1, 1);
  missing.id = "nope";
  EXPECT_FALSE(repo.closeShiftWithZ(missing));
}

TEST_F(ShiftsTest, NotesOnTheZDetailSurviveUnreadableText) {
  repo.openShift({"sh1", "till", "cashier", "2026-03-05T06:00:00.000Z", 0});
  t->run("UPDATE shift_report SET z_detail_json = 'not json' WHERE id = 'sh1'");
  // The value is taken as JSON text: true goes in bare, while late brings its own quotes. Stored
  // text that does not parse gives way to a new object, and the second note joins the first.
  repo.noteOnShiftZ("sh1", "fiscalDayClosed", "true");
  repo.noteOnShiftZ("sh1", "note", "\"late\"");
  EXPECT_EQ(t->queryOne("SELECT z_detail_json FROM shift_report WHERE id = 'sh1'")->text("z_detail_json"),
            "{\"fiscalDayClosed\":true,\"note\":\"late\"}");
}

TEST_F(ShiftsTest, ANoteOnAShiftNotOnRecordIsRefusedAndChangesNothing) {
  repo.openShift({"sh1", "till", "cashier", "2026-03-05T06:00:00.000Z", 0});
  try {
    repo.noteOnShiftZ("missing", "note", "1");
    ADD_FAILURE() << "the note was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "That shift is not on record, so the note was not saved.");
  }
  EXPECT_EQ(t->queryOne("SELECT COUNT(*) AS n FROM shift_report")->integer("n"), 1);
  EXPECT_TRUE(t->queryOne("SELECT z_detail_json FROM shift_report WHERE id = 'sh1'")->isNull("z_detail_json"));
}

TEST_F(ShiftsTest, OpenShiftsOnATillNameTheirPeople) {
  repo.openShift({"sh1", "till", "cashier", "2026-03-05T06:00:00.000Z", 0});
  // A person no longer on file (as restored data can leave it).
  t->exec("PRAGMA foreign_keys = OFF");
  repo.openShift({"sh2", "till", "gone", "2026-03-05T07:00:00.000Z", 0});
  t->exec("PRAGMA foreign_keys = ON");
  auto open = repo.openShiftsOnTill("till");
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].staffName, "Rudo");
  EXPECT_EQ(open[1].staffName, "Somebody");
  // With two shifts open on the till, the one opened later, at 07:00, is given.
  EXPECT_EQ(repo.openShiftFor("till")->id, "sh2");
}

}  // namespace
}  // namespace kestro::testing
