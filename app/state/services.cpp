#include "app/state/services.h"

#include <chrono>

#include "app/data/instants.h"

namespace kestro::state {

namespace {

// The fiscal service reads the same clock as the data layer, so one clock set in a test (or a
// corrected one at run time) moves every service together.
fiscal::TimePoint dataLayerNow() {
  return fiscal::TimePoint(std::chrono::milliseconds(data::currentClock().now()));
}

}  // namespace

Services::Services(data::DbHandle& handle)
    : db(handle), repos(handle), accounting(handle), bankRec(handle), ledgers(handle), stock(handle), fiscal(handle, dataLayerNow),
      tax(handle), jobs(handle), payroll(handle), returns(handle),
      estimates(handle), projects(handle) {}

std::unique_ptr<Services> createServices(data::DbHandle& handle) {
  return std::make_unique<Services>(handle);
}

}  // namespace kestro::state
