// The store actions of the messages exchanged with the phones: the shop's pulse, the business
// profile a phone writes estimates from, and taking in an estimate the phone sent, with their
// rules and audit entries.
#pragma once

#include <string>

#include "app/phones/phone_profile.h"
#include "app/state/module.h"
#include "app/state/state.h"

namespace kestro::phones {

void contributePhoneActions(state::ModuleBuilder& m);

// The profile and its stamp for the state's business, branch and products, without recording
// anything: what the relay round compares phones' stamps with before anything goes out. Throws
// "Till is not ready" without a business or branch.
StampedPhoneProfile phoneProfileOf(const state::StoreState& st);

}  // namespace kestro::phones
