// The hire statement a customer is handed: what their hire has run to so far, what each fiscal
// tax invoice charged, what is still to invoice and the deposit held. Not a tax invoice itself.
// A4, every text escaped. Pure.
#pragma once

#include <string>
#include <string_view>

#include "app/plant/hire_list.h"

namespace kestro::plant {

// `today` is the shop's day ("YYYY-MM-DD"); `currency` the business's base currency.
std::string hireStatementHtml(const HireEntry& e, std::string_view businessName, std::string_view currency,
                              const std::string& today);

}  // namespace kestro::plant
