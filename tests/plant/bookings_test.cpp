/*
 * Exercises saveBooking and cancelBooking against a test database, checking either the refusal
 * wording or the stored row. A test registers equipment, may put some of it out with dispatch, and
 * then asks for dates through the fixture's book helper, which wraps the save in a transaction.
 * Earlier bookings and dispatches in the same test stay in force, so the order of the calls
 * decides which dates remain free. Machines are held by one job at a time, while counted items are
 * shared out day by day.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/plant/equipment.h"
#include "app/plant/equipment_writes.h"
#include "tests/plant/plant_fixture.h"

namespace kestro::plant {
namespace {

using testing::PlantTest;

class BookingsTest : public PlantTest {
 protected:
  // Everything but the item, dates and quantity is fixed, so a refusal comes from those. Passing
  // an id changes that booking instead of adding one. The spaces around the site are deliberate: a
  // later test expects them trimmed.
  WriteResult book(const Equipment& e, const std::string& from, const std::string& to, std::int64_t qty = 1,
                   const OptText& id = std::nullopt) {
    BookingInput in;
    in.id = id;
    in.equipmentId = e.id;
    in.qty = Typed::of(qty);
    in.from = from;
    in.to = to;
    in.destKind = "other";
    in.site = " Km 14 ";
    return db().transaction([&](data::DbHandle& tx) { return saveBooking(tx, scope, in); });
  }
};

TEST_F(BookingsTest, AMachineIsOutOrBookedForOneJobAtATime) {
  const Equipment ex = add(machine("EX-01", "Excavator, 20 t"));
  ASSERT_TRUE(book(ex, "2026-03-10", "2026-03-12").ok);
  // Both ends of a booking count as taken: starting on the 12th, the other's last day, clashes,
  // and the 13th is the first free day.
  EXPECT_EQ(book(ex, "2026-03-12", "2026-03-14").error, "EX-01 is already booked from 10 Mar 2026 to 12 Mar 2026.");
  EXPECT_TRUE(book(ex, "2026-03-13", "2026-03-14").ok);

  const Equipment dozer = add(machine("DZ-01", "Dozer"));
  dispatch("d1", "DN-000001", "other", "2026-03-01T08:00", std::string("2026-03-11"), {{dozer.id, 1}});
  EXPECT_EQ(book(dozer, "2026-03-09", "2026-03-09").error, "DZ-01 is out on DN-000001 until 11 Mar 2026.");
  EXPECT_TRUE(book(dozer, "2026-03-12", "2026-03-13").ok);

  const Equipment loader = add(machine("LD-01", "Loader"));
  // With no date to come back there is no day the loader is known to be free, so even a date in
  // 2027 is refused until a return is recorded.
  dispatch("d2", "DN-000002", "other", "2026-03-01T08:00", std::nullopt, {{loader.id, 1}});
  EXPECT_EQ(book(loader, "2027-01-01", "2027-01-02").error,
            "LD-01 is out on DN-000002 with no date to come back. Record its return before booking it again.");
  const Equipment roller = add(machine("RL-01", "Roller"));
  // The due date of 4 March has passed without a return, so it no longer frees the roller for
  // later dates, unlike the dozer's due date of 11 March, which is still ahead.
  dispatch("d3", "DN-000003", "other", "2026-03-01T08:00", std::string("2026-03-04"), {{roller.id, 1}});
  EXPECT_EQ(book(roller, "2027-01-01", "2027-01-02").error,
            "RL-01 is still out on DN-000003, due back 4 Mar 2026. Record its return before booking it again.");
  EXPECT_EQ(book(roller, "2027-01-01", "2027-01-02", 2).error,
            "RL-01 is still out on DN-000003, due back 4 Mar 2026. Record its return before booking it again.")
      << "a machine is booked as one, whatever quantity the form sent";
}

TEST_F(BookingsTest, CountedItemsAreSplitWhileEveryDayHasEnough) {
  const Equipment props = add(counted("PR-01", "Props", 100));
  dispatch("d1", "DN-000001", "contract", "2026-03-01T08:00", std::string("2026-03-15"), {{props.id, 60}});
  ASSERT_TRUE(book(props, "2026-03-14", "2026-03-20", 30).ok);
  // The refusal names the first day that falls short. Until 13 March 40 are free (100 less 60
  // out); on the 14th the booking of 30 begins and leaves 10.
  EXPECT_EQ(book(props, "2026-03-10", "2026-03-16", 20).error,
            "Only 10 of PR-01 are free on 14 Mar 2026; 20 are wanted.");
  EXPECT_TRUE(book(props, "2026-03-16", "2026-03-18", 20).ok);
  // Zero and more than the whole stock get the same answer, and it comes before the free count of
  // the days is considered.
  EXPECT_EQ(book(props, "2026-03-10", "2026-03-11", 101).error, "There are 100 PR-01 in all.");
  EXPECT_EQ(book(props, "2026-03-10", "2026-03-11", 0).error, "There are 100 PR-01 in all.");

  // Every day to 2100 is looked at through the days something begins or ends on.
  ASSERT_TRUE(book(props, "2026-03-21", "2100-12-31", 50).ok);
  // On 19 and 20 March 70 are free, so 51 would fit; the 50 booked from the 21st make that the
  // first short day.
  EXPECT_EQ(book(props, "2026-03-19", "2100-12-31", 51).error,
            "Only 50 of PR-01 are free on 21 Mar 2026; 51 are wanted.");
  ASSERT_TRUE(book(props, "2099-06-01", "2099-06-30", 50).ok);
  EXPECT_EQ(book(props, "2099-06-30", "2099-07-02", 1).error,
            "Only 0 of PR-01 are free on 30 Jun 2099; 1 are wanted.");
  EXPECT_TRUE(book(props, "2099-07-01", "2099-07-02", 50).ok);
}

TEST_F(BookingsTest, ACountedItemOutWithNoDayBackStaysOutForEver) {
  const Equipment props = add(counted("PR-01", "Props", 100));
  // With no due date the 60 are taken off every later day, which still leaves 40 in 2090.
  dispatch("d1", "DN-000001", "other", "2026-03-01T08:00", std::nullopt, {{props.id, 60}});
  EXPECT_EQ(book(props, "2090-01-01", "2090-01-02", 41).error,
            "Only 40 of PR-01 are free on 1 Jan 2090; 41 are wanted.");
  EXPECT_TRUE(book(props, "2090-01-01", "2090-01-02", 40).ok);
}

TEST_F(BookingsTest, TheDatesTheDestinationAndTheBookingAreCheckedFirst) {
  db().run("INSERT INTO supplier (id, business_id, name) VALUES ('s1', 'biz', 'Plant Co')");
  EquipmentInput hired = machine("HR-01", "Roller");
  hired.owned = false;
  hired.supplierId = "s1";
  hired.onHireOn = "2026-03-01";
  hired.offHireDueOn = "2026-03-31";
  const Equipment roller = add(hired);
  // The hire's last day can itself be booked: ending on 31 March passes, and ending a day later
  // does not.
  EXPECT_EQ(book(roller, "2026-03-30", "2026-04-01").error,
            "HR-01 is hired in and goes back to its owner on 31 Mar 2026. Extend the hire with them first.");
  EXPECT_TRUE(book(roller, "2026-03-30", "2026-03-31").ok);

  const Equipment ex = add(machine("EX-01", "Excavator, 20 t"));
  EXPECT_EQ(book(ex, "2026-03-04", "2026-03-04").error, "A booking is for dates ahead.");
  // Only the last day has to be current: a range from the 4th to the 5th is accepted, though the
  // 4th alone was just refused.
  EXPECT_TRUE(book(ex, "2026-03-04", "2026-03-05").ok);
  EXPECT_EQ(book(ex, "2026-03-09", "2026-03-08").error, "Give the dates it is wanted, the last on or after the first.");
  Equipment elsewhere;
  elsewhere.id = "nope";
  EXPECT_EQ(book(elsewhere, "2026-03-09", "2026-03-09").error, "Choose what is to be booked.");

  BookingInput in;
  in.equipmentId = ex.id;
  in.from = "2026-04-01";
  in.to = "2026-04-02";
  // The dates are valid and the machine is free on them, so each answer comes from the destination
  // check. "moon" stands for a kind the code does not know.
  const std::pair<const char*, const char*> destinations[] = {
      {"customer", "Choose the customer it is hired to. Add them under Customers first."},
      {"contract", "Choose the contract whose site it goes to."},
      {"repair", "Say who is repairing it, or Our workshop."},
      {"other", "Say where it is going."},
      {"moon", "Choose where it is going."},
  };
  for (const auto& [kind, refusal] : destinations) {
    in.destKind = kind;
    EXPECT_EQ(db().transaction([&](data::DbHandle& tx) { return saveBooking(tx, scope, in); }).error, refusal) << kind;
  }
}

TEST_F(BookingsTest, AChangedBookingIsNotCountedAgainstItselfAndAClosedOneStaysClosed) {
  const Equipment ex = add(machine("EX-01", "Excavator, 20 t"));
  const WriteResult first = book(ex, "2026-03-10", "2026-03-12");
  ASSERT_TRUE(first.ok);
  // The new dates overlap the booking's own old ones on 11 and 12 March, so this passes only if
  // the row being changed is left out of the clash check.
  const WriteResult moved = book(ex, "2026-03-11", "2026-03-13", 1, first.id);
  ASSERT_TRUE(moved.ok) << moved.error;
  EXPECT_EQ(moved.id, first.id);
  const Booking b = *equipment.booking(first.id);
  EXPECT_EQ(b.fromOn, "2026-03-11");
  EXPECT_EQ(b.site, "Km 14");
  EXPECT_EQ(b.createdBy, "owner");
  EXPECT_EQ(equipment.bookings("biz").size(), 1u);

  ASSERT_TRUE(db().transaction([&](data::DbHandle& tx) { return cancelBooking(tx, scope, first.id); }).ok);
  // Cancelling keeps the row with a new status. It then frees the dates but can be neither changed
  // nor cancelled again.
  EXPECT_EQ(equipment.booking(first.id)->status, "cancelled");
  EXPECT_EQ(book(ex, "2026-03-11", "2026-03-13", 1, first.id).error, "That booking is no longer open.");
  EXPECT_EQ(db().transaction([&](data::DbHandle& tx) { return cancelBooking(tx, scope, first.id); }).error,
            "That booking is no longer open.");
  EXPECT_TRUE(book(ex, "2026-03-11", "2026-03-13").ok) << "a cancelled booking holds nothing";
}

TEST_F(BookingsTest, TwoClashingBookingsAtOnceLeaveOne) {
  const Equipment ex = add(machine("EX-01", "Excavator, 20 t"));
  WriteResult a, b;
  // Each thread runs its own transaction and writes its own result, which is read only after both
  // joins. The ranges share 11 and 12 March, so one must lose.
  std::thread one([&] { a = book(ex, "2026-03-10", "2026-03-12"); });
  std::thread two([&] { b = book(ex, "2026-03-11", "2026-03-13"); });
  one.join();
  two.join();
  EXPECT_NE(a.ok, b.ok);
  // Either thread may win, and the dates in the message are the winner's, so only the start of the
  // text is compared.
  EXPECT_EQ((a.ok ? b : a).error.rfind("EX-01 is already booked from", 0), 0u) << (a.ok ? b : a).error;
  EXPECT_EQ(equipment.bookings("biz").size(), 1u);
}

TEST_F(BookingsTest, RetiredItemsAreNotBooked) {
  const Equipment ex = add(machine("EX-01", "Excavator, 20 t"));
  ASSERT_TRUE(db().transaction([&](data::DbHandle& tx) {
                return retireEquipment(tx, scope, ex.id, "2026-03-05", std::nullopt);
              }).ok);
  EXPECT_EQ(book(ex, "2026-03-10", "2026-03-12").error, "EX-01 is no longer in the register.");
}

}  // namespace
}  // namespace kestro::plant
