// The counter's context answer as the desk's store holds it: the records back from their views
// (the counter sends what its pages see, never a PIN hash or the device's key). Pure functions.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state/state.h"

namespace kestro::desk {

data::Staff staffFromView(const nlohmann::json& view);
// The context answer's records; members it lacks stay empty.
state::LoadedContext contextFromAnswer(const nlohmann::json& answer);

}  // namespace kestro::desk
