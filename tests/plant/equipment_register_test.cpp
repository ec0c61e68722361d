/*
 * Checks the equipment register, from reading typed and scanned text through saving, servicing and
 * retiring items to alerts and printed labels. The plain TEST cases call functions on values built
 * in memory, while the TEST_F cases go through PlantTest, which supplies the database, the scope
 * and helpers such as add, save, dispatch and giveBack. A test changes rows through these or
 * direct SQL, then calls reg() for a register to compare, and calls it again after a further
 * change. Hour meters are held as whole tenths of an hour, so 64120 means 6,412 h, while service
 * intervals are whole hours.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/plant/equipment.h"
#include "app/plant/equipment_labels.h"
#include "app/plant/equipment_writes.h"
#include "tests/plant/plant_fixture.h"

namespace kestro::plant {
namespace {

using testing::PlantTest;

TEST(PlantText, HoursAndLabelsReadBackAsTyped) {
  // Readings become whole tenths, so "1,234.5" gives 12345 and no floating point is involved. More
  // than one decimal, a sign, trailing letters or a missing whole part gives nullopt rather than a
  // rounded or partial number. Zero is a real reading and must stay distinct from nullopt.
  const std::pair<const char*, OptInt> typed[] = {
      {"1,234.5", 12345}, {" 6412 ", 64120}, {"6,412.0", 64120}, {"0", 0},
      {"6.41", std::nullopt}, {"-3", std::nullopt}, {"", std::nullopt}, {"12a", std::nullopt}, {".5", std::nullopt},
  };
  for (const auto& [text, tenths] : typed) EXPECT_EQ(parseTenths(text), tenths) << text;
  // A whole number of hours drops its decimal: 64120 prints as 6,412 and 64125 as 6,412.5. A
  // missing reading prints as empty text, not as 0.
  EXPECT_EQ(formatTenths(64120), "6,412");
  EXPECT_EQ(formatTenths(64125), "6,412.5");
  EXPECT_EQ(formatTenths(std::nullopt), "");
  // A scan may carry the EQ: prefix that labelText puts on a label, or just the bare number typed
  // by hand. Both must end as the same upper-case fleet number, whatever the spacing or case.
  EXPECT_EQ(fleetNoFromScan("  eq: sc-tube "), "SC-TUBE");
  EXPECT_EQ(fleetNoFromScan("EQ:EX-01"), "EX-01");
  EXPECT_EQ(fleetNoFromScan("ex-01"), "EX-01");
  EXPECT_EQ(labelText("EX-01"), "EQ:EX-01");
  EXPECT_TRUE(isIsoMinute("2026-03-05T07:30"));
  EXPECT_FALSE(isIsoMinute("2026-03-05 07:30"));
  EXPECT_FALSE(isIsoMinute("2026-03-05T07:3x"));
  // Local time is two hours ahead of UTC here, so 05:07Z becomes 07:07, cut to the minute in the
  // form isIsoMinute accepts.
  EXPECT_EQ(localMinuteText(*base::instantMillis("2026-03-05T05:07:00.000Z")), "2026-03-05T07:07");
}

TEST(ServiceState, WarnsInTheLastTenthOfTheInterval) {
  struct Case {
    std::int64_t meter;
    const char* tone;
    const char* text;
    std::int64_t left;
  };
  // The last service at 62000 plus 250 h, which is 2500 tenths, puts the next one at 64500. At
  // 64120 there are 380 tenths left, more than a tenth of the interval (250), so the tone is ok.
  // At 64300 there are 200 left, which warns. Exactly 0 left is still a warning, and only a
  // negative remainder turns bad.
  const Case cases[] = {
      {64120, "ok", "38 h to go", 380},
      {64300, "warn", "service due in 20 h", 200},
      {64500, "warn", "service due in 0 h", 0},
      {66000, "bad", "150 h past its service", -1500},
  };
  Equipment e;
  e.serviceEveryHours = 250;
  e.lastServiceTenths = 62000;
  for (const Case& c : cases) {
    e.hoursTenths = c.meter;
    const auto s = serviceDue(e);
    // Stops the test here if there is no result, because the next lines dereference it.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tone, c.tone) << c.meter;
    EXPECT_EQ(s->text, c.text) << c.meter;
    EXPECT_EQ(s->tenthsLeft, c.left) << c.meter;
  }
  // Without a meter reading there is nothing to count from, so no service state is given even
  // though an interval and a last service are set.
  e.hoursTenths = std::nullopt;
  EXPECT_FALSE(serviceDue(e));
}

TEST_F(PlantTest, ACountedItemFullyOutTakesTheStateOfItsFirstLine) {
  const Equipment tubes = add(counted("SC-TUBE", "Scaffold tube", 400));
  db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Mambo Builders')");
  // 150 on d1 and 250 on d2 add up to the 400 owned, which leaves none in the yard. The two notes
  // go to different kinds of place, so the single state shown has to come from one of them: the
  // earlier, d1, a customer hire.
  dispatch("d1", "DN-000001", "customer", "2026-03-01T08:00", std::string("2026-03-20"), {{tubes.id, 150}},
           std::string("c1"));
  dispatch("d2", "DN-000002", "contract", "2026-03-02T08:00", std::string("2026-03-20"), {{tubes.id, 250}});
  auto v = reg();
  const EquipmentRow& row = rowOf(v, "SC-TUBE");
  EXPECT_EQ(row.where.inYard, 0);
  EXPECT_EQ(row.where.state, "hire");
  EXPECT_EQ(row.where.out.size(), 2u);
  EXPECT_EQ(v.counts.yard, 0);
  EXPECT_EQ(v.counts.hire, 1);
  EXPECT_EQ(v.destinations.size(), 2u);
  // Destinations are keyed by note id. A customer note shows the customer's name and the contract
  // note shows the fixed text.
  for (const auto& [note, name] : v.destinations) EXPECT_EQ(name, note == "d1" ? "Mambo Builders" : "our own site");

  // Lines are addressed as note id, dash and position, so d2-1 is the first line of d2. One tube
  // back is enough to make the whole item count as in the yard again.
  giveBack("d2-1", tubes.id, 1);
  // The register is a snapshot, so it is read again after the return. The row reference taken
  // above belongs to the earlier one and must not be used past this point.
  v = reg();
  EXPECT_EQ(rowOf(v, "SC-TUBE").where.inYard, 1);
  EXPECT_EQ(rowOf(v, "SC-TUBE").where.state, "yard");
  EXPECT_EQ(v.counts.yard, 1);
}

TEST_F(PlantTest, SavingChecksTheFormInOrderAndCleansWhatItKeeps) {
  db().run("INSERT INTO fixed_asset (id, business_id, description, cost_minor, acquired_on) "
           "VALUES ('fa1', 'biz', 'Excavator', 9000000, '2025-01-01')");
  db().run("INSERT INTO supplier (id, business_id, name) VALUES ('s1', 'biz', 'Plant Co')");
  // Typed in lower case with spaces around it, to show that the fleet number is trimmed and
  // upper-cased before it is stored.
  EquipmentInput first = machine(" ex-01 ", "Excavator, 20 t");
  first.fixedAssetId = "fa1";
  first.hoursTenths = Typed::of(64120);
  first.serviceEveryHours = Typed::of(250);
  const Equipment ex = add(first);
  EXPECT_EQ(ex.fleetNo, "EX-01");
  // The form gives no last service, so the count starts at the meter reading on the day the item
  // is added.
  EXPECT_EQ(ex.lastServiceTenths, 64120);
  EXPECT_EQ(ex.homeBranchId, "branch");
  EXPECT_EQ(ex.createdBy, "owner");

  struct Case {
    const char* what;
    std::function<void(EquipmentInput&)> change;
    const char* refusal;
  };
  // Each change starts from a form that would otherwise pass and breaks it in one respect, with
  // any other fields set only to get past earlier checks. For example, a counted item with a meter
  // is given a quantity of 5, or it would be refused for having no count. The later cases lean on
  // EX-01 and asset fa1 saved above.
  const Case cases[] = {
      {"empty fleet", [](EquipmentInput& in) { in.fleetNo = "  "; }, "Give it a fleet number, such as EX-01."},
      {"underscore", [](EquipmentInput& in) { in.fleetNo = "EX_01"; },
       "A fleet number is letters, numbers and dashes, up to 24 of them: EX-01, SC-TUBE."},
      {"25 characters", [](EquipmentInput& in) { in.fleetNo = std::string(25, 'A'); },
       "A fleet number is letters, numbers and dashes, up to 24 of them: EX-01, SC-TUBE."},
      {"no name", [](EquipmentInput& in) { in.name = " "; }, "Say what it is: Excavator, 20 t."},
      {"kind", [](EquipmentInput& in) { in.kind = "bulk"; }, "Choose one machine, or a counted item."},
      {"none counted",
       [](EquipmentInput& in) {
         in.kind = "counted";
         in.qtyOwned = Typed::of(0);
       },
       "Say how many there are."},
      {"year", [](EquipmentInput& in) { in.year = Typed::of(1949); }, "The year it was made, such as 2018."},
      {"rate fraction", [](EquipmentInput& in) { in.dayRateMinor = Typed::bad(); },
       "A rate is an amount such as 620.00, or left empty."},
      {"minimum hire", [](EquipmentInput& in) { in.minHireDays = Typed::of(-1); },
       "The minimum hire is a whole number of days."},
      {"replacement", [](EquipmentInput& in) { in.replacementMinor = Typed::of(-1); },
       "An amount such as 25.00, or left empty."},
      {"least hours", [](EquipmentInput& in) { in.minHoursPerDay = Typed::bad(); },
       "The minimum hours a day is a whole number."},
      {"by meter without an hour rate", [](EquipmentInput& in) { in.chargeByHours = true; },
       "Only a machine with an hour rate is charged by the hour meter."},
      {"interval", [](EquipmentInput& in) { in.serviceEveryHours = Typed::of(0); },
       "Service every so many hours, such as 250."},
      {"meter", [](EquipmentInput& in) { in.hoursTenths = Typed::bad(); }, "The hour meter reading, such as 6,412."},
      {"counted with a meter",
       [](EquipmentInput& in) {
         in.kind = "counted";
         in.qtyOwned = Typed::of(5);
         in.hoursTenths = Typed::of(10);
       },
       "Counted items have no hour meter."},
      {"hired in without a supplier", [](EquipmentInput& in) { in.owned = false; },
       "Hired in: say who it is hired from. Add them under Suppliers first."},
      {"hired in without a day",
       [](EquipmentInput& in) {
         in.owned = false;
         in.supplierId = "s1";
       },
       "Hired in: give the date it came on hire."},
      {"off hire before on hire",
       [](EquipmentInput& in) {
         in.owned = false;
         in.supplierId = "s1";
         in.onHireOn = "2026-03-05";
         in.offHireDueOn = "2026-03-04";
       },
       "It goes off hire after it came on hire."},
      {"hired in with an asset",
       [](EquipmentInput& in) {
         in.owned = false;
         in.supplierId = "s1";
         in.onHireOn = "2026-03-05";
         in.fixedAssetId = "fa1";
       },
       "A hired-in machine is not ours, so it is not in the fixed asset register."},
      {"fleet taken", [](EquipmentInput& in) { in.fleetNo = "ex-01"; },
       "EX-01 is already the fleet number of Excavator, 20 t."},
      {"asset gone", [](EquipmentInput& in) { in.fixedAssetId = "nope"; }, "That fixed asset could no longer be found."},
      {"asset taken", [](EquipmentInput& in) { in.fixedAssetId = "fa1"; }, "That fixed asset is already EX-01."},
      {"item gone", [](EquipmentInput& in) { in.id = "nope"; }, "That equipment could no longer be found."},
  };
  for (const Case& c : cases) {
    EquipmentInput in = machine("EX-02", "Excavator, 30 t");
    c.change(in);
    const WriteResult r = save(in);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error, c.refusal) << c.what;
  }
  // EX-01 is still the only item, so no refused save left a row behind.
  EXPECT_EQ(equipment.list("biz").size(), 1u);
}

TEST_F(PlantTest, ChangingAnItemKeepsWhatTheFormLeavesOutAndRefusesAStaleForm) {
  EquipmentInput in = machine("EX-01", "Excavator, 20 t");
  in.hoursTenths = Typed::of(64120);
  in.dayRateMinor = Typed::of(62000);
  in.replacementMinor = Typed::of(9000000);
  const Equipment ex = add(in);

  // Setting the id and version turns the same form into a change. The version must match the
  // stored one, which is how a form opened before someone else's save is caught.
  in.id = ex.id;
  in.version = ex.version;
  // 6,400 h is below the stored 6,412 h. The refusal leaves the stored version alone, which is why
  // the same form can be saved further down.
  in.hoursTenths = Typed::of(64000);
  EXPECT_EQ(save(in).error,
            "An hour meter only goes forward. A new meter is a note on the item, with the old reading kept.");

  // Empty fields do not all mean the same. An empty day rate clears the stored rate, while an
  // empty meter or replacement value leaves the stored one as it was.
  in.hoursTenths = Typed::none();
  in.dayRateMinor = Typed::none();
  in.replacementMinor = Typed::none();
  ASSERT_TRUE(save(in).ok);
  const Equipment after = *equipment.get(ex.id);
  EXPECT_EQ(after.hoursTenths, 64120);
  EXPECT_EQ(after.dayRateMinor, std::nullopt);
  EXPECT_EQ(after.replacementMinor, 9000000);
  EXPECT_EQ(after.version, 2);

  // The form still carries the version from before the last save, so it is now stale and its new
  // name must not reach the row.
  in.name = "Opened before the last save";
  EXPECT_EQ(save(in).error, "Someone else changed it since it was opened. Open it again.");
  EXPECT_EQ(equipment.get(ex.id)->name, "Excavator, 20 t");

  dispatch("d1", "DN-000001", "repair", "2026-03-01T08:00", std::nullopt, {{ex.id, 1}});
  // Brings the form up to date, so that the refusal comes from the change of kind and not from the
  // version. The quantity is filled in because a counted item needs one.
  in.version = after.version;
  in.name = "Excavator, 20 t";
  in.kind = "counted";
  in.qtyOwned = Typed::of(1);
  EXPECT_EQ(save(in).error, "It has been out on a note, so it stays the kind it was.");
}

TEST_F(PlantTest, ACountedItemCannotOwnFewerThanAreOut) {
  const Equipment tubes = add(counted("SC-TUBE", "Scaffold tube", 400));
  dispatch("d1", "DN-000001", "contract", "2026-03-01T08:00", std::string("2026-03-20"), {{tubes.id, 150}});
  // One fewer than the 150 that are out. Owning exactly 150 is allowed and would leave none in the
  // yard, so the limit is the quantity out itself.
  EquipmentInput in = counted("SC-TUBE", "Scaffold tube", 149);
  in.id = tubes.id;
  in.version = tubes.version;
  EXPECT_EQ(save(in).error,
            "150 are out on notes, so there cannot be fewer than 150. Record their return or write them off first.");
  in.qtyOwned = Typed::of(150);
  EXPECT_TRUE(save(in).ok);
}

TEST_F(PlantTest, AServiceStartsTheCountAgainFromItsMeter) {
  EquipmentInput in = machine("EX-01", "Excavator, 20 t");
  in.hoursTenths = Typed::of(66000);
  in.serviceEveryHours = Typed::of(250);
  const Equipment ex = add(in);
  // Runs each service in its own transaction, as recordEquipmentService works on the handle it is
  // given.
  auto service = [&](const Typed& meter) {
    return db().transaction([&](data::DbHandle& tx) {
      return recordEquipmentService(tx, scope, ex.id, "2026-03-05", meter, std::string(" oil "));
    });
  };
  // 65990 is 6,599 h, one hour below the stored 6,600 h.
  EXPECT_EQ(service(Typed::of(65990)).error, "The meter read 6,600 h already; a service reading cannot be below it.");
  EXPECT_EQ(db().transaction([&](data::DbHandle& tx) {
              return recordEquipmentService(tx, scope, ex.id, "5 March", Typed::none(), std::nullopt);
            }).error,
            "Give the date of the service.");
  // With no reading given, the service takes the item's current meter, 66000. The next is then due
  // at 68500, so the full 250 h are left.
  ASSERT_TRUE(service(Typed::none()).ok);
  const Equipment after = *equipment.get(ex.id);
  EXPECT_EQ(after.lastServiceTenths, 66000);
  EXPECT_EQ(after.lastServiceOn, "2026-03-05");
  // The count must hold before the entry is indexed, so a failure stops the test instead of
  // reading past the end.
  ASSERT_EQ(equipment.services(ex.id).size(), 1u);
  EXPECT_EQ(equipment.services(ex.id)[0].notes, "oil");
  EXPECT_EQ(equipment.services(ex.id)[0].hoursTenths, 66000);
  EXPECT_EQ(serviceDue(after)->text, "250 h to go");
}

TEST_F(PlantTest, RetiringWaitsForWhatIsOutAndBookedAhead) {
  const Equipment ex = add(machine("EX-01", "Excavator, 20 t"));
  auto retire = [&](const std::string& day) {
    return db().transaction([&](data::DbHandle& tx) {
      return retireEquipment(tx, scope, ex.id, day, std::string(" Sold to Example Buyer "));
    });
  };
  // The booking's last day is 10 March. Retiring on that day is refused, while the 11th goes
  // through at the end although this test never cancels the booking.
  db().run("INSERT INTO equipment_booking (id, business_id, equipment_id, qty, from_on, to_on, dest_kind, status) "
           "VALUES ('b1', 'biz', ?1, 1, '2026-03-08', '2026-03-10', 'other', 'booked')",
           {ex.id});
  EXPECT_EQ(retire("2026-03-10").error, "It is booked ahead. Cancel the bookings first.");
  dispatch("d1", "DN-000001", "other", "2026-03-01T08:00", std::string("2026-03-06"), {{ex.id, 1}});
  // The day is past the booking, so only the line still out can cause this refusal.
  EXPECT_EQ(retire("2026-03-11").error, "Some of it is still out on a note. Record its return first.");
  giveBack("d1-1", ex.id, 1);
  EXPECT_EQ(retire("not a day").error, "Give the date.");
  ASSERT_TRUE(retire("2026-03-11").ok);
  const Equipment after = *equipment.get(ex.id);
  EXPECT_TRUE(after.retired());
  // The reason is trimmed and kept in the notes behind the day of retiring. The item is owned, so
  // no off-hire date is set.
  EXPECT_EQ(after.notes, "2026-03-11: Sold to Example Buyer");
  EXPECT_EQ(after.offHiredOn, std::nullopt);
  EXPECT_EQ(retire("2026-03-12").error, "It is already out of the register.");
  EXPECT_EQ(rowOf(reg(), "EX-01").where.state, "retired");
}

TEST_F(PlantTest, AlertsNameWhatIsLateServiceDueAndPlantGoingBack) {
  db().run("INSERT INTO supplier (id, business_id, name) VALUES ('s1', 'biz', 'Plant Co')");
  auto hiredIn = [&](const std::string& fleet, const std::string& due) {
    EquipmentInput in = machine(fleet, "Roller");
    in.owned = false;
    in.supplierId = "s1";
    in.onHireOn = "2026-02-01";
    in.offHireDueOn = due;
    return add(in);
  };
  // The tubes due on 3 March are reported 2 days overdue, so today is 5 March. HR-03, due in three
  // days, gets a warning, while HR-04, due in four, gets none.
  hiredIn("HR-03", "2026-03-08");
  hiredIn("HR-04", "2026-03-09");
  const Equipment late = hiredIn("HR-PAST", "2026-03-04");
  const Equipment gone = hiredIn("HR-GONE", "2026-03-06");
  // Due on 6 March, it would fall inside the warning window, but retiring it ends the hire, so it
  // gives no alert. Its state becomes off_hired, where an owned item shows retired.
  ASSERT_TRUE(db().transaction([&](data::DbHandle& tx) {
                return retireEquipment(tx, scope, gone.id, "2026-03-05", std::nullopt);
              }).ok);
  const Equipment tubes = add(counted("SC-TUBE", "Scaffold tube", 400));
  dispatch("d1", "DN-000007", "other", "2026-02-20T08:00", std::string("2026-03-03"), {{tubes.id, 20}});
  EquipmentInput ex = machine("EX-01", "Excavator, 20 t");
  ex.hoursTenths = Typed::of(64300);
  ex.serviceEveryHours = Typed::of(250);
  const Equipment exItem = add(ex);
  // Adding the item starts its service count at 64300, which would leave the full 250 h. Moving
  // the last service back to 62000 puts the next at 64500, so 200 tenths, or 20 h, remain.
  db().run("UPDATE equipment SET last_service_tenths = 62000 WHERE id = ?1", {exItem.id});

  const auto v = reg();
  std::vector<std::pair<std::string, std::string>> got;
  for (const PlantAlert& a : v.alerts) got.emplace_back(a.tone, a.text);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"bad", "20 Scaffold tube are 2 days overdue from Km 14, on DN-000007."},
      {"warn", "EX-01, Excavator, 20 t: service due in 20 h."},
      {"warn", "HR-03 is due off hire to its owner on 8 Mar 2026. Return it, or extend the hire with them."},
      {"bad", "HR-PAST was due off hire to its owner on 4 Mar 2026. Return it, or extend the hire with them."},
  };
  // Compares whole lists, so the order of the alerts counts as well as their tone and text.
  EXPECT_EQ(got, want);
  // Only the tubes count as overdue. HR-PAST is late going back to its owner, which raises an
  // alert but is not counted here.
  EXPECT_EQ(v.counts.overdue, 1);
  EXPECT_EQ(rowOf(v, "HR-GONE").where.state, "off_hired");
  EXPECT_EQ(rowOf(v, "HR-PAST").item.id, late.id);
  EXPECT_EQ(rowOf(v, "SC-TUBE").dueBack, "2026-03-03");
}

TEST_F(PlantTest, TheDetailListsEachLineWithItsReturnsAndOpenBookings) {
  const Equipment tubes = add(counted("SC-TUBE", "Scaffold tube", 400));
  dispatch("d1", "DN-000001", "other", "2026-03-01T08:00", std::string("2026-03-20"), {{tubes.id, 150}});
  dispatch("d2", "DN-000002", "other", "2026-03-02T08:00", std::string("2026-03-20"), {{tubes.id, 50}});
  giveBack("d1-1", tubes.id, 100);
  const auto v = reg();
  const auto d = equipmentDetail(db(), scope, v, tubes.id);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->history.size(), 2u);
  // History runs newest first, so d2 from 2 March precedes d1 from 1 March. On d1, 150 went out
  // and 100 came back, leaving 50.
  EXPECT_EQ(d->history[0].note->number, "DN-000002");
  EXPECT_EQ(d->history[1].outstanding, 50);
  ASSERT_EQ(d->history[1].returns.size(), 1u);
  EXPECT_EQ(d->history[1].returns[0].first->qty, 100);
  EXPECT_FALSE(equipmentDetail(db(), scope, v, "nope"));
}

TEST(EquipmentLabels, OneLabelAPageOrAnA4SheetWithTheirTextsEscaped) {
  Equipment ex;
  ex.fleetNo = "EX-01";
  // The angle brackets here and the ampersand in the business name must come out as entities, or
  // they would be read as markup in the page.
  ex.name = "Excavator <20 t>";
  ex.serialNo = "CAT123";
  Equipment tubes;
  tubes.fleetNo = "SC-TUBE";
  tubes.name = "Scaffold tube";
  tubes.kind = "counted";
  tubes.qtyOwned = 400;
  const std::string one = equipmentLabelsHtml({ex}, "Mambo & Sons", LabelLayout::OnePerPage);
  EXPECT_NE(one.find("<title>Equipment labels</title>"), std::string::npos);
  EXPECT_NE(one.find("size:70mm 37mm"), std::string::npos);
  EXPECT_NE(one.find("Excavator &lt;20 t&gt;"), std::string::npos);
  EXPECT_NE(one.find("Serial CAT123"), std::string::npos);
  EXPECT_NE(one.find("Mambo &amp; Sons"), std::string::npos);
  EXPECT_NE(one.find("<svg"), std::string::npos);
  // A single label is named after its fleet number, and several share a general name.
  EXPECT_EQ(labelsJobName({ex}, LabelLayout::OnePerPage), "EX-01 label");
  const std::string sheet = equipmentLabelsHtml({ex, tubes}, "Mambo", LabelLayout::A4Sheet);
  // Three columns of 70 mm fill the 210 mm width of an A4 page. A counted item prints how many are
  // owned.
  EXPECT_NE(sheet.find("repeat(3,70mm)"), std::string::npos);
  EXPECT_NE(sheet.find("400 owned"), std::string::npos);
  EXPECT_EQ(labelsJobName({ex, tubes}, LabelLayout::A4Sheet), "Equipment labels");
}

}  // namespace
}  // namespace kestro::plant
