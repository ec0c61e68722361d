// The Glance's store actions and its layout editor's view. `glance` reads every input the
// person may see through the same functions and actions as the screens they link to, so its
// figures never differ from theirs; the Glance itself writes nothing but the person's layout.
// The bodies run in the store that calls them, on its thread; the view is a pure function.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/store.h"

namespace kestro::shell {

// glance(options, {fromTill}) → the figures and, under `screen`, what the Glance screen shows of
// them; null without a database, a business or a person.
nlohmann::json glanceAction(state::Store& store, const nlohmann::json& args);
// glanceLayout() → {order, hidden}: the person's, or the standard one.
nlohmann::json glanceLayoutAction(state::Store& store, const nlohmann::json& args);
// saveGlanceLayout(layout) → the layout as saved; nothing without a person.
nlohmann::json saveGlanceLayoutAction(state::Store& store, const nlohmann::json& args);

// The layout editor ("view.glanceLayoutEditor"): {layout, offered, op, card, standard} → the
// edited layout and its rows.
nlohmann::json glanceLayoutEditorView(const state::StoreState& state, const nlohmann::json& args);

}  // namespace kestro::shell
