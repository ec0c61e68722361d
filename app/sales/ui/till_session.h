// The till's live side while it is shown: its timers (credit notes, fiscal status, automatic
// submission, the VAT threshold and the automatic lock) kept on the store's clock, what they
// last learnt, and the page's calls that are not store actions ("till.<name>": a tap, a scan,
// the line editor's apply, activity for the automatic lock, dialogs opening and closing).
//
// The page keeps what it was sent and asks again only for what changed (till_view.h): a scan, a
// tap, a quantity and every cart action answer the cart part alone, with `seq` (the store's
// count of changes, read before the state the answer was made from), so a page that then hears
// "store-changed" with a count no newer asks nothing more; the tiles carry the catalogue's
// version, which this session counts up each time the loaded context or the invoice
// currency's rate is another one.
//
// The timers fire nothing by themselves: `runDue` runs what is due on the caller's thread (a
// test calls it after moving its clock; `TillLoop` calls it at the real deadlines). Each task
// only calls store actions, and one whose action is not registered yet does nothing. A failed
// task leaves the figures it would have replaced. Thread-safe; the store must outlive the
// session.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/sales/ui/till_status.h"
#include "app/sales/ui/till_view.h"
#include "app/state/state.h"

namespace kestro::state {
class Store;
}

namespace kestro::sales {

inline constexpr std::int64_t CREDIT_NOTES_INTERVAL_MS = 30'000;
inline constexpr std::int64_t FISCAL_STATUS_INTERVAL_MS = 60'000;
inline constexpr std::int64_t AUTO_SUBMIT_FIRST_MS = 60'000;
inline constexpr std::int64_t AUTO_SUBMIT_INTERVAL_MS = 120'000;
inline constexpr std::int64_t VAT_THRESHOLD_INTERVAL_MS = 1'800'000;
// How long a manager's PIN approval stays good for the edit it was asked for.
inline constexpr std::int64_t APPROVAL_VALID_MS = 120'000;

enum class TillTask : std::uint8_t { CreditNotes, FiscalStatus, AutoSubmit, VatThreshold, AutoLock };

// What the timers depend on, read from the state.
struct TillConditions {
  bool shown = false;       // the root shows the till and the page has not left it
  bool fiscalised = false;  // a device certificate and a fiscal device id
  bool vatRegistered = false;
  std::int64_t autoLockMinutes = 0;
  friend bool operator==(const TillConditions&, const TillConditions&) = default;
};
TillConditions tillConditions(const state::StoreState& state, bool rootShowsTill, bool pageShown);

class TillSession {
 public:
  // `changed` is called (without any lock held) after the status changed, so the page can be
  // told the new figures (`statusView`); it must not wait.
  // `sequence` answers the store's count of changes (none: 0).
  TillSession(state::Store& store, std::function<void()> changed = {}, std::function<std::uint64_t()> sequence = {});
  TillSession(const TillSession&) = delete;
  TillSession& operator=(const TillSession&) = delete;

  // After every state change: whether the root shows the till. Starts or stops the timers when
  // the conditions differ from the last seen. Answers whether the timers were restarted.
  bool observe(const state::StoreState& state, bool rootShowsTill);
  // Runs every due task once, in deadline order. Answers how many ran.
  int runDue();
  std::optional<std::int64_t> nextDue() const;

  TillStatus status() const;
  // The top bar as the timers' figures leave it, for the page told that they changed:
  // {topBar, confirmLeaving, statusGen}.
  nlohmann::json statusView() const;
  // The version of the catalogue's tiles for this state (till_view.h).
  std::int64_t catalogueVersion(const state::StoreState& state);

  // The page's calls, without the "till." prefix: none for a name that is not one of them.
  std::optional<nlohmann::json> handle(std::string_view name, const nlohmann::json& args);
  // The approving person a manager's PIN just gave (seen on its way back to the page).
  void noteApproval(const std::string& staffId);

 private:
  struct Timer {
    TillTask task;
    std::int64_t due = 0;
    std::int64_t interval = 0;
  };
  void restart(const TillConditions& conditions, std::int64_t now);
  void reschedule(TillTask task, std::int64_t due);
  // Whether `task` is due now; if so its timer moves on, as though it had run.
  bool takeDue(TillTask task);
  void run(TillTask task);
  void refreshCreditNotes();
  void refreshFiscalStatus();
  void autoSubmit();
  void refreshVatThreshold();
  void autoLock();
  bool has(const char* action) const;
  template <class F>
  void update(F change);
  nlohmann::json cartAnswer(nlohmann::json answer = nlohmann::json::object());

  state::Store& store_;
  std::function<void()> changed_;
  std::function<std::uint64_t()> sequence_;
  mutable std::mutex mutex_;
  // The context the tiles were last counted for: held weakly, so it is never kept alive, yet
  // no later context can be taken for it.
  std::weak_ptr<const state::LoadedContext> catalogueContext_;
  std::string catalogueBasis_;
  std::int64_t catalogueVersion_ = 0;
  // The chips' counts for the version they were made for.
  std::int64_t countsVersion_ = 0;
  std::shared_ptr<const CatalogueCounts> counts_;
  TillConditions conditions_;
  bool seen_ = false;
  bool rootShowsTill_ = false;
  bool pageShown_ = true;
  std::vector<Timer> timers_;
  std::int64_t lastActivity_ = 0;
  TillStatus status_;
  std::optional<std::pair<std::string, std::int64_t>> approval_;
};

// Runs `runDue` of the session at its deadlines on a thread of its own, until destroyed.
class TillLoop {
 public:
  explicit TillLoop(TillSession& session);
  ~TillLoop();
  TillLoop(const TillLoop&) = delete;
  TillLoop& operator=(const TillLoop&) = delete;
  void wake();

 private:
  void loop();
  TillSession& session_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool woken_ = false;
  std::thread thread_;
};

}  // namespace kestro::sales
