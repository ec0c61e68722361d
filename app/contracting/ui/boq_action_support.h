// What the bills of quantities' actions share: where an action works, the refusals they give,
// the bill found only when it is the open business's, the lock, and the checks of a line.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/contracting/boq_records.h"
#include "app/contracting/boq_service.h"
#include "app/data/database.h"
#include "app/state/state.h"

namespace kestro::contracting::boq_support {

inline constexpr const char* NO_BUSINESS = "No business is open.";
inline constexpr const char* NOT_FOUND = "That bill of quantities could no longer be found.";
inline constexpr const char* SWITCHED_OFF =
    "Contracting is switched off for this business. Switch it on in Business Settings.";
inline constexpr const char* BILL_GONE = "That bill could no longer be found.";
inline constexpr const char* LINE_GONE = "That line could no longer be found.";
inline constexpr const char* ITEM_GONE = "That item could no longer be found.";
inline constexpr const char* PRICE_GONE = "That price could no longer be found.";
inline constexpr const char* CUSTOMER_GONE = "That customer could not be found.";
inline constexpr const char* SECTION_NUMBER = "The section number is a whole number from 1.";

struct Scope {
  std::string businessId;
  OptText staffId;
};
// None without a registry or an open business.
std::optional<Scope> scopeOf(const state::StoreState& st);

nlohmann::json refusal(std::string sentence);
nlohmann::json done(nlohmann::json more = nlohmann::json::object());

// The bill of quantities when it is the business's; none otherwise.
std::optional<BoqHeader> ownBoq(data::DbHandle& db, const std::string& businessId, const std::string& id);
// "<number> is the bill of a signed contract and is locked. …" when it is, else none.
std::optional<std::string> lockProblem(const BoqHeader& header);
bool contractingOn(data::DbHandle& db, const std::string& businessId);
bool ownCustomer(data::DbHandle& db, const std::string& businessId, const std::string& customerId);
// A contract made from the bill stands (one not cancelled).
bool contractStands(data::DbHandle& db, const std::string& boqId);

// The line checks, on a line record as sent (its numbers as given): kind, quantity, rate,
// percentage, then the letter. The first that fails, else none.
std::optional<std::string> checkLine(const nlohmann::json& line);
// A value given that is not a whole number within [least, most].
bool notWholeWithin(const nlohmann::json& object, const char* key, std::int64_t least, std::int64_t most);

std::string trimmed(const std::string& s);
std::string upper(std::string s);
OptText trimmedOrNone(const OptText& s);
// The first n characters, counted as a person counts them.
std::string firstChars(const std::string& s, std::size_t n);

}  // namespace kestro::contracting::boq_support
