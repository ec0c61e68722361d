// The hire statement opened as HTML: its fixed lines for a hire still out, back with its final
// invoice to come, and back and invoiced with a deposit set against it; every customer's text
// escaped.
#include <gtest/gtest.h>

#include "app/plant/charges.h"
#include "app/plant/hire_list.h"
#include "app/plant/hire_statement.h"
#include "tests/plant/plant_fixture.h"

namespace kestro::plant {
namespace {

class HireStatementTest : public testing::PlantTest {
 protected:
  // Id of EX-01, set in SetUp. backAt always returns this item, so it suits only notes whose first
  // line is this machine.
  std::string ex;

  // The two customers differ on purpose. c1 has markup and an ampersand in its name to exercise
  // the escaping; c2 has terms saved with true, which is why its statement says Sundays free and
  // c1's does not.
  void SetUp() override {
    PlantTest::SetUp();
    db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', '<script>alert(1)</script> & Sons')");
    db().run("INSERT INTO customer (id, business_id, name) VALUES ('c2', 'biz', 'Mutare Builders')");
    HireService(db()).saveTerms("biz", "c2", true);
    EquipmentInput in = machine("EX-01", "Excavator");
    in.dayRateMinor = Typed::of(10000);
    ex = add(in).id;
  }

  // Relies on dispatch() naming its lines by note id and position, so d1 gives d1-1. The return's
  // own ids come from the dispatch id too, which allows one such return per note.
  void backAt(const std::string& dispatchId, const std::string& at) {
    const std::string rn = "rn-" + dispatchId;
    db().run("INSERT INTO return_note (id, business_id, number, dispatch_id, back_at) VALUES (?1, 'biz', ?1, ?2, ?3)",
             {rn, dispatchId, at});
    db().run("INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty) VALUES (?1, ?2, ?3, ?4, 1)",
             {rn + "-1", rn, dispatchId + "-1", ex});
  }

  // A missing entry fails the expectation and yields an empty page, so the optional is not read
  // when empty and the later text checks fail as well. The "as at" date stays 5 March even if
  // another nowMinute is passed.
  std::string statement(const std::string& dispatchId, const std::string& nowMinute = "2026-03-05T10:00") {
    const auto e = hireEntry(db(), "biz", dispatchId, nowMinute);
    EXPECT_TRUE(e.has_value());
    return e ? hireStatementHtml(*e, "Kopje Plant Hire", "USD", "2026-03-05") : "";
  }
};

// Matches an exact piece of the page wherever it stands. Fragments that span several cells
// therefore also fix the order of the columns, while a lone figure says nothing about its row.
bool holds(const std::string& html, const std::string& text) { return html.find(text) != std::string::npos; }

// From 1 March 08:00 to 5 March 10:00 is 4 days and 2 hours. While the machine is out the 2 hours
// are not charged, so 4 days at 10000 cents give the 400.00 looked for below.
TEST_F(HireStatementTest, AHireStillOutIsChargedInWholeDaysWithNothingInvoicedAndItsNameEscaped) {
  dispatch("d1", "DN-7", "customer", "2026-03-01T08:00", std::string("2026-03-12"), {{ex}}, std::string("c1"));
  std::string html = statement("d1");
  for (const char* text :
       {"<title>DN-7 hire statement</title>", "size:A4;margin:16mm 14mm", "'Times New Roman'", "font-size:10.5pt",
        "HIRE STATEMENT",
        "DN-7, as at 5 Mar 2026. Amounts in USD. Not a tax invoice: each invoice below is its own fiscal tax invoice.",
        "<th>Out</th><td>1 Mar 2026, 08:00, due back 12 Mar 2026</td>", "<td>Still out</td>",
        "Every 24 hours from the time out, with an hour's grace", "month rates. While it is out, whole days only.",
        "The hire to date", "Hire to date, before VAT", "Nothing invoiced yet.", "Still to invoice",
        "Still to invoice, before VAT", "<td class=\"num\">400.00</td>", "Kopje Plant Hire", "&lt;script&gt;alert(1)&lt;/script&gt; &amp; Sons"}) {
    EXPECT_TRUE(holds(html, text)) << text;
  }
  // Finding the escaped name does not rule out a raw copy elsewhere on the page; this does. The
  // lines after it check that the optional parts stay away when there are no Sunday terms, no
  // invoices and no deposit.
  EXPECT_FALSE(holds(html, "<script>"));
  EXPECT_FALSE(holds(html, "Sundays free"));
  EXPECT_FALSE(holds(html, "Invoiced so far"));
  EXPECT_FALSE(holds(html, "A deposit is held as security"));

  // The same note is read again once its machine is back, with no final invoice written. The
  // closing cell tag straight after "month rates." proves that the sentence about whole days has
  // gone and that nothing took its place.
  backAt("d1", "2026-03-04T08:00");
  html = statement("d1");
  EXPECT_TRUE(holds(html, "<td>Back, final invoice to come</td>"));
  EXPECT_TRUE(holds(html, "month rates.</td>"));
  EXPECT_FALSE(holds(html, "whole days only"));
}

TEST_F(HireStatementTest, AHireBackAndInvoicedShowsItsInvoicesAndTheDepositSetAgainstThem) {
  dispatch("d2", "DN-8", "customer", "2026-02-20T08:00", std::nullopt, {{ex}}, std::string("c2"));
  backAt("d2", "2026-03-04T08:00");
  // The totals on the page include VAT: 120000 + 18600 makes 1,386.00 for the first invoice, and
  // adding 123456700 for the second makes 1,235,953.00 invoiced so far. The large second figure
  // also tests the thousands separators.
  db().run("INSERT INTO hire_invoice (id, business_id, dispatch_id, number, kind, to_at, net_minor, vat_minor) VALUES "
           "('i1', 'biz', 'd2', 1, 'interim', '2026-02-28T23:59', 120000, 18600), "
           "('i2', 'biz', 'd2', 2, 'final', '2026-03-04T08:00', 123456700, 0)");
  // Each invoice has one line equal to its net amount. The tag in the first description checks
  // that invoice text is escaped as well as customer names, and the damage line points at the
  // return line that backAt made.
  db().run("INSERT INTO hire_invoice_line (id, invoice_id, kind, source_id, description, amount_minor) VALUES "
           "('i1-1', 'i1', 'hire', 'd2-1', 'Hire of EX-01 <b>', 120000), "
           "('i2-1', 'i2', 'damage', 'rn-d2-1', 'Bent bucket', 123456700)");
  // Of the 200000 received, 150000 is set against invoices and nothing is paid back, so the
  // statement must show 500.00 still held.
  HireDeposit d;
  d.id = "dep1";
  d.businessId = "biz";
  d.dispatchId = "d2";
  d.customerId = "c2";
  d.receivedOn = "2026-02-20";
  d.amountMinor = 200000;
  d.paidFrom = "bank";
  d.appliedMinor = 150000;
  HireService(db()).insertDeposit(d, std::string("owner"));

  const std::string html = statement("d2");
  for (const char* text :
       {"<td>Mutare Builders</td>", "<td>Back and invoiced</td>", "month rates, Sundays free.</td>",
        "<td>1, month end</td>", "<td>28 Feb 2026, 23:59</td>", "Hire of EX-01 &lt;b&gt;: 1,200.00",
        "<td class=\"num\">186.00</td>", "<td class=\"num\">1,386.00</td>", "<td>2, final</td>",
        "Bent bucket: 1,234,567.00", "Invoiced so far</td><td class=\"num\">1,235,953.00</td>",
        "<th>Received</th><th class=\"num\">Amount</th><th class=\"num\">Set against invoices</th>"
        "<th class=\"num\">Paid back</th><th class=\"num\">Still held</th>",
        "<td>20 Feb 2026</td><td class=\"num\">2,000.00</td><td class=\"num\">1,500.00</td><td class=\"num\">0.00</td>"
        "<td class=\"num\">500.00</td>",
        "A deposit is held as security and is not a payment for the hire until it is set against an invoice.",
        "<span>DN-8 hire statement</span>"}) {
    EXPECT_TRUE(holds(html, text)) << text;
  }
  // The final invoice closes the hire, so the page drops the remainder still to invoice, even
  // though the invoices here do not follow from the day rate.
  EXPECT_FALSE(holds(html, "Nothing invoiced yet."));
  EXPECT_FALSE(holds(html, "Still to invoice"));
  EXPECT_FALSE(holds(html, "whole days only"));
}

// The answer is an empty optional, not an exception, for a note sent to a contract, for a note
// asked for under another business and for an unknown id. Callers must test it before use, as
// statement() does.
TEST_F(HireStatementTest, OnlyACustomersHireOfThisBusinessHasAStatement) {
  dispatch("d3", "DN-9", "contract", "2026-03-01T08:00", std::nullopt, {{ex}});
  EXPECT_FALSE(hireEntry(db(), "biz", "d3", "2026-03-05T10:00").has_value());
  EXPECT_FALSE(hireEntry(db(), "other", "d3", "2026-03-05T10:00").has_value());
  EXPECT_FALSE(hireEntry(db(), "biz", "missing", "2026-03-05T10:00").has_value());
}


// The list reads the whole yard at once; each entry must answer what that note read alone does.
TEST_F(HireStatementTest, TheListAnswersForEachNoteWhatItsOwnEntryDoes) {
  EquipmentInput props = counted("PR-01", "Acrow prop", 100);
  props.dayRateMinor = Typed::of(150);
  props.replacementMinor = Typed::of(4000);
  const std::string pr = add(props).id;
  EquipmentInput meter = machine("EX-02", "Excavator by the hour");
  meter.hourRateMinor = Typed::of(5000);
  meter.chargeByHours = true;
  const std::string mx = add(meter).id;
  // Note a mixes three ways of charging: a machine by the day, a counted item and a machine by the
  // hour. Note b shares the props with it, so rows wrongly grouped by item instead of by dispatch
  // line would show up.
  dispatch("a", "DN-20", "customer", "2026-02-10T08:00", std::nullopt, {{ex}, {pr, 40}, {mx}}, std::string("c1"));
  dispatch("b", "DN-21", "customer", "2026-02-12T09:30", std::nullopt, {{pr, 10}}, std::string("c2"));
  dispatch("c", "DN-22", "contract", "2026-02-12T09:30", std::nullopt, {{pr, 5}});
  dispatch("z", "DN-23", "customer", "2026-02-12T09:30", std::nullopt, {{pr, 5}}, std::string("c2"));
  // The note changes business only after it is dispatched, so its lines sit in the same tables and
  // must still be left out of the list. Note c is left out because it went to a contract.
  db().run("UPDATE dispatch_note SET business_id = 'other' WHERE id = 'z'");
  // Hours are kept in tenths: the machine leaves at 100.0, is read at 120.0 on 13 February and
  // comes back at 140.0 on the 15th.
  db().run("UPDATE dispatch_line SET hours_out_tenths = 1000 WHERE id = 'a-3'");
  // The later return is inserted first, so neither way of reading can lean on the order of
  // insertion.
  db().run("INSERT INTO return_note (id, business_id, number, dispatch_id, back_at, transport_minor) VALUES "
           "('r2', 'biz', 'RN-2', 'a', '2026-02-20T11:00', 2500), ('r1', 'biz', 'RN-1', 'a', '2026-02-15T10:00', 0), "
           "('r3', 'biz', 'RN-3', 'b', '2026-02-14T10:00', 0)");
  // With the loss recorded below, all 40 props of note a are accounted for: 20 back, then 15, then
  // 5 lost. Only its excavator, a-1, is still out.
  db().run("INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty, hours_in_tenths, damage_minor) "
           "VALUES ('r2-1', 'r2', 'a-2', ?1, 15, NULL, 0), ('r1-1', 'r1', 'a-2', ?1, 20, NULL, 1200), "
           "('r1-2', 'r1', 'a-3', ?2, 1, 1400, 0), ('r3-1', 'r3', 'b-1', ?1, 10, NULL, 0)",
           {pr, mx});
  db().run("INSERT INTO equipment_loss (id, business_id, equipment_id, dispatch_line_id, qty, on_date) VALUES "
           "('x1', 'biz', ?1, 'a-2', 5, '2026-02-25')",
           {pr});
  db().run("INSERT INTO equipment_reading (id, business_id, equipment_id, dispatch_line_id, read_at, hours_tenths) "
           "VALUES ('m1', 'biz', ?1, 'a-3', '2026-02-13T17:00', 1200)",
           {mx});
  db().run("INSERT INTO hire_invoice (id, business_id, dispatch_id, number, kind, to_at, net_minor, vat_minor) VALUES "
           "('ia', 'biz', 'a', 1, 'interim', '2026-02-28T23:59', 5000, 0), "
           "('ib', 'biz', 'b', 1, 'final', '2026-02-14T10:00', 3000, 0)");
  db().run("INSERT INTO hire_invoice_line (id, invoice_id, kind, source_id, description, amount_minor) VALUES "
           "('ia-1', 'ia', 'hire', 'a-1', 'Hire', 5000), ('ib-1', 'ib', 'hire', 'b-1', 'Hire', 3000)");

  const std::vector<HireEntry> list = hireEntries(db(), "biz", "2026-03-05T10:00");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].note.number, "DN-21");
  EXPECT_EQ(list[1].note.number, "DN-20");
  for (const HireEntry& e : list) {
    const auto alone = hireEntry(db(), "biz", e.note.id, "2026-03-05T10:00");
    ASSERT_TRUE(alone.has_value());
    // Comparing whole pages covers everything the statement prints; the checks after it compare
    // the totals, notes and lines directly, so a difference the page does not show is caught too.
    EXPECT_EQ(hireStatementHtml(e, "Yard", "USD", "2026-03-05"), hireStatementHtml(*alone, "Yard", "USD", "2026-03-05"));
    EXPECT_EQ(e.now.netMinor, alone->now.netMinor);
    EXPECT_EQ(e.now.unpriced, alone->now.unpriced);
    EXPECT_EQ(e.now.notes, alone->now.notes);
    ASSERT_EQ(e.now.lines.size(), alone->now.lines.size());
    for (std::size_t i = 0; i < e.now.lines.size(); ++i) {
      // The two entries were read separately, so only the presence of a reading can be compared,
      // not the pointers.
      EXPECT_EQ(e.now.lines[i].lastReading != nullptr, alone->now.lines[i].lastReading != nullptr);
    }
  }
  // Guards against two equally empty answers passing the loop: note a must really have produced
  // several charges.
  EXPECT_GT(list[1].now.charges.size(), 2u);
}

}  // namespace
}  // namespace kestro::plant
