// The yard's month-end reads over a real database: each item's hours out, on hire, on our sites
// and available, its share used and its money; what is overdue back, lost and due a service; and
// the fixed lines of both prints.
#include "app/plant/plant_outputs.h"

#include <gtest/gtest.h>

#include "app/plant/plant_outputs_print.h"
#include "tests/plant/plant_fixture.h"

namespace kestro::plant {
namespace {

// Checks the utilisation and exceptions reads against rows written by hand, then the HTML made
// from each. A test adds items, sends them out with sendTo, closes some or all of the quantity
// with backAt or lose, and then calls use or plantExceptions. sendTo makes notes of one line, so
// the line id the other two helpers need is the note id followed by -1. Time is held in tenths of
// an hour, shares in hundredths of a per cent and money in minor units, so one item out for a day
// is 240.
class PlantOutputsTest : public testing::PlantTest {
 protected:
  void SetUp() override {
    // The override replaces the base set-up, so that is called by hand, and first, before the
    // customer and contract that destinations look up are added.
    PlantTest::SetUp();
    db().run("INSERT INTO customer (id, business_id, name) VALUES ('cust', 'biz', 'Moyo Builders')");
    db().run(
        "INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor) "
        "VALUES ('k1', 'biz', 'C-014', 'Clinic, Ruwa', 'boq', 'rev', 0)");
  }

  void sendTo(const std::string& id, const std::string& destKind, const std::string& outAt, const OptText& dueBack,
              const std::string& equipmentId, std::int64_t qty, const OptText& customerId = std::nullopt) {
    dispatch(id, "DN-" + id, destKind, outAt, dueBack, {{equipmentId, qty}}, customerId);
    // dispatch takes no contract id, so the link is written after the insert, and it is always to
    // k1 from SetUp.
    if (destKind == "contract") db().run("UPDATE dispatch_note SET contract_id = 'k1' WHERE id = ?1", {id});
  }
  void backAt(const std::string& lineId, const std::string& equipmentId, std::int64_t qty, const std::string& at) {
    // The time is part of the id, so one line can come back in parts at different times without
    // repeating an id.
    const std::string rn = "r-" + lineId + "-" + at;
    db().run("INSERT INTO return_note (id, business_id, number, dispatch_id, back_at) VALUES (?1, 'biz', ?1, 'x', ?2)",
             {rn, at});
    db().run("INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty) VALUES (?1, ?2, ?3, ?4, ?5)",
             {rn + "-l", rn, lineId, equipmentId, qty});
  }
  // The loss has a date and no time, and that date fills created_at as well. The id joins the line
  // and the date, so a second loss on the same line and day would repeat it.
  void lose(const std::string& lineId, const std::string& equipmentId, std::int64_t qty, const std::string& on,
            const std::string& reason = "Stolen on site") {
    db().run(
        "INSERT INTO equipment_loss (id, business_id, equipment_id, dispatch_line_id, qty, on_date, reason, "
        "created_at) "
        "VALUES (?1, 'biz', ?2, ?3, ?4, ?5, ?6, ?5)",
        {"loss-" + lineId + on, equipmentId, lineId, qty, on, reason});
  }

  // The shop's clock is 10:00 in Harare on 5 March 2026 (08:00 UTC).
  PlantUtilisation use(const std::string& from, const std::string& to) {
    // The last argument is the present moment in local time. A hire with no return is counted up
    // to it or to the end of the period, whichever comes first.
    const auto u = plantUtilisation(db(), "biz", from, to, localMinuteText(clock.now()));
    EXPECT_TRUE(u.has_value());
    // After a refused period the test is already marked as failed; the empty report then makes row
    // throw instead of reading a value that is not there.
    return u.value_or(PlantUtilisation{});
  }
  // A copy: the report it is read from is often a temporary of the calling line.
  static PlantUseRow row(const PlantUtilisation& u, const std::string& fleet) {
    for (const PlantUseRow& r : u.rows) {
      if (r.equipment.fleetNo == fleet) return r;
    }
    throw std::runtime_error("no row " + fleet);
  }
};

// Thirty days are 7200 tenths; the repair day takes off 240 and leaves 6960. Two days out are 480,
// and 480 / 6960 is 6.897%, held as 690. Repair time therefore shrinks the divisor and is not
// added to time out.
TEST_F(PlantOutputsTest, AMachineOutTwoDaysAndInForRepairOneOfThirtyIsUsedSixPointNinePerCent) {
  const Equipment ex = add(machine("EX-01", "Excavator"));
  sendTo("d1", "customer", "2026-01-05T08:00", std::nullopt, ex.id, 1, std::string("cust"));
  backAt("d1-1", ex.id, 1, "2026-01-07T08:00");
  sendTo("d2", "repair", "2026-01-10T08:00", std::nullopt, ex.id, 1);
  backAt("d2-1", ex.id, 1, "2026-01-11T08:00");

  // row answers by value; binding the result to a const reference keeps that copy alive to the end
  // of the test.
  const PlantUseRow& r = row(use("2026-01-01", "2026-01-30"), "EX-01");
  EXPECT_EQ(r.outTenths, 480);
  EXPECT_EQ(r.hireTenths, 480);
  EXPECT_EQ(r.siteTenths, 0);
  EXPECT_EQ(r.repairTenths, 240);
  EXPECT_EQ(r.availableTenths, 6960);
  EXPECT_EQ(r.usedBp, 690);
}

// The period asked for runs to 31 March, but both time out and time available stop at the clock:
// four whole days and ten hours, 1060 tenths each, hence the full share of 10000. The charge is
// 10000 × 106 / 24 = 44166.67, rounded to 44167.
TEST_F(PlantOutputsTest, TheWindowEndsAtTheShopsClockNotTheUtcInstant) {
  const Equipment mx = add(machine("MX-02", "Concrete mixer"));
  db().run("UPDATE equipment SET internal_day_rate_minor = 10000 WHERE id = ?1", {mx.id});
  sendTo("d1", "contract", "2026-03-01T00:00", std::nullopt, mx.id, 1);

  // Out since midnight on the 1st and still out at 10:00 on the 5th: 106 hours, not the 104 the
  // UTC instant would give; the internal charge is 106 / 24 days at 100.00.
  const PlantUseRow& r = row(use("2026-03-01", "2026-03-31"), "MX-02");
  EXPECT_EQ(r.outTenths, 1060);
  EXPECT_EQ(r.siteTenths, 1060);
  EXPECT_EQ(r.hireTenths, 0);
  EXPECT_EQ(r.availableTenths, 1060);
  EXPECT_EQ(r.usedBp, 10000);
  EXPECT_EQ(r.internalMinor, 44167);
}

// Each frame counts its own hours: 144 for the three returned and 192 for the two lost make 336 h,
// or 3360 tenths. A loss has only a date, so the whole of that day still counts as out. The lost
// frames stay in the available figure, so the share is 3360 / 67200, or 5%.
TEST_F(PlantOutputsTest, CountedItemsCountItemHoursToEachReturnAndToTheDayAfterALoss) {
  const Equipment sc = add(counted("SC-01", "Scaffold frame", 10));
  sendTo("d1", "customer", "2026-02-02T00:00", std::nullopt, sc.id, 5, std::string("cust"));
  backAt("d1-1", sc.id, 3, "2026-02-04T00:00");  // 3 × 48 h
  lose("d1-1", sc.id, 2, "2026-02-05");          // 2 × 96 h, to the start of the 6th

  const PlantUseRow& r = row(use("2026-02-01", "2026-02-28"), "SC-01");
  EXPECT_EQ(r.outTenths, 3360);
  EXPECT_EQ(r.hireTenths, 3360);
  EXPECT_EQ(r.availableTenths, 67200);  // 28 days × 24 h × 10 owned
  EXPECT_EQ(r.usedBp, 500);
}

// The notes cover a hire that crosses the start of the period, one wholly before it and one still
// open at its end. The clock is already past 28 February, so here the period's end closes the open
// hire, at 36 h.
TEST_F(PlantOutputsTest, OnlyThePartOfAHireInsideThePeriodCounts) {
  const Equipment ex = add(machine("EX-01", "Excavator"));
  const Equipment mx = add(machine("MX-01", "Mixer"));
  sendTo("d1", "customer", "2026-01-25T00:00", std::nullopt, ex.id, 1, std::string("cust"));
  backAt("d1-1", ex.id, 1, "2026-02-02T00:00");  // one day of it in February
  sendTo("d2", "customer", "2026-01-05T00:00", std::nullopt, mx.id, 1, std::string("cust"));
  backAt("d2-1", mx.id, 1, "2026-01-20T00:00");  // all of it in January
  sendTo("d3", "customer", "2026-02-27T12:00", std::nullopt, mx.id, 1, std::string("cust"));  // still out

  const PlantUtilisation u = use("2026-02-01", "2026-02-28");
  EXPECT_EQ(row(u, "EX-01").outTenths, 240);
  EXPECT_EQ(row(u, "MX-01").outTenths, 360);  // from noon on the 27th to the end of the 28th
}

// Most figures have a row that must count beside one that must not. Retired items are judged by
// the day they went: OLD-1 left on 20 January, before the period, and is not listed; OLD-2 left on
// 15 February, inside it, and is.
TEST_F(PlantOutputsTest, MoneyAndWhichItemsAreCounted) {
  db().run(
      "INSERT INTO fixed_asset (id, business_id, description, cost_minor, acquired_on) "
      "VALUES ('fa1', 'biz', 'Excavator', 9000000, '2025-01-01')");
  const Equipment ex = add(machine("EX-01", "Excavator"));
  db().run("UPDATE equipment SET fixed_asset_id = 'fa1' WHERE id = ?1", {ex.id});
  const Equipment hi = add(machine("HI-01", "Roller, hired in"));
  db().run("UPDATE equipment SET owned = 0, on_hire_on = '2026-02-10', off_hired_on = '2026-02-19' WHERE id = ?1",
           {hi.id});
  const Equipment gone = add(machine("OLD-1", "Old dumper"));
  db().run("UPDATE equipment SET status = 'retired', off_hired_on = '2026-01-20' WHERE id = ?1", {gone.id});
  const Equipment late = add(machine("OLD-2", "Dumper retired in the month"));
  db().run("UPDATE equipment SET status = 'retired', off_hired_on = '2026-02-15' WHERE id = ?1", {late.id});

  sendTo("d1", "customer", "2026-02-01T00:00", std::nullopt, ex.id, 1, std::string("cust"));
  // An invoice falls in the period by its to_at: hi1 ends in the last minute of February and
  // counts, hi2 ends in March and does not. On hi1 the transport line is left out of hire earned,
  // so 280000 is expected and not 285000.
  db().run(
      "INSERT INTO hire_invoice (id, business_id, dispatch_id, number, kind, to_at) VALUES "
      "('hi1', 'biz', 'd1', 1, 'interim', '2026-02-28T23:59'), ('hi2', 'biz', 'd1', 2, 'final', '2026-03-02T10:00')");
  db().run(
      "INSERT INTO hire_invoice_line (id, invoice_id, kind, source_id, amount_minor) VALUES "
      "('l1', 'hi1', 'hire', 'd1-1', 280000), ('l2', 'hi1', 'transport', 'd1-1', 5000), "
      "('l3', 'hi2', 'hire', 'd1-1', 20000)");
  // An owned item reaches its depreciation through fixed_asset_id. Of the two charges only the one
  // for 2026-02 belongs to the period, giving 75000.
  db().run(
      "INSERT INTO depreciation_charge (id, business_id, fixed_asset_id, period, charge_minor) VALUES "
      "('c1', 'biz', 'fa1', '2026-02', 75000), ('c2', 'biz', 'fa1', '2026-03', 75000)");
  // A hired-in item costs what its owner invoiced, by invoice_date: 15 February counts, and 1
  // March is one day too late.
  db().run(
      "INSERT INTO hire_in_invoice (id, business_id, equipment_id, invoice_date, net_minor) VALUES "
      "('h1', 'biz', ?1, '2026-02-15', 50000), ('h2', 'biz', ?1, '2026-03-01', 50000)",
      {hi.id});

  const PlantUtilisation u = use("2026-02-01", "2026-02-28");
  std::vector<std::string> fleets;
  for (const PlantUseRow& r : u.rows) fleets.push_back(r.equipment.fleetNo);
  // Comparing the whole vector checks the order of the rows as well as which items are there.
  EXPECT_EQ(fleets, (std::vector<std::string>{"EX-01", "HI-01", "OLD-2"}));
  EXPECT_EQ(row(u, "EX-01").hireEarnedMinor, 280000);
  EXPECT_EQ(row(u, "EX-01").costMinor, 75000);
  EXPECT_EQ(row(u, "EX-01").usedBp, 10000);
  // Hired in from the 10th to the end of the 19th: ten days, idle.
  EXPECT_EQ(row(u, "HI-01").availableTenths, 2400);
  EXPECT_EQ(row(u, "HI-01").usedBp, 0);
  EXPECT_EQ(row(u, "HI-01").costMinor, 50000);
}

// With nothing available a share would mean dividing by zero, so it is left empty. That differs
// from the 0 of an idle item that was available. The hire here starts on 1 April, after the period
// has ended.
TEST_F(PlantOutputsTest, NothingAvailableGivesNoShareAndADateThatIsNotOneGivesNoReport) {
  const Equipment hi = add(machine("HI-01", "Roller, hired in"));
  db().run("UPDATE equipment SET owned = 0, on_hire_on = '2026-04-01' WHERE id = ?1", {hi.id});
  EXPECT_EQ(row(use("2026-03-01", "2026-03-31"), "HI-01").availableTenths, 0);
  EXPECT_FALSE(row(use("2026-03-01", "2026-03-31"), "HI-01").usedBp.has_value());
  // These call plantUtilisation directly because use counts a missing report as a failure. 30
  // February has the shape of a date but is no real day, so checking the shape alone would not be
  // enough.
  EXPECT_FALSE(plantUtilisation(db(), "biz", "2026-02-30", "2026-03-31", "2026-03-05T10:00").has_value());
  EXPECT_FALSE(plantUtilisation(db(), "biz", "March", "2026-03-31", "2026-03-05T10:00").has_value());
}

// Days late run from the due date to 5 March, so the list goes 4, 2, 1. A note due today and one
// that came back late but in full are both left out.
TEST_F(PlantOutputsTest, ExceptionsListWhatIsLateMostLateFirstWhatWasLostAndWhatIsDueAService) {
  const Equipment ex = add(machine("EX-01", "Excavator"));
  const Equipment sc = add(counted("SC-01", "Scaffold frame", 100));
  const Equipment mx = add(machine("MX-01", "Mixer"));
  const Equipment rl = add(machine("RL-01", "Roller"));
  sendTo("d1", "customer", "2026-02-20T08:00", std::string("2026-03-03"), ex.id, 1, std::string("cust"));
  sendTo("d2", "contract", "2026-02-10T08:00", std::string("2026-03-01"), sc.id, 40);
  // Of 40 sent, 25 come back and 5 are lost, so 10 are still overdue. The lost ones appear in
  // their own list and not in this figure.
  backAt("d2-1", sc.id, 25, "2026-02-27T16:00");
  lose("d2-1", sc.id, 5, "2026-02-26", "Taken from site");
  sendTo("d3", "other", "2026-03-01T08:00", std::string("2026-03-05"), mx.id, 1);  // due today: not late
  sendTo("d4", "customer", "2026-02-01T08:00", std::string("2026-02-27"), rl.id, 1, std::string("gone"));
  backAt("d4-1", rl.id, 1, "2026-03-02T08:00");  // late, but back
  sendTo("d5", "other", "2026-02-25T08:00", std::string("2026-03-04"), rl.id, 1);
  // Meter readings are in tenths of an hour. EX-01 was serviced at 700 h, so it is due at 950 h
  // and at 990 h is 40 h past. MX-01 is due at 250 h and stands at 240 h: near enough to warn, but
  // not yet bad.
  db().run(
      "UPDATE equipment SET hours_tenths = 9900, service_every_hours = 250, last_service_tenths = 7000, "
      "last_service_on = '2026-01-12' WHERE id = ?1",
      {ex.id});
  db().run("UPDATE equipment SET hours_tenths = 2400, service_every_hours = 250, last_service_tenths = 0 WHERE id = ?1",
           {mx.id});

  const PlantExceptions x = plantExceptions(db(), "biz", "2026-03-05");
  // ASSERT stops the test here if the size is wrong, before the lines below index into a shorter
  // vector.
  ASSERT_EQ(x.overdue.size(), 3u);
  EXPECT_EQ(x.overdue[0].fleetNo, "SC-01");
  EXPECT_EQ(x.overdue[0].destination, "C-014 Clinic, Ruwa");
  EXPECT_EQ(x.overdue[0].daysLate, 4);
  EXPECT_EQ(x.overdue[0].qty, 10);
  EXPECT_EQ(x.overdue[1].destination, "Moyo Builders");
  EXPECT_EQ(x.overdue[1].daysLate, 2);
  EXPECT_EQ(x.overdue[2].number, "DN-d5");
  // A note of kind other has no customer or contract to look up, so its own site text names the
  // destination.
  EXPECT_EQ(x.overdue[2].destination, "Km 14");

  ASSERT_EQ(x.lost.size(), 1u);
  EXPECT_EQ(x.lost[0].fleetNo, "SC-01");
  EXPECT_EQ(x.lost[0].number, "DN-d2");
  EXPECT_EQ(x.lost[0].qty, 5);
  EXPECT_EQ(x.lost[0].reason, "Taken from site");

  ASSERT_EQ(x.maintenance.size(), 2u);
  EXPECT_EQ(x.maintenance[0].fleetNo, "EX-01");
  EXPECT_EQ(x.maintenance[0].tone, "bad");
  EXPECT_EQ(x.maintenance[0].text, "40 h past its service");
  EXPECT_EQ(x.maintenance[0].lastServiceOn, "2026-01-12");
  EXPECT_EQ(x.maintenance[1].fleetNo, "MX-01");
  EXPECT_EQ(x.maintenance[1].tone, "warn");
}

// Neither id has a row behind it, so the name falls back to words for the kind, and not to the
// site text, although both notes hold 'Km 14'. d1 was due a day before d2, which puts it first.
TEST_F(PlantOutputsTest, ADestinationThatIsGoneIsNamedByItsKind) {
  const Equipment ex = add(machine("EX-01", "Excavator"));
  const Equipment mx = add(machine("MX-01", "Mixer"));
  sendTo("d1", "customer", "2026-02-20T08:00", std::string("2026-03-01"), ex.id, 1, std::string("gone"));
  sendTo("d2", "contract", "2026-02-20T08:00", std::string("2026-03-02"), mx.id, 1);
  // sendTo has just linked the note to k1, so this update has to come after it.
  db().run("UPDATE dispatch_note SET contract_id = 'gone' WHERE id = 'd2'");
  const PlantExceptions x = plantExceptions(db(), "biz", "2026-03-05");
  ASSERT_EQ(x.overdue.size(), 2u);
  EXPECT_EQ(x.overdue[0].destination, "a customer");
  EXPECT_EQ(x.overdue[1].destination, "our site");
}

// The movements are those of the first utilisation test, so its tenths show up as days after
// dividing by 240: 480 prints as 2 and 6960 as 29, with 690 as 6.9%. Hire that was never invoiced
// prints as an empty cell, while no time on our sites prints as 0.
TEST_F(PlantOutputsTest, TheUtilisationPrintHoldsItsFixedLinesAndEscapesWhatItIsGiven) {
  const Equipment ex = add(machine("EX-01", "Excavator <20 t> & \"bucket\""));
  add(counted("SC-01", "Scaffold frame", 1200));
  sendTo("d1", "customer", "2026-01-05T08:00", std::nullopt, ex.id, 1, std::string("cust"));
  backAt("d1-1", ex.id, 1, "2026-01-07T08:00");
  sendTo("d2", "repair", "2026-01-10T08:00", std::nullopt, ex.id, 1);
  backAt("d2-1", ex.id, 1, "2026-01-11T08:00");

  const std::string html = plantUtilisationHtml(use("2026-01-01", "2026-01-30"), "Moyo & Sons");
  // Each fragment is looked for anywhere in the page, so their order is not checked. They must
  // match to the letter, so a change of wording or markup in the print has to be made here too.
  for (const std::string& line :
       {std::string("<title>Plant utilisation</title>"), std::string("size: A4 landscape"),
        std::string("<h1>PLANT UTILISATION</h1>"),
        std::string("1 Jan 2026 to 30 Jan 2026. Days out of days available: time in for repair is not available, a "
                    "day on our own site counts as out, and hired-in plant counts only while on hire to us. A counted "
                    "item is measured in item days."),
        std::string("<th>Item</th><th class=\"fig\">Days out</th><th class=\"fig\">On hire</th><th "
                    "class=\"fig\">Our sites</th><th class=\"fig\">Available</th><th class=\"fig\">Used</th><th "
                    "class=\"fig\">Hire invoiced</th><th class=\"fig\">Internal, our sites</th><th "
                    "class=\"fig\">Cost</th>"),
        std::string("<b>EX-01</b> Excavator &lt;20 t&gt; &amp; &quot;bucket&quot;"),
        std::string("<td class=\"fig\">2</td><td class=\"fig\">2</td><td class=\"fig\">0</td><td "
                    "class=\"fig\">29</td><td class=\"fig\">6.9%</td><td class=\"fig\"></td>"),
        std::string("<small>counted, 1,200</small>"),
        std::string("Hire invoiced is before VAT, by the date each hire invoice runs to. Internal is our own site days "
                    "at each item's internal day rate: a costing figure, not income. Cost is depreciation charged in "
                    "the period for an owned item in the asset register, or what its owner invoiced for an item hired "
                    "in."),
        std::string("<span>Moyo &amp; Sons</span><span>Plant utilisation</span>")}) {
    EXPECT_NE(html.find(line), std::string::npos) << line;
  }
  // A report with no rows must still close its table.
  EXPECT_NE(plantUtilisationHtml(PlantUtilisation{"2026-01-01", "2026-01-31", {}}, "Moyo").find("</table>"),
            std::string::npos);
}

// The records are built by hand, so the print is tested apart from the reads that normally fill
// them. With every list empty, each heading is followed directly by its sentence, with no table
// between them.
TEST_F(PlantOutputsTest, TheExceptionsPrintHoldsItsSectionsOrTheirEmptySentences) {
  const std::string empty = plantExceptionsHtml(PlantExceptions{}, "Moyo", "2026-03-05");
  for (const char* line : {"<title>Plant overdue, lost and due a service</title>", "size: A4 portrait",
                           "<h1>PLANT OVERDUE, LOST AND DUE A SERVICE</h1>", "As at 5 Mar 2026.",
                           "<h2>Overdue back</h2><p>Nothing is overdue.</p>",
                           "<h2>Written off as lost</h2><p>Nothing has been written off.</p>",
                           "<h2>Due a service</h2><p>Nothing is due a service.</p>"}) {
    EXPECT_NE(empty.find(line), std::string::npos) << line;
  }

  PlantExceptions x;
  // The braces fill the fields in declared order, so reordering the struct could swap values of
  // like type without a compile error. Days late is 4 and the quantity 1, so such a swap would
  // show in the expected cells.
  x.overdue.push_back({"EX-01", "Excavator", "DN-000004", "Moyo <Builders>", "2026-03-01", 4, 1});
  x.lost.push_back({"SC-01", "Scaffold frame", std::string("DN-000002"), "2026-02-26", 5, std::string("Taken")});
  x.maintenance.push_back({"MX-01", "Mixer", "bad", "12 h past its service", std::string("2026-01-12")});
  const std::string html = plantExceptionsHtml(x, "Moyo", "2026-03-05");
  // The row fragments run across several cells, so they fix the order of the columns too. They
  // also show that a destination is escaped and that stored dates such as 2026-03-01 print as 1
  // Mar 2026.
  for (const char* line :
       {"<th>Item</th><th>Note</th><th>With</th><th>Due back</th><th class=\"fig\">Days late</th><th "
        "class=\"fig\">Still out</th>",
        "<td><b>EX-01</b> Excavator</td><td>DN-000004</td><td>Moyo &lt;Builders&gt;</td><td>1 Mar 2026</td><td "
        "class=\"fig\">4</td><td class=\"fig\">1</td>",
        "<th>Item</th><th>Note</th><th>Date</th><th class=\"fig\">How many</th><th>Why</th>",
        "<td>DN-000002</td><td>26 Feb 2026</td><td class=\"fig\">5</td><td>Taken</td>",
        "<th>Item</th><th>State</th><th>Last serviced</th>", "<td>12 h past its service</td><td>12 Jan 2026</td>"}) {
    EXPECT_NE(html.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kestro::plant
