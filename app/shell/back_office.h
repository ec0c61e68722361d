// The back office's frame: the navigation groups, the registry of management screens, who sees
// which, the home and first screen, the header, the "New" menu, the screen search and the
// lockout-notice alert.
//
// The registry is the modules' (the store's catalogue), read afresh from the business on every
// drawing, so a change to its contracting or restaurant flag, or to the person's permissions,
// shows at once. A screen's own view is its module's. Pure functions.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/data/core_repository_records.h"
#include "app/state/module.h"
#include "app/state/state.h"

namespace kestro::shell {

// Holding any of these makes the Glance the home.
inline constexpr std::array<std::string_view, 6> HOME_PERMISSIONS = {"financialReports", "accounting", "settings",
                                                                     "stock",            "payroll",    "fiscal"};
// The screens the Glance may send the user to.
inline constexpr std::array<std::string_view, 25> GLANCE_LINKED_SCREENS = {
    "fiscal",   "owed",     "taxreports", "backup",   "health",   "stocktake", "expiry",
    "accounts", "financials", "payroll",  "products", "business", "opening",   "users",
    "expenses", "estimates", "bankrec",   "equipment", "dispatch", "hire",     "jobcosts",
    "ctreports", "tenderpack", "foodcost", "returns"};

inline constexpr std::string_view GLANCE_ID = "glance";
inline constexpr std::string_view GLANCE_LABEL = "Kestro Glance";
inline constexpr std::string_view GLANCE_SEARCH_GROUP = "Home";

// Nobody logged in holds nothing.
bool hasGlanceHome(const std::optional<data::Staff>& staff);
// The entries whose permission the person holds, leaving out the counter-only ones on a desk.
std::vector<state::AdminScreen> visibleScreens(const std::vector<state::AdminScreen>& registry,
                                        const std::optional<data::Staff>& staff, bool desk);
// The Glance for a person with a home permission; else the first visible entry; else
// "products".
std::string firstScreen(const std::vector<state::AdminScreen>& visible, const std::optional<data::Staff>& staff);

// "Owner", "Manager", "Cashier"; any other role as stored.
std::string roleLabel(std::string_view role);

// A lockout of a person at the desks, as the notices give it.
struct LockoutNotice {
  std::string name;
  std::string at;  // ISO instant
};
// "on 15 Dec 2026, 18:12": the local medium date and short time of an instant, as it is when it
// cannot be read.
std::string lockoutTime(std::string_view instant);
// The alert for a person with `settings`: none without notices.
std::optional<nlohmann::json> lockoutAlert(const std::vector<LockoutNotice>& notices);

// What the page asks the back office for.
struct BackOfficeRequest {
  std::string screen;  // empty: the first screen
  bool fromTill = false;  // opened from the till on the counter: "Back to till" and "New sale"
  std::optional<int> attention;  // what the Glance last reported
  std::string query;             // the screen search as typed
};

// The whole frame for the current screen: header, navigation groups with their visible entries
// and counts, the default open groups, the content decision for the screen asked for, the "New"
// menu, the search results, and the foot.
nlohmann::json backOfficeView(const state::StoreState& state, const BackOfficeRequest& request);

// The screen search on its own: screens (the Glance for a person whose home it is) whose label
// or group contains the trimmed, lower-cased query, at most 6; products, while the products
// screen is visible, whose lower-cased name or whose barcode contains it, at most 6.
nlohmann::json screenSearch(const state::StoreState& state, std::string_view query);

}  // namespace kestro::shell
