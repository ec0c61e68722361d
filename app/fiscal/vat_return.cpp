/*
 * Builds the two sides of a VAT return: output tax from the period's fiscal documents and input
 * tax from purchase lines. outputTaxReport sums the documents by kind and rate and attaches the
 * documentRegister of the same input, which registerSummary puts into a sentence. Documents with a
 * problem stay in the totals and are listed in the register beside them. inputTaxSummary sorts
 * purchase lines by whether their claim is supported, using inputTaxProblem, and netVatPosition
 * sets its supported VAT against the output tax.
 */
#include "app/fiscal/vat_return.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include "app/data/money.h"
#include "base/text.h"

namespace kestro::fiscal {

namespace {

bool isCreditNote(const Vat7Document& d) { return d.receiptType == "CreditNote"; }
bool isDebitNote(const Vat7Document& d) { return d.receiptType == "DebitNote"; }

void add(VatBucket& bucket, std::int64_t exclusive, std::int64_t vat) {
  bucket.exclusiveCents += exclusive;
  bucket.vatCents += vat;
}

std::string vatReturnPlural(std::int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes of accented letters can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// One document can land in several lists, for instance unaccepted, voided and unreadable at once,
// so the list sizes need not add up to documentCount.
DocumentRegister documentRegister(const Vat7Input& input) {
  DocumentRegister reg;
  std::vector<std::int64_t> numbers;
  for (const auto& d : input.documents) {
    ++reg.documentCount;
    numbers.push_back(d.receiptGlobalNo);
    if (d.status == "accepted") ++reg.acceptedCount;
    // A not_applicable document goes only to preRegistration; each other status except accepted
    // goes to unaccepted with its status kept for display.
    if (d.status == "not_applicable") {
      reg.preRegistration.push_back({d.receiptGlobalNo, d.invoiceNo, {}, 0});
    } else if (d.status != "accepted") {
      reg.unaccepted.push_back({d.receiptGlobalNo, d.invoiceNo, d.status, 0});
    }
    if (d.voided) {
      std::int64_t tax = 0;
      for (const auto& t : d.taxes) tax += t.taxCents;
      reg.voidedInBooks.push_back({d.receiptGlobalNo, d.invoiceNo, {}, tax});
    }
    if (!d.readable) reg.unreadable.push_back({d.receiptGlobalNo, d.invoiceNo, {}, 0});
  }
  std::sort(numbers.begin(), numbers.end());
  if (!numbers.empty()) {
    reg.globalNoFrom = numbers.front();
    reg.globalNoTo = numbers.back();
    std::set<std::int64_t> have(numbers.begin(), numbers.end());
    // Numbers used by documents in another currency are taken, not missing. With 101, 102 and 105
    // here and 103 in another currency, the only gap is 104.
    have.insert(input.otherCurrencyNumbers.begin(), input.otherCurrencyNumbers.end());
    // Bounded by the documents themselves: a wild number from a damaged row must not make
    // this list billions long.
    constexpr std::int64_t MAX_GAPS = 10000;
    for (std::int64_t n = numbers.front() + 1; n < numbers.back(); ++n) {
      if (have.count(n) == 0) {
        reg.gaps.push_back(n);
        // At the cap the search stops, so a list of 10000 gaps is a minimum and not a full count.
        if (static_cast<std::int64_t>(reg.gaps.size()) >= MAX_GAPS) break;
      }
    }
  }
  for (const auto& day : input.days) {
    if (!day.closeConfirmed) reg.daysNotConfirmed.push_back(day);
  }
  // Clean means that every list of exceptions is empty, which also holds for a period without
  // documents. A new kind of exception has to be added here and in registerSummary, or it would go
  // unreported.
  reg.clean = reg.gaps.empty() && reg.unaccepted.empty() && reg.preRegistration.empty() &&
              reg.daysNotConfirmed.empty() && reg.voidedInBooks.empty() && reg.unreadable.empty();
  return reg;
}

OutputTaxReport outputTaxReport(const Vat7Input& input) {
  OutputTaxReport r;
  r.periodStart = input.periodStart;
  r.periodEnd = input.periodEnd;
  r.currency = input.currency;
  for (const auto& d : input.documents) {
    for (const auto& t : d.taxes) {
      const std::int64_t vat = t.taxCents;
      const std::int64_t exclusive = t.inclusiveCents - t.taxCents;
      // The receipt type is tested before the rate, so credit and debit notes are not split into
      // standard, zero-rated and exempt.
      if (isCreditNote(d)) {
        // Stored as a positive amount whether the note's lines are signed or not; the subtraction
        // happens once, in the net totals below.
        add(r.creditNotes, std::llabs(exclusive), std::llabs(vat));
      } else if (isDebitNote(d)) {
        add(r.debitNotes, std::llabs(exclusive), std::llabs(vat));
      } else if (!t.percentBp) {
        // An absent rate means exempt, while a rate of 0 means zero-rated; the two must not be
        // merged.
        add(r.exempt, exclusive, vat);
      } else if (*t.percentBp == 0) {
        add(r.zeroRated, exclusive, vat);
      } else {
        add(r.standardRated, exclusive, vat);
      }
    }
  }
  // Standard VAT of 15500 with a credit note of 1550 and a debit note of 310 nets to 14260.
  r.netOutputTaxCents = r.standardRated.vatCents + r.zeroRated.vatCents + r.exempt.vatCents -
                        r.creditNotes.vatCents + r.debitNotes.vatCents;
  r.netSuppliesExclusiveCents = r.standardRated.exclusiveCents + r.zeroRated.exclusiveCents +
                                r.exempt.exclusiveCents - r.creditNotes.exclusiveCents +
                                r.debitNotes.exclusiveCents;
  r.reconciliation = documentRegister(input);
  return r;
}

std::string registerSummary(const DocumentRegister& reg, std::optional<std::int64_t> deviceId) {
  // Returning here also protects the dereferences below: documentRegister sets globalNoFrom and
  // globalNoTo only when there is at least one document.
  if (reg.documentCount == 0) return "No fiscal documents were issued in this period.";
  const std::string device = deviceId ? "device " + std::to_string(*deviceId) : "this device";
  std::string numbers;
  if (reg.globalNoFrom == reg.globalNoTo) {
    numbers = "receipt global number " + std::to_string(*reg.globalNoFrom);
  } else {
    numbers = "receipt global numbers " + std::to_string(*reg.globalNoFrom) + " to " +
              std::to_string(*reg.globalNoTo) + " inclusive";
  }
  const std::string docs = vatReturnPlural(reg.documentCount, "fiscal document", "fiscal documents");
  if (reg.clean) return docs + ", all accepted by ZIMRA against " + device + ", " + numbers + ", with no gaps.";
  std::vector<std::string> parts;
  auto n = [](std::size_t k) { return std::to_string(k); };
  if (!reg.unaccepted.empty()) parts.push_back(n(reg.unaccepted.size()) + " not accepted by ZIMRA");
  if (!reg.preRegistration.empty()) {
    parts.push_back(n(reg.preRegistration.size()) + " issued before the device was registered");
  }
  if (!reg.gaps.empty()) parts.push_back(n(reg.gaps.size()) + " missing from the sequence");
  if (!reg.daysNotConfirmed.empty()) {
    parts.push_back(vatReturnPlural(static_cast<std::int64_t>(reg.daysNotConfirmed.size()), "fiscal day", "fiscal days") +
                    " not confirmed closed");
  }
  if (!reg.voidedInBooks.empty()) {
    std::int64_t tax = 0;
    // The tax is shown because these documents still count in the output totals although the books
    // have voided them.
    for (const auto& v : reg.voidedInBooks) tax += v.taxCents;
    parts.push_back(n(reg.voidedInBooks.size()) + " voided in the books but still declared (" +
                    data::formatMinor(tax) + " of tax)");
  }
  if (!reg.unreadable.empty()) parts.push_back(n(reg.unreadable.size()) + " that could not be read");
  std::string joined;
  for (const auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
  return docs + " against " + device + ", " + numbers + ". This does not tie: " + joined + ". Details below.";
}

std::optional<std::string> inputTaxProblem(const InputTaxDocument& doc) {
  // Lines that claim nothing, and bad debt relief, need no supplier invoice, so they have no
  // problem to report.
  if (!doc.claimable || doc.vatCents == 0 || doc.source == "bad_debt") return std::nullopt;
  // Only the first missing item is named, in the order VAT number, invoice number, supplier name.
  // A field of blanks counts as missing.
  if (base::trim(doc.supplierVatNumber).empty()) {
    return "no supplier VAT number recorded, so there is no valid tax invoice to support the claim";
  }
  if (base::trim(doc.invoiceNo).empty()) return "no supplier invoice number recorded";
  if (base::trim(doc.supplierName).empty()) return "no supplier name recorded";
  return std::nullopt;
}

// Goes through the lines once, adding each to the totals and to its invoice, then sorts the
// invoices and writes one sentence for each that has a problem.
InputTaxSummary inputTaxSummary(const InputTaxInput& input) {
  InputTaxSummary s;
  s.periodStart = input.periodStart;
  s.periodEnd = input.periodEnd;
  s.currency = input.currency;
  std::map<std::string, std::size_t> byKey;
  for (std::size_t i = 0; i < input.documents.size(); ++i) {
    const auto& d = input.documents[i];
    auto addTo = [&](NetAndVat& t) {
      t.netCents += d.netCents;
      t.vatCents += d.vatCents;
    };
    addTo(s.totalSpend);
    const auto problem = inputTaxProblem(d);
    // Exactly one of the three branches takes each line, so notClaimed, unsupported and claimable
    // add up to totalSpend.
    if (!d.claimable || d.vatCents == 0) {
      addTo(s.notClaimed);
    } else if (problem) {
      addTo(s.unsupported);
    } else {
      addTo(s.claimable);
    }
    // A line without an invoice number is an invoice of its own.
    const std::string invoice = base::trimmed(d.invoiceNo);
    // The first character keeps a line index such as "#3" from ever equaling a supplier key, and
    // the separator keeps supplier and number apart. Letter case is ignored, so "INV-7" and
    // "inv-7" of one supplier are one invoice.
    std::string key = invoice.empty() ? "#" + std::to_string(i)
                                      : "=" + lower(base::trimmed(d.supplierName)) + '\x1f' + lower(invoice);
    // The map holds positions and not pointers, since push_back may move the invoices. The
    // positions are valid only until the sort below.
    auto [it, fresh] = byKey.emplace(key, s.invoices.size());
    if (fresh) {
      // The heading fields come from the first line met; later lines add only amounts, a count, a
      // first problem and the claimable flag.
      InputTaxInvoice inv;
      inv.supplierName = d.supplierName;
      inv.supplierVatNumber = d.supplierVatNumber;
      inv.invoiceNo = d.invoiceNo;
      inv.date = d.date;
      inv.currency = d.currency;
      s.invoices.push_back(std::move(inv));
    }
    InputTaxInvoice& inv = s.invoices[it->second];
    inv.netCents += d.netCents;
    inv.vatCents += d.vatCents;
    inv.lines += 1;
    if (!inv.problem && problem) inv.problem = problem;
    if (d.claimable) inv.claimable = true;
  }
  // Dates are ordered as text, and the stable sort leaves invoices with equal date and number in
  // the order they were entered.
  std::stable_sort(s.invoices.begin(), s.invoices.end(), [](const InputTaxInvoice& a, const InputTaxInvoice& b) {
    if (a.date != b.date) return a.date < b.date;
    return a.invoiceNo < b.invoiceNo;
  });
  for (const auto& inv : s.invoices) {
    if (!inv.problem) continue;
    const std::string supplier = base::trim(inv.supplierName).empty() ? "an unnamed supplier" : inv.supplierName;
    const std::string number = base::trim(inv.invoiceNo).empty() ? "an unnumbered purchase" : inv.invoiceNo;
    std::string sentence = supplier + ", invoice " + number + " dated " + inv.date + ": " + *inv.problem + ".";
    // A sentence opens with a capital, whoever the supplier is.
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    s.problems.push_back(std::move(sentence));
  }
  s.clean = s.problems.empty();
  return s;
}

// Without a summary the input tax is 0. Unsupported VAT is not deducted, and a net of exactly 0
// counts as payable: 14260 less 9000 leaves 5260 to pay.
NetVatPosition netVatPosition(std::int64_t outputTaxCents, const InputTaxSummary* summary) {
  NetVatPosition p;
  p.outputTaxCents = outputTaxCents;
  p.inputTaxCents = summary ? summary->claimable.vatCents : 0;
  p.netCents = p.outputTaxCents - p.inputTaxCents;
  p.payable = p.netCents >= 0;
  return p;
}

// Trailing slashes are dropped on both sides before comparing. An absent or blank address is not a
// test gateway, and any other address that differs from the production one is, even by letter case
// alone.
bool gatewayIsTest(const std::optional<std::string>& gatewayUrl, std::string_view productionUrl) {
  std::string url = gatewayUrl ? base::trimmed(*gatewayUrl) : std::string();
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::string production(productionUrl);
  while (!production.empty() && production.back() == '/') production.pop_back();
  if (url.empty()) return false;
  return url != production;
}

}  // namespace kestro::fiscal
