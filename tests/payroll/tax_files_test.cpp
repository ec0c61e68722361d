// The TaRMS and NSSA files' rows: name parts, national IDs and ages, who goes on the employee
// upload and who is held back, the 52 cells of the earnings template, the P4A's two blocks, and
// the text every cell is cleaned to.
#include <gtest/gtest.h>

#include "app/payroll/nssa_p4a.h"
#include "app/payroll/tarms_files.h"
#include "app/payroll/xlsx_text.h"

namespace kestro::testing {
namespace {

using payroll::Employee;
using payroll::EmployeeTarms;
using payroll::NameParts;

// Builds small employee, payslip and NSSA records in memory and compares what the payroll
// functions make of them, with no store or database involved. named() gives a bare employee and
// complete() adds the details the TaRMS upload asks for; a test then changes single fields to
// steer a person into the rows, the held list or neither. The employee's id is the name, and
// slip() carries that id, so payslips and earlier bonuses reach their person through it. Amounts
// are whole cents and rates are basis points.
Employee named(std::string name, std::optional<std::string> first = {}, std::optional<std::string> middle = {},
               std::optional<std::string> last = {}) {
  Employee e;
  // The copy into id has to come first, because the next line moves the string away.
  e.id = name;
  e.name = std::move(name);
  EmployeeTarms t;
  t.firstName = std::move(first);
  t.middleName = std::move(middle);
  t.lastName = std::move(last);
  // Set even when no part was typed, so complete() and the tests can write through e.tarms->
  // without a check.
  e.tarms = t;
  return e;
}

TEST(TaxFileText, NamePartsIdsAndAges) {
  struct NameCase {
    Employee e;
    NameParts parts;
  };
  // The first word is the first name, the last word the last name, and whatever stands between
  // them is the middle name, with runs of blanks collapsed. A single word counts as a first name
  // and leaves the last name empty, which later holds such a person back from the upload.
  const NameCase names[] = {
      {named("Tendai Blessing Moyo"), {"Tendai", "Blessing", "Moyo"}},
      {named("  Tendai   Blessing  Rufaro   Moyo "), {"Tendai", "Blessing Rufaro", "Moyo"}},
      {named("Tendai Moyo"), {"Tendai", "", "Moyo"}},
      {named("Tendai"), {"Tendai", "", ""}},
      {named("   "), {"", "", ""}},
      // A typed part, even one alone, wins over the split of the name.
      {named("Tendai Blessing Moyo", std::nullopt, std::nullopt, " Moyo-Dube "), {"", "", "Moyo-Dube"}},
      {named("T B Moyo", "Tendai", "", "Moyo"), {"Tendai", "", "Moyo"}},
  };
  for (const auto& c : names) EXPECT_EQ(payroll::splitName(c.e), c.parts) << c.e.name;

  struct IdCase {
    const char* typed;
    const char* written;
  };
  // Separators are dropped and the letter is upper-cased before the one hyphen goes in after the
  // first two digits, so 63-123456-A/42 becomes 63-123456A42. Text that does not have the shape,
  // such as AB123, comes back as it was typed instead of being refused.
  const IdCase ids[] = {
      {"63 1234567 x 12", "63-1234567X12"}, {"631234567X12", "63-1234567X12"}, {"63-123456-A/42", "63-123456A42"},
      {"AB123", "AB123"},                   {"63-1X12", "63-1X12"},             {"63X12", "63X12"},
      {"\u00a063\u20131234567\u2014x 12", "63-1234567X12"},  // a no-break space and typographic dashes
      {"", ""},
  };
  for (const auto& c : ids) EXPECT_EQ(payroll::formatNationalId(c.typed), c.written) << c.typed;

  // Age counts completed years, so the birthday itself already counts and the day before it does
  // not. Someone born on 29 February is still 25 on 28 February 2026, and an impossible month
  // gives no age at all.
  EXPECT_EQ(payroll::ageOn("1961-03-28", "2026-03-28"), 65);
  EXPECT_EQ(payroll::ageOn("1961-03-29", "2026-03-28"), 64);
  EXPECT_EQ(payroll::ageOn("2000-02-29", "2026-02-28"), 25);
  EXPECT_EQ(payroll::ageOn("1990-13-01", "2026-03-28"), std::nullopt);

  // Upper-casing has to go beyond ASCII: é becomes É, and the single letter ß becomes the two
  // letters SS.
  EXPECT_EQ(payroll::upperCased("Chipo Dubé straße"), "CHIPO DUBÉ STRASSE");
}

TEST(TaxFileText, EveryCellTextIsClean) {
  struct Case {
    std::string given, cell;
  };
  // Text that looks like a formula or markup passes through unescaped. Tab and newline stay, while
  // carriage return, the other control characters and the C1 control U+0085 disappear without a
  // space in their place. Each stray byte becomes its own U+FFFD, but a sequence cut short, like
  // the two bytes after "cut", becomes just one.
  const Case cases[] = {
      {"=HYPERLINK(\"http://x\")", "=HYPERLINK(\"http://x\")"},
      {"<b>Moyo & Sons</b>", "<b>Moyo & Sons</b>"},
      {"tab\there\nline\r\x01\x1f\x7f end", "tab\there\nline end"},
      {"bad \xff\xfe byte", "bad \xef\xbf\xbd\xef\xbf\xbd byte"},
      {"cut \xe2\x82", "cut \xef\xbf\xbd"},
      {"C1 \xc2\x85 control", "C1  control"},
      {"emoji \xf0\x9f\x98\x80", "emoji \xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(payroll::xlsxText(c.given), c.cell) << c.given;

  EXPECT_EQ(payroll::xlsxText(std::string(40000, 'x')).size(), 32767u);
  // An emoji takes two of the cell's characters and is never split at the limit.
  const std::string emoji = "\xf0\x9f\x98\x80";
  std::string nearLimit(32766, 'x');
  // 32766 and the emoji's two make 32768, one over the limit, so the whole emoji goes; from 32765
  // it ends exactly on 32767 and stays.
  EXPECT_EQ(payroll::xlsxText(nearLimit + emoji), nearLimit);
  EXPECT_EQ(payroll::xlsxText(std::string(32765, 'x') + emoji), std::string(32765, 'x') + emoji);
}

// Satisfies the upload's checks as long as the name has two words. The ID and the position are
// untidy here and are expected back as 63-1234567X12 and Cashier. No TIN is set, so the person
// counts as not yet registered, and the earnings file would hold them back.
Employee complete(std::string name) {
  Employee e = named(std::move(name));
  e.nationalId = "63 1234567 x 12";
  e.engagedOn = "2020-01-06";
  e.tarms->dateOfBirth = "1990-05-01";
  e.tarms->position = " Cashier ";
  return e;
}

TEST(TarmsEmployeeUpload, WhoIsRegisteredAndWhoIsHeldBack) {
  Employee tendai = complete("Tendai Blessing Moyo");
  Employee typedLast = complete("Rudo Chikwanha");
  // One typed part switches off the split of the name, so Rudo is no longer taken as the first
  // name and the row is held for lacking it.
  typedLast.tarms->lastName = "Chikwanha";
  Employee left = complete("Farai Ncube");
  left.active = false;
  left.terminatedOn = "2026-02-27";
  // Inactive with no termination date: this person ends up in neither the rows, the held list nor
  // the registered count. Farai, inactive but with a date, is still uploaded so that the leaving
  // date reaches TaRMS.
  Employee dormant = complete("Blessing Zulu");
  dormant.active = false;
  Employee registered = complete("Anesu Dube");
  registered.tarms->tin = "1234567890";
  Employee bare = named("Chipo");
  // A date that is not written year-month-day counts as missing, which is why "date engaged" is in
  // the list expected below.
  bare.engagedOn = "01/02/2020";

  const auto upload = payroll::tarmsEmployeeRows({tendai, typedLast, left, dormant, registered, bare}, false);
  ASSERT_EQ(upload.rows.size(), 2u);
  // The result does not keep the input order: Farai comes before Tendai here, and Chipo before
  // Rudo among the held. That fits the order of full names, not of last names, where Moyo would
  // precede Ncube.
  EXPECT_EQ(upload.rows[0].firstName, "Farai");
  EXPECT_EQ(upload.rows[0].leftOn, "2026-02-27");
  const auto& t = upload.rows[1];
  EXPECT_EQ(t.nationalId, "63-1234567X12");
  EXPECT_EQ((NameParts{t.firstName, t.middleName, t.lastName}), (NameParts{"Tendai", "Blessing", "Moyo"}));
  EXPECT_EQ(t.birthDate, "1990-05-01");
  EXPECT_EQ(t.engagedOn, "2020-01-06");
  EXPECT_EQ(t.leftOn, "");
  EXPECT_EQ(t.position, "Cashier");
  EXPECT_EQ(upload.registered, 1);
  ASSERT_EQ(upload.held.size(), 2u);
  EXPECT_EQ(upload.held[0].name, "Chipo");
  EXPECT_EQ(upload.held[0].missing,
            (std::vector<std::string>{"national ID", "last name", "date of birth", "date engaged", "position"}));
  EXPECT_EQ(upload.held[1].name, "Rudo Chikwanha");
  EXPECT_EQ(upload.held[1].missing, (std::vector<std::string>{"first name"}));

  // With true, people who already have a TIN get a row too, and they are still counted as
  // registered.
  const auto all = payroll::tarmsEmployeeRows({tendai, registered}, true);
  EXPECT_EQ(all.rows.size(), 2u);
  EXPECT_EQ(all.registered, 1);
}

// Gross starts equal to basic and does not follow later changes, so a test that needs another
// gross must set it itself.
payroll::ReturnSlip slip(const std::string& employeeId, std::int64_t basic) {
  payroll::ReturnSlip s;
  s.employeeId = employeeId;
  s.basicMinor = basic;
  s.grossMinor = basic;
  return s;
}

// Takes the template's column number, counted from 1, while cells is counted from 0. An empty or
// text cell gives -1, which keeps it apart from a written amount.
std::int64_t amountAt(const payroll::TarmsEarningsRow& row, std::size_t column) {
  const auto* v = std::get_if<std::int64_t>(&row.cells[column - 1]);
  return v ? *v : -1;
}

TEST(TarmsEarnings, CellsOfTheTemplate) {
  Employee usd = complete("Tendai Blessing Moyo");
  // The blanks in a typed TIN are removed on the way to the first cell.
  usd.tarms->tin = "12 345 678 90";
  usd.tarms->fdsStatus = "fds";
  usd.tarms->blind = true;
  usd.tarms->dateOfBirth = "1961-03-28";
  Employee zwg = complete("Chipo Dubé");
  zwg.currency = "ZWG";
  zwg.tarms->tin = "2222222222";
  zwg.tarms->fdsStatus = "non_fds";
  Employee noTin = complete("Rudo Moyo");
  // Has a TIN but no payslip in the month, so no row is made and nothing is held.
  Employee unpaid = complete("Anesu Dube");
  unpaid.tarms->tin = "3333333333";

  payroll::ReturnSlip a = slip(usd.id, 100000);
  a.allowancesMinor = 5000;
  a.overtimeMinor = 2500;
  a.bonusMinor = 10000;
  a.benefitsMinor = 3000;
  a.pensionMinor = 1500;
  a.nssaEmployeeMinor = 4500;
  a.medicalAidMinor = 2000;
  payroll::ReturnSlip a2 = slip(usd.id, 1000);  // a second payslip in the month adds in
  payroll::ReturnSlip z = slip(zwg.id, 250000);

  payroll::TarmsEarningsInput in;
  in.month = "2026-03";
  in.slips = {a, a2, z, slip(noTin.id, 1000)};
  in.employees = {usd, zwg, noTin, unpaid};
  in.bonusEarlierMinor = {{usd.id, 7000}};
  const auto e = payroll::tarmsEarnings(in);

  ASSERT_EQ(e.fds.size(), 1u);
  const auto& row = e.fds[0];
  EXPECT_EQ(std::get<std::string>(row.cells[0]), "1234567890");
  EXPECT_EQ(std::get<std::string>(row.cells[1]), "63-1234567X12");
  EXPECT_EQ(std::get<std::string>(row.cells[2]), "TENDAI BLESSING MOYO");
  EXPECT_EQ(std::get<std::string>(row.cells[3]), "USD");
  struct Cell {
    std::size_t column;
    std::int64_t minor;
  };
  // Column 5 is basic pay and allowances over both payslips: 100000 + 5000 + 1000 = 106000. Column
  // 51 holds only the 7000 of bonus from earlier months; this month's 10000 stays in column 11.
  for (const Cell c : {Cell{5, 106000}, Cell{9, 2500}, Cell{11, 10000}, Cell{27, 3000}, Cell{31, 1500},
                       Cell{33, 4500}, Cell{41, 2000}, Cell{51, 7000}}) {
    EXPECT_EQ(amountAt(row, c.column), c.minor) << c.column;
  }
  std::size_t empty = 0;
  for (const auto& cell : row.cells) empty += std::holds_alternative<std::monostate>(cell) ? 1 : 0;
  EXPECT_EQ(empty, 52u - 4u - 8u) << "every zero amount is left empty";

  ASSERT_EQ(e.nonFds.size(), 1u);
  const auto& zrow = e.nonFds[0];
  EXPECT_EQ(std::get<std::string>(zrow.cells[2]), "CHIPO DUBÉ");
  EXPECT_EQ(std::get<std::string>(zrow.cells[3]), "ZWG");
  // Amounts sit in pairs of columns, USD first and ZWG next, so basic pay moves from column 5 to 6
  // and the USD cell must stay empty.
  EXPECT_EQ(amountAt(zrow, 6), 250000) << "ZWG one column to the right";
  EXPECT_TRUE(std::holds_alternative<std::monostate>(zrow.cells[4]));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(zrow.cells[32]));

  ASSERT_EQ(e.held.size(), 1u);
  EXPECT_EQ(e.held[0].name, "Rudo Moyo");
  EXPECT_EQ(e.held[0].missing, std::vector<std::string>{"TIN"});
  // The note needs both facts set above: the blind flag, and a birth date that makes the person 65
  // in March 2026.
  EXPECT_EQ(e.notes, std::vector<std::string>{
                         "Tendai Blessing Moyo: TaRMS may grant the blind person's and elderly person's credit, which "
                         "the payslip did not, so its PAYE can come out lower. Compare TaRMS's figure on the return."});
}

TEST(TarmsEarnings, HeadingsAsTarmsWritesThem) {
  // The tabs, line breaks and double blanks belong to the headings and must not be tidied. Indexes
  // count from 0, so 13 is column 14.
  EXPECT_EQ(payroll::TARMS_EARNINGS_COLUMNS[13], "Current Irregular Commission\t ZWG\n ");
  EXPECT_EQ(payroll::TARMS_EARNINGS_COLUMNS[16],
            "Current Severance pay, gratuity or similar benefit,  on  retrenchment (with exemption) USD");
  EXPECT_EQ(payroll::TARMS_EARNINGS_COLUMNS[44], "Current Blind persons credit\tUSD\n");
  EXPECT_EQ(payroll::TARMS_EARNINGS_COLUMNS[51], "Cumulative Bonus (from last tax period) ZWG");
  EXPECT_EQ(payroll::TARMS_EMPLOYEE_COLUMNS[0], "\nPersonal ID of Employee");
}

// Person a has two payslips and b is exempt from NSSA, which is what makes the two blocks count
// people differently. Passing nullopt means that no WCIF rate has been set.
payroll::P4aInput p4aInput(std::optional<std::int64_t> wcifBp) {
  payroll::P4aInput in;
  in.nssa.month = "2026-03";
  in.nssa.label = "March 2026";
  payroll::NssaLine liable, exempt;
  liable.employeeId = "a";
  exempt.employeeId = "b";
  exempt.exempt = true;
  in.nssa.lines = {liable, exempt};
  in.nssa.insurableMinor = 70000;
  in.nssa.employeeMinor = 3150;
  in.nssa.employerMinor = 3150;
  payroll::ReturnSlip a = slip("a", 150000);
  a.grossMinor = 153333;
  a.benefitsMinor = 3000;
  in.slips = {a, slip("b", 50000), slip("a", 10000)};
  in.rates.wcifRateBp = wcifBp;
  in.rates.nssaSsrNumber = "SSR-1";
  return in;
}

TEST(NssaP4a, PensionAndWcifBlocks) {
  const auto withRate = payroll::nssaP4a(p4aInput(125));
  // The exempt person is left out, so one employee is counted, and 6300 is the employee's and
  // employer's 3150 together.
  EXPECT_EQ(withRate.pobs, (payroll::P4aBlock{1, 70000, 6300, 0, 0, 0, 6300}));
  // The whole cash wage bill, gross less benefits with no ceiling, at 1.25 %: 2 103.33 → 26.29.
  EXPECT_EQ(withRate.apwcs, (payroll::P4aBlock{2, 210333, 2629, 0, 0, 0, 2629}));
  EXPECT_EQ(withRate.grandTotalMinor, 8929);
  EXPECT_EQ(withRate.wcifRate, "1.25%");
  ASSERT_EQ(withRate.notes.size(), 2u);
  EXPECT_EQ(withRate.notes[0].rfind("APWCS is the WCIF premium", 0), 0u);

  auto noRate = p4aInput(std::nullopt);
  noRate.rates.nssaSsrNumber.reset();
  const auto nil = payroll::nssaP4a(noRate);
  // Without a rate the wage bill is nil as well as the premium; only the head count of 2 remains.
  EXPECT_EQ(nil.apwcs, (payroll::P4aBlock{2, 0, 0, 0, 0, 0, 0})) << "the people paid, and nil amounts";
  EXPECT_EQ(nil.wcifRate, "");
  EXPECT_EQ(nil.notes, (std::vector<std::string>{
                           "No NSSA SSR number is set. Enter it in Tax Setup, under the payroll rates.",
                           "No WCIF rate is set, so the APWCS column is nil. Enter your industry's rate from NSSA in "
                           "Tax Setup.",
                           "Arrears, pre-payments and surcharge are nil here. Take them from NSSA's statement if "
                           "there are any."}));
  EXPECT_EQ(payroll::percentText(5), "0.05%");
  EXPECT_EQ(payroll::percentText(1000), "10.00%");

  const payroll::P4aLayout layout = payroll::p4aLayout(withRate);
  EXPECT_EQ(layout.merges.size(), 24u);
  // Rows and columns count from 0, so (18, 4) is E19 in the sheet. A position with no cell gives a
  // placeholder at -1, -1, and the comparison then fails on its value or text.
  const auto cellAt = [&](int row, int col) {
    for (const auto& c : layout.cells) {
      if (c.row == row && c.col == col) return c;
    }
    return payroll::P4aCell{-1, -1};
  };
  EXPECT_EQ(cellAt(18, 4).value, 2);            // E19: APWCS employees
  EXPECT_EQ(cellAt(33, 3).value, 8929);         // D34: the grand total
  EXPECT_EQ(cellAt(9, 4).text, "1.25%");        // E10
  // The last 14 characters are exactly "of March 2026.", so the sentence must end with the label
  // given in the input.
  EXPECT_EQ(cellAt(43, 1).text.substr(cellAt(43, 1).text.size() - 14), "of March 2026.");
}

}  // namespace
}  // namespace kestro::testing
