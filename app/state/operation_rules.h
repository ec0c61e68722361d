// Where each operation may run, and the desk gate that refuses it elsewhere.
//
// Every store action and every service method a screen may call has one `OperationRule`: its
// place and the permissions that admit it. The gate acts only in a store whose role is "desk"
// (the desk itself, and the counter's per-desk session stores); in the counter's own store the
// place decides nothing, but the person is held to the rule's permissions all the same
// (`whyNotPermitted`, before every person's call). The rules themselves are given by the modules with their actions
// (module.h) and looked up in the store's catalogue. Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data/permissions.h"
#include "app/state/state.h"

namespace kestro::state {

class Store;

enum class Place : std::uint8_t {
  Selling,     // the till's own work; never on a desk
  Counter,     // the counter machine's work; never on a desk
  Anywhere,    // also on a desk, also before anybody has logged in
  Management,  // on a desk for a logged-in person with `manage` and one of `permission`
};
std::string_view placeName(Place place);  // "selling", "counter", "anywhere", "management"

struct OperationRule {
  Place place = Place::Management;
  data::PermissionMask permission = 0;  // 0: none asked; otherwise any one of these keys suffices
};

// The refusal of an operation where it may not run. `what()` is the sentence for the user.
class NotAllowedHere : public std::runtime_error {
 public:
  NotAllowedHere(std::string operation, const std::string& message)
      : std::runtime_error(message), operation_(std::move(operation)) {}
  const std::string& operation() const { return operation_; }

 private:
  std::string operation_;
};

// The refusal texts.
std::string noRuleText(std::string_view operation);
inline constexpr std::string_view SELLING_NOT_AT_DESK = "Selling happens at the counter, not at a desk.";
inline constexpr std::string_view COUNTER_NOT_AT_DESK = "This is done at the counter, not at a desk.";
inline constexpr std::string_view LOG_IN_FIRST = "Log in first.";
inline constexpr std::string_view NO_MANAGEMENT_AREA =
    "Your user account does not include the management area. The owner can change that under Users.";
// The refusal of a person who lacks the permissions a rule asks for (`asked`, any one of which
// would do), and the management area as well when `alsoTheArea`: each named as the Users screen
// labels it, so the owner knows which box to tick. The area alone has its own sentence.
std::string missingPermissionText(data::PermissionMask asked, bool alsoTheArea);
std::string noServiceRuleText(std::string_view operation);

// The refusal text, or none when the operation may run here. Decides only in a desk's store.
std::optional<std::string> whyNotAllowed(std::string_view operation, const OperationRule* rule,
                                         const StoreState& state);
// The person test alone (logged in, `manage`, one of the keys), wherever the store is: for a
// "management" rule, and for a "counter" rule that names permissions (the counter's own
// settings, which are the management area's too). None for a rule that asks for no person.
// The counter's store makes it before every person's call (store.h), as a desk's gate does.
std::optional<std::string> whyNotPermitted(const OperationRule& rule, const StoreState& state);

// Throws NotAllowedHere for a service method without a rule in the state's catalogue (in every
// store, so a missing rule shows at the counter too), one the gate refuses, or, at the counter,
// one the person logged in may not run (the test `whyNotPermitted` makes).
void checkServiceOperation(std::string_view serviceMethod, const StoreState& state);

// At the counter with nobody logged in, only what the modules admit (`admitBeforeLogin`: the
// start-up, the role choice, the set-up, logging in and out, and the views drawn before anybody
// has logged in) runs: "Log in first." for every other action, service method or view.
// None in a desk's store (the gate decides there) or once somebody is logged in.
std::optional<std::string> whyNotBeforeLogin(std::string_view name, const StoreState& state);

// --- The checked service methods of `operations` ---

// `operations`: calls a service method by its "service.method" name.
class Operations {
 public:
  using Call = std::function<nlohmann::json(const std::string& name, const nlohmann::json& args)>;
  explicit Operations(Call call) : call_(std::move(call)) {}
  nlohmann::json call(const std::string& serviceMethod, const nlohmann::json& args) const {
    return call_(serviceMethod, args);
  }

 private:
  Call call_;
};

// For a counter's store or a desk session's store: each call is checked against the store's
// state at the moment of the call, run on the store's database handle, and audited as its
// catalogue entry says. A method without a JSON form fails with a sentence after the check.
Operations makeOperations(Store& store);

// For the desk-mode store: the check against the desk's own state, then `send` carries the
// call to the counter (the desk link).
using DeskSend = std::function<nlohmann::json(const std::string& name, const nlohmann::json& args)>;
Operations makeDeskOperations(DeskSend send, std::function<std::shared_ptr<const StoreState>()> get);

}  // namespace kestro::state
