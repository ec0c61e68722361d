// The application store's state: what one running store knows of the machine's role, the open
// database, the business and its reference lists, who is logged in and the sale being rung up.
//
// A `StoreState` is a value. The store keeps the current one behind a `shared_ptr<const>` and
// replaces it whole on every change, so a reader holds a consistent snapshot for as long as it
// likes while others move on. The reference lists loaded at start (`LoadedContext`) sit behind
// a pointer of their own and are shared between snapshots until the context is loaded again.
// The state holds secrets (PIN hashes, the till's unwrapped signing key): pages never see it
// directly, only through `storeView` (view.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data/context_till.h"
#include "app/data/core_repository_records.h"
#include "app/data/rates.h"
#include "app/data/work_scope.h"
#include "app/port/host_port.h"
#include "app/state/open_database.h"
#include "app/state/pin_tries.h"
#include "app/state/product_list.h"
#include "app/state/slots.h"
#include "base/clock.h"

namespace kestro::state {

class Catalogue;

// Names a context's stock figures (`LoadedContext::stockRead`). Figures made from others by
// changing the figures of a few products say which, with what each held before, so that
// what was worked out from the figures before can be moved on by those products alone.
struct StockRead {
  // The figures these were made from; none when that is not known (figures read afresh).
  std::shared_ptr<const StockRead> from;
  // Each product whose quantity on hand or reorder level may differ from those in `from`, with
  // the quantity it held there (0 when it held none).
  std::vector<std::pair<std::string, std::int64_t>> was;
  std::size_t depth = 0;  // how many figures stand behind these through `from`
};

// The fields the context load fills, all at once.
struct LoadedContext {
  std::optional<data::Business> business;
  std::optional<data::Branch> branch;
  // The till as stored; a module's load step may unwrap its device key (or say why not).
  std::optional<data::ContextTill> till;
  std::vector<data::Staff> staff;     // active people, by name
  std::vector<data::Staff> allStaff;  // everybody, by name
  // Shared between contexts: a new stock figure copies no product (product_list.h).
  ProductList products;
  ProductList allProducts;
  std::vector<std::string> categories;
  std::map<std::string, std::int64_t> inventory;  // product id → on hand, thousandths
  std::map<std::string, std::int64_t> reorder;    // product id → reorder level, thousandths
  // Names the two stock maps above as read: a copy of the context keeps it, a read that finds
  // other figures makes a new one, and code that changes the maps in a copy gives the copy a
  // new one (`nameChangedStock` when it changed only quantities on hand), so that what was
  // worked out from the figures before is not taken for these. None: not known (a context made
  // by hand), worked out afresh every time.
  std::shared_ptr<const StockRead> stockRead;
  std::vector<data::FxRate> fxRates;
  std::vector<data::HsCodeEntry> customHsCodes;
  std::vector<data::PaymentDetail> paymentDetails;
  // What the modules' load steps added.
  Slots slots;
};

// A new name for stock figures read or changed in a way not told.
std::shared_ptr<const StockRead> newStockRead();
// Names the figures of `next`, a copy of `before` in which only the quantities on hand of the
// products `changed` were changed (or removed), after those of `before`.
void nameChangedStock(LoadedContext& next, const LoadedContext& before, const std::vector<std::string>& changed);

// What a store runs with, the same for every state it holds: the gathered modules, the host
// (none outside the installed application) and the clock.
struct StoreEnvironment {
  std::shared_ptr<const Catalogue> catalogue;
  std::shared_ptr<port::HostPort> host;
  const base::Clock* clock = nullptr;
};

// The open database and where this install works. A handler builds the services it uses on
// `db()` (or on its transaction's handle). A desk session's store on the counter shares the
// counter's database and carries the desk's id as `device`.
struct StoreContext {
  std::shared_ptr<data::DbHandle> database;  // never null; may share ownership of the file's connection
  std::optional<ExistingIds> existing;       // none before set-up
  std::optional<std::string> device;         // the desk's id in a desk session; none at the counter

  data::DbHandle& db() const { return *database; }
};

struct ShiftInStore {
  std::string id;
  std::string openedAt;
  std::int64_t openingFloat = 0;
};

struct DeskProblem {
  std::string kind;
  std::string message;
};

struct StoreState {
  bool ready = false;
  std::optional<std::string> error;
  bool needsSetup = false;
  // The set-up wizard's answers typed so far (without the PINs), kept so that a reloaded page
  // carries on where it was; null until something is typed, and again once set-up has run.
  nlohmann::json setupDraft;
  std::shared_ptr<const LoadedContext> context = std::make_shared<const LoadedContext>();

  std::optional<data::Staff> currentStaff;
  std::optional<ShiftInStore> shift;
  // The caller's shift just closed at the till: the till stays up under the Reports dialog for
  // the fiscal close and the Z, until the dialog is closed.
  std::optional<std::string> shiftJustClosed;

  std::shared_ptr<const StoreContext> ctx;  // none: no database (before start-up, or a desk)
  std::string installRole = "counter";      // "counter" or "desk"
  bool needsRoleChoice = false;
  std::optional<DeskProblem> deskProblem;
  nlohmann::json deskPeople = nlohmann::json::array();
  std::optional<std::string> deskBusinessName;
  bool deskChangedElsewhere = false;
  // While the speed structures are built after start: how far, in whole percent (speed_build.h).
  std::optional<int> speedBuildPercent;
  // Wrong PINs in a row at the counter, by what they were typed for (pin_tries.h).
  std::map<std::string, PinTries, std::less<>> pinTries;
  // The modules' own parts of the state (the sale being rung up is the till's).
  Slots slots;
  // Set by the store for every state it holds; none in a state made by hand (tests).
  std::shared_ptr<const StoreEnvironment> environment;

  bool isDesk() const { return installRole == "desk"; }
  // The store's modules; the store's own alone without an environment.
  const Catalogue& catalogue() const;
  port::HostPort* host() const { return environment ? environment->host.get() : nullptr; }
  // The store's clock; in a state made by hand, its database's, else the wall clock.
  const base::Clock& clock() const {
    if (environment && environment->clock) return *environment->clock;
    return ctx ? ctx->db().clock() : base::systemClock();
  }
  const LoadedContext& loaded() const { return *context; }
  // The loaded business's id, else the install's from `ctx`, else none.
  std::optional<std::string> businessId() const {
    if (context->business) return context->business->id;
    if (ctx && ctx->existing && !ctx->existing->businessId.empty()) return ctx->existing->businessId;
    return std::nullopt;
  }
};

// The open business, the working branch and the person logged in, from the store's state: the
// loaded context first, else the install's ids; the desk's id in a desk session.
data::WorkScope workScope(const StoreState& state);

// The refusal of an action that would write for the open business and finds none: thrown, so
// the page shows it rather than taking the empty answer for a done save.
inline constexpr std::string_view NO_BUSINESS_OPEN = "No business is open.";
[[noreturn]] inline void refuseWithoutBusiness() { throw std::runtime_error(std::string(NO_BUSINESS_OPEN)); }

}  // namespace kestro::state
