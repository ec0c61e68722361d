// Where each item is, its service state, the register's alerts and the clash rule: all worked
// from the notes and bookings each time, never stored.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "app/data/dates.h"
#include "app/plant/equipment.h"
#include "base/civil_time.h"
#include "base/text.h"

namespace kestro::plant {

namespace {

// Empty text gives false, so a missing number is refused rather than read as one. Just the
// characters 0 to 9 count.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Each char goes through unsigned char because std::toupper is undefined for the negative values a
// byte above 127 can have.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string thousands(std::int64_t n) {
  std::string d = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < d.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 1234567 has six left
    // at i = 1 and three at i = 4, giving 1,234,567. The test i > 0 keeps a comma off the front of
    // 123.
    if (i > 0 && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return n < 0 ? "-" + out : out;
}

// The day a note went out on.
std::string outDay(const DispatchNote& n) { return n.outAt.substr(0, 10); }

// A line taken to stay out for ever: no day to come back, or that day already past.
bool openEnded(const OutstandingLine& o, const std::string& today) {
  // ISO days sort in date order as plain text. The test is strict, so a line due back today still
  // has its own last day.
  return !o.note->dueBackOn || *o.note->dueBackOn < today;
}

// Sorts after any other day with a four-digit year, so a line that ends here is not handed back on
// an earlier day in the sweep of bookingConflict.
constexpr const char* FOREVER = "9999-12-31";

std::string lastDayOut(const OutstandingLine& o, const std::string& today) {
  return openEnded(o, today) ? std::string(FOREVER) : *o.note->dueBackOn;
}

// A note that is not in the map gives empty text.
std::string whoTo(const std::unordered_map<std::string, std::string>& names, const std::string& noteId) {
  const auto n = names.find(noteId);
  return n == names.end() ? std::string() : n->second;
}

// Both ranges include their last day, so one that ends on the 10th clashes with one that starts on
// the 10th.
bool overlap(const std::string& a0, const std::string& a1, const std::string& b0, const std::string& b1) {
  return a0 <= b1 && b0 <= a1;
}

}  // namespace

// The length is tested first, so the fixed positions read after it are known to exist. Seconds or
// a zone would make the text too long and are refused.
bool isIsoMinute(std::string_view t) {
  return t.size() == 16 && data::hasLocalDateForm(t.substr(0, 10)) && t[10] == 'T' && t[13] == ':' &&
         digits(t.substr(11, 2)) && digits(t.substr(14, 2));
}

bool isIsoDay(std::string_view t) { return data::hasLocalDateForm(t); }

std::string localMinuteText(std::int64_t epochMs) {
  const std::tm f = base::civil::localFields(epochMs);
  char out[64];
  // std::tm counts years from 1900 and months from 0, hence the two additions. Zero padding keeps
  // the order of the text the same as the order in time.
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour,
                f.tm_min);
  return out;
}

// Reads a typed figure as whole tenths, without floating point. "7" gives 70, "7.5" gives 75 and
// "1,234.5" gives 12345, as commas are dropped first. A minus sign or a missing whole part, as in
// ".5", fails the digits test and gives none.
OptInt parseTenths(std::string_view typed) {
  std::string s;
  for (char c : typed) {
    if (c != ',') s += c;
  }
  const std::string t = base::trimmed(s);
  const auto point = t.find('.');
  const std::string whole = t.substr(0, point);
  const std::string part = point == std::string::npos ? "" : t.substr(point + 1);
  // Fifteen digits at most keeps both std::stoll and the multiplication by ten below well inside
  // 64 bits.
  if (!digits(whole) || whole.size() > 15) return std::nullopt;
  // Exactly one digit must follow a point: "7.25" is refused rather than rounded, and "7." rather
  // than read as 7.
  if (point != std::string::npos && (part.size() != 1 || !digits(part))) return std::nullopt;
  return std::stoll(whole) * 10 + (part.empty() ? 0 : part[0] - '0');
}

std::string formatTenths(const OptInt& tenths) {
  if (!tenths) return "";
  const std::int64_t t = *tenths < 0 ? -*tenths : *tenths;
  // The sign is written apart from the whole part, because -5 tenths has a whole part of 0 and
  // would otherwise lose it: the result is "-0.5". A zero tenth is left off, so 12340 gives
  // "1,234".
  std::string out = (*tenths < 0 ? "-" : "") + thousands(t / 10);
  if (t % 10 != 0) out += "." + std::to_string(t % 10);
  return out;
}

std::string labelText(std::string_view fleetNo) { return "EQ:" + std::string(fleetNo); }

// Takes either the text that labelText makes or a bare fleet number, in any case: "eq: ex04" and
// "EX04" both give "EX04".
std::string fleetNoFromScan(std::string_view scanned) {
  std::string_view t = base::trim(scanned);
  if (t.size() >= 3 && upper(t.substr(0, 3)) == "EQ:") t = base::trim(t.substr(3));
  return upper(t);
}

// Works out what is still out, in the order of m.lines. The results hold pointers to the lines and
// notes inside m, so m must outlive them and its lists must not change meanwhile.
std::vector<OutstandingLine> outstandingLines(const Movements& m) {
  std::unordered_map<std::string, const DispatchNote*> notes;
  for (const DispatchNote& n : m.notes) notes.emplace(n.id, &n);
  std::unordered_map<std::string, std::int64_t> settled;
  // Returns and losses settle a line alike and may come in parts: a line of 10 with returns of 3
  // and 2 and a loss of 1 has 4 left.
  for (const ReturnLine& r : m.returns) settled[r.dispatchLineId] += r.qty;
  for (const EquipmentLoss& l : m.losses) settled[l.dispatchLineId] += l.qty;
  std::vector<OutstandingLine> out;
  for (const DispatchLine& l : m.lines) {
    const auto n = notes.find(l.dispatchId);
    // A line whose note is not among m.notes is passed over, so each result has a note that
    // callers can use without a null test.
    if (n == notes.end()) continue;
    const auto s = settled.find(l.id);
    const std::int64_t left = l.qty - (s == settled.end() ? 0 : s->second);
    if (left > 0) out.push_back({&l, n->second, left});
  }
  return out;
}

// Collects the item's outstanding lines and names one state for the whole item. Being retired wins
// over everything else. After that, an item counts as away just when none are left in the yard:
// with 10 owned and 4 out the state is "yard", while w.out still lists the 4.
Where equipmentWhere(const Equipment& e, const std::vector<OutstandingLine>& outstanding) {
  Where w;
  std::int64_t out = 0;
  for (const OutstandingLine& o : outstanding) {
    if (o.line->equipmentId != e.id) continue;
    w.out.push_back(o);
    out += o.outstanding;
  }
  // Held at zero when more are out than are owned.
  w.inYard = std::max<std::int64_t>(0, e.qtyOwned - out);
  if (e.retired()) {
    w.state = e.owned ? "retired" : "off_hired";
  } else if (w.inYard == 0 && !w.out.empty()) {
    // With everything out on several lines, the first outstanding line decides the state for all
    // of them.
    const std::string& k = w.out.front().note->destKind;
    w.state = k == "customer" ? "hire" : k == "contract" ? "site" : k == "repair" ? "repair" : "other";
  } else {
    w.state = "yard";
  }
  return w;
}

Tone equipmentStateLabel(std::string_view state) {
  if (state == "hire") return {"info", "On hire"};
  if (state == "site") return {"ok", "On our site"};
  if (state == "repair") return {"warn", "In for repair"};
  if (state == "other") return {"info", "Elsewhere"};
  if (state == "retired") return {"grey", "Out of the register"};
  if (state == "off_hired") return {"grey", "Back with its owner"};
  return {"grey", "In the yard"};
}

std::string_view destinationLabel(std::string_view k) {
  if (k == "customer") return "On hire";
  if (k == "contract") return "Our own site";
  if (k == "repair") return "In for repair";
  return "Elsewhere";
}

// Gives none unless the item has both a service interval and an hours reading. The interval is in
// whole hours and the readings in tenths. With an interval of 250, a last service at 10000 and a
// reading of 12300, 2300 tenths have run and 200 are left. An item with no recorded service counts
// from zero.
std::optional<ServiceState> serviceDue(const Equipment& e) {
  if (!e.serviceEveryHours || !e.hoursTenths) return std::nullopt;
  const std::int64_t run = *e.hoursTenths - e.lastServiceTenths.value_or(0);
  const std::int64_t left = *e.serviceEveryHours * 10 - run;
  if (left < 0) return ServiceState{"bad", formatTenths(-left) + " h past its service", left};
  // This compares tenths with whole hours, so the warning starts at a tenth of the interval: for
  // 250 hours, once 250 tenths, or 25.0 hours, are left. Exactly nothing left is still a warning,
  // not yet past.
  if (left <= *e.serviceEveryHours) return ServiceState{"warn", "service due in " + formatTenths(left) + " h", left};
  return ServiceState{"ok", formatTenths(left) + " h to go", left};
}

// Three passes put overdue lines first, then services, then hired-in items due back to their
// owners. Each id joins the kind of alert to the id of its line or item, so one item can have an
// alert of each kind without the ids colliding.
std::vector<PlantAlert> plantAlerts(const std::vector<Equipment>& items, const std::vector<OutstandingLine>& outstanding,
                                    const std::vector<std::pair<std::string, std::string>>& destinations,
                                    const std::string& today) {
  std::unordered_map<std::string, const Equipment*> byId;
  for (const Equipment& e : items) byId.emplace(e.id, &e);
  std::unordered_map<std::string, std::string> whereTo(destinations.begin(), destinations.end());
  std::vector<PlantAlert> out;
  for (const OutstandingLine& o : outstanding) {
    // Due back today is not overdue. Lines with no day to come back raise no alert here.
    if (!o.note->dueBackOn || *o.note->dueBackOn >= today) continue;
    const auto item = byId.find(o.line->equipmentId);
    if (item == byId.end()) continue;
    const Equipment& e = *item->second;
    const std::int64_t late = data::calendarDaysBetween(*o.note->dueBackOn, today);
    const std::string who = e.counted() ? std::to_string(o.outstanding) + " " + e.name : e.fleetNo;
    out.push_back({"overdue-" + o.line->id, "bad",
                   who + (o.outstanding > 1 ? " are " : " is ") + std::to_string(late) +
                       (late == 1 ? " day" : " days") + " overdue from " + whoTo(whereTo, o.note->id) + ", on " +
                       o.note->number + "."});
  }
  for (const Equipment& e : items) {
    if (e.retired()) continue;
    const auto s = serviceDue(e);
    if (s && s->tone != "ok") out.push_back({"service-" + e.id, s->tone, e.fleetNo + ", " + e.name + ": " + s->text + "."});
  }
  for (const Equipment& e : items) {
    // The date is checked before any day count or formatting uses it. An item already handed back
    // to its owner is left out.
    if (e.retired() || e.owned || !e.offHireDueOn || e.offHiredOn || !data::isCalendarDate(*e.offHireDueOn)) continue;
    const std::int64_t days = data::calendarDaysBetween(today, *e.offHireDueOn);
    // Three days ahead, two, one and the day itself give a warning; a day already past gives a
    // "bad" alert.
    if (days > 3) continue;
    const std::string tail = " off hire to its owner on " + data::formatDate(*e.offHireDueOn) +
                             ". Return it, or extend the hire with them.";
    if (days < 0) {
      out.push_back({"offhire-" + e.id, "bad", e.fleetNo + " was due" + tail});
    } else {
      out.push_back({"offhire-" + e.id, "warn", e.fleetNo + " is due" + tail});
    }
  }
  return out;
}

// Returns the sentence to show when the destination is incomplete, or none when it will do. Just
// the field that belongs to the kind is looked at, and text of spaces alone counts as blank.
OptText checkDestination(std::string_view kind, const OptText& customerId, const OptText& contractId,
                         const OptText& repairer, const OptText& site) {
  auto blank = [](const OptText& t) { return !t || base::trim(*t).empty(); };
  if (kind == "customer") {
    if (blank(customerId)) return "Choose the customer it is hired to. Add them under Customers first.";
  } else if (kind == "contract") {
    if (blank(contractId)) return "Choose the contract whose site it goes to.";
  } else if (kind == "repair") {
    if (blank(repairer)) return "Say who is repairing it, or Our workshop.";
  } else if (kind == "other") {
    if (blank(site)) return "Say where it is going.";
  } else {
    return "Choose where it is going.";
  }
  return std::nullopt;
}

// Returns the first reason the booking cannot stand, or none. Single machines are tested for any
// clash of dates, counted items for the number free on each day that matters. leaveOut is the id
// of a booking to ignore, so that one being changed does not clash with itself.
OptText bookingConflict(const Equipment& e, std::int64_t qty, const std::string& from, const std::string& to,
                        const std::string& today, const std::vector<OutstandingLine>& outstanding,
                        const std::vector<Booking>& bookings, const OptText& leaveOut) {
  if (e.retired()) return e.fleetNo + " is no longer in the register.";
  // The booking may run up to and including the day the item goes back to its owner.
  if (!e.owned && e.offHireDueOn && to > *e.offHireDueOn) {
    return e.fleetNo + " is hired in and goes back to its owner on " + data::formatDate(*e.offHireDueOn) +
           ". Extend the hire with them first.";
  }
  if (qty <= 0 || qty > e.qtyOwned) {
    if (!e.counted()) return std::string("A machine is booked one at a time.");
    return "There are " + std::to_string(e.qtyOwned) + " " + e.fleetNo + " in all.";
  }
  std::vector<const OutstandingLine*> out;
  for (const OutstandingLine& o : outstanding) {
    if (o.line->equipmentId == e.id) out.push_back(&o);
  }
  std::vector<const Booking*> booked;
  for (const Booking& b : bookings) {
    if (b.equipmentId == e.id && b.open() && (!leaveOut || b.id != *leaveOut)) booked.push_back(&b);
  }
  if (!e.counted()) {
    for (const OutstandingLine* o : out) {
      // Open-ended lines are refused in a pass of their own, before dates are compared. The next
      // loop relies on this: every line that reaches it has a dueBackOn to dereference.
      if (!openEnded(*o, today)) continue;
      if (o->note->dueBackOn) {
        return e.fleetNo + " is still out on " + o->note->number + ", due back " +
               data::formatDate(*o->note->dueBackOn) + ". Record its return before booking it again.";
      }
      return e.fleetNo + " is out on " + o->note->number +
             " with no date to come back. Record its return before booking it again.";
    }
    for (const OutstandingLine* o : out) {
      if (overlap(outDay(*o->note), *o->note->dueBackOn, from, to)) {
        return e.fleetNo + " is out on " + o->note->number + " until " + data::formatDate(*o->note->dueBackOn) + ".";
      }
    }
    for (const Booking* b : booked) {
      if (overlap(b->fromOn, b->toOn, from, to)) {
        return e.fleetNo + " is already booked from " + data::formatDate(b->fromOn) + " to " +
               data::formatDate(b->toOn) + ".";
      }
    }
    return std::nullopt;
  }
  // What is in use only rises on a day where a line or a booking begins, so the first day short
  // is the first day asked or one of those; a sweep over them in order, with what has begun and
  // what has ended so far, costs the same for a booking to 2100 as for a week.
  const std::string last = to < from ? from : to;
  std::vector<std::pair<std::string, std::int64_t>> starts, ends;
  starts.reserve(out.size() + booked.size());
  ends.reserve(out.size() + booked.size());
  for (const OutstandingLine* o : out) {
    starts.emplace_back(outDay(*o->note), o->outstanding);
    ends.emplace_back(lastDayOut(*o, today), o->outstanding);
  }
  for (const Booking* b : booked) {
    starts.emplace_back(b->fromOn, b->qty);
    ends.emplace_back(b->toOn, b->qty);
  }
  // Starts and ends are sorted apart, as each is walked by its own index.
  std::sort(starts.begin(), starts.end());
  std::sort(ends.begin(), ends.end());
  std::size_t begun = 0, ended = 0;
  std::int64_t inUse = 0;
  // Must be called with days in rising order, since begun and ended just move forward. Starts
  // count from their own day and ends are released the day after. With 10 owned, 6 out from the
  // 1st to the 5th and 3 booked from the 4th, asking for 2 from the 3rd passes on the 3rd with 4
  // free and fails on the 4th with 1.
  auto shortOn = [&](const std::string& d) -> OptText {
    while (begun < starts.size() && starts[begun].first <= d) inUse += starts[begun++].second;
    while (ended < ends.size() && ends[ended].first < d) inUse -= ends[ended++].second;
    const std::int64_t free = e.qtyOwned - inUse;
    if (free >= qty) return std::nullopt;
    return "Only " + std::to_string(std::max<std::int64_t>(0, free)) + " of " + e.fleetNo + " are free on " +
           data::formatDate(d) + "; " + std::to_string(qty) + " are wanted.";
  };
  if (auto refusal = shortOn(from)) return refusal;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::string& d = starts[i].first;
    // Starts up to the first day were already counted by the call above.
    if (d <= from) continue;
    if (d > last) break;
    if (i + 1 < starts.size() && starts[i + 1].first == d) continue;  // the day once, with all that begin on it
    if (auto refusal = shortOn(d)) return refusal;
  }
  return std::nullopt;
}

}  // namespace kestro::plant
