/*
 * Builds whole HTML pages, ready to print, for a contract summary, a variation order, a
 * withholding tax certificate and a payment certificate. Each builder appends table rows to a body
 * string and hands it to docPage, which adds the title and the shared style. The small row helpers
 * escape what they are given, so they take plain text, while rows assembled by hand escape their
 * own cells. Amounts stay integer cents and shares stay basis points until the moment they are
 * turned into text. Nothing is kept between calls: every figure comes from the arguments or is
 * summed from them.
 */
#include "app/contracting/contract_print.h"

#include "app/data/dates.h"
#include "app/data/html.h"
#include "app/data/money.h"
#include "app/data/quantity.h"

namespace kestro::contracting {

namespace {

using data::escapeHtml;

// Embedded in each page so that it needs no outside stylesheet. The class names key, fig, total,
// signs and foot are written out again in the helpers and builders below, so renaming one here
// means renaming it there too.
constexpr std::string_view CONTRACT_DOC_STYLE =
    "@page { size: A4 portrait; margin: 18mm 16mm; }"
    "body { font-family: 'Times New Roman', Times, serif; font-size: 11pt; line-height: 1.4; color: #000; margin: 0; }"
    "h1 { text-align: center; font-size: 14pt; margin: 0 0 10pt; }"
    "table { width: 100%; border-collapse: collapse; margin-bottom: 10pt; }"
    "th, td { border: 1px solid #000; padding: 3pt 6pt; vertical-align: top; text-align: left; }"
    "th { background: #f2f2f2; } td.key { width: 38%; } .fig { text-align: right; white-space: nowrap; "
    "font-variant-numeric: tabular-nums; } tr.total td { font-weight: bold; }"
    ".signs { display: flex; gap: 14pt; margin-top: 28pt; font-size: 10pt; } .signs div { flex: 1; border-top: "
    "1px solid #000; padding-top: 2pt; }"
    ".foot { display: flex; justify-content: space-between; font-size: 9pt; margin-top: 8pt; }";

// The title is escaped here but the body goes in as it stands, so a caller must have escaped every
// piece of data in it already.
std::string docPage(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) + "</title><style>" +
         std::string(CONTRACT_DOC_STYLE) + "</style></head><body>" + body + "</body></html>";
}

// Both cells are escaped, so pass plain text: markup would print as visible tags, and text escaped
// beforehand would show its entities.
std::string keyRow(const std::string& key, const std::string& value) {
  return "<tr><td class=\"key\">" + escapeHtml(key) + "</td><td>" + escapeHtml(value) + "</td></tr>";
}

// With total set the row gets the class that the style prints in bold; nothing is added up here.
std::string figureRow(const std::string& label, const std::string& figure, bool total = false) {
  return std::string(total ? "<tr class=\"total\">" : "<tr>") + "<td>" + escapeHtml(label) + "</td><td class=\"fig\">" +
         escapeHtml(figure) + "</td></tr>";
}

// Returns plain text, not markup; the callers pass it through keyRow, which escapes the currency
// with the rest.
std::string withCurrency(const Contract& c, std::int64_t cents) { return c.currency + " " + data::formatAmount(cents); }

// A deduction in brackets; a nil one as 0.00.
std::string deduction(std::int64_t cents) {
  // The amount comes in as a positive number to be taken off, and the brackets stand for the minus
  // sign.
  return cents == 0 ? std::string("0.00") : "(" + data::formatAmount(cents) + ")";
}

// A missing date and a text that is no calendar date are treated alike, so a malformed stored date
// gives the fallback wording and is not printed raw.
std::string dateOr(const OptText& date, const char* otherwise) {
  return date && data::isCalendarDate(*date) ? data::formatDate(*date) : std::string(otherwise);
}

std::string signatures(std::initializer_list<const char*> names) {
  std::string out = "<div class=\"signs\">";
  for (const char* n : names) out += "<div>" + escapeHtml(n) + "</div>";
  return out + "</div>";
}

std::string footer(const std::string& left, const std::string& right) {
  return "<div class=\"foot\"><span>" + escapeHtml(left) + "</span><span>" + escapeHtml(right) + "</span></div>";
}

// Absent and empty names both count as not named, so the row never shows an empty cell.
std::string orNotNamed(const OptText& s) { return s && !s->empty() ? *s : std::string("not named"); }

// Sums one variation's lines out of a list that may hold those of many. The status of the
// variation is not looked at, so the caller decides whether it counts; a variation without lines
// gives 0.
std::int64_t variationTotal(const std::vector<VariationLine>& lines, const std::string& variationId) {
  std::int64_t total = 0;
  for (const auto& l : lines) {
    if (l.variationId == variationId) total += contractLineAmount(l);
  }
  return total;
}

}  // namespace

// Basis points as a percentage without needless zeros: 1000 gives "10%", 1250 gives "12.5%", 1205
// gives "12.05%" and 5 gives "0.05%".
std::string shareText(std::int64_t bp) {
  const bool negative = bp < 0;
  // The sign is taken off first because integer division drops it for small values: -50 / 100 is
  // 0, yet the text has to be "-0.5%".
  const std::int64_t v = negative ? -bp : bp;
  std::string out = std::to_string(v / 100);
  if (v % 100) {
    std::string frac = std::to_string(v % 100);
    // The remainder is hundredths of a percent, so 5 must become "05" before it follows the point;
    // without the zero 12.05 would read 12.5.
    if (frac.size() < 2) frac.insert(frac.begin(), '0');
    // One removal is enough: the remainder is not zero here, so its two digits cannot both be 0.
    // "50" becomes "5" and "05" stays.
    if (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return (negative ? "-" : "") + out + "%";
}

std::string contractSummaryTitle(const Contract& contract) { return contract.number + " contract summary"; }

std::string contractSummaryHtml(const Contract& c, const std::vector<ContractCover>& cover,
                                const std::vector<Variation>& variations, const std::vector<VariationLine>& lines,
                                const ContractParties& parties) {
  // The summary's contract, approved, adjusted, retention limit and advance amounts all come from
  // this one result, so they rest on the same variations and lines.
  const ContractSums sums = contractSums(c, variations, lines);
  std::int64_t approved = 0;
  // Only the count shown in brackets beside the approved sum; the sum itself comes from
  // contractSums.
  for (const auto& v : variations) approved += v.status == "approved" ? 1 : 0;
  const OptText end = defectsEnd(c);
  std::string body = "<h1>CONTRACT SUMMARY</h1><table>";
  body += keyRow("Contract", c.number + ", " + c.title);
  body += keyRow("Employer", orNotNamed(parties.employer));
  body += keyRow("Contractor", parties.issuer);
  body += keyRow("Quantity surveyor", orNotNamed(c.qsName));
  body += keyRow("Architect", orNotNamed(c.architectName));
  body += keyRow("Conditions of contract", c.conditions ? *c.conditions : std::string("as signed"));
  body += keyRow("Contract sum", withCurrency(c, sums.contractMinor) + " before VAT");
  body += keyRow("Approved variations", withCurrency(c, sums.approvedMinor) + " (" + std::to_string(approved) + ")");
  body += keyRow("Adjusted contract sum", withCurrency(c, sums.adjustedMinor));
  body += keyRow("Possession of site", dateOr(c.possessionOn, "not set"));
  body += keyRow("Commencement", dateOr(c.commencementOn, "not set"));
  body += keyRow("Practical completion due", dateOr(c.completionDueOn, "not set"));
  body += keyRow("Practical completion certified", dateOr(c.practicalOn, "not yet"));
  body += keyRow("Defects liability period", std::to_string(c.defectsMonths) + " months, to " + dateOr(end, "not set"));
  // The limit is given both as a share and as money, so the reader need not work it out from the
  // contract sum.
  body += keyRow("Retention", shareText(c.retentionBp) + " of each certificate, limited to " +
                                  shareText(c.retentionLimitBp) + " (" + withCurrency(c, sums.retentionLimitMinor) +
                                  "); " + shareText(c.releaseAtPracticalBp) + " released at practical completion");
  // Without an advance the recovery share has no meaning, so the row says "none" and leaves it
  // out.
  body += keyRow("Advance payment", c.advanceBp == 0 ? std::string("none")
                                                     : shareText(c.advanceBp) + " (" +
                                                           withCurrency(c, sums.advanceMinor) + "), recovered at " +
                                                           shareText(c.advanceRecoveryBp) + " of each certificate");
  body += keyRow("Liquidated damages",
                 c.ldPerDayMinor == 0 ? std::string("none") : withCurrency(c, c.ldPerDayMinor) + " a day");
  body += "</table>";
  // A contract without cover gets no table at all, where an empty one would print a heading over
  // nothing.
  if (!cover.empty()) {
    body +=
        "<table><tr><th>Guarantees and insurance</th><th>From</th><th class=\"fig\">Amount</th><th>Expires</th></tr>";
    for (const auto& k : cover) {
      // A missing amount leaves the cell blank, which keeps it apart from an amount of zero.
      body += "<tr><td>" + escapeHtml(k.description) + "</td><td>" + escapeHtml(k.provider.value_or("")) +
              "</td><td class=\"fig\">" + (k.amountMinor ? escapeHtml(data::formatAmount(*k.amountMinor)) : "") +
              "</td><td>" + escapeHtml(dateOr(k.expiresOn, "not set")) + "</td></tr>";
    }
    body += "</table>";
  }
  // The date is handed in by the caller and no clock is read, so the same input gives the same
  // page.
  body += footer(parties.issuer, dateOr(parties.today, ""));
  return docPage(contractSummaryTitle(c), body);
}

std::string variationOrderTitle(const Contract& contract, const Variation& variation) {
  return contract.number + " VO " + std::to_string(variation.number);
}

// The contract sum as it stands once this order is counted: the approved variations with a lower
// number, plus this one. With a sum of 1,000,000, VO 1 approved at 50,000, VO 2 not approved and
// VO 3 at -20,000, the figure for VO 3 is 1,030,000.
std::int64_t adjustedAfter(const Contract& contract, const std::vector<Variation>& variations,
                           const std::vector<VariationLine>& lines, const Variation& variation) {
  std::int64_t sum = contract.contractSumMinor;
  for (const auto& v : variations) {
    // Strictly lower, so this variation is not counted here and again in the return below. Later
    // orders stay out, so approving VO 4 does not change the figure printed on VO 3.
    if (v.number < variation.number && v.status == "approved") sum += variationTotal(lines, v.id);
  }
  // Added whatever its status, so an order still undecided shows what the sum would be with it.
  return sum + variationTotal(lines, variation.id);
}

// The adjusted sum is printed as given and not checked against the lines; adjustedAfter works out
// such a figure. The lines may include those of other variations, and itemRef may be empty.
std::string variationOrderHtml(const Contract& c, const Variation& v, const std::vector<VariationLine>& lines,
                               std::int64_t adjustedAfterMinor, const ContractParties& parties,
                               const std::function<OptText(const std::string&)>& itemRef) {
  std::string body = "<h1>VARIATION ORDER No. " + std::to_string(v.number) + "</h1><table>";
  body += keyRow("Contract", c.number + ", " + c.title);
  body += keyRow("Employer", orNotNamed(parties.employer));
  std::string instruction = v.instruction.value_or("");
  // The comma goes in only when there is instruction text before the date, so a date alone does
  // not start with one.
  if (v.instructedOn) instruction += (instruction.empty() ? "" : ", ") + dateOr(v.instructedOn, "");
  body += keyRow("Instruction", instruction);
  body += keyRow("Description", v.title);
  body +=
      "</table><table><tr><th>Item</th><th>Description</th><th>Unit</th><th class=\"fig\">Qty</th>"
      "<th class=\"fig\">Rate</th><th class=\"fig\">Amount</th></tr>";
  std::int64_t total = 0;
  for (const auto& l : lines) {
    if (l.variationId != v.id) continue;
    // Calling an empty std::function throws, so itemRef is tested before use, and only lines tied
    // to a bill item are looked up.
    OptText ref = l.boqLineId && itemRef ? itemRef(*l.boqLineId) : std::nullopt;
    // Without a bill reference the item cell shows the label of the line's kind, and a kind that
    // has no label is shown as stored.
    const std::string item = ref ? *ref : labelOf(VARIATION_LINE_KINDS, l.kind).value_or(l.kind);
    const std::int64_t amount = contractLineAmount(l);
    // The printed amount and the total use the same value, so the total is exactly the sum of the
    // rows above it.
    total += amount;
    body += "<tr><td>" + escapeHtml(item) + "</td><td>" + escapeHtml(l.description) + "</td><td>" +
            escapeHtml(l.unit.value_or("")) + "</td><td class=\"fig\">" + escapeHtml(data::formatQty(l.qtyMilli)) +
            "</td><td class=\"fig\">" + escapeHtml(data::formatAmount(l.rateMinor)) + "</td><td class=\"fig\">" +
            escapeHtml(data::formatAmount(amount)) + "</td></tr>";
  }
  body += "<tr class=\"total\"><td colspan=\"5\">Total of this variation, before VAT</td><td class=\"fig\">" +
          escapeHtml(data::formatAmount(total)) + "</td></tr></table><table>";
  body += keyRow("Adjusted contract sum after this order", withCurrency(c, adjustedAfterMinor));
  std::string status = labelOf(VARIATION_STATUSES, v.status).value_or(v.status);
  // Who decided and when is added for an approved order only; any other status prints its label
  // alone.
  if (v.status == "approved") {
    if (v.decidedBy) status += " by " + *v.decidedBy;
    if (v.decidedOn) status += ", " + dateOr(v.decidedOn, "");
  }
  body += keyRow("Status", status) + "</table>";
  body += signatures({"For the contractor", "Quantity surveyor", "For the employer"});
  body += footer(parties.issuer, "VO " + std::to_string(v.number));
  return docPage(variationOrderTitle(c, v), body);
}

std::string whtCertificateTitle(const Subcontract& s, const SubcontractPayment& p) {
  return "Withholding tax certificate, SC " + std::to_string(s.number) + " payment " + std::to_string(p.number);
}

// Gross, retention, tax and net are printed as the payment holds them. The rate only goes into the
// wording of the tax row, so passing another rate changes no amount.
std::string whtCertificateHtml(const Contract& c, const Subcontract& s, const SubcontractPayment& p,
                               const std::string& payee, std::int64_t rateBp, const ContractParties& parties) {
  std::string body = "<h1>WITHHOLDING TAX CERTIFICATE</h1><table>";
  body += keyRow("Paid to", payee);
  body += keyRow("Paid by", parties.issuer);
  body += keyRow("For", "SC " + std::to_string(s.number) + ", " + s.title + ", on " + c.number + " " + c.title);
  std::string paidOn = dateOr(p.paidOn, "");
  if (p.reference) paidOn += ", " + *p.reference;
  body += keyRow("Date of payment", paidOn);
  body += "</table><table>";
  body += figureRow("Amount of the payment, before VAT", data::formatAmount(p.grossMinor));
  body += figureRow("Retention held", deduction(p.retentionMinor));
  body +=
      figureRow("Tax withheld at " + shareText(rateBp) + ", to be paid to ZIMRA", data::formatAmount(p.whtMinor), true);
  body += figureRow("Paid to the subcontractor", data::formatAmount(p.netMinor));
  // This reason is fixed text and no clearance is looked up here, so the page fits only a payment
  // whose tax was withheld for want of one.
  body +=
      "</table><p>The tax was withheld because no valid tax clearance (ITF263) covering the date of payment was on "
      "file. It is tax paid on the subcontractor's behalf.</p>";
  body += signatures({"For the payer", "Date", "Received by"});
  body += footer(parties.issuer, "SC " + std::to_string(s.number) + ", payment " + std::to_string(p.number));
  return docPage(whtCertificateTitle(s, p), body);
}

namespace {

// The first `n` characters of a UTF-8 text, never cutting one in two.
std::string firstCharacters(const std::string& text, std::size_t n) {
  // Counts code points, not bytes: each round takes one lead byte and then the bytes of the form
  // 10xxxxxx that continue it, so a two-byte "é" counts as one. A text shorter than n comes back
  // whole.
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

std::string paymentCertificateTitle(const Contract& contract, const Valuation& valuation) {
  return contract.number + " certificate " + std::to_string(valuation.number);
}

// An interim certificate with figures prints the build-up from gross to due and then the items
// valued. Otherwise a single amount is printed from the valuation itself. Both ways set due and
// vat, which the VAT row and the closing total share.
std::string paymentCertificateHtml(const Contract& c, const Valuation& v, const std::optional<CertificateFigures>& f,
                                   std::optional<std::int64_t> vatBp, const ContractParties& parties) {
  const bool interim = v.kind == "interim";
  std::string body;
  if (interim) {
    body += "<h1>INTERIM PAYMENT CERTIFICATE No. " + std::to_string(v.number) + "</h1>";
  } else {
    body += v.kind == "advance" ? "<h1>ADVANCE PAYMENT CERTIFICATE</h1>" : "<h1>RETENTION RELEASE CERTIFICATE</h1>";
  }
  body += "<table>";
  body += keyRow("Contract", c.number + ", " + c.title);
  body += keyRow("Employer", orNotNamed(parties.employer));
  body += keyRow("Contractor", parties.issuer);
  body += keyRow(interim ? "Work valued to" : "Dated", dateOr(OptText(v.valuedTo), ""));
  body += "</table><table>";
  // No rate gives an empty string, so no row appears. A rate of 0 prints plain "VAT", and 1500
  // prints "VAT at 15%".
  const auto vatRow = [&](std::int64_t vat) {
    if (!vatBp) return std::string();
    return figureRow(*vatBp == 0 ? std::string("VAT") : "VAT at " + shareText(*vatBp), data::formatAmount(vat));
  };
  std::int64_t due = 0;
  std::int64_t vat = 0;
  if (interim && f) {
    due = f->dueMinor;
    vat = f->vatMinor;
    body += figureRow("Gross valuation to date", data::formatAmount(f->grossMinor));
    body += figureRow("Less retention at " + shareText(c.retentionBp) + ", limited to " + shareText(c.retentionLimitBp) +
                          " of the contract sum",
                      deduction(f->retentionMinor));
    // The recovery row appears only where the contract has an advance, even when the amount
    // recovered so far is nil.
    if (c.advanceBp > 0) {
      body += figureRow("Less advance recovered at " + shareText(c.advanceRecoveryBp) + " of the gross",
                        deduction(f->advanceMinor));
    }
    body += figureRow("Net to date", data::formatAmount(f->netMinor), true);
    // Worked back from the two figures on either side so that the column adds up: net to date
    // 90,000 with 30,000 due shows (60,000). On a first certificate the two are equal and it shows
    // 0.00.
    body += figureRow("Less certified before", deduction(f->netMinor - f->dueMinor));
    body += figureRow("Due on this certificate, before VAT", data::formatAmount(due), true);
  } else {
    // The stored due amount comes first and the release amount stands in when there is none.
    due = v.dueMinor.value_or(v.releaseMinor);
    // A stored VAT amount wins over one worked out from the rate, so a certificate that holds its
    // VAT does not change when another rate is passed in. With neither, VAT is 0.
    vat = v.vatMinor.value_or(vatBp ? shareOf(due, *vatBp) : 0);
    body += figureRow(v.kind == "advance" ? "Advance payment of " + shareText(c.advanceBp) +
                                                " of the contract sum, recovered from the interim certificates"
                                          : std::string("Retention released, as held on the interim certificates"),
                      data::formatAmount(due));
  }
  body += vatRow(vat);
  body += figureRow("Total of this certificate's tax invoice", data::formatAmount(due + vat), true);
  body += "</table>";
  if (interim && f) {
    // Looks ahead for something to list, so that a certificate with nothing valued gets no table
    // with only a heading. The test is for not zero, so negative values are listed too.
    bool any = f->materialsMinor != 0;
    for (const auto& i : f->items) any = any || i.valueMinor != 0;
    if (any) {
      body += "<table><tr><th>Item</th><th>Work valued to date</th><th>Done</th><th class=\"fig\">Value</th></tr>";
      for (const auto& i : f->items) {
        if (i.valueMinor == 0) continue;
        std::string done;
        // A measured quantity is preferred to a percentage; an item with neither keeps its value
        // and leaves the Done cell blank.
        if (i.doneQtyMilli) {
          done = data::formatQty(*i.doneQtyMilli) + (i.unit ? " " + *i.unit : std::string());
        } else if (i.doneBp) {
          done = shareText(*i.doneBp);
        }
        // The description is cut before it is escaped; the other way round, the cut could fall
        // inside an entity such as &amp; and the limit would count markup.
        body += "<tr><td>" + escapeHtml(i.ref) + "</td><td>" + escapeHtml(firstCharacters(i.description, 90)) +
                "</td><td>" + escapeHtml(done) + "</td><td class=\"fig\">" +
                escapeHtml(data::formatAmount(i.valueMinor)) + "</td></tr>";
      }
      // Materials belong to no bill item, so the row has no reference and no measure of work done.
      if (f->materialsMinor != 0) {
        body += "<tr><td></td><td>Materials on site</td><td></td><td class=\"fig\">" +
                escapeHtml(data::formatAmount(f->materialsMinor)) + "</td></tr>";
      }
      body += "</table>";
    }
  }
  // Any status other than certified prints as a draft, so a page carries a certifier's name only
  // once the valuation is certified.
  if (v.status == "certified") {
    std::string line = "Certified by " + v.certifiedBy.value_or("");
    // The date is tested here and not left to dateOr because the comma has to disappear along with
    // it.
    if (v.certifiedOn && data::isCalendarDate(*v.certifiedOn)) line += ", " + data::formatDate(*v.certifiedOn);
    body += "<p>" + escapeHtml(line + ". Invoiced on its own fiscal tax invoice.") + "</p>";
  } else {
    body += "<p>Draft, not yet certified.</p>";
  }
  body += signatures({"For the contractor", "Quantity surveyor", "For the employer"});
  body += footer(parties.issuer, c.number + ", certificate " + std::to_string(v.number));
  return docPage(paymentCertificateTitle(c, v), body);
}

}  // namespace kestro::contracting
