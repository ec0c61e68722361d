// The Glance's store actions: `glance` reads every input the person may see through the same
// functions and actions as the screens they link to, and answers the figures with the screen's
// texts; `glanceLayout` and `saveGlanceLayout` keep the person's arrangement of the cards. The
// Glance itself writes nothing.
#include "app/shell/actions_glance.h"

#include <iostream>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/ledger_sums.h"
#include "app/books/data_checks.h"
#include "app/books/daily_export.h"
#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/receipt_time.h"
#include "app/shell/back_office.h"
#include "app/shell/glance_inputs.h"
#include "app/shell/glance_layout.h"
#include "app/shell/glance_screen.h"
#include "app/data/permissions.h"
#include "app/books/gross_profit.h"
#include "app/payroll/ui/income_tax_store.h"
#include "app/payroll/ui/returns_actions.h"
#include "app/state/glance_alerts.h"
#include "app/stock/stock_layers.h"
#include "base/clock.h"
#include "base/json_args.h"

namespace kestro::shell {

using nlohmann::json;

namespace {

// The store's own source: the screens' functions over the open business's services, and the
// store's actions where a screen reads through one.
class StoreGlanceSource final : public GlanceSource {
 public:
  // Requires a state with an open database context and a loaded business, which glanceAction
  // checks before building one. The initialisers run in the order the fields are declared, so st_
  // must stay ahead of db_ and business_, which are both read through it; moving either above st_
  // would dereference an empty pointer.
  StoreGlanceSource(state::Store& store, std::shared_ptr<const state::StoreState> st)
      : store_(store),
        st_(std::move(st)),
        db_(st_->ctx->db()),
        repos_(db_),
        accounting_(db_),
        fiscal_(db_, fiscal::clockOf(db_.clock())),
        stock_(db_),
        business_(*st_->loaded().business) {}

  // The day is built whole first and cut back only when upTo is given, so a full day and a part
  // day are summed by the same function and stay comparable. With no branch open the name passed
  // on is empty.
  TakingsSummary daySales(const std::string& date, const std::optional<std::string>& upTo) override {
    const std::string branch = st_->loaded().branch ? st_->loaded().branch->name : "";
    books::DailyExportInput day = books::dailyExportInputFor(db_, business_, branch, date);
    if (upTo) day = salesUpToSameTime(std::move(day), *upTo);
    return takingsSummary(day);
  }
  std::vector<data::DayTakings> takingsByDay(const std::string& from, const std::string& to) override {
    return repos_.takingsByDay(business_.id, from, to);
  }
  std::vector<books::BalanceRow> balances(const std::optional<std::string>& from, const std::string& to) override {
    return accounting_.balances(business_.id, from, to);
  }
  std::vector<books::LedgerLine> moneyEntries(const std::string& from, const std::string& to) override {
    return books::moneyByEntry(db_, business_.id, from, to);
  }
  std::vector<books::LedgerLine> ledgerByDay(const std::string& code, const std::string& to) override {
    return books::ledgerByDay(db_, business_.id, code, to);
  }
  std::vector<books::GrossProfitInputLine> productLines(const std::string& from, const std::string& to) override {
    return books::grossProfitLinesFor(db_, business_.id, from, to);
  }
  // Reads the ageing through the store's action. An answer that is not an object is thrown as a
  // failure, because returning zero buckets would look like a business with nothing outstanding.
  AgeingInput ageing(const std::string& which, const std::string& asAt) override {
    const json r = store_.call("ageParties", json::array({which, asAt}));
    if (!r.is_object()) throw std::runtime_error("no ageing");
    AgeingInput out;
    for (const auto& b : r["report"]["bucketsMinor"]) out.bucketsMinor.push_back(b.get<std::int64_t>());
    out.totalMinor = r["report"]["totalMinor"].get<std::int64_t>();
    out.agrees = r["agrees"].get<bool>();
    out.differenceMinor = r["differenceMinor"].get<std::int64_t>();
    return out;
  }
  // Adds up the credits on account 1100 whose entry came from a receipt; other credits are passed
  // over, and debits are not subtracted. Receipt credits of 500 and 300 beside a credit of 200
  // from another source give 800.
  std::int64_t receivedOnAccount(const std::string& from, const std::string& to) override {
    std::int64_t sum = 0;
    for (const auto& l : accounting_.ledgerFor(business_.id, "1100", from, to)) {
      if (l.source == "receipt") sum += l.credit;
    }
    return sum;
  }
  // Counts the statement lines of account 1010 that have no match row. One match row is enough to
  // take a line out of the count, whatever it covers, and several rows for the same line change
  // nothing further.
  std::int64_t bankLinesToReconcile() override {
    const auto row = db_.queryOne(
        "SELECT COUNT(*) AS n FROM bank_statement_line l JOIN bank_statement s ON s.id = l.statement_id "
        "WHERE s.business_id = ?1 AND s.account_code = '1010' "
        "AND NOT EXISTS (SELECT 1 FROM bank_match m WHERE m.statement_line_id = l.id)",
        {business_.id});
    return row ? row->integer("n") : 0;
  }
  std::vector<ReturnDueInput> returnsDue(const std::string& today) override {
    std::vector<ReturnDueInput> out;
    // A field missing from a return becomes empty text, so an incomplete return still reaches the
    // list instead of stopping the whole read.
    for (const auto& r : payroll::returnsDue(store_, today)) {
      out.push_back({r.value("head", ""), r.value("fileBy", ""), r.value("state", "")});
    }
    return out;
  }
  // Here null is an ordinary answer and becomes an empty optional; storeRead treats the same null
  // as a failure and throws.
  std::optional<json> kitchenToday() override {
    json k = store_.call("kitchenToday");
    if (k.is_null()) return std::nullopt;
    return k;
  }
  std::optional<json> storeRead(const std::string& action, const json& args) override {
    json r = store_.call(action, args);
    // Null means the action could not work for this business: a failure, never "nothing to show".
    if (r.is_null()) throw std::runtime_error("no answer");
    return r;
  }
  std::optional<json> vatCard() override {
    json v = store_.call("vatGlance");
    if (v.is_null()) return std::nullopt;
    return v;
  }
  // Without a tax business there is no schedule to show. The tax year is taken from the first four
  // characters of the date, so today must be in year-first form: "2025-03-01" gives 2025, and text
  // that does not start with a number makes std::stoi throw.
  std::optional<payroll::QpdSchedule> qpdSchedule(const std::string& today) override {
    const auto business = payroll::taxBusinessOf(*st_);
    if (!business) return std::nullopt;
    return payroll::workTaxComputation(db_, *business, std::stoi(today.substr(0, 4)), business->baseCurrency, today)
        .schedule;
  }
  // Call this only with a till open, since the till is dereferenced straight away; accessOf
  // reports whether there is one.
  std::optional<FiscalInput> fiscal() override {
    const auto& till = st_->loaded().till->till;
    FiscalInput f;
    f.days = fiscal_.listDays(till.id, 30);
    const auto q = fiscal_.queueSummary(till.id);
    f.pending = q.pending;
    f.lastReceiptAt = q.lastReceiptDate;
    f.maxHours = till.taxpayerDayMaxHrs;
    f.notifyHours = till.taxpayerDayNotifyHrs;
    return f;
  }
  std::optional<StockReconciliationInput> stockReconciliation() override {
    const json r = store_.call("stockReconciliation");
    if (!r.is_object()) return std::nullopt;
    return StockReconciliationInput{r["shelvesMinor"].get<std::int64_t>(), r["differenceMinor"].get<std::int64_t>()};
  }
  std::vector<StockLine> stockLines() override {
    std::vector<StockLine> out;
    const auto& loaded = st_->loaded();
    for (const auto& p : loaded.products) {
      if (!p.active) continue;
      auto on = loaded.inventory.find(p.id);
      // A product with no stock record is left out, not listed with a quantity of zero, so it
      // cannot pass for one that has run out.
      if (on == loaded.inventory.end()) continue;
      auto level = loaded.reorder.find(p.id);
      // A product without a reorder level gets 0. One with 4 on hand and no level is listed as 4
      // against 0.
      out.push_back({p.name, on->second, level == loaded.reorder.end() ? 0 : level->second});
    }
    return out;
  }
  // Only the batches that can fall within the Glance's 30 days of expiry are read, not every
  // batch on the shelves; a day to spare covers the clock's tick since the figures read it, and
  // they choose among these exactly.
  std::optional<std::vector<data::StockLayer>> layers() override {
    // The LL suffix matters: 31 days are 2,678,400,000 milliseconds, more than a 32-bit int can
    // hold. The branch is dereferenced here, so one must be open.
    return stock_.layersExpiringBy(st_->loaded().branch->id, data::localDate(store_.clock().now() + 31 * 86'400'000LL));
  }
  SetupInput setup() override {
    const auto& loaded = st_->loaded();
    SetupInput s;
    if (loaded.till) s.fiscalDeviceId = loaded.till->till.fiscalDeviceId;
    for (const auto& p : loaded.products) s.activeProducts += p.active ? 1 : 0;
    s.vatRegistered = business_.vatRegistered;
    s.vatCategory = business_.vatCategory;
    // Opening stock typed on a product posts an opening entry of its own (with the product as its
    // source id); only the Opening Balances screen's entries, its journal and the amounts it
    // listed per customer or supplier, say the owner brought the books in.
    s.hasOpening = db_.queryOne("SELECT 1 AS x FROM journal_entry WHERE business_id = ?1 AND source = 'opening' "
                                "AND (source_id IS NULL OR substr(source_id, 1, 9) IN ('customer:', 'supplier:')) "
                                "LIMIT 1",
                                {business_.id})
                       .has_value();
    s.backupOn = backup().enabled;
    s.activeStaff = static_cast<std::int64_t>(loaded.staff.size());
    return s;
  }
  // Combines two independent records: the schedule row, for automatic backups, and the audit log,
  // for those logged under the action 'backup'. A business without a schedule row keeps the
  // defaults of BackupInput but can still have a last manual time.
  BackupInput backup() override {
    BackupInput b;
    if (const auto row = db_.queryOne(
            "SELECT enabled, last_run_at, last_error FROM backup_schedule WHERE business_id = ?1", {business_.id})) {
      b.enabled = row->integer("enabled") != 0;
      b.lastRunAt = row->optText("last_run_at");
      b.lastError = row->optText("last_error");
    }
    // MAX without GROUP BY returns one row even when nothing matches, with a null time, so it is
    // optText and not the test on the row that tells "never backed up" apart. An entry with no
    // outcome counts as done.
    if (const auto row = db_.queryOne(
            "SELECT MAX(at) AS at FROM audit_log WHERE business_id = ?1 AND action = 'backup' "
            "AND (outcome IS NULL OR outcome = 'done')",
            {business_.id})) {
      b.lastManualAt = row->optText("at");
    }
    return b;
  }
  std::vector<books::BrokenSignOff> brokenSignOffs() override { return books::brokenSignOffs(db_, business_.id); }
  // Counts the checks whose state is anything but "ok", so a state added later is counted as a
  // finding until this line is told otherwise. Without an open branch the checks run with no
  // branch id.
  std::optional<std::int64_t> healthFindings() override {
    std::optional<std::string> branchId;
    if (st_->loaded().branch) branchId = st_->loaded().branch->id;
    std::int64_t notOk = 0;
    for (const books::DataCheck& c : books::runDataChecks(db_, business_.id, branchId)) {
      notOk += c.state != "ok" ? 1 : 0;
    }
    return notOk;
  }

 private:
  state::Store& store_;
  // Held for as long as the source lives: business_ refers into this state and db_ into its
  // context, so letting go of it early could leave both dangling.
  std::shared_ptr<const state::StoreState> st_;
  data::DbHandle& db_;
  data::CoreRepository repos_;
  books::AccountingService accounting_;
  fiscal::FiscalService fiscal_;
  stock::StockLayerService stock_;
  const data::Business& business_;
};

// The values are matched to the fields of GlanceAccess by position. They are all bools, so a
// swapped pair would still compile and would grant the wrong cards. The restaurant, contracting
// and estimates flags are set afterwards by glanceAction.
GlanceAccess accessOf(const state::StoreState& st) {
  const auto& p = st.currentStaff;
  return {data::hasPermission(p, "seeAllTakings"), data::hasPermission(p, "financialReports"), data::hasPermission(p, "accounting"),
          data::hasPermission(p, "payroll"),       data::hasPermission(p, "settings"),         data::hasPermission(p, "stock"),
          data::hasPermission(p, "fiscal"),        st.loaded().till.has_value(),          st.loaded().branch.has_value()};
}

// The screens the person may open from the Glance, by id, with their labels.
std::map<std::string, std::string, std::less<>> openableScreens(const state::StoreState& st) {
  const auto& business = st.loaded().business;
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& s : visibleScreens(st.catalogue().screens(business ? &*business : nullptr), st.currentStaff, st.isDesk())) {
    // A screen has to pass both tests: visible to this person on this machine, and among those the
    // Glance links to. If an id came twice, emplace would keep the first label.
    if (std::find(GLANCE_LINKED_SCREENS.begin(), GLANCE_LINKED_SCREENS.end(), s.id) != GLANCE_LINKED_SCREENS.end()) {
      out.emplace(std::string(s.id), std::string(s.label));
    }
  }
  return out;
}

}  // namespace

// Gathers the inputs the person may see, adds the modules' alerts, builds the figures from them
// and finally derives the screen from those figures.
json glanceAction(state::Store& store, const json& a) {
  const auto st = store.state();
  if (!st->ctx || !st->loaded().business || !st->currentStaff) return nullptr;
  const data::Business& business = *st->loaded().business;
  // The clock is read once, and today, nowMs and readAtMs all come from that reading. Separate
  // readings could fall on either side of midnight and put the date and the time on different
  // days.
  const std::int64_t now = store.clock().now();
  GlanceInputs in;
  in.today = data::localDate(now);
  in.nowMs = now;
  in.currency = business.baseCurrency;
  in.options = glanceOptionsFrom(args::at(a, 0));
  in.vatRegistered = business.vatRegistered;
  in.vatCategory = business.vatCategory;
  StoreGlanceSource source(store, st);
  GlanceAccess access = accessOf(*st);
  access.restaurant = business.restaurant.value_or(false);
  access.contracting = business.contracting.value_or(false);
  access.estimates = data::hasPermission(st->currentStaff, "estimates");
  gatherGlanceInputs(source, access, in, std::cerr);
  for (const state::GlanceAlerts* offered : store.catalogue().extensions(state::GLANCE_ALERTS)) {
    // A module whose alerts cannot be read says so among them, never as a list with nothing in it.
    try {
      // The module's whole list is returned before the loop starts, so a read that throws adds no
      // alerts, only the module's name to unread. Inside the loop `a` is an alert and hides the
      // action's arguments.
      for (auto& a : offered->read(store)) {
        in.moduleAttention.push_back({std::move(a.id), std::move(a.severity), std::move(a.tab), std::move(a.title),
                                      std::move(a.detail)});
      }
    } catch (const std::exception&) {
      std::cerr << "Glance: could not read " << offered->name << ".\n";
      in.unread.push_back(offered->name);
    }
  }
  json figures = buildGlance(in);
  // Set before glanceScreen is called below, because that function is handed these figures and
  // could not otherwise see what went unread.
  figures["unread"] = in.unread;

  GlanceScreenInput screen;
  screen.personName = st->currentStaff->name;
  screen.readAtMs = now;
  screen.openable = openableScreens(*st);
  const json& extra = args::at(a, 1);
  // The new sale option needs the page to say it came from the till, and a machine that is not a
  // desk. A missing or non-object second argument counts as not from the till.
  screen.newSale = extra.is_object() && extra.value("fromTill", false) && !st->isDesk();
  try {
    // A layout that cannot be read costs the person only their arrangement: the standard one takes
    // its place and the figures are still answered.
    screen.layout = readGlanceLayout(st->ctx->db(), st->currentStaff->id);
  } catch (const std::exception&) {
    std::cerr << "Glance: could not read the layout.\n";
    screen.layout = standardGlanceLayout();
  }
  figures["screen"] = glanceScreen(figures, screen);
  return figures;
}

// With nobody logged in this answers the standard layout, where saving answers null. A failed read
// is not caught here, so it reaches the caller, unlike in glanceAction.
json glanceLayoutAction(state::Store& store, const json&) {
  const auto st = store.state();
  if (!st->ctx || !st->currentStaff) return toJson(standardGlanceLayout());
  return toJson(readGlanceLayout(st->ctx->db(), st->currentStaff->id));
}

json saveGlanceLayoutAction(state::Store& store, const json& a) {
  const auto st = store.state();
  if (!st->ctx || !st->currentStaff) return nullptr;
  // The answer is what writeGlanceLayout returns, not the argument echoed back, so the page should
  // take its arrangement from the answer.
  return toJson(writeGlanceLayout(st->ctx->db(), st->currentStaff->id, args::at(a, 0),
                                  base::toIsoInstant(store.clock().now())));
}

// Depends on its arguments alone and saves nothing; an edit is kept only once saveGlanceLayout is
// called with it.
json glanceLayoutEditorView(const state::StoreState&, const json& args) { return glanceLayoutEditor(args); }

}  // namespace kestro::shell
