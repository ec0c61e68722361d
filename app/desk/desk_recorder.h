// The counter's records of what its desks asked (`desk_request`) and when each desk was last
// seen, written on a thread of its own so that desks reading never wait for the disk.
//
// A record stays in memory until a commit has taken it: `unwrittenAnswer` finds it there, so a
// retry gets the first answer even while the database is behind or refusing writes. Records
// gather for half a second and go in one transaction; when that fails they are tried
// again one by one in the next transaction, so a record the database refuses keeps none of the
// others out, and whatever is still refused is tried again after a pause that doubles up to a
// minute. A record refused for longer than records are kept at all (a day) is given up, with
// a log line. `keep` writes at once, for answers whose retry must never run again.
//
// What waits in memory is capped (`RecordLimits`): once that many records, or that many bytes
// of their answers, are waiting, `full` says so and the service takes no further work that
// would leave a record, so nothing is ever dropped to make room.
//
// Thread-safe. The store must outlive the recorder; the destructor makes one last attempt for
// what is left and logs what it could not write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/data/core_repository_records.h"

namespace kestro::state {
class Store;
}

namespace kestro::desk {

// How much may wait in memory for the database: a day of a busy shop's desks is far more.
struct RecordLimits {
  std::size_t records = 20000;
  std::size_t bytes = 64 * 1024 * 1024;
};

class DeskRecorder {
 public:
  // Each commit waits for the disk while it holds the database's one queue, and every desk's
  // reads wait behind it, so commits come at most this often however many desks are reading.
  // Waiting answers are served from memory meanwhile, so nothing is gained by writing sooner.
  static constexpr std::chrono::milliseconds GATHER{500};
  static constexpr std::chrono::milliseconds FIRST_RETRY{500};
  static constexpr std::chrono::milliseconds LONGEST_RETRY{60000};

  explicit DeskRecorder(state::Store& counter, RecordLimits limits = {});
  ~DeskRecorder();
  DeskRecorder(const DeskRecorder&) = delete;
  DeskRecorder& operator=(const DeskRecorder&) = delete;

  void seen(const std::string& deskId, const std::string& at);
  // Queues the record for the next commit. A record for a request already waiting is ignored:
  // the first answer is the one that counts.
  void later(data::DeskRequestRecord record, std::int64_t atMs);
  // Writes the record now; false when it could not be, and it waits for the next attempt.
  bool keep(data::DeskRequestRecord record, std::int64_t atMs);
  // The answer kept in a record not yet written, if any.
  std::optional<std::string> unwrittenAnswer(const std::string& deskId, const std::string& requestId) const;
  // Makes an attempt for everything waiting, failed records included, and waits for it.
  void flush();
  // Records not written yet.
  std::size_t waiting() const;
  // True while as much waits unwritten as the limits allow.
  bool full() const;

 private:
  using Key = std::pair<std::string, std::string>;  // desk id, request id
  struct Entry {
    std::shared_ptr<const data::DeskRequestRecord> record;
    std::int64_t atMs = 0;
  };
  struct Round {
    std::map<std::string, std::string> touches;
    std::vector<std::pair<Key, Entry>> rows;
  };
  struct Outcome {
    std::vector<std::string> touched;  // desk ids whose time went in
    std::vector<Key> written;
    std::string failure;  // empty when everything went in
    std::size_t refused = 0;
  };

  void loop();
  Outcome write(const Round& round, bool mayPrune);
  // The caller holds `mutex_`.
  void settle(const Round& round, const Outcome& outcome);

  // The caller holds `mutex_`.
  void forget(std::map<Key, Entry>::iterator it);
  static std::size_t sizeOf(const data::DeskRequestRecord& record);

  state::Store& counter_;
  const RecordLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable done_;
  std::map<std::string, std::string> touches_;
  std::map<Key, Entry> unwritten_;
  std::size_t unwrittenBytes_ = 0;
  bool fresh_ = false;    // something arrived since the last round began
  bool failing_ = false;  // the last attempt left something unwritten
  std::chrono::steady_clock::time_point retryAt_;
  std::chrono::milliseconds retryDelay_ = FIRST_RETRY;
  std::uint64_t queued_ = 0;  // flushes asked for
  std::uint64_t written_ = 0;  // flushes answered
  std::int64_t latestMs_ = 0;
  std::int64_t lastPruneMs_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything above is made
};

}  // namespace kestro::desk
