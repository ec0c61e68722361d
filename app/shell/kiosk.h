// The Kiosk Mode screen ("kiosk"): whether the host can keep this machine on the till, asked of
// the host's kiosk_status each time the screen is drawn, and the note that says where that is
// done instead. Without a host (the browser preview) kiosk mode is not available. Thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/fiscal/wrapped_secret.h"
#include "app/shell/back_office.h"

namespace kestro::shell {

// Kiosk mode is available only for an answer that is not empty and not "unsupported" once its
// blanks are trimmed; a failing command counts as not available.
bool kioskAvailable(const fiscal::HostInvoke& host);
nlohmann::json kioskView(const fiscal::HostInvoke& host);
void registerKioskScreen(ScreenViews& views, fiscal::HostInvoke host);

}  // namespace kestro::shell
