// The fiscal device and VAT: registering the device with the authority, signing and sending the receipts, the fiscal
// days, the VAT return and schedules, and the Fiscalisation, Tax Reports and Tax Setup screens.
//
// The module as the composition root lists it (app/modules); read-only, thread-safe.
#pragma once

#include <memory>

#include "app/fiscal/receipt_crypto.h"
#include "app/state/module.h"
#include "app/state/slots.h"

namespace kestro::fiscal {

// The till's unwrapped device key in the loaded context, imported once at context load; none
// without a usable key.
inline const state::Slot<std::shared_ptr<const SigningKey>> SIGNING_KEY{"signing key"};

const state::Module& fiscalModule();

}  // namespace kestro::fiscal
