// Setting up a new shop: the costing methods, the answers of the set-up wizard, and the one
// operation that turns them into the first business with its books, branch, till and owner, with
// the samples of its industry's template (app/stock/industries.h) when asked.
//
// `setUpBusiness` and `loadSampleProducts` write on the database handle they are given and run
// as one transaction each (a savepoint inside the caller's): a failure leaves nothing of theirs
// behind. The tables are constants; everything here is thread-safe apart from the database,
// which serialises itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/shell/shell_error.h"
#include "app/data/database.h"
#include "app/state/open_database.h"

namespace kestro::shell {

// Sample stock of these industries is tracked by expiry date.
bool tracksExpiry(std::string_view industry);
// The costing method the wizard selects when an industry is chosen: FEFO for a pharmacy, FIFO
// for every other.
std::string_view costingMethodForIndustry(std::string_view industry);

struct CostingMethodChoice {
  std::string_view id;
  std::string_view label;
  std::string_view description;
};
inline constexpr std::array<CostingMethodChoice, 3> COSTING_METHODS = {{
    {"fifo", "FIFO", "First in, first out. Oldest stock is sold first."},
    {"wac", "Weighted Average", "Every unit costed at the average cost of stock on hand."},
    {"fefo", "FEFO (expiry)", "First expiry, first out. For pharmacy and perishables."},
}};
bool isCostingMethod(std::string_view id);

// The till a set-up makes when the answers name none.
inline constexpr std::string_view FIRST_TILL_LABEL = "Till 1";
inline constexpr std::string_view BRANCH_TIME_ZONE = "Africa/Harare";

// The argument of `runSetup`. Texts are used as given (the wizard trims them); the optional
// ones are none when blank.
struct SetupAnswers {
  std::string businessName;
  std::optional<std::string> tradingName;
  std::string address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::string baseCurrency = "USD";
  bool vatRegistered = false;
  std::optional<std::string> vatNumber;
  bool pricesIncludeVat = true;
  std::string industry = "general_retail";
  std::string costingMethod = "fifo";
  std::string branchName;
  std::string tillLabel = std::string(FIRST_TILL_LABEL);
  std::string ownerName;
  std::string ownerPin;
  bool loadSamples = false;
};

// The answers from the JSON the page sends (camelCase keys; null or absent optional texts are
// none). Throws SetupError "The set-up answers could not be read." for anything malformed.
SetupAnswers setupAnswersFromJson(const nlohmann::json& json);

// The answers as the page sends them back to `runSetup`.
nlohmann::json toJson(const SetupAnswers& answers);

// A set-up refused or failed; `what()` is the sentence for the user.
class SetupError : public ShellError {
 public:
  using ShellError::ShellError;
};

inline constexpr std::string_view ALREADY_SET_UP = "A business is already set up on this machine.";
inline constexpr std::string_view OWNER_PIN_DIGITS = "The owner's PIN must be 4 to 6 digits.";

// The longest business, trading, branch or owner name, in characters.
inline constexpr std::size_t MAX_SETUP_NAME_CHARS = 120;

// The first reason the answers cannot make a business, or none. The same rules as the wizard's
// steps, kept here so that no caller can skip them: besides what each step needs, names of at
// most MAX_SETUP_NAME_CHARS characters, no control characters in any text, and a VAT number
// that passes the parties' own check (`checkVatNumber`).
std::optional<std::string> setupProblem(const SetupAnswers& answers);
// The parts of it the wizard shows while a step is typed (none for a blank field: the step's
// "complete" rule speaks for those).
std::optional<std::string> businessStepProblem(std::string_view businessName, std::string_view tradingName,
                                               std::string_view branchName, std::string_view address,
                                               std::string_view phone, std::string_view email);
std::optional<std::string> vatNumberProblem(bool registered, std::string_view vatNumber);
std::optional<std::string> ownerNameProblem(std::string_view ownerName);

struct SetupIds {
  std::string businessId;
  std::string branchId;
  std::string tillId;
};

// In one transaction: the business, its chart of accounts and asset classes, the branch in
// "Africa/Harare", the till, the owner (their PIN hashed), and with `loadSamples` the
// industry's samples. Refuses (SetupError, nothing written) answers that `setupProblem`
// rejects and a database that already holds a business, so a retry after a failure or a
// second call can never make a second business.
SetupIds setUpBusiness(data::DbHandle& db, const SetupAnswers& answers);

// In one transaction: for each sample of the industry's template (`stock::industryById`) whose SKU the
// business does not already have, the product (expiry tracked for a pharmacy or a grocery), its
// inventory in the branch, and an "opening" stock layer at cost when its quantity is above 0,
// with the journal that takes it into the books (`stock::postOpeningStock`). Answers how many
// products were inserted; loading twice inserts nothing new.
int loadSampleProducts(data::DbHandle& db, const std::string& businessId, const std::string& branchId,
                       std::string_view industry);

using state::existingIds;
using state::ExistingIds;

}  // namespace kestro::shell
