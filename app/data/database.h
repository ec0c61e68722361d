// The one way the application reaches its SQLite database.
//
// `DbHandle` is what every service is given: either the `QueuedDatabase` itself or, inside a
// transaction, that transaction's `TransactionHandle`. Both implement the same four operations,
// so a service never knows (or cares) which it holds. Statements take positional parameters
// only (`?1`, `?2` or `?`); values are never spliced into SQL text.
//
// Thread safety: a `QueuedDatabase` may be called from any thread. At most one statement is in
// flight at a time, in the order issued; a transaction holds the queue from BEGIN to its end.
// A `TransactionHandle` belongs to the thread running its transaction and must not outlive it.
// A handle kept by mistake refuses every statement with `TransactionFinished` (it stays valid
// memory for the next 1024 transactions of its database). A thread that holds a transaction
// and issues a statement on the database itself fails at once with
// `StatementOutsideTransaction`, where waiting could only end in the wait limit.
// `run` and `query` take one statement (kept prepared, keyed by its text); `exec` takes several.
//
// Every handle carries the clock its database was opened with, so that code given a handle
// stamps its rows by the same "now" as the store (or test) that opened the file. The clock
// must outlive the database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.h"

struct sqlite3_stmt;

namespace kestro::data {

// A column value as SQLite holds it. Blobs are read as text of their bytes.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Params = std::vector<Value>;

inline Value null() { return std::monostate{}; }
template <class T>
Value optionalValue(const std::optional<T>& v) {
  return v ? Value(*v) : Value(std::monostate{});
}

// One result row, keyed by column name (an alias counts as the name). The column names are
// shared by every row of one result.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values);

  const std::vector<std::string>& columns() const { return *columns_; }
  const std::vector<Value>& values() const { return values_; }
  bool has(std::string_view column) const;
  // Throws std::out_of_range naming the column when the result has no such column.
  const Value& at(std::string_view column) const;
  const Value& operator[](std::string_view column) const { return at(column); }

  bool isNull(std::string_view column) const;
  // Typed reads. A null reads as 0 / 0.0 / "" through these; use the opt* forms where null
  // means something. An integer column read as real (or the other way) is converted.
  std::int64_t integer(std::string_view column) const;
  double real(std::string_view column) const;
  std::string text(std::string_view column) const;
  std::optional<std::int64_t> optInteger(std::string_view column) const;
  std::optional<std::string> optText(std::string_view column) const;

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Value> values_;
};
using Rows = std::vector<Row>;

// The current row of a statement being stepped, read by column position straight from SQLite,
// for reads of many rows that are used as they come and never kept. It is valid only during
// the call it is handed to, and so is every text read from it; read each column one way only
// (a text read as a number is converted in place and its text is gone).
class RowCursor {
 public:
  explicit RowCursor(sqlite3_stmt* stmt) : stmt_(stmt) {}
  bool isNull(int column) const;
  // A null reads as 0 / "" through these.
  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string_view text(int column) const;
  std::optional<std::int64_t> optInteger(int column) const;
  std::optional<std::string_view> optText(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

struct RunResult {
  std::int64_t rowsAffected = 0;
  std::int64_t lastInsertId = 0;
};

// A statement failed inside SQLite; the message is SQLite's own, unchanged.
// code() is SQLite's extended result code (SQLITE_CONSTRAINT_FOREIGNKEY, ...); primaryCode()
// the primary one (SQLITE_CONSTRAINT, ...).
class SqlError : public std::runtime_error {
 public:
  SqlError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  int primaryCode() const { return code_ & 0xff; }

 private:
  int code_;
};

// A statement issued on the database while a transaction was open (strict databases only, or
// issued from the very thread that holds the transaction, which could otherwise never proceed).
class StatementOutsideTransaction : public std::runtime_error {
 public:
  StatementOutsideTransaction();
};

// A statement that waited longer than the wait limit for a transaction; it never runs.
class WaitedForTransaction : public std::runtime_error {
 public:
  explicit WaitedForTransaction(std::int64_t waitLimitMs);
};

// A statement issued on a transaction's handle after that transaction ended; it never runs.
class TransactionFinished : public std::runtime_error {
 public:
  TransactionFinished();
};

class DbHandle {
 public:
  virtual ~DbHandle() = default;

  // The clock of the database this handle reaches; a transaction's handle has its database's.
  const base::Clock& clock() const { return *clock_; }

  virtual RunResult run(std::string_view sql, const Params& params = {}) = 0;
  virtual Rows query(std::string_view sql, const Params& params = {}) = 0;
  // Several statements separated by semicolons, no parameters, no result.
  virtual void exec(std::string_view sql) = 0;
  // Runs one query and hands each row to fn as it is read, keeping none. The database is held
  // while fn runs, so fn must not use it; what fn throws ends the read and reaches the caller.
  virtual void queryEach(std::string_view sql, const Params& params,
                         const std::function<void(const RowCursor&)>& fn) = 0;

  // Runs fn(handle) as one transaction (a savepoint when already inside one) and answers fn's
  // result. Anything fn throws rolls the transaction back and reaches the caller unchanged.
  template <class F>
  auto transaction(F&& fn) -> std::invoke_result_t<F, DbHandle&> {
    using R = std::invoke_result_t<F, DbHandle&>;
    if constexpr (std::is_void_v<R>) {
      runTransaction([&](DbHandle& h) { fn(h); });
    } else {
      std::optional<R> result;
      runTransaction([&](DbHandle& h) { result.emplace(fn(h)); });
      return std::move(*result);
    }
  }

  // Convenience reads over query(). queryOne answers the first row only (the statement stops
  // there).
  std::optional<Row> queryOne(std::string_view sql, const Params& params = {});

 protected:
  explicit DbHandle(const base::Clock& clock) : clock_(&clock) {}

  virtual void runTransaction(const std::function<void(DbHandle&)>& fn) = 0;
  // The first row of a query; the default reads all rows and keeps the first.
  virtual std::optional<Row> queryFirst(std::string_view sql, const Params& params);

 private:
  const base::Clock* clock_;
};

// Now, by the handle's clock, in the one text form of instants.
inline std::string nowIso(const DbHandle& db) { return base::nowIso(db.clock()); }

struct QueuedDatabaseOptions {
  bool strict = false;
  std::int64_t waitLimitMs = 60000;
  // What the database's handles answer for clock(); it must outlive the database.
  const base::Clock* clock = &base::systemClock();
  // A background connection (the speed structures' builder) whose writes give way to the
  // program's own: when another connection of this process to the same file has waited a moment
  // for the file, the statement this one is running is interrupted (it fails as SQLITE_INTERRUPT,
  // its transaction undone) so that a sale never waits behind a whole index being built.
  bool givesWay = false;
};

inline constexpr std::int64_t WAIT_LIMIT_MS = 60000;

// The database wrapper over one SQLite connection to one file.
class QueuedDatabase : public DbHandle {
 public:
  // Opens (creating if need be) the file, then "PRAGMA foreign_keys = ON;" and WAL.
  // Throws SqlError when the file cannot be opened.
  static std::unique_ptr<QueuedDatabase> open(const std::string& path,
                                              QueuedDatabaseOptions options = {});
  ~QueuedDatabase() override;
  QueuedDatabase(const QueuedDatabase&) = delete;
  QueuedDatabase& operator=(const QueuedDatabase&) = delete;

  RunResult run(std::string_view sql, const Params& params = {}) override;
  Rows query(std::string_view sql, const Params& params = {}) override;
  void exec(std::string_view sql) override;
  void queryEach(std::string_view sql, const Params& params,
                 const std::function<void(const RowCursor&)>& fn) override;

  // Runs after every successful COMMIT (not for savepoints), on the committing thread, once
  // the queue has been handed on (so the hook may use the database). What it throws reaches
  // the caller of transaction(); the commit stands.
  void setCommittedHook(std::function<void()> hook);
  // Runs fn with the queue held and no transaction open, for work that must sit between
  // transactions with no other statement slipping in (switching foreign keys off around a
  // whole restore, attaching a file). fn's handle takes the statements; its transaction() is a
  // real transaction (an outermost savepoint). The committed hook does not run.
  void holdQueue(const std::function<void(DbHandle&)>& fn);
  const std::string& path() const;
  // Jobs issued on the database and not yet over, the running one (or open transaction)
  // included; jobs that gave up waiting are not counted. For tests and diagnostics.
  std::int64_t queuedJobs() const;

  struct Impl;

 protected:
  void runTransaction(const std::function<void(DbHandle&)>& fn) override;
  std::optional<Row> queryFirst(std::string_view sql, const Params& params) override;

 private:
  explicit QueuedDatabase(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestro::data
