/*
 * Turns the store's state into the JSON the page draws, and answers the page's view queries.
 * `rootView` lets `chooseScreen` pick the screen and fills in its part; `viewQuery` goes by name,
 * reads the arguments leniently and hands over to the view builders. What has been typed so far
 * comes in with each query and goes back in the answer, so nothing is held here between
 * keystrokes. Only `keepSetupDraft` writes to the store.
 */
#include "app/shell/shell_view.h"

#include <algorithm>

#include "app/shell/login_screen.h"
#include "app/shell/root.h"
#include "app/shell/setup_wizard.h"
#include "app/shell/version.h"
#include "app/data/permissions.h"
#include "app/state/catalogue.h"
#include "app/state/pin_tries.h"
#include "app/state/pins.h"
#include "app/state/view.h"

namespace kestro::shell {

namespace {

using nlohmann::json;

// Gives a reference into `args`, valid only as long as `args` lives, or a static null when the key
// or the object is missing.
const json& shellViewMember(const json& args, const char* key) {
  static const json none;
  return args.is_object() && args.contains(key) ? args.at(key) : none;
}

// Any value that is not text, a number included, reads as empty, so a malformed query gives an
// empty field rather than an exception.
std::string textMember(const json& args, const char* key) {
  const json& v = shellViewMember(args, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A keypad with the wait that runs for `key` at `nowMs`.
json withPinWait(json pad, const state::StoreState& s, std::string_view key, std::int64_t nowMs) {
  // At a desk the wait is taken as 0, so this function never holds back a desk's keypad.
  const std::int64_t wait = s.isDesk() ? 0 : state::pinWaitMs(s, key, nowMs);
  pad["waitSeconds"] = state::pinWaitSeconds(wait);
  pad["wait"] = wait > 0 ? json(state::pinWaitText(wait)) : json(nullptr);
  // `canSubmit` is only ever switched off here; without a wait the keypad's own judgement of the
  // digits stands.
  if (wait > 0) pad["canSubmit"] = false;
  return pad;
}

}  // namespace

SetupDraft setupDraftOf(const json& args) {
  return applySetupChange(setupDraftFromJson(shellViewMember(args, "draft")), textMember(args, "changed"));
}

void keepSetupDraft(state::Store& store, const json& args) {
  const json kept = keptSetupDraft(setupDraftOf(args));
  // An unchanged draft returns early, which spares the store an update on queries that alter
  // nothing worth keeping.
  const auto st = store.state();
  // Only while the wizard is what the machine shows; a set-up that has run keeps nothing.
  if (!st->needsSetup || st->loaded().business || st->setupDraft == kept) return;
  store.setState([&](state::StoreState& s) {
    // Tested again inside the update, because the state may have moved on since `st` was read; a
    // draft written after the set-up had finished would otherwise come back.
    if (s.needsSetup && !s.loaded().business) s.setupDraft = kept;
  });
}

// The screen's name serves twice, as the value of `screen` and as the key of its view, so the page
// finds the view by the name it was given.
json rootView(const state::StoreState& s) {
  const RootScreen screen = chooseScreen(s);
  const std::string name(rootScreenName(screen));
  json view = {{"screen", name}, {"version", versionText()}};
  switch (screen) {
    case RootScreen::Loading:
      view[name] = {{"text", LOADING_TEXT}};
      break;
    case RootScreen::StartError:
      view[name] = {{"title", START_FAILED_TITLE}, {"message", s.error.value_or("")}};
      break;
    case RootScreen::DeskProblem:
      // Relies on `chooseScreen` to pick this screen only when there is a desk problem. The till
      // below relies on it in the same way for a shift and a person logged in; none of them is
      // tested again here.
      view[name] = {{"kind", s.deskProblem->kind}, {"message", s.deskProblem->message}};
      break;
    case RootScreen::Login:
      view[name] = loginView(s);
      break;
    case RootScreen::OpenShift:
      view[name] = openShiftView(s, DEFAULT_OPENING_FLOAT);
      break;
    case RootScreen::SetupWizard:
      // The stored draft is null until one has been kept and again after the set-up has run; a
      // default draft then starts the wizard from its beginning.
      view[name] = setupWizardView(s.setupDraft.is_object() ? setupDraftFromJson(s.setupDraft) : SetupDraft{});
      break;
    case RootScreen::Till: {
      const auto& business = s.loaded().business;
      // The trading name is preferred, but one that is absent or empty gives way to the business
      // name. With a till labelled "Till 1" the result reads like "Corner Shop, Till 1".
      std::string where = business ? (business->tradingName && !business->tradingName->empty() ? *business->tradingName
                                                                                                : business->name)
                                   : std::string();
      if (s.loaded().till) where += ", " + s.loaded().till->till.deviceLabel;
      view[name] = {{"shiftId", s.shift->id},
                    {"initials", initialsOf(s.currentStaff->name)},
                    {"name", s.currentStaff->name},
                    {"where", where},
                    {"mayOpenBackOffice", data::hasPermission(s.currentStaff, "manage")}};
      break;
    }
    case RootScreen::RoleChoice:
      // A desk cannot be made the counter again from the program, so choosing it is confirmed.
      view[name] = {{"deskConfirm",
                     {{"title", "Make this machine a desk?"},
                      {"text",
                       "A desk keeps no books of its own and never sells. Kestro POS cannot turn it back into "
                       "the counter afterwards."},
                      {"confirm", "Yes, make it a desk"},
                      {"back", "Back"}}}};
      break;
    case RootScreen::BackOffice:
      // Only an empty object: the contents depend on which screen and search are asked for, and
      // come from "view.backOffice".
      view[name] = json::object();
      break;
  }
  return view;
}

std::string deskScreenRefusal(std::string_view reason) {
  std::string why(reason.empty() ? std::string_view("the counter did not answer for it.") : reason);
  // The full stop is added only when the reason lacks one: "the line is down" and "the line is
  // down." both give a single stop before "Open it at the counter".
  if (!why.empty() && why.back() != '.') why += '.';
  return "This screen cannot be shown at this desk just now: " + why + " Open it at the counter, or try again.";
}

bool asksCounter(const state::Catalogue& catalogue, std::string_view name) {
  // "view.screen" is answered by name in `viewQuery`, so it is settled before the catalogue is
  // asked. A name the catalogue does not know gives false.
  if (name == "view.screen") return true;
  return catalogue.viewQuery(name) != nullptr && !catalogue.viewRunsHere(name);
}

// The two kinds of empty answer differ: no value means the name is no view query, while JSON null
// means the query is known but there is nothing to show.
std::optional<json> viewQuery(const state::StoreState& s, std::string_view name, const json& args,
                              std::int64_t nowMs) {
  if (name == "view.root") return rootView(s);
  if (name == "view.store") return state::storeView(s);
  if (name == "view.setupWizard") return setupWizardView(setupDraftOf(args));
  if (name == "view.pinPad") {
    // The page sends the digits so far and the key pressed, and gets back the keypad after that
    // key.
    json pad = pinPadView(pinAfterKey(textMember(args, "digits"), textMember(args, "key")));
    const std::string staffId = textMember(args, "staffId");
    // Until a person is chosen there is no login key to look up, so the wait is asked for under an
    // empty one.
    if (staffId.empty()) return withPinWait(std::move(pad), s, "", nowMs);
    return withPinWait(std::move(pad), s, state::loginPinKey(staffId), nowMs);
  }
  if (name == "view.managerPin") {
    json pad = pinPadView(pinAfterKey(textMember(args, "digits"), textMember(args, "key")));
    pad["fieldLabel"] = "Manager / owner PIN";
    pad["noMatch"] = state::NOT_A_VALID_APPROVER_PIN;
    // Approvals share one key whoever is approving, whereas logging in counts the wait for each
    // person apart.
    return withPinWait(std::move(pad), s, state::APPROVAL_PIN_KEY, nowMs);
  }
  if (name == "view.openShift") {
    const json& typed = shellViewMember(args, "float");
    // A float cleared to empty text stays empty; the default is used only when no text was sent at
    // all, so the field does not refill while somebody is typing.
    return openShiftView(s, typed.is_string() ? typed.get<std::string>() : std::string(DEFAULT_OPENING_FLOAT),
                         shellViewMember(args, "handOver"));
  }
  if (name == "view.backOffice") {
    BackOfficeRequest request;
    request.screen = textMember(args, "screen");
    request.fromTill = shellViewMember(args, "fromTill").is_boolean() && shellViewMember(args, "fromTill").get<bool>();
    // Anything but a whole number leaves the request's own default in place.
    if (shellViewMember(args, "attention").is_number_integer()) request.attention = shellViewMember(args, "attention").get<int>();
    request.query = textMember(args, "query");
    return backOfficeView(s, request);
  }
  if (name == "view.screenSearch") return screenSearch(s, textMember(args, "query"));
  if (name == "view.screen") {
    // A screen's view holds its figures: only a person who may open the screen here gets it.
    const std::string id = textMember(args, "id");
    const auto& business = s.loaded().business;
    const auto visible = visibleScreens(s.catalogue().screens(business ? &*business : nullptr), s.currentStaff, s.isDesk());
    // The Glance has its own test beside the list of visible screens, so it opens for whoever has
    // it as their home.
    const bool mayOpen = (id == GLANCE_ID && hasGlanceHome(s.currentStaff)) ||
                         std::any_of(visible.begin(), visible.end(), [&](const state::AdminScreen& e) { return e.id == id; });
    // A refused screen answers null, the same as a screen without a view, and its view function is
    // not run, so no figures are worked out for it.
    if (!mayOpen) return json(nullptr);
    const state::View* view = s.catalogue().screenView(id);
    return view ? (*view)(s, shellViewMember(args, "args")) : json(nullptr);
  }
  return std::nullopt;
}

}  // namespace kestro::shell
