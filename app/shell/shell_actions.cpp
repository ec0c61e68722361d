/*
 * Carries out the shell's store actions: first set-up, sample products, opening, carrying on and
 * handing over a shift, and the choice of the machine's role. Each body but the role choice takes
 * the store's state first, does its work through helpers on the database, and then puts the
 * outcome into the store, so a helper that throws leaves that last step undone. Refusals meant for
 * the user are thrown as `ShellError`; a missing database or person is mostly answered with null
 * or 0 instead.
 */
#include "app/shell/shell_actions.h"

#include <nlohmann/json.hpp>

#include "app/data/invalid_value.h"
#include "app/data/typed_args.h"
#include "app/shell/login_screen.h"
#include "app/shell/setup.h"
#include "base/json_args.h"

namespace kestro::shell {

namespace {

using nlohmann::json;

// Answers a reference, so the fallback is a static that outlives the call. With `[5]`, index 0
// gives 5 and index 1 gives JSON null, which callers test like any other wrong type.
const json& arg(const json& args, std::size_t i) {
  static const json none;
  return args.is_array() && i < args.size() ? args[i] : none;
}

}  // namespace

json runSetupAction(state::Store& store, const json& args) {
  const auto st = store.state();
  if (!st->ctx) return nullptr;
  const SetupAnswers answers = setupAnswersFromJson(arg(args, 0));
  const SetupIds ids = setUpBusiness(st->ctx->db(), answers);

  const state::ExistingIds existing{ids.businessId, ids.branchId, ids.tillId};
  auto loaded = std::make_shared<const state::LoadedContext>(store.loadContext(st->ctx->db(), existing));
  // The context is copied and the copy changed, so whoever still holds the old pointer sees no ids
  // change under them.
  auto ctx = std::make_shared<state::StoreContext>(*st->ctx);
  ctx->existing = existing;
  // Ids, loaded data and the flags change in one update, so nobody sees the new ids beside the old
  // data. The draft goes back to null, which `rootView` reads as no draft.
  store.setState([&](state::StoreState& s) {
    s.ctx = ctx;
    s.context = loaded;
    s.needsSetup = false;
    s.setupDraft = nullptr;
  });
  return {{"businessId", ids.businessId}, {"branchId", ids.branchId}, {"tillId", ids.tillId}};
}

json loadSamplesAction(state::Store& store, const json&) {
  const auto st = store.state();
  const auto& business = st->loaded().business;
  const auto& branch = st->loaded().branch;
  if (!st->ctx || !business || !branch) return 0;
  const int count = loadSampleProducts(st->ctx->db(), business->id, branch->id, business->industry);
  // The samples went straight into the database, so the store has to read its context again before
  // it can show them.
  store.call("reloadContext");
  return count;
}

json openShiftAction(state::Store& store, const json& args) {
  // Whole cents, or the float as typed; either is read by the one money reader's rules.
  std::optional<std::int64_t> cents;
  try {
    cents = args::money(arg(args, 0));
  } catch (const data::InvalidValue& e) {
    throw ShellError(e.what());
  }
  // An amount that cannot be read is refused rather than taken as 0, which would be a valid float.
  if (!cents) throw ShellError("The opening float could not be read.");
  const auto st = store.state();
  // With nobody logged in this check is passed over, and `openShift` below answers none.
  if (st->currentStaff) {
    if (const auto open = shiftToCarryOn(*st)) throw ShellError(shiftStillOpenText(*open));
  }
  const auto shift = openShift(*st, *cents, store.clock());
  if (!shift) return nullptr;
  store.setState([&](state::StoreState& s) {
    s.shift = *shift;
    s.shiftJustClosed.reset();
  });
  return {{"id", shift->id}, {"openedAt", shift->openedAt}, {"openingFloat", shift->openingFloat}};
}

json carryOnShiftAction(state::Store& store, const json&) {
  const auto st = store.state();
  if (!st->ctx || !st->currentStaff) return nullptr;
  // Looked up again at the moment of the call, since the shift the person was shown may have been
  // closed meanwhile.
  const auto open = shiftToCarryOn(*st);
  if (!open) throw ShellError("No shift is open on this till any more. Open one with the float in the drawer.");
  const state::ShiftInStore shift = carryOnShift(*st, *open, store.clock());
  store.setState([&](state::StoreState& s) {
    s.shift = shift;
    s.shiftJustClosed.reset();
  });
  return {{"id", shift.id}, {"openedAt", shift.openedAt}, {"openingFloat", shift.openingFloat}};
}

json handOverShiftAction(state::Store& store, const json& args) {
  const auto st = store.state();
  if (!st->ctx || !st->currentStaff) return nullptr;
  const auto open = shiftToCarryOn(*st);
  if (!open) throw ShellError("No shift is open on this till any more. Open one with the float in the drawer.");
  // Anything but an object becomes `{}`, because erasing a key from another JSON type throws.
  json close = arg(args, 0).is_object() ? arg(args, 0) : json::object();
  close.erase("shiftId");  // the drawer's own shift, never another
  // The count closes the shift as the one at this till, whoever opened it.
  store.setState([&](state::StoreState& s) {
    s.shift = state::ShiftInStore{open->id, open->openedAt, open->openingFloat};
  });
  const json closed = store.call("closeShift", json::array({close}));
  if (!closed.is_object() || !closed.value("ok", false)) {
    // Takes out the shift put in above, so a refused count does not leave this person selling in a
    // shift they have not taken over.
    store.setState([](state::StoreState& s) {
      s.shift.reset();
      s.shiftJustClosed.reset();
    });
    return closed;
  }
  const json& counted = closed["figures"]["counted"];
  // A counted total of 150000 becomes the next float of 150000; a count that is not a whole number
  // starts the new shift at 0.
  const std::int64_t openingFloat = counted.is_number_integer() ? counted.get<std::int64_t>() : 0;
  // The state is read afresh because `closeShift` has run since `st` was taken. If no shift can be
  // opened, the store's shift becomes none and the answer carries `shift` null beside `ok` true,
  // as the close itself stands.
  const auto shift = openShift(*store.state(), openingFloat, store.clock());
  store.setState([&](state::StoreState& s) {
    s.shift = shift;
    s.shiftJustClosed.reset();
  });
  json answer{{"ok", true}, {"drawer", closed.value("drawer", "")}, {"closedShiftId", closed.value("shiftId", "")}};
  answer["shift"] = shift ? json{{"id", shift->id}, {"openedAt", shift->openedAt}, {"openingFloat", shift->openingFloat}}
                          : json(nullptr);
  return answer;
}

json chooseInstallRoleAction(state::Store& store, const json& args) {
  const json& role = arg(args, 0);
  if (!role.is_string() || (role != "counter" && role != "desk")) {
    throw ShellError("A machine is either the counter or a desk.");
  }
  // The host is told first: if it refuses by throwing, the start-up state below is left as it was.
  if (store.host()) store.host()->command("choose_install_role", {{"role", role}});
  store.resetStartUp();
  // Both flags are cleared before `init`, so the fresh start-up does not begin with the role still
  // to be chosen or the machine marked ready.
  store.setState([](state::StoreState& s) {
    s.needsRoleChoice = false;
    s.ready = false;
  });
  store.init();
  return role;
}

}  // namespace kestro::shell
