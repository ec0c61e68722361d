// The yard's month-end reads: how much of its time each item was out and earning, and what is
// overdue back, written off or due a service. Both only read, over every movement of the
// business; where an item is, is worked out from the notes as the register does.
//
// Times on the notes are the shop's wall clock to the minute ("YYYY-MM-DDTHH:MM"), so every
// instant here is counted on that one scale: a date is its midnight, and "now" is the shop's
// clock read the same way, never the UTC instant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"
#include "app/plant/equipment.h"

namespace kestro::plant {

struct PlantUseRow {
  Equipment equipment;
  // Hours in tenths: out anywhere but repair, of that on hire to a customer and on our own sites,
  // in for repair, and what was left to use once repair is taken off.
  std::int64_t outTenths = 0;
  std::int64_t hireTenths = 0;
  std::int64_t siteTenths = 0;
  std::int64_t repairTenths = 0;
  std::int64_t availableTenths = 0;
  OptInt usedBp;  // none when nothing was available
  std::int64_t hireEarnedMinor = 0;
  std::int64_t internalMinor = 0;
  std::int64_t costMinor = 0;
};

struct PlantUtilisation {
  std::string from;
  std::string to;
  std::vector<PlantUseRow> rows;  // by fleet number
};

// The items' use from `from` to `to` (both "YYYY-MM-DD", both included) up to `nowMinute`, the
// shop's clock as "YYYY-MM-DDTHH:MM". None when a date is not a calendar date.
std::optional<PlantUtilisation> plantUtilisation(data::DbHandle& db, const std::string& businessId,
                                                 const std::string& from, const std::string& to,
                                                 const std::string& nowMinute);

struct OverdueBack {
  std::string fleetNo;
  std::string name;
  std::string number;
  std::string destination;
  std::string dueBackOn;
  std::int64_t daysLate = 0;
  std::int64_t qty = 0;
};

struct LostItem {
  std::string fleetNo;
  std::string name;
  OptText number;
  std::string date;
  std::int64_t qty = 0;
  OptText reason;
};

struct ServiceDue {
  std::string fleetNo;
  std::string name;
  std::string tone;
  std::string text;
  OptText lastServiceOn;
};

struct PlantExceptions {
  std::vector<OverdueBack> overdue;  // most late first
  std::vector<LostItem> lost;        // newest first
  std::vector<ServiceDue> maintenance;
};

// As at `today`, the shop's local date.
PlantExceptions plantExceptions(data::DbHandle& db, const std::string& businessId, const std::string& today);

}  // namespace kestro::plant
