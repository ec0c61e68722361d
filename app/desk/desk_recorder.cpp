/*
 * Holds the desks' request records and last-seen times in memory until a transaction has stored
 * them. `seen` and `later` only queue and wake the thread in `loop`, while `keep` writes on its
 * caller's thread. Both ways pass through `write`, which does its database work without the mutex
 * and reports what went in, and then `settle`, which takes just those items out of the maps under
 * the mutex. What was not stored stays queued for another attempt.
 */
#include "app/desk/desk_recorder.h"

#include <algorithm>
#include <iostream>

#include "app/data/core_repository.h"
#include "app/desk/desk_service.h"
#include "app/state/store.h"
#include "base/clock.h"

namespace kestro::desk {

DeskRecorder::DeskRecorder(state::Store& counter, RecordLimits limits)
    : counter_(counter), limits_(limits), thread_([this] { loop(); }) {}

// The flag is set under the mutex so that `loop` cannot test it and then miss the wake-up. Waiting
// `flush` callers are released too, and the join comes before the members the thread uses are
// destroyed.
DeskRecorder::~DeskRecorder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  done_.notify_all();
  thread_.join();
}

void DeskRecorder::seen(const std::string& deskId, const std::string& at) {
  std::lock_guard lock(mutex_);
  // One time is held per desk: three calls before a round leave a single row to write, with the
  // last time given.
  touches_[deskId] = at;
  // The writer is woken once a round; what comes while it gathers joins that round.
  if (!fresh_) {
    fresh_ = true;
    cv_.notify_all();
  }
}

void DeskRecorder::later(data::DeskRequestRecord record, std::int64_t atMs) {
  std::lock_guard lock(mutex_);
  latestMs_ = std::max(latestMs_, atMs);
  Key key{record.deskId, record.requestId};
  // Measured before the move below, after which the record's texts can no longer be relied on.
  const std::size_t size = sizeOf(record);
  if (unwritten_.try_emplace(std::move(key), Entry{std::make_shared<const data::DeskRequestRecord>(std::move(record)), atMs})
          .second) {
    unwrittenBytes_ += size;
  }
  if (!fresh_) {
    fresh_ = true;
    cv_.notify_all();
  }
}

bool DeskRecorder::keep(data::DeskRequestRecord record, std::int64_t atMs) {
  Round round;
  {
    std::lock_guard lock(mutex_);
    latestMs_ = std::max(latestMs_, atMs);
    Key key{record.deskId, record.requestId};
    const std::size_t size = sizeOf(record);
    // For a request already waiting, `it` is the earlier entry, so the first answer is the one
    // written and the new one is dropped.
    const auto [it, added] = unwritten_.try_emplace(
        std::move(key), Entry{std::make_shared<const data::DeskRequestRecord>(std::move(record)), atMs});
    if (added) unwrittenBytes_ += size;
    round.rows.emplace_back(*it);
  }
  // The mutex is free here, so `loop` may be writing the same row; `settle` accepts a key that is
  // already gone.
  const Outcome outcome = write(round, false);
  std::lock_guard lock(mutex_);
  settle(round, outcome);
  if (!outcome.failure.empty()) cv_.notify_all();  // the writer takes over the retries
  return outcome.failure.empty();
}

// Empty both when nothing waits and when the waiting record carries no answer, as with a read
// whose answer was too long to keep.
std::optional<std::string> DeskRecorder::unwrittenAnswer(const std::string& deskId, const std::string& requestId) const {
  std::lock_guard lock(mutex_);
  const auto found = unwritten_.find(Key{deskId, requestId});
  if (found == unwritten_.end()) return std::nullopt;
  return found->second.record->responseJson;
}

// Takes a ticket and waits for a round that began after it. With `written_` at 4, two callers get
// tickets 5 and 6, and one round that sees `queued_` at 6 releases both. Returning means an
// attempt was made or the recorder is stopping, not that everything was stored.
void DeskRecorder::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t wanted = ++queued_;
  cv_.notify_all();
  done_.wait(lock, [&] { return written_ >= wanted || stopping_; });
}

std::size_t DeskRecorder::waiting() const {
  std::lock_guard lock(mutex_);
  return unwritten_.size();
}

// Either limit is enough. `later` and `keep` do not check it themselves; the desk service asks
// before it does the work.
bool DeskRecorder::full() const {
  std::lock_guard lock(mutex_);
  return unwritten_.size() >= limits_.records || unwrittenBytes_ >= limits_.bytes;
}

// The flat 256 makes a record without an answer count too: texts of 100 bytes in all count as 356.
// `forget` subtracts the same sum, so the stored record must not change.
std::size_t DeskRecorder::sizeOf(const data::DeskRequestRecord& record) {
  return record.deskId.size() + record.requestId.size() + record.op.size() + record.at.size() +
         (record.responseJson ? record.responseJson->size() : 0) + 256;
}

void DeskRecorder::forget(std::map<Key, Entry>::iterator it) {
  unwrittenBytes_ -= std::min(unwrittenBytes_, sizeOf(*it->second.record));
  unwritten_.erase(it);
}

void DeskRecorder::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto asked = [&] { return stopping_ || queued_ > written_; };
    // `failing_` lets the thread through with nothing new queued, so retries go on by themselves.
    cv_.wait(lock, [&] { return asked() || fresh_ || failing_; });
    if (!asked()) {
      // After a failure, the pause before the next attempt; otherwise a moment for more to
      // gather. Only a flush or the end cuts either short.
      if (failing_) {
        cv_.wait_until(lock, retryAt_, asked);
      } else {
        cv_.wait_for(lock, GATHER, asked);
      }
    }
    // The round is a copy, so the maps stay usable during the write and lose nothing if it fails.
    // The flags are read under the same lock: whatever arrives after the unlock, a stop included,
    // gets a further round.
    Round round;
    round.touches = touches_;
    round.rows.assign(unwritten_.begin(), unwritten_.end());
    fresh_ = false;
    const std::uint64_t upTo = queued_;
    const bool last = stopping_;
    lock.unlock();
    Outcome outcome;
    if (!round.touches.empty() || !round.rows.empty()) outcome = write(round, true);
    lock.lock();
    settle(round, outcome);
    written_ = std::max(written_, upTo);
    done_.notify_all();
    if (last) {
      if (!unwritten_.empty()) {
        std::cerr << "The counter stopped answering desks with " << unwritten_.size()
                  << " of their records unwritten; a desk that asks again for one of them is answered afresh.\n";
      }
      return;
    }
  }
}

// Call it without `mutex_` held, since the prune check locks it. Database exceptions come back as
// `failure` rather than being thrown, so neither `loop` nor `keep` has to catch them.
DeskRecorder::Outcome DeskRecorder::write(const Round& round, bool mayPrune) {
  Outcome out;
  const std::size_t items = round.touches.size() + round.rows.size();
  const auto st = counter_.state();
  if (!st->ctx) {
    out.failure = "the counter's books are not open";
    out.refused = items;
    return out;
  }
  std::int64_t pruneBefore = -1;
  if (mayPrune && !round.rows.empty()) {
    std::lock_guard lock(mutex_);
    if (latestMs_ - lastPruneMs_ > DESK_PRUNE_EVERY_MS) {
      lastPruneMs_ = latestMs_;
      pruneBefore = latestMs_ - DESK_REQUEST_KEEP_MS;
    }
  }
  data::DbHandle& db = st->ctx->db();
  try {
    db.transaction([&](data::DbHandle& tx) {
      data::CoreRepository repos(tx);
      for (const auto& [deskId, at] : round.touches) repos.touchPairedDesk(deskId, at);
      for (const auto& [key, entry] : round.rows) repos.recordDeskRequest(*entry.record);
      if (pruneBefore >= 0) repos.pruneDeskRequests(base::toIsoInstant(pruneBefore));
    });
    for (const auto& [deskId, at] : round.touches) out.touched.push_back(deskId);
    for (const auto& [key, entry] : round.rows) out.written.push_back(key);
    return out;
  } catch (const std::exception& e) {
    out.failure = e.what();
  }

  // Again one at a time, each in a savepoint of its own, so that a record the database refuses
  // keeps none of the others out. Nothing counts as written unless the whole commit stands.
  Outcome each;
  try {
    db.transaction([&](data::DbHandle& tx) {
      each = Outcome{};
      const auto attempt = [&](const auto& body) {
        try {
          tx.transaction([&](data::DbHandle& sp) {
            data::CoreRepository repos(sp);
            body(repos);
          });
          return true;
        } catch (const std::exception& e) {
          // The first failure's text stands for all of them in the log, while `refused` counts
          // each one.
          if (each.failure.empty()) each.failure = e.what();
          ++each.refused;
          return false;
        }
      };
      for (const auto& [deskId, at] : round.touches) {
        if (attempt([&](data::CoreRepository& r) { r.touchPairedDesk(deskId, at); })) each.touched.push_back(deskId);
      }
      for (const auto& [key, entry] : round.rows) {
        if (attempt([&](data::CoreRepository& r) { r.recordDeskRequest(*entry.record); })) each.written.push_back(key);
      }
    });
  } catch (const std::exception& e) {
    out.failure = e.what();
    out.refused = items;
    return out;
  }
  // With ten rows of which two are refused, this lists eight as written and has `failure` set, so
  // `settle` removes the eight and plans a retry for the two.
  return each;
}

void DeskRecorder::settle(const Round& round, const Outcome& outcome) {
  for (const auto& deskId : outcome.touched) {
    // A later time that came in meanwhile stays for the next round.
    const auto found = touches_.find(deskId);
    if (found != touches_.end() && found->second == round.touches.at(deskId)) touches_.erase(found);
  }
  for (const auto& key : outcome.written) {
    if (const auto found = unwritten_.find(key); found != unwritten_.end()) forget(found);
  }
  if (outcome.failure.empty()) {
    failing_ = false;
    retryDelay_ = FIRST_RETRY;
    return;
  }
  failing_ = true;
  retryAt_ = std::chrono::steady_clock::now() + retryDelay_;
  // The pauses run 0.5, 1, 2, 4, 8, 16 and 32 seconds and then stay at 60, because 64 is over the
  // cap. An attempt without failure starts them over.
  retryDelay_ = std::min(retryDelay_ * 2, LONGEST_RETRY);
  // Kept no longer than a record is kept at all: past that it would be pruned anyway.
  std::size_t givenUp = 0;
  for (auto it = unwritten_.begin(); it != unwritten_.end();) {
    // Age is measured against the newest request's time, not the clock, so records do not age
    // while no request comes in.
    if (latestMs_ - it->second.atMs > DESK_REQUEST_KEEP_MS) {
      // `it++` steps on before the erase, which invalidates only the erased element's iterator.
      forget(it++);
      ++givenUp;
    } else {
      ++it;
    }
  }
  std::cerr << "The desks' records could not all be written (" << outcome.refused << " refused, "
            << unwritten_.size() << " waiting to be written again): " << outcome.failure << '\n';
  if (givenUp > 0) std::cerr << givenUp << " desk records refused for over a day were given up.\n";
}

}  // namespace kestro::desk
