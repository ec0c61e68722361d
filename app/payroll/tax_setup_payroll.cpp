/*
 * Turns stored payroll settings and the page's typed text into the JSON of two editable sections,
 * and works out what a save would send. Typed text wins over the stored value, and what is shown
 * is then parsed again, so stored and typed figures pass the same checks. Fields keep their text
 * even when it cannot be read, and carry the problem beside it. The first problem found is lifted
 * to the section and empties its payload ("rates" or "table"), so nothing half-valid is offered
 * for saving. Nothing is stored here, and every call builds its section afresh from its arguments.
 */
#include "app/payroll/tax_setup_payroll.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/typed_input.h"
#include "base/text.h"

namespace kestro::payroll {

using nlohmann::json;

namespace {

// The typed text of a key, or none when the page sent none.
std::optional<std::string> typedAt(const json& typed, const char* key) {
  // A null or a number counts as not typed and falls back to the stored value. An empty string
  // does count as typed, so a field the user has cleared stays cleared.
  if (!typed.is_object() || !typed.contains(key) || !typed[key].is_string()) return std::nullopt;
  return typed[key].get<std::string>();
}

constexpr std::string_view RATE_PROBLEM = "Every rate is a percentage from 0 to 100.";

struct PeriodName {
  std::string_view period;
  std::string_view label;
};
// The check of a typed period and the choices on the screen both read this list, so a period added
// here is accepted and offered together.
constexpr PeriodName PERIOD_NAMES[] = {
    {"monthly", "Monthly"}, {"fortnightly", "Fortnightly"}, {"weekly", "Weekly"}, {"daily", "Daily"}, {"annual", "Annual"}};

bool knownPeriod(std::string_view p) {
  return std::any_of(std::begin(PERIOD_NAMES), std::end(PERIOD_NAMES), [&](const PeriodName& n) { return n.period == p; });
}

}  // namespace

std::optional<std::int64_t> typedPercentBp(std::string_view text) {
  const std::string t = base::trimmed(text);
  // The cap bounds the fraction's length; the whole part is bounded by the check against 100
  // below.
  if (t.empty() || t.size() > 20) return std::nullopt;
  std::int64_t whole = 0;
  std::string fraction;
  bool point = false, digits = false;
  for (const char c : t) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (point) {
        fraction += c;
      } else {
        whole = whole * 10 + (c - '0');
        // Leaving as soon as the value passes 100 keeps it tiny: it can reach 1009 at the most
        // before the refusal, so a long run of digits never overflows.
        if (whole > 100) return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  // A lone "." has no digits and is refused, while ".5" reads as 50 and "5." as 500.
  if (!digits) return std::nullopt;
  // Padding to three figures makes the three reads below valid. "7.25" becomes "250" and gives 700
  // + 20 + 5 = 725; "1.005" gives 100, then its third figure lifts it to 101. Figures after the
  // third have no effect.
  fraction.resize(std::max<std::size_t>(fraction.size(), 3), '0');
  std::int64_t bp = whole * 100 + (fraction[0] - '0') * 10 + (fraction[1] - '0');
  if (fraction[2] >= '5') ++bp;  // the third figure decides: a half goes up
  // Checked after rounding: "100.004" comes to 10000 and passes, "100.005" comes to 10001 and does
  // not.
  if (bp > 10000) return std::nullopt;
  return bp;
}

std::string percentField(std::int64_t bp) {
  std::string text = std::to_string(bp / 100);
  if (const std::int64_t part = bp % 100; part != 0) {
    // The leading zero keeps the place value: 1305 gives "13.05", where a bare "5" would read back
    // as 13.5. One trailing zero is dropped, so 1350 gives "13.5"; a second cannot occur, because
    // a part of nil never gets here.
    std::string cents = (part < 10 ? "0" : "") + std::to_string(part);
    if (cents.back() == '0') cents.pop_back();
    text += "." + cents;
  }
  return text;
}

json payrollRatesSection(const PayrollRates& stored, const json& typed, std::string_view baseCurrency,
                         std::string_view today) {
  json fields = json::array();
  json rates = json::object();
  std::optional<std::string> problem;
  // Keeps the first problem for the section but hands every sentence back, so each field still
  // shows its own.
  const auto note = [&](std::string sentence) {
    if (!problem) problem = sentence;
    return sentence;
  };

  const auto percent = [&](const char* key, std::string label, std::int64_t bp) {
    const std::string shown = typedAt(typed, key).value_or(percentField(bp));
    json f{{"key", key}, {"label", std::move(label)}, {"value", shown}, {"problem", nullptr}};
    // On a failed read the key is left out of the rates; that is harmless because the noted
    // problem replaces the whole object with null at the end.
    if (const auto read = typedPercentBp(shown)) {
      rates[key] = *read;
    } else {
      f["problem"] = note(std::string(RATE_PROBLEM));
    }
    fields.push_back(std::move(f));
  };
  const auto amount = [&](const char* key, std::string label, std::optional<std::int64_t> minor, bool blankIsUnset,
                          std::optional<std::string> hint, const char* sendAs) {
    const std::string shown = typedAt(typed, key).value_or(minor ? data::formatMinor(*minor) : std::string());
    json f{{"key", key}, {"label", std::move(label)}, {"value", shown}, {"problem", nullptr}};
    if (hint) f["hint"] = *hint;
    json value;
    // With blankIsUnset a blank is an answer of its own and sends null, meaning no separate
    // ceiling. Without it the blank goes to the money reader like other text.
    if (blankIsUnset && base::trim(shown).empty()) {
      value = nullptr;
    } else if (const data::TypedReading r = data::readMoneyText(shown)) {
      value = *r.value;
    } else {
      f["problem"] = note(r.error);
    }
    // A "by." prefix files the value in the nested object under the rest of the name: "by.weekly"
    // lands in nssaCeilingByFrequency as "weekly". Other names are keys of the rates themselves.
    if (std::string_view(sendAs).rfind("by.", 0) == 0) {
      rates["nssaCeilingByFrequency"][std::string(sendAs).substr(3)] = value;
    } else {
      rates[sendAs] = value;
    }
    fields.push_back(std::move(f));
  };
  const auto text = [&](const char* key, std::string label, const std::optional<std::string>& value,
                        std::optional<std::string> hint) {
    const std::string shown = typedAt(typed, key).value_or(value.value_or(""));
    json f{{"key", key}, {"label", std::move(label)}, {"value", shown}, {"problem", nullptr}};
    if (hint) f["hint"] = *hint;
    // The field shows the text as typed, blanks included, while the trimmed text is what is sent,
    // or null when nothing is left.
    const std::string clean = base::trimmed(shown);
    rates[key] = clean.empty() ? json(nullptr) : json(clean);
    fields.push_back(std::move(f));
  };

  const std::string currency(baseCurrency);
  const std::string blankHint = "Leave blank to convert the monthly one.";
  rates["nssaCeilingByFrequency"] = json::object();
  // The order of these calls is the order of the fields on the screen, and it also decides which
  // problem is named first for the section.
  percent("nssaEmployeeBp", "NSSA, employee's share (%)", stored.nssaEmployeeBp);
  percent("nssaEmployerBp", "NSSA, employer's share (%)", stored.nssaEmployerBp);
  amount("nssaCeilingMinor", "NSSA ceiling for a month (" + currency + ")", stored.nssaCeilingMinor, false,
         "Gazetted quarterly.", "nssaCeilingMinor");
  amount("nssaCeilingFortnightlyMinor", "NSSA ceiling for a fortnight", stored.nssaCeilingFortnightlyMinor, true,
         blankHint, "by.fortnightly");
  amount("nssaCeilingWeeklyMinor", "NSSA ceiling for a week", stored.nssaCeilingWeeklyMinor, true, blankHint,
         "by.weekly");
  amount("nssaCeilingDailyMinor", "NSSA ceiling for a day", stored.nssaCeilingDailyMinor, true, blankHint, "by.daily");
  percent("aidsLevyBp", "AIDS levy (% of the tax)", stored.aidsLevyBp);
  percent("zimdefBp", "ZIMDEF (% of the wage bill)", stored.zimdefBp);
  percent("medicalAidCreditBp", "Medical aid credit (% of contributions)", stored.medicalAidCreditBp);
  amount("bonusExemptionMinor", "Bonus free of tax, for the year", stored.bonusExemptionMinor, false, std::nullopt,
         "bonusExemptionMinor");

  const std::string method = typedAt(typed, "payeMethod").value_or(stored.payeMethod);
  json methodField{{"key", "payeMethod"},
                   {"label", "PAYE method"},
                   {"value", method},
                   {"options", json::array({{{"value", "period"}, {"label", "Each pay period on its own table"}},
                                            {{"value", "averaging"}, {"label", "Averaging, as chosen in TaRMS"}},
                                            {{"value", "forecasting"}, {"label", "Forecasting, as chosen in TaRMS"}}})},
                   {"hint", "The method chosen in TaRMS for the year, so payslips deduct what TaRMS asks for. Monthly "
                            "runs only; it cannot change within a year once a run is posted."},
                   {"problem", nullptr}};
  fields.push_back(methodField);
  rates["payeMethod"] = method;

  text("nssaSsrNumber", "NSSA SSR number", stored.nssaSsrNumber, "The employer's number with NSSA, printed on the P4A.");
  text("nssaIndustryCode", "NSSA industry (IC) code", stored.nssaIndustryCode, std::nullopt);
  {
    // Unlike the fields built by the percent helper, text that cannot be read here raises no
    // problem, so it does not hold back the other rates.
    const std::string shown =
        typedAt(typed, "wcifRateBp").value_or(stored.wcifRateBp ? percentField(*stored.wcifRateBp) : std::string());
    // Blank, not a number or below nothing: no WCIF rate.
    const auto read = typedPercentBp(shown);
    fields.push_back({{"key", "wcifRateBp"},
                      {"label", "WCIF rate (% of the wage bill)"},
                      {"value", shown},
                      {"hint", "Set by your IC code: take it from your NSSA assessment. The employer pays it on the "
                               "whole cash wage bill, with no ceiling."},
                      {"problem", nullptr}});
    rates["wcifRateBp"] = read ? json(*read) : json(nullptr);
  }

  json section{{"heading", "Payroll rates"}, {"fields", fields}};
  // The warning comes first: the "checked" line appears when there is no warning and a date was
  // recorded. Ten characters keep the day of that date, should a time follow it.
  if (const auto warning = ratesWarning(stored, today)) {
    section["warning"] = {{"heading", "Check these before anybody is paid on them"}, {"text", *warning}};
  } else if (stored.ratesConfirmedOn) {
    section["checked"] = "Last checked against the law on " + data::formatDate(stored.ratesConfirmedOn->substr(0, 10)) + ".";
  }
  section["problem"] = problem ? json(*problem) : json(nullptr);
  // One unreadable field withholds every rate, so a save cannot write part of the set.
  section["rates"] = problem ? json(nullptr) : rates;
  // Both buttons go with the same rates; the confirm flag tells them apart.
  section["saves"] = json::array({{{"label", "Save"}, {"confirm", false}, {"doneText", "Saved."}},
                                  {{"label", "Save, checked against the law today"},
                                   {"confirm", true},
                                   {"doneText", "Saved, and recorded as checked today."}}});
  section["failedText"] = "Nothing was saved.";
  return section;
}

json payeTablesSection(const std::vector<PayeTable>& tables, const json& typed, std::string_view baseCurrency,
                       std::string_view today) {
  // Lists the currencies that have a table, in the order of payrollCurrencies and not of the
  // tables, with the base currency standing in when there is no table yet.
  std::vector<std::string> currencies;
  for (std::string_view c : payrollCurrencies) {
    if (std::any_of(tables.begin(), tables.end(), [&](const PayeTable& t) { return t.currency == c; })) {
      currencies.emplace_back(c);
    }
  }
  if (currencies.empty()) currencies.emplace_back(baseCurrency);
  std::string currency = typedAt(typed, "currency").value_or(std::string(baseCurrency));
  // Also catches a base currency that has no table while another currency has: the first listed
  // one is then shown, so the selection is always among the choices.
  if (std::find(currencies.begin(), currencies.end(), currency) == currencies.end()) currency = currencies.front();
  std::string period = typedAt(typed, "period").value_or("monthly");
  if (!knownPeriod(period)) period = "monthly";

  // This currency's and period's tables, newest first.
  std::vector<const PayeTable*> mine;
  // These pointers reach into the caller's list, which stays unchanged for the whole call.
  for (const PayeTable& t : tables) {
    if (t.currency == currency && t.period == period) mine.push_back(&t);
  }
  // The dates are compared as text, which follows the calendar for year-month-day dates.
  std::sort(mine.begin(), mine.end(), [](const PayeTable* a, const PayeTable* b) { return a->effectiveFrom > b->effectiveFrom; });
  const std::string newestDate = mine.empty() ? std::string(today) : mine.front()->effectiveFrom;
  const std::string from = typedAt(typed, "effectiveFrom").value_or(newestDate);

  // The bands as typed: {upTo, rate} texts; untyped, the newest table's, or one band at 0 %.
  struct Typed {
    std::string upTo, rate;
  };
  std::vector<Typed> bands;
  // An empty array still counts as typed, so it leads to the single default band and not to the
  // stored table. An entry of the wrong shape becomes blank text, and its blank rate is then
  // reported on its row.
  if (typed.is_object() && typed.contains("bands") && typed["bands"].is_array()) {
    for (const json& b : typed["bands"]) {
      bands.push_back({b.is_object() && b.contains("upTo") && b["upTo"].is_string() ? b["upTo"].get<std::string>() : "",
                       b.is_object() && b.contains("rate") && b["rate"].is_string() ? b["rate"].get<std::string>() : ""});
    }
  } else if (!mine.empty()) {
    for (const PayeBand& b : mine.front()->bands) {
      bands.push_back({b.upToMinor ? data::formatMinor(*b.upToMinor) : "", percentField(b.rateBp)});
    }
  }
  // From here there is at least one band, which the "last" test and the insertion before the end
  // both rely on.
  if (bands.empty()) bands.push_back({"", "0"});

  // The remove and add buttons carry the complete band list as it would be after the click, in the
  // same shape as the typed bands, so the page can hand it straight back.
  const auto asTyped = [](const std::vector<Typed>& list) {
    json out = json::array();
    for (const Typed& b : list) out.push_back({{"upTo", b.upTo}, {"rate", b.rate}});
    return out;
  };

  std::optional<std::string> problem;
  json rows = json::array();
  json sent = json::array();
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const bool last = i + 1 == bands.size();
    const std::string n = std::to_string(i + 1);
    // The last band is open-ended: the row shows "and above", any limit typed for it is ignored,
    // and null is sent.
    json row{{"band", n}, {"isLast", last}, {"upTo", last ? json("and above") : json(bands[i].upTo)},
             {"rate", bands[i].rate}, {"problem", nullptr}};
    json band{{"upToMinor", nullptr}, {"rateBp", nullptr}};
    // A blank limit on an earlier band is no problem of the row; it stays null and is left to
    // checkPayeTable.
    if (!last && !base::trim(bands[i].upTo).empty()) {
      if (const data::TypedReading r = data::readMoneyText(bands[i].upTo)) {
        band["upToMinor"] = *r.value;
      } else {
        row["problem"] = "Band " + n + ": " + r.error;
      }
    }
    if (const auto bp = typedPercentBp(bands[i].rate)) {
      band["rateBp"] = *bp;
    } else {
      // Replaces a problem with the limit on the same row, so a row with both wrong names the
      // rate.
      row["problem"] = "Band " + n + ": the rate is a percentage from 0 to 100.";
    }
    if (!row["problem"].is_null() && !problem) problem = row["problem"].get<std::string>();
    // A single band has no remove button, so the table cannot be emptied. Removing the last of
    // three makes the second one last, and its limit is then ignored while its text stays in the
    // list.
    if (bands.size() > 1) {
      std::vector<Typed> without = bands;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
      row["remove"] = {{"label", "Remove"}, {"bands", asTyped(without)}};
    }
    rows.push_back(std::move(row));
    sent.push_back(std::move(band));
  }
  std::vector<Typed> added = bands;
  // The new band goes before the last, so the open-ended band keeps its place: with three bands
  // the new one is third and the old third becomes fourth.
  added.insert(added.end() - 1, Typed{"", ""});

  // The table as it would be saved, checked as the save checks it.
  if (!problem) {
    // Reached when every row was read, so no rate is null here and reading each as a number cannot
    // throw.
    PayeTable t{currency, period, from, {}};
    for (const json& b : sent) {
      t.bands.push_back({b["upToMinor"].is_null() ? std::nullopt : std::optional(b["upToMinor"].get<std::int64_t>()),
                         b["rateBp"].get<std::int64_t>()});
    }
    problem = checkPayeTable(t);
  }

  std::vector<std::string> earlier;
  for (const PayeTable* t : mine) {
    // Measured against the date in the form, not the newest table. With tables of 2024-01-01 and
    // 2025-01-01, a date of 2025-01-01 lists the first, and 2025-07-01 lists both, newest first.
    if (t->effectiveFrom < from) earlier.push_back(data::formatDate(t->effectiveFrom));
  }
  std::string earlierText;
  for (const std::string& d : earlier) earlierText += (earlierText.empty() ? "" : ", ") + d;

  json periods = json::array();
  for (const PeriodName& p : PERIOD_NAMES) periods.push_back({{"value", p.period}, {"label", p.label}});
  json section{{"heading", "PAYE tables"},
               {"note", std::string(payeTablesNote)},
               {"currencyLabel", "Currency"},
               {"currencies", currencies},
               {"currency", currency},
               {"periodLabel", "Pay period"},
               {"periods", periods},
               {"period", period},
               {"fromLabel", "Applies from"},
               {"from", from},
               {"fromHint", "A new date keeps the old table for pay before it. The same date corrects the table in place."},
               {"earlier", earlier.empty() ? json(nullptr) : json("Earlier tables kept: " + earlierText + ".")},
               {"columns", json::array({"Band", "Up to (" + currency + ")", "Rate (%)", ""})},
               {"rows", rows},
               {"bands", asTyped(bands)},
               {"addBand", {{"label", "Add a band"}, {"bands", asTyped(added)}}},
               {"saveLabel", "Save this table"},
               {"problem", problem ? json(*problem) : json(nullptr)},
               {"foot", "A payroll already posted keeps the table it was worked on, so changing a table here never "
                        "changes what somebody was paid."},
               {"failedText", "Nothing was saved."}};
  section["table"] = problem ? json(nullptr)
                             : json{{"currency", currency}, {"period", period}, {"effectiveFrom", from}, {"bands", sent}};
  // The date may be half typed, so it is formatted when it is a real day and otherwise shown as it
  // stands.
  section["savedText"] = "Saved the " + currency + " " + period + " table from " +
                         (data::isCalendarDate(from) ? data::formatDate(from) : from) + ".";
  return section;
}

}  // namespace kestro::payroll
