// The bank statement import as a fuzz target, through the store as the page reaches it: the
// screen's preview reads the file (its bytes, as the page sends them, or text pasted) and the
// import reads it again and saves it. `LLVMFuzzerTestOneInput` is the libFuzzer entry point (the
// first byte picks bytes or text, and a date order); the test drives it over statements and
// mutations of them. Every input ends in a preview and a statement saved, or the import's own
// BankRecError with a sentence, never another exception, and a refused import leaves every table
// as it was.
#include <gtest/gtest.h>

#include "app/books/bank_rec.h"
#include "app/books/bank_statement.h"
#include "app/books/ui/books_module.h"
#include "app/books/ui/books_screens.h"
#include "base/base64.h"
#include "tests/state/subsystem_actions_fixture.h"
#include "tests/support/fuzz.h"
#include "tests/support/table_digests.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

state::Store* fuzzStore = nullptr;
data::DbHandle* fuzzDb = nullptr;

struct StatementOutcomes {
  int saved = 0;
  int refused = 0;
  int previewProblems = 0;
};
StatementOutcomes outcomes;

[[noreturn]] void fuzzFault(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  __builtin_trap();
}

void runStatement(std::uint8_t form, const std::string& bytes) {
  json input = {{"accountCode", "1010"}};
  if (form % 2 == 0) {
    input["fileBase64"] = base::encodeBase64(bytes);
    input["filename"] = "statement.csv";
  } else {
    input["text"] = bytes;
  }
  if (form % 3 == 1) input["dateOrder"] = "mdy";
  if (form % 5 == 2) input["closing"] = "1,497.50";
  const json panel =
      books::bankRecScreenView(*fuzzStore->state(), {{"accountCode", "1010"}, {"importOpen", true}, {"import", input}});
  if (!panel["import"].value("problem", json(nullptr)).is_null()) ++outcomes.previewProblems;
  const auto before = recordsBesideTheAudit(*fuzzDb);
  const std::int64_t audited = auditRows(*fuzzDb);
  try {
    fuzzStore->call("bankRec.saveStatement", json::array({input}));
    ++outcomes.saved;
  } catch (const books::BankRecError& e) {
    if (std::string(e.what()).empty()) fuzzFault("a statement was refused without a sentence");
    if (recordsBesideTheAudit(*fuzzDb) != before)
      fuzzFault(std::string("a refused statement changed the database: ") + e.what());
    if (auditRows(*fuzzDb) != audited + 1 || !auditSays(*fuzzDb, e.what()))
      fuzzFault(std::string("the refusal was not written down: ") + e.what());
    ++outcomes.refused;
  }
}

}  // namespace
}  // namespace kestro::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || kestro::testing::fuzzStore == nullptr) return 0;
  kestro::testing::runStatement(data[0], std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}

namespace kestro::testing {
namespace {

class BankStatementFuzz : public SubsystemActionsTest {};

TEST_F(BankStatementFuzz, EveryFileEndsInAStatementOrItsOwnRefusal) {
  fuzzStore = store.get();
  fuzzDb = &t.db();
  const std::vector<std::string> seeds = {
      "Date,Description,Reference,Amount,Balance\n"
      "02/03/2026,CASH DEPOSIT,D1,500.00,1500.00\n"
      "14/03/2026,SMS ALERT FEE,,-2.50,1497.50\n",
      "Posting Date;Narrative;Debit;Credit;Running Balance\n"
      "2026-03-01;\"ECOCASH; TRANSFER\";;\"1.234,56\";\"1.234,56\"\n"
      "2026-03-02;BANK CHARGES;(12.00);;1.222,56\n",
      std::string("\xff\xfe", 2) +
          std::string("D\0a\0t\0e\0,\0A\0m\0o\0u\0n\0t\0\n\0001\0/\0003\0/\0002\0006\0,\0005\0\n\0", 40),
      "Statement for account 1234\nOpening balance 100.00\n\nDate,Details,Money in,Money out\n"
      "3/14/2026,Cafe \xe9 lunch,,25.00 DR\n3/15/2026,Deposit,100.00,\nClosing balance 175.00\n",
  };
  const std::vector<std::string> tokens = {",",
                                           ";",
                                           "\t",
                                           "\n",
                                           "\r\n",
                                           "\"",
                                           "=",
                                           "+",
                                           "@",
                                           "-",
                                           "(",
                                           ")",
                                           "DR",
                                           "CR",
                                           "1,234.56",
                                           "31/02/2026",
                                           "2026-13-01",
                                           "9999999999999999999",
                                           "\xff",
                                           std::string(1, '\0'),
                                           "\xef\xbb\xbf",
                                           "Balance",
                                           "Amount"};
  std::mt19937 random(fuzzSeed(20261218));
  const int runs = fuzzRuns(50);
  for (const std::string& seed : seeds) {
    fuzzOne(std::string(1, '\0') + seed);
    for (int i = 0; i < runs; ++i) {
      fuzzOne(std::string(1, static_cast<char>(random() % 30)) + mutateInput(seed, random, tokens));
    }
  }
  fuzzStore = nullptr;
  fuzzDb = nullptr;
  EXPECT_GT(outcomes.saved, 0);
  EXPECT_GT(outcomes.refused, 0);
  EXPECT_GT(outcomes.previewProblems, 0);
  EXPECT_EQ(t->queryOne("PRAGMA quick_check")->text("quick_check"), "ok");
}

}  // namespace
}  // namespace kestro::testing
