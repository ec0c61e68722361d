// Replacing a file whole: what is left in the folder after a write, a refused write and a cut
// one, and that nothing is written through a link. The order of the flushes and the rename is
// read from the system calls of `kestro-pos --migrate` (tests/host/migrate_durable.py).
#include "base/durable_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace kestro::base {
namespace {

namespace fs = std::filesystem;

class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestro-durable-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  fs::path dir;
};

TEST_F(DurableFileTest, AWriteLeavesTheNewFileAloneWithItsMode) {
  const fs::path target = dir / "install-role";
  const mode_t was = ::umask(0);  // a permissive umask must not open the file to others
  writeFileDurably(target, "counter");
  ::umask(was);
  EXPECT_EQ(read(target), "counter");
  EXPECT_EQ(modeOf(target), 0600u);

  put(target, "desk and then some more");
  writeFileDurably(target, "", {.mode = 0644});
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_EQ(listed(), std::vector<std::string>{"install-role"});
}

// A write cut short leaves its staged file, or something may be put in its place: neither is
// followed, and the next write clears it.
TEST_F(DurableFileTest, WhatACutWriteLeftIsClearedAndNoLinkIsFollowed) {
  const fs::path target = dir / "pairing.json";
  const fs::path outside = dir / "elsewhere";
  put(outside, "not ours");
  fs::create_symlink(outside, dir / ".pairing.json.partial");
  writeFileDurably(target, "{}");
  EXPECT_EQ(read(target), "{}");
  EXPECT_EQ(read(outside), "not ours");

  // A link at the target's name is replaced, never written through.
  fs::remove(target);
  fs::create_symlink(outside, target);
  writeFileDurably(target, "{\"v\":2}");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read(target), "{\"v\":2}");
  EXPECT_EQ(read(outside), "not ours");
  EXPECT_EQ(listed(), (std::vector<std::string>{"elsewhere", "pairing.json"}));
}

// A write that cannot finish says why and leaves the folder as it was.
TEST_F(DurableFileTest, ARefusedWriteChangesNothing) {
  struct Case {
    const char* what;
    fs::path target;
  };
  fs::create_directories(dir / "taken" / "inside");
  const Case cases[] = {
      {"a folder holds the name", dir / "taken"},
      {"the folder is not there", dir / "missing" / "file"},
  };
  for (const Case& c : cases) {
    const auto before = listed();
    try {
      writeFileDurably(c.target, "bytes");
      ADD_FAILURE() << c.what << ": no error";
    } catch (const std::system_error& e) {
      EXPECT_NE(e.code().value(), 0) << c.what;
      EXPECT_NE(std::string(e.what()).find(c.target.filename().string()), std::string::npos) << c.what << e.what();
    }
    EXPECT_EQ(listed(), before) << c.what;
  }
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
}

TEST_F(DurableFileTest, KeepingAnExistingFileLetsTheFirstWriterWin) {
  const fs::path key = dir / "data-protection.key";
  EXPECT_TRUE(writeFileDurably(key, "first", {.keepExisting = true}));
  EXPECT_FALSE(writeFileDurably(key, "second", {.keepExisting = true}));
  EXPECT_EQ(read(key), "first");
  EXPECT_EQ(modeOf(key), 0600u);
  EXPECT_EQ(listed(), std::vector<std::string>{"data-protection.key"});
}

// What the old file left beside it goes only once the new file has its name; a replacement
// that fails keeps them with the old file.
TEST_F(DurableFileTest, TheOldFilesCompanionsGoOnlyWithIt) {
  const fs::path target = dir / "shop.db";
  const fs::path staged = dir / "shop.db.migrating";
  const std::vector<fs::path> leftovers = {dir / "shop.db-wal", dir / "shop.db-shm"};
  put(target, "old");
  put(leftovers[0], "old log");
  put(staged, "new");
  replaceFileDurably(staged, target, leftovers);  // the -shm was never there: no fault
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(listed(), std::vector<std::string>{"shop.db"});

  fs::create_directories(dir / "folder.db" / "inside");
  put(dir / "folder.db-wal", "log");
  put(staged, "newer");
  const fs::path kept[] = {dir / "folder.db-wal"};
  EXPECT_THROW(replaceFileDurably(staged, dir / "folder.db", kept), std::system_error);
  EXPECT_EQ(read(dir / "folder.db-wal"), "log");
  EXPECT_EQ(read(staged), "newer");  // the caller's to remove
}

}  // namespace
}  // namespace kestro::base
