// The data layer's start on the counter: open the shop's database, bring it to the current
// schema and repair what must hold before anybody works.
//
// Called once per start of the application on a counter (a desk has no database). The answer
// owns the database. Any failure of a step reaches the caller unchanged and nothing is kept; the
// next start repeats every step, and each repair is written so that running it again changes
// nothing further.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/database.h"
#include "app/data/speed_structures.h"

namespace kestro::state {

class Catalogue;

// The counter's database file in the application's data folder.
inline constexpr std::string_view DATABASE_FILE_NAME = "kestro-pos.db";

// Where this install works: the business, its first branch by name, and its till. An id is
// the empty text when there is no such row.
struct ExistingIds {
  std::string businessId;
  std::string branchId;
  std::string tillId;
};

struct OpenedDatabase {
  std::unique_ptr<data::QueuedDatabase> database;
  std::optional<ExistingIds> existing;  // none when no business has been set up yet
};

// The ids of an existing business. The till is chosen in a fixed order (one of the working
// branch first, then by id), so that the fiscal till cannot change from one start to the next.
ExistingIds existingIds(data::DbHandle& db, const std::string& businessId);

// In order: open the file (foreign keys on, WAL), migrate, run the modules' steps of that stage
// (`OpenStage::BeforeSpeedStructures`), make the speed structures it lacks (one that fails is
// logged and start-up goes on), read the business and its ids; when a business exists, the
// modules' steps of `WithBusiness` (the chart of accounts, the asset classes, the opening stock
// layers); then, whether or not there is a business, those of `Always` (the verification codes
// of fiscal receipts). These steps run as separate statements, not as one transaction.
// `fill` says whether a derived speed table that needs a full build is built in the call or left
// empty for a `data::SpeedBuilder` (speed_build.h); the store leaves it, so that the window shows
// at once on a large file.
OpenedDatabase openDatabase(const std::string& path, const Catalogue& catalogue,
                            data::QueuedDatabaseOptions options = {}, data::SpeedFill fill = data::SpeedFill::Now);

}  // namespace kestro::state
