// Where the Glance's figures come from: one small interface with a read per input, and the
// gathering that asks each read on its own under the person's permissions.
//
// A read that throws is named on stderr (which input; never a figure or the error's text, which
// may hold one) and left out, so one failing screen's figures never stop the rest. Gathering
// writes nothing. A source may be asked from any thread the caller owns; the store's source reads
// through the store's services.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/glance_figures.h"

namespace kestro::shell {

class GlanceSource {
 public:
  virtual ~GlanceSource() = default;
  virtual TakingsSummary daySales(const std::string& date, const std::optional<std::string>& upTo) = 0;
  virtual std::vector<data::DayTakings> takingsByDay(const std::string& from, const std::string& to) = 0;
  virtual std::vector<books::BalanceRow> balances(const std::optional<std::string>& from, const std::string& to) = 0;
  // The entries dated within [from, to] whose lines on cash, bank or mobile money (1000, 1010,
  // 1020) do not come to 0, each with that net as its debit (in) or credit (out).
  virtual std::vector<books::LedgerLine> moneyEntries(const std::string& from, const std::string& to) = 0;
  // One account's lines up to `to` summed a day (date, debit and credit only): all that the
  // oldest unpaid date of a liability needs, without reading each of years of lines.
  virtual std::vector<books::LedgerLine> ledgerByDay(const std::string& code, const std::string& to) = 0;
  virtual std::vector<books::GrossProfitInputLine> productLines(const std::string& from, const std::string& to) = 0;
  virtual AgeingInput ageing(const std::string& which, const std::string& asAt) = 0;  // "debtors", "creditors"
  virtual std::int64_t receivedOnAccount(const std::string& from, const std::string& to) = 0;
  virtual std::int64_t bankLinesToReconcile() = 0;
  virtual std::vector<ReturnDueInput> returnsDue(const std::string& today) = 0;
  virtual std::optional<nlohmann::json> vatCard() = 0;
  // The provisional tax schedule of today's year; none without a business to work it for.
  virtual std::optional<payroll::QpdSchedule> qpdSchedule(const std::string& today) = 0;
  virtual std::optional<FiscalInput> fiscal() = 0;
  virtual std::optional<StockReconciliationInput> stockReconciliation() = 0;
  virtual std::vector<StockLine> stockLines() = 0;
  virtual std::optional<std::vector<data::StockLayer>> layers() = 0;
  virtual SetupInput setup() = 0;
  virtual BackupInput backup() = 0;
  // The number of data checks not "ok"; none while the checks are not part of this build.
  virtual std::optional<std::int64_t> healthFindings() = 0;
  // The signed-off bank reconciliations that entries posted since have reached back into.
  virtual std::vector<books::BrokenSignOff> brokenSignOffs() { return {}; }
  // Today's kitchen figures (`kitchenToday`), none where no kitchen module answers.
  virtual std::optional<nlohmann::json> kitchenToday() { return std::nullopt; }
  // What a read-only store action answers (the plant and contract screens' own), none where no
  // such source is at hand; throws when the action cannot answer.
  virtual std::optional<nlohmann::json> storeRead(const std::string& action, const nlohmann::json& args) {
    (void)action;
    (void)args;
    return std::nullopt;
  }
};

// What the person may see and where the Glance is read.
struct GlanceAccess {
  bool seeAllTakings = false;
  bool financialReports = false;
  bool accounting = false;
  bool payroll = false;
  bool settings = false;
  bool stock = false;
  bool fiscal = false;
  bool hasTill = false;
  bool hasBranch = false;
  bool restaurant = false;  // the business's restaurant switch
  bool contracting = false;  // the business's contracting switch
  bool estimates = false;
};

// Runs one read; when it throws, writes "Glance: could not read <input>." to `log` and answers false.
bool gatherGlanceInput(std::string_view input, const std::function<void()>& read, std::ostream& log);

// Fills `in` (whose today, now, currency, options and VAT fields are set) from the source.
void gatherGlanceInputs(GlanceSource& source, const GlanceAccess& access, GlanceInputs& in, std::ostream& log);

}  // namespace kestro::shell
