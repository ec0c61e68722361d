/*
 * Fills a GlanceInputs from a GlanceSource, asking only for what the access flags allow. Each read
 * goes through gatherGlanceInput, which turns any exception into a log line and a false, so later
 * reads still run. The local gather adds the failed input's name to in.unread, while the kitchen
 * read sets a flag of its own. The caller must set in.today, in.nowMs, in.options and
 * in.vatRegistered first, because the ranges and some of the conditions are worked from them.
 */
#include "app/shell/glance_inputs.h"

#include "base/clock.h"

namespace kestro::shell {

// Catches everything, including exceptions not derived from std::exception, so nothing thrown
// inside `read` reaches the caller. The false answer is the caller's only sign that the field was
// not filled.
bool gatherGlanceInput(std::string_view input, const std::function<void()>& read, std::ostream& log) {
  try {
    read();
    return true;
  } catch (...) {
    // The error's own text may carry an amount or a name, so only the input is named.
    log << "Glance: could not read " << input << ".\n";
    return false;
  }
}

void gatherGlanceInputs(GlanceSource& src, const GlanceAccess& a, GlanceInputs& in, std::ostream& log) {
  // Either permission opens the balances, money lines and product profit; the narrower reads
  // further down test the single flags again.
  const bool v = a.financialReports || a.accounting;
  const std::string& today = in.today;
  auto gather = [&](std::string_view name, const std::function<void()>& read) {
    if (!gatherGlanceInput(name, read, log)) in.unread.emplace_back(name);
  };

  if (a.seeAllTakings) {
    gather("today's sales", [&] {
      // Today's sales run to now, so last week's same weekday is cut off at the same moment, seven
      // days of 86,400,000 ms earlier. Both are read before either is stored, so a failure in the
      // second leaves neither and no half comparison is shown.
      TakingsSummary now = src.daySales(today, std::nullopt);
      TakingsSummary then = src.daySales(daysBefore(today, 7), base::toIsoInstant(in.nowMs - 7 * 86'400'000LL));
      in.todaySales = std::move(now);
      in.lastWeekSales = std::move(then);
    });
    gather("daily takings", [&] {
      // Today is one of the days counted: with takingsDays at 7 the range starts 6 days back.
      in.takingsByDay = src.takingsByDay(daysBefore(today, in.options.takingsDays - 1), today);
    });
  }
  if (v) {
    const GlancePeriodRange pl = glancePeriodRange(in.options.pl, today);
    gather("profit and loss balances", [&] {
      auto now = src.balances(pl.from, pl.to);
      auto prior = src.balances(pl.priorFrom, pl.priorTo);
      in.plBalances = std::move(now);
      in.plPrior = std::move(prior);
    });
    // With both cards on the same period the second pair of reads would repeat the first, so it is
    // skipped and the expenses fields stay as they were.
    if (in.options.expenses != in.options.pl) {
      const GlancePeriodRange ex = glancePeriodRange(in.options.expenses, today);
      gather("expenses balances", [&] {
        auto now = src.balances(ex.from, ex.to);
        auto prior = src.balances(ex.priorFrom, ex.priorTo);
        in.expensesBalances = std::move(now);
        in.expensesPrior = std::move(prior);
      });
    }
    // No start date, so these balances run from the beginning of the books up to today.
    gather("cumulative balances", [&] { in.cumulative = src.balances(std::nullopt, today); });
    gather("money lines", [&] {
      std::vector<MoneyLine> lines;
      // 47 days back and today make 48 dates. Only four fields of each ledger line are kept, and
      // the list is stored once it is complete.
      for (auto& l : src.moneyEntries(daysBefore(today, 47), today)) {
        lines.push_back({std::move(l.entry_id), std::move(l.date), l.debit, l.credit});
      }
      in.moneyLines = std::move(lines);
    });
    gather("product gross profit", [&] {
      in.productLines = src.productLines(daysBefore(today, in.options.productsDays - 1), today);
    });
  }
  if (v || a.payroll) {
    for (const char* code : {"2300", "2310", "2320"}) {
      // One gather per account, so a failing ledger is named by its code and the others are still
      // read. The right side of the assignment runs first, so a read that throws adds no entry
      // under its code.
      gather(std::string("ledger ") + code, [&] { in.liabilityLedgers[code] = src.ledgerByDay(code, today); });
    }
    gather("returns due", [&] { in.returns = src.returnsDue(today); });
  }
  // These two ledgers need more than payroll access, and are skipped for a business not registered
  // for VAT.
  if (v && in.vatRegistered) {
    for (const char* code : {"2100", "1300"}) {
      gather(std::string("ledger ") + code, [&] { in.liabilityLedgers[code] = src.ledgerByDay(code, today); });
    }
  }
  if (a.accounting) {
    gather("customer ageing", [&] { in.debtors = src.ageing("debtors", today); });
    gather("supplier ageing", [&] { in.creditors = src.ageing("creditors", today); });
    gather("received on account", [&] { in.receivedOnAccount = src.receivedOnAccount(daysBefore(today, 29), today); });
    gather("bank lines to reconcile", [&] { in.bankToReconcile = src.bankLinesToReconcile(); });
  }
  if (a.financialReports) gather("provisional tax schedule", [&] { in.qpd = src.qpdSchedule(today); });
  if (v || a.settings) gather("VAT card", [&] { in.vat = src.vatCard(); });
  if (a.fiscal && a.hasTill) gather("fiscal days", [&] { in.fiscal = src.fiscal(); });
  if (a.accounting) gather("bank sign-offs", [&] { in.brokenSignOffs = src.brokenSignOffs(); });
  if (a.stock) {
    gather("stock reconciliation", [&] { in.stockReconciliation = src.stockReconciliation(); });
    gather("stock lines", [&] { in.stockLines = src.stockLines(); });
    if (a.hasBranch) gather("stock layers", [&] { in.layers = src.layers(); });
  }
  if (a.restaurant && (a.financialReports || a.stock)) {
    // Calls gatherGlanceInput directly: a failure is still logged but goes into kitchenFailed, not
    // into in.unread.
    in.kitchenFailed = !gatherGlanceInput("kitchen figures", [&] { in.kitchen = src.kitchenToday(); }, log);
  }
  if (a.contracting && (a.stock || a.estimates || a.accounting)) {
    // A storeRead that answers nothing does not throw, so it is not counted as unread; only an
    // action that fails is.
    gather("equipment register", [&] { in.equipmentRegister = src.storeRead("equipmentRegister", nlohmann::json::array()); });
    if (a.accounting || a.stock) {
      gather("hire list", [&] { in.hireList = src.storeRead("hireList", nlohmann::json::array()); });
    }
    if (a.estimates || a.accounting) {
      gather("job-cost alerts", [&] { in.jobCostAlerts = src.storeRead("jobCostAlerts", nlohmann::json::array()); });
    }
    const GlancePeriodRange month = glancePeriodRange("month", today);
    gather("plant utilisation", [&] {
      in.plantUtilisation = src.storeRead("plantUtilisation", nlohmann::json::array({month.from, month.to}));
    });
    gather("plant exceptions", [&] { in.plantExceptions = src.storeRead("plantExceptions", nlohmann::json::array()); });
    // Set whatever became of the reads above: it says that the person is due the card, not that
    // its figures arrived.
    in.plantCard = true;
  }
  // Tested apart from the plant block because the groups differ: financial reports alone opens the
  // contracts schedule, and stock alone opens only the plant reads.
  if (a.contracting && (a.estimates || a.accounting || a.financialReports)) {
    gather("contracts schedule", [&] {
      in.contractsSchedule = src.storeRead("contractsSchedule", nlohmann::json::array({today}));
    });
    in.contractsCard = true;
  }
  if (a.settings) {
    gather("set-up checklist", [&] { in.setup = src.setup(); });
    gather("backup state", [&] { in.backup = src.backup(); });
    gather("data health", [&] { in.healthFindings = src.healthFindings(); });
  }
}

}  // namespace kestro::shell
