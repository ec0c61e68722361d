// The owner's phone's view of the jobs: every live contract's figures, with the plant out on it,
// and the list of what needs attention (plant, money owed, cover, tax clearances, the site
// register and costs). Pure: the contracting and plant answers come in as read by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestro::phones {

// Signed, on site or at practical completion: a contract still being built or paid for.
bool liveContract(std::string_view status);

struct OwnerContract {
  nlohmann::json contract;    // {id, number, title, status}
  nlohmann::json detail;      // the contract's detail; null when it could not be read
  nlohmann::json costReport;  // its job cost report to date; null reads as no alerts
};

struct OwnerFiguresInput {
  std::string today;           // the shop's local day, "YYYY-MM-DD"
  nlohmann::json register_;    // the equipment register; null reads as no plant and no alerts
  nlohmann::json schedule;     // the contracts schedule as at today
  std::vector<OwnerContract> contracts;  // the live ones, in the contracts' own order
};

// {jobs, alerts}; a contract missing from the schedule, or without its detail, is left out.
nlohmann::json buildOwnerJobFigures(const OwnerFiguresInput& in);

}  // namespace kestro::phones
