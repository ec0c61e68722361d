/*
 * Turns the relay status, linked phones, codes and offers that the page hands back into ready-made
 * view objects, and registers them with the actions that drive an offer on the host. Each view
 * fills a complete object with nulls first, then sets the parts its stage calls for, so an early
 * return still gives the page the keys it expects. The views keep nothing between calls: the page
 * passes the current state in again, and a dialog's next step is worked out afresh. Malformed or
 * absent input is mostly read as null, empty or zero by the small helpers at the top.
 */
#include "app/phones/ui/phone_screens.h"

#include <time.h>

#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/data/permissions.h"
#include "app/documents/qr.h"
#include "app/phones/relay_host_bridge.h"
#include "app/phones/ui/relay_round.h"
#include "app/state/rules.h"
#include "app/state/store.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::phones {

using nlohmann::json;

namespace phone_screens_detail {

// Gives a shared null for a missing key or a non-object, so lookups can be chained without checks.
// Otherwise the reference points into `object`, which must outlive it; don't pass a temporary and
// keep the result.
const json& field(const json& object, const char* key) {
  static const json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// Only a JSON true counts. A missing key, null, 1 or the text "true" all read as false.
bool isTrue(const json& object, const char* key) {
  const json& value = field(object, key);
  return value.is_boolean() && value.get<bool>();
}

// The local time of an instant with the given strftime form; empty when it is not one.
std::string localTimeOf(const json& iso, const char* form) {
  if (!iso.is_string()) return "";
  const auto ms = base::instantMillis(iso.get<std::string>());
  if (!ms) return "";
  // The instant is in milliseconds and `time_t` takes seconds, so 61500 becomes 61.
  const std::time_t seconds = static_cast<std::time_t>(*ms / 1000);
  std::tm local{};
  // Fills the caller's own struct, unlike `localtime`, whose shared buffer would spoil the thread
  // safety these views promise.
  localtime_r(&seconds, &local);
  // Holds the longest form used here, "17 Dec 2026, 09:05", which is 18 characters plus the end
  // mark. A much longer form needs more room, since `strftime` leaves the contents undefined when
  // the text does not fit.
  char text[40];
  std::strftime(text, sizeof text, form, &local);
  return text;
}

std::string hoursMinutes(const json& iso) { return localTimeOf(iso, "%H:%M"); }

// A medium date with a short time, "17 Dec 2026, 09:05"; "Not yet" when there is none.
std::string dateAndTime(const json& iso) {
  std::string out = localTimeOf(iso, "%d %b %Y, %H:%M");
  if (out.empty()) return "Not yet";
  // `%d` pads the day, so "05 Dec 2026, 09:05" becomes "5 Dec 2026, 09:05". Only the first
  // character goes; the hour keeps its zero.
  if (out.starts_with("0")) out.erase(0, 1);
  return out;
}

std::string joined(const json& list, const char* key = nullptr) {
  std::string out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    const json& value = key ? field(item, key) : item;
    // Skipped before the separator is added, so ["A1", 7, "A2"] gives "A1, A2" with no stray
    // comma.
    if (!value.is_string()) continue;
    if (!out.empty()) out += ", ";
    out += value.get<std::string>();
  }
  return out;
}

std::size_t countOf(const json& list) { return list.is_array() ? list.size() : 0; }

// False without a business and also when the business has no contracting setting at all.
bool contractWork(const state::StoreState& st) {
  const auto& business = st.loaded().business;
  return business && business->contracting.value_or(false);
}

// `roles` maps a phone's id to its role. Whatever is not exactly "site", a missing entry included,
// shows as "owner", so the choice in the table has one of its two values selected.
std::string roleOf(const json& roles, const std::string& id) {
  const json& role = field(roles, id.c_str());
  return role.is_string() && role.get<std::string>() == "site" ? "site" : "owner";
}

// The periods here, 24 hours and 7 days, and the lists of what is sent are plain text tied to no
// constant. A change to what goes to the phones or how long it is kept has to be carried into
// these words by hand.
json disclosure() {
  return {{"heading", "Before switching it on"},
          {"items",
           json::array(
               {{{"lead", "What goes to the phones:"},
                 {"text",
                  "today's takings and how they were paid, the number of sales, the fiscal day and the receipts "
                  "waiting for ZIMRA; and the business profile with the price list, the same as Copy profile for the "
                  "phone. Never a cost, a sale's lines, a customer list or a password."}},
                {{"lead", "What comes back:"},
                 {"text",
                  "estimates written on the phones, with any new customer on them. Each is checked here exactly as a "
                  "file from the phone is."}},
                {{"lead", "With contract work on:"},
                 {"text",
                  "the owner's phone also gets each job's figures and what needs attention; a site phone gets only "
                  "the yard, the notes still out and the names it chooses from, never money. Site notes, their photos "
                  "and signatures come back and are written here by the same checks as notes typed at this till."}},
                {{"lead", "Who can read it:"},
                 {"text",
                  "only this till and the phones linked here. Everything is sealed before it leaves, so the Kestro "
                  "relay, and Kestro Technologies, see only sealed bytes."}},
                {{"lead", "How long it stays:"},
                 {"text",
                  "an estimate or profile is deleted from the relay as soon as it has arrived, and after 24 hours "
                  "whatever happens. Only the latest pulse is kept, and it is deleted after 7 days without a new "
                  "one."}}})}};
}

// One row for each phone with an id. The kind column and its choice appear only with contract work
// on, but each row has a `kind` key either way, null when there is nothing to choose. The last,
// unnamed column leaves room for the row's button.
json phonesTable(const json& phones, const json& roles, bool contracting) {
  json columns = json::array({"Linked phone"});
  if (contracting) columns.push_back("Kind");
  for (const char* c : {"Linked", "Last seen", ""}) columns.push_back(c);
  json rows = json::array();
  if (phones.is_array()) {
    for (const auto& p : phones) {
      const std::string id = args::textOr(p, "id");
      // Without an id there is no role to look up and nothing for unlinking to name, so the entry
      // is left out.
      if (id.empty()) continue;
      const std::string label = args::textOr(p, "label");
      json row = {{"id", id},
                  {"label", label},
                  {"linked", dateAndTime(field(p, "linkedAt"))},
                  {"lastSeen", dateAndTime(field(p, "lastSeen"))},
                  {"unlinkLabel", "Unlink"},
                  {"confirm", "Unlink " + label + "? It is cut off at once, and anything waiting for it is deleted."},
                  {"kind", nullptr}};
      if (contracting) {
        row["kind"] = {{"label", "Kind of phone, " + label},
                       {"value", roleOf(roles, id)},
                       {"options", json::array({{{"value", "owner"}, {"label", "The owner's: figures and site notes"}},
                                                {{"value", "site"}, {"label", "Site: notes only, no money"}}})}};
      }
      rows.push_back(std::move(row));
    }
  }
  // Must be worked out before `rows` is moved into the answer below; afterwards it could look
  // empty when it was not.
  const json empty = rows.empty() ? json("No phones linked yet.") : json(nullptr);
  return {{"columns", std::move(columns)}, {"rows", std::move(rows)}, {"empty", empty}};
}

}  // namespace phone_screens_detail

using namespace phone_screens_detail;

// 299 gives 4 and 59, so "4:59"; 65 gives "1:05". The clamp comes first because the remainder of a
// negative number is negative too.
std::string countdownText(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t s = seconds % 60;
  return std::to_string(seconds / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

// Builds one line from the parts that have something to say, such as "14:05, 2 phones, took in A1,
// refused 1". What was taken in is listed by its text, while refusals are only counted.
std::string lastRoundText(const json& round) {
  if (!round.is_object()) return "Not yet since the till started";
  std::string out = hoursMinutes(field(round, "at"));
  // A failed round shows its time and error and stops there, so no counts appear beside the error.
  if (const auto error = args::text(round, "error")) return out + ": " + *error;
  const std::int64_t phones = args::wholeField(round, "phones").value_or(0);
  out += ", " + std::to_string(phones) + (phones == 1 ? " phone" : " phones");
  if (const std::string taken = joined(field(round, "taken")); !taken.empty()) out += ", took in " + taken;
  if (const std::size_t refused = countOf(field(round, "refused")); refused > 0) {
    out += ", refused " + std::to_string(refused);
  }
  if (const std::string notes = joined(field(round, "siteTaken")); !notes.empty()) out += ", site notes " + notes;
  if (const std::size_t refused = countOf(field(round, "siteRefused")); refused > 0) {
    out += ", " + std::to_string(refused) + (refused == 1 ? " site note refused" : " site notes refused");
  }
  return out;
}

// Works through stages, each returning what is settled so far: not allowed or still loading, no
// host, switched off, then on. The phones, the last round and the link buttons are filled only in
// the last stage.
json phonesScreenView(const state::StoreState& s, const json& a) {
  json v = {{"heading", "Phones and pulse"},
            {"intro",
             "Link this shop to the owner's phones running Kestro Launcher. Linked phones get the shop's figures every "
             "15 minutes and the business profile whenever it changes, and estimates written on them come to this till "
             "by themselves."},
            {"allowed", data::hasPermission(s.currentStaff, "settings")},
            {"unavailable", nullptr},
            {"on", false},
            {"disclosure", nullptr},
            {"toggle", nullptr},
            {"lastRound", nullptr},
            {"phones", nullptr},
            {"linkButtons", json::array()},
            {"unlinkNote", nullptr}};
  // `loaded` tells a page that has not asked yet from one whose host answered nothing. Without it
  // the notice about needing an installed till would show while the status is still on its way.
  if (!v["allowed"].get<bool>() || !isTrue(a, "loaded")) return v;
  const json& status = field(a, "status");
  if (!status.is_object()) {
    v["unavailable"] = "Phones and pulse needs Kestro POS installed on this counter. It is not available in a browser.";
    return v;
  }
  const bool linked = isTrue(status, "linked");
  // Enabled without being linked counts as off, so the disclosure and the way to join are shown.
  const bool on = isTrue(status, "enabled") && linked;
  v["on"] = on;
  if (!on) v["disclosure"] = disclosure();
  // Three cases: on sends `relaySetEnabled` with false, off but linked sends it with true, and not
  // linked sends `relayJoin`. `to` is the state wanted after the press, hence the opposite of
  // `on`.
  v["toggle"] = {{"label", "Phones and pulse"},
                 {"value", on ? "On" : "Off"},
                 {"button", on ? "Turn off" : "Turn on"},
                 {"danger", on},
                 // Once joined, switching back on needs no new codes: the phones stay linked.
                 {"action", on || linked ? "relaySetEnabled" : "relayJoin"},
                 {"to", !on},
                 {"note", on ? "Turning it off stops this till sending and collecting. The phones stay linked, so "
                               "turning it on again needs no new codes."
                             : "Needs the internet. Selling never depends on it."}};
  if (!on) return v;
  // Read from the store's slot, not from the page's arguments, so the line shows what the state
  // holds even if the page's own answers are older.
  v["lastRound"] = {{"label", "Last round with the relay"},
                    {"text", lastRoundText(s.slots.get(RELAY_LAST))},
                    {"note", "Every 15 minutes, and every minute while Estimates is open."},
                    {"checkLabel", "Check now"}};
  const bool contracting = contractWork(s);
  v["phones"] = phonesTable(field(a, "phones"), field(a, "roles"), contracting);
  if (contracting) {
    // The role on the pressed button decides the wording of the link dialog, where only "site" is
    // told apart. Without contract work there is a single button and it asks for an owner's phone.
    v["linkButtons"] = json::array({{{"label", "Link the owner's phone"}, {"role", "owner"}},
                                    {{"label", "Link a site phone"}, {"role", "site"}}});
  } else {
    v["linkButtons"] = json::array({{{"label", "Link a phone"}, {"role", "owner"}}});
  }
  v["unlinkNote"] =
      "Unlinking takes effect at once: the relay refuses that phone and deletes what was waiting for it. Each phone "
      "has its own keys, so it could never open what was sent to the others.";
  return v;
}

// The outcomes are tested in order: a linked phone ends the dialog, then a newly seen phone is
// reported, then an error, a lapsed code or the code itself. The new phone comes before the error
// and the lapse so that neither can hide it.
json linkPhoneDialogView(const state::StoreState&, const json& a) {
  const bool site = args::textOr(a, "role") == "site";
  const auto code = args::text(a, "code");
  const auto error = args::text(a, "error");
  const auto linked = args::text(a, "linked");
  // A missing count reads as 0, so a code passed without `secondsLeft` shows as run out.
  const std::int64_t left = args::wholeField(a, "secondsLeft").value_or(0);
  // `linked` is the phone's name as text, not a flag. Once it is there `pollMs` turns null and the
  // page has no interval left to ask at; until then the interval stays, even after the code has
  // lapsed.
  json v = {{"title", site ? "Link a site phone" : "Link a phone"},
            {"closeLabel", "Close"},
            {"footLabel", linked ? "Done" : "Close"},
            {"seconds", LINK_CODE_SECONDS},
            {"pollMs", linked ? json(nullptr) : json(LINK_POLL_MS)},
            {"stepMs", COUNTDOWN_STEP_MS},
            {"error", error ? json(*error) : json(nullptr)},
            {"waiting", !error && !code && !linked ? json("Getting the code ready.") : json(nullptr)},
            {"code", nullptr},
            {"lapsed", nullptr},
            {"linkedText", nullptr},
            {"newPhone", nullptr}};
  if (linked) {
    v["linkedText"] = *linked + " is linked" +
                      (site ? " as a site phone. The yard and the notes still out are on their way to it."
                            : ". The profile and today's figures are on their way to it.");
    return v;
  }
  // The first phone not there when the code was shown is the one that used it; a phone that
  // links after the count ran out is still that phone.
  const json& noted = field(a, "noted");
  // Without a list of the phones noted earlier nothing is compared, or a phone linked long ago
  // would pass for the new one. An empty list is different: it means there were none, and the
  // first phone found is new.
  if (noted.is_array()) {
    std::set<std::string> before;
    for (const auto& id : noted) {
      if (id.is_string()) before.insert(id.get<std::string>());
    }
    const json& phones = field(a, "phones");
    if (phones.is_array()) {
      for (const auto& p : phones) {
        const std::string id = args::textOr(p, "id");
        // With "a" and "b" noted and the phones now "a", "c", "b", this picks "c". Phones without
        // an id are passed over.
        if (!id.empty() && !before.count(id)) {
          v["newPhone"] = {{"id", id}, {"label", args::textOr(p, "label")}};
          break;
        }
      }
    }
  }
  // With an error the code is withheld, and without a code there is nothing to count down.
  // `newPhone`, if found, is already in the answer.
  if (!code || error) return v;
  if (left <= 0) {
    v["lapsed"] = {{"text", "The code ran out before a phone used it."}, {"button", "Show a new code"}};
    return v;
  }
  std::string qr;
  // A picture that cannot be made becomes an error text in the dialog instead of a failed view,
  // and `code` stays null.
  try {
    qr = documents::qrDataUrl(*code, 4);
  } catch (const std::exception&) {
    v["error"] = "The code is too long to show as a picture.";
    return v;
  }
  v["code"] = {{"instructions",
                "On the phone, open Kestro Launcher, then Settings, Link a shop, and point it at this code."},
               {"image", qr},
               {"size", 280},
               {"alt", "Code for linking a phone"},
               {"countdown", "Works once, for " + countdownText(left) +
                                 " more. It carries this till's public keys straight to the phone."}};
  return v;
}

// Settles the state first, then fills the one text, error or offer that belongs to it. The settled
// state goes back in the answer, as it may differ from the one the page sent.
json phoneLinkDialogView(const state::StoreState&, const json& a) {
  std::string st = args::textOr(a, "state", "starting");
  const json& status = field(a, "status");
  // Only the host's word moves a shown offer on: a served profile is taken even after the
  // dialog's own count has run out.
  if (st == "showing" && status.is_object()) {
    // Served is tested before inactive, so an offer that is both counts as taken and not as
    // lapsed. Lapsing needs an explicit false: a status without `active` leaves the code on show.
    if (isTrue(status, "served")) {
      st = "taken";
    } else if (field(status, "active").is_boolean() && !isTrue(status, "active")) {
      st = "lapsed";
    }
  }
  // Built after the state is settled, so the poll interval and the button labels agree with it.
  // Only "showing" asks the host again, and only "lapsed" offers a new code.
  json v = {{"title", "Copy the profile to the phone"},
            {"closeLabel", "Close"},
            {"state", st},
            {"pollMs", st == "showing" ? json(OFFER_STATUS_POLL_MS) : json(nullptr)},
            {"stepMs", COUNTDOWN_STEP_MS},
            {"text", nullptr},
            {"error", nullptr},
            {"offer", nullptr},
            {"newCodeLabel", st == "lapsed" ? json("Show a new code") : json(nullptr)},
            {"fileLabel", "Save it as a file instead"},
            {"footLabel", st == "taken" ? "Done" : "Close"}};
  if (st == "nobridge") {
    v["text"] =
        "Showing a code needs Kestro POS installed on this till. It is not available in a browser. Save the profile "
        "as a file instead.";
  } else if (st == "starting") {
    v["text"] = "Getting the code ready.";
  } else if (st == "taken") {
    v["text"] =
        "The phone has its copy of the profile and price list. Do this again whenever prices or banking details "
        "change.";
  } else if (st == "lapsed") {
    v["text"] = "The code ran out before a phone used it.";
  } else if (st == "failed") {
    // The page's own error text is preferred; the fixed sentence stands in when it sent none.
    v["error"] = args::textOr(a, "error", "The code could not be made.");
  } else if (st == "showing") {
    const json& offer = field(a, "offer");
    std::string urls;
    if (const json& list = field(offer, "urls"); list.is_array()) {
      for (const auto& u : list) {
        if (!u.is_string()) continue;
        std::string url = u.get<std::string>();
        // Keeps only the part before "/p/", so "till:8080/p/abc" is listed as "till:8080". An
        // entry without it is shown whole.
        if (const auto at = url.find("/p/"); at != std::string::npos) url.erase(at);
        if (!urls.empty()) urls += "  ";
        urls += url;
      }
    }
    std::string qr;
    try {
      qr = documents::qrDataUrl(args::textOr(offer, "code"), 5);
    } catch (const std::exception&) {
      // The answer was already filled for "showing", so the state and the interval are both put
      // back by hand; otherwise the page would go on polling for a code nobody can see.
      v["state"] = "failed";
      v["pollMs"] = nullptr;
      v["error"] = "The code is too long to show as a picture.";
      return v;
    }
    v["offer"] = {{"instructions",
                   "On the phone, open Kestro Launcher, then Estimates, and tap Scan the till's code. The phone must be "
                   "on the same Wi-Fi as this till."},
                  {"image", qr},
                  {"size", 260},
                  {"alt", "Code for Kestro Launcher"},
                  {"countdown", "Works once, for " + countdownText(args::wholeField(a, "secondsLeft").value_or(0)) +
                                    " more. The phone checks that what it receives is exactly what this code "
                                    "describes."},
                  {"urls", urls}};
  }
  return v;
}

namespace phone_screens_detail {

using namespace state::rules;

// Answers null without a host: the dialog then offers the file instead.
json phoneLinkOfferAction(state::Store& store, const json&) {
  // Asked for before the profile, because "phoneProfile" is a recorded action: without a host the
  // dialog gets its null and no copy of the profile is made.
  auto bridge = phoneLinkHostBridge(store.host());
  if (!bridge) return nullptr;
  const json profile = store.call("phoneProfile", json::array());
  if (!profile.is_string()) throw std::runtime_error("Till is not ready");
  const auto st = store.state();
  // The conditional yields a copy of the optional, which the reference keeps alive. The loaded
  // data is read only when there is a context.
  const auto& business = st->ctx ? st->loaded().business : std::nullopt;
  std::string name;
  if (business) {
    // Trimmed before the test, so a trading name of spaces alone falls back to the business name.
    // Without a business the offer goes out with an empty name.
    name = base::trimmed(business->tradingName.value_or(""));
    if (name.empty()) name = base::trimmed(business->name);
  }
  return bridge->offer(profile.get<std::string>(), name);
}

// The host's answer is what `phoneLinkDialogView` reads as `status`; null, when there is no host,
// leaves a shown offer in its state.
json phoneLinkStatusAction(state::Store& store, const json&) {
  auto bridge = phoneLinkHostBridge(store.host());
  return bridge ? bridge->status() : json(nullptr);
}

// Does nothing without a host and answers null in both cases, so a closing dialog can call it
// without first checking for one.
json phoneLinkStopAction(state::Store& store, const json&) {
  if (auto bridge = phoneLinkHostBridge(store.host())) bridge->stop();
  return nullptr;
}

// The last round for screens of other folders, which read it by this name.
json relayLastRoundAction(state::Store& store, const json&) { return store.state()->slots.get(RELAY_LAST); }

}  // namespace phone_screens_detail

// The ids are called by name from the page and other screens, so they must stay as they are. The
// screen is tied to "settings", which `phonesScreenView` checks again for itself, whereas the
// offer actions and the last round go by the estimates permission and are reads.
void contributePhoneScreens(state::ModuleBuilder& m) {
  m.screen({"phones", "Phones and pulse", "settings", "settings", true, state::Feature::Always, 530}, phonesScreenView);
  m.viewQuery("view.linkPhoneDialog", linkPhoneDialogView);
  m.viewQuery("view.phoneLinkDialog", phoneLinkDialogView);
  m.action({"phoneLinkOffer", management(P("estimates")), read()}, phoneLinkOfferAction);
  m.action({"phoneLinkStatus", management(P("estimates")), read()}, phoneLinkStatusAction);
  m.action({"phoneLinkStop", management(P("estimates")), read()}, phoneLinkStopAction);
  m.action({"relayLastRound", management(P("estimates")), read()}, relayLastRoundAction);
}

}  // namespace kestro::phones
