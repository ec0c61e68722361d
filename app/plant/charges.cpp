/*
 * Works out what one dispatch note's hire costs and what its next invoice should hold.
 * prepareHireInvoice settles the end time and whether the invoice is interim or final, then
 * buildHireInvoice splits each dispatch line into segments through lineSegments and prices them
 * through lineHireCharge, by days or by the hour meter. Hire is repriced from the out time on each
 * build and earlier hire charges are subtracted, while transport, damage, fuel and loss are
 * matched by source id so that they are charged once. Times are fixed-width ISO text, so plain
 * string comparison is also time order, and much of the code relies on that. The functions at the
 * end check and write meter readings and a customer's hire terms.
 */
#include "app/plant/charges.h"

#include <algorithm>
#include <cstdio>

#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/plant/hire_mix.h"

namespace kestro::plant {

namespace {

constexpr std::int64_t DAY_MINUTES = 1440;
// Compared with a strict "more than", so exactly 60 minutes past a full day is still free and the
// 61st begins another day.
constexpr std::int64_t GRACE_MINUTES = 60;
// A damage charge carries the condition as typed on the return; the charge stays one line.
constexpr std::size_t DESCRIPTION_MAX = 120;

// Day number of a civil date, with 1970-01-01 as 0. The year is taken to begin in March, which
// puts the leap day last, so month lengths need no leap-year case. For 1970-01-01, y becomes 1969,
// era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is shifted by 399 first to land in the era
  // below it; yoe then stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Rounds down where plain division rounds toward zero: -2 over 7 gives -1, not 0. Dates before
// 1970 have negative day numbers and need this.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Looks at the first ten characters only, so a day and a full time give the same day number. The
// digit arithmetic below checks nothing itself and depends on isIsoDay having accepted the text.
std::optional<std::int64_t> dayNumber(std::string_view at) {
  if (at.size() < 10 || !isIsoDay(at.substr(0, 10))) return std::nullopt;
  auto num = [&](std::size_t pos, std::size_t len) {
    std::int64_t v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (at[i] - '0');
    return v;
  };
  return daysFromCivil(num(0, 4), num(5, 2), num(8, 2));
}

// Hours as a plain number: 320 gives "32", 125 gives "12.5".
std::string plainHours(std::int64_t tenths) {
  std::string out = std::to_string(tenths / 10);
  if (tenths % 10 != 0) out += "." + std::to_string(tenths % 10);
  return out;
}

std::string plural(std::int64_t n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

std::string cut(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte to be dropped. If it is a continuation byte, the cut would fall
  // inside a character, so end steps back to that character's lead byte and the whole character
  // goes.
  std::size_t end = max;
  // Never split a character of several bytes.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string dayOf(const std::string& at) { return at.substr(0, std::min<std::size_t>(10, at.size())); }
// A loss records only a day, so its hire is taken to run to the last minute of that day. The added
// time also makes it comparable as text with the minute times of returns.
std::string lossEnd(const EquipmentLoss& x) { return x.onDate + "T23:59"; }

}  // namespace

HireRates hireRatesOf(const Equipment& e) {
  // Filled by position in the order HireRates declares its fields. Several neighbours share the
  // type OptInt, so a swapped pair would still compile and misprice every hire.
  return {e.dayRateMinor, e.weekRateMinor, e.monthRateMinor, e.hourRateMinor, e.minHireDays, e.chargeByHours,
          e.minHoursPerDay};
}

std::optional<std::int64_t> wallMinutes(std::string_view at) {
  if (at.size() == 10) {
    const auto day = dayNumber(at);
    return day ? std::optional<std::int64_t>(*day * DAY_MINUTES) : std::nullopt;
  }
  // Anything other than a bare day must have the full minute form, since the hour and minute are
  // read from fixed positions below.
  if (!isIsoMinute(at)) return std::nullopt;
  const auto day = dayNumber(at);
  if (!day) return std::nullopt;
  const std::int64_t h = (at[11] - '0') * 10 + (at[12] - '0');
  const std::int64_t m = (at[14] - '0') * 10 + (at[15] - '0');
  // "1970-01-02T01:30" is day 1, so 1440 + 90 = 1530.
  return *day * DAY_MINUTES + h * 60 + m;
}

std::string wallMinuteText(std::int64_t minutes) {
  // Rounding down keeps the minutes within the day from 0 to 1439 for times before 1970 too: -1
  // becomes day -1 with 1439 left, which is 1969-12-31T23:59.
  const std::int64_t z0 = floorDiv(minutes, DAY_MINUTES);
  const std::int64_t inDay = minutes - z0 * DAY_MINUTES;
  const std::int64_t z = z0 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days gathered so far in the era before dividing by 365; without that, the
  // last days of a year could fall into the next.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February, and the line below
  // moves those two into the following calendar year.
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[96];
  // The zero padding matters beyond looks: callers compare these texts as strings, and an unpadded
  // month or hour would sort wrongly.
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(inDay / 60),
                static_cast<long long>(inDay % 60));
  return buf;
}

std::int64_t sundaysBetween(std::string_view fromDay, std::string_view toDay) {
  const auto a = dayNumber(fromDay), b = dayNumber(toDay);
  // With fewer than two days between them no day lies strictly between the ends, so the count is
  // 0; an unreadable date gives 0 as well.
  if (!a || !b || *b - *a < 2) return 0;
  // Day 0 (1970-01-01) was a Thursday, so a Sunday is a day number of 3 modulo 7.
  auto sundaysUpTo = [](std::int64_t n) { return floorDiv(n - 3, 7); };
  // Both ends are left out: *b - 1 stops short of the last day, and subtracting the count up to *a
  // removes the first. From Friday 1970-01-02 (day 1) to Monday 1970-01-05 (day 4) this is 0 -
  // (-1) = 1, the Sunday being day 3.
  return sundaysUpTo(*b - 1) - sundaysUpTo(*a);
}

std::int64_t hireDays(std::string_view outAt, std::string_view endAt, bool wholeDaysOnly, bool sundaysFree) {
  const auto from = wallMinutes(outAt), to = wallMinutes(endAt);
  if (!from || !to) return 0;
  const std::int64_t minutes = *to - *from;
  // Returning here skips the minimum of one day below, so a hire that has not begun to run costs
  // no days.
  if (minutes <= 0) return 0;
  std::int64_t days = minutes / DAY_MINUTES;
  // A part day past the grace counts as a full one, except on whole-day counts, where it waits
  // until it is complete. Friday 08:00 to Monday 09:01 is three days and 61 minutes, so 4 days, or
  // 3 with Sundays free; back at 09:00 it would be 3, or 2.
  if (!wholeDaysOnly && minutes % DAY_MINUTES > GRACE_MINUTES) ++days;
  if (sundaysFree) days -= sundaysBetween(outAt, endAt);
  // The minimum is applied after Sundays are taken off, so free Sundays cannot bring a hire that
  // has ended below one day.
  return std::max<std::int64_t>(days, wholeDaysOnly ? 0 : 1);
}

PricedHire hourMeterCharge(std::int64_t hoursRunTenths, std::int64_t days, const HireRates& rates) {
  PricedHire out;
  if (!rates.hourMinor) return out;
  // The minimum is held in whole hours a day and the meter in tenths, hence the 10. A minimum of 8
  // over 3 days is 240 tenths, so a machine that ran 18.5 h (185) is charged for 24 h.
  const std::int64_t least = rates.minHoursPerDay.value_or(0) * 10 * days;
  const std::int64_t charged = std::max(hoursRunTenths, least);
  out.priced = true;
  // Tenths times an hourly rate is ten times the amount; adding 5 before dividing rounds to the
  // nearest minor unit, halves up. 125 tenths at 333 is 41625, which gives 4163.
  out.amountMinor = (charged * *rates.hourMinor + 5) / 10;
  out.text = least > hoursRunTenths ? plainHours(charged) + " h, the minimum for " + plural(days, "day")
                                    : plainHours(charged) + " h on the meter";
  return out;
}

// Prices each segment from the same out time to its own end and adds them up. It stops at the
// first segment that cannot be priced, leaving the earlier amounts in the result, so a caller must
// look at `unpriced` before using `amountMinor`.
LineHire lineHireCharge(std::string_view outAt, const std::vector<HireSegment>& segments, const HireRates& rates,
                        bool sundaysFree) {
  LineHire out;
  std::size_t counted = 0;
  for (const HireSegment& s : segments) counted += s.qty > 0 ? 1 : 0;
  std::vector<std::string> texts;
  for (const HireSegment& s : segments) {
    if (s.qty <= 0) continue;
    const std::int64_t days = hireDays(outAt, s.toAt, s.stillOut, sundaysFree);
    // The line's days are those of its longest-running segment, not a sum.
    out.days = std::max(out.days, days);
    if (rates.byHours) {
      if (!s.hoursRunTenths) {
        out.unpriced = "Charged by the hour meter: read its meter on the Hire screen to invoice it before it comes back.";
        return out;
      }
      const PricedHire h = hourMeterCharge(*s.hoursRunTenths, days, rates);
      if (!h.priced) {
        out.unpriced = "Charged by the hour meter, but it has no hour rate.";
        return out;
      }
      // hourMeterCharge prices one item, so the segment's quantity is applied here.
      out.amountMinor += h.amountMinor * s.qty;
      texts.push_back(h.text);
      continue;
    }
    const HireMix mix = cheapestMix(days, rates.dayMinor, rates.weekMinor, rates.monthMinor, rates.minDays);
    if (!mix.priced) {
      out.unpriced = "It has no hire rate. Set its day, week or month rate on the equipment.";
      return out;
    }
    out.amountMinor += mix.amountMinor * s.qty;
    // The quantity is left out only when the whole line is a single item with one end; otherwise
    // the joined text needs it to tell the parts apart.
    texts.push_back(s.qty > 1 || counted > 1 ? std::to_string(s.qty) + " for " + mix.text : mix.text);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) out.text += (i ? "; " : "") + texts[i];
  return out;
}

HireInvoiceBuild HireInvoiceBuild::refused(std::string sentence) {
  HireInvoiceBuild b;
  b.unpriced.push_back(std::move(sentence));
  return b;
}

namespace {

const MeterReading* lastReadingOf(const HireNoteData& d, const std::string& lineId, const std::string& toAt) {
  const MeterReading* last = nullptr;
  for (const MeterReading& r : d.readings) {
    // Readings are held by read time, so the last match is the latest one no later than toAt. The
    // pointer is into `d` and lives only as long as it does.
    if (r.dispatchLineId == lineId && r.readAt <= toAt) last = &r;
  }
  return last;
}

const ReturnNote* returnOf(const HireNoteData& d, const std::string& returnId) {
  for (const ReturnNote& n : d.returns) {
    if (n.id == returnId) return &n;
  }
  return nullptr;
}

}  // namespace

// Splits the line's quantity by when each part stopped being on hire as of toAt. With 10 out, 4
// back and 1 lost by then, the segments are 4, 1 and a remaining 5 that runs to toAt.
std::vector<HireSegment> lineSegments(const HireNoteData& d, const DispatchLine& line, const std::string& toAt,
                                      std::string_view kind) {
  std::vector<HireSegment> out;
  std::int64_t gone = 0;
  for (const ReturnLine& r : d.returnLines) {
    const ReturnNote* n = r.dispatchLineId == line.id ? returnOf(d, r.returnId) : nullptr;
    // A return later than toAt is ignored here, so its quantity stays in the remainder and is
    // charged as still out up to toAt.
    if (!n || n->backAt > toAt) continue;
    OptInt run;
    if (r.hoursInTenths && line.hoursOutTenths) run = *r.hoursInTenths - *line.hoursOutTenths;
    out.push_back({r.qty, n->backAt, false, run});
    gone += r.qty;
  }
  const std::string toDay = dayOf(toAt);
  for (const EquipmentLoss& x : d.losses) {
    if (x.dispatchLineId != line.id || x.onDate > toDay) continue;
    // The end is held to toAt because a loss dated on that same day would otherwise run on to
    // 23:59, past the invoice.
    out.push_back({x.qty, std::min(lossEnd(x), toAt), false, std::nullopt});
    gone += x.qty;
  }
  if (line.qty - gone > 0) {
    OptInt run;
    const auto last = lastReadingOf(d, line.id, toAt);
    if (last && line.hoursOutTenths) run = last->hoursTenths - *line.hoursOutTenths;
    // Only an interim invoice marks the remainder as still out, which makes hireDays count whole
    // days; the part day is picked up by a later invoice.
    out.push_back({line.qty - gone, toAt, kind == "interim", run});
  }
  return out;
}

HireInvoiceBuild buildHireInvoice(const HireNoteData& d, const std::string& toAt, std::string_view kind,
                                  bool sundaysFree) {
  HireInvoiceBuild b;
  b.lines.reserve(d.lines.size());
  b.kind = std::string(kind);
  b.toAt = toAt;
  // Kind and source id together identify a one-off charge, so one that is already on an earlier
  // invoice of the note is not raised again.
  auto charged = [&](std::string_view k, const std::string& source) {
    for (const HireInvoiceLineRow& l : d.invoiceLines) {
      if (l.kind == k && l.sourceId == source) return true;
    }
    return false;
  };
  // Charges are added only through here, which keeps netMinor equal to the sum of their amounts.
  auto charge = [&](std::string k, std::string source, std::string text, std::int64_t amount, OptInt toDate) {
    b.netMinor += amount;
    b.charges.push_back({std::move(k), std::move(source), std::move(text), amount, toDate});
  };
  const std::string toDay = dayOf(toAt);

  for (const DispatchLine& line : d.lines) {
    std::shared_ptr<const Equipment> item = d.sharedItem(line.equipmentId);
    if (!item) continue;
    // Taken before `item` is moved from below; the equipment itself stays alive through the shared
    // pointer in the built line.
    const Equipment* e = item.get();
    HireBuildLine& bl = b.lines.emplace_back();
    bl.line = line;
    bl.equipment = std::move(item);
    const std::vector<HireSegment> segments = lineSegments(d, line, toAt, kind);
    for (const ReturnLine& r : d.returnLines) {
      const ReturnNote* n = r.dispatchLineId == line.id ? returnOf(d, r.returnId) : nullptr;
      if (n && n->backAt <= toAt) bl.back += r.qty;
    }
    for (const EquipmentLoss& x : d.losses) {
      if (x.dispatchLineId == line.id && x.onDate <= toDay) bl.lost += x.qty;
    }
    bl.stillOut = std::max<std::int64_t>(0, line.qty - bl.back - bl.lost);
    // Priced over the whole hire so far, not since the last invoice, so a long hire can reach a
    // cheaper mix of rates as it goes on.
    bl.hire = lineHireCharge(d.note.outAt, segments, hireRatesOf(*e), sundaysFree);
    for (const HireInvoiceLineRow& l : d.invoiceLines) {
      if (l.kind == "hire" && l.sourceId == line.id) bl.invoicedMinor += l.amountMinor;
    }
    if (const MeterReading* last = lastReadingOf(d, line.id, toAt)) bl.lastReading = std::make_shared<const MeterReading>(*last);
    const LineHire hire = bl.hire;
    const std::int64_t invoiced = bl.invoicedMinor;

    if (hire.unpriced) {
      b.unpriced.push_back(e->fleetNo + ": " + *hire.unpriced);
      continue;
    }
    // If the hire to date is 10000 and 6000 was invoiced, 4000 is charged and 10000 is kept with
    // the charge as its to-date figure. If the hire now works out at 5500, the difference is -500:
    // a note is left and no credit is raised.
    const std::int64_t due = hire.amountMinor - invoiced;
    if (due > 0) {
      std::string text = "Hire of " + e->fleetNo + ", " + e->name + ": " + hire.text;
      if (invoiced > 0) text += ", to date, less invoiced before";
      charge("hire", line.id, std::move(text), due, hire.amountMinor);
    } else if (due < 0) {
      b.notes.push_back(e->fleetNo + ": invoiced " + data::formatAmount(-due) +
                        " more than its hire to date now works out at; nothing more is charged for it.");
    }
    for (const EquipmentLoss& x : d.losses) {
      if (x.dispatchLineId != line.id || x.onDate > toDay || charged("loss", x.id)) continue;
      if (!e->replacementMinor) {
        b.notes.push_back(e->fleetNo + ": " + std::to_string(x.qty) +
                          " written off, but it has no replacement value, so the loss is not charged.");
        continue;
      }
      charge("loss", x.id,
             std::to_string(x.qty) + " " + e->fleetNo + " not returned, at " + data::formatAmount(*e->replacementMinor) +
                 " each",
             x.qty * *e->replacementMinor, std::nullopt);
    }
  }
  // Delivery and collection share the kind "transport" and are told apart by source id: the
  // dispatch note's here, each return note's below.
  if (d.note.transportMinor > 0 && !charged("transport", d.note.id)) {
    charge("transport", d.note.id, "Delivery, " + d.note.number, d.note.transportMinor, std::nullopt);
  }
  for (const ReturnNote& n : d.returns) {
    if (n.backAt > toAt) continue;
    if (n.transportMinor > 0 && !charged("transport", n.id)) {
      charge("transport", n.id, "Collection, " + n.number, n.transportMinor, std::nullopt);
    }
    for (const ReturnLine& r : d.returnLines) {
      if (r.returnId != n.id) continue;
      const Equipment* e = d.item(r.equipmentId);
      // Damage and fuel are still charged when the item cannot be found, only with a general
      // wording, whereas the hire loop above skips such a line.
      const std::string fleet = e ? e->fleetNo : std::string("the item");
      if (r.damageMinor > 0 && !charged("damage", r.id)) {
        std::string text = "Damage to " + fleet;
        if (r.condition && !r.condition->empty()) text += ": " + *r.condition;
        charge("damage", r.id, cut(text + ", " + n.number, DESCRIPTION_MAX), r.damageMinor, std::nullopt);
      }
      if (r.fuelMinor > 0 && !charged("fuel", r.id)) {
        charge("fuel", r.id, "Fuel to fill " + fleet + ", " + n.number, r.fuelMinor, std::nullopt);
      }
    }
  }
  return b;
}

std::string cutDescription(std::string text) { return cut(std::move(text), DESCRIPTION_MAX); }

// Adds up returns and losses per line with no time limit and gives the latest end among them. A
// note with no lines, returns or losses settles at its own out time, which prepareHireInvoice
// refuses because nothing has run.
OptText settledAt(const HireNoteData& d) {
  std::string latest = d.note.outAt;
  for (const DispatchLine& line : d.lines) {
    std::int64_t gone = 0;
    for (const ReturnLine& r : d.returnLines) gone += r.dispatchLineId == line.id ? r.qty : 0;
    for (const EquipmentLoss& x : d.losses) gone += x.dispatchLineId == line.id ? x.qty : 0;
    if (gone < line.qty) return std::nullopt;
  }
  for (const ReturnNote& n : d.returns) latest = std::max(latest, n.backAt);
  for (const EquipmentLoss& x : d.losses) latest = std::max(latest, lossEnd(x));
  return latest;
}

PreparedInvoice prepareHireInvoice(const HireNoteData& d, const OptText& day, bool sundaysFree,
                                   const std::string& nowMinute) {
  auto refuse = [](std::string sentence) { return PreparedInvoice{std::move(sentence), {}}; };
  for (const HireInvoiceRow& i : d.invoices) {
    if (i.kind == "final") return refuse("Its final invoice has been issued.");
  }
  const OptText settled = settledAt(d);
  std::string toAt;
  std::string kind;
  if (day) {
    const auto start = isIsoDay(*day) ? wallMinutes(*day) : std::nullopt;
    if (!start) return refuse("Give the date to invoice to.");
    // The end of a day is the midnight that opens the next, so 2030-05-31 gives 2030-06-01T00:00.
    // Going through minutes carries month and year ends.
    const std::string end = wallMinuteText(*start + DAY_MINUTES);
    // When everything was back by the end of the chosen day, the invoice becomes the final one and
    // stops at the moment it settled, so no hire is charged for the rest of that day.
    if (settled && *settled <= end) {
      toAt = *settled;
      kind = "final";
    } else {
      toAt = end;
      kind = "interim";
      // Only the interim case is held to this, and an end equal to the present minute passes, so a
      // day can be invoiced from the midnight that closes it.
      if (end > nowMinute) return refuse("That day has not ended yet.");
    }
  } else {
    if (!settled) return refuse("Some of it is still out. Invoice it at a month end, or when everything is back.");
    toAt = *settled;
    kind = "final";
  }
  if (toAt <= d.note.outAt) return refuse("Nothing has run on it by then.");
  std::string invoicedTo;
  // The text starts empty, which sorts before any time, so it stays empty only if no earlier
  // invoice holds an end.
  for (const HireInvoiceRow& i : d.invoices) invoicedTo = std::max(invoicedTo, i.toAt);
  // Each invoice must reach further than the latest one, so the same stretch is not invoiced
  // twice.
  if (!invoicedTo.empty() && toAt <= invoicedTo) {
    std::string shown = invoicedTo;
    std::replace(shown.begin(), shown.end(), 'T', ' ');
    return refuse("It is already invoiced to " + shown + ".");
  }
  return {std::nullopt, buildHireInvoice(d, toAt, kind, sundaysFree)};
}

std::optional<HireInvoiceBuild> hirePreview(data::DbHandle& db, const PlantScope& scope, const std::string& dispatchId,
                                            const std::string& day, const std::string& nowMinute) {
  HireService hire(db);
  const auto d = hire.noteData(scope.businessId, dispatchId);
  if (!d || d->note.destKind != "customer" || !d->note.customerId) return std::nullopt;
  // `day` is a plain string here, so the optional always holds a value and the path for invoicing
  // without a day is not taken.
  PreparedInvoice p = prepareHireInvoice(*d, day, hire.hasSundaysFree(*d->note.customerId), nowMinute);
  if (p.refusal) return HireInvoiceBuild::refused(*p.refusal);
  return std::move(p.build);
}

WriteResult recordMeterReading(data::DbHandle& tx, const PlantScope& scope, const std::string& dispatchLineId,
                               const MeterReadingInput& in, const std::string& nowMinute) {
  constexpr const char* NOT_OUT = "That machine is not out on a note.";
  // The join ties the line to the caller's business; a line of another business gets the same
  // refusal as one that does not exist.
  const auto lineRow = tx.queryOne(
      "SELECT l.dispatch_id, l.equipment_id, l.qty, l.hours_out_tenths FROM dispatch_line l JOIN dispatch_note n "
      "ON n.id = l.dispatch_id WHERE l.id = ?1 AND n.business_id = ?2",
      {dispatchLineId, scope.businessId});
  if (!lineRow) return WriteResult::refused(NOT_OUT);
  EquipmentService svc(tx);
  const auto note = svc.dispatch(lineRow->text("dispatch_id"));
  const auto e = svc.get(lineRow->optText("equipment_id").value_or(""));
  if (!note || !e) return WriteResult::refused(NOT_OUT);
  if (e->counted()) return WriteResult::refused("Only a machine has an hour meter.");
  const auto gone = tx.queryOne(
      "SELECT (SELECT COALESCE(SUM(qty), 0) FROM return_line WHERE dispatch_line_id = ?1) + "
      "(SELECT COALESCE(SUM(qty), 0) FROM equipment_loss WHERE dispatch_line_id = ?1) AS gone",
      {dispatchLineId});
  // Returned and written-off quantities count alike; once they cover the line, no further reading
  // is taken.
  if (gone && gone->integer("gone") >= lineRow->optInteger("qty").value_or(0)) {
    return WriteResult::refused("It is back: its hours were read on the return note.");
  }
  // wallMinutes alone would accept a bare day, so isIsoMinute is checked as well to insist on a
  // time.
  if (!isIsoMinute(in.readAt) || !wallMinutes(in.readAt) || in.readAt < note->outAt) {
    return WriteResult::refused("Give the date and time it was read, after it went out.");
  }
  const auto now = wallMinutes(nowMinute);
  // A phone's clock may run a little ahead of the till's.
  const std::string latest = now ? wallMinuteText(*now + (in.phone ? 10 : 0)) : nowMinute;
  if (in.readAt > latest) return WriteResult::refused("A reading is taken, not expected: that time has not come yet.");
  if (!in.hoursTenths.given || !in.hoursTenths.whole) {
    return WriteResult::refused("The hour meter reading, such as 6,474.");
  }
  const OptInt meterOut = lineRow->optInteger("hours_out_tenths");
  // The lowest acceptable reading is the higher of the meter at dispatch and the top reading
  // stored for this line. With 64120 out and 64250 read since, 64250 is accepted, as the machine
  // may not have run, and 64249 is refused.
  std::int64_t floor = meterOut.value_or(0);
  const auto earlier =
      tx.queryOne("SELECT MAX(hours_tenths) AS top FROM equipment_reading WHERE dispatch_line_id = ?1", {dispatchLineId});
  if (earlier) floor = std::max(floor, earlier->optInteger("top").value_or(0));
  if (in.hoursTenths.value < floor) {
    return WriteResult::refused("The meter read " + formatTenths(floor) + " h before, and only goes forward.");
  }
  // lineSegments gets hours run by subtracting the meter at dispatch, so without that figure a
  // reading could not be priced.
  if (!meterOut) {
    return WriteResult::refused(
        "Its hours were not read when it went out, so the hours run cannot be worked. Charge it by time instead.");
  }
  MeterReading r;
  r.id = data::newId();
  r.businessId = scope.businessId;
  r.equipmentId = e->id;
  r.dispatchLineId = dispatchLineId;
  r.readAt = in.readAt;
  r.hoursTenths = in.hoursTenths.value;
  if (in.notes) {
    const auto first = in.notes->find_first_not_of(" \t\r\n");
    // Notes of nothing but spaces are left unset rather than stored as blank text; others are
    // trimmed at both ends.
    if (first != std::string::npos) {
      r.notes = in.notes->substr(first, in.notes->find_last_not_of(" \t\r\n") - first + 1);
    }
  }
  if (in.phone) {
    r.fromPhone = in.phone->label;
    r.phoneRef = in.phone->ref;
  }
  // The reading, its photographs and the item's meter are written in one transaction, so a failure
  // part way does not leave a reading without its photographs or the meter behind it.
  tx.transaction([&](data::DbHandle& sp) {
    HireService(sp).insertReading(r, scope.staffId);
    if (in.phone) {
      std::vector<PhotoRow> photos;
      for (const PhonePhoto& p : in.phone->photos) photos.push_back({"", p.at, p.data, p.caption});
      EquipmentService(sp).insertPhotos(scope.businessId, "reading", r.id, photos);
    }
    EquipmentService(sp).recordHours(e->id, r.hoursTenths);
  });
  return WriteResult::done(r.id);
}

WriteResult saveHireTerms(data::DbHandle& tx, const PlantScope& scope, const std::string& customerId,
                          bool sundaysFree) {
  // Checks that the customer belongs to this business before writing, since the id comes from the
  // caller.
  if (!tx.queryOne("SELECT 1 AS one FROM customer WHERE id = ?1 AND business_id = ?2", {customerId, scope.businessId})) {
    return WriteResult::refused("That customer could no longer be found.");
  }
  HireService(tx).saveTerms(scope.businessId, customerId, sundaysFree);
  return WriteResult::done(customerId);
}

}  // namespace kestro::plant
