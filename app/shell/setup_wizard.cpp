/*
 * Decides what the set-up wizard shows and when a step may be left, working only from the
 * SetupDraft it is handed. setupDraftFromJson reads the page's JSON leniently, applySetupChange
 * settles what an edit brings with it, and setupWizardView turns the draft into what the page
 * draws. setupStepProblem judges text already typed, and setupStepComplete adds that the required
 * fields are filled; the step guard and the buttons both rest on the latter. answersFromDraft
 * makes the cleaned answers, which the view hands out only when the last step is complete.
 */
#include "app/shell/setup_wizard.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/data/money.h"
#include "app/stock/industries.h"
#include "base/text.h"

namespace kestro::shell {

namespace {

using nlohmann::json;

// Turns spaces alone into none, so a blank optional field is not passed on as an empty text.
std::optional<std::string> trimmedOrNone(std::string_view text) {
  std::string t = base::trimmed(text);
  if (t.empty()) return std::nullopt;
  return t;
}

// Leaves the target untouched when the key is absent or not a string, so the draft's default
// survives. A half-filled draft must load, where setupAnswersFromJson would throw.
void readText(const json& j, const char* key, std::string& into) {
  if (j.contains(key) && j.at(key).is_string()) into = j.at(key).get<std::string>();
}

void readBool(const json& j, const char* key, bool& into) {
  if (j.contains(key) && j.at(key).is_boolean()) into = j.at(key).get<bool>();
}

}  // namespace

// Keeps the first digits and drops the rest: "12a34-5678" becomes "123456" with the default limit.
std::string pinDigits(std::string_view typed, std::size_t maxDigits) {
  std::string digits;
  for (char c : typed) {
    if (c >= '0' && c <= '9' && digits.size() < maxDigits) digits.push_back(c);
  }
  return digits;
}

SetupDraft setupDraftFromJson(const json& j) {
  SetupDraft d;
  // Anything but an object, null included, gives a fresh draft at step 1.
  if (!j.is_object()) return d;
  // A step of 0 becomes 1 and 9 becomes 4. A fraction such as 2.5 is not an integer in JSON, so
  // the default step stays.
  if (j.contains("step") && j.at("step").is_number_integer()) d.step = std::clamp(j.at("step").get<int>(), 1, 4);
  readText(j, "businessName", d.businessName);
  readText(j, "tradingName", d.tradingName);
  readText(j, "branchName", d.branchName);
  readText(j, "address", d.address);
  readText(j, "phone", d.phone);
  readText(j, "email", d.email);
  readText(j, "baseCurrency", d.baseCurrency);
  if (!data::isCurrency(d.baseCurrency)) d.baseCurrency = "USD";
  readBool(j, "vatRegistered", d.vatRegistered);
  readText(j, "vatNumber", d.vatNumber);
  readBool(j, "pricesIncludeVat", d.pricesIncludeVat);
  readText(j, "industry", d.industry);
  // Stores the id of the template the lookup returned, so the draft names an industry that has a
  // template.
  d.industry = std::string(stock::industryById(d.industry).id);
  readText(j, "costingMethod", d.costingMethod);
  if (!isCostingMethod(d.costingMethod)) d.costingMethod = "fifo";
  readBool(j, "loadSamples", d.loadSamples);
  readText(j, "ownerName", d.ownerName);
  readText(j, "ownerPin", d.ownerPin);
  readText(j, "confirmPin", d.confirmPin);
  // Filtered here so that later code can count on digits only and at most six of them, and need
  // test just the lower limit.
  d.ownerPin = pinDigits(d.ownerPin);
  d.confirmPin = pinDigits(d.confirmPin);
  return d;
}

// The keys are the ones setupDraftFromJson reads. A field added to one and not the other would
// fall back to its default on the next round trip.
json toJson(const SetupDraft& d) {
  return {{"step", d.step},
          {"businessName", d.businessName},
          {"tradingName", d.tradingName},
          {"branchName", d.branchName},
          {"address", d.address},
          {"phone", d.phone},
          {"email", d.email},
          {"baseCurrency", d.baseCurrency},
          {"vatRegistered", d.vatRegistered},
          {"vatNumber", d.vatNumber},
          {"pricesIncludeVat", d.pricesIncludeVat},
          {"industry", d.industry},
          {"costingMethod", d.costingMethod},
          {"loadSamples", d.loadSamples},
          {"ownerName", d.ownerName},
          {"ownerPin", d.ownerPin},
          {"confirmPin", d.confirmPin}};
}

// Step 3 falls to the default: it has only choices, and the reader already holds those to known
// values. Blank fields raise no problem here; setupStepComplete deals with them.
std::optional<std::string> setupStepProblem(const SetupDraft& d, int step) {
  switch (step) {
    case 1: return businessStepProblem(d.businessName, d.tradingName, d.branchName, d.address, d.phone, d.email);
    case 2: return vatNumberProblem(d.vatRegistered, d.vatNumber);
    case 4: return ownerNameProblem(d.ownerName);
    default: return std::nullopt;
  }
}

bool setupStepComplete(const SetupDraft& d, int step) {
  // Tested first, so a filled field that cannot be accepted keeps the step incomplete.
  if (setupStepProblem(d, step)) return false;
  switch (step) {
    case 1:
      return !base::trim(d.businessName).empty() && !base::trim(d.branchName).empty() &&
             !base::trim(d.address).empty();
    case 2: return !d.vatRegistered || !base::trim(d.vatNumber).empty();
    case 3: return true;
    // Four digits is the only length tested, since pinDigits has cut the PIN at six. "123" twice
    // is incomplete, "1234" twice is complete.
    case 4: return !base::trim(d.ownerName).empty() && d.ownerPin.size() >= 4 && d.ownerPin == d.confirmPin;
    default: return false;
  }
}

// Works on a copy, so the caller's draft keeps its PINs. Their keys stay in the JSON as empty
// strings, which leaves step 4 incomplete until both are typed again.
json keptSetupDraft(const SetupDraft& draft) {
  SetupDraft kept = draft;
  kept.ownerPin.clear();
  kept.confirmPin.clear();
  return toJson(kept);
}

SetupDraft applySetupChange(SetupDraft draft, std::string_view changedField) {
  // Runs only when the industry itself changed; otherwise any later edit would overwrite a costing
  // method the person had picked.
  if (changedField == "industry") draft.costingMethod = std::string(costingMethodForIndustry(draft.industry));
  // A step is reached only through the ones before it: a page cannot skip an incomplete step.
  for (int step = 1; step < draft.step; ++step) {
    // Only steps below the requested one are tested, so going back is free. With step 4 asked for
    // and a registered business lacking its VAT number, step 1 passes, step 2 fails and the draft
    // lands on 2.
    if (!setupStepComplete(draft, step)) {
      draft.step = step;
      break;
    }
  }
  return draft;
}

// Does no checking of its own; setUpBusiness tests the result again. The confirmation PIN has done
// its work by now and is left out.
SetupAnswers answersFromDraft(const SetupDraft& d) {
  SetupAnswers a;
  a.businessName = base::trimmed(d.businessName);
  a.tradingName = trimmedOrNone(d.tradingName);
  a.address = base::trimmed(d.address);
  a.phone = trimmedOrNone(d.phone);
  a.email = trimmedOrNone(d.email);
  a.baseCurrency = d.baseCurrency;
  a.vatRegistered = d.vatRegistered;
  // Switching registration off after typing a number must not keep the number.
  a.vatNumber = d.vatRegistered ? std::optional<std::string>(base::trimmed(d.vatNumber)) : std::nullopt;
  a.pricesIncludeVat = d.pricesIncludeVat;
  a.industry = d.industry;
  a.costingMethod = d.costingMethod;
  a.branchName = base::trimmed(d.branchName);
  a.tillLabel = std::string(FIRST_TILL_LABEL);
  a.ownerName = base::trimmed(d.ownerName);
  a.ownerPin = d.ownerPin;
  a.loadSamples = d.loadSamples;
  return a;
}

json setupWizardView(const SetupDraft& d) {
  json steps = json::array();
  for (int i = 1; i <= static_cast<int>(SETUP_STEPS.size()); ++i) {
    const char* state = i < d.step ? "done" : i == d.step ? "current" : "todo";
    steps.push_back({{"number", i}, {"label", SETUP_STEPS[static_cast<std::size_t>(i - 1)]}, {"state", state}});
  }
  json industriesJson = json::array();
  for (const stock::IndustryTemplate& t : stock::industries()) {
    industriesJson.push_back({{"id", t.id}, {"label", t.label}, {"blurb", t.blurb}, {"chosen", t.id == d.industry}});
  }
  json methods = json::array();
  for (const CostingMethodChoice& m : COSTING_METHODS) {
    methods.push_back(
        {{"id", m.id}, {"label", m.label}, {"description", m.description}, {"chosen", m.id == d.costingMethod}});
  }
  json currencies = json::array();
  for (std::string_view c : data::CURRENCIES) currencies.push_back(c);

  // Kept apart from the problem below because a step can be incomplete with nothing wrong: a blank
  // required field disables the button without a message.
  const bool complete = setupStepComplete(d, d.step);
  const std::optional<std::string> problem = setupStepProblem(d, d.step);
  const bool last = d.step == static_cast<int>(SETUP_STEPS.size());
  // Silent until both fields hold something, so the message does not appear before the
  // confirmation is begun.
  const bool mismatch = !d.ownerPin.empty() && !d.confirmPin.empty() && d.ownerPin != d.confirmPin;
  // Carries the full draft, PINs included, unlike keptSetupDraft. At most one of nextEnabled and
  // createEnabled is true, since they split on whether this is the last step.
  return {{"draft", toJson(d)},
          {"steps", steps},
          {"stepComplete", complete},
          {"showBack", d.step > 1},
          {"showNext", !last},
          {"nextEnabled", !last && complete},
          {"showCreate", last},
          {"createEnabled", last && complete},
          {"createLabel", "Create business & start"},
          {"creatingLabel", "Setting up…"},
          {"showVatNumber", d.vatRegistered},
          {"pinMismatch", mismatch ? json(PINS_DO_NOT_MATCH) : json(nullptr)},
          // What stops the step, once something has been typed that cannot be kept.
          {"stepProblem", problem ? json(*problem) : json(nullptr)},
          {"currencies", currencies},
          {"industries", industriesJson},
          {"costingMethods", methods},
          // What "Create business & start" sends, once the last step is complete.
          {"answers", last && complete ? toJson(answersFromDraft(d)) : json(nullptr)}};
}

}  // namespace kestro::shell
