// The panels of the Tax Reports screen that other modules draw (the income tax panel): each
// module offers its panel under the name the screen's view switch sends, and the screen hands
// that view to it. Read-only once the modules are gathered.
#pragma once

#include <string_view>

#include "app/state/module.h"

namespace kestro::fiscal {

struct TaxReportsPanel {
  std::string_view view;  // the screen's "view" argument that shows it
  state::View draw;
};

inline const state::Extension<TaxReportsPanel> TAX_REPORTS_PANELS{"tax reports panels"};

}  // namespace kestro::fiscal
