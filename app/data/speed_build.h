// The derived tables whose first build reads the whole history (the journal's day, cash-flow
// and balance totals, the sales' VAT rows and what each sale owes, the search's trigram rows,
// the receipts' declared payments): made empty at start and filled afterwards, a slice at a
// time, so that a large file opens at once. The start's look over every fiscal receipt for the
// rows the receipts' tables lack, and an index missing on a large table, are left to the same
// builder.
//
// A table being built has a row in `speed_build` and is not read: its reads go to the source
// rows, as they do when it is missing (`speedReady`). The build reads its source up to the rowid
// taken when it began (`upto`), in slices of rowids, each slice one short transaction that also
// moves `done`; rows written after it began are kept by their writers as always (the posting
// path, the sales' writers, the tables' triggers), so nothing is counted twice or left out. A
// journal line or entry changed or removed in place while the journal's totals are built (which
// only Data Health's corrections and hand edits do) starts that table's build again. A kill
// leaves the rows of `speed_build` as the last slice left them, and the next start goes on.
//
// `SpeedBuilder` runs the slices on a thread of its own over its own connection to the file; it
// rests between slices as long as each took, so the till's writes wait at most one slice.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/data/database.h"
#include "app/data/speed_structures.h"

namespace kestro::data {

// True unless the derived table `name` waits for its build. Ready when the table of builds is not
// there (a file of an older build), since then nothing is built later.
bool speedReady(DbHandle& db, std::string_view name);
// Empties `s` (and the table that follows it) and enters its build from the first rowid of its
// source, in the caller's transaction. False, with nothing done, for a table not built in slices
// or a file without the table of builds.
bool beginSpeedBuild(DbHandle& tx, const SpeedStructure& s);
// Leaves the look over every fiscal receipt for the rows a table with a filler (`missing`) lacks
// to the builder, which runs it a slice of receipts at a time when the table has a range filler
// (`installSpeedRangeFiller`), else as one slice, and then moves the receipts' mark to where the
// look began. False, with nothing done, for a file without the table of builds.
bool deferSpeedTopUp(DbHandle& tx, const SpeedStructure& s);
// Leaves the making of an index structure's missing indexes on a large table to the builder, which
// makes them in one statement; the reads run without them meanwhile. False, with nothing done, for
// a structure that is not indexes alone, one whose indexes are there, a small table, or a file
// without the table of builds.
bool deferIndexBuild(DbHandle& tx, const SpeedStructure& s);
// Forgets the build of `name`, if any (the caller has just filled the table whole).
void endSpeedBuild(DbHandle& tx, std::string_view name);
// True when `name` has a build under way.
bool speedBuildPending(DbHandle& db, std::string_view name);

// How far the builds under way have read their sources, in source rows.
struct SpeedBuildProgress {
  std::int64_t done = 0;
  std::int64_t total = 0;
};
// None when nothing is left to build.
std::optional<SpeedBuildProgress> speedBuildProgress(DbHandle& db);
// Builds the next slice of at most `rows` source rowids of one table, as one transaction.
// Answers false when nothing was left to build.
bool buildSpeedSlice(DbHandle& db, std::int64_t rows);

// The figure shown while the builds run: whole percent of the source rows read, 0 to 99.
int speedBuildPercent(const SpeedBuildProgress& p);

struct SpeedBuilderOptions {
  std::int64_t sliceRows = 4000;
  // After each slice the builder waits as long as the slice took, and at least this long, so
  // that it uses at most half the file's time for writing.
  std::int64_t restMs = 2;
  // Called on the builder's thread: the percent each time it moves, then once with none when
  // every build is done (or the builder stopped for good on a failure, which it logs).
  std::function<void(std::optional<int> percent)> onProgress;
};

// Runs the builds under way in a file on its own thread and connection until they are done or
// it is stopped. The destructor stops it and waits for its thread; a slice under way commits or
// rolls back whole, and what is left goes on at the next start.
class SpeedBuilder {
 public:
  SpeedBuilder(std::string path, SpeedBuilderOptions options = {}, const base::Clock* clock = nullptr);
  ~SpeedBuilder();
  SpeedBuilder(const SpeedBuilder&) = delete;
  SpeedBuilder& operator=(const SpeedBuilder&) = delete;

  // Asks the thread to stop after its slice under way and waits for it.
  void stop();
  // Waits until the thread has ended (every build done, stopped, or failed).
  void wait();
  // True once every build was done by this builder.
  bool finished() const { return finished_.load(); }

 private:
  void run();

  std::string path_;
  SpeedBuilderOptions options_;
  const base::Clock* clock_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace kestro::data
