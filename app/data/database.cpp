#include "app/data/database.h"
#include "app/data/whole_transaction.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "app/data/rounding.h"
#include "app/data/text_keyed.h"

namespace kestro::data {

// ---------------------------------------------------------------------------------------------
// Row

Row::Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
    : columns_(std::move(columns)), values_(std::move(values)) {}

namespace {

const Value* findColumn(const std::vector<std::string>& columns, const std::vector<Value>& values,
                        std::string_view column) {
  for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    if (columns[i] == column) return &values[i];
  }
  return nullptr;
}

// The shortest text that reads back as the same double, as a script would print it.
std::string realText(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

}  // namespace

bool Row::has(std::string_view column) const {
  return findColumn(*columns_, values_, column) != nullptr;
}

const Value& Row::at(std::string_view column) const {
  if (const Value* v = findColumn(*columns_, values_, column)) return *v;
  throw std::out_of_range("The result has no column named " + std::string(column) + ".");
}

bool Row::isNull(std::string_view column) const {
  return std::holds_alternative<std::monostate>(at(column));
}

std::int64_t Row::integer(std::string_view column) const {
  const Value& v = at(column);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  const auto tooLarge = [&]() -> std::int64_t {
    throw std::invalid_argument("The column " + std::string(column) + " holds a number too large to work with.");
  };
  if (const auto* d = std::get_if<double>(&v)) {
    if (auto r = roundedInt64(*d)) return *r;
    return tooLarge();
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    std::int64_t out = 0;
    const char* first = s->data();
    const char* last = first + s->size();
    auto res = std::from_chars(first, last, out);
    if (res.ec == std::errc() && res.ptr == last) return out;
    double d = 0;
    auto resD = std::from_chars(first, last, d);
    if (resD.ec == std::errc() && resD.ptr == last) {
      if (auto r = roundedInt64(d)) return *r;
      return tooLarge();
    }
    throw std::invalid_argument("The column " + std::string(column) + " does not hold a number.");
  }
  return 0;
}

double Row::real(std::string_view column) const {
  const Value& v = at(column);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* s = std::get_if<std::string>(&v)) {
    double d = 0;
    const char* first = s->data();
    const char* last = first + s->size();
    auto res = std::from_chars(first, last, d);
    if (res.ec == std::errc() && res.ptr == last) return d;
    throw std::invalid_argument("The column " + std::string(column) + " does not hold a number.");
  }
  return 0.0;
}

std::string Row::text(std::string_view column) const {
  const Value& v = at(column);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return realText(*d);
  return std::string();
}

std::optional<std::int64_t> Row::optInteger(std::string_view column) const {
  if (isNull(column)) return std::nullopt;
  return integer(column);
}

std::optional<std::string> Row::optText(std::string_view column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

// ---------------------------------------------------------------------------------------------
// Errors

StatementOutsideTransaction::StatementOutsideTransaction()
    : std::runtime_error(
          "A statement was issued on the database while a transaction was open, instead of on "
          "the handle that transaction was given. Inside a transaction, every statement goes "
          "through its handle.") {}

namespace {
std::string waitedMessage(std::int64_t waitLimitMs) {
  // Whole seconds, halves rounded up; a negative limit can only mean "no wait at all".
  std::int64_t seconds = waitLimitMs <= 0 ? 0 : (waitLimitMs + 500) / 1000;
  return "A statement waited " + std::to_string(seconds) +
         " seconds for a transaction to finish and was refused. If it came from inside that "
         "transaction, it was issued on the database instead of on the transaction's handle, "
         "and the two were waiting for each other.";
}
}  // namespace

WaitedForTransaction::WaitedForTransaction(std::int64_t waitLimitMs)
    : std::runtime_error(waitedMessage(waitLimitMs)) {}

TransactionFinished::TransactionFinished()
    : std::runtime_error(
          "That transaction has already finished, so the statement was not run. A transaction's "
          "handle must not be kept and used after the transaction it was given for.") {}

// ---------------------------------------------------------------------------------------------
// RowCursor

bool RowCursor::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t RowCursor::integer(int column) const {
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

double RowCursor::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string_view RowCursor::text(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (p == nullptr) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::optional<std::int64_t> RowCursor::optInteger(int column) const {
  if (isNull(column)) return std::nullopt;
  return integer(column);
}

std::optional<std::string_view> RowCursor::optText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

// ---------------------------------------------------------------------------------------------
// DbHandle

std::optional<Row> DbHandle::queryOne(std::string_view sql, const Params& params) {
  return queryFirst(sql, params);
}

std::optional<Row> DbHandle::queryFirst(std::string_view sql, const Params& params) {
  Rows rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// ---------------------------------------------------------------------------------------------
// The connection: one sqlite3* with a cache of prepared statements. It has no lock of its own:
// only the holder of the queue's turn uses it (a job on the database, or the open transaction,
// whose handle serialises its own statements), so SQLite's error message is always read by the
// caller that caused it.

namespace {

struct CachedStatement {
  sqlite3_stmt* stmt = nullptr;
  // The result's column names, shared by every row; rebuilt when SQLite has re-prepared the
  // statement (after a schema change the names may differ).
  std::shared_ptr<const std::vector<std::string>> columns;
  int columnsPrepared = -1;  // the statement's re-prepare count when `columns` was made
};

// How many distinct statement texts stay prepared. Statement texts are written in code, so a
// working set far below this is normal; the bound only stops generated texts from piling up.
constexpr std::size_t kStatementCacheLimit = 512;

class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() {
    clearCache();
    sqlite3_close_v2(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* handle() const { return db_; }

  RunResult run(std::string_view sql, const Params& params) {
    CachedStatement& cs = prepare(sql);
    Reset reset{cs.stmt};
    bind(cs.stmt, params);
    int rc;
    while ((rc = sqlite3_step(cs.stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(rc);
    return RunResult{static_cast<std::int64_t>(sqlite3_changes64(db_)),
                     static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_))};
  }

  Rows query(std::string_view sql, const Params& params) {
    CachedStatement& cs = prepare(sql);
    Reset reset{cs.stmt};
    bind(cs.stmt, params);
    Rows rows;
    int rc;
    while ((rc = sqlite3_step(cs.stmt)) == SQLITE_ROW) {
      if (rows.empty()) refreshColumns(cs);
      rows.push_back(readRow(cs));
    }
    if (rc != SQLITE_DONE) fail(rc);
    return rows;
  }

  void queryEach(std::string_view sql, const Params& params, const std::function<void(const RowCursor&)>& fn) {
    CachedStatement& cs = prepare(sql);
    Reset reset{cs.stmt};
    bind(cs.stmt, params);
    const RowCursor row(cs.stmt);
    int rc;
    while ((rc = sqlite3_step(cs.stmt)) == SQLITE_ROW) fn(row);
    if (rc != SQLITE_DONE) fail(rc);
  }

  // The first row only; the statement is reset after it.
  std::optional<Row> queryFirst(std::string_view sql, const Params& params) {
    CachedStatement& cs = prepare(sql);
    Reset reset{cs.stmt};
    bind(cs.stmt, params);
    const int rc = sqlite3_step(cs.stmt);
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) fail(rc);
    refreshColumns(cs);
    return readRow(cs);
  }

  void exec(std::string_view sql) {
    std::string text(sql);
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
  }

  // For BEGIN / COMMIT / ROLLBACK paths where the error is to be dropped.
  void execQuietly(std::string_view sql) noexcept {
    try {
      exec(sql);
    } catch (...) {
    }
  }

 private:
  struct Reset {
    sqlite3_stmt* stmt;
    ~Reset() {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
  };

  [[noreturn]] void fail(int rc) {
    int code = sqlite3_extended_errcode(db_);
    if (code == SQLITE_OK) code = rc;
    throw SqlError(sqlite3_errmsg(db_), code);
  }

  CachedStatement& prepare(std::string_view sql) {
    // Code tends to run one statement many times in a row: check the last one before hashing.
    if (last_ != nullptr && lastSql_ == sql) return *last_;
    if (auto it = cache_.find(sql); it != cache_.end()) return remember(it);
    if (cache_.size() >= kStatementCacheLimit) clearCache();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    if (rc != SQLITE_OK) fail(rc);
    if (stmt == nullptr) {
      // Only blanks or comments: nothing SQLite can run.
      throw SqlError("The statement text holds no statement.", SQLITE_MISUSE);
    }
    if (tail != nullptr && tail < sql.data() + sql.size()) {
      sqlite3_stmt* next = nullptr;
      int rc2 = sqlite3_prepare_v2(db_, tail, static_cast<int>(sql.data() + sql.size() - tail),
                                   &next, nullptr);
      bool more = rc2 != SQLITE_OK || next != nullptr;
      sqlite3_finalize(next);
      if (more) {
        sqlite3_finalize(stmt);
        throw SqlError("A statement with values runs one statement at a time; several "
                       "statements in one text go through exec.",
                       SQLITE_MISUSE);
      }
    }
    auto [it, inserted] = cache_.emplace(std::string(sql), CachedStatement{stmt, nullptr});
    return remember(it);
  }

  using Cache = TextKeyedMap<CachedStatement>;

  CachedStatement& remember(Cache::iterator it) {
    lastSql_ = it->first;  // the key's storage is stable while the entry lives
    last_ = &it->second;
    return it->second;
  }

  void clearCache() {
    last_ = nullptr;
    lastSql_ = {};
    for (auto& [sql, cs] : cache_) sqlite3_finalize(cs.stmt);
    cache_.clear();
  }

  void bind(sqlite3_stmt* stmt, const Params& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      int rc = std::visit(
          [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              return sqlite3_bind_null(stmt, index);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              return sqlite3_bind_int64(stmt, index, v);
            } else if constexpr (std::is_same_v<T, double>) {
              return sqlite3_bind_double(stmt, index, v);
            } else {
              // The params outlive the statement's run; bindings are cleared before returning.
              return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_STATIC,
                                         SQLITE_UTF8);
            }
          },
          params[i]);
      if (rc != SQLITE_OK) fail(rc);
    }
  }

  Row readRow(CachedStatement& cs) {
    const auto n = cs.columns->size();
    std::vector<Value> values;
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) values.push_back(column(cs.stmt, static_cast<int>(i)));
    return Row(cs.columns, std::move(values));
  }

  void refreshColumns(CachedStatement& cs) {
    const int prepared = sqlite3_stmt_status(cs.stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (cs.columns && cs.columnsPrepared == prepared) return;
    const int n = sqlite3_column_count(cs.stmt);
    cs.columnsPrepared = prepared;
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(cs.stmt, i);
      names->emplace_back(name ? name : "");
    }
    cs.columns = std::move(names);
  }

  static Value column(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
      case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, i);
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
      }
      case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        return p ? std::string(p, n) : std::string();
      }
      default:
        return std::monostate{};
    }
  }

  sqlite3* db_;
  Cache cache_;
  std::string_view lastSql_;
  CachedStatement* last_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The queue: a ticket lock. Each job draws the next ticket and runs when `serving` reaches it,
// so jobs run strictly in the order issued. A job that gives up waiting leaves its ticket in
// `abandoned`; whoever hands the queue on passes over it.

namespace {

class TicketQueue {
 public:
  using Clock = std::chrono::steady_clock;

  std::uint64_t draw() { return next_++; }  // caller holds mutex
  bool idle() const { return next_ == serving_; }  // caller holds mutex
  std::int64_t pending() const {          // caller holds mutex
    return static_cast<std::int64_t>(next_ - serving_ - abandoned_.size());
  }

  // Waits (holding `lock` on mutex) until `ticket` is served. Answers false when `deadline`
  // passed first; the ticket is then abandoned and will be passed over.
  bool waitTurn(std::unique_lock<std::mutex>& lock, std::uint64_t ticket,
                std::optional<Clock::time_point> deadline) {
    while (serving_ != ticket) {
      ++waiters_;
      if (deadline) {
        bool timedOut = turn_.wait_until(lock, *deadline) == std::cv_status::timeout;
        --waiters_;
        if (timedOut && serving_ != ticket) {
          abandoned_.insert(ticket);
          return false;
        }
      } else {
        turn_.wait(lock);
        --waiters_;
      }
    }
    return true;
  }

  void handOn() {  // caller holds mutex and the turn
    ++serving_;
    while (!abandoned_.empty() && *abandoned_.begin() == serving_) {
      abandoned_.erase(abandoned_.begin());
      ++serving_;
    }
    if (waiters_ > 0) turn_.notify_all();
  }

  mutable std::mutex mutex;

 private:
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
  int waiters_ = 0;
  std::set<std::uint64_t> abandoned_;
  std::condition_variable turn_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TransactionHandle

namespace {

class TransactionHandle final : public DbHandle {
 public:
  TransactionHandle(Connection& conn, const base::Clock& clock) : DbHandle(clock), conn_(conn) {}
  TransactionHandle(const TransactionHandle&) = delete;
  TransactionHandle& operator=(const TransactionHandle&) = delete;

  RunResult run(std::string_view sql, const Params& params = {}) override {
    std::lock_guard lock(mutex_);
    checkOpen();
    return conn_.run(sql, params);
  }
  Rows query(std::string_view sql, const Params& params = {}) override {
    std::lock_guard lock(mutex_);
    checkOpen();
    return conn_.query(sql, params);
  }
  void exec(std::string_view sql) override {
    std::lock_guard lock(mutex_);
    checkOpen();
    conn_.exec(sql);
  }
  void queryEach(std::string_view sql, const Params& params,
                 const std::function<void(const RowCursor&)>& fn) override {
    std::lock_guard lock(mutex_);
    checkOpen();
    conn_.queryEach(sql, params, fn);
  }

  // Runs fn with the transactions it opens joining the one open here (wholeTransaction).
  void joinWithin(const std::function<void(DbHandle&)>& fn) {
    const bool joinedBefore = joined_;
    joined_ = true;
    broken_ = false;
    struct Leave {
      TransactionHandle& h;
      bool joined;
      ~Leave() {
        h.joined_ = joined;
        h.broken_ = false;
      }
    } leave{*this, joinedBefore};
    fn(*this);
    if (broken_) throw SqlError("Part of this work failed, so none of it was kept.", SQLITE_ABORT);
  }

  bool joined() const { return joined_; }

  // Waits for a statement in flight on the handle (from a thread the handle was wrongly
  // shared with), so that none can overlap what the connection runs next.
  void finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
  }

 protected:
  std::optional<Row> queryFirst(std::string_view sql, const Params& params) override {
    std::lock_guard lock(mutex_);
    checkOpen();
    return conn_.queryFirst(sql, params);
  }

  void runTransaction(const std::function<void(DbHandle&)>& fn) override {
    {
      std::lock_guard lock(mutex_);
      checkOpen();
    }
    if (joined_) {
      try {
        fn(*this);
      } catch (...) {
        broken_ = true;
        throw;
      }
      return;
    }
    // A savepoint is named by its depth: while it is open, any other of that name below it on
    // the stack is older still, so ROLLBACK TO and RELEASE, which take the newest of a name,
    // always reach this one. The few names in use keep their statements prepared.
    const int depth = ++depth_;
    struct Leave {
      std::atomic<int>& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    const std::string name = "nested_" + std::to_string(depth);
    run("SAVEPOINT " + name);
    const auto undo = [&] {
      std::lock_guard lock(mutex_);
      if (!done_) {
        conn_.execQuietly("ROLLBACK TO " + name);
        conn_.execQuietly("RELEASE " + name);
      }
    };
    try {
      fn(*this);
    } catch (...) {
      auto error = std::current_exception();
      undo();
      std::rethrow_exception(error);
    }
    // The outermost savepoint's release is the commit. SQLite rolls a transaction back itself
    // when its commit fails for a full disk or an I/O error, but not when the file is read-only:
    // the transaction would stay open, taking every later statement into it.
    try {
      run("RELEASE " + name);
    } catch (...) {
      auto error = std::current_exception();
      undo();
      std::rethrow_exception(error);
    }
  }

 private:
  void checkOpen() const {  // caller holds mutex_
    if (done_) throw TransactionFinished();
  }

  Connection& conn_;
  std::mutex mutex_;
  bool done_ = false;
  std::atomic<int> depth_{0};  // savepoints open on the handle
  bool joined_ = false;        // inside a whole transaction: nested ones join it
  bool broken_ = false;        // a joined transaction threw
};

// Finished handles stay alive for this many later transactions, so that a handle kept by
// mistake refuses its statements instead of touching freed memory.
constexpr std::size_t kRetiredHandles = 1024;

}  // namespace

// ---------------------------------------------------------------------------------------------
// QueuedDatabase

// How long a connection waits for a file another connection holds, and after how much of that
// it interrupts the connections of this process that give way (see QueuedDatabaseOptions).
constexpr int kFileWaitMs = 5000;
constexpr int kGiveWayAfterMs = 100;

struct FileWaiter {
  std::string file;  // as the registry of those giving way knows it
  bool givesWay = false;
};

class GivingWay {
 public:
  static GivingWay& all() {
    static GivingWay g;
    return g;
  }
  void add(const std::string& file, sqlite3* db) {
    std::lock_guard lock(mutex_);
    connections_.emplace(file, db);
  }
  void remove(sqlite3* db) {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [&](const auto& entry) { return entry.second == db; });
  }
  // Under the lock, so that no connection is closed while it is interrupted.
  void interrupt(const std::string& file) {
    std::lock_guard lock(mutex_);
    const auto [from, to] = connections_.equal_range(file);
    for (auto it = from; it != to; ++it) sqlite3_interrupt(it->second);
  }

 private:
  std::mutex mutex_;
  std::multimap<std::string, sqlite3*> connections_;
};

std::string fileKey(const std::string& path) {
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}

// SQLite's own waits between tries (those of sqlite3_busy_timeout), with the giving way added.
int waitForFile(void* arg, int count) {
  static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int kSteps = static_cast<int>(std::size(kDelays));
  int waited = 0;
  for (int i = 0; i < std::min(count, kSteps); ++i) waited += kDelays[i];
  if (count > kSteps) waited += (count - kSteps) * kDelays[kSteps - 1];
  if (waited >= kFileWaitMs) return 0;
  const auto* waiter = static_cast<const FileWaiter*>(arg);
  if (!waiter->givesWay && waited >= kGiveWayAfterMs) GivingWay::all().interrupt(waiter->file);
  sqlite3_sleep(std::min(count < kSteps ? kDelays[count] : kDelays[kSteps - 1], kFileWaitMs - waited));
  return 1;
}

struct QueuedDatabase::Impl {
  Impl(sqlite3* db, std::string path, QueuedDatabaseOptions options)
      : conn(db), path(std::move(path)), options(options) {
    waiter.file = fileKey(this->path);
    waiter.givesWay = options.givesWay;
    // A second process (a backup tool, the sqlite3 shell) may hold the file for a moment too.
    sqlite3_busy_handler(db, waitForFile, &waiter);
    if (options.givesWay) GivingWay::all().add(waiter.file, db);
  }
  ~Impl() {
    if (options.givesWay) GivingWay::all().remove(conn.handle());
  }

  Connection conn;
  FileWaiter waiter;
  std::string path;
  QueuedDatabaseOptions options;

  TicketQueue queue;  // guards the fields below
  bool open = false;
  std::thread::id owner;
  std::deque<std::unique_ptr<TransactionHandle>> retired;

  std::mutex hookMutex;
  std::function<void()> committed;

  // Takes the queue for one job issued now. Throws when the job must not run. A transaction
  // marks itself open in the same step as it gets its turn, so no statement issued after that
  // moment escapes the wait limit.
  void enter(std::unique_lock<std::mutex>& lock, bool transaction) {
    std::optional<TicketQueue::Clock::time_point> deadline;
    if (open) {
      if (options.strict || owner == std::this_thread::get_id()) {
        throw StatementOutsideTransaction();
      }
      deadline = TicketQueue::Clock::now() +
                 std::chrono::milliseconds(std::max<std::int64_t>(options.waitLimitMs, 0));
    }
    const std::uint64_t ticket = queue.draw();
    if (!queue.waitTurn(lock, ticket, deadline)) throw WaitedForTransaction(options.waitLimitMs);
    if (transaction) {
      open = true;
      owner = std::this_thread::get_id();
    }
  }

  void leave() {
    std::lock_guard lock(queue.mutex);
    queue.handOn();
  }

  // One job on the database. When the line is empty and no transaction is open, a statement
  // runs at once under the queue's lock (one lock for the whole job); anything arriving
  // meanwhile waits for the lock and then joins the line behind it. Otherwise the job draws a
  // ticket and waits for its turn.
  template <class F>
  auto job(F&& f, bool transaction = false) {
    {
      std::unique_lock lock(queue.mutex);
      if (!transaction && !open && queue.idle()) {
        queue.draw();
        struct HandOn {
          TicketQueue& q;
          ~HandOn() { q.handOn(); }
        } handOn{queue};  // destroyed before `lock`, so the turn is handed on under it
        return f();
      }
      enter(lock, transaction);
    }
    struct Leave {
      Impl* impl;
      ~Leave() { impl->leave(); }
    } leaveGuard{this};
    return f();
  }
};

std::unique_ptr<QueuedDatabase> QueuedDatabase::open(const std::string& path,
                                                     QueuedDatabaseOptions options) {
  // A file made here holds the shop's books: it is the owner's alone, and SQLite gives its
  // -wal and -shm files the same mode.
  if (!path.empty() && path != ":memory:" && !path.starts_with("file:")) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                               SQLITE_OPEN_URI,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    throw SqlError(message, code);
  }
  auto impl = std::make_unique<Impl>(db, path, options);
  impl->conn.exec("PRAGMA foreign_keys = ON;");
  impl->conn.exec("PRAGMA journal_mode = WAL;");
  return std::unique_ptr<QueuedDatabase>(new QueuedDatabase(std::move(impl)));
}

QueuedDatabase::QueuedDatabase(std::unique_ptr<Impl> impl)
    : DbHandle(impl->options.clock ? *impl->options.clock : base::systemClock()), impl_(std::move(impl)) {}
QueuedDatabase::~QueuedDatabase() = default;

RunResult QueuedDatabase::run(std::string_view sql, const Params& params) {
  return impl_->job([&] { return impl_->conn.run(sql, params); });
}

Rows QueuedDatabase::query(std::string_view sql, const Params& params) {
  return impl_->job([&] { return impl_->conn.query(sql, params); });
}

void QueuedDatabase::queryEach(std::string_view sql, const Params& params,
                              const std::function<void(const RowCursor&)>& fn) {
  impl_->job([&] { impl_->conn.queryEach(sql, params, fn); });
}

std::optional<Row> QueuedDatabase::queryFirst(std::string_view sql, const Params& params) {
  return impl_->job([&] { return impl_->conn.queryFirst(sql, params); });
}

void QueuedDatabase::exec(std::string_view sql) {
  impl_->job([&] { impl_->conn.exec(sql); });
}

void QueuedDatabase::setCommittedHook(std::function<void()> hook) {
  std::lock_guard lock(impl_->hookMutex);
  impl_->committed = std::move(hook);
}

void QueuedDatabase::holdQueue(const std::function<void(DbHandle&)>& fn) {
  Impl& d = *impl_;
  auto handle = std::make_unique<TransactionHandle>(d.conn, clock());
  d.job([&] {
    struct Close {
      Impl& d;
      std::unique_ptr<TransactionHandle>& handle;
      ~Close() {
        std::lock_guard lock(d.queue.mutex);
        d.open = false;
        d.owner = std::thread::id();
        handle->finish();
        try {
          d.retired.push_back(std::move(handle));
          if (d.retired.size() > kRetiredHandles) d.retired.pop_front();
        } catch (...) {  // out of memory: the handle just dies with this call
        }
      }
    } close{d, handle};
    fn(*handle);
  }, true);
}

const std::string& QueuedDatabase::path() const { return impl_->path; }

std::int64_t QueuedDatabase::queuedJobs() const {
  std::lock_guard lock(impl_->queue.mutex);
  return impl_->queue.pending();
}

void runWholeTransaction(DbHandle& db, const std::function<void(DbHandle&)>& fn) {
  if (const auto* open = dynamic_cast<TransactionHandle*>(&db); open && open->joined()) {
    db.transaction(fn);  // joins
    return;
  }
  // A transaction of its own (a savepoint when inside another, so that a caller there may still
  // undo it alone), which those opened inside it join.
  db.transaction([&](DbHandle& tx) {
    if (auto* handle = dynamic_cast<TransactionHandle*>(&tx)) {
      handle->joinWithin(fn);
    } else {
      fn(tx);
    }
  });
}

void QueuedDatabase::runTransaction(const std::function<void(DbHandle&)>& fn) {
  Impl& d = *impl_;
  auto handle = std::make_unique<TransactionHandle>(d.conn, clock());
  d.job([&] {
    struct Close {
      Impl& d;
      std::unique_ptr<TransactionHandle>& handle;
      ~Close() {
        std::lock_guard lock(d.queue.mutex);
        d.open = false;
        d.owner = std::thread::id();
        handle->finish();
        try {
          d.retired.push_back(std::move(handle));
          if (d.retired.size() > kRetiredHandles) d.retired.pop_front();
        } catch (...) {  // out of memory: the handle just dies with this call
        }
      }
    } close{d, handle};

    // The write lock is taken at once: another connection to the file (the speed structures'
    // builder) may commit between this transaction's first read and its first write, and a
    // transaction that began reading would then fail on its write instead of waiting.
    d.conn.exec("BEGIN IMMEDIATE");
    try {
      fn(*handle);
    } catch (...) {
      auto error = std::current_exception();
      handle->finish();
      d.conn.execQuietly("ROLLBACK");
      std::rethrow_exception(error);
    }
    handle->finish();
    try {
      d.conn.exec("COMMIT");
    } catch (...) {
      auto error = std::current_exception();
      d.conn.execQuietly("ROLLBACK");
      std::rethrow_exception(error);
    }
  }, true);
  // After the queue is handed on, so the hook may itself use the database.
  std::function<void()> hook;
  {
    std::lock_guard lock(d.hookMutex);
    hook = d.committed;
  }
  if (hook) hook();
}

}  // namespace kestro::data
