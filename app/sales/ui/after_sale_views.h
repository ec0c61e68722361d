// The view queries of what follows a sale at the till: the Void, Refund and Debit note dialogs,
// the Reports & Export dialog, and the sentence for a file the page saved.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/sales/ui/checkout_actions.h"

namespace kestro::sales {

// "view.voidDialog", "view.refundDialog", "view.debitNoteDialog" (correction_dialogs.h);
// "view.reportsExport" (reports_export.h); "view.savedMessage" {result, what} → {message}.
std::vector<std::pair<std::string, ViewQuery>> afterSaleViewQueries();

}  // namespace kestro::sales
