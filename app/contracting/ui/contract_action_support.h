// What the contracts' actions share: where an action works, the one way a change runs (one
// transaction; a refusal found after a write rolls the write back), the contract found only when
// it is the open business's, and the readers of dates and whole numbers as pages send them.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/contracting/contracts.h"
#include "app/data/database.h"
#include "app/state/store.h"

namespace kestro::contracting::contract_support {

inline constexpr const char* NO_BUSINESS = "No business is open.";
inline constexpr const char* CONTRACT_GONE = "That contract could no longer be found.";
inline constexpr const char* VARIATION_GONE = "That variation could no longer be found.";
inline constexpr const char* SUBCONTRACT_GONE = "That subcontract could no longer be found.";
inline constexpr const char* NO_MORE_VARIATIONS = "A contract at its final account takes no more variations.";

struct Scope {
  std::string businessId;
  std::optional<std::string> branchId;
  std::optional<std::string> staffId;
  std::string today;  // the shop's own date
};
// None without a database or an open business.
std::optional<Scope> scopeOf(state::Store& store);

// Thrown inside a change to roll back what it wrote and answer the sentence.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

nlohmann::json refusal(std::string sentence);
nlohmann::json done(nlohmann::json more = nlohmann::json::object());

// Runs the body in one transaction on the store's database; "No business is open." without one.
nlohmann::json writing(state::Store& store, const std::function<nlohmann::json(data::DbHandle&, const Scope&)>& body);

// The contract when it is the business's.
std::optional<Contract> ownContract(data::DbHandle& db, const std::string& businessId, const std::string& id);
// A certificate of the contract stands valued, its revenue taken and waiting to be certified.
bool certificateValued(data::DbHandle& db, const std::string& contractId);

// A date field: absent, null or empty is none; a calendar date is itself; anything else is bad.
struct DateField {
  bool bad = false;
  OptText date;
};
DateField dateField(const nlohmann::json& object, const char* key);
DateField dateValue(const nlohmann::json& value);
// A text field trimmed; empty as none.
OptText textField(const nlohmann::json& object, const char* key);

}  // namespace kestro::contracting::contract_support
