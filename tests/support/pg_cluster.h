// A private PostgreSQL 15 cluster for one test program: made with initdb in a temporary folder,
// started with pg_ctl listening on a Unix socket in that folder only (no TCP), and stopped and
// removed when the program ends, also when it dies (a watchdog process does it). PostgreSQL refuses to run as root, so when the tests run as root
// the server's own programs run as the unprivileged `postgres` user of Debian's package.
//
//   kestro::testing::PgCluster& pg = kestro::testing::PgCluster::shared();  // once per program
//   std::string conninfo = pg.freshDatabase();  // an empty database of its own, for one test
//
// `available()` is false (with `why()`) when PostgreSQL 15 is not installed; tests then skip
// through KESTRO_NEEDS_TOOL. Not thread-safe to construct; the databases themselves are.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libpq-fe.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestro::testing {

inline constexpr const char* PG_BIN = "/usr/lib/postgresql/15/bin";
inline constexpr const char* PG_MISSING =
    "Missing on this machine: PostgreSQL 15 (postgresql-15 and libpq-dev), so the relay's tests cannot run. "
    "./kestro installs them.";

class PgCluster {
 public:
  static PgCluster& shared() {
    static PgCluster cluster;
    return cluster;
  }

  bool available() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& socketFolder() const { return socket_; }

  // The connection text of a database by name ("postgres" always exists).
  std::string conninfo(const std::string& database) const {
    return "host=" + socket_ + " port=5432 user=kestro dbname=" + database + " connect_timeout=10";
  }

  // A new, empty database; its connection text.
  std::string freshDatabase() {
    const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++made_);
    execute("postgres", "CREATE DATABASE " + name);
    return conninfo(name);
  }

  // Runs SQL without parameters in `database` as the superuser; throws with the server's text.
  void execute(const std::string& database, const std::string& sql) const {
    PGconn* conn = PQconnectdb(conninfo(database).c_str());
    std::unique_ptr<PGconn, void (*)(PGconn*)> hold(conn, PQfinish);
    if (PQstatus(conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn));
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(message);
  }

  // The watchdog stops the server and removes its folder once this end of its pipe closes: here,
  // or when the test program dies without running its destructors.
  ~PgCluster() {
    if (watchdogPipe_ >= 0) {
      ::close(watchdogPipe_);
      int status = 0;
      while (::waitpid(watchdog_, &status, 0) < 0 && errno == EINTR) {
      }
    } else if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

 private:
  PgCluster() {
    if (!std::filesystem::exists(bin("initdb")) || !std::filesystem::exists(bin("pg_ctl"))) {
      why_ = PG_MISSING;
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-pg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("Could not make a folder for PostgreSQL.");
    folder_ = pattern;
    data_ = folder_ + "/data";
    socket_ = folder_ + "/socket";
    std::filesystem::create_directory(socket_);
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("postgres");
      if (pw == nullptr) {
        why_ = "Missing on this machine: the postgres user of Debian's postgresql-15, which the tests run "
               "PostgreSQL as when they run as root. ./kestro installs it.";
        return;
      }
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      if (::chown(folder_.c_str(), uid_, gid_) != 0 || ::chown(socket_.c_str(), uid_, gid_) != 0) {
        throw std::runtime_error("Could not give PostgreSQL's folder to the postgres user.");
      }
    }
    ::chmod(folder_.c_str(), 0755);
    const std::string log = folder_ + "/initdb.log";
    if (run({bin("initdb"), "-D", data_, "-U", "kestro", "--auth=trust", "-E", "UTF8", "--locale=C", "--no-sync"},
            log) != 0) {
      throw std::runtime_error("initdb failed: " + readFile(log));
    }
    // No TCP at all; a small, durable-enough server for tests: nothing is flushed to disk.
    const std::string options = "-c listen_addresses='' -c unix_socket_directories='" + socket_ +
                                "' -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200";
    const std::string serverLog = folder_ + "/server.log";
    if (run({bin("pg_ctl"), "-D", data_, "-o", options, "-l", serverLog, "-w", "-t", "60", "start"}, log) != 0) {
      throw std::runtime_error("PostgreSQL did not start: " + readFile(serverLog));
    }
    startWatchdog();
  }

  // Everything the watchdog runs is made before it is forked, so that it calls nothing but
  // what a child of a threaded process may.
  void startWatchdog() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("Could not watch PostgreSQL's test server.");
    const std::vector<std::string> stop = {bin("pg_ctl"), "-D", data_, "-m", "immediate", "-w", "stop"};
    const std::vector<std::string> remove = {"/bin/rm", "-rf", folder_};
    std::vector<char*> stopArgs;
    std::vector<char*> removeArgs;
    for (const auto& a : stop) stopArgs.push_back(const_cast<char*>(a.c_str()));
    for (const auto& a : remove) removeArgs.push_back(const_cast<char*>(a.c_str()));
    stopArgs.push_back(nullptr);
    removeArgs.push_back(nullptr);
    const uid_t uid = uid_;
    const gid_t gid = gid_;
    watchdog_ = ::fork();
    if (watchdog_ < 0) throw std::runtime_error("Could not watch PostgreSQL's test server.");
    if (watchdog_ == 0) {
      ::close(fds[1]);
      char byte;
      while (::read(fds[0], &byte, 1) != 0) {
        if (errno != EINTR) break;
      }
      const pid_t stopper = ::fork();
      if (stopper == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
        ::execv(stopArgs[0], stopArgs.data());
        ::_exit(127);
      }
      int status = 0;
      if (stopper > 0) ::waitpid(stopper, &status, 0);
      const pid_t remover = ::fork();
      if (remover == 0) {
        ::execv(removeArgs[0], removeArgs.data());
        ::_exit(127);
      }
      if (remover > 0) ::waitpid(remover, &status, 0);
      ::_exit(0);
    }
    ::close(fds[0]);
    watchdogPipe_ = fds[1];
  }

  static std::string bin(const char* name) { return std::string(PG_BIN) + "/" + name; }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs a program (as postgres when the tests run as root), its output to `log`; its exit code.
  int run(const std::vector<std::string>& argv, const std::string& log = "/dev/null") const {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out >= 0) {
        if (uid_ != 0) static_cast<void>(!::fchown(out, uid_, gid_));
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      if (uid_ != 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(126);
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string why_;
  std::string folder_;
  std::string data_;
  std::string socket_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t watchdog_ = -1;
  int watchdogPipe_ = -1;
  std::atomic<int> made_{0};
};

}  // namespace kestro::testing
