// The Kiosk Mode screen ("kiosk"): whether the host can keep this machine on the till, asked of
// the host's kiosk_status each time the screen is drawn, and the note that says where that is
// done instead. Without a host (the browser preview) kiosk mode is not available. Thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/port/host_port.h"

namespace kestro::shell {

// Kiosk mode is available only for an answer that is not empty and not "unsupported" once its
// blanks are trimmed; a failing command counts as not available.
bool kioskAvailable(port::HostPort* host);
nlohmann::json kioskView(port::HostPort* host);

}  // namespace kestro::shell
