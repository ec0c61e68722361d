// The relay tests' fixture: a relay in process over a fresh database of the program's private
// cluster, skipped with a sentence where PostgreSQL 15 is not installed.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/needed_tools.h"
#include "tests/support/relay_service.h"

namespace kestro::relay_tests {

using nlohmann::json;
using Relay = kestro::testing::RelayUnderTest;

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRO_NEEDS_TOOL(testing::PgCluster::shared().available(), testing::PgCluster::shared().why());
    relay = std::make_unique<Relay>(limits());
  }
  virtual relay::RelayLimits limits() const { return testing::unlimitedRates(); }

  std::unique_ptr<Relay> relay;
};

}  // namespace kestro::relay_tests
