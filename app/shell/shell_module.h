// The shell and housekeeping: the role choice and set-up, business settings and banking details, users, the audit
// trail, backups and their schedule, Data Health, kiosk mode and the Glance.
//
// The module as the composition root lists it (app/modules); read-only, thread-safe.
#pragma once

#include "app/state/module.h"

namespace kestro::shell {

const state::Module& shellModule();

}  // namespace kestro::shell
