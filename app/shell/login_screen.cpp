#include "app/shell/login_screen.h"

#include "app/data/core_repository.h"
#include "app/data/ids.h"
#include "app/data/invalid_value.h"
#include "app/data/money.h"
#include "app/data/typed_input.h"
#include "app/shell/version.h"
#include "app/state/audit.h"

namespace kestro::shell {

namespace {

using nlohmann::json;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first character of a word (a whole UTF-8 sequence), ASCII letters upper-cased.
std::string firstCharacter(std::string_view word) {
  const auto lead = static_cast<unsigned char>(word.front());
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
  length = std::min(length, word.size());
  std::string out(word.substr(0, length));
  if (length == 1 && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string businessDisplayName(const state::StoreState& s) {
  if (s.isDesk()) return s.deskBusinessName.value_or("");
  const auto& business = s.loaded().business;
  if (!business) return "";
  return business->tradingName && !business->tradingName->empty() ? *business->tradingName : business->name;
}

json person(std::size_t position, const std::string& id, const std::string& name, const std::string& role) {
  return {{"id", id},
          {"name", name},
          {"role", role},
          {"initials", initialsOf(name)},
          {"colour", badgeColour(position)}};
}

}  // namespace

std::string_view badgeColour(std::size_t position) { return BADGE_COLOURS[position % BADGE_COLOURS.size()]; }

std::string initialsOf(std::string_view name) {
  std::string initials;
  int words = 0;
  std::size_t i = 0;
  while (i < name.size() && words < 2) {
    while (i < name.size() && isSpace(name[i])) ++i;
    if (i >= name.size()) break;
    std::size_t end = i;
    while (end < name.size() && !isSpace(name[end])) ++end;
    initials += firstCharacter(name.substr(i, end - i));
    ++words;
    i = end;
  }
  return initials;
}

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
  view["emptyNote"] = desk && people.empty()
                          ? json("Nobody is set up to log in at a desk yet. The owner can allow it under Users.")
                          : json(nullptr);
  return view;
}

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
  const std::string pin = pinAfterKey(digits, "");
  json dots = json::array();
  const std::size_t count = std::max(pin.size(), PIN_MIN_DIGITS);
  for (std::size_t i = 0; i < count; ++i) dots.push_back(i < pin.size());
  return {{"digits", pin}, {"dots", dots}, {"canSubmit", pin.size() >= PIN_MIN_DIGITS}};
}

json openShiftView(const state::StoreState& s, std::string_view floatText) {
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
    view["error"] = typed.error == data::AMOUNT_NEGATIVE ? std::string(NEGATIVE_FLOAT) : typed.error;
  }
  return view;
}

std::optional<state::ShiftInStore> openShift(const state::StoreState& s, std::int64_t openingFloatCents,
                                             const base::Clock& clock) {
  if (!s.ctx || !s.currentStaff) return std::nullopt;
  std::string tillId;
  if (s.loaded().till) tillId = s.loaded().till->till.id;
  if (tillId.empty() && s.ctx->existing) tillId = s.ctx->existing->tillId;
  if (tillId.empty()) return std::nullopt;
  if (openingFloatCents < 0) throw ShellError(std::string(NEGATIVE_FLOAT));

  state::ShiftInStore shift{data::newId(), base::toIsoInstant(clock.now()), openingFloatCents};
  data::CoreRepository(s.ctx->db()).openShift({.id = shift.id,
                                               .tillId = tillId,
                                               .staffId = s.currentStaff->id,
                                               .openedAt = shift.openedAt,
                                               .openingFloat = openingFloatCents});
  state::writeLegacyAudit(s.ctx, s.businessId(), s.currentStaff->id,
                          {.action = "shift_open",
                           .entity = "shift",
                           .entityId = shift.id,
                           .detail = "Float " + data::formatMinor(openingFloatCents)},
                          clock);
  return shift;
}

}  // namespace kestro::shell
