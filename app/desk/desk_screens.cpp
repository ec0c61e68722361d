/*
 * Turns the store's state and the page's arguments into JSON that already holds the wording, the
 * buttons and the decisions of the desk's screens. `deskScreenViewQueries` pairs the view
 * functions with the names under which the desk module registers them. Nothing is remembered
 * between calls, so the pairing page has to send back what was typed each time.
 */
#include "app/desk/desk_screens.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "app/shell/version.h"
#include "base/text.h"

namespace kestro::desk {

using nlohmann::json;

namespace {
namespace screens_detail {

// A missing key, a text of another type and arguments that are no object all give an empty string.
// `contains` has to come first, because reading a missing key of a const object is undefined.
std::string textOf(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : "";
}

std::string capitals(std::string_view typed) {
  std::string out(typed);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace screens_detail
}  // namespace

using namespace screens_detail;

std::string inFours(std::string_view fingerprint) {
  std::string out;
  // "ab12cd34ef" becomes "ab12 cd34 ef": `substr` cuts the last group short when fewer than four
  // characters remain.
  for (std::size_t i = 0; i < fingerprint.size(); i += 4) {
    if (!out.empty()) out += ' ';
    out += fingerprint.substr(i, 4);
  }
  return out;
}

// Hyphens and spaces are not counted, so "ab12c-de34f" is complete with its ten letters and
// digits. The cast is needed because `isalnum` is undefined for negative values.
bool pairingCodeComplete(std::string_view typed) {
  std::size_t n = 0;
  for (const char c : typed) n += std::isalnum(static_cast<unsigned char>(c)) ? 1 : 0;
  return n == 10;
}

json deskPairingView(const state::StoreState&, const json& args) {
  // A null or absent `found` means the search is still running; an empty array means it ended with
  // nothing, and only then can `noneFound` appear.
  const bool looking = !args.is_object() || !args.contains("found") || args["found"].is_null();
  json counters = json::array();
  if (!looking && args["found"].is_array()) {
    for (const auto& f : args["found"]) {
      // The object test must stand first, as `value` throws on anything else. Entries without a
      // text address are left out, while a missing fingerprint merely shows as empty.
      if (!f.is_object() || !f.value("address", json()).is_string()) continue;
      const std::string fingerprint = f.value("fingerprint", json()).is_string() ? f["fingerprint"].get<std::string>() : "";
      counters.push_back({{"address", f["address"]}, {"fingerprint", inFours(fingerprint)}});
    }
  }
  const std::string failed = textOf(args, "failed");
  std::string address = textOf(args, "address");
  // A lone counter is chosen for the person, unless an address was typed already.
  json chosen = nullptr;
  // An address of spaces alone counts as not typed. The choice is copied into `address` below, so
  // `canPair` is judged on it as well.
  if (counters.size() == 1 && base::trim(address).empty()) chosen = counters[0]["address"];
  if (chosen.is_string()) address = chosen.get<std::string>();
  const std::string code = textOf(args, "code");
  // The default applies only when no name was sent. A name the person has cleared stays empty and
  // keeps `canPair` false.
  const std::string name = args.is_object() && args.contains("name") && args["name"].is_string()
                               ? args["name"].get<std::string>()
                               : std::string("Back office");
  json noneFound = nullptr;
  // A failure text takes precedence, so the page never gets both messages.
  if (!looking && failed.empty() && counters.empty()) {
    noneFound = "No counter answered. Check that answering desks is turned on at the counter, or type its address.";
  }
  return {{"version", shell::versionText()},
          {"title", "Pair this desk with the counter"},
          {"intro", "At the counter, open Admin, then Desks. Turn on answering desks and choose Show a pairing code."},
          {"counterLabel", "Counter"},
          {"looking", looking},
          {"lookingText", "Looking on the shop's network..."},
          {"counters", counters},
          {"noneFound", noneFound},
          {"failed", failed.empty() ? json(nullptr) : json(failed)},
          {"lookAgain", "Look again"},
          {"address", address},
          {"chosen", chosen},
          {"addressPlaceholder", "The counter's address, for example 192.168.1.20"},
          {"codeLabel", "Pairing code"},
          {"code", capitals(code)},
          {"codePlaceholder", "XXXXX-XXXXX"},
          {"nameLabel", "Name for this desk"},
          {"name", name},
          {"nameLimit", 60},
          {"nameHint", "Shown on the counter's list of desks, so the owner can tell them apart."},
          {"pair", "Pair"},
          {"pairing", "Pairing..."},
          {"canPair", !base::trim(address).empty() && pairingCodeComplete(code) && !base::trim(name).empty()},
          {"trimmedName", base::trimmed(name)}};
}

// `kind` selects the title and the buttons, whose actions are names registered by the desk module.
// Forgetting the counter asks for confirmation only while it is unreachable; a removed desk gets
// no such question.
json deskProblemView(const state::StoreState& s, const json&) {
  if (!s.deskProblem) return nullptr;
  const std::string& kind = s.deskProblem->kind;
  json buttons = json::array();
  std::string title;
  if (kind == "unreachable") {
    title = "The counter is not answering";
    buttons.push_back({{"action", "reconnectDesk"}, {"label", "Try again"}, {"busy", "Trying..."}});
    buttons.push_back({{"action", "forgetCounter"},
                       {"label", "Pair with a different counter"},
                       {"confirm", "Forget this counter? The desk will have to be paired again with a new code."}});
  } else if (kind == "removed") {
    title = "This desk has been removed";
    buttons.push_back({{"action", "forgetCounter"}, {"label", "Pair again"}});
  } else if (kind == "version") {
    title = "The counter runs another version";
    buttons.push_back({{"action", "reconnectDesk"}, {"label", "Try again"}, {"busy", "Trying..."}});
  } else {
    title = "Pair this desk with the counter";
  }
  return {{"version", shell::versionText()}, {"kind", kind}, {"pairing", kind == "unpaired"}, {"title", title}, {"message", s.deskProblem->message},
          {"buttons", buttons}};
}

// The two banners are decided separately, so both can show at once. Other kinds of problem raise
// no banner, and away from a desk both are null.
json deskBannersView(const state::StoreState& s, const json&) {
  json unreachable = nullptr;
  if (s.isDesk() && s.deskProblem && s.deskProblem->kind == "unreachable") {
    unreachable = {{"lead", "The counter is not answering."},
                   {"text", "Nothing is lost: work that reached the counter was saved there."},
                   {"button", "Try again"},
                   {"busy", "Trying..."}};
  }
  json changed = nullptr;
  if (s.isDesk() && s.deskChangedElsewhere) {
    changed = {{"lead", "Something shown here was changed at the counter or at another desk."},
               {"text", "What is on the screen is how it was before."},
               {"button", "Reload"},
               {"busy", "Loading..."}};
  }
  // `checkEveryMs` is 30 seconds and is sent whether or not this is a desk; `desk` tells the page
  // which it is.
  return {{"desk", s.isDesk()}, {"unreachable", unreachable}, {"changed", changed}, {"checkEveryMs", 30000}};
}

std::vector<std::pair<std::string, DeskViewQuery>> deskScreenViewQueries() {
  return {{"view.deskPairing", deskPairingView}, {"view.deskProblem", deskProblemView},
          {"view.deskBanners", deskBannersView}};
}

}  // namespace kestro::desk
