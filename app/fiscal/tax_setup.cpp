/*
 * Turns the stored VAT settings of a business, plus whatever stands in the threshold field, into
 * the JSON the screen draws. The field's text is parsed to whole cents, and that one result
 * decides whether a save is offered and what it would write. Nothing is stored here: the proposed
 * changes travel inside the view, and the helpers for rates, amounts and dates keep no state.
 */
#include "app/fiscal/tax_setup.h"

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/fiscal/vat.h"

namespace kestro::fiscal {

using nlohmann::json;

namespace {

constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};

// Basis points as a percentage without trailing zeros: 1500 gives "15%", 1550 gives "15.5%", 1405
// gives "14.05%". The zero is padded in front before one is cut from the end; the other way round,
// 1410 would come out as "14.01%".
std::string taxSetupRateText(int bp) {
  std::string text = std::to_string(bp / 100);
  if (bp % 100 != 0) {
    std::string cents = std::to_string(bp % 100);
    if (cents.size() == 1) cents = "0" + cents;
    if (cents.back() == '0') cents.pop_back();
    text += "." + cents;
  }
  return text + "%";
}

}  // namespace

// Works on the digits alone, never through floating point, so cents stay exact: " 25,000.5 "
// collects 250005 with one decimal, is padded once and gives 2500050. Zero is a valid result here;
// the view is what refuses it.
std::optional<std::int64_t> typedThreshold(std::string_view text) {
  std::string digits;
  bool point = false;
  int after = 0;
  std::size_t begin = text.find_first_not_of(' ');
  std::size_t end = text.find_last_not_of(' ');
  if (begin == std::string_view::npos) return std::nullopt;
  text = text.substr(begin, end - begin + 1);
  for (const char c : text) {
    // Commas are dropped wherever they stand before the point, without checking groups of three;
    // after the point one falls through to the digit test and is refused, as is a second point.
    if (c == ',' && !point) continue;
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    if (point && ++after > 2) return std::nullopt;
    digits += c;
  }
  // Checked before the padding, which adds at most two digits: 17 digits still fit 64 bits, so
  // stoll cannot overflow.
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  while (after < 2) {
    digits += '0';
    ++after;
  }
  return std::stoll(digits);
}

// The calendar check comes first because the fixed substr positions, stoi and the month index all
// rely on it. stoi also drops the leading zero of the day.
std::optional<std::string> longEnglishDate(std::string_view date) {
  if (!data::isCalendarDate(date)) return std::nullopt;
  const int month = std::stoi(std::string(date.substr(5, 2)));
  const int day = std::stoi(std::string(date.substr(8, 2)));
  return std::to_string(day) + " " + std::string(kMonths[month - 1]) + " " + std::string(date.substr(0, 4));
}

json taxSetupVatView(const data::Business& b, const std::optional<std::string>& typed, std::string_view today) {
  std::string registration;
  if (b.vatRegistered) {
    registration = "Registered for VAT";
    if (b.vatNumber && !b.vatNumber->empty()) registration += ", number " + *b.vatNumber;
    registration += std::string(". Prices on the shelf ") + (b.pricesIncludeVat ? "include" : "exclude") +
                    " VAT. Both are changed under Business Settings.";
  } else {
    registration =
        "Not registered for VAT. No VAT is charged on sales or claimed on purchases; VAT paid to suppliers is part of "
        "what things cost. Registration is changed under Business Settings.";
  }
  json rates = json::array();
  // Walks the rate table backwards, so its last entry is shown first.
  for (auto it = VAT_STANDARD_RATES.rbegin(); it != VAT_STANDARD_RATES.rend(); ++it) {
    rates.push_back({{"rate", taxSetupRateText(it->bp)}, {"from", std::string(it->from)}});
  }

  const std::int64_t stored = b.vatThresholdMinor.value_or(DEFAULT_VAT_THRESHOLD_MINOR);
  // A typed text is shown back exactly as entered, even when it cannot be parsed. An emptied field
  // is a typed empty text, not a missing one, so it does not fall back to the stored amount.
  const std::string field = typed.value_or(data::formatAmount(stored));
  const std::optional<std::int64_t> amount = typedThreshold(field);
  const bool saveable = amount && *amount > 0;
  const auto checked = b.vatThresholdChecked ? longEnglishDate(*b.vatThresholdChecked) : std::nullopt;
  // Stays null unless the amount is above zero, in step with saveEnabled. Saving an unchanged
  // amount still renews the checked date.
  json changes = nullptr;
  if (saveable) {
    changes = {{"id", b.id}, {"vat_threshold_minor", *amount}, {"vat_threshold_checked", std::string(today)}};
  }
  return {
      {"vat",
       {{"heading", "VAT"},
        {"registration", registration},
        {"rateHeading", "Standard rate"},
        {"fromHeading", "From"},
        {"rates", rates},
        {"rateNote",
         "Set by the VAT Act, and configured on the fiscal device by ZIMRA, so it is not edited here: a rate of the "
         "till's own would put receipts out of step with ZIMRA."},
        {"productNote", "Zero-rated and exempt goods are set on each product."}}},
      {"threshold",
       {{"heading", "VAT registration threshold"},
        {"text", "Taxable sales, standard and zero rated, in any twelve months, above which a business must register. "
                 "Kestro Glance measures the business against it. Last checked on " +
                     checked.value_or("an unknown date") + ", from " + std::string(VAT_REGISTRATION_PAGE_NAME) + " (" +
                     std::string(VAT_REGISTRATION_PAGE_URL) + ")."},
        {"fieldLabel", "Threshold for any twelve months (USD)"},
        {"field", field},
        {"saveLabel", "Save, checked against ZIMRA today"},
        {"saveEnabled", saveable},
        {"changes", changes},
        {"savedText", "Saved, and recorded as checked today."}}},
  };
}

}  // namespace kestro::fiscal
