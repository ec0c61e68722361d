// The data layer's start on the counter: open the shop's database, bring it to the current
// schema, build the services over it and repair what must hold before anybody works.
//
// Called once per start of the application on a counter (a desk has no database). The answer
// owns the database and the registry over it; the registry must not outlive the answer. Any
// failure of a step reaches the caller unchanged and nothing is kept; the next start repeats
// every step, and each repair is written so that running it again changes nothing further.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/database.h"
#include "app/state/services.h"

namespace kestro::state {

// The counter's database file in the application's data folder.
inline constexpr std::string_view DATABASE_FILE_NAME = "kestro-pos.db";

// Where this install works: the business, its first branch by name, and its till. An id is
// the empty text when there is no such row.
struct ExistingIds {
  std::string businessId;
  std::string branchId;
  std::string tillId;
};

struct OpenedServices {
  std::unique_ptr<data::QueuedDatabase> database;  // declared first: destroyed last
  std::unique_ptr<Services> services;
  std::optional<ExistingIds> existing;  // none when no business has been set up yet
};

// The ids of an existing business. The till is chosen in a fixed order (one of the working
// branch first, then by id), so that the fiscal till cannot change from one start to the next.
ExistingIds existingIds(Services& services, const std::string& businessId);

// In order: open the file (foreign keys on, WAL), migrate, make the speed structures it lacks
// (one that fails is logged and start-up goes on), build the services, read the
// business and its ids; when a business exists, make sure of its chart of accounts, its asset
// classes and the opening stock layers; then, whether or not there is a business, repair the
// verification codes of fiscal receipts (all of them once per database, then only those
// signed since). These steps run as separate statements, not as one
// transaction.
OpenedServices openServices(const std::string& path, data::QueuedDatabaseOptions options = {});

}  // namespace kestro::state
