// The Products & Pricing screen's view ("products") and the product editor's
// ("view.productEditor"): the figures, notes, chips, rows, margins, stock texts and HS code help
// the pages lay out, decided here from the store's state. Only for a person holding `products`.
//
// The screen's args: {category: none for all, "" for no category, else a name; kind: "all",
// "menu", "ingredient" or "stock"; search: text; renameTo: the name typed in the rename row;
// moved: {products, to, merged} after a rename, for its note}. The editor's args: {id (none for a
// new product), fields: what has been typed (texts), kind, marginTyped: whether the margin was
// just typed, hsSearch, customDescription}.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::state {
class Store;
}

namespace kestro::stock {

// Rows shown at most; a longer list says how many more to narrow down.
inline constexpr std::size_t PRODUCTS_SHOWN = 500;

nlohmann::json productsScreenView(const state::StoreState& state, const nlohmann::json& args);
// Once the screen has been shown, each catalogue the store loads after a write has the screen's
// figures worked out on the store's timer, so that the next keystroke finds them ready.
void keepProductsScreenReady(state::Store& store);
nlohmann::json productEditorView(const state::StoreState& state, const nlohmann::json& args);

}  // namespace kestro::stock
