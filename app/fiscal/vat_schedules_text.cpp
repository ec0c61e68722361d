/*
 * Turns dates, cent amounts and VAT records into the English wording that the printed schedules
 * use. The date functions share split, which reads the year, month and day out of a YYYY-MM-DD
 * text, and hand back the input unchanged when it can't be read. The note builders return an empty
 * optional when there is nothing to report, so callers can skip the paragraph. Nothing here
 * escapes HTML, so names from the records must be escaped by whoever writes them to a page.
 */
#include "app/fiscal/vat_schedules_text.h"

#include <array>

#include "app/data/money.h"

namespace kestro::fiscal {

namespace {

constexpr std::array<std::string_view, 12> MONTHS = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};

struct Ymd {
  std::string year;
  int month = 0;
  int day = 0;
};
// Checks the length and the two hyphens, then reads fixed positions, so text after the tenth
// character is ignored. The month is held to 1 to 12 because callers use it as an index into
// MONTHS. A month or day such as "ab" makes std::stoi throw, which becomes an empty result.
std::optional<Ymd> split(std::string_view date) {
  if (date.size() < 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  try {
    Ymd d{std::string(date.substr(0, 4)), std::stoi(std::string(date.substr(5, 2))),
          std::stoi(std::string(date.substr(8, 2)))};
    if (d.month < 1 || d.month > 12) return std::nullopt;
    return d;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string plural(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::string longDate(std::string_view date) {
  const auto d = split(date);
  if (!d) return std::string(date);
  return std::to_string(d->day) + " " + std::string(MONTHS[d->month - 1]) + " " + d->year;
}

// Keeps both digits of the day and three letters of the month: "2025-03-07" gives "07 Mar 2025"
// here and "7 March 2025" from longDate.
std::string tableDate(std::string_view date) {
  const auto d = split(date);
  if (!d) return std::string(date);
  return std::string(date.substr(8, 2)) + " " + std::string(MONTHS[d->month - 1].substr(0, 3)) + " " + d->year;
}

std::string monthYear(std::string_view date) {
  const auto d = split(date);
  if (!d) return std::string(date);
  return std::string(MONTHS[d->month - 1]) + " " + d->year;
}

// Negative amounts go in brackets instead of taking a minus. The sign is removed first so that it
// isn't shown as well: -12345 cents is formatted as 12345 between the brackets.
std::string usd(std::int64_t cents) {
  return cents < 0 ? "(" + data::formatAmount(-cents) + ")" : data::formatAmount(cents);
}

std::string dollars(std::int64_t cents, bool dropZeroCents) {
  std::string s = data::formatMoney(cents, "USD");
  if (dropZeroCents && s.size() > 3 && s.ends_with(".00")) s.resize(s.size() - 3);
  return s;
}

// Gives a whole percent, rounded down, so sales just short of the threshold don't read as 100:
// 2,499,999 of 2,500,000 cents gives 99. A threshold of zero or less returns 0 before the division
// is reached.
std::int64_t sharePercent(const VatWatch& w) {
  if (w.threshold <= 0) return 0;
  return w.taxable <= 0 ? 0 : w.taxable * 100 / w.threshold;
}

std::string classLabel(std::string_view cls) {
  if (cls == "zero") return "Zero";
  if (cls == "exempt") return "Exempt";
  if (cls == "mixed") return "Mixed";
  return "Standard";
}

std::vector<std::string> salesTags(const VatSalesLine& line) {
  std::vector<std::string> tags;
  if (line.doc.kind == "credit note") tags.emplace_back("Credit note");
  if (line.doc.kind == "debit note") tags.emplace_back("Debit note");
  if (line.doc.voided) tags.emplace_back("Voided");
  if (line.withoutVat) tags.emplace_back("Sold without VAT");
  if (line.doc.currency != "USD") tags.push_back(line.doc.currency);
  return tags;
}

std::optional<std::string> unconvertedSalesNote(const VatSchedules& s) {
  const auto& list = s.sales.unconverted;
  if (list.empty()) return std::nullopt;
  std::string names;
  // At most six documents are named, while the count in the sentence is the full one. Eight
  // documents give "8 sales documents", six names and ", and more".
  for (std::size_t i = 0; i < list.size() && i < 6; ++i) {
    names += (i ? ", " : "") + (list[i].invoiceNo.empty() ? "not numbered" : list[i].invoiceNo) + " (" +
             list[i].currency + ", " + longDate(list[i].date) + ")";
  }
  if (list.size() > 6) names += ", and more";
  return plural(static_cast<std::int64_t>(list.size()), "sales document", "sales documents") +
         " could not be converted to US dollars, as no exchange rate was entered for " +
         (list.size() == 1 ? "its date" : "their dates") + ", so " + (list.size() == 1 ? "it counts" : "they count") +
         " nowhere here: " + names + ". Enter the rates under Exchange Rates.";
}

std::optional<std::string> unconvertedPurchasesNote(const VatSchedules& s) {
  const auto& list = s.purchases.unconverted;
  if (list.empty()) return std::nullopt;
  std::string names;
  for (std::size_t i = 0; i < list.size() && i < 6; ++i) {
    names += (i ? ", " : "") + (list[i].supplierName.empty() ? std::string("No name recorded") : list[i].supplierName) +
             " (" + list[i].currency + ", " + longDate(list[i].date) + ")";
  }
  if (list.size() > 6) names += ", and more";
  return plural(static_cast<std::int64_t>(list.size()), "purchase", "purchases") +
         " could not be converted to US dollars, as no exchange rate was entered for " +
         (list.size() == 1 ? "its date" : "their dates") + ", so " + (list.size() == 1 ? "it counts" : "they count") +
         " nowhere here: " + names + ". Enter the rates under Exchange Rates.";
}

std::optional<std::string> suppliersNote(const std::vector<std::string>& suppliers) {
  if (suppliers.empty()) return std::nullopt;
  std::string names;
  for (std::size_t i = 0; i < suppliers.size() && i < 4; ++i) names += (i ? ", " : "") + suppliers[i];
  if (suppliers.size() > 4) names += ", and more";
  return "No VAT number on record for " +
         plural(static_cast<std::int64_t>(suppliers.size()), "supplier", "suppliers") + " (" + names +
         "), so nothing bought from them counts as claimable.";
}

Figures figuresOf(const VatSchedules& s) {
  Figures f;
  // Adds both sides of the registration date together, so a split period still gets one set of
  // figures. Taxable is worked out after the loop from the sums: 100.00 and 300.00 standard with
  // 20.00 zero rated make 420.00.
  for (const VatSalesTotals* t : {&s.sales.before, &s.sales.registered}) {
    f.standard += t->standard;
    f.zero += t->zero;
    f.exempt += t->exempt;
    f.salesDocuments += t->documents;
  }
  f.taxable = f.standard + f.zero;
  for (const VatPurchaseTotals* t : {&s.purchases.before, &s.purchases.registered}) {
    f.purchases += t->amount;
    f.fromRegistered += t->fromRegistered;
    f.purchaseDocuments += t->documents;
  }
  return f;
}

std::optional<WithoutVatNote> withoutVatNote(const VatSchedules& s) {
  // Reads the registered side alone, as the note is about sales after the registration date.
  const VatWithoutVat& w = s.sales.registered.withoutVat;
  if (w.documents == 0) return std::nullopt;
  const bool one = w.documents == 1;
  return WithoutVatNote{
      std::to_string(w.documents) + (one ? " sale after the registration date was made without VAT"
                                         : " sales after the registration date were made without VAT"),
      "Registration took effect before the till was told of it. The VAT inside " + std::string(one ? "it" : "them") +
          ", " + dollars(w.vat) + ", is counted above and is still due. Ask a practitioner how to correct " +
          (one ? "it" : "them") + " with ZIMRA."};
}

std::optional<std::string> withoutVatWarning(const VatSchedules& s, bool) {
  const auto n = withoutVatNote(s);
  if (!n) return std::nullopt;
  return n->heading + ". " + n->text;
}

// Uses the same strict comparison as the printed watch box, so sales equal to the threshold read
// as below it. The threshold loses a ".00" ending, but the sales figure keeps its cents.
std::string watchSentence(const VatWatch& w) {
  std::string out = "Against the registration threshold: " + dollars(w.taxable) +
                    " of taxable sales in the twelve months to " + longDate(w.today) + ",";
  if (w.taxable > w.threshold) {
    out += " over " + dollars(w.threshold, true);
    if (w.passedOn) out += " since " + longDate(*w.passedOn);
  } else {
    out += " " + dollars(w.toGo) + " below " + dollars(w.threshold, true);
  }
  return out + ".";
}

}  // namespace kestro::fiscal
