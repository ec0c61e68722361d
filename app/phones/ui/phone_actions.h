// The store actions of the messages exchanged with the phones: the shop's pulse, the business
// profile a phone writes estimates from, and taking in an estimate the phone sent, with their
// rules and audit entries.
#pragma once

#include <string>

#include "app/state/module.h"
#include "app/state/state.h"

namespace kestro::phones {

void contributePhoneActions(state::ModuleBuilder& m);

// The profile text for the state's business, branch and products, without recording anything:
// what the relay round compares phones' stamps with before anything goes out. Throws "Till is
// not ready" without a business or branch.
std::string phoneProfileTextOf(const state::StoreState& st);

}  // namespace kestro::phones
