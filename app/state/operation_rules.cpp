/*
 * Decides whether an operation may run for a given store state, and wraps service calls in that
 * decision. A refusal travels as an optional text, none meaning go ahead, until
 * checkServiceOperation turns it into a thrown NotAllowedHere. At a desk the rule's place is
 * judged first and the person only for a management rule; elsewhere the person alone is tested.
 * Both makers of Operations check the state fetched at the moment of the call, before the method
 * runs or the call is sent.
 */
#include "app/state/operation_rules.h"

#include <stdexcept>
#include <vector>

#include "app/state/audit.h"
#include "app/state/catalogue.h"
#include "app/state/store.h"

namespace kestro::state {

std::string_view placeName(Place place) {
  switch (place) {
    case Place::Selling: return "selling";
    case Place::Counter: return "counter";
    case Place::Anywhere: return "anywhere";
    case Place::Management: return "management";
  }
  return "management";
}

std::string noRuleText(std::string_view operation) {
  return std::string(operation) + " has no rule saying where it may run, so a desk may not run it.";
}

std::string noServiceRuleText(std::string_view operation) {
  return std::string(operation) +
         " is not an operation a screen may use, so it was not run.";
}

std::optional<std::string> whyNotPermitted(const OperationRule& rule, const StoreState& state) {
  // Selling, anywhere and a counter rule with permission 0 ask for nobody, so they pass even when
  // no one is logged in.
  const bool asksForPerson =
      rule.place == Place::Management || (rule.place == Place::Counter && rule.permission != 0);
  if (!asksForPerson) return std::nullopt;
  if (!state.currentStaff) return std::string(LOG_IN_FIRST);
  const data::PermissionMask held = data::permissionsOf(*state.currentStaff);
  const bool lacksArea = (held & data::MANAGE) == 0;
  // `manage` is the area itself, named by its own sentence.
  const auto keys = static_cast<data::PermissionMask>(rule.permission & ~data::MANAGE);
  // One shared bit is enough: keys 0110 and held 0100 pass. A rule that names nothing beyond the
  // area leaves keys at 0 and rests on lacksArea alone.
  const bool lacksKeys = keys != 0 && (held & keys) == 0;
  // Tested before the area because this text can name both lacks; the other way round, a person
  // short of both would hear only about the area.
  if (lacksKeys) return missingPermissionText(keys, lacksArea);
  if (lacksArea) return std::string(NO_MANAGEMENT_AREA);
  return std::nullopt;
}

std::string missingPermissionText(data::PermissionMask asked, bool alsoTheArea) {
  std::vector<std::string_view> labels;
  for (std::size_t i = 0; i < data::PERMISSION_TEXTS.size(); ++i) {
    // Bit i of the mask belongs to entry i of PERMISSION_TEXTS, so the table must keep the order
    // of the bits. The area's own bit is left out because alsoTheArea speaks for it.
    if ((asked & ~data::MANAGE & (1u << i)) != 0) labels.push_back(data::PERMISSION_TEXTS[i].label);
  }
  if (labels.empty()) return std::string(NO_MANAGEMENT_AREA);
  std::string named = labels.size() > 1 ? "one of " : "";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Three labels read: one of "A", "B" or "C". Two read: one of "A" or "B". A single label
    // stands alone.
    if (i > 0) named += i + 1 == labels.size() ? " or " : ", ";
    named += "\"" + std::string(labels[i]) + "\"";
  }
  return std::string("This needs ") + (alsoTheArea ? "the management area and " : "") + named +
         ", which your user account does not include. The owner can change that under Users.";
}

std::optional<std::string> whyNotAllowed(std::string_view operation, const OperationRule* rule,
                                         const StoreState& state) {
  if (!state.isDesk()) return std::nullopt;
  // Must come before the switch, which reads the rule.
  if (rule == nullptr) return noRuleText(operation);
  switch (rule->place) {
    case Place::Selling: return std::string(SELLING_NOT_AT_DESK);
    case Place::Counter: return std::string(COUNTER_NOT_AT_DESK);
    case Place::Anywhere: return std::nullopt;
    case Place::Management: return whyNotPermitted(*rule, state);
  }
  return std::nullopt;
}

void checkServiceOperation(std::string_view serviceMethod, const StoreState& state) {
  const Catalogue::Service* service = state.catalogue().serviceMethod(serviceMethod);
  const OperationRule* rule = service ? &service->entry.rule : nullptr;
  if (rule == nullptr) {
    throw NotAllowedHere(std::string(serviceMethod), noServiceRuleText(serviceMethod));
  }
  // At the counter a selling rule passes here, since only the person is tested; at a desk the same
  // rule is refused by its place.
  const auto why = state.isDesk() ? whyNotAllowed(serviceMethod, rule, state) : whyNotPermitted(*rule, state);
  if (why) throw NotAllowedHere(std::string(serviceMethod), *why);
}

std::optional<std::string> whyNotBeforeLogin(std::string_view name, const StoreState& state) {
  if (state.isDesk() || state.currentStaff) return std::nullopt;
  if (state.catalogue().admittedBeforeLogin(name)) return std::nullopt;
  return std::string(LOG_IN_FIRST);
}

// --- Service methods ---

namespace {

// Brings the arguments to a list: null becomes [], 5 becomes [5], and an object becomes a list
// holding it. An array is taken as the list itself, so a single argument that is an array has to
// arrive wrapped in another.
nlohmann::json ruleListOf(const nlohmann::json& args) {
  if (args.is_null()) return nlohmann::json::array();
  if (args.is_array()) return args;
  return nlohmann::json::array({args});
}

}  // namespace

Operations makeOperations(Store& store) {
  // The store is captured by reference and must outlive the Operations returned.
  return Operations([&store](const std::string& name, const nlohmann::json& rawArgs) -> nlohmann::json {
    const nlohmann::json args = ruleListOf(rawArgs);
    const Catalogue::Service* service = store.catalogue().serviceMethod(name);
    auto run = [&]() -> nlohmann::json {
      // One state serves the check, the database handle and the method, so what was checked is
      // what the method sees.
      auto now = store.state();
      checkServiceOperation(name, *now);
      if (!service->method) {
        throw std::runtime_error(name + " cannot be used from a screen in this version of Kestro POS.");
      }
      if (!now->ctx) throw std::runtime_error("No business is open.");
      return service->method(now->ctx->db(), args, *now);
    };
    // A name with no service goes straight to run, whose check is relied on to refuse it before
    // service is read. For a recorded operation the check is part of run too, so a refusal is
    // raised inside runAudited.
    if (service == nullptr || !service->entry.audit.recorded()) return run();
    return runAudited(AuditRun{name, service->entry.audit, args, [&store] { return store.state(); }, store.clock()},
                      run);
  });
}

Operations makeDeskOperations(DeskSend send, std::function<std::shared_ptr<const StoreState>()> get) {
  return Operations([send = std::move(send), get = std::move(get)](const std::string& name,
                                                                    const nlohmann::json& args) {
    // Throws before send, so a refused call does not leave the desk.
    checkServiceOperation(name, *get());
    return send(name, ruleListOf(args));
  });
}

}  // namespace kestro::state
