// The plant module on the kernel's subsystem fixture, with the calls its store tests share.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/plant/ui/plant_module.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {

class PlantStoreTest : public SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, plant::plantModule());
    return list;
  }
  nlohmann::json act(const std::string& action, nlohmann::json args) { return store->call(action, std::move(args)); }
  std::string addItem(nlohmann::json item) {
    const nlohmann::json r = act("saveEquipment", nlohmann::json::array({std::move(item)}));
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r.value("id", "");
  }
};

}  // namespace kestro::testing
