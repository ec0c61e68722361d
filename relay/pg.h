// The relay's reach into PostgreSQL: one libpq connection, statements with positional
// parameters only ($1, $2 …, sent apart from the SQL text), and a small pool of connections.
//
// A `PgConnection` is used by one thread at a time; the pool hands each caller a connection of
// its own and takes it back when the lease ends. Every value travels as text; a null is
// `std::nullopt`. A failure throws `PgError` carrying the server's SQLSTATE and message, which
// callers never show to a device (they log it and answer their own sentence).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

typedef struct pg_conn PGconn;

namespace kestro::relay {

class PgError : public std::runtime_error {
 public:
  PgError(std::string sqlstate, const std::string& message)
      : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}
  const std::string& sqlstate() const { return sqlstate_; }
  // A serialization failure or deadlock: the transaction may be tried again.
  bool retryable() const { return sqlstate_ == "40001" || sqlstate_ == "40P01"; }

 private:
  std::string sqlstate_;
};

using PgValue = std::optional<std::string>;
using PgParams = std::vector<PgValue>;

struct PgRows {
  std::vector<std::string> columns;
  std::vector<std::vector<PgValue>> rows;
  std::size_t affected = 0;  // rows an INSERT, UPDATE or DELETE touched

  bool empty() const { return rows.empty(); }
  const PgValue& at(std::size_t row, std::size_t column) const { return rows.at(row).at(column); }
  // The text of a value known not to be null.
  const std::string& text(std::size_t row, std::size_t column) const;
  std::int64_t integer(std::size_t row, std::size_t column) const;
};

class PgConnection {
 public:
  // Throws PgError when the server cannot be reached.
  explicit PgConnection(const std::string& conninfo);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PgRows exec(const std::string& sql, const PgParams& params = {});
  // Several statements without parameters (a schema step), in one round trip.
  void script(const std::string& sql);
  // BEGIN … COMMIT around `body`, rolled back when it throws; a serialization failure or a
  // deadlock is tried again a few times.
  template <typename Body>
  auto transaction(Body&& body) -> decltype(body()) {
    for (int attempt = 0;; ++attempt) {
      exec("BEGIN");
      try {
        if constexpr (std::is_void_v<decltype(body())>) {
          body();
          exec("COMMIT");
          return;
        } else {
          auto result = body();
          exec("COMMIT");
          return result;
        }
      } catch (const PgError& e) {
        rollback();
        if (!e.retryable() || attempt >= 4) throw;
      } catch (...) {
        rollback();
        throw;
      }
    }
  }
  // False when the connection is broken and should be replaced.
  bool healthy() const;

 private:
  void rollback();
  PGconn* conn_;
};

class PgPool {
 public:
  // Makes no connection yet; at most `size` are open at once, each made when first wanted.
  PgPool(std::string conninfo, std::size_t size);
  ~PgPool();
  PgPool(const PgPool&) = delete;
  PgPool& operator=(const PgPool&) = delete;

  class Lease {
   public:
    Lease(PgPool& pool, std::unique_ptr<PgConnection> conn) : pool_(&pool), conn_(std::move(conn)) {}
    Lease(Lease&& other) noexcept = default;
    ~Lease();
    PgConnection& operator*() const { return *conn_; }
    PgConnection* operator->() const { return conn_.get(); }

   private:
    PgPool* pool_;
    std::unique_ptr<PgConnection> conn_;
  };

  // Waits for a free connection; throws PgError when a new one cannot be made.
  Lease take();

 private:
  void give_back(std::unique_ptr<PgConnection> conn);
  std::string conninfo_;
  std::size_t size_;
  std::size_t open_ = 0;
  std::vector<std::unique_ptr<PgConnection>> idle_;
  std::mutex mutex_;
  std::condition_variable freed_;
};

}  // namespace kestro::relay
