// What a page sees of the store: the state as JSON, and the records as the rows a page reads
// (keys as the tables' column names).
//
// A view never carries a secret: no PIN hash, no signing key of the fiscal device, no device
// certificate, no database handles. Pages receive the whole view once and then the changed
// fields after each state change (`viewChanges`), in the order the changes were made.
// Pure functions, thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/data/core_repository_records.h"
#include "app/data/rates.h"
#include "app/data/context_till.h"
#include "app/state/state.h"

namespace kestro::state {

nlohmann::json staffView(const data::Staff& staff);  // without `pin_hash`
nlohmann::json businessView(const data::Business& business);
nlohmann::json branchView(const data::Branch& branch);
// The till without its signing key or certificate; `has_device_certificate` says whether one
// is stored, with `keyProtected`, `keyUnavailable` and `keyError` from the key step.
nlohmann::json tillView(const data::ContextTill& till);
nlohmann::json productView(const data::Product& product);
nlohmann::json customerView(const data::Customer& customer);
nlohmann::json paymentDetailView(const data::PaymentDetail& detail);
nlohmann::json fxRateView(const data::FxRate& rate);
nlohmann::json auditRowView(const data::AuditRow& row);
nlohmann::json lockoutView(const data::UnseenDeskLockout& lockout);

// Every state field a page reads, under its name.
nlohmann::json storeView(const StoreState& state);
// The fields whose view differs between the two states (an empty object when none does).
nlohmann::json viewChanges(const StoreState& previous, const StoreState& next);

}  // namespace kestro::state
