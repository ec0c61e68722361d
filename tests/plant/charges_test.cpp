/*
 * Checks how hire is counted in days, priced by time or by hour meter, and gathered into an
 * invoice preview. The first tests call the pure functions with tables of cases; the rest build
 * dispatch, return, loss and invoice rows in a test database and read the result through
 * hirePreview. An invoice prices the hire from the day it went out up to its end time, then takes
 * off what earlier invoices charged. Meter readings feed the same path, since a machine charged by
 * hours has no price until one is recorded or it comes back. Money is in minor units and meter
 * figures are in tenths of an hour.
 */
#include <gtest/gtest.h>

#include "app/plant/charges.h"
#include "app/plant/notes.h"
#include "tests/plant/plant_fixture.h"

namespace kestro::plant {
namespace {

using testing::PlantTest;

TEST(HireDays, EveryTwentyFourHoursWithAnHoursGrace) {
  // wholeOnly drops a part day instead of charging for it, so 20 hours gives 0, whereas without it
  // 30 minutes already gives 1. sundaysFree takes off the Sundays after the out day: 28 February
  // to 9 March is 9 days, less 1 and 8 March, which leaves 7. An end at or before the start gives
  // 0.
  struct Case {
    const char* out;
    const char* end;
    bool wholeOnly, sundaysFree;
    std::int64_t days;
  };
  const Case cases[] = {
      // Monday 08:00: 59 minutes over a day is forgiven, 61 is not.
      {"2026-03-02T08:00", "2026-03-03T08:59", false, false, 1},
      {"2026-03-02T08:00", "2026-03-03T09:01", false, false, 2},
      // Saturday to Monday with Sundays free; the out day's own Sunday is not between.
      {"2026-02-28T07:00", "2026-03-02T07:00", false, true, 1},
      {"2026-02-28T07:00", "2026-03-02T07:00", false, false, 2},
      {"2026-03-01T07:00", "2026-03-02T07:30", false, true, 1},
      // Back after 30 minutes is the least charge; still out 20 hours on a month end is none yet.
      {"2026-03-02T08:00", "2026-03-02T08:30", false, false, 1},
      {"2026-03-02T08:00", "2026-03-03T04:00", true, false, 0},
      {"2026-03-02T08:00", "2026-03-02T08:00", false, false, 0},
      {"2026-03-02T08:00", "2026-03-01T08:00", false, false, 0},
      // Across a year's end and a leap day, by the calendar on the wall.
      {"2026-12-31T12:00", "2027-01-02T12:00", false, false, 2},
      {"2028-02-28T12:00", "2028-03-01T12:00", true, false, 2},
      // Two Sundays between a Saturday and the Monday week after.
      {"2026-02-28T07:00", "2026-03-09T07:00", false, true, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hireDays(c.out, c.end, c.wholeOnly, c.sundaysFree), c.days) << c.out << " to " << c.end;
  }
  // Turning text into minutes and back must carry over the month: one minute after 23:59 on a leap
  // day is 1 March.
  EXPECT_EQ(wallMinuteText(*wallMinutes("2028-02-29T23:59") + 1), "2028-03-01T00:00");
}

TEST(HireDays, TheHourMeterChargeNeverBelowTheLeastHoursADay) {
  HireRates rates;
  rates.byHours = true;
  rates.hourMinor = 1000;
  rates.minHoursPerDay = 8;
  struct Case {
    std::int64_t runTenths, days;
    std::int64_t amount;
    const char* text;
  };
  // The charge is for the greater of the hours run and days times the least hours. In the first
  // case 250 tenths is 25 h, below 4 x 8 = 32 h, so 32 h at 1000 gives 32000; in the second 40 h
  // passes 32 h and is charged as run.
  const Case cases[] = {
      {250, 4, 32000, "32 h, the minimum for 4 days"},
      {400, 4, 40000, "40 h on the meter"},
      {50, 1, 8000, "8 h, the minimum for 1 day"},
  };
  for (const Case& c : cases) {
    const PricedHire h = hourMeterCharge(c.runTenths, c.days, rates);
    EXPECT_TRUE(h.priced);
    EXPECT_EQ(h.amountMinor, c.amount);
    EXPECT_EQ(h.text, c.text);
  }
  rates.minHoursPerDay.reset();
  rates.hourMinor = 333;
  // 12.5 h at 333 is 4162.5, and the half is rounded up. With no least hours set, the meter alone
  // decides.
  EXPECT_EQ(hourMeterCharge(125, 1, rates).amountMinor, 4163);
  EXPECT_EQ(hourMeterCharge(125, 1, rates).text, "12.5 h on the meter");
  rates.hourMinor.reset();
  // A missing hour rate leaves the hire unpriced rather than priced at zero.
  EXPECT_FALSE(hourMeterCharge(125, 1, rates).priced);
}

class HireChargesTest : public PlantTest {
 protected:
  // The fixed present moment for previews and readings. It makes 4 March the last day that has
  // ended, and 5 March still running.
  const std::string now = "2026-03-05T10:00";

  void SetUp() override {
    PlantTest::SetUp();
    db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Mutare Builders')");
    // This customer belongs to another business, so that a test can show it is not found from the
    // scope in use.
    db().run("INSERT INTO customer (id, business_id, name) VALUES ('c2', 'other', 'Elsewhere Ltd')");
  }

  // A week costs as much as 5 days, so 6 odd days are dearer than a further week. The invoice
  // tests rely on that.
  Equipment tubes() {
    EquipmentInput in = counted("TB-01", "Props", 40);
    in.dayRateMinor = Typed::of(10000);
    in.weekRateMinor = Typed::of(50000);
    in.monthRateMinor = Typed::of(160000);
    in.replacementMinor = Typed::of(125000);
    return add(in);
  }
  Equipment meterMachine(std::int64_t meter) {
    EquipmentInput in = machine("EX-01", "Excavator, 20 t");
    in.hoursTenths = Typed::of(meter);
    in.chargeByHours = true;
    in.hourRateMinor = Typed::of(4500);
    in.minHoursPerDay = Typed::of(8);
    return add(in);
  }
  // Sends the lines out to customer c1. The tests then refer to the first line as the id with "-1"
  // added, such as "d1-1".
  void hire(const std::string& id, const std::string& outAt, const std::vector<Out>& lines,
            std::int64_t transport = 0) {
    dispatch(id, "DN-" + id, "customer", outAt, std::string("2026-03-31"), lines, std::string("c1"));
    db().run("UPDATE dispatch_note SET transport_minor = ?2 WHERE id = ?1", {id, transport});
  }
  // Writes the return rows straight to the tables, so none of the checks made when a return is
  // recorded apply here. The return's id doubles as its number, and hours left out are stored as
  // null, not zero.
  void back(const std::string& rn, const std::string& dispatchId, const std::string& backAt,
            const std::string& lineId, std::int64_t qty, OptInt hoursIn = std::nullopt, std::int64_t damage = 0,
            std::int64_t transport = 0) {
    db().run(
        "INSERT INTO return_note (id, business_id, number, dispatch_id, back_at, transport_minor) "
        "VALUES (?1, 'biz', ?1, ?2, ?3, ?4)",
        {rn, dispatchId, backAt, transport});
    // The return line takes its equipment from the dispatch line, so that line must exist before
    // this is called.
    const auto e = db().queryOne("SELECT equipment_id FROM dispatch_line WHERE id = ?1", {lineId});
    db().run(
        "INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty, hours_in_tenths, damage_minor, "
        "fuel_minor, condition) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 'bent')",
        {rn + "-1", rn, lineId, e->text("equipment_id"), qty, hoursIn ? data::Value(*hoursIn) : data::null(),
         damage});
  }
  // Stands in for an invoice already issued. Its lines point back through source_id, the hire to
  // the dispatch line and the delivery to the dispatch note, which lets a later preview tell what
  // has been charged.
  void invoiced(const std::string& id, const std::string& dispatchId, std::int64_t number, const std::string& kind,
                const std::string& toAt, const std::string& lineId, std::int64_t hireMinor) {
    db().run("INSERT INTO hire_invoice (id, business_id, dispatch_id, number, kind, to_at) VALUES (?1, 'biz', ?2, ?3, "
             "?4, ?5)",
             {id, dispatchId, number, kind, toAt});
    db().run("INSERT INTO hire_invoice_line (id, invoice_id, kind, source_id, description, amount_minor) VALUES "
             "(?1, ?2, 'hire', ?3, 'Hire', ?4)",
             {id + "-1", id, lineId, hireMinor});
    db().run("INSERT INTO hire_invoice_line (id, invoice_id, kind, source_id, description, amount_minor) VALUES "
             "(?1, ?2, 'transport', ?3, 'Delivery', 5000)",
             {id + "-2", id, dispatchId});
  }
  // A missing preview is recorded as a failure, but an empty build is returned so that the calling
  // test can carry on.
  HireInvoiceBuild preview(const std::string& dispatchId, const std::string& day) {
    auto b = hirePreview(db(), scope, dispatchId, day, now);
    EXPECT_TRUE(b.has_value());
    return b.value_or(HireInvoiceBuild{});
  }
  // The spaces around the note are there to be trimmed. fromPhone adds an origin with a reference
  // by which the reading can be found again.
  WriteResult read(const std::string& lineId, const std::string& at, std::int64_t tenths, bool fromPhone = false) {
    MeterReadingInput in;
    in.readAt = at;
    in.hoursTenths = Typed::of(tenths);
    in.notes = std::string("  Read by Tendai ");
    if (fromPhone) in.phone = PhoneOrigin{"Site phone 1", std::string("ph-ref-1"), {}, {}, {}, {}};
    return db().transaction(
        [&](data::DbHandle& tx) { return recordMeterReading(tx, scope, lineId, in, now); });
  }
};

TEST_F(HireChargesTest, PartOfALineBackEarlyIsPricedOnItsOwnAndTheRestToTheMonthEnd) {
  const Equipment t = tubes();
  hire("d1", "2026-01-31T08:00", {{t.id, 20}}, 5000);
  back("RN-1", "d1", "2026-02-04T08:00", "d1-1", 5, std::nullopt, 2500);

  const HireInvoiceBuild b = preview("d1", "2026-02-10");
  EXPECT_EQ(b.kind, "interim");
  // Invoicing to a day means up to the midnight that ends it, so 10 February becomes the 11th at
  // 00:00.
  EXPECT_EQ(b.toAt.value_or(""), "2026-02-11T00:00");
  ASSERT_EQ(b.lines.size(), 1u);
  EXPECT_EQ(b.lines[0].back, 5);
  EXPECT_EQ(b.lines[0].stillOut, 15);
  EXPECT_EQ(b.lines[0].hire.days, 10);
  EXPECT_EQ(b.lines[0].hire.text, "5 for 4 days; 15 for 1 week, 3 days");
  ASSERT_EQ(b.charges.size(), 3u);
  EXPECT_EQ(b.charges[0].description, "Hire of TB-01, Props: 5 for 4 days; 15 for 1 week, 3 days");
  // Five came back after 4 days, at 40000 each. The other 15 have been out 10 days and 16 hours,
  // and the part day is dropped while they are still out: a week and 3 days is 50000 + 30000 =
  // 80000 each.
  EXPECT_EQ(b.charges[0].amountMinor, 5 * 40000 + 15 * 80000);
  EXPECT_EQ(b.charges[1].description, "Delivery, DN-d1");
  EXPECT_EQ(b.charges[2].description, "Damage to TB-01: bent, RN-1");
  EXPECT_EQ(b.charges[2].kind, "damage");
  EXPECT_EQ(b.netMinor, 1400000 + 5000 + 2500);
}

TEST_F(HireChargesTest, ALaterInvoiceChargesOnlyTheRiseAndNothingWhenTheHireFell) {
  const Equipment t = tubes();
  hire("d1", "2026-01-31T08:00", {{t.id, 20}}, 5000);
  back("RN-1", "d1", "2026-02-04T08:00", "d1-1", 5);
  db().run("UPDATE return_line SET damage_minor = 0");
  invoiced("i1", "d1", 1, "interim", "2026-02-11T00:00", "d1-1", 1400000);

  // The earlier invoice ran to the same midnight, so no new time is left to charge.
  EXPECT_EQ(preview("d1", "2026-02-10").unpriced,
            std::vector<std::string>{"It is already invoiced to 2026-02-11 00:00."});
  HireInvoiceBuild b = preview("d1", "2026-02-13");
  // The delivery was on the first invoice and is not charged again, so only the hire line remains.
  ASSERT_EQ(b.charges.size(), 1u);
  // 15 out for 13 whole days now, cheaper as 2 weeks.
  EXPECT_EQ(b.charges[0].amountMinor, 5 * 40000 + 15 * 100000 - 1400000);
  EXPECT_EQ(b.charges[0].hireToDateMinor, 5 * 40000 + 15 * 100000);
  EXPECT_EQ(b.charges[0].description,
            "Hire of TB-01, Props: 5 for 4 days; 15 for 2 weeks, to date, less invoiced before");

  // Sundays free given afterwards: 02-01 and 02-08 come off, and the hire to date falls.
  ASSERT_TRUE(db().transaction([&](data::DbHandle& tx) { return saveHireTerms(tx, scope, "c1", true); }).ok);
  // With Sundays free, the 5 are charged 3 days and the 15 are charged 9, a week and 2 days:
  // 150000 + 1050000 = 1200000. That is 200000 below what was invoiced, so a note says so and no
  // negative charge is made.
  b = preview("d1", "2026-02-11");
  EXPECT_TRUE(b.charges.empty());
  EXPECT_EQ(b.notes, std::vector<std::string>{"TB-01: invoiced 2,000.00 more than its hire to date now works out at; "
                                              "nothing more is charged for it."});
  EXPECT_EQ(db().transaction([&](data::DbHandle& tx) { return saveHireTerms(tx, scope, "c2", true); }).error,
            "That customer could no longer be found.");
}

TEST_F(HireChargesTest, TheNextInvoiceRunsToADayThatHasEndedOrToWhenEverythingCameBack) {
  const Equipment t = tubes();
  hire("d1", "2026-03-01T08:00", {{t.id, 4}});
  EXPECT_EQ(preview("d1", "2026-03-05").unpriced, std::vector<std::string>{"That day has not ended yet."});
  EXPECT_FALSE(preview("d1", "2026-03-05").toAt.has_value());
  EXPECT_EQ(preview("d1", "2026-02-28").unpriced, std::vector<std::string>{"Nothing has run on it by then."});
  EXPECT_EQ(preview("d1", "5 March").unpriced, std::vector<std::string>{"Give the date to invoice to."});

  // From 08:00 on the 1st to 09:30 on the 3rd is 2 days and 90 minutes, past the hour's grace, so
  // 3 days are charged.
  back("RN-1", "d1", "2026-03-03T09:30", "d1-1", 3);
  // The one lost makes up the 4 with the 3 returned. Nothing is still out, which is what turns the
  // next invoice into the final one.
  db().run("INSERT INTO equipment_loss (id, business_id, equipment_id, dispatch_line_id, qty, on_date) VALUES "
           "('x1', 'biz', ?1, 'd1-1', 1, '2026-03-02')",
           {t.id});
  db().run("UPDATE return_line SET damage_minor = 0");
  const HireInvoiceBuild b = preview("d1", "2026-03-04");
  EXPECT_EQ(b.kind, "final");
  // Once all is accounted for, the invoice stops at the last return, not at the end of the day
  // asked for.
  EXPECT_EQ(b.toAt.value_or(""), "2026-03-03T09:30");
  EXPECT_EQ(b.lines[0].hire.text, "3 for 3 days; 1 for 2 days");
  ASSERT_EQ(b.charges.size(), 2u);
  EXPECT_EQ(b.charges[1].description, "1 TB-01 not returned, at 1,250.00 each");
  EXPECT_EQ(b.charges[1].amountMinor, 125000);
  auto d = HireService(db()).noteData("biz", "d1");
  EXPECT_EQ(settledAt(*d).value_or(""), "2026-03-03T09:30");
  // No day needs to be given when everything has been settled; d2 below is refused for the same
  // call because its tube is still out.
  EXPECT_FALSE(prepareHireInvoice(*d, std::nullopt, false, now).refusal.has_value());

  // It is the kind "final" that closes the note, not the amount, which is only 1 here.
  invoiced("i1", "d1", 1, "final", "2026-03-03T09:30", "d1-1", 1);
  EXPECT_EQ(preview("d1", "2026-03-04").unpriced, std::vector<std::string>{"Its final invoice has been issued."});

  hire("d2", "2026-03-01T08:00", {{t.id, 1}});
  d = HireService(db()).noteData("biz", "d2");
  EXPECT_EQ(*prepareHireInvoice(*d, std::nullopt, false, now).refusal,
            "Some of it is still out. Invoice it at a month end, or when everything is back.");
  // Only a note to a customer has a hire to preview. One sent elsewhere gives no result at all,
  // the same as an unknown id.
  dispatch("d3", "DN-d3", "other", "2026-03-01T08:00", std::nullopt, {{t.id, 1}});
  EXPECT_FALSE(hirePreview(db(), scope, "d3", "2026-03-04", now).has_value());
  EXPECT_FALSE(hirePreview(db(), scope, "gone", "2026-03-04", now).has_value());
}

TEST_F(HireChargesTest, AMachineByTheMeterIsPricedFromItsReadingsAndItsMeterIn) {
  const Equipment ex = meterMachine(64000);
  DispatchInput in;
  in.destKind = "customer";
  in.customerId = std::string("c1");
  in.outAt = "2026-03-01T08:00";
  in.dueBackOn = std::string("2026-03-20");
  in.lines.push_back({ex.id, Typed::of(1), Typed::none(), std::nullopt, std::nullopt});
  // The note goes through createDispatch here, so the line's id is not known beforehand and is
  // looked up below.
  const NoteResult out = db().transaction([&](data::DbHandle& tx) { return createDispatch(tx, scope, in); });
  ASSERT_TRUE(out.ok) << out.error;
  const std::string lineId = db().queryOne("SELECT id FROM dispatch_line WHERE dispatch_id = ?1", {out.id})->text("id");

  HireInvoiceBuild b = preview(out.id, "2026-03-03");
  EXPECT_EQ(b.unpriced, std::vector<std::string>{"EX-01: Charged by the hour meter: read its meter on the Hire screen "
                                                 "to invoice it before it comes back."});
  EXPECT_TRUE(b.charges.empty());

  ASSERT_TRUE(read(lineId, "2026-03-04T07:00", 64600).ok);
  // The reading was taken on the 4th, after the midnight this invoice runs to, so it cannot price
  // it.
  EXPECT_FALSE(preview(out.id, "2026-03-03").unpriced.empty());
  b = preview(out.id, "2026-03-04");
  ASSERT_EQ(b.charges.size(), 1u);
  // 3 whole days out; 60 h run passes the least of 24 h.
  EXPECT_EQ(b.charges[0].description, "Hire of EX-01, Excavator, 20 t: 60 h on the meter");
  // The meter ran from 64000 to 64600, which is 600 tenths or 60 h, at 4500 an hour.
  EXPECT_EQ(b.charges[0].amountMinor, 600 * 4500 / 10);
  EXPECT_EQ(b.lines[0].lastReading->hoursTenths, 64600);
  // Recording a reading also moves the machine's own meter forward.
  EXPECT_EQ(equipment.get(ex.id)->hoursTenths, 64600);

  back("RN-1", out.id, "2026-03-05T08:00", lineId, 1, 64700);
  db().run("UPDATE return_line SET damage_minor = 0");
  // The 5th has not ended yet, but the machine is back, so the preview runs to its return. The
  // meter in, 64700, takes the place of the last reading and gives 70 h.
  b = preview(out.id, "2026-03-05");
  EXPECT_EQ(b.kind, "final");
  ASSERT_EQ(b.charges.size(), 1u);
  // Back after 4 days, whose least of 32 h the 70 h run passes.
  EXPECT_EQ(b.charges[0].description, "Hire of EX-01, Excavator, 20 t: 70 h on the meter");
}

TEST_F(HireChargesTest, AReadingOnlyGoesForwardAndIsTakenNotExpected) {
  const Equipment ex = meterMachine(64000);
  hire("d1", "2026-03-01T08:00", {{ex.id, 1}});
  // The update has no condition, so it must run while d1-1 is the only line. Later it would also
  // give the dozer on d3 a meter out, and the refusal for hours not read would not appear.
  db().run("UPDATE dispatch_line SET hours_out_tenths = 64000");
  const Equipment t = tubes();
  hire("d2", "2026-03-01T08:00", {{t.id, 2}});
  EquipmentInput plain = machine("DZ-01", "Dozer");
  const Equipment dz = add(plain);
  hire("d3", "2026-03-01T08:00", {{dz.id, 1}});

  ASSERT_TRUE(read("d1-1", "2026-03-03T07:00", 64600).ok);
  struct Case {
    const char* line;
    const char* at;
    std::int64_t tenths;
    bool phone;
    const char* error;
  };
  // The first case is refused because 64500 is below the 64600 just recorded. The two future times
  // differ by source: at 10:00, 10:01 is already too late without a phone, while a phone gets a
  // few minutes' allowance, with 10:11 refused here and 10:09 accepted below.
  const Case cases[] = {
      {"d1-1", "2026-03-04T07:00", 64500, false, "The meter read 6,460 h before, and only goes forward."},
      {"d1-1", "2026-03-05T10:11", 64700, true, "A reading is taken, not expected: that time has not come yet."},
      {"d1-1", "2026-03-05T10:01", 64700, false, "A reading is taken, not expected: that time has not come yet."},
      {"d1-1", "2026-02-28T10:00", 64700, false, "Give the date and time it was read, after it went out."},
      {"d1-1", "tomorrow", 64700, false, "Give the date and time it was read, after it went out."},
      {"d2-1", "2026-03-04T07:00", 10, false, "Only a machine has an hour meter."},
      {"d3-1", "2026-03-04T07:00", 10, false,
       "Its hours were not read when it went out, so the hours run cannot be worked. Charge it by time instead."},
      {"nope", "2026-03-04T07:00", 10, false, "That machine is not out on a note."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.line, c.at, c.tenths, c.phone).error, c.error) << c.line << " " << c.at;
  }
  // Only the reading accepted before the table is stored; a refused one leaves no row.
  EXPECT_EQ(db().queryOne("SELECT COUNT(*) AS n FROM equipment_reading")->integer("n"), 1);

  const WriteResult phone = read("d1-1", "2026-03-05T10:09", 64700, true);
  ASSERT_TRUE(phone.ok) << phone.error;
  const auto row = db().queryOne("SELECT notes, from_phone, phone_ref FROM equipment_reading WHERE id = ?1", {phone.id});
  EXPECT_EQ(row->text("notes"), "Read by Tendai");
  EXPECT_EQ(row->text("from_phone"), "Site phone 1");
  EXPECT_EQ(equipment.byPhoneRef("biz", "ph-ref-1")->kind, "reading");

  back("RN-1", "d1", "2026-03-05T08:00", "d1-1", 1, 64800);
  // Once the line is back its meter is closed, even to a later time and a higher figure that would
  // otherwise pass.
  EXPECT_EQ(read("d1-1", "2026-03-05T09:00", 64900).error, "It is back: its hours were read on the return note.");
}

}  // namespace
}  // namespace kestro::plant
