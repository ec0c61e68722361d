// The Expiry Alerts screen's view ("expiry"): the figures, texts, tables and hints the page lays
// out, for the window the page asks for ({window: 30, 60, 90 or 180}; 90 otherwise). It reads the
// branch's open layers and the business's products from the store's database, and only for a
// person holding the `stock` permission.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"
#include "app/stock/expiry.h"

namespace kestro::stock {

// The view of an expiry watch already worked out (what the screen shows of it).
nlohmann::json expiryView(const ExpiryWatch& watch, const std::string& currency, bool fefo);

nlohmann::json expiryScreenView(const state::StoreState& state, const nlohmann::json& args);

}  // namespace kestro::stock
