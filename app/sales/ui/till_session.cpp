#include "app/sales/ui/till_session.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/sales/ui/line_editor.h"
#include "app/sales/ui/plate_choices.h"
#include "app/sales/ui/till_view.h"
#include "app/data/quantity.h"
#include "app/fiscal/fiscal_day.h"
#include "app/fiscal/receipt_time.h"
#include "app/state/store.h"

namespace kestro::sales {

using nlohmann::json;

TillConditions tillConditions(const state::StoreState& s, bool rootShowsTill, bool pageShown) {
  TillConditions c;
  c.shown = rootShowsTill && pageShown;
  const auto& till = s.loaded().till;
  c.fiscalised = till && till->till.deviceCertificate && !till->till.deviceCertificate->empty() &&
                 till->till.fiscalDeviceId.has_value();
  const auto& business = s.loaded().business;
  c.vatRegistered = business && business->vatRegistered;
  c.autoLockMinutes = business ? std::max<std::int64_t>(0, business->autoLockMinutes) : 0;
  return c;
}

TillSession::TillSession(state::Store& store, std::function<void()> changed, std::function<std::uint64_t()> sequence)
    : store_(store), changed_(std::move(changed)), sequence_(std::move(sequence)) {}

std::int64_t TillSession::catalogueVersion(const state::StoreState& s) {
  const std::string basis = tilesBasis(s, store_.clock().now());
  std::lock_guard lock(mutex_);
  const bool sameContext = !catalogueContext_.owner_before(s.context) && !s.context.owner_before(catalogueContext_);
  if (catalogueVersion_ == 0 || !sameContext || basis != catalogueBasis_) {
    ++catalogueVersion_;
    catalogueContext_ = s.context;
    catalogueBasis_ = basis;
  }
  return catalogueVersion_;
}

bool TillSession::observe(const state::StoreState& s, bool rootShowsTill) {
  std::lock_guard lock(mutex_);
  rootShowsTill_ = rootShowsTill;
  const TillConditions next = tillConditions(s, rootShowsTill, pageShown_);
  if (seen_ && next == conditions_) return false;
  seen_ = true;
  restart(next, store_.clock().now());
  return true;
}

void TillSession::restart(const TillConditions& c, std::int64_t now) {
  conditions_ = c;
  timers_.clear();
  if (!c.shown) return;
  timers_.push_back({TillTask::CreditNotes, now, CREDIT_NOTES_INTERVAL_MS});
  timers_.push_back({TillTask::FiscalStatus, now, FISCAL_STATUS_INTERVAL_MS});
  if (c.fiscalised) timers_.push_back({TillTask::AutoSubmit, now + AUTO_SUBMIT_FIRST_MS, AUTO_SUBMIT_INTERVAL_MS});
  if (!c.vatRegistered) timers_.push_back({TillTask::VatThreshold, now, VAT_THRESHOLD_INTERVAL_MS});
  if (c.autoLockMinutes > 0) {
    lastActivity_ = now;
    timers_.push_back({TillTask::AutoLock, now + c.autoLockMinutes * 60'000, 0});
  }
}

void TillSession::reschedule(TillTask task, std::int64_t due) {
  for (auto& t : timers_) {
    if (t.task == task) t.due = due;
  }
}

bool TillSession::takeDue(TillTask task) {
  std::lock_guard lock(mutex_);
  const std::int64_t now = store_.clock().now();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->task != task || it->due > now) continue;
    if (it->interval > 0) {
      while (it->due <= now) it->due += it->interval;
    } else {
      timers_.erase(it);
    }
    return true;
  }
  return false;
}

std::optional<std::int64_t> TillSession::nextDue() const {
  std::lock_guard lock(mutex_);
  std::optional<std::int64_t> next;
  for (const auto& t : timers_) {
    if (!next || t.due < *next) next = t.due;
  }
  return next;
}

int TillSession::runDue() {
  int ran = 0;
  while (true) {
    std::optional<TillTask> task;
    {
      std::lock_guard lock(mutex_);
      const std::int64_t now = store_.clock().now();
      auto due = std::min_element(timers_.begin(), timers_.end(),
                                  [](const Timer& a, const Timer& b) { return a.due < b.due; });
      if (due == timers_.end() || due->due > now) break;
      task = due->task;
      if (due->interval > 0) {
        // A timer that fell behind fires once and keeps its rhythm.
        while (due->due <= now) due->due += due->interval;
      } else {
        timers_.erase(due);
      }
    }
    run(*task);
    ++ran;
  }
  return ran;
}

// The till's timers are the program's own work, not the person's: the figures they keep are
// shown to whoever sells, and sending the queue is the till's, whatever that person may do.
void TillSession::run(TillTask task) {
  try {
    switch (task) {
      case TillTask::CreditNotes: refreshCreditNotes(); break;
      case TillTask::FiscalStatus: refreshFiscalStatus(); break;
      case TillTask::AutoSubmit: autoSubmit(); break;
      case TillTask::VatThreshold: refreshVatThreshold(); break;
      case TillTask::AutoLock: autoLock(); break;
    }
  } catch (const std::exception& e) {
    // The figures shown stay those of the last answer.
    std::cerr << "A till timer did not run: " << e.what() << '\n';
  }
}

bool TillSession::has(const char* action) const {
  return store_.catalogue().action(action) != nullptr;
}

template <class F>
void TillSession::update(F change) {
  bool differs = false;
  {
    std::lock_guard lock(mutex_);
    TillStatus next = status_;
    change(next);
    differs = next.creditNotesApproved != status_.creditNotesApproved || next.notSent != status_.notSent ||
              next.lastReceiptDate != status_.lastReceiptDate || next.lastServerTime != status_.lastServerTime ||
              next.vatThresholdPassed != status_.vatThresholdPassed ||
              (next.dayWarning.has_value() != status_.dayWarning.has_value()) ||
              (next.dayWarning && (next.dayWarning->message != status_.dayWarning->message ||
                                   next.dayWarning->shouldWarn != status_.dayWarning->shouldWarn));
    if (differs) next.generation = status_.generation + 1;
    status_ = std::move(next);
  }
  if (differs && changed_) changed_();
}

void TillSession::refreshCreditNotes() {
  if (!has("listCreditNotes")) return;
  // Whoever sells issues the approved ones, so the till reads them for anybody logged in.
  if (!store_.state()->currentStaff) return;
  const json notes = store_.call("listCreditNotes", json::array(), state::Caller::Program);
  std::int64_t approved = 0;
  if (notes.is_array()) {
    for (const auto& n : notes) {
      if (n.is_object() && n.value("state", n.value("status", "")) == "approved") ++approved;
    }
  }
  update([&](TillStatus& s) { s.creditNotesApproved = approved; });
}

void TillSession::refreshFiscalStatus() {
  if (has("fiscalQueue")) {
    const json q = store_.call("fiscalQueue", json::array(), state::Caller::Program);
    if (q.is_object()) {
      auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = q.find(key);
        return it != q.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
      };
      const std::int64_t notSent = q.value("pending", std::int64_t{0}) + q.value("rejected", std::int64_t{0});
      update([&](TillStatus& s) {
        s.notSent = notSent;
        s.lastReceiptDate = text("lastReceiptDate");
        s.lastServerTime = text("lastServerTime");
      });
    }
  }
  if (has("currentFiscalDay")) {
    const json day = store_.call("currentFiscalDay", json::array(), state::Caller::Program);
    std::optional<DayWarning> warning;
    if (day.is_object() && day.contains("opened_at") && day["opened_at"].is_string()) {
      if (auto opened = fiscal::readInstant(day["opened_at"].get<std::string>())) {
        const auto st = store_.state();
        std::optional<std::int64_t> maxHrs, notifyHrs;
        if (st->loaded().till) {
          maxHrs = st->loaded().till->till.taxpayerDayMaxHrs;
          notifyHrs = st->loaded().till->till.taxpayerDayNotifyHrs;
        }
        const auto now = fiscal::TimePoint(std::chrono::milliseconds(store_.clock().now()));
        const auto w = fiscal::dayLengthWarning(*opened, now, maxHrs, notifyHrs);
        warning = DayWarning{w.overdue, w.shouldWarn, w.message};
      }
    }
    update([&](TillStatus& s) { s.dayWarning = warning; });
  }
}

void TillSession::autoSubmit() {
  if (!has("fiscalQueue") || !has("submitFiscalQueue")) return;
  const json q = store_.call("fiscalQueue", json::array(), state::Caller::Program);
  if (q.is_object() && q.value("pending", std::int64_t{0}) > 0) {
    try {
      store_.call("submitFiscalQueue", json::array(), state::Caller::Program);
    } catch (const std::exception&) {
      // The queue keeps its own record of each attempt; the next run tries again.
    }
  }
  refreshFiscalStatus();
}

void TillSession::refreshVatThreshold() {
  if (!has("vatThresholdPassed")) return;
  const json passed = store_.call("vatThresholdPassed", json::array(), state::Caller::Program);
  if (passed.is_boolean()) update([&](TillStatus& s) { s.vatThresholdPassed = passed.get<bool>(); });
}

void TillSession::autoLock() {
  {
    std::lock_guard lock(mutex_);
    if (!conditions_.shown || conditions_.autoLockMinutes <= 0) return;
    const std::int64_t due = lastActivity_ + conditions_.autoLockMinutes * 60'000;
    if (store_.clock().now() < due) {
      // Activity came in since the timer was set: wait for the rest.
      timers_.push_back({TillTask::AutoLock, due, 0});
      return;
    }
  }
  store_.call("logout");
}

TillStatus TillSession::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

json TillSession::statusView() const {
  const TillStatus st = status();
  const auto state = store_.state();
  return {{"topBar", tillTopBar(*state, st, store_.clock().now())},
          {"confirmLeaving", st.notSent.value_or(0) > 0},
          {"statusGen", st.generation}};
}

json TillSession::cartAnswer(json answer) {
  // The count first: the state read after it is at least as new as the change it counts.
  answer["seq"] = sequence_ ? sequence_() : 0;
  const auto st = store_.state();
  answer.update(tillCart(*st, store_.clock().now(), catalogueVersion(*st)));
  return answer;
}

void TillSession::noteApproval(const std::string& staffId) {
  std::lock_guard lock(mutex_);
  approval_ = std::make_pair(staffId, store_.clock().now());
}

namespace {

std::string textArg(const json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>().substr(0, 200) : std::string();
}

// `added` names the cart line the product went to, so the page can show it; `clearSearch`
// whether what was typed in the search has been used up.
json tapResult(state::Store& store, const TapOutcome& outcome) {
  if (!outcome.product) {
    return {{"ok", outcome.keepSearch},
            {"error", outcome.keepSearch ? json(nullptr) : json(outcome.error)},
            {"added", nullptr},
            {"clearSearch", !outcome.keepSearch}};
  }
  // A menu item with groups of choices opens the options picker, which adds the plate itself;
  // everything else (and every plate when no module keeps recipes) is added plainly.
  const auto st = store.state();
  for (const PlateChoices* offered : st->catalogue().extensions(PLATE_CHOICES)) {
    if (offered->hasChoices && offered->hasChoices(*st, *outcome.product)) {
      return {{"ok", true}, {"error", nullptr}, {"added", nullptr}, {"clearSearch", true}, {"picker", outcome.product->id}};
    }
  }
  store.call("addToCart", json::array({outcome.product->id}));
  return {{"ok", true}, {"error", nullptr}, {"added", outcome.product->id}, {"clearSearch", true}};
}

// The cart's own actions, which the page runs through "till.cart" to be answered the cart.
bool isCartAction(std::string_view name) {
  static constexpr std::string_view kCartActions[] = {"setQty",         "setDiscount",       "setPrice",
                                                      "removeFromCart", "clearCart",         "setSaleCustomer",
                                                      "setTakeaway",    "setInvoiceCurrency"};
  return std::find(std::begin(kCartActions), std::end(kCartActions), name) != std::end(kCartActions);
}

}  // namespace

std::optional<json> TillSession::handle(std::string_view name, const json& args) {
  if (name == "view") {
    // A count due to be read again is read before the till is drawn: coming back to the till,
    // the page would otherwise draw the count as it was when it left.
    if (takeDue(TillTask::CreditNotes)) run(TillTask::CreditNotes);
    const std::uint64_t seq = sequence_ ? sequence_() : 0;
    const auto st = store_.state();
    json out = tillView(*st, status(), store_.clock().now(), catalogueVersion(*st));
    out["seq"] = seq;
    return out;
  }
  if (name == "tiles") {
    const auto st = store_.state();
    const std::int64_t version = catalogueVersion(*st);
    std::shared_ptr<const CatalogueCounts> counts;
    std::shared_ptr<const TillSearchIndex> search;
    {
      std::lock_guard lock(mutex_);
      if (countsVersion_ == version) counts = counts_;
      if (counts_) search = counts_->search;
    }
    if (!counts) {
      CatalogueCounts made = catalogueCounts(*st);
      // A sale changes the stock and so the version, not the products: their search stays.
      made.search = search && search->madeFrom(st->loaded().products)
                        ? search
                        : std::make_shared<const TillSearchIndex>(st->loaded().products);
      counts = std::make_shared<const CatalogueCounts>(std::move(made));
      std::lock_guard lock(mutex_);
      if (version >= countsVersion_) {
        countsVersion_ = version;
        counts_ = counts;
      }
    }
    return tillTiles(*st, tillViewArgs(args), store_.clock().now(), version, *counts);
  }
  if (name == "cart") {
    const std::string action = textArg(args, "action");
    if (!isCartAction(action)) throw std::invalid_argument("The till has no cart action named " + action + ".");
    const json given = args.is_object() && args.contains("args") ? args["args"] : json::array();
    if (!given.is_array()) throw std::invalid_argument("The till's cart action was sent without its values.");
    store_.call(action, given);
    return cartAnswer();
  }
  if (name == "lineEditor") {
    const auto st = store_.state();
    return lineEditorView(*st, textArg(args, "key"), lineEditInput(args));
  }
  if (name == "tap") return cartAnswer(tapResult(store_, tapProduct(*store_.state(), textArg(args, "productId"))));
  if (name == "scan") {
    const auto st = store_.state();
    return cartAnswer(tapResult(store_, enterBarcode(*st, textArg(args, "code"), textArg(args, "typed"))));
  }
  if (name == "applyLineEdit") {
    std::optional<std::string> approver;
    {
      // Only an approval a manager's PIN gave moments ago counts, and only once.
      std::lock_guard lock(mutex_);
      const std::string asked = textArg(args, "approverId");
      if (approval_ && !asked.empty() && approval_->first == asked &&
          store_.clock().now() - approval_->second <= APPROVAL_VALID_MS) {
        approver = asked;
      }
    }
    json result = applyLineEdit(store_, textArg(args, "key"), lineEditInput(args), approver);
    if (approver && result.value("ok", false)) {
      std::lock_guard lock(mutex_);
      approval_.reset();
    }
    return result;
  }
  if (name == "qty") {
    // The quantity field of a cart line: text that is not a quantity is ignored.
    const auto qty = data::parseQtyInput(textArg(args, "text"));
    if (qty) store_.call("setQty", json::array({textArg(args, "key"), *qty}));
    return cartAnswer();
  }
  if (name == "activity") {
    std::lock_guard lock(mutex_);
    lastActivity_ = store_.clock().now();
    return json(nullptr);
  }
  if (name == "shown") {
    const bool shown = args.is_object() && args.value("shown", true);
    const auto st = store_.state();
    {
      std::lock_guard lock(mutex_);
      pageShown_ = shown;
      const TillConditions next = tillConditions(*st, rootShowsTill_, pageShown_);
      if (!seen_ || !(next == conditions_)) {
        seen_ = true;
        restart(next, store_.clock().now());
      }
    }
    // The count is read at once, not when the timers' loop next looks, so the page shown again
    // is told it straight away.
    if (takeDue(TillTask::CreditNotes)) run(TillTask::CreditNotes);
    return json(nullptr);
  }
  if (name == "dialog") {
    // The Receipt dialog opening or closing asks for the fiscal figures again and puts the next
    // automatic submission a full minute away; the credit-notes dialog asks for its count.
    const std::string dialog = textArg(args, "name");
    if (dialog == "reportsClosed") {
      // The Reports dialog is gone: a shift closed in it no longer keeps the till up.
      store_.setState([](state::StoreState& s) { s.shiftJustClosed.reset(); });
      return json(nullptr);
    }
    {
      std::lock_guard lock(mutex_);
      const std::int64_t now = store_.clock().now();
      if (dialog == "receipt") {
        reschedule(TillTask::FiscalStatus, now);
        reschedule(TillTask::AutoSubmit, now + AUTO_SUBMIT_FIRST_MS);
      } else if (dialog == "creditNotes") {
        reschedule(TillTask::CreditNotes, now);
      }
    }
    if (dialog == "creditNotes" && takeDue(TillTask::CreditNotes)) run(TillTask::CreditNotes);
    return json(nullptr);
  }
  return std::nullopt;
}

// --- TillLoop ---

TillLoop::TillLoop(TillSession& session) : session_(session), thread_([this] { loop(); }) {}

TillLoop::~TillLoop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void TillLoop::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
}

void TillLoop::loop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    lock.unlock();
    session_.runDue();
    const auto next = session_.nextDue();
    lock.lock();
    if (stop_) break;
    // Wake at the next deadline, after a wake(), or at least once a second (the clock may be
    // one that is moved rather than one that runs).
    std::int64_t waitMs = 1000;
    if (next) {
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      waitMs = std::clamp<std::int64_t>(*next - now, 0, 1000);
    }
    cv_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return stop_ || woken_; });
    woken_ = false;
  }
}

}  // namespace kestro::sales
