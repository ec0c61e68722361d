/*
 * Wraps one state-built view to add a print page when it holds a Z report, and registers the other
 * view's builder unchanged.
 */
#include "app/shell/fiscal_screens.h"

#include <nlohmann/json.hpp>

#include "app/counter/documents.h"
#include "app/state/fiscal_screens.h"

namespace kestro::shell {

using nlohmann::json;

void registerFiscalScreens(ScreenViews& views) {
  views.add("fiscal", [](const state::StoreState& st, const json& args) {
    json view = state::fiscalScreenView(st, args);
    if (view["zReport"].is_object()) {
      const auto& b = st.loaded().business;
      // With no business loaded, the page is laid out 80 mm wide.
      view["zReport"]["printPage"] =
          counter::receiptPrintHtml(view["zReport"]["blockHtml"].get<std::string>(), b ? b->receiptWidthMm : 80);
    }
    return view;
  });
  views.add("taxsetup", state::taxSetupView);
}

}  // namespace kestro::shell
