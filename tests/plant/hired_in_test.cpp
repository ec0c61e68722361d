/*
 * Checks plant hired in from an outside owner: how its days on hire are counted and priced, how
 * that cost is spread over the places it worked, and how the owner's invoice is booked. A test
 * adds the item with hiredIn, moves it with dispatch and backOn, and books an invoice with enter.
 * It then reads the result through entry, whose answer is a snapshot and has to be fetched again
 * after each write. Until an invoice is entered the places share the expected cost; afterwards
 * they share the invoiced net. All money is in cents.
 */
#include <gtest/gtest.h>

#include "app/plant/hired_in.h"
#include "tests/plant/plant_fixture.h"

namespace kestro::plant {
namespace {

using testing::PlantTest;

class HiredInTest : public PlantTest {
 protected:
  void SetUp() override {
    PlantTest::SetUp();
    db().run("INSERT INTO supplier (id, business_id, name, vat_number, active) VALUES ('sup', 'biz', 'Mabvazuva Hire', "
             "NULL, 1)");
    db().run("INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor) "
             "VALUES ('c1', 'biz', 'C-001', 'Borrowdale flats', 'b', 'r', 100)");
  }

  // A machine hired in on `onHire` from Mabvazuva Hire at their day and week rates (cents).
  Equipment hiredIn(const std::string& fleet, const std::string& onHire, OptInt day, OptInt week,
                    OptInt month = std::nullopt) {
    EquipmentInput in = machine(fleet, "Excavator 20 t");
    in.owned = false;
    in.supplierId = "sup";
    in.supplierRef = "HC 88";
    in.onHireOn = onHire;
    in.offHireDueOn = "2026-06-30";
    // A rate not given becomes Typed::none(), not zero, so that the item has no such rate instead
    // of a free one.
    auto typed = [](OptInt v) { return v ? Typed::of(*v) : Typed::none(); };
    in.theirDayRateMinor = typed(day);
    in.theirWeekRateMinor = typed(week);
    in.theirMonthRateMinor = typed(month);
    return add(in);
  }

  // Ids are built from the dispatch line, so each line can be returned once with this helper.
  void backOn(const std::string& lineId, const std::string& dispatchId, const std::string& equipmentId,
              const std::string& backAt) {
    const std::string rn = "r-" + lineId;
    db().run("INSERT INTO return_note (id, business_id, number, dispatch_id, back_at) VALUES (?1, 'biz', ?1, ?2, ?3)",
             {rn, dispatchId, backAt});
    db().run("INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty) VALUES (?1, ?2, ?3, ?4, 1)",
             {rn + "-l", rn, lineId, equipmentId});
  }

  // Reads the whole list afresh and returns a copy of the match. An unknown fleet number throws,
  // so a test stops there instead of checking an empty entry.
  HiredInEntry entry(const std::string& fleet, const std::string& today = "2026-03-31") {
    for (HiredInEntry& e : hiredInEntries(db(), "biz", today)) {
      if (e.equipment.fleetNo == fleet) return e;
    }
    throw std::runtime_error("no entry " + fleet);
  }

  // The reference and the VAT number are padded with spaces on purpose; the invoice test expects
  // both stored trimmed. The scope is copied so that the changed date holds for this call only.
  HireInMatch enter(const std::string& equipmentId, std::int64_t net, std::int64_t vat = 0,
                    const std::string& reference = " EPH 4471 ") {
    HireInInvoiceInput in;
    in.date = "2026-03-31";
    in.reference = reference;
    in.netMinor = Typed::of(net);
    in.vatMinor = Typed::of(vat);
    in.supplierVatNumber = " 220012345 ";
    PlantScope at = scope;
    at.today = "2026-03-31";
    return matchHireInInvoice(db(), at, equipmentId, in);
  }

  // Writes each place as name, days and cost, leaving the cost out when there is none. "Km 14 11
  // 110000" is the site Km 14 for 11 days at 110000 cents.
  static std::string places(const HiredInEntry& e) {
    std::string out;
    for (const HiredInPlace& p : e.where) {
      if (!out.empty()) out += "; ";
      out += p.name + " " + std::to_string(p.days) + (p.costMinor ? " " + std::to_string(*p.costMinor) : "");
    }
    return out;
  }
};

TEST_F(HiredInTest, ItsDaysArePricedTheCheapestWayAtTheOwnersRatesWithNoMinimumHire) {
  const Equipment ex = hiredIn("EX-07", "2026-03-01", 10000, 50000);
  const HiredInEntry e = entry("EX-07");
  EXPECT_EQ(e.supplierName, "Mabvazuva Hire");
  EXPECT_EQ(e.from, "2026-03-01");
  EXPECT_EQ(e.to, "2026-03-31");
  EXPECT_TRUE(e.stillOnHire);
  // The first day is not counted on top: 1 to 31 March is 30 days. Four weeks at 50000 and two
  // days at 10000 make 220000, cheaper than five weeks at 250000.
  EXPECT_EQ(e.days, 30);
  ASSERT_TRUE(e.expected);
  EXPECT_EQ(e.expected->amountMinor, 220000);
  EXPECT_EQ(e.expected->weeks, 4);
  EXPECT_EQ(e.expected->days, 2);
  EXPECT_EQ(e.expected->text, "4 weeks, 2 days");
  EXPECT_FALSE(e.differenceMinor) << "no invoice yet";
  EXPECT_EQ(places(e), "In our yard 30 220000");

  // A day on hire is one day however early it goes back, and its owner's own minimum is not theirs.
  db().run("UPDATE equipment SET min_hire_days = 7 WHERE id = ?1", {ex.id});
  // Taken on and looked at on the same day, the difference is 0 but 1 day is charged. Had the
  // minimum of 7 just set been applied, the price would be a week's 50000.
  EXPECT_EQ(entry("EX-07", "2026-03-01").days, 1);
  EXPECT_EQ(entry("EX-07", "2026-03-01").expected->amountMinor, 10000);

  // Recorded as gone back, its days end on that day.
  ASSERT_TRUE(db().transaction([&](data::DbHandle& tx) {
                    return retireEquipment(tx, scope, ex.id, "2026-03-20", std::string("Back with Mabvazuva"));
                  }).ok);
  // Asked for in April, the days still stop at 20 March, which makes 19. Two weeks and five days
  // cost 150000, the same as three weeks, and the tie goes to fewer weeks.
  const HiredInEntry back = entry("EX-07", "2026-04-15");
  EXPECT_EQ(back.to, "2026-03-20");
  EXPECT_FALSE(back.stillOnHire);
  EXPECT_EQ(back.days, 19);
  EXPECT_EQ(back.expected->text, "2 weeks, 5 days");
}

TEST_F(HiredInTest, ItsCostIsSharedOverThePlacesItWorkedByTheirDays) {
  const Equipment ex = hiredIn("EX-07", "2026-03-01", 10000, std::nullopt);
  dispatch("d1", "DN-000001", "contract", "2026-03-05T07:30", std::nullopt, {{ex.id, 1}});
  // The contract is attached afterwards, and its number and title then name the place. The
  // customer's note further down is named by its site instead.
  db().run("UPDATE dispatch_note SET contract_id = 'c1' WHERE id = 'd1'");
  backOn("d1-1", "d1", ex.id, "2026-03-14T16:00");
  dispatch("d2", "DN-000002", "customer", "2026-03-20T08:00", std::nullopt, {{ex.id, 1}}, std::string("cust"));

  HiredInEntry e = entry("EX-07");
  EXPECT_EQ(e.expected->amountMinor, 300000);
  // Places count by calendar date, whatever the hour: 5 to 14 March is 9 days and 20 to 31 March
  // is 11. The yard gets the other 10 of the 30, all at 10000 a day.
  EXPECT_EQ(places(e), "C-001 Borrowdale flats 9 90000; Km 14 11 110000; In our yard 10 100000");

  // Once the owner invoices, what they invoiced is shared instead; a second invoice adds to it.
  const HireInMatch first = enter(ex.id, 330000);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.differenceMinor, 30000);
  e = entry("EX-07");
  EXPECT_EQ(e.invoicedNetMinor, 330000);
  EXPECT_EQ(e.differenceMinor, 30000);
  EXPECT_EQ(places(e), "C-001 Borrowdale flats 9 99000; Km 14 11 121000; In our yard 10 110000");
  const HireInMatch second = enter(ex.id, 20000, 0, "EPH 4480");
  // The difference is worked on everything invoiced so far, not on this invoice alone: 330000 +
  // 20000 - 300000 = 50000.
  EXPECT_EQ(second.differenceMinor, 50000);
  EXPECT_EQ(entry("EX-07").invoices.size(), 2u);
  EXPECT_EQ(entry("EX-07").differenceMinor, 50000);

  // A contract note without its contract, a repair and a note to nowhere named.
  const Equipment dz = hiredIn("DZ-02", "2026-03-01", 10000, std::nullopt);
  dispatch("d3", "DN-000003", "contract", "2026-03-02T08:00", std::nullopt, {{dz.id, 1}});
  backOn("d3-1", "d3", dz.id, "2026-03-04T08:00");
  dispatch("d4", "DN-000004", "repair", "2026-03-04T09:00", std::nullopt, {{dz.id, 1}});
  backOn("d4-1", "d4", dz.id, "2026-03-06T08:00");
  dispatch("d5", "DN-000005", "other", "2026-03-06T09:00", std::nullopt, {{dz.id, 1}});
  // A site of spaces only counts as no site, so the place reads "Elsewhere". The four stays, 2 + 2
  // + 25 + 1, again fill the 30 days.
  db().run("UPDATE dispatch_note SET site = '  ' WHERE id = 'd5'");
  EXPECT_EQ(places(entry("DZ-02")), "our own site 2 20000; In for repair 2 20000; Elsewhere 25 250000; In our yard 1 10000");
}

TEST_F(HiredInTest, WithoutTheOwnersRatesNothingIsExpectedAndThePlacesWaitForAnInvoice) {
  const Equipment ex = hiredIn("EX-07", "2026-03-01", std::nullopt, std::nullopt);
  dispatch("d1", "DN-000001", "other", "2026-03-11T08:00", std::nullopt, {{ex.id, 1}});
  HiredInEntry e = entry("EX-07");
  // No rates means no expected cost at all, not a cost of zero, so even after an invoice there is
  // nothing to take a difference from. The places then go from days alone to shares of 5000 a day.
  EXPECT_FALSE(e.expected);
  EXPECT_FALSE(e.differenceMinor);
  EXPECT_EQ(places(e), "Km 14 20; In our yard 10");

  const HireInMatch m = enter(ex.id, 150000);
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_FALSE(m.differenceMinor);
  e = entry("EX-07");
  EXPECT_FALSE(e.differenceMinor);
  EXPECT_EQ(places(e), "Km 14 20 100000; In our yard 10 50000");
}

TEST_F(HiredInTest, SharesNeverAddUpToMoreThanTheBasis) {
  // Two of a counted item out on overlapping notes: their days pass the days on hire.
  EquipmentInput in = counted("PR-09", "Props", 2);
  in.owned = false;
  in.supplierId = "sup";
  in.onHireOn = "2026-03-01";
  const Equipment props = add(in);
  dispatch("d1", "DN-000001", "other", "2026-03-01T08:00", std::nullopt, {{props.id, 1}});
  dispatch("d2", "DN-000002", "other", "2026-03-03T08:00", std::nullopt, {{props.id, 1}});
  db().run("UPDATE dispatch_note SET site = 'Mabvuku' WHERE id = 'd2'");
  ASSERT_TRUE(enter(props.id, 100000).ok);
  // The notes add up to 10 + 8 = 18 days against 10 on hire, so the cost is divided by 18 and no
  // yard place appears. 100000 × 10 / 18 rounds to 55556, leaving 44444.
  EXPECT_EQ(places(entry("PR-09", "2026-03-11")), "Km 14 10 55556; Mabvuku 8 44444");

  struct Case {
    std::vector<std::int64_t> days;
    std::int64_t daysOnHire;
    std::int64_t basis;
    std::vector<std::int64_t> costs;
  };
  // In the first case half of 5 rounds up to 3 and the last place gets the 2 that remain. In the
  // second each share of 4 / 6 rounds to 1, so the money runs out after four places. Where costs
  // has one more figure than days, the extra one is the yard, added for the days no place accounts
  // for.
  const Case cases[] = {
      {{1, 1}, 2, 5, {3, 2}},                       // halves rounded up would make 6
      {{1, 1, 1, 1, 1, 1}, 6, 4, {1, 1, 1, 1, 0, 0}},  // each share held to what is left
      {{9, 11}, 30, 300000, {90000, 110000, 100000}},  // the yard takes the rest
      {{}, 3, 700, {700}},
  };
  for (const Case& c : cases) {
    std::vector<HiredInPlace> given;
    for (std::int64_t d : c.days) given.push_back({"p" + std::to_string(given.size()), d, std::nullopt});
    const std::vector<HiredInPlace> shared = shareHiredInCost(given, c.daysOnHire, c.basis);
    std::vector<std::int64_t> costs;
    // A place left without a cost turns into -1, so it cannot pass for a share of zero.
    for (const HiredInPlace& p : shared) costs.push_back(p.costMinor.value_or(-1));
    EXPECT_EQ(costs, c.costs) << "basis " << c.basis;
  }
}

TEST_F(HiredInTest, TheirInvoiceIsASupplierInvoiceOwedToThemForPlantHireCosts) {
  const Equipment ex = hiredIn("EX-07", "2026-03-01", 10000, 50000);
  const HireInMatch m = enter(ex.id, 710000, 110050);
  ASSERT_TRUE(m.ok) << m.error;
  // The difference is set against the net amount only; the VAT of 110050 plays no part in it.
  EXPECT_EQ(m.differenceMinor, 710000 - 220000);

  const auto row = db().queryOne("SELECT * FROM hire_in_invoice WHERE id = ?1", {m.id});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text("equipment_id"), ex.id);
  EXPECT_EQ(row->text("invoice_date"), "2026-03-31");
  EXPECT_EQ(row->text("reference"), "EPH 4471");
  EXPECT_EQ(row->integer("net_minor"), 710000);
  EXPECT_EQ(row->integer("vat_minor"), 110050);
  // The expected cost is stored on the row as it stood when the invoice was entered.
  EXPECT_EQ(row->integer("expected_minor"), 220000);
  EXPECT_EQ(row->text("created_by"), "owner");

  // The supplier invoice is an expense, tied to the hire_in_invoice row by the document id they
  // share.
  const auto expense = db().queryOne(
      "SELECT x.*, a.code AS code FROM expense x JOIN account a ON a.id = x.account_id WHERE x.document_id = ?1",
      {row->text("document_id")});
  ASSERT_TRUE(expense);
  EXPECT_EQ(expense->text("code"), "5210");
  EXPECT_EQ(expense->text("supplier"), "Mabvazuva Hire");
  EXPECT_EQ(expense->text("supplier_id"), "sup");
  EXPECT_EQ(expense->text("reference"), "EPH 4471");
  EXPECT_EQ(expense->text("paid_from"), "payable");
  EXPECT_EQ(expense->text("supplier_vat_number"), "220012345");
  EXPECT_EQ(expense->text("description"), "Hire of EX-07, Excavator 20 t, their HC 88");
  EXPECT_EQ(expense->integer("gross_amount"), 820050);
  EXPECT_EQ(expense->integer("vat_claimable"), 1);
  const auto entryId = db().queryOne("SELECT id FROM journal_entry WHERE source = 'expense' AND source_id = ?1",
                                     {row->text("document_id")});
  ASSERT_TRUE(entryId);
  // Debits read as positive and credits as negative, so the three balances cancel out: 710000 +
  // 110050 - 820050 = 0.
  EXPECT_EQ(balance("5210"), 710000);
  EXPECT_EQ(balance("1300"), 110050);
  EXPECT_EQ(balance("2000"), -820050);

  // No reference of theirs: the supplier invoice still carries one, the row none; no VAT, none claimed.
  const HireInMatch bare = enter(ex.id, 5000, 0, "  ");
  ASSERT_TRUE(bare.ok) << bare.error;
  const auto bareRow = db().queryOne("SELECT reference, document_id FROM hire_in_invoice WHERE id = ?1", {bare.id});
  EXPECT_TRUE(bareRow->isNull("reference"));
  const auto bareExpense =
      db().queryOne("SELECT reference, vat_claimable FROM expense WHERE document_id = ?1", {bareRow->text("document_id")});
  EXPECT_EQ(bareExpense->text("reference"), "Hire of EX-07");
  EXPECT_EQ(bareExpense->integer("vat_claimable"), 0);
}

TEST_F(HiredInTest, AnInvoiceThatCannotBeEnteredWritesNothing) {
  const Equipment ex = hiredIn("EX-07", "2026-03-01", 10000, 50000);
  const Equipment own = add(machine("EX-01", "Excavator 30 t"));
  auto typed = [](std::int64_t v) { return Typed::of(v); };
  struct Case {
    std::string equipmentId;
    std::string date;
    Typed net;
    Typed vat;
    std::string error;
  };
  // Each case has one thing wrong. Zero, unreadable and missing net amounts share one message,
  // while for VAT only a negative or unreadable figure is refused.
  const Case cases[] = {
      {own.id, "2026-03-31", typed(100), typed(0), "That is not plant hired in."},
      {"gone", "2026-03-31", typed(100), typed(0), "That is not plant hired in."},
      {ex.id, "31/03/2026", typed(100), typed(0), "Give the date on their invoice."},
      {ex.id, "2026-03-31", typed(0), typed(0), "Give their invoice before VAT."},
      {ex.id, "2026-03-31", Typed::bad(), typed(0), "Give their invoice before VAT."},
      {ex.id, "2026-03-31", Typed::none(), typed(0), "Give their invoice before VAT."},
      {ex.id, "2026-03-31", typed(100), typed(-1), "Give the VAT on their invoice, or nothing."},
      {ex.id, "2026-03-31", typed(100), Typed::bad(), "Give the VAT on their invoice, or nothing."},
  };
  for (const Case& c : cases) {
    HireInInvoiceInput in;
    in.date = c.date;
    in.netMinor = c.net;
    in.vatMinor = c.vat;
    EXPECT_EQ(matchHireInInvoice(db(), scope, c.equipmentId, in).error, c.error) << c.date;
  }
  HireInInvoiceInput noVat;
  noVat.date = "2026-03-31";
  noVat.netMinor = typed(100);
  EXPECT_TRUE(matchHireInInvoice(db(), scope, ex.id, noVat).ok) << "VAT not given is none";
  // Clears what the accepted invoice wrote so the counts below can expect zero. Its journal entry
  // stays, hence the baseline taken next.
  db().run("DELETE FROM hire_in_invoice");
  db().run("DELETE FROM expense");
  const std::int64_t journals = rows("journal_entry");

  // The supplier still exists but belongs to another business, so the lookup must be limited to
  // the caller's own.
  db().run("UPDATE supplier SET business_id = 'other'");
  EXPECT_EQ(enter(ex.id, 100).error, "Who it is hired from could no longer be found among the suppliers.");
  // Put back so that the next attempt gets past the supplier lookup and fails only at the trigger.
  db().run("UPDATE supplier SET business_id = 'biz'");

  // The supplier invoice and its row stand or fall together.
  db().run("CREATE TEMP TRIGGER no_rows BEFORE INSERT ON hire_in_invoice BEGIN SELECT RAISE(ABORT, 'full'); END");
  // Unlike bad input, a failing database write comes out as an exception, not as an error text.
  // The unchanged counts show that the expense and its journal entry do not outlive the refused
  // row.
  EXPECT_ANY_THROW(enter(ex.id, 100));
  EXPECT_EQ(rows("hire_in_invoice"), 0);
  EXPECT_EQ(rows("expense"), 0);
  EXPECT_EQ(rows("journal_entry"), journals);
}

}  // namespace
}  // namespace kestro::plant
