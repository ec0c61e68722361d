/*
 * Builds the JSON for the login, keypad and open-shift pages from the store's state, and writes
 * the records when a shift is opened or carried on. What was typed comes in with every call and is
 * cleaned and judged again here, so nothing is remembered between calls. The open-shift page first
 * looks for a shift already open on this till; if there is one and somebody is logged in, it adds
 * the choice to carry on or hand over with a count. Opening and carrying on answer a shift value
 * and leave the passed state unchanged, so the caller has to store it.
 */
#include "app/shell/login_screen.h"

#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "app/data/core_repository.h"
#include "app/documents/documents.h"
#include "app/data/ids.h"
#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "app/data/typed_input.h"
#include "app/sales/shifts.h"
#include "app/shell/version.h"
#include "app/state/audit.h"

namespace kestro::shell {

namespace {

using nlohmann::json;

// Compares plain bytes, so the locale plays no part and the bytes of a multi-byte UTF-8 character
// never count as blanks.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first character of a word (a whole UTF-8 sequence), ASCII letters upper-cased.
std::string firstCharacter(std::string_view word) {
  // The word must not be empty, as `front()` needs a character; `initialsOf` passes only words
  // with at least one.
  const auto lead = static_cast<unsigned char>(word.front());
  // The lead byte gives the length: 0xC3 shifted right by 5 is 0x6, so "é" takes 2 bytes. A byte
  // that starts no valid sequence is taken alone.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
  // A sequence cut off at the end of the word is clipped to the bytes that are there.
  length = std::min(length, word.size());
  std::string out(word.substr(0, length));
  if (length == 1 && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// A desk has only the name kept in `deskBusinessName`; a counter prefers a trading name that is
// not empty over the business's own name. Without either source the result is empty.
std::string businessDisplayName(const state::StoreState& s) {
  if (s.isDesk()) return s.deskBusinessName.value_or("");
  const auto& business = s.loaded().business;
  if (!business) return "";
  return business->tradingName && !business->tradingName->empty() ? *business->tradingName : business->name;
}

// The badge colour follows from the place in the list, not from the person, so reordering the list
// changes people's colours.
json person(std::size_t position, const std::string& id, const std::string& name, const std::string& role) {
  return {{"id", id},
          {"name", name},
          {"role", role},
          {"initials", initialsOf(name)},
          {"colour", badgeColour(position)}};
}

}  // namespace

// Colours repeat after the sixth: position 7 gives 7 % 6 = 1, the second colour.
std::string_view badgeColour(std::size_t position) { return BADGE_COLOURS[position % BADGE_COLOURS.size()]; }

// Skips blanks, then takes one character from each word until two are found: " ana maria silva"
// gives "AM", a single word gives one letter, and blanks alone give an empty text.
std::string initialsOf(std::string_view name) {
  std::string initials;
  int words = 0;
  std::size_t i = 0;
  while (i < name.size() && words < 2) {
    while (i < name.size() && isSpace(name[i])) ++i;
    // Trailing blanks can use up the name after the outer check has passed; without this an empty
    // word would reach `firstCharacter`.
    if (i >= name.size()) break;
    std::size_t end = i;
    while (end < name.size() && !isSpace(name[end])) ++end;
    initials += firstCharacter(name.substr(i, end - i));
    ++words;
    i = end;
  }
  return initials;
}

// Both kinds of place yield the same person shape: a desk reads its people from JSON, where a
// missing key becomes an empty text, and a counter reads the loaded staff.
json loginView(const state::StoreState& s) {
  const bool desk = s.isDesk();
  json people = json::array();
  if (desk) {
    std::size_t position = 0;
    for (const json& p : s.deskPeople) {
      people.push_back(person(position++, p.value("id", ""), p.value("name", ""), p.value("role", "")));
    }
  } else {
    std::size_t position = 0;
    for (const data::Staff& p : s.loaded().staff) people.push_back(person(position++, p.id, p.name, p.role));
  }
  json view = {{"businessName", businessDisplayName(s)},
               {"place", desk ? "desk" : "counter"},
               {"placeTitle", desk ? "A desk" : "The counter"},
               {"placeLine", desk ? "Working through the counter" : "Selling and fiscalising"},
               {"people", people},
               {"version", versionText()}};
  // Only a desk explains an empty list; a counter with no staff gets null.
  view["emptyNote"] = desk && people.empty()
                          ? json("Nobody is set up to log in at a desk yet. The owner can allow it under Users.")
                          : json(nullptr);
  return view;
}

// The given digits are cleaned and cut to the maximum before the key is applied: "12a4" with "5"
// gives "1245", while a digit pressed after six changes nothing.
std::string pinAfterKey(std::string_view digits, std::string_view key) {
  std::string pin;
  for (char c : digits) {
    if (c >= '0' && c <= '9' && pin.size() < PIN_MAX_DIGITS) pin.push_back(c);
  }
  if (key == "delete") {
    if (!pin.empty()) pin.pop_back();
  } else if (key.size() == 1 && key[0] >= '0' && key[0] <= '9' && pin.size() < PIN_MAX_DIGITS) {
    pin.push_back(key[0]);
  }
  return pin;
}

json pinPadView(std::string_view digits) {
  // An empty key matches neither branch, so this call only cleans the digits.
  const std::string pin = pinAfterKey(digits, "");
  json dots = json::array();
  // Typing "12" gives two filled and two empty dots; "12345" gives five filled ones.
  const std::size_t count = std::max(pin.size(), PIN_MIN_DIGITS);
  for (std::size_t i = 0; i < count; ++i) dots.push_back(i < pin.size());
  return {{"digits", pin}, {"dots", dots}, {"canSubmit", pin.size() >= PIN_MIN_DIGITS}};
}

namespace {

// The loaded till comes first, then the one in the context's `existing`. An empty result means no
// till is known, and callers stop on it.
std::string tillIdOf(const state::StoreState& s) {
  std::string tillId;
  if (s.loaded().till) tillId = s.loaded().till->till.id;
  if (tillId.empty() && s.ctx && s.ctx->existing) tillId = s.ctx->existing->tillId;
  return tillId;
}

// An instant that cannot be read is shown as it stands rather than dropped.
std::string timeText(const std::string& instant) {
  const auto ms = base::instantMillis(instant);
  return ms ? documents::enGbDateTime(*ms) : instant;
}

// The sign is put in front of the formatted absolute amount, so it stands before whatever
// `formatMoney` writes; zero carries no sign.
std::string signedMoney(std::int64_t v, const std::string& currency) {
  return (v > 0 ? "+" : v < 0 ? "-" : "") + data::formatMoney(std::llabs(v), currency);
}

// The field loop stops at this many drawer currencies; later ones get neither a field nor a place
// in the expected line.
constexpr std::size_t HAND_OVER_MAX_CURRENCIES = 8;

// The carry-on choice and the hand-over's count, as typed.
json carryOnView(const state::StoreState& s, const ShiftToCarryOn& carry, const json& handOver) {
  const auto& business = s.loaded().business;
  const std::string base = business ? business->baseCurrency : "USD";
  // Input of any other shape becomes an empty object, which reads as nothing typed.
  const json typed = handOver.is_object() && handOver.contains("counted") && handOver["counted"].is_object()
                         ? handOver["counted"]
                         : json::object();
  const std::string pin = handOver.is_object() && handOver.contains("pin") && handOver["pin"].is_string()
                              ? handOver["pin"].get<std::string>().substr(0, 12)
                              : std::string();
  // These first figures carry no count; they supply the currencies to ask for and the amounts
  // expected.
  const sales::ShiftFigures plain = sales::shiftTotals(s.ctx->db(), carry.id, base, carry.openingFloat);
  std::map<std::string, std::int64_t> counted;
  json fields = json::array();
  bool anyTyped = false, problem = false;
  std::string expected;
  for (const auto& d : plain.drawer) {
    if (fields.size() >= HAND_OVER_MAX_CURRENCIES) break;
    const std::string text = typed.contains(d.currency) && typed[d.currency].is_string()
                                 ? typed[d.currency].get<std::string>().substr(0, 40)
                                 : std::string();
    const data::TypedReading r = data::readMoneyText(text);
    anyTyped = anyTyped || !text.empty();
    // An empty field reads as 0 without an error, so it is left out here; otherwise an untouched
    // currency would be taken as counted at zero.
    if (!text.empty() && r) counted[d.currency] = *r.value;
    if (!r) problem = true;
    fields.push_back({{"currency", d.currency},
                      {"label", "Cash counted in drawer (" + d.currency + ")"},
                      {"text", text},
                      {"problem", r ? json(nullptr) : json(r.error)}});
    expected += (expected.empty() ? "" : " and ") + data::formatMoney(d.expected, d.currency);
  }
  // The count is applied only when something is typed and every field can be read; one bad field
  // keeps the uncounted figures.
  const sales::ShiftFigures f =
      anyTyped && !problem ? sales::shiftTotals(s.ctx->db(), carry.id, base, carry.openingFloat, counted) : plain;
  json variances = json::array();
  bool shortBy = false;
  for (const auto& d : f.drawer) {
    if (!d.variance) continue;
    variances.push_back({{"currency", d.currency}, {"label", "Variance"}, {"value", signedMoney(*d.variance, d.currency)}});
    // One short currency is enough: 500 short in one and 200 over in another makes the note say
    // "short".
    shortBy = shortBy || *d.variance < 0;
  }
  // Approval is asked for only once there is a count and it does not balance.
  const bool needsPin = f.counted && !f.balanced();
  json closeArgs = json{{"counted", counted}};
  // The base currency's count is also passed by itself, and only if it was typed; checking first
  // keeps `counted[base]` from inserting a zero.
  if (counted.count(base)) closeArgs["countedMinor"] = counted[base];
  if (needsPin) closeArgs["approverPin"] = pin;
  const std::string& who = carry.openedByName;
  // `canHandOver` needs a count, no unreadable field and, when approval is needed, a PIN of at
  // least 4 characters; only the PIN's length is looked at here. `args` wraps the closing values
  // in a one-element array.
  return json{
      {"heading", "Carry On the Shift"},
      {"line", who + "'s shift is open on this till: opened " + timeText(carry.openedAt) + " with a float of " +
                   data::formatMoney(carry.openingFloat, base) + "."},
      {"note",
       "Carry on selling in it: the drawer stays as it is, no new float goes in, and each sale you make is kept "
       "under your name."},
      {"expectedLine", "Expected in the drawer now: " + expected + "."},
      {"carryLabel", "Carry on selling"},
      {"handOver",
       {{"heading", "Or hand over with a count"},
        {"note", "Count the drawer: " + who +
                     "'s shift closes with its Z report, and yours opens with the cash counted as its float."},
        {"fields", fields},
        {"variances", variances},
        {"varianceNote", needsPin ? json(std::string("The drawer is ") + (shortBy ? "short" : "over") +
                                         ". A manager or owner has to approve the variance with their PIN before "
                                         "the drawer is handed over.")
                                  : json(nullptr)},
        {"pinLabel", needsPin ? json("Manager or owner PIN") : json(nullptr)},
        {"label", needsPin ? "Approve variance and hand over" : "Count and hand over"},
        {"canHandOver", f.counted && !problem && (!needsPin || pin.size() >= 4)},
        {"args", json::array({closeArgs})}}}};
}

}  // namespace

// Answers none without a database context, a known till or an open shift on it. A result therefore
// guarantees that `s.ctx` is set, which `carryOnView` relies on.
std::optional<ShiftToCarryOn> shiftToCarryOn(const state::StoreState& s) {
  if (!s.ctx) return std::nullopt;
  const std::string tillId = tillIdOf(s);
  if (tillId.empty()) return std::nullopt;
  const auto open = data::CoreRepository(s.ctx->db()).openShiftFor(tillId);
  if (!open) return std::nullopt;
  ShiftToCarryOn carry{open->id, open->staffId, "Somebody", open->openedAt, open->openingFloat};
  for (const auto& p : s.loaded().allStaff) {
    if (p.id == open->staffId) carry.openedByName = p.name;
  }
  return carry;
}

std::string shiftStillOpenText(const ShiftToCarryOn& shift) {
  return shift.openedByName + "'s shift is still open on this till. Carry it on, or count the drawer and hand it over.";
}

// The audit entry is written only when the person logged in is not the one who opened the shift;
// resuming one's own leaves no entry. The answer keeps the original id, opening time and float, so
// no new shift begins.
state::ShiftInStore carryOnShift(const state::StoreState& s, const ShiftToCarryOn& shift, const base::Clock& clock) {
  if (s.currentStaff && s.currentStaff->id != shift.staffId) {
    state::writeLegacyAudit(s.ctx, s.businessId(), s.currentStaff->id,
                            {.action = "shift_carry_on",
                             .entity = "shift",
                             .entityId = shift.id,
                             .detail = "Carried on " + shift.openedByName + "'s shift, opened " +
                                       timeText(shift.openedAt)},
                            clock);
  }
  return {shift.id, shift.openedAt, shift.openingFloat};
}

json openShiftView(const state::StoreState& s, std::string_view floatText) {
  return openShiftView(s, floatText, json::object());
}

json openShiftView(const state::StoreState& s, std::string_view floatText, const json& handOver) {
  const auto& business = s.loaded().business;
  const std::string currency = business ? business->baseCurrency : "USD";
  std::string who = s.currentStaff ? s.currentStaff->name : "";
  who += " · " + businessDisplayName(s);
  json view = {{"heading", "Open Shift"},
               {"who", who},
               {"currency", currency},
               {"fieldLabel", "Opening cash float (" + currency + ")"},
               {"defaultFloat", DEFAULT_OPENING_FLOAT},
               {"startLabel", "Start Selling"},
               {"backLabel", "Back to login"}};
  const data::TypedReading typed = data::readMoneyText(floatText);
  if (typed) {
    view["floatCents"] = *typed.value;
    view["drawerLine"] = "Drawer starts with " + data::formatMoney(*typed.value, currency) + ".";
    view["error"] = nullptr;
  } else {
    view["floatCents"] = nullptr;
    view["drawerLine"] = nullptr;
    // A negative amount gets the float's own sentence; other errors keep the reader's wording.
    view["error"] = typed.error == data::AMOUNT_NEGATIVE ? std::string(NEGATIVE_FLOAT) : typed.error;
  }
  const auto carry = shiftToCarryOn(s);
  // Without a logged-in person the choice is null even if a shift is open.
  view["carryOn"] = carry && s.currentStaff ? carryOnView(s, *carry, handOver) : json(nullptr);
  return view;
}

std::optional<state::ShiftInStore> openShift(const state::StoreState& s, std::int64_t openingFloatCents,
                                             const base::Clock& clock) {
  if (!s.ctx || !s.currentStaff) return std::nullopt;
  const std::string tillId = tillIdOf(s);
  if (tillId.empty()) return std::nullopt;
  // Checked before the first write, but after the checks above: a negative float with nobody
  // logged in answers none instead of throwing.
  if (openingFloatCents < 0) throw ShellError(std::string(NEGATIVE_FLOAT));

  // The id and time are made once, so the stored row, the audit entry and the answer agree.
  state::ShiftInStore shift{data::newId(), base::toIsoInstant(clock.now()), openingFloatCents};
  data::CoreRepository(s.ctx->db()).openShift({.id = shift.id,
                                               .tillId = tillId,
                                               .staffId = s.currentStaff->id,
                                               .openedAt = shift.openedAt,
                                               .openingFloat = openingFloatCents});
  // Comes after the shift is stored, so a failed `openShift` on the repository leaves no audit
  // entry.
  state::writeLegacyAudit(s.ctx, s.businessId(), s.currentStaff->id,
                          {.action = "shift_open",
                           .entity = "shift",
                           .entityId = shift.id,
                           .detail = "Float " + data::formatMinor(openingFloatCents)},
                          clock);
  return shift;
}

}  // namespace kestro::shell
