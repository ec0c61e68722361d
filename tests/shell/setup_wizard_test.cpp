/*
 * Checks the set-up wizard's rules without a database or a screen. A draft holds what has been
 * typed so far: setupStepComplete judges one step of it, applySetupChange settles it after an
 * edit, and setupWizardView turns it into JSON with the buttons and, when step 4 is complete, the
 * answers. Steps are numbered from 1 in the draft but from 0 in the view's list.
 */
#include "app/shell/setup_wizard.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestro::shell {
namespace {

using nlohmann::json;

TEST(SetupWizard, StepsCompleteByTheirRules) {
  struct Case {
    const char* what;
    int step;
    void (*edit)(SetupDraft&);
    bool complete;
  };
  // Rows build on a new draft's defaults: a branch name and an industry are filled in and VAT
  // registration is on. That is why step 3 passes untouched and step 2 fails until a number is
  // given.
  const Case cases[] = {
      {"empty first step", 1, [](SetupDraft&) {}, false},
      {"names and address", 1, [](SetupDraft& d) { d.businessName = "Zvomuya"; d.address = "Gweru"; }, true},
      {"a blank branch", 1,
       [](SetupDraft& d) { d.businessName = "Zvomuya"; d.address = "Gweru"; d.branchName = "  "; }, false},
      {"an address of spaces", 1, [](SetupDraft& d) { d.businessName = "Zvomuya"; d.address = " \t "; }, false},
      {"registered without a number", 2, [](SetupDraft&) {}, false},
      {"registered with a number", 2, [](SetupDraft& d) { d.vatNumber = "220123456"; }, true},
      {"not registered", 2, [](SetupDraft& d) { d.vatRegistered = false; }, true},
      {"industry", 3, [](SetupDraft&) {}, true},
      {"owner with matching PINs", 4,
       [](SetupDraft& d) { d.ownerName = "Tendai"; d.ownerPin = d.confirmPin = "1234"; }, true},
      {"three digits", 4, [](SetupDraft& d) { d.ownerName = "Tendai"; d.ownerPin = d.confirmPin = "123"; }, false},
      {"PINs differ", 4,
       [](SetupDraft& d) { d.ownerName = "Tendai"; d.ownerPin = "1234"; d.confirmPin = "1235"; }, false},
      {"no owner name", 4, [](SetupDraft& d) { d.ownerPin = d.confirmPin = "1234"; }, false},
  };
  for (const Case& c : cases) {
    SetupDraft d;
    c.edit(d);
    EXPECT_EQ(setupStepComplete(d, c.step), c.complete) << c.what;
  }
}

TEST(SetupWizard, ViewOffersTheButtonsOfEachStep) {
  SetupDraft d;
  json v = setupWizardView(d);
  EXPECT_EQ(v["steps"][0]["state"], "current");
  EXPECT_EQ(v["steps"][1]["label"], "Tax & Pricing");
  EXPECT_FALSE(v["showBack"]);
  EXPECT_TRUE(v["showNext"]);
  EXPECT_FALSE(v["nextEnabled"]);
  EXPECT_EQ(v["draft"]["branchName"], "Main Branch");
  EXPECT_EQ(v["industries"].size(), 9u);
  EXPECT_EQ(v["costingMethods"][1]["label"], "Weighted Average");

  // Set directly, because the view shows the step it is given; holding a draft back at an
  // unfinished step is the work of applySetupChange.
  d.step = 4;
  d.ownerName = "Tendai";
  d.ownerPin = "1234";
  d.confirmPin = "12";
  v = setupWizardView(d);
  EXPECT_EQ(v["steps"][2]["state"], "done");
  EXPECT_TRUE(v["showBack"]);
  EXPECT_FALSE(v["showNext"]);
  EXPECT_TRUE(v["showCreate"]);
  EXPECT_FALSE(v["createEnabled"]);
  EXPECT_TRUE(v["answers"].is_null());
  EXPECT_EQ(v["pinMismatch"], "PINs do not match");
  d.confirmPin = "1234";
  v = setupWizardView(d);
  EXPECT_TRUE(v["createEnabled"]);
  EXPECT_TRUE(v["pinMismatch"].is_null());
  // The answers in the view must survive the trip through JSON, PIN included.
  EXPECT_EQ(setupAnswersFromJson(v["answers"]).ownerPin, "1234");
  EXPECT_EQ(v["answers"]["tillLabel"], "Till 1");
  d.confirmPin = "";
  EXPECT_TRUE(setupWizardView(d)["pinMismatch"].is_null());  // only while both are filled
}

TEST(SetupWizard, ChoosingAnIndustrySetsTheCostingMethod) {
  SetupDraft d;
  d.industry = "pharmacy";
  // The second argument names the field just edited, and "industry" is what brings in the matching
  // costing method.
  d = applySetupChange(d, "industry");
  EXPECT_EQ(d.costingMethod, "fefo");
  d.costingMethod = "wac";
  d = applySetupChange(d, "costingMethod");  // the person's own choice stands
  EXPECT_EQ(d.costingMethod, "wac");
  d.industry = "grocery";
  // A new industry replaces even a method chosen by hand: wac becomes fifo.
  d = applySetupChange(d, "industry");
  EXPECT_EQ(d.costingMethod, "fifo");
}

TEST(SetupWizard, NoStepIsReachedPastAnIncompleteOne) {
  SetupDraft d;
  d.businessName = "Zvomuya";
  d.address = "Gweru";
  d.step = 4;  // step 2 lacks the VAT number
  EXPECT_EQ(applySetupChange(d, "").step, 2);
  d.vatNumber = "220123456";
  // applySetupChange returns a changed copy, so d still asks for step 4. That step has no owner
  // yet, but only the steps before it can hold it back.
  EXPECT_EQ(applySetupChange(d, "").step, 4);
  d.address = "";
  EXPECT_EQ(applySetupChange(d, "").step, 1);
}

TEST(SetupWizard, PinFieldsKeepOnlyDigitsAndAtMostSix) {
  EXPECT_EQ(pinDigits("12a3-4"), "1234");
  EXPECT_EQ(pinDigits("1234567"), "123456");
  // Letters go before the cut to six: the first PIN has seven digits and keeps 987654, where
  // cutting first would leave 987. Step 9 is brought down to 4, and an unknown currency or
  // industry falls back to the default.
  const SetupDraft d = setupDraftFromJson({{"ownerPin", "9x8y7z6w5v4u3"}, {"confirmPin", "98 76"}, {"step", 9},
                                           {"baseCurrency", "GBP"}, {"industry", "??"}});
  EXPECT_EQ(d.ownerPin, "987654");
  EXPECT_EQ(d.confirmPin, "9876");
  EXPECT_EQ(d.step, 4);
  EXPECT_EQ(d.baseCurrency, "USD");
  EXPECT_EQ(d.industry, "general_retail");
}

}  // namespace
}  // namespace kestro::shell
