/*
 * Sums a fiscal day's documents into counters, orders them, writes and reads them as JSON, builds
 * the source text for the day's signature, and warns when a day runs long. dayCounters does the
 * summing and leaves a sorted list without zeros. That list can go to wireCountersValue, or to
 * countersJson, whose text countersFromJson reads back. daySignatureSource drops zeros and sorts
 * again on its own copy, so a list read from storage needs no preparation. Amounts are held in
 * whole cents and percents in hundredths, and are converted only when written.
 */
#include "app/fiscal/fiscal_day.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <tuple>

#include "app/fiscal/decimal.h"
#include "app/data/rounding.h"

namespace kestro::fiscal {

namespace {

std::string dayUpper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values, so each char goes through unsigned char first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A missing money type gets -1; the others rank by the enum's numeric value.
int moneyRank(const std::optional<MoneyType>& m) { return m ? static_cast<int>(*m) : -1; }

// A by-tax counter's place: its tax id, or its percent when it has no id, missing first. Ids
// and percents compare as numbers, so both are held in hundredths.
std::optional<std::int64_t> taxPlace(const FiscalCounter& c) {
  // Id 3 becomes 300, and a 15% tax without an id is already 1500, so the two compare as 3 and 15.
  // The id wins when both are present.
  if (c.fiscalCounterTaxID) return *c.fiscalCounterTaxID * 100;
  if (c.fiscalCounterTaxPercentBp) return *c.fiscalCounterTaxPercentBp;
  return std::nullopt;
}

FiscalCounterType salesTypeOf(FiscalReceiptType t) {
  switch (t) {
    case FiscalReceiptType::CreditNote:
      return FiscalCounterType::CreditNoteByTax;
    case FiscalReceiptType::DebitNote:
      return FiscalCounterType::DebitNoteByTax;
    case FiscalReceiptType::FiscalInvoice:
      // Invoices share the return below with any value outside the enum.
      break;
  }
  return FiscalCounterType::SaleByTax;
}

FiscalCounterType taxTypeOf(FiscalReceiptType t) {
  switch (t) {
    case FiscalReceiptType::CreditNote:
      return FiscalCounterType::CreditNoteTaxByTax;
    case FiscalReceiptType::DebitNote:
      return FiscalCounterType::DebitNoteTaxByTax;
    case FiscalReceiptType::FiscalInvoice:
      break;
  }
  return FiscalCounterType::SaleTaxByTax;
}

std::string hoursWord(std::int64_t n) { return n == 1 ? "hour" : "hours"; }

}  // namespace

std::string_view counterTypeName(FiscalCounterType t) {
  switch (t) {
    case FiscalCounterType::SaleByTax:
      return "SaleByTax";
    case FiscalCounterType::SaleTaxByTax:
      return "SaleTaxByTax";
    case FiscalCounterType::CreditNoteByTax:
      return "CreditNoteByTax";
    case FiscalCounterType::CreditNoteTaxByTax:
      return "CreditNoteTaxByTax";
    case FiscalCounterType::DebitNoteByTax:
      return "DebitNoteByTax";
    case FiscalCounterType::DebitNoteTaxByTax:
      return "DebitNoteTaxByTax";
    case FiscalCounterType::BalanceByMoneyType:
      return "BalanceByMoneyType";
    case FiscalCounterType::PayoutByTax:
      return "PayoutByTax";
    case FiscalCounterType::PayoutTaxByTax:
      return "PayoutTaxByTax";
  }
  // Reached only by a value outside the enum.
  return "SaleByTax";
}

std::optional<FiscalCounterType> parseCounterType(std::string_view name) {
  for (FiscalCounterType t : FISCAL_COUNTER_TYPES) {
    // Matching goes through counterTypeName, so the spelling is kept in one place and must agree
    // exactly, case included.
    if (counterTypeName(t) == name) return t;
  }
  return std::nullopt;
}

std::vector<FiscalCounter> dayCounters(const std::vector<CounterDocument>& documents) {
  std::vector<FiscalCounter> counters;
  auto add = [&](FiscalCounter key, std::int64_t value) {
    // Type, currency, money type, tax id and percent must all agree, so one tax id at two rates
    // makes two counters. The value is not part of the match.
    auto it = std::find_if(counters.begin(), counters.end(), [&](const FiscalCounter& c) {
      return c.fiscalCounterType == key.fiscalCounterType &&
             c.fiscalCounterCurrency == key.fiscalCounterCurrency &&
             c.fiscalCounterMoneyType == key.fiscalCounterMoneyType &&
             c.fiscalCounterTaxID == key.fiscalCounterTaxID &&
             c.fiscalCounterTaxPercentBp == key.fiscalCounterTaxPercentBp;
    });
    if (it == counters.end()) {
      // The first amount overwrites whatever value the key carried; later ones are added to it.
      key.fiscalCounterValueCents = value;
      counters.push_back(std::move(key));
    } else {
      it->fiscalCounterValueCents += value;
    }
  };
  for (const auto& doc : documents) {
    for (const auto& tax : doc.taxes) {
      // Each tax line feeds two counters, one for the sales amount with tax and one for the tax
      // itself. An invoice line of 115.00 with 15.00 tax adds 11500 to SaleByTax and 1500 to
      // SaleTaxByTax.
      add(FiscalCounter{salesTypeOf(doc.type), doc.currency, tax.taxId, tax.taxPercentBp,
                        std::nullopt, 0},
          tax.salesAmountWithTaxCents);
      add(FiscalCounter{taxTypeOf(doc.type), doc.currency, tax.taxId, tax.taxPercentBp,
                        std::nullopt, 0},
          tax.taxAmountCents);
    }
    for (const auto& pay : doc.payments) {
      // Payments of all document types share one balance per currency and money type. Amounts keep
      // the sign the document gives them, so 5000 and -2000 leave 3000.
      add(FiscalCounter{FiscalCounterType::BalanceByMoneyType, doc.currency, std::nullopt,
                        std::nullopt, pay.moneyTypeCode, 0},
          pay.paymentAmountCents);
    }
  }
  // Zeros can be dropped only after the last document, since a sum may pass through zero on the
  // way. Payments of 5000 and -5000 leave no counter.
  std::erase_if(counters, [](const FiscalCounter& c) { return c.fiscalCounterValueCents == 0; });
  sortCounters(counters);
  return counters;
}

void sortCounters(std::vector<FiscalCounter>& counters) {
  // Compares type, then money type or tax place, then currency. Percent is not compared when an id
  // is present, so two rates of one id in one currency tie, and the stable sort keeps them in the
  // order they came.
  std::stable_sort(counters.begin(), counters.end(), [](const FiscalCounter& a, const FiscalCounter& b) {
    if (a.fiscalCounterType != b.fiscalCounterType) {
      // The order follows the enum's numeric values. Changing those would also change the text
      // daySignatureSource builds.
      return static_cast<int>(a.fiscalCounterType) < static_cast<int>(b.fiscalCounterType);
    }
    // If only one side has a money type, the side without it goes first.
    if (a.fiscalCounterMoneyType || b.fiscalCounterMoneyType) {
      const int ra = moneyRank(a.fiscalCounterMoneyType);
      const int rb = moneyRank(b.fiscalCounterMoneyType);
      if (ra != rb) return ra < rb;
    } else {
      const auto pa = taxPlace(a);
      const auto pb = taxPlace(b);
      if (pa != pb) return pa < pb;  // an absent place sorts first
    }
    return a.fiscalCounterCurrency < b.fiscalCounterCurrency;
  });
}

JsonValue wireCountersValue(const std::vector<FiscalCounter>& counters) {
  JsonValue list = JsonValue::array();
  for (const auto& c : counters) {
    JsonValue item = JsonValue::object();
    item.add("fiscalCounterType", JsonValue::string(std::string(counterTypeName(c.fiscalCounterType))));
    item.add("fiscalCounterCurrency", JsonValue::string(c.fiscalCounterCurrency));
    // Absent fields are left out of the wire form, whereas countersJson writes a missing tax
    // percent as null.
    if (c.fiscalCounterTaxPercentBp) {
      item.add("fiscalCounterTaxPercent", JsonValue::number(percentOfBp(*c.fiscalCounterTaxPercentBp)));
    }
    if (c.fiscalCounterTaxID) item.add("fiscalCounterTaxID", JsonValue::integer(*c.fiscalCounterTaxID));
    if (c.fiscalCounterMoneyType) {
      item.add("fiscalCounterMoneyType",
               JsonValue::string(std::string(moneyTypeName(*c.fiscalCounterMoneyType))));
    }
    item.add("fiscalCounterValue", JsonValue::number(unitsOfMinor(c.fiscalCounterValueCents)));
    list.push(std::move(item));
  }
  return list;
}

std::string countersJson(const std::vector<FiscalCounter>& counters) {
  JsonValue list = JsonValue::array();
  for (const auto& c : counters) {
    JsonValue item = JsonValue::object();
    item.add("fiscalCounterType", JsonValue::string(std::string(counterTypeName(c.fiscalCounterType))));
    item.add("fiscalCounterCurrency", JsonValue::string(c.fiscalCounterCurrency));
    if (c.fiscalCounterTaxID) item.add("fiscalCounterTaxID", JsonValue::integer(*c.fiscalCounterTaxID));
    if (c.fiscalCounterMoneyType) {
      item.add("fiscalCounterMoneyType",
               JsonValue::string(std::string(moneyTypeName(*c.fiscalCounterMoneyType))));
    } else {
      // Every counter without a money type gets this field, null when there is no percent. A
      // counter with a money type never shows one.
      item.add("fiscalCounterTaxPercent", c.fiscalCounterTaxPercentBp
                                              ? JsonValue::number(percentOfBp(*c.fiscalCounterTaxPercentBp))
                                              : JsonValue::null());
    }
    // The stored value stays a whole number of cents, so reading it back needs no rounding.
    item.add("fiscalCounterValueCents", JsonValue::integer(c.fiscalCounterValueCents));
    list.push(std::move(item));
  }
  return list.write();
}

std::optional<std::vector<FiscalCounter>> countersFromJson(std::string_view text) {
  const auto doc = parseJson(text);
  // Unreadable text or a non-list answers none, while an empty list answers an empty vector, so
  // callers can tell the two apart.
  if (!doc || !doc->isArray()) return std::nullopt;
  std::vector<FiscalCounter> counters;
  for (const auto& item : doc->items()) {
    if (!item.isObject()) return std::nullopt;
    const auto type = item.stringAt("fiscalCounterType");
    const auto parsedType = type ? parseCounterType(*type) : std::nullopt;
    // One entry with a missing or unknown type rejects the whole list, so a partial set of
    // counters is never returned.
    if (!parsedType) return std::nullopt;
    FiscalCounter c;
    c.fiscalCounterType = *parsedType;
    c.fiscalCounterCurrency = item.stringAt("fiscalCounterCurrency").value_or("");
    c.fiscalCounterTaxID = item.scaledAt("fiscalCounterTaxID", 0);
    // Read with two decimals, which turns 15.5 percent into 1550.
    if (auto bp = item.scaledAt("fiscalCounterTaxPercent", 2)) {
      c.fiscalCounterTaxPercentBp = static_cast<int>(*bp);
    }
    if (auto m = item.stringAt("fiscalCounterMoneyType")) c.fiscalCounterMoneyType = parseMoneyType(*m);
    // The stored form keeps cents; a wire-form list (units) is read too.
    if (auto cents = item.scaledAt("fiscalCounterValueCents", 0)) {
      c.fiscalCounterValueCents = *cents;
    } else {
      // Units are scaled to cents, so 12.5 becomes 1250. With neither field the value is 0.
      c.fiscalCounterValueCents = item.scaledAt("fiscalCounterValue", 2).value_or(0);
    }
    counters.push_back(std::move(c));
  }
  return counters;
}

std::string daySignatureSource(std::int64_t deviceId, std::int64_t fiscalDayNo,
                               std::string_view dayDate, std::vector<FiscalCounter> counters) {
  // The list was passed by value, so the caller's counters stay as they were.
  std::erase_if(counters, [](const FiscalCounter& c) { return c.fiscalCounterValueCents == 0; });
  sortCounters(counters);
  // The parts are joined without separators: device 321 on day 84 starts the text with 32184,
  // followed directly by the date.
  std::string source = std::to_string(deviceId) + std::to_string(fiscalDayNo);
  source += dayDate;
  for (const auto& c : counters) {
    source += dayUpper(counterTypeName(c.fiscalCounterType));
    source += dayUpper(c.fiscalCounterCurrency);
    // A money type takes the place of the percent. A tax counter without a percent adds nothing
    // here, while a zero percent adds 0.00, so exempt and zero-rated differ in the text. The tax
    // id affects only the order.
    if (c.fiscalCounterMoneyType) {
      source += dayUpper(moneyTypeName(*c.fiscalCounterMoneyType));
    } else if (c.fiscalCounterTaxPercentBp) {
      source += fixedDecimalText(*c.fiscalCounterTaxPercentBp, 2);
    }
    // The value is in cents. A SaleByTax counter in USD at 15% worth 115.00 adds
    // SALEBYTAXUSD15.0011500.
    source += std::to_string(c.fiscalCounterValueCents);
  }
  return source;
}

DayLengthWarning dayLengthWarning(TimePoint openedAt, TimePoint now,
                                  std::optional<std::int64_t> maxHours,
                                  std::optional<std::int64_t> notifyHours) {
  DayLengthWarning w;
  const double seconds = std::chrono::duration<double>(now - openedAt).count();
  // A clock set back to before the opening counts as zero hours open.
  w.openHours = std::max(0.0, seconds / 3600.0);
  // Without a positive limit only openHours is filled in, and no warning is given.
  if (!maxHours || *maxHours <= 0) return w;
  const double remaining = static_cast<double>(*maxHours) - w.openHours;
  w.hoursRemaining = remaining;
  // Reaching the limit exactly already counts as overdue.
  w.overdue = remaining <= 0;
  // A missing or non-positive notice period falls back to one hour.
  const double notice = notifyHours && *notifyHours > 0 ? static_cast<double>(*notifyHours) : 1.0;
  w.shouldWarn = w.overdue || remaining <= notice;
  if (!w.shouldWarn) return w;
  if (w.overdue) {
    const auto whole = data::exactInt64(std::floor(w.openHours)).value_or(0);
    const auto over = data::exactInt64(std::floor(w.openHours - static_cast<double>(*maxHours))).value_or(0);
    w.message = "This fiscal day has been open " + std::to_string(whole) + " hours, past the " +
                std::to_string(*maxHours) + " ZIMRA allows";
    // Less than a full hour over is not spelled out. With a limit of 24, 24.5 hours open gives no
    // "by" part, and 26.2 hours gives "by 2 hours".
    if (over >= 1) w.message += " by " + std::to_string(over) + " " + hoursWord(over);
    w.message +=
        ". Receipts issued now are accepted but marked invalid, and that cannot be undone "
        "afterwards. Close the fiscal day.";
  } else {
    // Rounds to the nearest hour but never below 1, so 1.6 hours left reads as 2 and 0.3 as 1, not
    // 0.
    const auto h = std::max<std::int64_t>(1, data::exactInt64(std::floor(remaining + 0.5)).value_or(1));
    w.message = "This fiscal day closes in about " + std::to_string(h) + " " + hoursWord(h) +
                ". Receipts issued after that are marked invalid by ZIMRA, so close the day "
                "before then.";
  }
  return w;
}

}  // namespace kestro::fiscal
