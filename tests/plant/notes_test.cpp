// Dispatch and return notes over a real database: what may go out, what comes back, repairs,
// write-offs with their fixed asset and journal, numbers taken inside the writing transaction,
// and the phone's evidence.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/plant/notes.h"
#include "tests/plant/plant_fixture.h"

namespace kestro::plant {
namespace {

using testing::PlantTest;

// Each writing helper runs in a transaction of its own, so a refused note can be followed by
// another attempt in the same test. The tests change one thing in an input that would otherwise be
// accepted, which ties an error to its cause.
class NotesTest : public PlantTest {
 protected:
  void SetUp() override {
    PlantTest::SetUp();
    db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Mambo Builders')");
  }

  // Gives a note that passes all the checks as long as its lines do. It is due back a week after
  // it goes out, and several tests depend on that date falling before a later booking.
  static DispatchInput toCustomer(std::vector<DispatchLineInput> lines, const std::string& outAt = "2026-03-05T09:30") {
    DispatchInput in;
    in.destKind = "customer";
    in.customerId = "c1";
    in.site = "Ntabazinduna road, km 14";
    in.outAt = outAt;
    in.dueBackOn = "2026-03-12";
    in.lines = std::move(lines);
    return in;
  }
  static DispatchLineInput line(const Equipment& e, std::int64_t qty = 1) {
    DispatchLineInput l;
    l.equipmentId = e.id;
    l.qty = Typed::of(qty);
    return l;
  }
  // The whole of createDispatch is inside the transaction, so the check of what is in the yard,
  // the number and the rows written belong together. Two threads calling this cannot both act on
  // the same count.
  NoteResult send(const DispatchInput& in) {
    return db().transaction([&](data::DbHandle& tx) { return createDispatch(tx, scope, in); });
  }
  NoteResult bringBack(const ReturnInput& in) {
    return db().transaction([&](data::DbHandle& tx) { return createReturn(tx, scope, in); });
  }
  // The reason has spaces around it on purpose. The stored reason and the journal memo are
  // expected without them.
  WriteOffResult writeOff(const std::string& lineId, std::int64_t qty, const std::string& date = "2026-03-20") {
    return db().transaction([&](data::DbHandle& tx) {
      return writeOffEquipment(tx, scope, lineId, {date, Typed::of(qty), std::string(" Not returned by the customer ")});
    });
  }
  // Lines are numbered from 1 in the order they were given. The line must exist, as the result is
  // used without a check.
  std::string lineOf(const std::string& noteId, std::int64_t sort = 1) {
    return db().queryOne("SELECT id FROM dispatch_line WHERE dispatch_id = ?1 AND sort = ?2", {noteId, sort})->text("id");
  }
  ReturnInput back(const std::string& noteId, std::vector<ReturnLineInput> lines, const std::string& at = "2026-03-10T16:00") {
    ReturnInput in;
    in.dispatchId = noteId;
    in.backAt = at;
    in.lines = std::move(lines);
    return in;
  }
  // The damaged are part of the quantity that came back, not extra to it: 5 and 2 mean five back,
  // two of them damaged.
  static ReturnLineInput backLine(const std::string& lineId, std::int64_t qty, std::int64_t damaged = 0,
                                  bool toRepair = false) {
    ReturnLineInput l;
    l.dispatchLineId = lineId;
    l.qty = Typed::of(qty);
    l.qtyDamaged = Typed::of(damaged);
    l.toRepair = toRepair;
    return l;
  }
  std::string status(const std::string& noteId) { return equipment.dispatch(noteId)->status; }
  // The query must name its result n and must give a row, since the row is read without a check.
  std::int64_t count(const std::string& sql) { return db().queryOne(sql)->integer("n"); }
};

TEST_F(NotesTest, WhatMayGoOutIsCheckedInOrder) {
  const Equipment ex = add(machine("EX-01", "Excavator, 20 t"));
  const Equipment tubes = add(counted("SC-TUBE", "Scaffold tube", 30));
  // The dozer goes out through the fixture and takes DN-000001, so one machine is away from the
  // yard and the next number is known.
  dispatch("d0", "DN-000001", "other", "2026-03-01T08:00", std::nullopt, {{add(machine("DZ-01", "Dozer")).id, 1}});
  const Equipment dozer = *equipment.byFleetNo("biz", "DZ-01");

  struct Case {
    const char* name;
    std::function<void(DispatchInput&)> change;
    std::string error;
  };
  // The cases follow the order of the checks. A note with several faults reports the first, so
  // each case breaks one rule and leaves those before it satisfied.
  const std::vector<Case> cases = {
      {"no time", [](DispatchInput& in) { in.outAt = "2026-03-05"; }, "Give the date and time it went out."},
      {"due before out", [](DispatchInput& in) { in.dueBackOn = "2026-03-04"; },
       "It is due back on or after the day it goes out."},
      {"customer without due back", [](DispatchInput& in) { in.dueBackOn.reset(); },
       "Say when it is due back, so it can be chased if it is late."},
      {"no customer", [](DispatchInput& in) { in.customerId.reset(); },
       "Choose the customer it is hired to. Add them under Customers first."},
      {"no lines", [](DispatchInput& in) { in.lines.clear(); }, "Add what is going out."},
      {"bad transport", [](DispatchInput& in) { in.transportMinor = Typed::bad(); },
       "Transport is an amount such as 350.00, or nothing."},
      {"contract of nobody", [](DispatchInput& in) { in.destKind = "contract"; in.contractId = "gone"; },
       "That contract could no longer be found."},
      {"booking gone", [](DispatchInput& in) { in.bookingId = "gone"; }, "That booking is no longer open."},
      {"unknown item", [](DispatchInput& in) { in.lines.push_back(DispatchLineInput{}); },
       "Line 3: that equipment could no longer be found."},
      {"same item twice", [&](DispatchInput& in) { in.lines = {line(tubes, 2), line(tubes, 3)}; },
       "SC-TUBE is on the note twice. Put the whole quantity on one line."},
      {"no quantity", [&](DispatchInput& in) { in.lines = {line(tubes, 0)}; }, "SC-TUBE: say how many go out."},
      {"machine already out", [&](DispatchInput& in) { in.lines = {line(dozer)}; },
       "DZ-01 is not in the yard: it is out on DN-000001. Record its return first."},
      {"more than the yard", [&](DispatchInput& in) { in.lines = {line(tubes, 31)}; },
       "Only 30 of SC-TUBE are in the yard."},
      {"meter backwards",
       [&](DispatchInput& in) {
         in.lines = {line(ex)};
         in.lines[0].hoursOutTenths = Typed::of(100);
       },
       "EX-01: the hour meter read 20 h last time, and only goes forward."},
  };
  // Sets the last reading to 200 tenths, 20 hours. The final case sends 100 tenths, 10 hours,
  // which would turn the meter back.
  equipment.recordHours(ex.id, 200);
  for (const Case& c : cases) {
    // A fresh input for each case, so one change does not carry over to the next. Its 30 tubes are
    // all there are in the yard, which shows that the full count is allowed and 31 is one too
    // many.
    DispatchInput in = toCustomer({line(ex), line(tubes, 30)});
    c.change(in);
    EXPECT_EQ(send(in).error, c.error) << c.name;
  }
  // The one note is the dozer's. None of the refused notes left a row.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dispatch_note"), 1);

  // A repair note needs no day back.
  DispatchInput repair = toCustomer({line(ex)});
  // The input still carries the customer from toCustomer. A note for repair must drop it, or the
  // repair would look like a hire.
  repair.destKind = "repair";
  repair.repairer = " Plant Doctors ";
  repair.dueBackOn.reset();
  const NoteResult r = send(repair);
  ASSERT_TRUE(r.ok) << r.error;
  const DispatchNote n = *equipment.dispatch(r.id);
  // The refused notes used up no numbers, so this one follows straight after DN-000001.
  EXPECT_EQ(n.number, "DN-000002");
  EXPECT_EQ(n.repairer, "Plant Doctors");
  EXPECT_FALSE(n.customerId);
  EXPECT_EQ(n.status, "open");
}

TEST_F(NotesTest, SendingOutABookingMarksItAndTheOtherBookingStillClashes) {
  const Equipment ex = add(machine("EX-01", "Excavator, 20 t"));
  auto book = [&](const std::string& from, const std::string& to) {
    BookingInput b;
    b.equipmentId = ex.id;
    b.qty = Typed::of(1);
    b.from = from;
    b.to = to;
    b.destKind = "customer";
    b.customerId = "c1";
    return db().transaction([&](data::DbHandle& tx) { return saveBooking(tx, scope, b); });
  };
  const WriteResult first = book("2026-03-05", "2026-03-12");
  const WriteResult later = book("2026-03-14", "2026-03-20");
  ASSERT_TRUE(first.ok && later.ok) << first.error << later.error;

  DispatchInput other = toCustomer({line(ex)});
  other.bookingId = later.id;
  // Out on the 5th and back on the 20th covers the other booking, 5 to 12 March. The booking being
  // sent out is left out of the clash check, otherwise a note could not be written from its own
  // booking.
  other.dueBackOn = "2026-03-20";
  EXPECT_EQ(send(other).error, "EX-01 is already booked from 5 Mar 2026 to 12 Mar 2026.");

  DispatchInput in = toCustomer({line(ex)});
  // This note is due back on 12 March, two days before the later booking starts, so the two can
  // stand together.
  in.bookingId = first.id;
  const NoteResult r = send(in);
  ASSERT_TRUE(r.ok) << r.error;
  const Booking b = *equipment.booking(first.id);
  EXPECT_EQ(b.status, "dispatched");
  // The booking keeps the id of its note, which ties the two together once it is marked as
  // dispatched.
  EXPECT_EQ(b.dispatchId, r.id);
}

TEST_F(NotesTest, TwoNotesAtOnceForOneMachineLeaveOne) {
  const Equipment ex = add(machine("EX-01", "Excavator, 20 t"));
  NoteResult a, b;
  // Each thread writes to its own result, and both are joined before the results are read, so the
  // test itself has no race. Which of them wins is left open.
  std::thread one([&] { a = send(toCustomer({line(ex)})); });
  std::thread two([&] { b = send(toCustomer({line(ex)})); });
  one.join();
  two.join();
  ASSERT_NE(a.ok, b.ok) << a.error << " / " << b.error;
  const NoteResult& won = a.ok ? a : b;
  // The loser's message names the winner's number, so its check ran after the winner's note was
  // stored. A check made on old data would have let both through.
  EXPECT_EQ((a.ok ? b : a).error, "EX-01 is not in the yard: it is out on " + won.number + ". Record its return first.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dispatch_line"), 1);
}

TEST_F(NotesTest, NumbersContinueFromTheHighestEvenWrittenAtOnce) {
  const Equipment tubes = add(counted("SC-TUBE", "Scaffold tube", 400));
  // Starts the series at 9, so the next number gains a digit. There are 400 tubes, enough for both
  // notes, so neither can fail for want of stock.
  dispatch("d9", "DN-000009", "other", "2026-03-01T08:00", std::nullopt, {{tubes.id, 1}});
  NoteResult a, b;
  std::thread one([&] { a = send(toCustomer({line(tubes, 10)})); });
  std::thread two([&] { b = send(toCustomer({line(tubes, 10)})); });
  one.join();
  two.join();
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  // Either thread may be first, so the pair is compared by smallest and largest. Comparing them as
  // text works because the numbers are padded to the same width.
  EXPECT_EQ(std::min(a.number, b.number), "DN-000010");
  EXPECT_EQ(std::max(a.number, b.number), "DN-000011");
}

TEST_F(NotesTest, AMachineHiredByTheMeterGoesOutOnItsStoredMeterOrNotAtAll) {
  EquipmentInput read = machine("EX-01", "Excavator, 20 t");
  // A machine charged by the hour needs a reading at the start, or there would be nothing to
  // subtract from the reading when it comes back.
  read.hourRateMinor = Typed::of(4500);
  read.chargeByHours = true;
  read.hoursTenths = Typed::of(64120);
  const Equipment withMeter = add(read);
  // The same input makes the second machine, with a new fleet number and no reading stored.
  read.fleetNo = "EX-02";
  read.hoursTenths = Typed::none();
  const Equipment withoutMeter = add(read);

  const NoteResult r = send(toCustomer({line(withMeter)}));
  ASSERT_TRUE(r.ok) << r.error;
  // The note gave no reading, so the stored one, 64,120 tenths or 6,412 hours, is copied to its
  // line.
  EXPECT_EQ(db().queryOne("SELECT hours_out_tenths AS n FROM dispatch_line WHERE dispatch_id = ?1", {r.id})->integer("n"),
            64120);
  EXPECT_EQ(send(toCustomer({line(withoutMeter)})).error,
            "EX-02 is hired by the hour meter: read its meter as it goes out.");
  DispatchInput withReading = toCustomer({line(withoutMeter)});
  withReading.lines[0].hoursOutTenths = Typed::of(1000);
  ASSERT_TRUE(send(withReading).ok);
  // A reading given on the note also becomes the machine's own, so the next note is checked
  // against it.
  EXPECT_EQ(equipment.get(withoutMeter.id)->hoursTenths, 1000);
}

TEST_F(NotesTest, ReturnsCloseTheNoteWhenAllIsBack) {
  const Equipment tubes = add(counted("SC-TUBE", "Scaffold tube", 50));
  const NoteResult out = send(toCustomer({line(tubes, 50)}));
  ASSERT_TRUE(out.ok) << out.error;
  const std::string l = lineOf(out.id);

  // One minute before it went out is refused. The same minute, 09:30, is accepted further down, so
  // the limit includes the time of going out.
  EXPECT_EQ(bringBack(back(out.id, {backLine(l, 20)}, "2026-03-05T09:29")).error,
            "It went out at 2026-03-05 09:30, so it cannot be back before then.");
  EXPECT_EQ(bringBack(back(out.id, {backLine(l, 0)})).error, "Say what has come back.");
  EXPECT_EQ(bringBack(back(out.id, {backLine(l, 51)})).error, "SC-TUBE: 50 are out, so no more than that can come back.");
  EXPECT_EQ(bringBack(back(out.id, {backLine(l, 5, 6)})).error, "SC-TUBE: the damaged are some of those back.");
  // For a counted item the number damaged decides how many go to repair, so asking for repair with
  // none damaged has no meaning.
  EXPECT_EQ(bringBack(back(out.id, {backLine(l, 5, 0, true)})).error,
            "SC-TUBE: say how many are damaged to send them to repair.");
  EXPECT_EQ(bringBack(back(out.id, {backLine("elsewhere", 5)})).error, "Something on the return is not out on this note.");
  EXPECT_EQ(bringBack(back("gone", {backLine(l, 5)})).error, "That dispatch note could no longer be found.");

  const NoteResult first = bringBack(back(out.id, {backLine(l, 20)}, "2026-03-05T09:30"));
  ASSERT_TRUE(first.ok) << first.error;
  // Returns have a series of their own. The refused returns above took no number from it.
  EXPECT_EQ(first.number, "RN-000001");
  EXPECT_EQ(status(out.id), "open");
  // The limit is what is still out after earlier returns, 50 - 20 = 30, and not what first went
  // out.
  EXPECT_EQ(bringBack(back(out.id, {backLine(l, 31)})).error, "SC-TUBE: 30 are out, so no more than that can come back.");
  const NoteResult second = bringBack(back(out.id, {backLine(l, 30)}));
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.number, "RN-000002");
  // 20 and 30 make up the 50 sent, so nothing is out and the note closes by itself.
  EXPECT_EQ(status(out.id), "closed");
}

TEST_F(NotesTest, ChargesOnAReturnFromOurOwnSiteAreNotKept) {
  db().run("INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status) "
           "VALUES ('k1', 'biz', 'C-001', 'Clinic', 'q1', 'rev', 100000, 'signed')");
  const Equipment ex = add(machine("EX-01", "Excavator, 20 t"));
  DispatchInput in = toCustomer({line(ex)});
  in.destKind = "contract";
  in.contractId = "k1";
  // Transport is set here and again on the return, along with damage and fuel. On our own site
  // there is no customer to charge, so all of them must be stored as 0.
  in.transportMinor = Typed::of(35000);
  in.jobBill = 2;
  const NoteResult out = send(in);
  ASSERT_TRUE(out.ok) << out.error;
  const DispatchNote n = *equipment.dispatch(out.id);
  EXPECT_EQ(n.transportMinor, 0);
  // The bill is kept, unlike the charges, because the job costs need it to place the machine's
  // days.
  EXPECT_EQ(n.jobBill, 2);
  EXPECT_FALSE(n.customerId);

  ReturnInput r = back(out.id, {backLine(lineOf(out.id), 1)});
  r.transportMinor = Typed::of(35000);
  r.lines[0].damageMinor = Typed::of(18000);
  r.lines[0].fuelMinor = Typed::of(5000);
  r.lines[0].hoursInTenths = Typed::of(105);
  ASSERT_TRUE(bringBack(r).ok);
  EXPECT_EQ(count("SELECT transport_minor AS n FROM return_note"), 0);
  EXPECT_EQ(count("SELECT damage_minor + fuel_minor AS n FROM return_line"), 0);
  // The meter reading is a fact about the machine and not a charge, so it is kept for our own
  // sites too.
  EXPECT_EQ(equipment.get(ex.id)->hoursTenths, 105);
  EXPECT_EQ(status(out.id), "closed");
}

TEST_F(NotesTest, WhatComesBackDamagedGoesStraightToRepair) {
  const Equipment tubes = add(counted("SC-TUBE", "Scaffold tube", 10));
  const Equipment ex = add(machine("EX-01", "Excavator, 20 t"));
  const NoteResult out = send(toCustomer({line(tubes, 5), line(ex)}));
  ASSERT_TRUE(out.ok) << out.error;
  // The tubes send 2 of their 5 to repair. The machine gives no number damaged but asks for
  // repair, which is allowed because a single machine can only be damaged whole.
  ReturnInput in = back(out.id, {backLine(lineOf(out.id, 1), 5, 2, true), backLine(lineOf(out.id, 2), 1, 0, true)});
  in.lines[1].condition = " Bucket cracked ";
  in.lines[1].hoursInTenths = Typed::of(300);
  const NoteResult r = bringBack(in);
  ASSERT_TRUE(r.ok) << r.error;
  // The repair note is written together with the return and takes the next dispatch number.
  ASSERT_EQ(r.repairNumber, "DN-000002");
  EXPECT_EQ(status(out.id), "closed");
  const auto repair = db().queryOne("SELECT * FROM dispatch_note WHERE number = 'DN-000002'");
  EXPECT_EQ(repair->text("dest_kind"), "repair");
  EXPECT_EQ(repair->text("repairer"), "Our workshop");
  // The repair starts at the moment of the return, so there is no gap in which the items would
  // seem to be in the yard.
  EXPECT_EQ(repair->text("out_at"), "2026-03-10T16:00");
  EXPECT_EQ(repair->text("notes"), "Damaged on return RN-000001, from DN-000001");
  const auto lines = db().query(
      "SELECT qty, hours_out_tenths, condition FROM dispatch_line WHERE dispatch_id = ?1 ORDER BY sort",
      {repair->text("id")});
  ASSERT_EQ(lines.size(), 2u);
  // Just the damaged tubes are on the repair note. The other three are back in the yard.
  EXPECT_EQ(lines[0].integer("qty"), 2);
  EXPECT_EQ(lines[0].text("condition"), "Damaged on return");
  EXPECT_EQ(lines[1].integer("qty"), 1);
  // The reading taken on return is also the reading on which the machine goes to repair.
  EXPECT_EQ(lines[1].integer("hours_out_tenths"), 300);
  EXPECT_EQ(lines[1].text("condition"), "Bucket cracked");
  // The machine's number damaged was left at 0 and is stored as 1, because it was sent to repair.
  EXPECT_EQ(count("SELECT qty_damaged AS n FROM return_line WHERE equipment_id = '" + ex.id + "'"), 1);
  // The machine is out again at once, on the repair note.
  EXPECT_EQ(send(toCustomer({line(ex)})).error, "EX-01 is not in the yard: it is out on DN-000002. Record its return first.");
}

TEST_F(NotesTest, ANumberTakenAtTheSameMomentIsASentenceAndNothingIsWritten) {
  const Equipment tubes = add(counted("SC-TUBE", "Scaffold tube", 10));
  const NoteResult out = send(toCustomer({line(tubes, 5)}));
  ASSERT_TRUE(out.ok) << out.error;
  // Another till on the same file writes the repair note's number just before it lands.
  db().exec(
      "CREATE TRIGGER other_till BEFORE INSERT ON dispatch_note WHEN NEW.dest_kind = 'repair' BEGIN "
      "INSERT INTO dispatch_note (id, business_id, number, out_at) VALUES ('other', NEW.business_id, NEW.number, "
      "NEW.out_at); END");
  const NoteResult r = bringBack(back(out.id, {backLine(lineOf(out.id), 5, 2, true)}));
  EXPECT_EQ(r.error, "DN-000002 was taken by another note at the same moment. Write the note again.");
  // The return was written before the repair note failed, so it must be undone with it. Otherwise
  // the tubes would be back with no repair note for the damaged ones.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM return_note"), 0);
  // The trigger's own row is gone as well, since it was part of the same transaction.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dispatch_note"), 1);
  EXPECT_EQ(status(out.id), "open");
}

// Adds two fixed assets with depreciation already on them, so a loss differs from the cost. The
// tubes stand at 800,000 - 200,000 = 600,000 and the excavator at 9,000,000 - 1,000,000 =
// 8,000,000.
class WriteOffTest : public NotesTest {
 protected:
  void SetUp() override {
    NotesTest::SetUp();
    db().run("INSERT INTO fixed_asset (id, business_id, description, cost_minor, acquired_on, accumulated_minor, "
             "currency) VALUES ('fa-tubes', 'biz', 'Scaffold tubes', 800000, '2025-01-01', 200000, 'USD')");
    db().run("INSERT INTO fixed_asset (id, business_id, description, cost_minor, acquired_on, accumulated_minor, "
             "currency) VALUES ('fa-ex', 'biz', 'Excavator', 9000000, '2025-01-01', 1000000, 'USD')");
  }
  // An entry without lines would add up to nothing and could pass for balanced. It gives -1
  // instead, so 0 means that there are lines and that debits equal credits.
  std::int64_t journalImbalance(const std::string& entryId) {
    return db().queryOne("SELECT COALESCE(SUM(debit) - SUM(credit), -1) AS n FROM journal_line WHERE entry_id = ?1",
                         {entryId})
        ->integer("n");
  }
};

TEST_F(WriteOffTest, TwentyOfFourHundredTubesSplitATwentiethOffTheirAsset) {
  EquipmentInput in = counted("SC-TUBE", "Scaffold tube", 400);
  in.fixedAssetId = "fa-tubes";
  const Equipment tubes = add(in);
  const NoteResult out = send(toCustomer({line(tubes, 400)}));
  ASSERT_TRUE(out.ok) << out.error;
  const std::string l = lineOf(out.id);
  // Leaves 20 tubes out, and the write-off is limited to those. Tubes back in the yard cannot be
  // written off through this line.
  ASSERT_TRUE(bringBack(back(out.id, {backLine(l, 380)})).ok);

  EXPECT_EQ(writeOff(l, 21).error, "20 are still out; write off no more than that.");
  // The note went out on 5 March, so the day before is refused.
  EXPECT_EQ(writeOff(l, 20, "2026-03-04").error, "Give the date it was written off, on or after it went out.");
  const WriteOffResult r = writeOff(l, 20);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(r.asset);
  EXPECT_FALSE(r.asset->whole);
  EXPECT_EQ(r.asset->description, "Scaffold tubes");
  // 20 of 400 is a twentieth: 40,000 of the cost and 10,000 of the depreciation. The loss is the
  // 30,000 between them.
  EXPECT_EQ(r.asset->costMinor, 40000);
  EXPECT_EQ(r.asset->lossMinor, 30000);

  const auto loss = db().queryOne("SELECT * FROM equipment_loss");
  EXPECT_EQ(loss->integer("qty"), 20);
  EXPECT_EQ(loss->text("reason"), "Not returned by the customer");
  // The lost part becomes an asset of its own, disposed of on the day of the write-off and
  // pointing back to where it was split from. The rest stays in use at 760,000, so the two costs
  // still add up to 800,000.
  const auto part = db().queryOne("SELECT * FROM fixed_asset WHERE id = ?1", {loss->text("fixed_asset_id")});
  EXPECT_EQ(part->text("description"), "Scaffold tubes: 20 of 400 written off");
  EXPECT_EQ(part->integer("cost_minor"), 40000);
  EXPECT_EQ(part->text("disposed_on"), "2026-03-20");
  EXPECT_EQ(part->text("split_from"), "fa-tubes");
  EXPECT_EQ(count("SELECT cost_minor AS n FROM fixed_asset WHERE id = 'fa-tubes'"), 760000);
  EXPECT_EQ(journalImbalance(loss->text("entry_id")), 0);
  EXPECT_EQ(db().queryOne("SELECT memo FROM journal_entry WHERE id = ?1", {loss->text("entry_id")})->text("memo"),
            "Written off: 20 of 400 SC-TUBE Scaffold tube, not returned on DN-000001. Not returned by the customer");
  const Equipment after = *equipment.get(tubes.id);
  EXPECT_EQ(after.qtyOwned, 380);
  EXPECT_EQ(after.status, "active");
  // 380 back and 20 written off account for all 400, so a write-off can close a note just as a
  // return can.
  EXPECT_EQ(status(out.id), "closed");
  EXPECT_EQ(writeOff(l, 1).error, "Nothing on that line is still out.");
}

TEST_F(WriteOffTest, AMachineWrittenOffWholeIsRetiredWithItsAsset) {
  EquipmentInput in = machine("EX-01", "Excavator, 20 t");
  in.fixedAssetId = "fa-ex";
  const Equipment ex = add(in);
  const NoteResult out = send(toCustomer({line(ex)}));
  ASSERT_TRUE(out.ok) << out.error;
  db().run("INSERT INTO depreciation_charge (id, business_id, fixed_asset_id, period, charge_minor, accumulated_minor) "
           "VALUES ('dc1', 'biz', 'fa-ex', '2026-04', 100, 1000000)");
  // April's depreciation is already in the books. Writing the asset off in March would leave a
  // charge on something that was gone by then.
  EXPECT_EQ(writeOff(lineOf(out.id), 1, "2026-03-20").error,
            "Depreciation has been charged on its fixed asset to April 2026, after 20 Mar 2026. Date the write-off "
            "in April 2026 or later.");
  const WriteOffResult r = writeOff(lineOf(out.id), 1, "2026-04-02");
  ASSERT_TRUE(r.ok) << r.error;
  // The only one owned is lost, so the asset itself is disposed of and no part is split from it.
  // The whole 8,000,000 not yet depreciated is the loss.
  EXPECT_TRUE(r.asset->whole);
  EXPECT_EQ(r.asset->costMinor, 9000000);
  EXPECT_EQ(r.asset->lossMinor, 8000000);
  // With none left the machine is retired, while the tubes above stay active with 380.
  EXPECT_EQ(equipment.get(ex.id)->status, "retired");
  EXPECT_EQ(db().queryOne("SELECT disposed_on FROM fixed_asset WHERE id = 'fa-ex'")->text("disposed_on"), "2026-04-02");
  EXPECT_EQ(journalImbalance(db().queryOne("SELECT entry_id FROM equipment_loss")->text("entry_id")), 0);
  EXPECT_EQ(status(out.id), "closed");
}

TEST_F(WriteOffTest, AnAssetBoughtInAnotherCurrencyLeavesTheBooksAtItsRateOfPurchase) {
  db().run("INSERT INTO fixed_asset (id, business_id, description, cost_minor, acquired_on, accumulated_minor, "
           "currency) VALUES ('fa-zwg', 'biz', 'Compactor', 2600000, '2025-06-01', 260000, 'ZWG')");
  EquipmentInput in = machine("CP-01", "Compactor");
  in.fixedAssetId = "fa-zwg";
  const Equipment cp = add(in);
  const NoteResult out = send(toCustomer({line(cp)}));
  ASSERT_TRUE(out.ok) << out.error;
  // The rate wanted is that of the day the asset was bought and not of the write-off. Without one
  // the write-off is refused, and the same call succeeds once a rate has been entered.
  EXPECT_EQ(writeOff(lineOf(out.id), 1).error, "There is no ZWG rate on 2025-06-01. Enter one first.");
  db().run("INSERT INTO fx_rate (id, business_id, from_currency, to_currency, numerator, denominator, effective_from, "
           "created_at) VALUES ('fx1', 'biz', 'ZWG', 'USD', 1, 26, '2025-01-01', '2025-01-01T00:00:00Z')");
  const WriteOffResult r = writeOff(lineOf(out.id), 1);
  ASSERT_TRUE(r.ok) << r.error;
  // At 26 ZWG to the dollar, 2,600,000 becomes 100,000 and the depreciation of 260,000 becomes
  // 10,000, so the loss is 90,000.
  EXPECT_EQ(r.asset->costMinor, 100000);
  EXPECT_EQ(r.asset->lossMinor, 90000);
  const std::string entry = db().queryOne("SELECT entry_id FROM equipment_loss")->text("entry_id");
  EXPECT_EQ(journalImbalance(entry), 0);
  // The debits are the depreciation of 10,000 and the loss of 90,000, which together match the
  // cost taken out.
  EXPECT_EQ(db().queryOne("SELECT SUM(debit) AS n FROM journal_line WHERE entry_id = ?1", {entry})->integer("n"), 100000);
}

TEST_F(WriteOffTest, AnItemOutsideTheRegisterOnlyLowersItsCount) {
  const Equipment tubes = add(counted("SC-TUBE", "Scaffold tube", 50));
  const NoteResult out = send(toCustomer({line(tubes, 50)}));
  ASSERT_TRUE(out.ok);
  const std::string l = lineOf(out.id);
  EXPECT_EQ(db().transaction([&](data::DbHandle& tx) {
              // Called directly because the helper always gives a reason. A reason made up of
              // spaces counts as none.
              return writeOffEquipment(tx, scope, l, {"2026-03-20", Typed::of(30), std::string("  ")});
            }).error,
            "Say why: lost on site, stolen, not returned by the customer.");
  const WriteOffResult r = writeOff(l, 30);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.asset);
  // Tells the caller that no asset is linked, so that a write-off with nothing in the journal is
  // not a surprise.
  EXPECT_TRUE(r.notInRegister);
  EXPECT_EQ(equipment.get(tubes.id)->qtyOwned, 20);
  // 30 of the 50 are written off and 20 are still with the customer, so the note has to stay open.
  EXPECT_EQ(status(out.id), "open");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE memo LIKE 'Written off%'"), 0);
}

TEST_F(NotesTest, APhonesNoteKeepsItsEvidence) {
  const Equipment ex = add(machine("EX-01", "Excavator, 20 t"));
  DispatchInput in = toCustomer({line(ex)});
  PhoneOrigin phone;
  phone.label = "Site phone 1";
  phone.ref = "ref-1";
  phone.signedBy = " Tino ";
  phone.signedAt = "2026-03-05T09:35";
  phone.signature = "[[[1,2],[3,4]]]";
  in.receivedBy = "Tino";
  // The second picture is not valid base64. It is stored with the note all the same, so that its
  // arrival is on record.
  phone.photos = {{"2026-03-05T09:31", "aGVsbG8=", std::string("Bucket")}, {"2026-03-05T09:32", "<img>", std::nullopt}};
  in.phone = phone;
  const NoteResult r = send(in);
  ASSERT_TRUE(r.ok) << r.error;
  const DispatchNote n = *equipment.dispatch(r.id);
  EXPECT_EQ(n.fromPhone, "Site phone 1");
  EXPECT_EQ(n.phoneRef, "ref-1");
  EXPECT_EQ(n.signedBy, "Tino");
  EXPECT_EQ(n.signedAt, "2026-03-05T09:35");
  const auto hit = equipment.byPhoneRef("biz", "ref-1");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->kind, "dispatch");
  EXPECT_EQ(hit->number, "DN-000001");
  // The reference belongs to one business, so the same reference asked for by another must find
  // nothing.
  EXPECT_FALSE(equipment.byPhoneRef("other", "ref-1"));

  // The damaged picture is never put into an address; another business sees none.
  const auto photos = notePhotos(db(), "biz", "dispatch", r.id);
  // Two pictures were stored and one is given out, because a picture's text is checked when it is
  // read. The stored count below is still 2, so the two figures can differ.
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(photos[0].src, "data:image/jpeg;base64,aGVsbG8=");
  EXPECT_EQ(photos[0].caption, "Bucket");
  EXPECT_TRUE(notePhotos(db(), "other", "dispatch", r.id).empty());
  EXPECT_EQ(equipment.photoCounts("biz").at(r.id), 2);

  // A later signature keeps the receiver and the phone already named.
  equipment.signReceived(r.id, {std::string("Other phone"), std::nullopt, std::string("Rudo"),
                                std::string("2026-03-05T10:00"), std::string("[]")});
  const DispatchNote signedNote = *equipment.dispatch(r.id);
  EXPECT_EQ(signedNote.signedBy, "Rudo");
  EXPECT_EQ(signedNote.receivedBy, "Tino");
  EXPECT_EQ(signedNote.fromPhone, "Site phone 1");
  EXPECT_EQ(signedNote.signature, "[]");
}

TEST(SignatureSvg, DrawsOnlyCheckedWholePoints) {
  // The beginning and end of the drawing are fixed text, so a stroke can change nothing but the
  // path between them. The 48 in the style is the height passed to signatureSvg.
  const std::string head =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 400\" style=\"height:48px;width:auto\" "
      "preserveAspectRatio=\"xMinYMid meet\"><path d=\"";
  const std::string tail =
      "\" fill=\"none\" stroke=\"#000\" stroke-width=\"6\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";
  struct Case {
    const char* strokes;
    // An empty path and no SVG are different results. "[]" is a readable signature with no strokes
    // and gives a drawing with an empty path, while text that cannot be read gives nothing.
    std::string path;  // "-" for no SVG at all
  };
  // A point is kept if it is two whole numbers within 1000 by 400, edges included. Others are
  // dropped one by one and the rest of the stroke is still drawn. The first point kept gets M and
  // those after it L, so a stroke whose first two points are dropped starts at its third, as in M2
  // 3.
  const Case cases[] = {
      {"[]", ""},
      {"", "-"},
      {"not json", "-"},
      {"[[[10,20],[30,40],[50,60]],[[7,8]],[]]", "M10 20 L30 40 L50 60 M7 8"},
      {"[[[\"<script>\",1],[1,\"</svg>\"],[2,3]]]", "M2 3"},
      {"[[[1.5,2],[4,5]],[\"<script>alert(1)</script>\"]]", "M4 5"},
      {"[[[1001,2],[-1,3],[1000,400]]]", "M1000 400"},
      {"[[[[[[1,2]]]]]]", "-"},
      {"{\"x\":1}", ""},
  };
  for (const Case& c : cases) {
    const std::string svg = signatureSvg(c.strokes, 48);
    if (c.path == "-") {
      EXPECT_EQ(svg, "") << c.strokes;
      // signaturePath says "unreadable" with an empty optional, where signatureSvg can only return
      // empty text. A caller that needs to tell the two cases apart should ask for the path.
      EXPECT_EQ(signaturePath(c.strokes), std::nullopt) << c.strokes;
    } else {
      EXPECT_EQ(svg, head + c.path + tail) << c.strokes;
      EXPECT_EQ(signaturePath(c.strokes), c.path) << c.strokes;
    }
  }
}

}  // namespace
}  // namespace kestro::plant
