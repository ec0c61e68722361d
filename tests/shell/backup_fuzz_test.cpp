// The backup reader's fuzz target and a driver that runs it over a corpus as an ordinary test.
//
// `LLVMFuzzerTestOneInput` is the libFuzzer entry point; this test program calls it over seed
// files and deterministic mutations of them (cuts, flipped bytes, spliced tokens), so the same
// target runs in every test run without a fuzzing build. Every input must end in a result or a
// BackupError with a sentence, never a crash or another exception, and a refused restore must
// leave every table of the database as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "app/shell/backup_file.h"
#include "app/shell/backup_restore.h"
#include "tests/shell/backup_test_support.h"
#include "tests/support/fuzz.h"
#include "tests/support/test_db.h"

namespace {

kestro::data::QueuedDatabase* fuzzDatabase = nullptr;
// Each restore builds a scratch schema; the driver restores only the first few that parse.
int restoresLeft = 0;

// How the inputs ended, so that the driver can tell its corpus reached every outcome.
struct FuzzOutcomes {
  int read = 0;
  int refused = 0;
  int restored = 0;
  int restoreRefused = 0;
};
FuzzOutcomes fuzzOutcomes;

[[noreturn]] void fuzzFault(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  __builtin_trap();
}

}  // namespace

// Only the reader's own BackupError, with a sentence, may end an input early: any other
// exception leaves this function and fails the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestro::shell;
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::istringstream in(text);
    (void)isEncryptedBackup(in);
  }
  {
    std::istringstream in(text);
    std::ostringstream out;
    try {
      decryptBackup(in, out, "maize kettle river lamp");
    } catch (const BackupError& e) {
      if (std::string(e.what()).empty()) fuzzFault("decryptBackup refused without a sentence");
    }
  }
  bool parsed = false;
  try {
    std::istringstream in(text);
    readBackup(in);
    parsed = true;
    ++fuzzOutcomes.read;
  } catch (const BackupError& e) {
    if (std::string(e.what()).empty()) fuzzFault("readBackup refused without a sentence");
    ++fuzzOutcomes.refused;
  }
  if (parsed && fuzzDatabase != nullptr && restoresLeft-- > 0) {
    const auto before = tableDigests(*fuzzDatabase);
    try {
      restoreText(*fuzzDatabase, text);
      ++fuzzOutcomes.restored;
    } catch (const BackupError& e) {
      if (std::string(e.what()).empty()) fuzzFault("a restore was refused without a sentence");
      if (tableDigests(*fuzzDatabase) != before) {
        fuzzFault(std::string("a refused restore changed the database: ") + e.what());
      }
      ++fuzzOutcomes.restoreRefused;
    }
  }
  return 0;
}

namespace kestro::shell {
namespace {

TEST(BackupFuzz, TheReaderSurvivesTheCorpus) {
  testing::TempDatabase source;
  seedShop(source.db());
  const std::string plain = backupText(source.path());
  std::ostringstream sealed;
  {
    std::istringstream in(plain);
    encryptBackup(in, sealed, "maize kettle river lamp", "2026-01-01T00:00:00.000Z", 10);
  }
  const std::vector<std::string> seeds = {
      plain,
      sealed.str(),
      "{\"format\": \"kestro-pos-backup\", \"version\": 97, \"tables\": {\"business\": [{\"id\": \"x\"}]}}",
      "{\"format\": \"kestro-pos-backup\", \"version\": 1, \"tables\": {\"business\": [[[[[[1]]]]]]}}",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]",
  };
  const std::vector<std::string> tokens = {"{", "}", "[", "]", "\"", ",", ":", "null", "true", "1e999", "-1",
                                           "\"\\u0000\"", "\"\\ud800\"", "\xff", "\"version\": 98", "\"tables\""};
  testing::TempDatabase target;
  seedShop(target.db());
  fuzzDatabase = &target.db();
  restoresLeft = 12;

  std::mt19937 random(testing::fuzzSeed(20260301));
  for (const std::string& seed : seeds) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
    for (int i = 0, runs = testing::fuzzRuns(300); i < runs; ++i) {
      std::string m = seed;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits && !m.empty(); ++e) {
        const std::size_t at = random() % m.size();
        switch (random() % 4) {
          case 0: m.resize(at); break;
          case 1: m[at] = static_cast<char>(random() % 256); break;
          case 2: m.insert(at, tokens[random() % tokens.size()]); break;
          default: m.erase(at, 1 + random() % 8); break;
        }
      }
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
    }
  }
  fuzzDatabase = nullptr;
  // The corpus reached every ending: inputs read and refused, restores made and refused.
  EXPECT_GT(fuzzOutcomes.read, 0);
  EXPECT_GT(fuzzOutcomes.refused, 0);
  EXPECT_GT(fuzzOutcomes.restored, 0);
  EXPECT_GT(fuzzOutcomes.restoreRefused, 0);
  // Whatever restored or not, the database is whole and its foreign keys are on.
  EXPECT_EQ(target->queryOne("PRAGMA quick_check")->text("quick_check"), "ok");
  EXPECT_EQ(target->queryOne("PRAGMA foreign_keys")->integer("foreign_keys"), 1);
}

}  // namespace
}  // namespace kestro::shell
