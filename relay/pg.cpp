/*
 * Runs SQL over libpq, copies the results into plain C++ values and shares a bounded number of
 * connections between threads. A caller takes a lease from the pool, works through its connection,
 * and the lease's destructor gives it back. Failures reported by libpq become PgError. The pool's
 * mutex guards the idle list and the count of open connections, and is not held while a connection
 * is being made.
 */
#include "relay/pg.h"

#include <libpq-fe.h>

#include <charconv>

namespace kestro::relay {
namespace {

// libpq's messages end with a line break.
std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

const std::string& PgRows::text(std::size_t row, std::size_t column) const {
  const PgValue& v = at(row, column);
  // The SQLSTATE is empty because the server reported no error, so retryable() is false and a
  // transaction is not repeated.
  if (!v) throw PgError("", "A value the relay needs is null.");
  return *v;
}

std::int64_t PgRows::integer(std::size_t row, std::size_t column) const {
  const std::string& s = text(row, column);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole text must be a number that fits: "12a" stops early, an empty text has no digits, and
  // an overflow sets ec.
  if (ec != std::errc() || end != s.data() + s.size()) throw PgError("", "A number the relay needs is not one.");
  return n;
}

PgConnection::PgConnection(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
  if (conn_ == nullptr) throw PgError("", "The database connection could not be made.");
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish frees it. The
    // destructor does not run when a constructor throws, hence the explicit PQfinish.
    const std::string why = trimmed(PQerrorMessage(conn_));
    PQfinish(conn_);
    throw PgError("08006", why);
  }
  // Notices (an index that already exists …) are not the relay's log.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() { PQfinish(conn_); }

// A connection still inside a transaction counts as unhealthy too, so the pool does not hand it to
// the next caller.
bool PgConnection::healthy() const { return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE; }

PgRows PgConnection::exec(const std::string& sql, const PgParams& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  // These pointers refer to the strings in `params`, which must stay unchanged until the call
  // returns. A null pointer sends SQL NULL.
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  // No parameter types are given, so the server infers them; the null formats and the final 0 make
  // values travel as text both ways.
  PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                  nullptr, nullptr, 0);
  std::unique_ptr<PGresult, void (*)(PGresult*)> hold(result, PQclear);
  if (result == nullptr) throw PgError("08006", trimmed(PQerrorMessage(conn_)));
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    throw PgError(state ? state : "", trimmed(PQresultErrorMessage(result)));
  }
  PgRows out;
  const int columns = PQnfields(result);
  const int rows = PQntuples(result);
  for (int c = 0; c < columns; ++c) out.columns.emplace_back(PQfname(result, c));
  out.rows.reserve(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    std::vector<PgValue> row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      if (PQgetisnull(result, r, c)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(PQgetvalue(result, r, c), static_cast<std::size_t>(PQgetlength(result, r, c))));
      }
    }
    out.rows.push_back(std::move(row));
  }
  const char* affected = PQcmdTuples(result);
  // The count is an empty text for commands that have none, which stoull would throw on. A SELECT
  // reports its row count here as well.
  if (affected && *affected) out.affected = std::stoull(affected);
  return out;
}

// PQexec takes several statements in one string, which PQexecParams does not, and returns the last
// result. The server stops at the first statement that fails.
void PgConnection::script(const std::string& sql) {
  PGresult* result = PQexec(conn_, sql.c_str());
  std::unique_ptr<PGresult, void (*)(PGresult*)> hold(result, PQclear);
  if (result == nullptr) throw PgError("08006", trimmed(PQerrorMessage(conn_)));
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    throw PgError(state ? state : "", trimmed(PQresultErrorMessage(result)));
  }
}

void PgConnection::rollback() {
  // The result is not examined, so the error that led here stays the one reported. If the
  // connection is broken, healthy() later keeps it out of the pool.
  PGresult* result = PQexec(conn_, "ROLLBACK");
  PQclear(result);
}

// A size of 0 becomes 1; otherwise take() would wait forever.
PgPool::PgPool(std::string conninfo, std::size_t size) : conninfo_(std::move(conninfo)), size_(size == 0 ? 1 : size) {}
PgPool::~PgPool() = default;

PgPool::Lease::~Lease() {
  // A lease that was moved from holds no connection and returns nothing. The pool must outlive its
  // leases.
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

PgPool::Lease PgPool::take() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [this] { return !idle_.empty() || open_ < size_; });
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(conn));
  }
  // The place is claimed before unlocking, so other threads cannot exceed size_ while this one
  // connects.
  ++open_;
  lock.unlock();
  try {
    return Lease(*this, std::make_unique<PgConnection>(conninfo_));
  } catch (...) {
    lock.lock();
    // Gives the claimed place back and wakes a waiter, who may then try to connect itself.
    --open_;
    freed_.notify_one();
    throw;
  }
}

void PgPool::give_back(std::unique_ptr<PgConnection> conn) {
  std::lock_guard lock(mutex_);
  if (conn->healthy()) {
    idle_.push_back(std::move(conn));
  } else {
    --open_;  // a broken connection is dropped; the next taker opens a new one
  }
  // Either branch lets one waiter go on: there is an idle connection to take or room to open
  // another.
  freed_.notify_one();
}

}  // namespace kestro::relay
