// The Glance's store actions: `glance` reads every input the person may see through the same
// functions and actions as the screens they link to, and answers the figures with the screen's
// texts; `glanceLayout` and `saveGlanceLayout` keep the person's arrangement of the cards. The
// Glance itself writes nothing.
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/books/ledger_sums.h"
#include "app/books/data_checks.h"
#include "app/books/daily_export.h"
#include "app/data/dates.h"
#include "app/data/instants.h"
#include "app/shell/back_office.h"
#include "app/shell/glance_inputs.h"
#include "app/shell/glance_layout.h"
#include "app/shell/glance_screen.h"
#include "app/state/action_args.h"
#include "app/state/income_tax_store.h"
#include "app/state/permissions.h"
#include "app/state/statements_figures.h"
#include "app/state/subsystem_actions.h"

namespace kestro::state {

using nlohmann::json;

namespace {

// The store's own source: the screens' functions over the open business's services, and the
// store's actions where a screen reads through one.
class StoreGlanceSource final : public shell::GlanceSource {
 public:
  // Dereferences the context and the business with no check, so a source may be built only after
  // both are known to exist, as glance does first.
  StoreGlanceSource(Store& store, std::shared_ptr<const StoreState> st)
      : store_(store), st_(std::move(st)), svc_(st_->ctx->svc()), business_(*st_->loaded().business) {}

  shell::TakingsSummary daySales(const std::string& date, const std::optional<std::string>& upTo) override {
    const std::string branch = st_->loaded().branch ? st_->loaded().branch->name : "";
    books::DailyExportInput day = books::dailyExportInputFor(svc_.db, business_, branch, date);
    // With a cut-off time the day's input is trimmed before it is summed, so part days and whole
    // days go through the same takingsSummary.
    if (upTo) day = shell::salesUpToSameTime(std::move(day), *upTo);
    return shell::takingsSummary(day);
  }
  std::vector<data::DayTakings> takingsByDay(const std::string& from, const std::string& to) override {
    return svc_.repos.takingsByDay(business_.id, from, to);
  }
  std::vector<books::BalanceRow> balances(const std::optional<std::string>& from, const std::string& to) override {
    return svc_.accounting.balances(business_.id, from, to);
  }
  std::vector<books::LedgerLine> moneyEntries(const std::string& from, const std::string& to) override {
    return books::ledgersByEntry(svc_.db, business_.id, {"1000", "1010", "1020"}, from, to);
  }
  std::vector<books::LedgerLine> ledgerByDay(const std::string& code, const std::string& to) override {
    return books::ledgerByDay(svc_.db, business_.id, code, to);
  }
  std::vector<books::GrossProfitInputLine> productLines(const std::string& from, const std::string& to) override {
    return grossProfitLinesFor(svc_.db, business_.id, from, to);
  }
  shell::AgeingInput ageing(const std::string& which, const std::string& asAt) override {
    const json r = store_.call("ageParties", json::array({which, asAt}));
    // Throwing keeps a missing report apart from a real one whose total is zero.
    if (!r.is_object()) throw std::runtime_error("no ageing");
    shell::AgeingInput out;
    for (const auto& b : r["report"]["bucketsMinor"]) out.bucketsMinor.push_back(b.get<std::int64_t>());
    out.totalMinor = r["report"]["totalMinor"].get<std::int64_t>();
    out.agrees = r["agrees"].get<bool>();
    out.differenceMinor = r["differenceMinor"].get<std::int64_t>();
    return out;
  }
  std::int64_t receivedOnAccount(const std::string& from, const std::string& to) override {
    std::int64_t sum = 0;
    for (const auto& l : svc_.accounting.ledgerFor(business_.id, "1100", from, to)) {
      // Other postings to the account are left out: receipt credits of 500 and 300 beside a 200
      // credit from another source give 800.
      if (l.source == "receipt") sum += l.credit;
    }
    return sum;
  }
  std::int64_t bankLinesToReconcile() override {
    // NOT EXISTS counts a statement line once while it has no match row; a single match row is
    // enough to drop it, whatever that row holds.
    const auto row = svc_.db.queryOne(
        "SELECT COUNT(*) AS n FROM bank_statement_line l JOIN bank_statement s ON s.id = l.statement_id "
        "WHERE s.business_id = ?1 AND s.account_code = '1010' "
        "AND NOT EXISTS (SELECT 1 FROM bank_match m WHERE m.statement_line_id = l.id)",
        {business_.id});
    return row ? row->integer("n") : 0;
  }
  std::vector<shell::ReturnDueInput> returnsDue(const std::string& today) override {
    std::vector<shell::ReturnDueInput> out;
    // The state:: qualifier is needed: inside this class the plain name would find this method,
    // not the namespace's function.
    for (const auto& r : state::returnsDue(store_, today)) {
      out.push_back({r.value("head", ""), r.value("fileBy", ""), r.value("state", "")});
    }
    return out;
  }
  std::optional<json> vatCard() override {
    json v = store_.call("vatGlance");
    if (v.is_null()) return std::nullopt;
    return v;
  }
  std::optional<payroll::QpdSchedule> qpdSchedule(const std::string& today) override {
    const auto business = taxBusinessOf(*st_);
    if (!business) return std::nullopt;
    // The year is the first four characters of today, so "2031-04-09" gives 2031; the date must
    // start with a four-digit year.
    return payroll::workTaxComputation(svc_.db, *business, std::stoi(today.substr(0, 4)), business->baseCurrency, today)
        .schedule;
  }
  std::optional<shell::FiscalInput> fiscal() override {
    // Needs an open till, as the optional is dereferenced unchecked. accessOf reports whether
    // there is one, for the code that decides what to ask for.
    const auto& till = st_->loaded().till->till;
    shell::FiscalInput f;
    f.days = svc_.fiscal.listDays(till.id, 30);
    const auto q = svc_.fiscal.queueSummary(till.id);
    f.pending = q.pending;
    f.lastReceiptAt = q.lastReceiptDate;
    f.maxHours = till.taxpayerDayMaxHrs;
    f.notifyHours = till.taxpayerDayNotifyHrs;
    return f;
  }
  std::optional<shell::StockReconciliationInput> stockReconciliation() override {
    const json r = store_.call("stockReconciliation");
    if (!r.is_object()) return std::nullopt;
    return shell::StockReconciliationInput{r["shelvesMinor"].get<std::int64_t>(), r["differenceMinor"].get<std::int64_t>()};
  }
  std::vector<shell::StockLine> stockLines() override {
    std::vector<shell::StockLine> out;
    const auto& loaded = st_->loaded();
    for (const auto& p : loaded.products) {
      if (!p.active) continue;
      auto on = loaded.inventory.find(p.id);
      // A product with no inventory entry is left out, not listed with zero stock, while a missing
      // reorder level is passed on as 0.
      if (on == loaded.inventory.end()) continue;
      auto level = loaded.reorder.find(p.id);
      out.push_back({p.name, on->second, level == loaded.reorder.end() ? 0 : level->second});
    }
    return out;
  }
  std::optional<std::vector<data::StockLayer>> layers() override {
    // Needs an open branch for the same reason fiscal needs a till; accessOf carries that flag as
    // well.
    return svc_.stock.allLayers(st_->loaded().branch->id);
  }
  shell::SetupInput setup() override {
    const auto& loaded = st_->loaded();
    shell::SetupInput s;
    if (loaded.till) s.fiscalDeviceId = loaded.till->till.fiscalDeviceId;
    for (const auto& p : loaded.products) s.activeProducts += p.active ? 1 : 0;
    s.vatRegistered = business_.vatRegistered;
    s.vatCategory = business_.vatCategory;
    // Only the existence of an opening entry matters, so the query stops at the first row and its
    // value is ignored.
    s.hasOpening = svc_.db.queryOne("SELECT 1 AS x FROM journal_entry WHERE business_id = ?1 AND source = 'opening' LIMIT 1",
                                    {business_.id})
                       .has_value();
    // Asks backup() instead of querying again, so the setup and backup figures rest on the same
    // reading of the schedule.
    s.backupOn = backup().enabled;
    s.activeStaff = static_cast<std::int64_t>(loaded.staff.size());
    return s;
  }
  shell::BackupInput backup() override {
    shell::BackupInput b;
    // Without a schedule row the three fields keep their defaults.
    if (const auto row = svc_.db.queryOne(
            "SELECT enabled, last_run_at, last_error FROM backup_schedule WHERE business_id = ?1", {business_.id})) {
      b.enabled = row->integer("enabled") != 0;
      b.lastRunAt = row->optText("last_run_at");
      b.lastError = row->optText("last_error");
    }
    // MAX without a group always yields one row, holding NULL when nothing matches, so absence
    // shows in the column and not in a missing row. Entries with no outcome count as done; those
    // with any other outcome are passed over.
    if (const auto row = svc_.db.queryOne(
            "SELECT MAX(at) AS at FROM audit_log WHERE business_id = ?1 AND action = 'backup' "
            "AND (outcome IS NULL OR outcome = 'done')",
            {business_.id})) {
      b.lastManualAt = row->optText("at");
    }
    return b;
  }
  std::optional<std::int64_t> healthFindings() override {
    // Stays empty when no branch is open, and the checks are then run with no branch id.
    std::optional<std::string> branchId;
    if (st_->loaded().branch) branchId = st_->loaded().branch->id;
    std::int64_t notOk = 0;
    for (const books::DataCheck& c : books::runDataChecks(svc_.db, business_.id, branchId)) {
      // Every state other than "ok" adds one, so a new state name in the checks would be counted
      // as a finding.
      notOk += c.state != "ok" ? 1 : 0;
    }
    return notOk;
  }

 private:
  Store& store_;
  // Must stay declared above svc_ and business_: members are initialised in declaration order and
  // both are taken from it. Holding the pointer also keeps the business that business_ refers to
  // alive for as long as the source.
  std::shared_ptr<const StoreState> st_;
  Services& svc_;
  const data::Business& business_;
};

shell::GlanceAccess accessOf(const StoreState& st) {
  const auto& p = st.currentStaff;
  // The nine flags are matched by position, so their order must follow the fields of GlanceAccess;
  // two swapped flags would still compile and open the wrong figures.
  return {hasPermission(p, "seeAllTakings"), hasPermission(p, "financialReports"), hasPermission(p, "accounting"),
          hasPermission(p, "payroll"),       hasPermission(p, "settings"),         hasPermission(p, "stock"),
          hasPermission(p, "fiscal"),        st.loaded().till.has_value(),          st.loaded().branch.has_value()};
}

// The screens the person may open from the Glance, by id, with their labels.
std::map<std::string, std::string, std::less<>> openableScreens(const StoreState& st) {
  const auto& business = st.loaded().business;
  std::map<std::string, std::string, std::less<>> out;
  // visibleScreens first applies the person's rights and the desk setting, then the list of linked
  // screens narrows the result, so a link can't lead to a screen the person may not see.
  for (const auto& s : shell::visibleScreens(shell::adminScreens(business ? &*business : nullptr), st.currentStaff, st.isDesk())) {
    if (std::find(shell::GLANCE_LINKED_SCREENS.begin(), shell::GLANCE_LINKED_SCREENS.end(), s.id) !=
        shell::GLANCE_LINKED_SCREENS.end()) {
      out.emplace(std::string(s.id), std::string(s.label));
    }
  }
  return out;
}

// glance(options, {fromTill}) → the figures and, under `screen`, what the Glance screen shows of
// them; null without a database, a business or a person.
json glance(Store& store, const json& a) {
  // One snapshot serves the whole call, so the person, business and till read from it can't change
  // between the steps below.
  const auto st = store.state();
  if (!st->ctx || !st->loaded().business || !st->currentStaff) return nullptr;
  const data::Business& business = *st->loaded().business;
  // The clock is read once, so the date, the gathered figures and the reading time on the screen
  // agree even when the call runs across midnight.
  const std::int64_t now = store.clock().now();
  shell::GlanceInputs in;
  in.today = data::localDate(now);
  in.nowMs = now;
  in.currency = business.baseCurrency;
  in.options = shell::glanceOptionsFrom(args::at(a, 0));
  in.vatRegistered = business.vatRegistered;
  in.vatCategory = business.vatCategory;
  StoreGlanceSource source(store, st);
  // The date, currency and options above must be set first, since the gatherer receives them in
  // the same object it fills. buildGlance then works from that object alone, without touching the
  // store.
  shell::gatherGlanceInputs(source, accessOf(*st), in, std::cerr);
  json figures = shell::buildGlance(in);

  shell::GlanceScreenInput screen;
  screen.personName = st->currentStaff->name;
  screen.readAtMs = now;
  screen.openable = openableScreens(*st);
  const json& extra = args::at(a, 1);
  // The object check comes first because value() throws on anything else. A desk never gets the
  // new sale offer, even when the caller sends fromTill.
  screen.newSale = extra.is_object() && extra.value("fromTill", false) && !st->isDesk();
  // A layout that can't be read costs only the person's arrangement: the figures are already built
  // and are shown in the standard order.
  try {
    screen.layout = shell::readGlanceLayout(st->ctx->db(), st->currentStaff->id);
  } catch (const std::exception&) {
    std::cerr << "Glance: could not read the layout.\n";
    screen.layout = shell::standardGlanceLayout();
  }
  // The right side is evaluated first, so glanceScreen sees the figures without a "screen" key of
  // their own.
  figures["screen"] = shell::glanceScreen(figures, screen);
  return figures;
}

// glanceLayout() → {order, hidden}: the person's, or the standard one.
json glanceLayout(Store& store, const json&) {
  const auto st = store.state();
  if (!st->ctx || !st->currentStaff) return shell::toJson(shell::standardGlanceLayout());
  // Unlike glance, a failed read is not caught here and reaches the caller.
  return shell::toJson(shell::readGlanceLayout(st->ctx->db(), st->currentStaff->id));
}

// saveGlanceLayout(layout) → the layout as saved; nothing without a person.
json saveGlanceLayout(Store& store, const json& a) {
  const auto st = store.state();
  if (!st->ctx || !st->currentStaff) return nullptr;
  // The row is keyed by the signed-in person and not by anything in the arguments, so a caller can
  // save no one else's layout. The answer is what writeGlanceLayout returns, which may differ from
  // what was sent.
  return shell::toJson(shell::writeGlanceLayout(st->ctx->db(), st->currentStaff->id, args::at(a, 0),
                                                data::toIsoInstant(store.clock().now())));
}

}  // namespace

// Works from the arguments alone and ignores the state, so it shows an arrangement without saving
// it.
json glanceLayoutEditorView(const StoreState&, const json& args) { return shell::glanceLayoutEditor(args); }

// The three handlers are local to this file, so other code reaches them only by these registered
// names.
void registerGlanceActions(ActionRegistry& r) {
  r.add("glance", glance, AtCounter::SameAsManagement);
  r.add("glanceLayout", glanceLayout, AtCounter::SameAsManagement);
  r.add("saveGlanceLayout", saveGlanceLayout, AtCounter::SameAsManagement);
}

}  // namespace kestro::state
