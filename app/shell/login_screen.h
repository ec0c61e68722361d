// The PIN login and the opening of a shift, as the pages show them, and the store action that
// opens the shift.
//
// The PIN check itself belongs to the store's `login`; here are the people offered, the
// keypad's rules and the open-shift screen's figures. `openShift` writes through the store's
// services and answers the shift for the store to hold. Pure functions apart from `openShift`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/shell/shell_error.h"
#include "app/state/state.h"
#include "base/clock.h"

namespace kestro::shell {

inline constexpr std::size_t PIN_MIN_DIGITS = 4;
inline constexpr std::size_t PIN_MAX_DIGITS = 6;

// The badge colours, taken by a person's position in the list.
inline constexpr std::array<std::string_view, 6> BADGE_COLOURS = {"#0072bb", "#0f6f80", "#7ea52f",
                                                                  "#b7791f", "#5b4a9a", "#a14d6b"};
std::string_view badgeColour(std::size_t position);
// The first letter of each of the first two words, upper-cased ("tendai moyo" gives "TM").
std::string initialsOf(std::string_view name);

// The login screen: the business's name, where this is, the people to choose from with their
// badges, and the version.
nlohmann::json loginView(const state::StoreState& state);

// The keypad after a key: a digit is added only while fewer than 6 are typed; "delete" drops the
// last one; any other key changes nothing. The digits given are first kept to their digits.
std::string pinAfterKey(std::string_view digits, std::string_view key);
// The keypad as drawn: the digits kept, the dots (as many as typed, never fewer than 4, the
// typed ones filled) and whether the log-in key may be pressed (4 digits or more).
nlohmann::json pinPadView(std::string_view digits);

inline constexpr std::string_view DEFAULT_OPENING_FLOAT = "50.00";
// The open-shift screen for the float as typed (an empty field counts as 0): the heading, who and
// where, the field's label in the base currency, and "Drawer starts with <amount>.". A float that
// cannot be read gives its sentence as `error` and no amount.
nlohmann::json openShiftView(const state::StoreState& state, std::string_view floatText);

// The open-shift screen with the hand-over as typed ({counted: {currency: text}, pin}): while a
// shift somebody else opened is open on this till, the screen offers to carry it on or to count
// the drawer and hand over, in place of a new float (`carryOn`; null otherwise).
nlohmann::json openShiftView(const state::StoreState& state, std::string_view floatText,
                             const nlohmann::json& handOver);

// The shift open on this till that the person logged in would carry on: the till's newest open
// shift, or none. `openedByName` is "Somebody" when that person is gone.
struct ShiftToCarryOn {
  std::string id;
  std::string staffId;
  std::string openedByName;
  std::string openedAt;
  std::int64_t openingFloat = 0;
};
std::optional<ShiftToCarryOn> shiftToCarryOn(const state::StoreState& state);
// "<name>'s shift is still open on this till. Carry it on, or count the drawer and hand it over."
std::string shiftStillOpenText(const ShiftToCarryOn& shift);

// Records that the person logged in carries on the shift (audit "shift_carry_on") and answers the
// shift the store is to hold.
state::ShiftInStore carryOnShift(const state::StoreState& state, const ShiftToCarryOn& shift,
                                 const base::Clock& clock);

inline constexpr std::string_view NEGATIVE_FLOAT = "The opening float cannot be negative.";

// The body of the store action `openShift`: without a database, a till or a logged-in person it
// does nothing and answers none. Otherwise it records the open shift of this till for the
// person, writes "shift_open" to the audit trail with "Float <units>.<cents>", and answers the
// shift the store is to hold. A negative float is refused (ShellError, nothing written).
std::optional<state::ShiftInStore> openShift(const state::StoreState& state, std::int64_t openingFloatCents,
                                             const base::Clock& clock);

}  // namespace kestro::shell
