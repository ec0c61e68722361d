// The Expenses screen's view: the supplier invoice form worked out from what has been typed
// (each line's VAT at the rate of the invoice date, the printed VAT, the readout, the journal it
// would post and the invoice the save sends), the supplier's last account, the list of expenses
// with their reversal state, and the reverse, correct and edit-details forms with their
// messages. The page lays these out and sends the invoice back through `addExpenseInvoice` or
// `correctExpense`.
#pragma once

#include <cstddef>

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::stock {

// Rows of the list shown at once; the rest are paged to, newest first.
inline constexpr std::size_t EXPENSES_SHOWN = 100;

// args: {form: {date, reference, paidFrom, supplier {name, supplierId, details}, statedVat,
// lines [{accountCode, description, qty, price, amount, amountFromQtyPrice, carriesVat, job}],
// correcting {expenseId, reason}?}, reverse {expenseId, date, reason}?, edit {expenseId}?,
// done {kind, lines, date, datedToday, changes}?, from (the first row of the list's page, 0 the newest)?}.
nlohmann::json expensesScreenView(const state::StoreState& st, const nlohmann::json& args);

}  // namespace kestro::stock
