// Desk mode: on a machine whose role is "desk" the store holds no database. Every store action
// but the desk's own few is checked by the desk's gate and then sent to the counter through the
// desk client; the service proxies (`operations`) are sent too; the state is filled from the
// counter's answers. The desk's own actions (login, logout, the reloads, looking for counters,
// pairing, reconnecting, forgetting the counter, checking for changes) run here.
//
// One desk mode per store, held by the store's own desk actions, so it lives as long as the
// store. Thread-safe: calls may be in flight at once; the change marks only ever rise.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/desk/desk_client.h"

namespace kestro::state {
class Store;
}

namespace kestro::desk {

// The actions after which a desk does not reload its context.
bool isReadOnlyAtDesk(std::string_view action);

// The store's `enterDeskMode` hook over `transport` (none: outside the installed application,
// where the desk stays unpaired).
std::function<void(state::Store&)> deskModeEntry(std::shared_ptr<DeskTransport> transport,
                                                 DeskClientOptions clientOptions = {});

}  // namespace kestro::desk
