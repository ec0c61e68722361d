/*
 * Works out what a shift took and what its cash drawer should hold, then renders the result as
 * JSON, a sentence or a printed report. The figures come either from the database, through
 * `shiftTotals`, or from a kept Z, through `shiftFiguresFromZ`; both fill one `ShiftFigures`, so
 * the output code need not know the source. The drawer has a line for each currency, with the base
 * currency first, and later code reads the front line as the base one. Currencies are never added
 * together. Expected cash and variance come from one helper on both paths, once a line's cash and
 * count are known.
 */
#include "app/sales/shifts.h"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/documents/documents.h"
#include "app/sales/mobile_money.h"
#include "app/data/core_repository.h"
#include "app/data/money.h"
#include "base/clock.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// Call it after the cash, refunds and count are filled in. The float belongs to the base currency
// alone. With a float of 5000, cash sales of 12000 and refunds of 1000, 16000 is expected; a count
// of 15950 gives a variance of -50, which is short. Without a count the variance stays unset,
// which is different from 0.
void settle(DrawerLine& d, const std::string& base, std::int64_t openingFloat) {
  d.expected = (d.currency == base ? openingFloat : 0) + d.cashSales - d.cashRefunds;
  if (d.counted) d.variance = *d.counted - d.expected;
}

std::string shiftsTimeText(const std::string& instant) {
  const auto ms = base::instantMillis(instant);
  // A time that can't be parsed is shown as it was stored, so the report still prints.
  return ms ? documents::enGbDateTime(*ms) : instant;
}

std::string varianceWord(std::int64_t v) { return v == 0 ? "Balanced" : v > 0 ? "Over" : "Short"; }

}  // namespace

// Kinds that did not occur are left out, so an ordinary shift prints no rows of zeros.
std::vector<std::pair<std::string, CountAndTotal>> correctionRows(const ShiftFigures& f) {
  std::vector<std::pair<std::string, CountAndTotal>> rows;
  if (f.debitNotes.count > 0) rows.emplace_back("Debit notes", f.debitNotes);
  if (f.voids.count > 0) rows.emplace_back("Voided sales", f.voids);
  if (f.refunds.count > 0) rows.emplace_back("Refunds", f.refunds);
  return rows;
}

std::string countAndMoney(const CountAndTotal& c, const std::string& currency) {
  return std::to_string(c.count) + " · " + data::formatMoney(c.total, currency);
}

std::string personTakingsText(const PersonTakings& p, const std::string& currency) {
  return std::to_string(p.sales) + (p.sales == 1 ? " sale · " : " sales · ") + data::formatMoney(p.gross, currency);
}

// The pointer goes into `drawer` and stops being valid once lines are added to or inserted in it.
// Null means the shift has no line for that currency.
const DrawerLine* ShiftFigures::drawerIn(const std::string& currency) const {
  for (const auto& d : drawer) {
    if (d.currency == currency) return &d;
  }
  return nullptr;
}

// True as soon as anyone but the opener has takings, even when the opener has none. It decides
// whether the report lists takings by person.
bool ShiftFigures::sharedDrawer() const {
  return std::any_of(byPerson.begin(), byPerson.end(), [&](const PersonTakings& p) { return p.staffId != openedBy; });
}

bool ShiftFigures::balanced() const {
  // Each currency has to match by itself: an excess in one does not make up for a shortage in
  // another. An unset variance does not equal 0, so an uncounted line is not balanced.
  return counted && std::all_of(drawer.begin(), drawer.end(), [](const DrawerLine& d) { return d.variance == 0; });
}

ShiftFigures shiftTotals(data::DbHandle& db, const std::string& shiftId, const std::string& baseCurrency,
                         std::int64_t openingFloat, const std::map<std::string, std::int64_t>& counted) {
  data::CoreRepository repos(db);
  ShiftFigures f;
  f.baseCurrency = baseCurrency;
  f.openingFloat = openingFloat;
  for (const auto& s : repos.shiftSummary(shiftId)) {
    // Sales in the base currency fill the main figures; the others are kept apart with their own
    // totals, as nothing is converted here.
    if (s.currency == baseCurrency) {
      f.salesCount = s.count;
      f.grossTotal = s.grandTotal;
      f.vatTotal = s.vatTotal;
    } else {
      f.otherSales.push_back({s.currency, s.count, s.grandTotal, s.vatTotal});
    }
  }
  for (const auto& a : repos.shiftActivity(shiftId)) {
    // The corrections and the takings by person cover the base currency only, because each is a
    // single total with no currency of its own.
    if (a.currency != baseCurrency) continue;
    f.debitNotes.count += a.debitNotes;
    f.debitNotes.total += a.debitTotal;
    f.refunds.count += a.refunds;
    f.refunds.total += a.refundTotal;
    f.voids.count += a.voids;
    f.voids.total += a.voidTotal;
    // Someone who only made corrections adds to the sums above but gets no row among the takings.
    if (a.sales > 0 || a.gross != 0) f.byPerson.push_back({a.staffId, a.staffName, a.sales, a.gross});
  }
  // The base line goes in before any cash is read, so it is at the front even for a shift without
  // cash. `cashSales` below and `shiftFiguresJson` depend on that.
  f.drawer.push_back({baseCurrency});
  for (const auto& c : repos.shiftDrawerCash(shiftId)) {
    DrawerLine* d = nullptr;
    for (auto& line : f.drawer) {
      if (line.currency == c.currency) d = &line;
    }
    // `emplace_back` can move the existing lines, so `d` points at the line it returns and is
    // looked up again for every row.
    if (!d) d = &f.drawer.emplace_back(DrawerLine{c.currency});
    // Change leaves the drawer, so it comes off the cash taken: 2000 handed over with 845 given
    // back adds 1155.
    d->cashSales += c.cashTaken - c.changeGiven;
    d->cashRefunds += c.cashRefunded;
  }
  // A currency that was counted but saw no cash movement still gets a line. Unless it is the base
  // currency, nothing is expected there, so the whole count shows as over.
  for (const auto& [currency, amount] : counted) {
    if (!std::any_of(f.drawer.begin(), f.drawer.end(), [&](const DrawerLine& d) { return d.currency == currency; })) {
      f.drawer.push_back({currency});
    }
  }
  // An empty map means no count was made. Once any currency is counted, one left out of the map
  // counts as 0, so 3000 expected there shows as short by 3000.
  f.counted = !counted.empty();
  for (auto& d : f.drawer) {
    if (f.counted) {
      const auto it = counted.find(d.currency);
      d.counted = it == counted.end() ? 0 : it->second;
    }
    settle(d, baseCurrency, openingFloat);
  }
  f.cashSales = f.drawer.front().cashSales;
  // The opener is read first and set before the EcoCash totals are fetched, so a failure in those
  // totals still leaves `openedBy` filled for the takings by person.
  try {
    const auto opened = db.queryOne("SELECT opened_at, staff_id FROM shift_report WHERE id = ?1", {shiftId});
    if (opened) f.openedBy = opened->text("staff_id");
    if (opened) {
      const MobilePaymentTotals t = mobilePaymentTotalsSince(db, opened->text("opened_at"));
      f.ecocashByCurrency = t.byCurrency;
      f.ecocashOrphaned = t.orphaned;
    }
  } catch (const std::exception&) {
    // The EcoCash figures are extra: a report without them still balances the drawer.
    f.ecocashByCurrency.clear();
    f.ecocashOrphaned = 0;
  }
  return f;
}

json shiftFiguresJson(const ShiftFigures& f) {
  json drawer = json::array();
  for (const auto& d : f.drawer) {
    drawer.push_back({{"currency", d.currency},
                      {"cashSales", d.cashSales},
                      {"cashRefunds", d.cashRefunds},
                      {"expected", d.expected},
                      {"counted", d.counted ? json(*d.counted) : json(nullptr)},
                      {"variance", d.variance ? json(*d.variance) : json(nullptr)}});
  }
  json other = json::array();
  for (const auto& s : f.otherSales) {
    other.push_back({{"currency", s.currency}, {"count", s.count}, {"grossTotal", s.grossTotal}, {"vatTotal", s.vatTotal}});
  }
  json people = json::array();
  for (const auto& p : f.byPerson) {
    people.push_back({{"staffId", p.staffId}, {"name", p.name}, {"sales", p.sales}, {"gross", p.gross}});
  }
  auto counted = [](const CountAndTotal& c) { return json{{"count", c.count}, {"total", c.total}}; };
  // Needs at least one drawer line, the base one first; both functions that build the figures see
  // to that. The single expected, counted and variance values below repeat this line, while
  // `drawer` holds every currency.
  const DrawerLine& base = f.drawer.front();
  return json{{"baseCurrency", f.baseCurrency},
              {"debitNotes", counted(f.debitNotes)},
              {"refunds", counted(f.refunds)},
              {"voids", counted(f.voids)},
              {"openedBy", f.openedBy},
              {"byPerson", people},
              {"salesCount", f.salesCount},
              {"grossTotal", f.grossTotal},
              {"vatTotal", f.vatTotal},
              {"openingFloat", f.openingFloat},
              {"cashSales", f.cashSales},
              {"expected", base.expected},
              {"counted", base.counted ? json(*base.counted) : json(nullptr)},
              {"variance", base.variance ? json(*base.variance) : json(nullptr)},
              {"drawer", drawer},
              {"otherSales", other},
              {"ecocashByCurrency", f.ecocashByCurrency},
              {"ecocashOrphaned", f.ecocashOrphaned}};
}

ShiftFigures shiftFiguresFromZ(const std::string& baseCurrency, std::int64_t openingFloat, std::int64_t salesCount,
                               std::int64_t grossTotal, std::int64_t vatTotal, std::int64_t cashSales,
                               const std::string& detailJson, std::optional<std::int64_t> counted) {
  ShiftFigures f;
  f.baseCurrency = baseCurrency;
  f.openingFloat = openingFloat;
  f.salesCount = salesCount;
  f.grossTotal = grossTotal;
  f.vatTotal = vatTotal;
  f.cashSales = cashSales;
  f.counted = counted.has_value();
  // With exceptions turned off, malformed text gives a value that is not an object. Each section
  // below then finds nothing, and the figures rest on the arguments alone.
  const json detail = json::parse(detailJson, nullptr, false);
  // Returns none for a missing key, a value that is not an integer or a parent that is not an
  // object, so callers can pass any node without checking it first.
  auto num = [](const json& j, const char* key) -> std::optional<std::int64_t> {
    if (!j.is_object() || !j.contains(key) || !j[key].is_number_integer()) return std::nullopt;
    return j[key].get<std::int64_t>();
  };
  if (detail.is_object() && detail.contains("drawer") && detail["drawer"].is_array()) {
    for (const auto& d : detail["drawer"]) {
      // An entry without a currency can't be assigned to a drawer line, so it is skipped and the
      // rest are still read.
      if (!d.is_object() || !d.contains("currency") || !d["currency"].is_string()) continue;
      DrawerLine line{d["currency"].get<std::string>(), num(d, "cashSales").value_or(0),
                      num(d, "cashRefunds").value_or(0)};
      line.counted = num(d, "counted");
      // Expected and variance are worked out again from the cash and the count; the values kept in
      // the JSON are not read.
      settle(line, baseCurrency, openingFloat);
      if (line.currency == baseCurrency) {
        // Puts the base line at the front whatever its place in the stored list, as the readers of
        // `front()` need.
        f.drawer.insert(f.drawer.begin(), line);
      } else {
        f.drawer.push_back(line);
      }
    }
  }
  if (detail.is_object() && detail.contains("otherSales") && detail["otherSales"].is_array()) {
    for (const auto& s : detail["otherSales"]) {
      if (!s.is_object() || !s.contains("currency") || !s["currency"].is_string()) continue;
      f.otherSales.push_back({s["currency"].get<std::string>(), num(s, "count").value_or(0),
                              num(s, "grossTotal").value_or(0), num(s, "vatTotal").value_or(0)});
    }
  }
  if (detail.is_object() && detail.contains("ecocashByCurrency") && detail["ecocashByCurrency"].is_object()) {
    for (const auto& [currency, amount] : detail["ecocashByCurrency"].items()) {
      if (amount.is_number_integer()) f.ecocashByCurrency[currency] = amount.get<std::int64_t>();
    }
  }
  f.ecocashOrphaned = num(detail, "ecocashOrphaned").value_or(0);
  auto countOf = [&](const char* key) {
    CountAndTotal c;
    if (detail.is_object() && detail.contains(key)) {
      c.count = num(detail[key], "count").value_or(0);
      c.total = num(detail[key], "total").value_or(0);
    }
    return c;
  };
  f.debitNotes = countOf("debitNotes");
  f.refunds = countOf("refunds");
  f.voids = countOf("voids");
  if (detail.is_object() && detail.contains("openedBy") && detail["openedBy"].is_string()) {
    f.openedBy = detail["openedBy"].get<std::string>();
  }
  if (detail.is_object() && detail.contains("byPerson") && detail["byPerson"].is_array()) {
    for (const auto& p : detail["byPerson"]) {
      // The name is what the report prints, so an entry without one is dropped; a missing staff id
      // only becomes empty.
      if (!p.is_object() || !p.contains("name") || !p["name"].is_string()) continue;
      f.byPerson.push_back({p.contains("staffId") && p["staffId"].is_string() ? p["staffId"].get<std::string>() : "",
                            p["name"].get<std::string>(), num(p, "sales").value_or(0), num(p, "gross").value_or(0)});
    }
  }
  // This also covers detail that could not be parsed or that lacks the base currency. Lines read
  // for other currencies stay behind the one inserted here.
  if (!f.drawerIn(baseCurrency)) {
    // A Z kept before the drawer was kept per currency: its base columns alone.
    DrawerLine line{baseCurrency, cashSales, 0};
    line.counted = counted;
    settle(line, baseCurrency, openingFloat);
    f.drawer.insert(f.drawer.begin(), line);
  }
  return f;
}

// Meant for a drawer that has been counted: a line without a variance is passed over just like one
// that balances. With the base short by 50 and a second currency over by 200, the sentence names
// both, joined by "and", in drawer order.
std::string drawerSentence(const ShiftFigures& f) {
  std::vector<std::string> parts;
  for (const auto& d : f.drawer) {
    if (!d.variance || *d.variance == 0) continue;
    // The wording carries the direction, so the amount is printed without its sign.
    parts.push_back(std::string(*d.variance > 0 ? "over by " : "short by ") +
                    data::formatMoney(std::llabs(*d.variance), d.currency));
  }
  if (parts.empty()) return "Drawer balanced";
  std::string out = "Drawer " + parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) out += " and " + parts[i];
  return out;
}

documents::PrintReport shiftReport(ShiftReportKind kind, const ShiftFigures& f, const ShiftReportContext& c) {
  const std::string& base = f.baseCurrency;
  auto money = [&](std::int64_t v) { return data::formatMoney(v, base); };
  documents::PrintReport r;
  r.businessName = c.businessName;
  r.branchName = c.branchName;
  r.title = kind == ShiftReportKind::Z ? "Z-Report, shift close" : "X-Report, shift so far";
  r.subtitle.push_back(c.cashierName + " on " + c.tillLabel);
  r.subtitle.push_back("Shift opened " + shiftsTimeText(c.openedAt));
  if (c.closedAt) {
    std::string closed = "Closed " + shiftsTimeText(*c.closedAt);
    // The closer is named only when it is someone other than the cashier in the line above.
    if (c.closedByName && *c.closedByName != c.cashierName) closed += " by " + *c.closedByName;
    r.subtitle.push_back(closed);
  }
  r.lines.push_back({"Sales", std::to_string(f.salesCount)});
  r.lines.push_back({"Gross takings", money(f.grossTotal)});
  r.lines.push_back({"VAT collected", money(f.vatTotal)});
  // Inside this loop `c` is the count and total of a correction and hides the report context of
  // the same name.
  for (const auto& [label, c] : correctionRows(f)) r.lines.push_back({label, countAndMoney(c, base)});
  for (const auto& s : f.otherSales) {
    r.lines.push_back({"Sales in " + s.currency, std::to_string(s.count)});
    r.lines.push_back({"Gross takings (" + s.currency + ")", data::formatMoney(s.grossTotal, s.currency)});
  }
  if (f.sharedDrawer()) {
    r.lines.push_back({""});
    r.lines.push_back({"Takings by person"});
    for (const auto& p : f.byPerson) r.lines.push_back({p.name, personTakingsText(p, base)});
  }
  r.lines.push_back({""});
  r.lines.push_back({"Opening float", money(f.openingFloat)});
  for (const auto& d : f.drawer) {
    const bool other = d.currency != base;
    // Only lines in another currency carry a suffix, so a shift in one currency prints plain
    // labels.
    const std::string in = other ? " (" + d.currency + ")" : "";
    r.lines.push_back({"Cash sales" + in, data::formatMoney(d.cashSales, d.currency)});
    if (d.cashRefunds != 0) {
      // Refunds are stored as positive amounts and negated here, so the printed column adds up:
      // float plus sales less refunds gives the expected cash.
      r.lines.push_back({"Cash refunds" + in, data::formatMoney(-d.cashRefunds, d.currency)});
    }
    r.lines.push_back({"Expected in drawer" + in, data::formatMoney(d.expected, d.currency), std::nullopt, true, true});
  }
  for (const auto& [currency, amount] : f.ecocashByCurrency) {
    r.lines.push_back({"EcoCash confirmed (" + currency + ")", data::formatMoney(amount, currency)});
  }
  // Count and variance belong to a counted Z. An X report leaves them out even if the figures hold
  // a count.
  if (kind == ShiftReportKind::Z && f.counted) {
    for (const auto& d : f.drawer) {
      const std::string in = d.currency != base ? " (" + d.currency + ")" : "";
      r.lines.push_back({"Counted in drawer" + in, data::formatMoney(d.counted.value_or(0), d.currency), std::nullopt,
                         false, true});
      const std::int64_t v = d.variance.value_or(0);
      r.lines.push_back(
          {varianceWord(v) + in, data::formatMoney(std::llabs(v), d.currency), std::nullopt, true, false});
    }
    // The approver is printed only when some currency is off, even if a name was supplied.
    if (!f.balanced() && c.varianceApprovedByName) {
      r.lines.push_back({"Variance approved by", *c.varianceApprovedByName});
    }
  }
  if (kind == ShiftReportKind::Z && c.fiscalClose) r.notes.push_back(*c.fiscalClose);
  if (kind == ShiftReportKind::Z && !f.counted) r.notes.push_back("Printed before the drawer was counted.");
  if (f.ecocashOrphaned > 0) {
    r.notes.push_back(std::to_string(f.ecocashOrphaned) + " EcoCash payment(s) received with no sale. See Mobile Money.");
  }
  // Recomputed figures take precedence over a plain reprint, because the reader has to know they
  // may differ from the Z first printed.
  if (c.recomputed) {
    r.notes.push_back(
        "Reprinted from the shift's sales. This shift was closed before Kestro kept each Z as it was closed, so a "
        "sale voided since then would make these figures differ from the original.");
  } else if (c.reprint) {
    r.notes.push_back("Reprint of the Z report as it was closed.");
  }
  return r;
}

}  // namespace kestro::sales
