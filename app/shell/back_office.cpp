/*
 * Builds the back office's view as JSON from the store's state and a request: the header, the menu
 * groups, the "New" menu, the search results and the content area. The screen registry is narrowed
 * once by visibleScreens, and the menu, the search and the start screen work from that narrowed
 * list. The content area looks in the full registry instead, so a screen the person may not open
 * is answered with a reason. The role label and the lockout alert are built here too and do not
 * depend on the view.
 */
#include "app/shell/back_office.h"

#include <algorithm>
#include <ctime>

#include "app/data/number_text.h"
#include "app/shell/login_screen.h"
#include "app/shell/version.h"
#include "app/data/permissions.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::shell {

namespace {

using nlohmann::json;

// One entry of the "New" menu: its wording and the id of the screen it opens.
struct NewMenuRow {
  std::string_view label;
  std::string_view screen;
};
// The order here is the order in the menu. A row appears when its screen is among the visible
// ones, so an id that does not match the registry would keep its row hidden.
constexpr std::array<NewMenuRow, 7> kNewMenu = {{
    {"Record an expense", "expenses"},
    {"Receive a delivery", "stocktake"},
    {"New estimate", "estimates"},
    {"Record a payment", "accounts"},
    {"Run payroll", "payroll"},
    {"Add a product", "products"},
    {"Add a customer", "customers"},
}};

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A group id without an entry among the admin groups is shown as it is.
std::string groupLabel(std::string_view id) {
  const state::AdminGroup* g = state::adminGroup(id);
  return g ? std::string(g->label) : std::string(id);
}

bool backOfficeContains(const std::vector<state::AdminScreen>& screens, std::string_view id) {
  return std::any_of(screens.begin(), screens.end(), [&](const state::AdminScreen& s) { return s.id == id; });
}

// The pointer leads into the vector passed in, so it must not outlive that vector or be kept
// across a change to it. Null means that no screen has the id.
const state::AdminScreen* findScreen(const std::vector<state::AdminScreen>& screens, std::string_view id) {
  for (const state::AdminScreen& s : screens) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

std::string businessTitle(const state::StoreState& s) {
  if (s.isDesk()) return s.deskBusinessName.value_or("");
  const auto& b = s.loaded().business;
  if (!b) return "";
  return b->tradingName && !b->tradingName->empty() ? *b->tradingName : b->name;
}

// The till's label is added when it says more than the place itself: a till labelled "Front" gives
// "Counter, Front", while one labelled "Counter" gives plain "Counter".
std::string placeLine(const state::StoreState& s) {
  if (s.isDesk()) return "A desk";
  const auto& till = s.loaded().till;
  if (till && !till->till.deviceLabel.empty() && till->till.deviceLabel != "Counter") {
    return "Counter, " + till->till.deviceLabel;
  }
  return "Counter";
}

// The content area for the screen asked for.
json contentFor(const std::vector<state::AdminScreen>& registry, const std::optional<data::Staff>& staff, bool desk,
                const std::string& id) {
  // Tested before the registry lookup because the glance page depends on the home permissions, not
  // on one screen's permission. Without any of them the id is looked up like any other.
  if (id == GLANCE_ID && hasGlanceHome(staff)) {
    return {{"kind", "glance"}, {"id", id}, {"heading", GLANCE_LABEL}, {"trail", nullptr}, {"text", nullptr}};
  }
  const state::AdminScreen* entry = findScreen(registry, id);
  // An unknown id falls back to the products screen. The registry has to contain "products", since
  // the entry is used directly afterwards.
  if (!entry) entry = findScreen(registry, "products");
  const json trail = {{"group", groupLabel(entry->group)}, {"label", entry->label}};
  // The place is checked before the permission, so at a desk a counter-only screen sends the
  // person to the counter even when they could not open it there either.
  if (entry->counterOnly && desk) {
    return {{"kind", "counterOnly"}, {"id", entry->id}, {"heading", entry->label}, {"trail", trail},
            {"text", "This is done at the counter, not at a desk."}};
  }
  if (!data::hasPermission(staff, entry->needsPermission)) {
    return {{"kind", "notPermitted"}, {"id", entry->id}, {"heading", entry->label}, {"trail", trail},
            {"text", "This is not part of what your user account may open. The owner can change that under Users."}};
  }
  // At a desk the screen's records are read at the counter, which may not be able to answer.
  return {{"kind", "screen"}, {"id", entry->id}, {"heading", entry->label}, {"trail", trail}, {"text", nullptr},
          {"readAtCounter", desk}};
}

}  // namespace

// Holding any one of the home permissions is enough for the glance page.
bool hasGlanceHome(const std::optional<data::Staff>& staff) {
  return std::any_of(HOME_PERMISSIONS.begin(), HOME_PERMISSIONS.end(),
                     [&](std::string_view key) { return data::hasPermission(staff, key); });
}

// Keeps the registry's order, which decides the order inside the menu groups and which screen
// firstScreen picks.
std::vector<state::AdminScreen> visibleScreens(const std::vector<state::AdminScreen>& registry,
                                        const std::optional<data::Staff>& staff, bool desk) {
  std::vector<state::AdminScreen> out;
  for (const state::AdminScreen& s : registry) {
    if (desk && s.counterOnly) continue;
    if (!data::hasPermission(staff, s.needsPermission)) continue;
    out.push_back(s);
  }
  return out;
}

// The glance page goes first, then the first visible screen. With nothing visible the answer is
// still "products", and contentFor then explains why it cannot be opened.
std::string firstScreen(const std::vector<state::AdminScreen>& visible, const std::optional<data::Staff>& staff) {
  if (hasGlanceHome(staff)) return std::string(GLANCE_ID);
  if (!visible.empty()) return std::string(visible.front().id);
  return "products";
}

// A role other than these three is shown as stored. The audit trail's page, CSV and print use the
// same labels.
std::string roleLabel(std::string_view role) {
  if (role == "owner") return "Owner";
  if (role == "manager") return "Manager";
  if (role == "cashier") return "Cashier";
  return std::string(role);
}

// Gives local time without seconds, or the text itself when it is no instant.
std::string lockoutTime(std::string_view instant) {
  const auto ms = base::instantMillis(instant);
  if (!ms) return std::string(instant);
  // Rounds down for instants before 1970 as well: -500 ms divides to 0 with a negative remainder,
  // so the result is -1.
  const std::time_t seconds = static_cast<std::time_t>(*ms / 1000 - (*ms % 1000 < 0 ? 1 : 0));
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%d %s %d, %02d:%02d", local.tm_mday,
                std::string(kMonths[local.tm_mon]).c_str(), local.tm_year + 1900, local.tm_hour, local.tm_min);
  return buffer;
}

// Joins the notices into one sentence with semicolons and a closing full stop. Without notices
// there is no alert at all, not one with empty text.
std::optional<json> lockoutAlert(const std::vector<LockoutNotice>& notices) {
  if (notices.empty()) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    if (i > 0) text += "; ";
    text += notices[i].name + " was locked out of desks on " + lockoutTime(notices[i].at);
  }
  text += ".";
  return json{{"lead", "Wrong PINs at a desk."},
              {"text", text},
              {"advice", "If that was not them, change their PIN under Users."},
              {"dismiss", "Dismiss"}};
}

// Matches the lowered query anywhere in a screen's label, its group's label, or a product's name
// or barcode. The trimmed query keeps its own capitals for the message shown back.
json screenSearch(const state::StoreState& s, std::string_view query) {
  const std::string q = data::asciiLower(base::trimmed(query));
  const std::string shown = base::trimmed(query);
  json out = {{"query", shown}, {"screens", json::array()}, {"products", json::array()}, {"empty", nullptr},
              {"enterOpens", nullptr}};
  // Has to return here, because an empty string is found inside any text and would list the first
  // screens and products as matches.
  if (q.empty()) return out;

  const auto& business = s.loaded().business;
  const auto visible = visibleScreens(s.catalogue().screens(business ? &*business : nullptr), s.currentStaff, s.isDesk());
  json& screens = out["screens"];
  if (hasGlanceHome(s.currentStaff)) {
    if (data::asciiLower(GLANCE_LABEL).find(q) != std::string::npos || data::asciiLower(GLANCE_SEARCH_GROUP).find(q) != std::string::npos) {
      screens.push_back({{"id", GLANCE_ID}, {"label", GLANCE_LABEL}, {"group", GLANCE_SEARCH_GROUP}});
    }
  }
  for (const state::AdminScreen& e : visible) {
    // The glance entry added above counts towards the six, so with it at most five other screens
    // are listed.
    if (screens.size() >= 6) break;
    const std::string group = groupLabel(e.group);
    if (data::asciiLower(e.label).find(q) != std::string::npos || data::asciiLower(group).find(q) != std::string::npos) {
      screens.push_back({{"id", e.id}, {"label", e.label}, {"group", group}});
    }
  }
  json& products = out["products"];
  // Products are offered to those who can see the products screen, since that is where a result
  // leads.
  if (backOfficeContains(visible, "products")) {
    for (const data::Product& p : s.loaded().products) {
      if (products.size() >= 6) break;
      // Skipped before it can count, so inactive products do not use up the six places.
      if (!p.active) continue;
      const bool byName = data::asciiLower(p.name).find(q) != std::string::npos;
      const bool byBarcode = p.barcode && data::asciiLower(*p.barcode).find(q) != std::string::npos;
      if (!byName && !byBarcode) continue;
      const std::string detail =
          (p.barcode && !p.barcode->empty() ? *p.barcode + ", " : std::string()) + "opens Products & Pricing";
      products.push_back({{"id", p.id}, {"name", p.name}, {"detail", detail}});
    }
  }
  // Enter prefers the first screen found. With products alone it opens the products screen, not
  // the single product. The "Nothing matches" text is set when both lists are empty.
  if (!screens.empty()) {
    out["enterOpens"] = screens.front()["id"];
  } else if (!products.empty()) {
    out["enterOpens"] = "products";
  } else {
    out["empty"] = "Nothing matches \"" + shown + "\".";
  }
  return out;
}

json backOfficeView(const state::StoreState& s, const BackOfficeRequest& request) {
  const auto& business = s.loaded().business;
  const bool desk = s.isDesk();
  const auto registry = s.catalogue().screens(business ? &*business : nullptr);
  const auto visible = visibleScreens(registry, s.currentStaff, desk);
  const bool home = hasGlanceHome(s.currentStaff);
  const std::string first = firstScreen(visible, s.currentStaff);
  const std::string current = request.screen.empty() ? first : request.screen;
  // A desk has no till to go back to, so the flag is ignored there. It decides both the "New sale"
  // row and whether the bottom button returns to the till or logs out.
  const bool fromTill = request.fromTill && !desk;

  json groups = json::array();
  for (const state::AdminGroup& g : state::ADMIN_GROUPS) {
    json entries = json::array();
    for (const state::AdminScreen& e : visible) {
      if (e.group == g.id) entries.push_back({{"id", e.id}, {"label", e.label}, {"current", e.id == current}});
    }
    // A group without a visible screen is left out, so the menu shows no empty headings.
    if (entries.empty()) continue;
    groups.push_back({{"id", g.id}, {"label", g.label}, {"icon", g.icon}, {"count", entries.size()},
                      {"entries", entries}});
  }

  // Without the glance page the count is dropped. A count of zero gives a null badge and the plain
  // label; a count of 3 gives "Needs your attention: 3" and a badge of 3.
  const std::optional<int> attention = home ? request.attention : std::nullopt;
  json glance = nullptr;
  if (home) {
    glance = {{"id", GLANCE_ID}, {"label", GLANCE_LABEL}, {"current", current == GLANCE_ID},
              {"count", attention && *attention > 0 ? json(*attention) : json(nullptr)}};
  }
  json bell = nullptr;
  if (home) {
    const bool counted = attention && *attention > 0;
    bell = {{"label", counted ? "Needs your attention: " + std::to_string(*attention) : "Needs your attention"},
            {"badge", counted ? json(*attention) : json(nullptr)}};
  }

  json newMenu = json::array();
  // The one row that opens no back office screen: its screen is null and newSale tells it apart
  // from the others.
  if (fromTill) newMenu.push_back({{"label", "New sale"}, {"screen", nullptr}, {"newSale", true}});
  for (const NewMenuRow& row : kNewMenu) {
    if (backOfficeContains(visible, row.screen)) newMenu.push_back({{"label", row.label}, {"screen", row.screen}, {"newSale", false}});
  }

  const state::AdminScreen* firstEntry = findScreen(visible, first);
  // The group that starts unfolded is that of the first screen. The glance page has no entry to
  // take a group from, nor has the "products" fallback when nothing is visible, so "selling" is
  // used.
  const std::string firstGroup = first == GLANCE_ID || !firstEntry ? "selling" : std::string(firstEntry->group);
  const json content = contentFor(registry, s.currentStaff, desk, current);
  // Looked up by the id the content settled on, not the one requested, so the current group
  // follows a fallback to products. It stays null when the registry has no entry for that id.
  const state::AdminScreen* currentEntry = findScreen(registry, content["id"].get<std::string>());

  json person = nullptr;
  if (s.currentStaff) {
    person = {{"initials", initialsOf(s.currentStaff->name)},
              {"name", s.currentStaff->name},
              {"role", roleLabel(s.currentStaff->role)}};
  }

  return {{"header", {{"title", businessTitle(s)},
                      {"place", placeLine(s)},
                      {"openMenu", "Open the menu"},
                      {"closeMenu", "Close the menu"},
                      {"bell", bell},
                      {"person", person},
                      {"searchPlaceholder", "Search screens and products"},
                      {"searchHint", "Ctrl K"}}},
          {"glance", glance},
          {"groups", groups},
          {"defaultOpenGroups", json::array({firstGroup})},
          {"currentScreen", content["id"]},
          {"currentGroup", currentEntry ? json(currentEntry->group) : json(nullptr)},
          {"firstScreen", first},
          {"content", content},
          {"newMenu", newMenu},
          {"newLabel", "New"},
          {"search", screenSearch(s, request.query)},
          {"bottomAction", fromTill ? "Back to till" : "Log out"},
          {"bottomActionKind", fromTill ? "backToTill" : "logout"},
          {"desk", desk},
          {"foot", "Kestro POS " + std::string(APP_VERSION)}};
}

}  // namespace kestro::shell
