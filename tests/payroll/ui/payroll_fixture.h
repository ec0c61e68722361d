// The counter's store of the subsystem fixture with the payroll's actions registered and the
// owner logged in; helpers to add employees and to post runs as the payroll screen does.
#pragma once

#include <string>

#include "app/payroll/ui/payroll_module.h"
#include "app/payroll/payroll_service.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {

class PayrollTest : public SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, payroll::payrollModule());
    return list;
  }

  payroll::PayrollService& payroll() { return payrollService; }

  std::string addEmployee(const std::string& name, std::int64_t basic, const std::string& frequency = "monthly",
                          bool nssaExempt = false) {
    payroll::Employee e;
    e.name = name;
    e.basicMinor = basic;
    e.payFrequency = frequency;
    e.nssaExempt = nssaExempt;
    e.engagedOn = "2020-01-01";
    return payroll().saveEmployee("biz", e, "owner");
  }

  static nlohmann::json line(const std::string& employeeId, nlohmann::json extra = nlohmann::json::object()) {
    return {{"employeeId", employeeId}, {"extra", std::move(extra)}};
  }

  nlohmann::json preview(const std::string& start, const std::string& end, const nlohmann::json& lines,
                         const std::string& frequency = "monthly") {
    return store->call("previewPayroll", nlohmann::json::array({start, end, lines, frequency}));
  }
  nlohmann::json post(const std::string& start, const std::string& end, const nlohmann::json& lines,
                      const std::string& frequency = "monthly") {
    return store->call("postPayrollRun", nlohmann::json::array({start, end, lines, frequency}));
  }
  // The error of a refused post; "" when it posted.
  std::string postRefusal(const std::string& start, const std::string& end, const nlohmann::json& lines,
                          const std::string& frequency = "monthly") {
    const nlohmann::json r = post(start, end, lines, frequency);
    return r.value("ok", false) ? "" : r.value("error", "(no error)");
  }

  payroll::PayrollService payrollService{t.db()};
};

}  // namespace kestro::testing
