/*
 * Runs the rule checks over one frozen receipt and turns the gateway's stored findings into the
 * same finding type. checkReceiptRules reads the JSON through small lookup helpers that answer an
 * absent value instead of throwing, so a malformed field skips the comparisons that need it and
 * the remaining rules still run. Money is compared as whole minor units and quantities as
 * thousandths. Each breach goes into a Findings collector, which adds the rule's wording and at
 * the end sorts the list. gatewayFindings and findingsSummary work on finished lists and share no
 * state with the check.
 */
#include "app/fiscal/receipt_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/rounding.h"
#include "app/fiscal/receipt.h"
#include "base/text.h"

namespace kestro::fiscal {

using nlohmann::json;

namespace {

constexpr std::string_view RED = "Red";
constexpr std::string_view YELLOW = "Yellow";

// Each rule's wording, exactly as the gateway's documentation gives it.
const std::map<std::string_view, std::string_view>& ruleWords() {
  // Built once, on first use. Keys and values are views of string literals, which live as long as
  // the program, so nothing here may be replaced by a view of a temporary string.
  static const std::map<std::string_view, std::string_view> words = {
      {"RCPT010", "Wrong currency code is used"},
      {"RCPT016", "No receipt lines provided"},
      {"RCPT017", "Taxes information is not provided"},
      {"RCPT018", "Payment information is not provided"},
      {"RCPT015", "Credited/debited invoice data is not provided"},
      {"RCPT029", "Credited/debited invoice information provided for regular invoice"},
      {"RCPT034", "Note for credit/debit note is not provided"},
      {"RCPT022",
       "Invoice sales line price must be greater than 0 (less than 0 for Credit note), discount line price must be "
       "less than 0 for Invoice"},
      {"RCPT023", "Invoice line quantity, must be positive"},
      {"RCPT024", "Invoice line total is not equal to unit price * quantity"},
      {"RCPT047", "HS code must be sent if taxpayer is a VAT payer"},
      {"RCPT048",
       "HS code length must be 4 or 8 digits if taxpayer is not VAT payer, 4 or 8 digits if taxpayer is VAT payer and "
       "applied tax percent is bigger than 0, 8 digits if taxpayer is VAT payer and applied tax percent is equal to 0 "
       "or is empty"},
      {"RCPT019", "Invoice total amount is not equal to sum of all invoice lines"},
      {"RCPT025", "Invalid tax is used"},
      {"RCPT026", "Incorrectly calculated tax amount"},
      {"RCPT021", "VAT tax is used in invoice while taxpayer is not VAT taxpayer"},
      {"RCPT038", "Invoice total amount is not equal to sum of sales amount including tax in tax table"},
      {"RCPT028", "Payment amount must be greater than or equal 0 (less than or equal to 0 for Credit note)"},
      {"RCPT039", "Invoice total amount is not equal to sum of all payment amounts"},
      {"RCPT040", "Invoice total amount must be greater than or equal to 0 (less than or equal to 0 for Credit note)"},
      {"RCPT031", "Invoice is submitted with the future date"},
      {"RCPT043", "Mandatory buyer data fields are not provided"},
  };
  return words;
}

// Answers a shared null value when the key is absent or `object` is no object, so callers can
// chain lookups without checks. An explicit JSON null and a missing key therefore look the same.
// The reference otherwise points into `object`, which must stay alive while it is used.
const json& member(const json& object, std::string_view key) {
  static const json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// Accepts JSON numbers only: a numeric string such as "15" counts as absent.
std::optional<double> number(const json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Amounts arrive in currency units; the checks compare minor units.
std::optional<std::int64_t> minorAt(const json& object, std::string_view key) {
  // An amount of 12.34 becomes 1234. Rounding, not truncation, matters because 12.34 * 100.0 in
  // doubles may land just beside the whole number. An absent or non-numeric field gives nullopt,
  // which callers read as "cannot check", not as zero.
  const auto d = number(member(object, key));
  if (!d) return std::nullopt;
  return data::roundedInt64(*d * 100.0);
}

// Text is trimmed, and text that is blank after that counts as absent. A receiptNotes of only
// spaces therefore still raises RCPT034.
std::optional<std::string> receiptRulesTextAt(const json& object, std::string_view key) {
  const json& v = member(object, key);
  if (!v.is_string()) return std::nullopt;
  std::string t = base::trimmed(v.get<std::string>());
  if (t.empty()) return std::nullopt;
  return t;
}

const json& listAt(const json& object, std::string_view key) {
  // Static because the function returns a reference: a local empty array would be gone by the time
  // the caller loops over it.
  static const json empty = json::array();
  const json& v = member(object, key);
  return v.is_array() ? v : empty;
}

std::string units(std::int64_t minor) { return data::formatMinor(minor); }

// A percentage as the gateway writes it: 15, 15.5, 0.
std::string percentText(double percent) {
  // The JSON writer gives the shortest text that reads back as the same double, but marks whole
  // numbers with ".0". So 15.0 is dumped as "15.0" and cut to "15", while 15.5 stays as it is.
  json j = percent;
  std::string text = j.dump();
  if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

// An absent percent means exempt, which is kept apart from a rate of zero: nullopt gives "exempt"
// and 0 gives "0%".
std::string rateText(const std::optional<double>& percent) {
  return percent ? percentText(*percent) + "%" : std::string("exempt");
}

std::string receiptRulesUpper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is required: std::toupper has undefined behaviour for negative
  // values other than EOF, which a plain char can hold for non-ASCII bytes.
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool receiptRulesAllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The sort key for colours. Matching is exact, so Yellow, an empty colour and different letter
// case share the last rank.
int colourRank(std::string_view colour) {
  if (colour == RED) return 0;
  if (colour == "Grey") return 1;
  return 2;
}

// Collects findings in the order the rules run and hands them over sorted. The colour defaults to
// Red, so a milder rule has to name its own.
class Findings {
 public:
  void add(std::string_view code, std::string detail, std::optional<std::int64_t> lineNo = std::nullopt,
           std::string_view colour = RED) {
    // The lookup uses at(), which throws std::out_of_range for an unknown code. A new rule must
    // therefore get its wording in ruleWords before anything adds a finding for it.
    out_.push_back({std::string(code), std::string(colour), std::string(ruleWords().at(code)), std::move(detail),
                    lineNo});
  }
  // Callable only on an rvalue, since it moves the list out and leaves the collector spent.
  std::vector<ValidationFinding> sorted() && {
    // The stable sort keeps findings with the same colour and code in the order they were added,
    // so several RCPT024 findings stay in the order of the receipt's lines.
    std::stable_sort(out_.begin(), out_.end(), [](const ValidationFinding& a, const ValidationFinding& b) {
      const int ra = colourRank(a.colour);
      const int rb = colourRank(b.colour);
      if (ra != rb) return ra < rb;
      return a.code < b.code;
    });
    return std::move(out_);
  }

 private:
  std::vector<ValidationFinding> out_;
};

// The sum of a field over a list, when every item has it.
std::optional<std::int64_t> sumOf(const json& list, std::string_view key) {
  std::int64_t sum = 0;
  for (const json& item : list) {
    const auto v = minorAt(item, key);
    // One item without a usable amount makes the whole sum unknown. A partial sum would report a
    // false difference against the receipt total. An empty list gives 0, so callers test for
    // emptiness first.
    if (!v) return std::nullopt;
    sum += *v;
  }
  return sum;
}

}  // namespace

std::vector<ValidationFinding> checkReceiptRules(const json& receipt, const ReceiptRuleContext& context) {
  static const json emptyObject = json::object();
  const json& r = receipt.is_object() ? receipt : emptyObject;
  Findings f;

  // A receipt without a type is checked as an ordinary invoice. The original spelling is kept for
  // the messages, while the comparisons below use the upper case copy, so "CreditNote" and
  // "CREDITNOTE" behave alike.
  const std::string type = receiptRulesTextAt(r, "receiptType").value_or("FiscalInvoice");
  const std::string typeUpper = receiptRulesUpper(type);
  // `credit` flips the expected sign of prices, payments and the total. `note` also covers debit
  // notes, which need a reference and a reason but keep the positive signs of an invoice.
  const bool credit = typeUpper == "CREDITNOTE";
  const bool note = credit || typeUpper == "DEBITNOTE";
  const json& lines = listAt(r, "receiptLines");
  const json& taxes = listAt(r, "receiptTaxes");
  const json& payments = listAt(r, "receiptPayments");
  const auto total = minorAt(r, "receiptTotal");

  // RCPT010
  const auto currency = receiptRulesTextAt(r, "receiptCurrency");
  // Checks the shape only: "USD" passes, "usd" and "US" do not, and an unassigned code such as
  // "QQQ" is not detected.
  const bool currencyOk = currency && currency->size() == 3 &&
                          std::all_of(currency->begin(), currency->end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!currencyOk) {
    f.add("RCPT010", "receiptCurrency is " + (currency ? "\"" + *currency + "\"" : std::string("missing")) +
                         "; it must be a three letter ISO 4217 code in upper case.");
  }
  if (lines.empty()) f.add("RCPT016", "receiptLines is empty.");
  if (taxes.empty()) f.add("RCPT017", "receiptTaxes is empty.");
  if (payments.empty()) f.add("RCPT018", "receiptPayments is empty.");

  const json& creditDebitNote = member(r, "creditDebitNote");
  const bool hasReference = !creditDebitNote.is_null();
  if (note && !hasReference) f.add("RCPT015", "receiptType is " + type + " but creditDebitNote is absent.");
  if (!note && hasReference) f.add("RCPT029", "receiptType is " + type + " but creditDebitNote is present.");
  if (note && !receiptRulesTextAt(r, "receiptNotes")) f.add("RCPT034", "receiptType is " + type + " but receiptNotes is empty.");

  // The percent of each tax group by its id, for the lines' HS code check.
  std::map<std::int64_t, std::optional<double>> groupPercent;
  for (const json& t : taxes) {
    const auto id = number(member(t, "taxID"));
    if (!id) continue;
    // emplace keeps the first entry when two groups share a taxID. A group without a percent is
    // stored as nullopt, so an exempt group is present in the map but has no rate.
    groupPercent.emplace(static_cast<std::int64_t>(*id), number(member(t, "taxPercent")));
  }

  std::size_t index = 0;
  for (const json& line : lines) {
    ++index;
    // Stays empty when the line carries no numeric receiptLineNo. The finding is still reported,
    // just without a line to point at.
    std::optional<std::int64_t> lineNo;
    if (const auto n = number(member(line, "receiptLineNo"))) lineNo = data::roundedInt64(*n);
    const std::string lineType = receiptRulesTextAt(line, "receiptLineType").value_or("Sale");
    const auto price = minorAt(line, "receiptLinePrice");
    // Thousandths; a quantity that is no number, or beyond the range, counts as absent.
    const auto qtyUnits = number(member(line, "receiptLineQuantity"));
    // A quantity of 1.5 becomes 1500. hasQty keeps an absent quantity apart from a real zero,
    // because the value_or(0) below would otherwise raise RCPT023 for a quantity that was not
    // given.
    const std::optional<std::int64_t> rounded = qtyUnits ? data::roundedInt64(*qtyUnits * 1000.0) : std::nullopt;
    const bool hasQty = rounded.has_value();
    const std::int64_t qtyMilli = rounded.value_or(0);
    const auto lineTotal = minorAt(line, "receiptLineTotal");

    if (price) {
      // Zero fails for sale lines of both signs. Discount lines are checked only when the receipt
      // is no credit note, and other line types have no sign rule here. An absent price raises
      // nothing.
      if (lineType == "Sale" && !credit && *price <= 0) {
        f.add("RCPT022", "line price is " + units(*price) + " on a " + type + " sale line; it must be above zero.",
              lineNo);
      } else if (lineType == "Sale" && credit && *price >= 0) {
        f.add("RCPT022", "line price is " + units(*price) + " on a credit note; it must be below zero.", lineNo);
      } else if (lineType == "Discount" && !credit && *price >= 0) {
        f.add("RCPT022", "discount line price is " + units(*price) + "; it must be below zero.", lineNo);
      }
    }
    if (hasQty && qtyMilli <= 0) f.add("RCPT023", "line quantity is " + data::formatQty(qtyMilli) + ".", lineNo);
    // Compared exactly, with no tolerance, and only when all three values are present. For
    // example, a price of 2.50 and a quantity of 1.5 enter as 250 and 1500.
    if (price && hasQty && lineTotal) {
      const std::int64_t expected = data::lineAmount(qtyMilli, *price);
      if (expected != *lineTotal) {
        f.add("RCPT024", units(*price) + " x " + data::formatQty(qtyMilli) + " is " + units(expected) +
                             ", but the line total is " + units(*lineTotal) + ".",
              lineNo);
      }
    }

    const auto hsCode = receiptRulesTextAt(line, "receiptLineHSCode");
    if (!hsCode) {
      // A missing code is a finding only for a VAT registered taxpayer; others may leave it out.
      if (context.vatRegistered) {
        const std::string name = receiptRulesTextAt(line, "receiptLineName").value_or("unnamed");
        f.add("RCPT047",
              "line " + (lineNo ? std::to_string(*lineNo) : std::string("?")) + " (" + name +
                  ") has no HS code. Set one on the product.",
              lineNo);
      }
    } else {
      // The line's own taxPercent wins. Only without one is the rate looked up through taxID in
      // the tax groups gathered above. If neither gives a rate, percent stays empty and the line
      // is treated like an exempt one.
      std::optional<double> percent = number(member(line, "taxPercent"));
      if (!percent) {
        if (const auto id = number(member(line, "taxID"))) {
          const auto g = groupPercent.find(static_cast<std::int64_t>(*id));
          if (g != groupPercent.end()) percent = g->second;
        }
      }
      // For a registered taxpayer, a four digit code such as "0101" passes at 15 percent but fails
      // at 0 percent or with no rate. For an unregistered one, 4 or 8 digits pass whatever the
      // rate.
      const bool eightOnly = context.vatRegistered && (!percent || *percent == 0);
      const bool lengthOk = eightOnly ? hsCode->size() == 8 : (hsCode->size() == 4 || hsCode->size() == 8);
      if (!receiptRulesAllDigits(*hsCode) || !lengthOk) {
        f.add("RCPT048",
              eightOnly ? "HS code \"" + *hsCode +
                              "\" must be exactly 8 digits, because this line is zero rated or exempt and the taxpayer "
                              "is VAT registered."
                        : "HS code \"" + *hsCode + "\" must be 4 or 8 digits.",
              lineNo);
      }
    }
  }

  if (total && !lines.empty()) {
    // The sum is missing when any line lacks a total, and then the rule is skipped. The difference
    // is total minus sum, so it is negative when the lines add to more than the receipt.
    if (const auto sum = sumOf(lines, "receiptLineTotal"); sum && *sum != *total) {
      f.add("RCPT019", "the lines add to " + units(*sum) + " but receiptTotal is " + units(*total) +
                           ", a difference of " + units(*total - *sum) + ".");
    }
  }

  bool ratedWhileUnregistered = false;
  for (const json& t : taxes) {
    const auto idValue = number(member(t, "taxID"));
    const auto percent = number(member(t, "taxPercent"));
    if (!context.applicableTaxes.empty() && idValue) {
      const auto id = static_cast<std::int64_t>(*idValue);
      const auto known = std::find_if(context.applicableTaxes.begin(), context.applicableTaxes.end(),
                                      [&](const ApplicableTax& a) { return a.taxID == id; });
      if (known == context.applicableTaxes.end()) {
        // Both outcomes use the same code: the id is unknown to the supplied table, or it is known
        // but with another rate. Exempt and 0 percent count as different rates, so an entry
        // without taxPercent does not match a table rate of 0.
        f.add("RCPT025", "taxID " + std::to_string(id) +
                             " is not in the tax table ZIMRA supplied. Fetch the configuration again.");
      } else if (known->taxPercent != percent) {
        f.add("RCPT025", "taxID " + std::to_string(id) + " is declared at " + rateText(percent) +
                             " but ZIMRA holds it at " + rateText(known->taxPercent) + ".");
      }
    }
    const auto sales = minorAt(t, "salesAmountWithTax");
    const auto tax = minorAt(t, "taxAmount");
    if (percent && *percent > 0 && sales && tax) {
      // The rate in hundredths of a percent, so that the tax can be worked out in integers: 15
      // becomes 1500 and 15.5 becomes 1550.
      const auto bp = data::roundedInt64(*percent * 100.0);
      if (bp) {
        // Takes the tax out of a tax-inclusive amount. At 15 percent, sales of 115.00 give 11500 *
        // 1500 / 11500 = 1500, which is 15.00.
        const std::int64_t expected = data::mulDiv(*sales, *bp, 10000 + *bp);
        // One minor unit either way is tolerated for rounding, so with an expected 15.00 anything
        // from 14.99 to 15.01 passes.
        if (std::llabs(*tax - expected) > 1) {
          f.add("RCPT026", percentText(*percent) + "% of " + units(*sales) + " inclusive is " + units(expected) +
                               ", but taxAmount is " + units(*tax) + ".");
        }
      }
    } else if (percent && *percent == 0 && tax && *tax != 0) {
      f.add("RCPT026", "a zero rated line declares tax of " + units(*tax) + ".");
    }
    if (!context.vatRegistered && percent && *percent > 0) ratedWhileUnregistered = true;
  }
  // Raised once per receipt, however many tax entries carry a rate, which is why the loop only
  // sets a flag.
  if (ratedWhileUnregistered) {
    f.add("RCPT021",
          "a tax line declares a percent above zero but this taxpayer is not VAT registered. A non registered trader "
          "must declare 0, never exempt and never a rate.");
  }
  if (total && !taxes.empty()) {
    if (const auto sum = sumOf(taxes, "salesAmountWithTax"); sum && *sum != *total) {
      f.add("RCPT038", "the tax table adds to " + units(*sum) + " but receiptTotal is " + units(*total) +
                           ", a difference of " + units(*total - *sum) + ".");
    }
  }

  for (const json& p : payments) {
    const auto amount = minorAt(p, "paymentAmount");
    // A payment without a usable amount has no sign to check. It also makes the sum below unknown,
    // so RCPT039 is then skipped.
    if (!amount) continue;
    if (!credit && *amount < 0) f.add("RCPT028", "a payment of " + units(*amount) + " on a " + type + ".");
    if (credit && *amount > 0) {
      f.add("RCPT028", "a payment of " + units(*amount) + " on a credit note; it must be zero or below.");
    }
  }
  if (total && !payments.empty()) {
    if (const auto sum = sumOf(payments, "paymentAmount"); sum && *sum != *total) {
      f.add("RCPT039", "payments add to " + units(*sum) + " but receiptTotal is " + units(*total) +
                           ", a difference of " + units(*total - *sum) + ".");
    }
  }
  if (total && !credit && *total < 0) f.add("RCPT040", "receiptTotal is " + units(*total) + " on a " + type + ".");
  if (total && credit && *total > 0) f.add("RCPT040", "receiptTotal is " + units(*total) + " on a credit note.");

  if (const auto dateText = receiptRulesTextAt(r, "receiptDate")) {
    const auto date = readLocalDateTime(*dateText);
    // Both sides are local wall-clock seconds, so they can be subtracted directly. A date 60
    // seconds ahead still passes and 61 is reported. A date that cannot be read raises nothing
    // here.
    if (date && date->seconds - localDateTimeOf(context.now).seconds > 60) {
      f.add("RCPT031", "receiptDate is " + *dateText + ", which is ahead of this device's clock. Check the clock.",
            std::nullopt, YELLOW);
    }
  }

  const json& buyer = member(r, "buyerData");
  // An absent or empty buyerData is accepted. Once any field is given, either of the two names is
  // enough.
  if (buyer.is_object() && !buyer.empty() && !receiptRulesTextAt(buyer, "buyerRegisterName") && !receiptRulesTextAt(buyer, "buyerTradeName")) {
    f.add("RCPT043", "buyer details were supplied without a registered name.");
  }
  return std::move(f).sorted();
}

std::vector<ValidationFinding> gatewayFindings(std::string_view storedFindings) {
  std::vector<ValidationFinding> out;
  // With exceptions turned off, invalid JSON gives a discarded value. That is not an array, so the
  // next line answers an empty list instead of throwing.
  const json list = json::parse(storedFindings, nullptr, false);
  if (!list.is_array()) return out;
  for (const json& item : list) {
    if (!item.is_object()) continue;
    auto text = [&](const char* key) {
      const json& v = member(item, key);
      return v.is_string() ? v.get<std::string>() : std::string();
    };
    // Fields that are missing or not text become empty strings, so an incomplete item is still
    // listed. The stored order is kept; nothing is sorted here.
    out.push_back({text("code"), text("colour"), std::string(REPORTED_BY_ZIMRA), text("description"), std::nullopt});
  }
  return out;
}

std::string findingsSummary(const std::vector<ValidationFinding>& findings) {
  if (findings.empty()) {
    return "Nothing failed the checks that can be made on this device. That is not a guarantee, and four of ZIMRA's "
           "rules cannot be applied here: RCPT020, that the signature verifies against the certificate, which is the "
           "usual cause of a receipt accepted and then graded Red, and where a wrong signature encoding shows up "
           "first; RCPT013, that the invoice number has not been used before; and RCPT032 and RCPT042, that the "
           "invoice a credit or debit note refers to exists at ZIMRA. If the day was closed within a minute or so of "
           "its last receipt, close it again before assuming any of them: FDMS finishes grading after it has "
           "accepted a receipt, and a close asked for too soon is answered before it has.";
  }
  const auto red = std::count_if(findings.begin(), findings.end(),
                                 [](const ValidationFinding& x) { return x.colour == RED; });
  // Everything not exactly "Red" counts as minor, including a finding with an empty colour. Three
  // findings with two Red read "Found 3: 2 that …, 1 minor, …".
  const auto minor = static_cast<std::int64_t>(findings.size()) - red;
  std::string parts;
  if (red > 0) parts += std::to_string(red) + " that ZIMRA grades Red and that will stop the fiscal day closing";
  if (minor > 0) {
    if (!parts.empty()) parts += ", ";
    parts += std::to_string(minor) + " minor, which will not stop a close";
  }
  return "Found " + std::to_string(findings.size()) + ": " + parts + ".";
}

}  // namespace kestro::fiscal
