// What a module adds to the Glance's list of what needs attention: each offering names itself
// (the name the Glance gives when its read fails) and reads its items for the person logged in.
// The Glance gathers them beside its own, so a module's alerts reach it without the shell
// knowing the module.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/state/module.h"

namespace kestro::state {

class Store;

struct GlanceAlert {
  std::string id;
  std::string severity;  // "urgent", "soon" or "info"
  std::string tab;       // the screen that deals with it
  std::string title;
  std::string detail;
};

struct GlanceAlerts {
  std::string name;
  // None when the person may not see them; throws when they cannot be read.
  std::function<std::vector<GlanceAlert>(Store& store)> read;
};

inline const Extension<GlanceAlerts> GLANCE_ALERTS{"glance alerts"};

}  // namespace kestro::state
