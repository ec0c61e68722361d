/*
 * Checks what the back office shows to whom: the screens a person may open, the frame around them,
 * the search over screens and products, and the alert about desk lockouts. The inputs are built in
 * memory: person() makes the staff member, and stateFor() wraps that person with a business, a
 * till, three products and the real module catalogue. The functions under test turn this into
 * screen lists or JSON, which the tests compare word for word. Screens pass through two filters,
 * first the business flags in the catalogue and then the person and the kind of install in
 * visibleScreens.
 */
#include "app/shell/back_office.h"
#include "app/shell/shell_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/modules/modules.h"

namespace kestro::shell {
namespace {

using nlohmann::json;

// Leaving out `permissions` keeps them unset, so the role alone decides. All the people share one
// name, whose initials give the "CD" of the header.
data::Staff person(std::string role, std::optional<std::vector<std::string>> permissions = std::nullopt) {
  data::Staff s;
  // Has to come before the role is moved into the staff record, after which `role` can no longer
  // be relied on.
  s.id = "p-" + role;
  s.name = "Chipo Dube";
  s.role = std::move(role);
  s.permissions = std::move(permissions);
  return s;
}

// Copies the ids out so that a list of screens can be compared, order included, with a plain list
// of texts.
std::vector<std::string> ids(const std::vector<state::AdminScreen>& screens) {
  std::vector<std::string> out;
  for (const auto& s : screens) out.emplace_back(s.id);
  return out;
}

bool has(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

state::StoreState stateFor(std::optional<data::Staff> staff, bool desk = false) {
  state::StoreState s;
  s.ready = true;
  // This text alone makes the state a desk's or a counter's; the rest of the state is the same for
  // both.
  s.installRole = desk ? "desk" : "counter";
  s.currentStaff = std::move(staff);
  auto ctx = std::make_shared<state::LoadedContext>();
  ctx->business = data::Business{.id = "b1", .name = "Zvomuya Hardware (Pvt) Ltd"};
  // Differs from the registered name so that the header test can show which of the two is used.
  ctx->business->tradingName = "Zvomuya Hardware";
  data::ContextTill till;
  till.till.id = "t1";
  till.till.deviceLabel = "Till 1";
  ctx->till = till;
  data::Product bread{.id = "pr1", .name = "Bread Loaf"};
  // Bread has a barcode and oil has none, which gives the search results both forms of their
  // detail line.
  bread.barcode = "6001234500017";
  data::Product oil{.id = "pr2", .name = "Cooking Oil 2L"};
  data::Product old{.id = "pr3", .name = "Bread Roll"};
  // Shares the word "Bread" with an active product, so a search that ignored this flag would find
  // two.
  old.active = false;
  ctx->products = {bread, oil, old};
  s.context = ctx;
  // The real catalogue is used, so counts such as the eight entries of the New menu change when a
  // module changes what it offers.
  s.environment = std::make_shared<const state::StoreEnvironment>(state::StoreEnvironment{modules::catalogue()});
  return s;
}

TEST(BackOffice, TheRegistryFollowsTheBusinessFlagsInItsOrder) {
  // Declared in the order 30, 20, 10, so the lists below can come out right just by sorting on
  // that last number and not by keeping the order of declaration.
  const state::Module screens{"screens", [](state::ModuleBuilder& m) {
                                m.screen({"tables", "Tables", "kitchen", "products", false, state::Feature::Restaurant, 30});
                                m.screen({"boq", "Bills of Quantities", "contracting", "estimates", false,
                                          state::Feature::Contracting, 20});
                                m.screen({"products", "Products & Pricing", "stock", "products", false,
                                          state::Feature::Always, 10});
                              }};
  const state::Module* list[] = {&screens};
  const auto catalogue = state::Catalogue::gather(list);
  data::Business b;
  EXPECT_EQ(ids(catalogue->screens(&b)), std::vector<std::string>{"products"});
  b.restaurant = true;
  EXPECT_EQ(ids(catalogue->screens(&b)), (std::vector<std::string>{"products", "tables"}));
  b.contracting = true;
  EXPECT_EQ(ids(catalogue->screens(&b)), (std::vector<std::string>{"products", "boq", "tables"}));
  // Without a business no flag is on, and what remains is the screens marked Always.
  EXPECT_EQ(ids(catalogue->screens(nullptr)), std::vector<std::string>{"products"});
}

TEST(BackOffice, WhoSeesWhat) {
  data::Business b;
  // Both flags are on so that the registry includes the screens that depend on them.
  b.contracting = true;
  b.restaurant = true;
  const auto registry = modules::catalogue()->screens(&b);

  const auto owner = ids(visibleScreens(registry, person("owner"), false));
  // At the counter the owner loses nothing, which lets `owner` stand for the whole registry in the
  // desk check below.
  EXPECT_EQ(owner.size(), registry.size());
  EXPECT_EQ(firstScreen(visibleScreens(registry, person("owner"), false), person("owner")), "glance");

  // A manager has everything but the settings screens.
  const auto manager = ids(visibleScreens(registry, person("manager"), false));
  EXPECT_TRUE(has(manager, "payroll"));
  EXPECT_FALSE(has(manager, "users"));
  EXPECT_FALSE(has(manager, "mobilemoney"));

  // A cashier with only approve: Credit Notes, no Glance.
  const auto approver = person("cashier", std::vector<std::string>{"approve"});
  const auto approverScreens = visibleScreens(registry, approver, false);
  EXPECT_EQ(ids(approverScreens), std::vector<std::string>{"creditnotes"});
  EXPECT_FALSE(hasGlanceHome(approver));
  EXPECT_EQ(firstScreen(approverScreens, approver), "creditnotes");

  // Nobody, or a plain cashier: nothing, and the products screen is chosen.
  for (const std::optional<data::Staff>& nobody : {std::optional<data::Staff>(), std::optional(person("cashier"))}) {
    EXPECT_TRUE(visibleScreens(registry, nobody, false).empty());
    // The answer is a fixed fallback and not a visible screen: the list passed in is empty, so the
    // caller still has to refuse the content.
    EXPECT_EQ(firstScreen({}, nobody), "products");
  }

  // On a desk the counter's own screens are absent.
  const auto desk = ids(visibleScreens(registry, person("owner"), true));
  for (const char* id : {"health", "backup", "desks", "phones", "kiosk", "fiscal", "mobilemoney"}) {
    // Shows first that the screen exists for the owner at the counter; otherwise a misspelt id
    // would pass the desk check.
    EXPECT_TRUE(has(owner, id)) << id;
    EXPECT_FALSE(has(desk, id)) << id;
  }
  // Exactly the seven screens named above are left out, so a further counter-only screen has to be
  // added to that list and to this number.
  EXPECT_EQ(desk.size(), registry.size() - 7);
}

TEST(BackOffice, ViewOfTheFrame) {
  // No screen is named, so the view picks the first one the person has, which for an owner is the
  // Glance.
  json v = backOfficeView(stateFor(person("owner")), {.fromTill = true, .attention = 3});
  EXPECT_EQ(v["header"]["title"], "Zvomuya Hardware");
  EXPECT_EQ(v["header"]["place"], "Counter, Till 1");
  EXPECT_EQ(v["header"]["bell"]["label"], "Needs your attention: 3");
  EXPECT_EQ(v["header"]["person"]["initials"], "CD");
  EXPECT_EQ(v["header"]["person"]["role"], "Owner");
  EXPECT_EQ(v["content"]["kind"], "glance");
  EXPECT_EQ(v["defaultOpenGroups"], json::array({"selling"}));
  EXPECT_EQ(v["bottomAction"], "Back to till");
  EXPECT_EQ(v["newMenu"][0]["label"], "New sale");
  EXPECT_EQ(v["newMenu"].size(), 8u);
  EXPECT_EQ(v["foot"], "Kestro POS 2.3.0");
  EXPECT_EQ(v["groups"][0]["label"], "Selling");
  EXPECT_EQ(v["groups"][0]["count"], 5);

  // The same person at a desk: no "New sale", "Log out", counter-only screens explained.
  v = backOfficeView(stateFor(person("owner"), true), {.screen = "backup", .fromTill = true});
  // `fromTill` is set here as well, yet a desk has no till to go back to and offers "Log out".
  EXPECT_EQ(v["header"]["place"], "A desk");
  EXPECT_EQ(v["bottomAction"], "Log out");
  EXPECT_EQ(v["newMenu"][0]["label"], "Record an expense");
  // No attention count was given this time, and the label then leaves the number out instead of
  // showing a zero.
  EXPECT_EQ(v["header"]["bell"]["label"], "Needs your attention");
  // The owner may open backups, so the reason given is the place and not the user account.
  EXPECT_EQ(v["content"]["kind"], "counterOnly");
  EXPECT_EQ(v["content"]["text"], "This is done at the counter, not at a desk.");
  EXPECT_EQ(v["content"]["trail"]["group"], "Control Hub");
  // A screen a desk may open is read at the counter, and says so when the counter cannot answer.
  v = backOfficeView(stateFor(person("owner"), true), {.screen = "products"});
  EXPECT_EQ(v["content"]["kind"], "screen");
  EXPECT_EQ(v["content"]["readAtCounter"], true);
  EXPECT_EQ(backOfficeView(stateFor(person("owner")), {.screen = "products"})["content"]["readAtCounter"], false);
  // The reason is set into the sentence and the full stop is added after it, so it is passed
  // without one. An empty reason gets its own wording in the next check.
  EXPECT_EQ(deskScreenRefusal("The counter is not answering"),
            "This screen cannot be shown at this desk just now: The counter is not answering. Open it at the counter, "
            "or try again.");
  EXPECT_EQ(deskScreenRefusal(""),
            "This screen cannot be shown at this desk just now: the counter did not answer for it. Open it at the "
            "counter, or try again.");

  // A cashier without permissions: no bell, no New, the products screen refused.
  v = backOfficeView(stateFor(person("cashier")), {});
  EXPECT_TRUE(v["header"]["bell"].is_null());
  EXPECT_TRUE(v["groups"].empty());
  EXPECT_TRUE(v["newMenu"].empty());
  // The fallback screen is still named, but its text is a refusal because this person has no
  // screens at all.
  EXPECT_EQ(v["content"]["id"], "products");
  EXPECT_EQ(v["content"]["text"],
            "This is not part of what your user account may open. The owner can change that under Users.");
}

TEST(BackOffice, ScreenSearch) {
  const auto owner = stateFor(person("owner"));
  // The query is trimmed and its case ignored: "  GLAN " is searched as "glan" and matches part of
  // a label.
  json r = screenSearch(owner, "  GLAN ");
  ASSERT_EQ(r["screens"].size(), 1u);
  EXPECT_EQ(r["screens"][0]["label"], "Kestro Glance");
  EXPECT_EQ(r["screens"][0]["group"], "Home");
  // The Glance is found only by a person whose home it is.
  const auto approver = stateFor(person("cashier", std::vector<std::string>{"approve"}));
  EXPECT_TRUE(screenSearch(approver, "glance")["screens"].empty());

  // These digits lie in the middle of the barcode 6001234500017, so a part of a code is enough to
  // find the product.
  r = screenSearch(owner, "4500");
  ASSERT_EQ(r["products"].size(), 1u);
  EXPECT_EQ(r["products"][0]["detail"], "6001234500017, opens Products & Pricing");
  EXPECT_EQ(r["enterOpens"], "products");
  r = screenSearch(owner, "bread");  // the inactive roll is not offered
  EXPECT_EQ(r["products"].size(), 1u);
  r = screenSearch(owner, "oil");
  EXPECT_EQ(r["products"][0]["detail"], "opens Products & Pricing");
  r = screenSearch(owner, "settings");  // the group label "Control Hub" does not match; labels do
  // With screens among the results, Enter opens the first of them; in the barcode search above it
  // opened the products screen.
  EXPECT_EQ(r["screens"][0]["id"], "business");
  EXPECT_EQ(r["enterOpens"], "business");
  r = screenSearch(owner, "a");
  // One letter matches many labels, and the list stops at six.
  EXPECT_EQ(r["screens"].size(), 6u);
  EXPECT_LE(r["products"].size(), 6u);
  r = screenSearch(owner, " zzz ");
  EXPECT_EQ(r["empty"], "Nothing matches \"zzz\".");
  EXPECT_TRUE(r["enterOpens"].is_null());
  // The bread is there and active, but a product result opens the products screen, which this
  // person does not have.
  EXPECT_TRUE(screenSearch(approver, "bread")["products"].empty());  // no products screen
}

TEST(BackOffice, LockoutAlert) {
  // With nobody locked out there is no alert at all, not an empty one.
  EXPECT_FALSE(lockoutAlert({}));
  // The times are UTC and are shown two hours later: 07:04 becomes 09:04 and 16:30 becomes 18:30.
  // Two people are joined by a semicolon in one sentence.
  const auto alert = lockoutAlert({{"Rudo", "2026-03-05T07:04:00.000Z"}, {"Farai", "2026-12-15T16:30:00.000Z"}});
  ASSERT_TRUE(alert);
  EXPECT_EQ((*alert)["lead"], "Wrong PINs at a desk.");
  EXPECT_EQ((*alert)["text"],
            "Rudo was locked out of desks on 5 Mar 2026, 09:04; Farai was locked out of desks on 15 Dec 2026, 18:30.");
  EXPECT_EQ((*alert)["advice"], "If that was not them, change their PIN under Users.");
}

}  // namespace
}  // namespace kestro::shell
