/*
 * Carries out one exchange between the till and its linked phones and reports what happened. The
 * tick action lets one round run per database; the round checks that the relay is on, settles the
 * phones' roles, sends pulses and due profiles, and then works through the inbox. Store actions do
 * the building and importing, called through one helper that puts the round's name on recorded
 * work. Results gather in a single RelayRound as the steps go, so a failure part way keeps the
 * counts made so far. A round that ran or failed is kept in a state slot for the screens.
 */
#include "app/phones/ui/relay_round.h"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "app/data/core_repository.h"
#include "app/data/ids.h"
#include "app/phones/phone_estimate.h"
#include "app/phones/phone_profile.h"
#include "app/phones/relay_host_bridge.h"
#include "app/phones/site_note.h"
#include "app/phones/ui/phone_actions.h"
#include "app/state/audit.h"
#include "app/state/catalogue.h"
#include "app/state/rules.h"
#include "app/state/store.h"
#include "base/clock.h"

namespace kestro::phones {

namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;
using namespace state::rules;

// Goes out as the kitchen's targetBp when the business has set no target of its own.
constexpr std::int64_t DEFAULT_FOOD_COST_TARGET_BP = 3500;

// The key names what was refused: "number" for estimates, "ref" for site notes. When it could not
// be read the member is still there as null, as in {"ref": null, "reason": "..."}.
json refusalsJson(const std::vector<RelayRefusal>& list, const char* key) {
  json out = json::array();
  for (const auto& r : list) out.push_back({{key, r.what ? json(*r.what) : json(nullptr)}, {"reason", r.reason}});
  return out;
}

// Reads bridge items and action answers without throwing: a value that is no object, a missing
// member and one that is not text all give nothing. An empty string is returned as it is, so
// callers that care must test for it.
std::optional<std::string> textIn(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Runs one of the store's actions as the round: the program's own call, under the action's
// audit entry, with the round named as who did it. `answer`, when given, stands for the body: a
// refusal the round makes itself, recorded as the action's.
json roundCall(state::Store& store, const std::string& name, const json& args = json::array(),
               const std::function<json()>& answer = {}) {
  const state::Catalogue::Action* action = store.catalogue().action(name);
  if (action == nullptr) throw std::runtime_error("There is no action called " + name + ".");
  // The handler is called directly with the arguments, or `answer` takes its place and the handler
  // never runs.
  auto body = [&] { return answer ? answer() : action->handler(store, args); };
  // An action that keeps no record, or a store without a database context, runs without an audit
  // entry.
  if (!action->entry.audit.recorded() || !store.state()->ctx) return body();
  // The staff member is swapped on a copy, so whoever is logged in stays logged in for the rest of
  // the program. The state is read each time this is called, not once at the start.
  auto asRound = [&store]() -> std::shared_ptr<const state::StoreState> {
    auto s = std::make_shared<state::StoreState>(*store.state());
    data::Staff round;
    round.name = ROUND_ACTOR;
    round.role = "";
    s->currentStaff = std::move(round);
    return s;
  };
  return state::runAudited(state::AuditRun{name, action->entry.audit, args, asRound, store.clock()}, body);
}

// Writes the failure under the round's name with the error in its detail. Without a database or
// business there is nowhere to write it, and it returns quietly.
void writeRoundFailed(const state::StoreState& st, const std::string& error) {
  const auto businessId = st.businessId();
  if (!st.ctx || !businessId) return;
  try {
    data::AuditEntry entry;
    entry.id = data::newId();
    entry.businessId = *businessId;
    entry.at = base::nowIso(st.clock());
    entry.action = "relayTick";
    entry.staffName = ROUND_ACTOR;
    entry.detail = "The round with the Kestro relay failed: " + error;
    entry.device = st.ctx->device.value_or("");
    entry.category = "system";
    entry.outcome = "failed";
    data::CoreRepository(st.ctx->db()).insertAudit(entry);
  } catch (const std::exception&) {
    // The round's own answer still says what went wrong.
  }
}

// Parsing is told not to throw: broken text gives a discarded value, which is not an object, so
// all bad input ends in the same message. With "pulse" that reads "The pulse for the phones could
// not be made."
Ordered parsedMessage(const json& text, const char* what) {
  if (!text.is_string()) throw std::runtime_error(std::string("The ") + what + " for the phones could not be made.");
  Ordered parsed = Ordered::parse(text.get<std::string>(), nullptr, false);
  if (!parsed.is_object()) throw std::runtime_error(std::string("The ") + what + " for the phones could not be made.");
  return parsed;
}

// One line without indentation. Bytes that are not valid UTF-8 are replaced instead of making the
// dump throw, so one bad name in the data does not stop the round.
std::string compact(const Ordered& message) { return message.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

// Goes through text because the two JSON types store objects differently. The plain type sorts its
// keys, so nested objects come out in alphabetical order.
Ordered orderedOf(const json& value) { return Ordered::parse(value.dump()); }

// Only the named members of the shop's pulse: a site phone never sees the takings.
std::string sitePulseOf(const Ordered& pulse, const std::optional<json>& site) {
  Ordered out;
  // Members are picked one by one, so anything new in the pulse stays off site phones until it is
  // listed here. A listed member the pulse lacks is sent as null, and the order of these lines is
  // the order in the message.
  for (const char* key : {"kind", "version"}) out[key] = pulse.value(key, Ordered());
  out["role"] = "site";
  for (const char* key : {"at", "date", "business", "currency"}) out[key] = pulse.value(key, Ordered());
  out["site"] = site ? orderedOf(*site) : Ordered(nullptr);
  return compact(out);
}

// An empty member means that the business does not do that work, the action is not in the
// catalogue, or its answer was not an object. The owner's pulse then leaves the member out, where
// the site pulse sends a null site.
struct OwnerExtras {
  std::optional<json> site;
  std::optional<json> figures;  // {jobs, alerts}
  std::optional<json> kitchen;
  std::int64_t targetBp = DEFAULT_FOOD_COST_TARGET_BP;
};

// Starts from the whole pulse, unlike sitePulseOf, and adds to it. Figures that lack jobs or
// alerts still give empty lists, so both members are present whenever there are figures.
std::string ownerPulseOf(const Ordered& pulse, const OwnerExtras& extras) {
  Ordered out = pulse;
  out["role"] = "owner";
  if (extras.site) out["site"] = orderedOf(*extras.site);
  if (extras.figures) {
    out["contracts"] = orderedOf(extras.figures->value("jobs", json::array()));
    out["alerts"] = orderedOf(extras.figures->value("alerts", json::array()));
  }
  const std::optional<json>& kitchen = extras.kitchen;
  const std::int64_t targetBp = extras.targetBp;
  if (kitchen && kitchen->is_object()) {
    Ordered k;
    // Missing kitchen values become null, while the target comes from the business and not from
    // the kitchen's answer. A kitchen of {"openTables": 4} with no target set gives openTables 4,
    // targetBp 3500 and null for the rest.
    for (const char* key : {"openTables", "owedMinor", "platesMilli", "realBp", "recipeBp"}) {
      k[key] = Ordered::parse(kitchen->value(key, json()).dump());
    }
    k["targetBp"] = targetBp;
    k["wasteMinor"] = Ordered::parse(kitchen->value("wasteMinor", json()).dump());
    out["kitchen"] = std::move(k);
  }
  return compact(out);
}

// Made for a single round. It holds the store by reference, so the store must outlive it, and
// keeps its own copy of the bridge.
class Round {
 public:
  Round(state::Store& store, RelayHostBridge bridge) : store_(store), bridge_(bridge) {}

  void run(RelayRound& r) {
    const json phones = bridge_.phones();
    std::vector<json> list;
    if (phones.is_array()) list.assign(phones.begin(), phones.end());
    r.phones = static_cast<std::int64_t>(list.size());
    // With no phones linked nothing is built, and the inbox is not read either.
    if (list.empty()) return;

    json ids = json::array();
    for (const auto& p : list) ids.push_back(textIn(p, "id").value_or(""));
    // Roles are settled before anything is sent, because the choice of pulse, the profile and the
    // rule on estimates all rest on them. The id list is wrapped once more so that it arrives
    // whole as the first argument: [["a", "b"]].
    const json roles = roundCall(store_, "settlePhoneRoles", json::array({ids}));
    const auto isSite = [&roles](const std::string& id) {
      // The check with contains must come first: indexing a constant object by a key it lacks is
      // undefined.
      return roles.is_object() && roles.contains(id) && roles[id] == "site";
    };

    // A pulse that cannot be made throws here and ends the round before any phone is sent anything
    // or the inbox is opened.
    const Ordered pulse = parsedMessage(roundCall(store_, "phonePulse"), "pulse");
    const auto st = store_.state();
    const auto& business = st->loaded().business;
    std::optional<json> kitchen;
    // The business must be a restaurant and the action must be in the catalogue; roundCall throws
    // for an unknown name, which would end the round for want of an optional part.
    if (business && business->restaurant.value_or(false) && store_.catalogue().action("kitchenToday")) {
      json k = roundCall(store_, "kitchenToday");
      if (k.is_object()) kitchen = std::move(k);
    }
    OwnerExtras extras;
    if (business && business->contracting.value_or(false)) {
      if (json site = roundCall(store_, "sitePhoneData"); site.is_object()) extras.site = std::move(site);
      if (store_.catalogue().action("ownerJobFigures")) {
        if (json figures = roundCall(store_, "ownerJobFigures"); figures.is_object()) extras.figures = std::move(figures);
      }
    }
    extras.kitchen = std::move(kitchen);
    if (business && business->foodCostTargetBp) extras.targetBp = *business->foodCostTargetBp;
    // Both texts are built once, before the loop, so phones of the same role get the same message
    // however many there are.
    const std::string sitePulse = sitePulseOf(pulse, extras.site);
    const std::string ownerPulse = ownerPulseOf(pulse, extras);
    for (const auto& p : list) {
      const std::string id = textIn(p, "id").value_or("");
      bridge_.send("pulse", isSite(id) ? sitePulse : ownerPulse, id, std::nullopt);
    }

    // Built once unrecorded to compare the stamps: the profile is recorded as copied only when
    // a phone is sent one.
    const std::string stamp = phoneProfileOf(*st).stamp;
    std::vector<std::string> due;
    for (const auto& p : list) {
      const std::string id = textIn(p, "id").value_or("");
      // Site phones are never due a profile. For an owner's phone a missing stamp differs from any
      // text: with the stamp "b2", phones holding "a1" or nothing are due and one holding "b2" is
      // passed over.
      if (!isSite(id) && textIn(p, "profileStamp") != stamp) due.push_back(id);
    }
    if (!due.empty()) {
      const json profile = roundCall(store_, "phoneProfile");
      if (!profile.is_string()) throw std::runtime_error("The profile for the phones could not be made.");
      const std::string text = profile.get<std::string>();
      // Taken from the very text being sent, not from the copy built for comparison, so the stamp
      // passed with the profile matches its content.
      const std::string sent = phoneProfileStamp(text);
      // The count grows by what send returns, not by one for each phone due.
      for (const auto& id : due) r.profilesSent += bridge_.send("profile", text, id, sent);
    }

    const json inbox = bridge_.inbox();
    if (!inbox.is_array()) return;
    // The inbox comes after the sending, so trouble with a package cannot hold back the pulses. If
    // handling one throws, the packages behind it are not reached in this round.
    for (const auto& item : inbox) handle(r, item, isSite);
  }

 private:
  template <class IsSite>
  void handle(RelayRound& r, const json& item, const IsSite& isSite) {
    const std::string id = textIn(item, "id").value_or("");
    const std::string from = textIn(item, "from").value_or("");
    // A seq that is missing or not a whole number becomes 0, so the text "7" also gives 0.
    const std::int64_t seq = item.is_object() && item.contains("seq") && item["seq"].is_number_integer()
                                 ? item["seq"].get<std::int64_t>()
                                 : 0;
    const std::string kind = textIn(item, "kind").value_or("");
    const bool opened = item.is_object() && item.contains("content") && item["content"].is_string();
    if (kind == "site" || kind == "estimate") {
      if (!opened) {
        // A package the till cannot open never will be: counted, and cleared off the relay.
        ++r.unopened;
        bridge_.done(id, from, seq);
        return;
      }
      if (kind == "site") {
        siteNote(r, item, id, from, seq);
        return;
      }
      estimate(r, item, id, from, seq, isSite(from));
      return;
    }
    // Other kinds are cleared off the relay without a receipt and without being counted.
    bridge_.done(id, from, seq);
  }

  // Taken in, answered with a receipt when its reference was read, then cleared off the relay
  // whatever became of it: the phone learns of a refusal from the receipt.
  void siteNote(RelayRound& r, const json& item, const std::string& id, const std::string& from, std::int64_t seq) {
    // The sender's id comes from the package, not from the note's text, so a note cannot name
    // another phone as its source.
    const json sender = {{"id", from}, {"label", textIn(item, "fromLabel").value_or("")}};
    const json answer = roundCall(store_, "importSiteNote", json::array({item["content"], sender}));
    const bool ok = answer.is_object() && answer.value("ok", false);
    const std::optional<std::string> ref = textIn(answer, "ref");
    const std::optional<std::string> type = textIn(answer, "type");
    const std::optional<std::string> number = textIn(answer, "number");
    const std::string reason = ok ? std::string() : textIn(answer, "error").value_or("");
    if (ok) {
      // The best name there is for the report: the record's number, else the note's type, else
      // plain words.
      r.siteTaken.push_back(number ? *number : type ? *type : std::string("a site note"));
    } else {
      r.siteRefused.push_back({ref, reason});
    }
    // Without a reference the phone could not tell which note the receipt is about, so none is
    // sent; the refusal still shows in the round's report.
    if (ref) {
      bridge_.send("receipt",
                   buildSiteReceipt({.ref = ref,
                                     .type = type,
                                     .ok = ok,
                                     .number = number,
                                     .reason = reason.empty() ? std::nullopt : std::optional<std::string>(reason),
                                     .nowIso = base::nowIso(store_.clock())}),
                   from, std::nullopt);
    }
    // Last on purpose: if the import or the receipt throws, this line is not reached and the
    // package has not been marked as done.
    bridge_.done(id, from, seq);
  }

  void estimate(RelayRound& r, const json& item, const std::string& id, const std::string& from, std::int64_t seq,
                bool sitePhone) {
    const std::string content = item["content"].get<std::string>();
    // Parsed here only to find the id and number for the receipt and the report. The import gets
    // the original text, and text that does not parse leaves both empty.
    const json parsed = json::parse(content, nullptr, false);
    const json inner = parsed.is_object() && parsed.contains("estimate") ? parsed["estimate"] : json();
    const std::optional<std::string> estimateId = textIn(inner, "id");
    const std::optional<std::string> number = textIn(inner, "number");

    bool ok = false;
    std::string reason;
    std::function<json()> refusal;
    // An estimate from a site phone never reaches the import. The refusal still goes through
    // roundCall, so it falls under the import's own audit rule and is answered like any other.
    if (sitePhone) refusal = [] { return json{{"ok", false}, {"error", SITE_PHONE_ESTIMATE}}; };
    const json answer = roundCall(store_, "importPhoneEstimate", json::array({content}), refusal);
    ok = answer.is_object() && answer.value("ok", false);
    if (!ok) reason = textIn(answer, "error").value_or("");
    if (ok) {
      r.taken.push_back(number.value_or("an estimate"));
    } else {
      r.refused.push_back({number, reason});
    }
    // Sent even when neither id nor number could be read, unlike the receipt for a site note. The
    // reason is left out when it is empty, as it is after a success.
    const std::string receipt = buildEstimateReceipt(estimateId, number, ok,
                                                     reason.empty() ? std::nullopt : std::optional<std::string>(reason),
                                                     base::nowIso(store_.clock()));
    bridge_.send("receipt", receipt, from, std::nullopt);
    bridge_.done(id, from, seq);
  }

  state::Store& store_;
  RelayHostBridge bridge_;
};

json runRound(state::Store& store) {
  RelayRound r;
  r.at = base::nowIso(store.clock());
  auto bridge = relayHostBridge(store.host());
  const auto st = store.state();
  // Quiet ways out, here and when the relay is off or not linked: the answer has ran false, no
  // failure is written, and the last stored round stays as it was.
  if (!bridge || !st->ctx || !st->loaded().business) return r.toJson();
  try {
    const json status = bridge->status();
    const bool on = status.is_object() && status.value("enabled", false) && status.value("linked", false);
    if (!on) return r.toJson();
    // Set before the work starts, so a round that breaks part way reports ran true with an error.
    // If asking for the status throws, ran stays false but the error is still reported and stored.
    r.ran = true;
    Round(store, *bridge).run(r);
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  if (r.error) writeRoundFailed(*store.state(), *r.error);
  const json answer = r.toJson();
  // Stored after a failure too, so the screens can show the error together with what was done
  // before it.
  store.setState([&](state::StoreState& s) { s.slots.set(RELAY_LAST, answer); });
  return answer;
}

// The key is the database's address, so two stores over the same database share one round. Without
// a database the store's own address is used.
json relayTickAction(state::Store& store, const json&) {
  const auto st = store.state();
  // One round at a time over one database, whichever store or timer asks.
  const void* key = st->ctx ? static_cast<const void*>(st->ctx->database.get()) : static_cast<const void*>(&store);
  return state::singleFlight(key, [&store] { return runRound(store); });
}

}  // namespace

// A round that did not run gives the same members, with zero counts and empty lists, so readers
// need no separate case for it.
json RelayRound::toJson() const {
  json out = {{"ran", ran},
              {"at", at},
              {"phones", phones},
              {"profilesSent", profilesSent},
              {"taken", taken},
              {"refused", refusalsJson(refused, "number")},
              {"unopened", unopened},
              {"siteTaken", siteTaken},
              {"siteRefused", refusalsJson(siteRefused, "ref")}};
  if (error) out["error"] = *error;
  return out;
}

void contributeRelayRound(state::ModuleBuilder& m) {
  // A round without error leaves no row; a failed one is written by the round itself, as failed.
  m.action({"relayTick", counter(),
            record("system", "Phones and pulse").describedBy([](const state::DescribeInput&) -> std::optional<std::string> {
              return std::nullopt;
            })},
           relayTickAction);
  // Puts the stored round into the state view as relayLast, so a screen can read the last result
  // without starting a round.
  m.stateFields([](const state::StoreState& s, json& view) {
    const json& last = s.slots.get(RELAY_LAST);
    view["relayLast"] = last;
  });
}

}  // namespace kestro::phones
