// The till and counter sales: the cart, checkout, mobile money, voids, refunds and credit notes, shifts and their
// reports, reprints, and the Credit Notes, Invoice Copies, Mobile Money and Document Design screens.
//
// The module as the composition root lists it (app/modules); read-only, thread-safe.
#pragma once

#include <cstdint>

#include "app/sales/ui/mobile_money_actions.h"
#include "app/state/module.h"

namespace kestro::sales {

// How long after a counter's start the pending mobile-money payments are followed up.
inline constexpr std::int64_t MOBILE_FOLLOW_UP_DELAY_MS = 20000;

const state::Module& salesModule();
// The same with the mobile-money actions' clock and wait given (tests).
state::Module salesModuleWith(MobileMoneyActionOptions mobileMoney);

}  // namespace kestro::sales
