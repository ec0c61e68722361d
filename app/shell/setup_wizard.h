// The set-up wizard's decisions: the four steps, when each is complete, what the fields keep of
// what is typed, and the answers built from them for `runSetup`.
//
// The page holds what the person has typed (a `SetupDraft`) and shows what `setupWizardView`
// answers for it; nothing about the steps is decided in the page. Pure functions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/shell/setup.h"

namespace kestro::shell {

inline constexpr std::array<std::string_view, 4> SETUP_STEPS = {"Business", "Tax & Pricing", "Industry",
                                                                 "Owner Login"};
inline constexpr std::string_view PINS_DO_NOT_MATCH = "PINs do not match";
inline constexpr std::string_view DEFAULT_BRANCH_NAME = "Main Branch";

// The wizard's fields as typed, with their defaults.
struct SetupDraft {
  int step = 1;  // 1 to 4
  std::string businessName;
  std::string tradingName;
  std::string branchName = std::string(DEFAULT_BRANCH_NAME);
  std::string address;
  std::string phone;
  std::string email;
  std::string baseCurrency = "USD";
  bool vatRegistered = true;
  std::string vatNumber;
  bool pricesIncludeVat = true;
  std::string industry = "general_retail";
  std::string costingMethod = "fifo";
  bool loadSamples = true;
  std::string ownerName;
  std::string ownerPin;
  std::string confirmPin;
};

// The draft from the page's JSON: absent or mistyped fields keep their defaults, the step is
// held to 1..4, and the two PINs keep only their digits, at most 6.
SetupDraft setupDraftFromJson(const nlohmann::json& json);
nlohmann::json toJson(const SetupDraft& draft);

// Every character but the digits dropped, and at most `maxDigits` of them kept.
std::string pinDigits(std::string_view typed, std::size_t maxDigits = 6);

// What typed so far stops step 1..4 (a name too long, a control character, a VAT number the
// parties' check refuses), or none.
std::optional<std::string> setupStepProblem(const SetupDraft& draft, int step);
// Whether step 1..4 is complete (an out-of-range step never is): its fields filled and no
// `setupStepProblem`.
bool setupStepComplete(const SetupDraft& draft, int step);

// The draft as the store keeps it between page loads until set-up runs: everything typed but
// the two PINs, which are never handed back to a fresh page.
nlohmann::json keptSetupDraft(const SetupDraft& draft);

// A field the person changed (or none). Choosing an industry selects FEFO for a pharmacy and FIFO
// for any other; the person may change the costing method afterwards. A step asked for behind
// an incomplete one becomes that incomplete step.
SetupDraft applySetupChange(SetupDraft draft, std::string_view changedField);

// What `runSetup` is given: names, address and branch trimmed; trading name, phone and email
// trimmed or none when blank; the VAT number trimmed while registered, else none; "Till 1".
SetupAnswers answersFromDraft(const SetupDraft& draft);

// The wizard as the page draws it: the draft as kept, the step bar, which buttons are offered
// and enabled, the messages, and the lists to choose from.
nlohmann::json setupWizardView(const SetupDraft& draft);

}  // namespace kestro::shell
