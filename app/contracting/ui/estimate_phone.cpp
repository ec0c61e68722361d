/*
 * Words what the Estimates screen says about the owner's phones and registers the profile export
 * and the relay timer. The sentence builders depend on nothing but the JSON handed to them: a
 * relay round goes through mailboxLine into estimatePhonePieces, and an import result becomes the
 * message after a file is taken in. The export is the one part that calls into the store, fetching
 * the profile by action name and passing its text to the shared save helper.
 */
#include "app/contracting/ui/estimate_phone.h"

#include <time.h>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/documents/print_helpers.h"
#include "app/state/rules.h"
#include "app/state/store.h"
#include "base/clock.h"
#include "base/json_args.h"

namespace kestro::contracting {

using nlohmann::json;

namespace estimate_phone_detail {

constexpr const char* PROFILE_FILE_WHAT = "The profile for the phone";

// Gives "" for a value that is not a string or not a readable instant, so the surrounding sentence
// is still built, without a time. localtime_r fills a local struct where localtime would share one
// between threads.
std::string localHoursMinutes(const json& iso) {
  if (!iso.is_string()) return "";
  const auto ms = base::instantMillis(iso.get<std::string>());
  if (!ms) return "";
  const std::time_t seconds = static_cast<std::time_t>(*ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // "%H:%M" gives five characters, such as 14:05, plus the terminator.
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

json savePhoneProfile(state::Store& store, const json&) {
  const json profile = store.call("phoneProfile", json::array());
  // Checked before saving, so no file is written when the profile action answers with anything but
  // text.
  if (!profile.is_string()) throw std::runtime_error("Till is not ready");
  const std::string today = data::todayLocal(store.clock());
  const documents::SaveResult saved = documents::saveTextFile(
      store.host(), "Kestro profile for the phone, " + today + ".json", profile.get<std::string>(), "application/json");
  std::string message = documents::savedMessage(saved, PROFILE_FILE_WHAT);
  // The next steps are added just when a file was saved. A save that fails is not thrown: it
  // returns ok false with the helper's own message.
  if (saved.ok) {
    message +=
        " Send it to the phone by WhatsApp or USB, and open it in Kestro Launcher under Estimates, Business profile. "
        "Do it again whenever prices or banking details change.";
  }
  return {{"ok", saved.ok}, {"message", message}, {"save", documents::toJson(saved)}};
}

}  // namespace estimate_phone_detail

using namespace estimate_phone_detail;

std::optional<std::string> mailboxLine(const json& round) {
  if (!round.is_object()) return std::nullopt;
  const auto error = args::text(round, "error");
  const bool ran = round.value("ran", false);
  // No run and no error means no round has happened yet, so there is nothing to say. A round with
  // an error is reported even when `ran` is false.
  if (!ran && !error) return std::nullopt;
  std::string out = "From the owner's phones: this till last checked its mailbox at " + localHoursMinutes(round["at"]);
  out += error ? ", and could not reach it (" + *error + ")." : std::string(".");
  std::string taken;
  if (const auto it = round.find("taken"); it != round.end() && it->is_array()) {
    // Joins the numbers taken in: ["E-4", "E-5"] reads " Took in E-4, E-5." Entries that are not
    // strings are skipped, and if none remain the sentence is left out.
    for (const auto& number : *it) {
      if (!number.is_string()) continue;
      if (!taken.empty()) taken += ", ";
      taken += number.get<std::string>();
    }
  }
  if (!taken.empty()) out += " Took in " + taken + ".";
  if (const auto it = round.find("refused"); it != round.end() && it->is_array()) {
    for (const auto& r : *it) {
      // A refusal without a number is still reported, as "an estimate", so that its reason is not
      // lost.
      const std::string number = args::text(r, "number").value_or("an estimate");
      out += " Refused " + number + ": " + args::textOr(r, "reason") + " The phone has been told why.";
    }
  }
  return out;
}

json estimatePhonePieces(const json& relayLast) {
  const auto line = mailboxLine(relayLast);
  return {{"mailbox", line ? json(*line) : json(nullptr)},
          {"copyProfileLabel", "Copy profile for the phone"},
          {"openEstimateLabel", "Open an estimate from the phone"},
          {"notTaken", "The estimate was not taken in."}};
}

json relayTimerView(const state::StoreState& s, const json&) {
  // A desk has no relay of its own: the counter's rounds are the only ones.
  return {{"ms", s.isDesk() ? json(nullptr) : json(RELAY_TICK_MS)}};
}

// An empty customer name counts as none, giving "E-7 for no named customer is in the list below".
// The customerAdded flag is then ignored, as there is no name to say was added.
std::string phoneEstimateTakenMessage(const json& result) {
  const json estimate = result.is_object() ? result.value("estimate", json::object()) : json::object();
  const std::string number = args::textOr(estimate, "number");
  const auto name = args::text(estimate, "customer_name");
  const bool named = name && !name->empty();
  std::string out = number + " for " + (named ? *name : std::string("no named customer")) + " is in the list below";
  if (named && result.value("customerAdded", false)) out += ", and " + *name + " has been added to Customers";
  return out + ". Accept it here to start the project, or recall it at the till.";
}

void contributeEstimatePhoneActions(state::ModuleBuilder& m) {
  using namespace state::rules;
  // The export is registered under the management rule with the estimates permission; the timer
  // query below is given just its name and function.
  m.action({"savePhoneProfile", management(P("estimates")), read()}, savePhoneProfile);
  m.viewQueryHere("view.estimatesRelayTimer", relayTimerView);
}

}  // namespace kestro::contracting
