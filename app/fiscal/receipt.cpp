/*
 * Builds the parts of a fiscal receipt, writes them as JSON, reads facts back from stored JSON,
 * and makes the text to be signed and the body to be submitted. Amounts are held as whole cents,
 * quantities as thousandths and tax rates as basis points, and become decimals when written out.
 * The tax table and any tax ids kept from an original receipt decide the tax groups. The
 * document's own JSON carries no hashes or signature; submissionBody adds those to the stored text
 * at sending time. The functions keep no state between calls.
 */
#include "app/fiscal/receipt.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "app/fiscal/decimal.h"
#include "app/fiscal/receipt_error.h"
#include "base/text.h"

namespace kestro::fiscal {

namespace {

// An empty string passes this test, so callers that need a value check for emptiness or length
// first.
bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold for bytes above 127.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Pads but never cuts: 42 at width 6 gives 000042, while 1234567 stays seven digits long.
std::string padDigits(std::int64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() >= width) return digits;
  return std::string(width - digits.size(), '0') + digits;
}

// Returns the trimmed text, with blank text treated the same as absent text. isBlank uses it too,
// so both agree on what counts as empty.
std::optional<std::string> nonBlank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = base::trimmed(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

bool isBlank(const std::optional<std::string>& text) { return !nonBlank(text).has_value(); }

// ---- Vocabulary -------------------------------------------------------------------------------

std::string_view receiptTypeName(FiscalReceiptType t) {
  // These names go into the JSON and, in upper case, into the signature source, so a changed
  // spelling alters both. The return after the switch covers a value outside the enumeration.
  switch (t) {
    case FiscalReceiptType::FiscalInvoice:
      return "FiscalInvoice";
    case FiscalReceiptType::CreditNote:
      return "CreditNote";
    case FiscalReceiptType::DebitNote:
      return "DebitNote";
  }
  return "FiscalInvoice";
}

// The match is exact and case-sensitive, and an unknown name gives no value instead of a default.
std::optional<FiscalReceiptType> parseReceiptType(std::string_view name) {
  if (name == "FiscalInvoice") return FiscalReceiptType::FiscalInvoice;
  if (name == "CreditNote") return FiscalReceiptType::CreditNote;
  if (name == "DebitNote") return FiscalReceiptType::DebitNote;
  return std::nullopt;
}

std::string_view moneyTypeName(MoneyType m) {
  switch (m) {
    case MoneyType::Cash:
      return "Cash";
    case MoneyType::Card:
      return "Card";
    case MoneyType::MobileWallet:
      return "MobileWallet";
    case MoneyType::Coupon:
      return "Coupon";
    case MoneyType::Credit:
      return "Credit";
    case MoneyType::BankTransfer:
      return "BankTransfer";
    case MoneyType::Other:
      return "Other";
  }
  return "Other";
}

// The lookup goes through moneyTypeName, so there is one spelling for writing and reading. A type
// missing from MONEY_TYPES could be written but not read back.
std::optional<MoneyType> parseMoneyType(std::string_view name) {
  for (MoneyType m : MONEY_TYPES) {
    if (moneyTypeName(m) == name) return m;
  }
  return std::nullopt;
}

// Method names are compared exactly, so a name not listed here, or one in a different case,
// becomes Other. Credit does not come from a method; receiptPaymentsFor adds it for an unpaid
// remainder.
MoneyType moneyTypeFor(std::string_view method) {
  if (method == "cash") return MoneyType::Cash;
  if (method == "card") return MoneyType::Card;
  if (method == "ecocash" || method == "innbucks") return MoneyType::MobileWallet;
  if (method == "bank") return MoneyType::BankTransfer;
  return MoneyType::Other;
}

// ---- The document ----------------------------------------------------------------------------

JsonValue FdmsReceipt::toJsonValue() const {
  // Optional fields that are unset are left out of the document, not written as null.
  JsonValue doc = JsonValue::object();
  doc.add("deviceID", JsonValue::integer(deviceID));
  doc.add("receiptType", JsonValue::string(std::string(receiptTypeName(receiptType))));
  doc.add("receiptCurrency", JsonValue::string(receiptCurrency));
  doc.add("receiptCounter", JsonValue::integer(receiptCounter));
  doc.add("receiptGlobalNo", JsonValue::integer(receiptGlobalNo));
  doc.add("invoiceNo", JsonValue::string(invoiceNo));
  doc.add("receiptDate", JsonValue::string(receiptDate));
  doc.add("receiptLinesTaxInclusive", JsonValue::boolean(receiptLinesTaxInclusive));

  JsonValue lines = JsonValue::array();
  for (const auto& l : receiptLines) {
    JsonValue line = JsonValue::object();
    line.add("receiptLineType", JsonValue::string(l.receiptLineType));
    line.add("receiptLineNo", JsonValue::integer(l.receiptLineNo));
    if (l.receiptLineHSCode) line.add("receiptLineHSCode", JsonValue::string(*l.receiptLineHSCode));
    line.add("receiptLineName", JsonValue::string(l.receiptLineName));
    if (l.receiptLinePriceCents) {
      line.add("receiptLinePrice", JsonValue::number(unitsOfMinor(*l.receiptLinePriceCents)));
    }
    line.add("receiptLineQuantity", JsonValue::number(unitsOfMilli(l.receiptLineQuantityMilli)));
    line.add("receiptLineTotal", JsonValue::number(unitsOfMinor(l.receiptLineTotalCents)));
    // A line without a rate gets no taxPercent, while a rate of 0 is written out. That difference
    // is what keeps exempt apart from zero-rated when the document is read back.
    if (l.taxPercentBp) line.add("taxPercent", JsonValue::number(percentOfBp(*l.taxPercentBp)));
    line.add("taxID", JsonValue::integer(l.taxID));
    lines.push(std::move(line));
  }
  doc.add("receiptLines", std::move(lines));

  JsonValue taxes = JsonValue::array();
  for (const auto& t : receiptTaxes) {
    JsonValue tax = JsonValue::object();
    tax.add("taxID", JsonValue::integer(t.taxId));
    if (t.taxCode) tax.add("taxCode", JsonValue::string(*t.taxCode));
    if (t.taxPercentBp) tax.add("taxPercent", JsonValue::number(percentOfBp(*t.taxPercentBp)));
    tax.add("taxAmount", JsonValue::number(unitsOfMinor(t.taxAmountCents)));
    tax.add("salesAmountWithTax", JsonValue::number(unitsOfMinor(t.salesAmountWithTaxCents)));
    taxes.push(std::move(tax));
  }
  doc.add("receiptTaxes", std::move(taxes));

  JsonValue payments = JsonValue::array();
  for (const auto& p : receiptPayments) {
    JsonValue pay = JsonValue::object();
    pay.add("moneyTypeCode", JsonValue::string(std::string(moneyTypeName(p.moneyTypeCode))));
    pay.add("paymentAmount", JsonValue::number(unitsOfMinor(p.paymentAmountCents)));
    payments.push(std::move(pay));
  }
  doc.add("receiptPayments", std::move(payments));
  doc.add("receiptTotal", JsonValue::number(unitsOfMinor(receiptTotalCents)));

  // The contacts and address objects are written whenever they are set, even if both their members
  // are missing. buyerDataFor avoids empty objects by setting them when at least one member has
  // text.
  if (buyerData) {
    JsonValue buyer = JsonValue::object();
    buyer.add("buyerRegisterName", JsonValue::string(buyerData->buyerRegisterName));
    buyer.add("buyerTIN", JsonValue::string(buyerData->buyerTIN));
    if (buyerData->VATNumber) buyer.add("VATNumber", JsonValue::string(*buyerData->VATNumber));
    if (buyerData->buyerContacts) {
      JsonValue contacts = JsonValue::object();
      if (buyerData->buyerContacts->phoneNo) {
        contacts.add("phoneNo", JsonValue::string(*buyerData->buyerContacts->phoneNo));
      }
      if (buyerData->buyerContacts->email) {
        contacts.add("email", JsonValue::string(*buyerData->buyerContacts->email));
      }
      buyer.add("buyerContacts", std::move(contacts));
    }
    if (buyerData->buyerAddress) {
      JsonValue address = JsonValue::object();
      if (buyerData->buyerAddress->street) {
        address.add("street", JsonValue::string(*buyerData->buyerAddress->street));
      }
      if (buyerData->buyerAddress->city) {
        address.add("city", JsonValue::string(*buyerData->buyerAddress->city));
      }
      buyer.add("buyerAddress", std::move(address));
    }
    doc.add("buyerData", std::move(buyer));
  }
  doc.add("fiscalDayNo", JsonValue::integer(fiscalDayNo));
  // Notes and the reference to the original are left out of an ordinary invoice even if the fields
  // are filled. submissionBody adds the original's receiptID to this reference object and does
  // nothing if it is not there.
  const bool note = receiptType != FiscalReceiptType::FiscalInvoice;
  if (note && receiptNotes) doc.add("receiptNotes", JsonValue::string(*receiptNotes));
  if (note && creditDebitNote) {
    JsonValue ref = JsonValue::object();
    ref.add("deviceID", JsonValue::integer(creditDebitNote->deviceID));
    ref.add("receiptGlobalNo", JsonValue::integer(creditDebitNote->receiptGlobalNo));
    ref.add("fiscalDayNo", JsonValue::integer(creditDebitNote->fiscalDayNo));
    doc.add("creditDebitNote", std::move(ref));
  }
  return doc;
}

// Text that does not parse gives no value, and so does JSON whose top level is not an object.
std::optional<PayloadFacts> readPayloadFacts(std::string_view payloadJson) {
  const auto doc = parseJson(payloadJson);
  if (!doc) return std::nullopt;
  return readPayloadFacts(*doc);
}

// Reads leniently: a list that is missing or not an array counts as empty, entries that are not
// objects are skipped, and missing amounts become 0. Scale 2 turns decimal amounts back into cents
// and percentages into basis points.
std::optional<PayloadFacts> readPayloadFacts(const JsonValue& payload) {
  const JsonValue* doc = &payload;
  if (!doc->isObject()) return std::nullopt;
  PayloadFacts facts;
  facts.deviceId = doc->scaledAt("deviceID", 0).value_or(0);
  if (const JsonValue* taxes = doc->find("receiptTaxes"); taxes && taxes->isArray()) {
    for (const auto& t : taxes->items()) {
      if (!t.isObject()) continue;
      ReceiptTax tax;
      // Older payloads spelled the id taxId.
      tax.taxId = t.scaledAt("taxID", 0).value_or(t.scaledAt("taxId", 0).value_or(0));
      tax.taxCode = t.stringAt("taxCode");
      // With no taxPercent the rate stays unset, which means exempt and not a rate of 0.
      if (auto bp = t.scaledAt("taxPercent", 2)) tax.taxPercentBp = static_cast<int>(*bp);
      tax.taxAmountCents = t.scaledAt("taxAmount", 2).value_or(0);
      tax.salesAmountWithTaxCents = t.scaledAt("salesAmountWithTax", 2).value_or(0);
      facts.taxes.push_back(std::move(tax));
    }
  }
  if (const JsonValue* payments = doc->find("receiptPayments"); payments && payments->isArray()) {
    for (const auto& p : payments->items()) {
      if (!p.isObject()) continue;
      ReceiptPayment pay;
      const auto code = p.stringAt("moneyTypeCode");
      // A missing code is taken as Cash, but a code that is present and unknown is taken as Other.
      pay.moneyTypeCode = code ? parseMoneyType(*code).value_or(MoneyType::Other) : MoneyType::Cash;
      pay.paymentAmountCents = p.scaledAt("paymentAmount", 2).value_or(0);
      facts.payments.push_back(pay);
    }
  }
  return facts;
}

// ---- Tax groups and ids ----------------------------------------------------------------------

std::vector<TaxTableEntry> taxTableFromJson(std::string_view applicableTaxesJson) {
  // Blank, unreadable or non-array input gives an empty table. That is not an error for taxIdFor,
  // which then uses its fixed ids.
  std::vector<TaxTableEntry> table;
  if (base::trim(applicableTaxesJson).empty()) return table;
  const auto doc = parseJson(applicableTaxesJson);
  if (!doc || !doc->isArray()) return table;
  for (const auto& t : doc->items()) {
    if (!t.isObject()) continue;
    std::optional<std::int64_t> id;
    for (const char* key : {"taxID", "taxId", "id"}) {
      // The spellings are tried in order and the first that gives a value wins. An entry with none
      // of them is skipped below, since a rate without an id is of no use.
      if (!id) id = t.scaledAt(key, 0);
    }
    if (!id) continue;
    std::optional<std::int64_t> bp;
    for (const char* key : {"taxPercent", "percent"}) {
      if (!bp) bp = t.scaledAt(key, 2);
    }
    // The rate is kept in basis points, so 15 percent is stored as 1500. An entry with no
    // percentage is kept without a rate and will match exempt lines.
    table.push_back(TaxTableEntry{*id, bp ? std::optional<int>(static_cast<int>(*bp)) : std::nullopt});
  }
  return table;
}

// A rate of 1500 gives "1500", a zero rate gives "0" and no rate gives "exempt", so zero-rated and
// exempt stay separate. Maps of original tax ids must be built with the same keys, or taxIdForRate
// will not find them.
std::string taxRateKey(std::optional<int> percentBp) {
  return percentBp ? std::to_string(*percentBp) : std::string("exempt");
}

std::optional<std::string> basisPointsToPercent(std::optional<int> bp) {
  if (!bp) return std::nullopt;
  return percentOfBp(*bp);
}

std::int64_t taxIdFor(std::optional<int> percentBp, std::string_view vatCode,
                      const std::vector<TaxTableEntry>& applicableTaxes) {
  // Used when the table has no entry for the rate. No rate gives 1, and a zero rate gives 1 for
  // the exempt VAT code and 2 otherwise. Other rates give 3.
  auto fallback = [&]() -> std::int64_t {
    if (!percentBp) return 1;
    if (*percentBp == 0) return vatCode == VAT_EXEMPT ? 1 : 2;
    return 3;
  };
  std::optional<std::int64_t> lowest;
  for (const auto& t : applicableTaxes) {
    // Optionals are compared whole, so a missing rate matches a missing rate and not 0. The lowest
    // matching id wins whatever the table's order: ids 5 and 3 at the same rate give 3.
    if (t.percentBp != percentBp) continue;
    if (!lowest || t.taxId < *lowest) lowest = t.taxId;
  }
  return lowest.value_or(fallback());
}

// An id kept from the original receipt comes before the current table, so a credit or debit note
// can repeat the original's id even if the table now gives another.
std::int64_t taxIdForRate(std::optional<int> percentBp, std::string_view vatCode,
                          const std::vector<TaxTableEntry>& applicableTaxes,
                          const OriginalTaxIds& originalTaxIds) {
  if (auto it = originalTaxIds.find(taxRateKey(percentBp)); it != originalTaxIds.end()) {
    return it->second;
  }
  return taxIdFor(percentBp, vatCode, applicableTaxes);
}

// Lines are grouped by tax id and rate together. At a rate of 0, two lines can still land in
// different groups, because the VAT code may give them different ids.
std::vector<ReceiptTax> receiptTaxGroups(const std::vector<TaxGroupLine>& lines,
                                         const std::vector<TaxTableEntry>& applicableTaxes,
                                         const OriginalTaxIds& originalTaxIds) {
  std::vector<ReceiptTax> groups;
  for (const auto& line : lines) {
    const std::int64_t id = taxIdForRate(line.rateBp, line.vatCode, applicableTaxes, originalTaxIds);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const ReceiptTax& g) {
      return g.taxId == id && g.taxPercentBp == line.rateBp;
    });
    if (it == groups.end()) {
      groups.push_back(ReceiptTax{id, std::nullopt, line.rateBp, 0, 0});
      // push_back can move the vector's storage, so the iterator is taken again before it is used.
      it = groups.end() - 1;
    }
    it->taxAmountCents += line.vatCents;
    it->salesAmountWithTaxCents += line.totalCents;
  }
  // The declared tax is worked back from each group's tax-inclusive sum, so it can differ by a
  // cent from the sum of the lines' own VAT.
  for (auto& g : groups) {
    // This replaces the sum of line VAT collected above. Three lines of 110 cents at 1500 basis
    // points carry 14 cents each, 42 together, but the group gives 330 × 1500 ÷ 11500 = 43.04, so
    // 43 is declared. A missing or zero rate gives 0.
    const int bp = g.taxPercentBp.value_or(0);
    g.taxAmountCents = bp == 0 ? 0 : mulDivHalfAway(g.salesAmountWithTaxCents, bp, 10000 + bp);
  }
  // Groups are ordered by id, and the stable sort keeps those with equal ids in the order their
  // lines first appeared.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const ReceiptTax& a, const ReceiptTax& b) { return a.taxId < b.taxId; });
  return groups;
}

// ---- Payments, buyer, lines ------------------------------------------------------------------

std::vector<ReceiptPayment> receiptPaymentsFor(const std::vector<TenderPayment>& payments,
                                               std::int64_t totalCents) {
  // Turns what was handed over into amounts that add up to the total. For a total of 1000 with
  // card 600 and cash 500, the change is 100, so the result is card 600 and cash 400.
  std::vector<std::int64_t> amounts;
  std::int64_t paid = 0;
  for (const auto& p : payments) {
    amounts.push_back(p.amountCents);
    paid += p.amountCents;
  }
  std::int64_t change = paid - totalCents;
  auto takeChange = [&](bool cash) {
    // Change is taken from the last payment backwards. The index is tested before it is lowered,
    // so the loop reaches index 0 and stops there without the unsigned value wrapping into use.
    for (std::size_t i = amounts.size(); i-- > 0 && change > 0;) {
      if ((moneyTypeFor(payments[i].method) == MoneyType::Cash) != cash) continue;
      // The floor of 0 means a negative payment gives nothing towards the change; without it,
      // taking a negative amount would make the change grow.
      const std::int64_t take = std::min(change, std::max<std::int64_t>(amounts[i], 0));
      amounts[i] -= take;
      change -= take;
    }
  };
  if (change > 0) {
    // Cash is reduced first, and other payments are touched just for what cash could not cover.
    takeChange(true);
    takeChange(false);
  }
  std::vector<ReceiptPayment> out;
  std::int64_t kept = 0;
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    // A payment given back in full as change, or entered as 0, does not appear on the receipt.
    if (amounts[i] == 0) continue;
    out.push_back(ReceiptPayment{moneyTypeFor(payments[i].method), amounts[i]});
    kept += amounts[i];
  }
  // A shortfall is declared as credit: 700 paid of 1000 adds a Credit entry of 300.
  if (!out.empty() && kept < totalCents) {
    out.push_back(ReceiptPayment{MoneyType::Credit, totalCents - kept});
  }
  // With no payment left, the whole total becomes Credit, negative totals included. A total of 0
  // with no payments gives an empty list.
  if (out.empty() && totalCents != 0) out.push_back(ReceiptPayment{MoneyType::Credit, totalCents});
  return out;
}

// The buyer is given in full or not at all: a blank name or an unusable TIN gives no buyer block,
// even if other details are present.
std::optional<BuyerData> buyerDataFor(const std::optional<FiscalCustomer>& customer) {
  if (!customer) return std::nullopt;
  const std::string name = base::trimmed(customer->name);
  const auto tin = nonBlank(customer->tin);
  // The gateway matches a buyer on a TIN of exactly ten digits; anything else goes without one.
  if (name.empty() || !tin || tin->size() != 10 || !allDigits(*tin)) return std::nullopt;
  BuyerData buyer;
  buyer.buyerRegisterName = name;
  buyer.buyerTIN = *tin;
  buyer.VATNumber = nonBlank(customer->vatNumber);
  BuyerContacts contacts{nonBlank(customer->phone), nonBlank(customer->email)};
  if (contacts.phoneNo || contacts.email) buyer.buyerContacts = contacts;
  BuyerAddress address{nonBlank(customer->addressLine1), nonBlank(customer->city)};
  if (address.street || address.city) buyer.buyerAddress = address;
  return buyer;
}

// Speaks up for a customer whose TIN is blank. A TIN that is present but malformed gets no notice
// here; checkTin words that case.
std::optional<std::string> noTinNotice(const std::optional<FiscalCustomer>& customer) {
  if (!customer || !isBlank(customer->tin)) return std::nullopt;
  return base::trimmed(customer->name) +
         " has no TIN recorded, so their details cannot go in the buyer block of the fiscal "
         "invoice. The sale is still linked to them and their name prints on the receipt. Add a "
         "TIN in Customers to transmit them as the buyer.";
}

// Gives a price in whole cents or none. A total of 1000 for a quantity of 2500 thousandths gives
// 400, while 1000 for 3000 would be 333.33 and gives no value, because a rounded price times the
// quantity would not match the total.
std::optional<std::int64_t> exactUnitPrice(std::int64_t lineTotalCents, std::int64_t quantityMilli) {
  if (quantityMilli == 0) return std::nullopt;
  // total ÷ (milli ÷ 1000) = total × 1000 ÷ milli
  const Wide n = static_cast<Wide>(lineTotalCents) * 1000;
  if (n % quantityMilli != 0) return std::nullopt;
  return static_cast<std::int64_t>(n / quantityMilli);
}

// ---- Checks ----------------------------------------------------------------------------------

HsCodeCheck checkHsCode(std::string_view code, bool vatRegistered,
                        std::optional<int> declaredPercentBp) {
  const std::string c = base::trimmed(code);
  auto fail = [&](std::string error) { return HsCodeCheck{false, std::move(error), vatRegistered}; };
  if (c.empty()) {
    // A business that is not VAT-registered may leave the code out, but a code it does give must
    // still pass the digit and length checks below.
    if (vatRegistered) return fail("HS code is required for VAT-registered businesses");
    return HsCodeCheck{true, "", vatRegistered};
  }
  if (!allDigits(c)) return fail("HS code must be digits only");
  // A missing rate is read as 0 here, so exempt and zero-rated lines share the stricter rule: 8
  // digits, where a line at a positive rate may also use 4.
  if (vatRegistered && declaredPercentBp.value_or(0) == 0) {
    if (c.size() != 8) return fail("A zero-rated or exempt line needs the full 8-digit HS code");
    return HsCodeCheck{true, "", vatRegistered};
  }
  if (c.size() != 4 && c.size() != 8) return fail("HS code must be 4 or 8 digits");
  return HsCodeCheck{true, "", vatRegistered};
}

// Registration is tested first, so an unregistered business gets 0 whatever the VAT code. For a
// registered one, exempt gives no rate and zero-rated gives 0, a difference that taxIdFor relies
// on.
std::optional<int> declaredTaxPercent(std::string_view vatCode, bool vatRegistered,
                                      int standardPercentBp) {
  if (!vatRegistered) return 0;
  if (vatCode == VAT_EXEMPT) return std::nullopt;
  if (vatCode == VAT_ZERO_RATED) return 0;
  return standardPercentBp;
}

// A missing code is checked as an empty one, so an unregistered business is ready without it. The
// check's error is placed in the middle of the message, so those error texts must not end with a
// full stop.
Readiness hsCodeReadiness(const HsProduct& product, bool vatRegistered, int standardPercentBp) {
  const auto check = checkHsCode(product.hsCode.value_or(""), vatRegistered,
                                 declaredTaxPercent(product.vatCode, vatRegistered, standardPercentBp));
  if (check.ok) return Readiness{true, ""};
  return Readiness{false, product.name + " has no valid HS code. " + check.error +
                              ". ZIMRA requires one on every line of a fiscal tax invoice, so this "
                              "sale could not be submitted. Add it in Products & Pricing."};
}

namespace {
// Blank text passes, so a caller that needs the field filled must test that itself. The length
// reported in the message is that of the trimmed text.
FieldCheck checkDigitsOfLength(std::string_view text, std::size_t length, const std::string& what) {
  const std::string t = base::trimmed(text);
  if (t.empty()) return {};
  if (!allDigits(t)) return FieldCheck{false, what + " must be digits only"};
  if (t.size() != length) {
    return FieldCheck{false, what + " must be exactly " + std::to_string(length) +
                                 " digits (this one has " + std::to_string(t.size()) + ")"};
  }
  return {};
}
}  // namespace

FieldCheck checkTin(std::string_view text) { return checkDigitsOfLength(text, 10, "TIN"); }
FieldCheck checkVatNumber(std::string_view text) {
  return checkDigitsOfLength(text, 9, "VAT number");
}

// A date that cannot be read counts as outside the period. At 14:00 on 10 March the limit is 14:00
// on 10 March a year earlier, and a document from exactly that second is still within it.
bool withinCreditNoteMonths(std::string_view documentDate, TimePoint now) {
  const auto doc = readLocalDateTime(documentDate);
  if (!doc) return false;
  using namespace std::chrono;
  const LocalDateTime n = localDateTimeOf(now);
  // Integer division rounds towards zero, so negative seconds need the shift to land on the
  // earlier day. For -1 this gives day -1 and second 86399 of that day.
  const std::int64_t dayCount = n.seconds >= 0 ? n.seconds / 86400 : (n.seconds - 86399) / 86400;
  const std::int64_t secondOfDay = n.seconds - dayCount * 86400;
  const year_month_day today{sys_days{days{dayCount}}};
  // Twelve calendar months back; a day the earlier month lacks (29 February) is its last day.
  year_month_day back{today.year() - years{1}, today.month(), today.day()};
  if (!back.ok()) back = year_month_day{year_month_day_last{back.year(), month_day_last{back.month()}}};
  // The present time of day is added back, so the limit moves with the clock and not just at
  // midnight.
  const std::int64_t limit =
      static_cast<std::int64_t>(sys_days{back}.time_since_epoch().count()) * 86400 + secondOfDay;
  return doc->seconds >= limit;
}

// VAT registration changes the title of an invoice alone; credit and debit notes have the same
// title either way.
std::string fiscalDocumentTitle(FiscalReceiptType type, bool vatRegistered) {
  switch (type) {
    case FiscalReceiptType::CreditNote:
      return "CREDIT NOTE";
    case FiscalReceiptType::DebitNote:
      return "DEBIT NOTE";
    case FiscalReceiptType::FiscalInvoice:
      break;
  }
  return vatRegistered ? "FISCAL TAX INVOICE" : "FISCAL INVOICE";
}

// ---- Recording steps -------------------------------------------------------------------------

std::string invoiceNumberOf(std::int64_t counter, std::optional<std::string_view> prefix) {
  // A counter of 42 with prefix "A" gives A-000042. A blank prefix counts as none, so no dash is
  // left at the front.
  const std::string number = padDigits(counter, 6);
  const std::string p = prefix ? base::trimmed(*prefix) : std::string();
  return p.empty() ? number : p + "-" + number;
}

// Keeps receipt dates moving forward even if the clock was set back. The result is later than both
// the latest receipt and the day's opening: if the clock says 10:00:05 and the latest receipt
// 10:00:09, the new one gets 10:00:10. An equal time is moved on by one second as well.
std::string nextReceiptDate(TimePoint moment, std::optional<std::string_view> latestReceiptDate,
                            std::optional<std::string_view> dayOpenedAt) {
  const LocalDateTime own = localDateTimeOf(moment);
  std::optional<LocalDateTime> floor;
  auto consider = [&](std::optional<LocalDateTime> t) {
    if (t && (!floor || *t > *floor)) floor = t;
  };
  if (latestReceiptDate && !latestReceiptDate->empty()) {
    // The latest receipt's date is already local time, while the day's opening is an instant and
    // has to be converted before the two can be compared. Text that cannot be read sets no lower
    // bound.
    consider(readLocalDateTime(*latestReceiptDate));
  }
  if (dayOpenedAt && !dayOpenedAt->empty()) {
    if (auto opened = readInstant(*dayOpenedAt)) consider(localDateTimeOf(*opened));
  }
  if (!floor || own > *floor) return localDateTimeText(own);
  return localDateTimeText(LocalDateTime{floor->seconds + 1});
}

// The fields are joined without separators, so their order and exact format decide the result, and
// a change to either makes a different text to sign. Amounts go in as whole cents, not decimals.
// The taxes are taken by value, so sorting them leaves the caller's list alone.
std::string receiptSignatureSource(std::int64_t deviceId, FiscalReceiptType type,
                                   std::string_view currency, std::int64_t receiptGlobalNo,
                                   std::string_view receiptDate, std::int64_t totalCents,
                                   std::vector<ReceiptTax> taxes,
                                   std::optional<std::string_view> previousHash) {
  std::string source = std::to_string(deviceId);
  source += upper(receiptTypeName(type));
  source += upper(currency);
  source += std::to_string(receiptGlobalNo);
  source += receiptDate;
  source += std::to_string(totalCents);
  std::stable_sort(taxes.begin(), taxes.end(), [](const ReceiptTax& a, const ReceiptTax& b) {
    // A missing tax code sorts as empty text. The tuples hold references to temporary strings that
    // last until this return expression ends, so they must not be stored in variables first.
    return std::forward_as_tuple(a.taxId, a.taxCode ? *a.taxCode : std::string()) <
           std::forward_as_tuple(b.taxId, b.taxCode ? *b.taxCode : std::string());
  });
  for (const auto& t : taxes) {
    if (t.taxCode) source += *t.taxCode;
    // The rate is written with two decimals, so 1500 basis points become 15.00. An exempt group
    // adds no rate text, and a zero-rated one does.
    if (t.taxPercentBp) source += fixedDecimalText(*t.taxPercentBp, 2);
    source += std::to_string(t.taxAmountCents);
    source += std::to_string(t.salesAmountWithTaxCents);
  }
  // The previous receipt's hash comes last and links this receipt to it. Without one, the text
  // ends after the taxes.
  if (previousHash) source += *previousHash;
  return source;
}

// Trailing slashes are cut from the base address so that one slash comes before the joined parts.
// Both numbers are padded to ten digits, so 321 becomes 0000000321, and the date stands between
// them.
std::string verificationUrl(std::string_view qrUrl, std::int64_t deviceId, LocalDateTime date,
                            std::int64_t receiptGlobalNo, std::string_view verificationCode) {
  while (!qrUrl.empty() && qrUrl.back() == '/') qrUrl.remove_suffix(1);
  std::string url(qrUrl);
  url += '/';
  // The sign is removed first, because padding would otherwise put zeros in front of the minus.
  url += padDigits(deviceId < 0 ? -deviceId : deviceId, 10);
  url += ddMMyyyy(date);
  url += padDigits(receiptGlobalNo, 10);
  url += upper(verificationCode);
  return url;
}

// Works on a parsed copy of the stored payload, so the stored text does not change. A payload that
// is not a JSON object throws FiscalError, and callers must be ready for that.
std::string submissionBody(const SubmissionParts& parts) {
  auto doc = parseJson(parts.payloadJson);
  if (!doc || !doc->isObject()) {
    throw FiscalError("The stored fiscal document cannot be read, so it cannot be submitted.");
  }
  // An empty hash is treated like a missing one and the key is left out, unlike the signature's
  // members below, which are written as null.
  if (parts.previousReceiptHash && !parts.previousReceiptHash->empty()) {
    doc->set("previousReceiptHash", JsonValue::string(*parts.previousReceiptHash));
  }
  // The original's gateway id is stored when that receipt is accepted, so it is filled in at
  // sending time. If it is not known, the reference is sent without receiptID.
  if (JsonValue* ref = doc->find("creditDebitNote"); ref && ref->isObject() &&
                                                     parts.creditedReceiptId &&
                                                     !parts.creditedReceiptId->empty()) {
    const std::string id = base::trimmed(*parts.creditedReceiptId);
    // JSON does not allow a number to start with extra zeros, so an id like 0123 is sent as text,
    // while 0 and 123 are sent as numbers.
    const bool numeric = !id.empty() && allDigits(id) && (id.size() == 1 || id[0] != '0');
    ref->set("receiptID", numeric ? JsonValue::number(id) : JsonValue::string(id));
  }
  JsonValue signature = JsonValue::object();
  // Both members are written in every case, with null for a missing value, so the object keeps the
  // same shape.
  signature.set("hash", parts.receiptHash ? JsonValue::string(*parts.receiptHash) : JsonValue::null());
  signature.set("signature",
                parts.deviceSignature ? JsonValue::string(*parts.deviceSignature) : JsonValue::null());
  doc->set("receiptDeviceSignature", std::move(signature));
  return doc->write();
}

}  // namespace kestro::fiscal
