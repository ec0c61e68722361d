// The books and banking: the chart of accounts, journals, ledgers, bank reconciliation, fixed assets, exchange rates
// and revaluation, opening balances, the financial statements and the sales report.
//
// The module as the composition root lists it (app/modules); read-only, thread-safe.
#pragma once

#include "app/state/module.h"

namespace kestro::books {

const state::Module& booksModule();

}  // namespace kestro::books
