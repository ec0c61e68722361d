/*
 * Ties each dialog that follows a sale to a query name the page can ask for, and answers with JSON
 * made from the store's state and the page's arguments. The three correction dialogs share one
 * wrapper, which takes the database and the business id from the state and the rest from the
 * arguments.
 */
#include "app/sales/ui/after_sale_views.h"

#include <nlohmann/json.hpp>

#include "app/sales/ui/correction_dialogs.h"
#include "app/documents/print_helpers.h"
#include "app/sales/ui/reports_export.h"
#include "base/clock.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

using DialogView = json (*)(data::DbHandle&, const CorrectionDialogInput&);

ViewQuery dialogQuery(DialogView view) {
  return [view](const state::StoreState& s, const json& args) -> json {
    // The database handle comes from the context, so this must be tested before the view is
    // called.
    if (!s.ctx || !s.currentStaff) return json{{"blocked", "Till is not ready"}, {"canSubmit", false}};
    CorrectionDialogInput in = correctionDialogInput(args);
    in.businessId = s.businessId().value_or("");
    return view(s.ctx->db(), in);
  };
}

json savedMessageQuery(const state::StoreState&, const json& args) {
  // A missing result becomes a null value, which skips the reads below and leaves the SaveResult
  // at its defaults.
  const json& r = args.is_object() && args.contains("result") ? args["result"] : json();
  documents::SaveResult result;
  if (r.is_object()) {
    result.ok = r.value("ok", false);
    result.path = r.value("path", "");
    result.location = r.value("location", "");
    result.error = r.value("error", "");
  }
  const std::string what = args.is_object() ? args.value("what", "Export") : "Export";
  return json{{"message", documents::savedMessage(result, what.substr(0, 60))}};
}

}  // namespace

std::vector<std::pair<std::string, ViewQuery>> afterSaleViewQueries() {
  return {{"view.voidDialog", dialogQuery(voidDialogView)},
          {"view.refundDialog", dialogQuery(refundDialogView)},
          {"view.debitNoteDialog", dialogQuery(debitNoteDialogView)},
          {"view.reportsExport",
           [](const state::StoreState& s, const json& args) {
             return reportsExportView(s, args, base::systemClock().now());
           }},
          {"view.savedMessage", savedMessageQuery}};
}

}  // namespace kestro::sales
