// The till's timers on the store's clock: what each asks for and when, that they stop when the
// till is left, and that a failure keeps the figures already shown.
#include <gtest/gtest.h>

#include <atomic>

#include "app/sales/ui/till_session.h"
#include "tests/sales/ui/till_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class TillSessionTest : public TillTest {
 protected:
  // Doubles of the fiscal queue's actions, under their rules.
  void testActions(state::ModuleBuilder& m) override {
    using namespace state::rules;
    m.action({"fiscalQueue", counter(), read()}, [this](state::Store&, const json&) {
      ++queueReads;
      if (queueFails) throw std::runtime_error("database is locked");
      return json{{"pending", pending.load()}, {"rejected", 1}, {"lastReceiptDate", nullptr}, {"lastServerTime", nullptr}};
    });
    m.action({"submitFiscalQueue", counter(P("fiscal")), self("fiscal", "Receipts sent to ZIMRA")},
             [this](state::Store&, const json&) {
               ++submissions;
               pending = 0;
               return json(nullptr);
             });
    m.action({"vatThresholdPassed", counter(), read()}, [this](state::Store&, const json&) {
      ++thresholdReads;
      return json(true);
    });
  }

  void SetUp() override {
    TillTest::SetUp();
    store->setState([](state::StoreState& s) { s.shift = state::ShiftInStore{"shift", "2026-03-05T08:00:00Z", 0}; });
    session = std::make_unique<sales::TillSession>(*store, [this] { ++changes; });
  }
  void TearDown() override {
    session.reset();
    TillTest::TearDown();
  }
  void fiscalise() {
    withContext([](state::LoadedContext& c) {
      c.till->till.fiscalDeviceId = 321;
      c.till->till.deviceCertificate = "CERT";
    });
  }
  void at(std::int64_t seconds) {
    clock.set(start + seconds * 1000);
    session->runDue();
  }

  std::int64_t start = 0;
  std::atomic<int> queueReads{0}, submissions{0}, thresholdReads{0}, changes{0};
  std::atomic<std::int64_t> pending{2};
  std::atomic<bool> queueFails{false};
  std::unique_ptr<sales::TillSession> session;
};

TEST_F(TillSessionTest, StatusAtOnceThenEveryMinuteAndTheThresholdEveryHalfHour) {
  start = clock.now();
  session->observe(*store->state(), true);
  at(0);
  EXPECT_EQ(queueReads, 1);
  EXPECT_EQ(thresholdReads, 1);
  EXPECT_EQ(session->status().notSent, 3);
  EXPECT_EQ(session->status().vatThresholdPassed, true);
  EXPECT_GE(changes, 1);
  at(59);
  EXPECT_EQ(queueReads, 1);
  at(60);
  EXPECT_EQ(queueReads, 2);
  at(1800);
  EXPECT_EQ(thresholdReads, 2);
  EXPECT_EQ(submissions, 0);  // not a fiscalised till
}

TEST_F(TillSessionTest, AFailedReadKeepsTheFiguresShown) {
  start = clock.now();
  session->observe(*store->state(), true);
  at(0);
  queueFails = true;
  at(60);
  EXPECT_EQ(session->status().notSent, 3);
}

TEST_F(TillSessionTest, AFiscalisedTillSubmitsAfterAMinuteThenEveryTwo) {
  fiscalise();
  start = clock.now();
  session->observe(*store->state(), true);
  at(0);
  EXPECT_EQ(submissions, 0);
  at(60);
  EXPECT_EQ(submissions, 1);
  EXPECT_EQ(session->status().notSent, 1);  // read again after the run: the rejected one is left
  at(180);
  EXPECT_EQ(submissions, 1);  // nothing pending, nothing sent
  pending = 4;
  // The Receipt dialog puts the next run a full minute away.
  clock.set(start + 250 * 1000);
  session->handle("dialog", {{"name", "receipt"}});
  at(300);
  EXPECT_EQ(submissions, 1);
  at(310);
  EXPECT_EQ(submissions, 2);
}

TEST_F(TillSessionTest, LeavingTheTillStopsEveryTimer) {
  start = clock.now();
  session->observe(*store->state(), true);
  at(0);
  session->handle("shown", {{"shown", false}});  // the back office replaced it
  EXPECT_FALSE(session->nextDue().has_value());
  at(600);
  EXPECT_EQ(queueReads, 1);
  session->handle("shown", {{"shown", true}});
  at(601);
  EXPECT_EQ(queueReads, 2);
  session->observe(*store->state(), false);
  EXPECT_FALSE(session->nextDue().has_value());
}

TEST_F(TillSessionTest, TheTillLocksAfterTheMinutesWithoutActivity) {
  withContext([](state::LoadedContext& c) { c.business->autoLockMinutes = 5; });
  start = clock.now();
  session->observe(*store->state(), true);
  at(240);
  session->handle("activity", json::object());
  at(300);  // five minutes from the start, but a key was pressed at four
  EXPECT_TRUE(store->state()->currentStaff.has_value());
  at(539);
  EXPECT_TRUE(store->state()->currentStaff.has_value());
  at(540);
  EXPECT_FALSE(store->state()->currentStaff.has_value());
}

}  // namespace
}  // namespace kestro::testing
