/*
 * Builds the monthly P4A remittance in two steps: nssaP4a works the figures and notes from the
 * month's NSSA lines, slips and rates, and p4aLayout places them on a sheet as cells, column
 * widths and merges. The model sits between them, so the layout does no arithmetic on amounts. The
 * POBS and APWCS columns rest on different bases, the NSSA totals and the slips' cash wages, and
 * can differ in employees and earnings. Amounts stay in cents up to the cell.
 */
#include "app/payroll/nssa_p4a.h"

#include <set>

namespace kestro::payroll {

namespace {

// "E4" → row 3, column 4 (zero-based).
P4aCell at(std::string_view ref, P4aCell::Kind kind, std::string text, std::int64_t value = 0) {
  // Takes one letter for the column, so references run from A to Z only: "E4" gives 'E' - 'A' = 4,
  // and "D17" gives row 16, column 3.
  const int col = ref[0] - 'A';
  const int row = std::stoi(std::string(ref.substr(1))) - 1;
  return {row, col, kind, std::move(text), value};
}
P4aCell text(std::string_view ref, std::string t) { return at(ref, P4aCell::Kind::Text, std::move(t)); }
// The amount travels as a number in cents with an empty text; the kind tells whoever writes the
// sheet how to show it.
P4aCell money(std::string_view ref, std::int64_t minor) { return at(ref, P4aCell::Kind::Money, "", minor); }
P4aCell count(std::string_view ref, std::int64_t n) { return at(ref, P4aCell::Kind::Count, "", n); }

// Reads both corners through the cell parser, so merges and cells share the same zero-based
// counting. "B19" to "C20" gives rows 18 to 19 and columns 1 to 2, both ends included.
P4aMerge range(std::string_view from, std::string_view to) {
  const P4aCell a = text(from, ""), b = text(to, "");
  return {a.row, a.col, b.row, b.col};
}

}  // namespace

// Pads the hundredths to two digits: 125 gives "1.25%" and 105 gives "1.05%", where without the
// zero it would read "1.5%". Expects a rate that is not negative.
std::string percentText(std::int64_t bp) {
  const std::int64_t whole = bp / 100, part = bp % 100;
  return std::to_string(whole) + "." + (part < 10 ? "0" : "") + std::to_string(part) + "%";
}

// Missing settings do not stop the form: the SSR number, industry code and rate stay blank, and
// the notes say what to enter for the SSR number and the rate.
P4aModel nssaP4a(const P4aInput& in) {
  P4aModel m;
  m.month = in.nssa.month;
  m.monthLabel = in.nssa.label;
  m.employerName = in.employerName;
  m.address = in.address;
  m.phone = in.phone;
  m.ssrNumber = in.rates.nssaSsrNumber.value_or("");
  m.industryCode = in.rates.nssaIndustryCode.value_or("");
  if (in.rates.wcifRateBp) m.wcifRate = percentText(*in.rates.wcifRateBp);

  for (const NssaLine& l : in.nssa.lines) {
    // Only the headcount is made here; the insurable earnings and contributions come ready summed
    // from the NSSA return.
    if (!l.exempt) ++m.pobs.employees;
  }
  m.pobs.insurableMinor = in.nssa.insurableMinor;
  // The employee's and the employer's shares are remitted together, so POBS shows their sum.
  m.pobs.currentMinor = in.nssa.employeeMinor + in.nssa.employerMinor;
  m.pobs.totalMinor = m.pobs.currentMinor;

  // A set, because an employee with two slips in the month is one person on the form while both
  // slips add to the wage bill.
  std::set<std::string> paid;
  std::int64_t wageBill = 0;
  for (const ReturnSlip& s : in.slips) {
    paid.insert(s.employeeId);
    // Benefits are taken off to leave cash pay: a gross of 120000 with 20000 of benefits adds
    // 100000.
    wageBill += s.grossMinor - s.benefitsMinor;
  }
  m.apwcs.employees = static_cast<std::int64_t>(paid.size());
  // Without a rate the earnings and the premium are not filled in, but the headcount above still
  // is.
  if (in.rates.wcifRateBp) {
    m.apwcs.insurableMinor = wageBill;
    // The rate is in basis points, hence the 10000. Widening before the multiplication keeps a
    // large wage bill from overflowing. A bill of 33333 at 125 gives 416.66, rounded to 417 cents.
    m.apwcs.currentMinor = divRoundHalfUp(static_cast<Wide>(wageBill) * *in.rates.wcifRateBp, 10000);
  }
  // Equal to the current contributions because arrears, pre-payments and surcharge are not worked
  // here; filling those in means changing both totals too.
  m.apwcs.totalMinor = m.apwcs.currentMinor;
  m.grandTotalMinor = m.pobs.totalMinor + m.apwcs.totalMinor;

  if (m.ssrNumber.empty()) m.notes.emplace_back("No NSSA SSR number is set. Enter it in Tax Setup, under the payroll rates.");
  if (!in.rates.wcifRateBp) {
    m.notes.emplace_back(
        "No WCIF rate is set, so the APWCS column is nil. Enter your industry's rate from NSSA in Tax Setup.");
  } else {
    m.notes.emplace_back(
        "APWCS is the WCIF premium, the employer's alone: the month's whole cash wage bill (basic, allowances, "
        "overtime, bonus), with no USD 700 ceiling, at your industry's rate. Check the rate against your NSSA "
        "assessment.");
  }
  m.notes.emplace_back("Arrears, pre-payments and surcharge are nil here. Take them from NSSA's statement if there are any.");
  return m;
}

// Lays out the form at fixed places, whatever the model holds; an empty value still gets its cell.
P4aLayout p4aLayout(const P4aModel& m) {
  P4aLayout l;
  // One width for each column from A to E, the columns the cells below use.
  l.widths = {9, 36, 29, 33, 39};
  l.cells = {
      text("E4", "REMITTANCE ADVICE: FORM P4A"),
      text("D7", "NATIONAL SOCIAL SECURITY AUTHORITY"),
      text("D9", "Industry Code"),
      text("E9", "Wcif rate"),
      text("D10", m.industryCode),
      text("E10", m.wcifRate),
      text("B10", "SSR No"),
      text("C10", m.ssrNumber),
      text("B11", "Contribution Month"),
      text("C11", m.monthLabel),
      text("B12", "Employer's Name"),
      text("C12", m.employerName),
      text("B13", "Address"),
      text("C13", m.address),
      text("B14", "Tel"),
      text("C14", m.phone),
      text("B15", "Cash/ RTGS/ Cheque Number"),
      text("C15", ""),
      text("B17", "CONTRIBUTION PAYABLE FOR"),
      text("D17", "POBS"),
      text("E17", "APWCS"),
      text("B19", "Number of Employees "),
      count("D19", m.pobs.employees),
      count("E19", m.apwcs.employees),
      text("B21", "Total Insurable Earnings"),
      money("D21", m.pobs.insurableMinor),
      money("E21", m.apwcs.insurableMinor),
      text("B24", "Current Contributions (see notes on the instruction page)"),
      money("D24", m.pobs.currentMinor),
      money("E24", m.apwcs.currentMinor),
      text("B26", "Arrears"),
      money("D26", m.pobs.arrearsMinor),
      money("E26", m.apwcs.arrearsMinor),
      text("B28", "Pre-payments "),
      money("D28", m.pobs.prepaymentsMinor),
      money("E28", m.apwcs.prepaymentsMinor),
      text("B30", "Surcharge"),
      money("D30", m.pobs.surchargeMinor),
      money("E30", m.apwcs.surchargeMinor),
      text("B32", "Total Payment"),
      money("D32", m.pobs.totalMinor),
      money("E32", m.apwcs.totalMinor),
      text("B34", "GRAND TOTALS "),
      money("D34", m.grandTotalMinor),
      text("B37",
           "In terms of SI 393 as amended, the employer must remit contributions by the 10th day of the month "
           "following deduction, whether or not"),
      text("B38", "  an invoice has been received. "),
      text("B44",
           "DECLARATION I declare that the above information is a true reflection of the contribution due in respect "
           "of all insured employees for the month of " +
               m.monthLabel + "."),
      text("B46", "Signed"),
      text("E46", "Date"),
      text("B48", "Name"),
      text("E48", "Position Held"),
      text("D50", "Company Stamp"),
  };
  // Each range starts at the cell that holds the label or figure, so moving a cell above means
  // moving its range here as well. The grand total spans both fund columns, D and E.
  for (const auto& [from, to] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"D17", "D18"}, {"E17", "E18"}, {"B19", "C20"}, {"D19", "D20"}, {"E19", "E20"}, {"B21", "C22"},
           {"D21", "D22"}, {"E21", "E22"}, {"B24", "C25"}, {"D24", "D25"}, {"E24", "E25"}, {"B26", "C27"},
           {"D26", "D27"}, {"E26", "E27"}, {"B28", "C29"}, {"D28", "D29"}, {"E28", "E29"}, {"B30", "C31"},
           {"D30", "D31"}, {"E30", "E31"}, {"B32", "C33"}, {"D32", "D33"}, {"E32", "E33"}, {"D34", "E35"}}) {
    l.merges.push_back(range(from, to));
  }
  return l;
}

}  // namespace kestro::payroll
