// Registers the Fiscalisation ("fiscal") and Tax Setup ("taxsetup") screens' views, which the
// store's fiscal reads build (app/state/fiscal_screens.h); the Z report gets its receipt-width
// print page here, where the counter's document helpers are at hand.
#pragma once

#include "app/shell/back_office.h"

namespace kestro::shell {

void registerFiscalScreens(ScreenViews& views);

}  // namespace kestro::shell
