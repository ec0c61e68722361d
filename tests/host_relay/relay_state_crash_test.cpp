// A save of the relay settings stopped by SIGKILL leaves "relay-state.json" whole: the record as it
// was before the save or as the save wrote it, and it loads. Once at the exact moment between the
// temporary file being written and the rename, and then at random moments of a process that saves
// in a loop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "host/core/shared_state.h"
#include "host/relay/relay_state.h"
#include "tests/host_relay/relay_test_support.h"

namespace kestro::host::relay {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The record a save numbered n writes: large enough that a write takes a while.
Stored record(std::int64_t n) {
  Stored s;
  s.enabled = n % 2 == 0;
  s.device_id = "till-" + std::to_string(n);
  s.seq = n;
  s.label = std::string(150'000, static_cast<char>('a' + n % 26));
  for (int i = 0; i < 200; ++i) s.last_seq["phone-" + std::to_string(i)] = n * 1000 + i;
  return s;
}

Stored load(const DataFolder& folder) {
  RelayState state;
  load_relay_state(state, folder);
  return *state.stored;
}

int wait_for(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(RelayStateCrash, KilledBetweenTheTemporaryFileAndTheRename) {
  TempFolder temp;
  const fs::path folder = temp.path();
  const DataFolder data_folder = [&] { return folder; };
  save_relay_state(data_folder, record(1));
  const std::string before = read_all(folder / STATE_FILE);

  const pid_t child = ::fork();
  if (child == 0) {
    save_relay_state(data_folder, record(2), [] { ::raise(SIGKILL); });
    _exit(0);  // not reached: the save is killed before its rename
  }
  const int status = wait_for(child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  EXPECT_EQ(read_all(folder / STATE_FILE), before);
  EXPECT_EQ(load(data_folder), record(1));
  // The temporary file holds the new record whole; the next save writes over it.
  EXPECT_EQ(read_all(folder / STATE_TEMP_FILE), stored_file_text(record(2)));
  save_relay_state(data_folder, record(3));
  EXPECT_EQ(load(data_folder), record(3));
  EXPECT_FALSE(fs::exists(folder / STATE_TEMP_FILE));
}

TEST(RelayStateCrash, KilledAtRandomWhileSaving) {
  TempFolder temp;
  const fs::path folder = temp.path();
  const DataFolder data_folder = [&] { return folder; };
  save_relay_state(data_folder, record(0));
  std::mt19937 random(20261217);
  std::int64_t last = 0;
  int moved = 0;
  for (int round = 0; round < 25; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      // Each save writes the next record after the one the file holds.
      std::int64_t n = load(data_folder).seq;
      for (;;) {
        save_relay_state(data_folder, record(++n));
        if (ready[1] >= 0) {
          (void)!::write(ready[1], "1", 1);
          ::close(ready[1]);
          ready[1] = -1;
        }
      }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1),
              1);  // one save done: the kill lands among the next ones
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
    ::kill(child, SIGKILL);
    const int status = wait_for(child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const Stored now = load(data_folder);
    EXPECT_EQ(now, record(now.seq)) << "round " << round;
    EXPECT_GT(now.seq, last);
    if (now.seq != last) ++moved;
    last = now.seq;
  }
  EXPECT_EQ(moved, 25);
}

}  // namespace
}  // namespace kestro::host::relay
