/*
 * Checks the sentence a person reads when an operation fails. failureSentence takes the
 * operation's name and the caught exception: text written for people passes through, while library
 * and program faults become a general sentence built on operationPhrase. The tests go from thrown
 * exceptions to real SQLite failures on a temporary database, and then to the phrases themselves.
 */
#include "app/state/failure_sentence.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data/database.h"
#include "app/data/invalid_value.h"
#include "app/modules/modules.h"
#include "app/state/operation_rules.h"
#include "tests/support/test_db.h"

namespace kestro::state {
namespace {

using nlohmann::json;

// What `throwIt` throws, caught as the bridge catches it.
std::string sentenceOf(std::string_view name, const std::function<void()>& throwIt) {
  try {
    throwIt();
  } catch (const std::exception& e) {
    return failureSentence(name, e);
  }
  // Matches no expected sentence, so a case that stops throwing fails its comparison instead of
  // passing unnoticed.
  return "(nothing thrown)";
}

TEST(FailureSentence, TheProgramsSentencesStandAndEverythingElseIsNamedByItsOperation) {
  const std::string internal = "Kestro POS could not save the product. Nothing was changed.";
  struct Case {
    const char* what;
    std::function<void()> throwIt;
    std::string expected;
  };
  // The exception's type alone does not settle it: std::stoi throws the same std::invalid_argument
  // as the refused period, and a filesystem_error is also a runtime_error. SQLite errors differ by
  // code. A trigger's message is the schema's own sentence and stands, a UNIQUE failure names a
  // table and column and is replaced, and disk trouble gets advice.
  const std::vector<Case> cases = {
      {"a refusal", [] { throw std::runtime_error("No business is open."); }, "No business is open."},
      {"a typed value refused", [] { throw data::InvalidValue("Exchange rate denominator cannot be zero"); },
       "Exchange rate denominator cannot be zero"},
      {"a period refused", [] { throw std::invalid_argument("Choose a period with real dates."); },
       "Choose a period with real dates."},
      {"a figure too large", [] { throw std::overflow_error("A payroll figure is too large."); },
       "A payroll figure is too large."},
      {"a sentence opening with a quote", [] { throw std::runtime_error("\u201cCola\u201d is out of stock."); },
       "\u201cCola\u201d is out of stock."},
      {"the JSON reader", [] { [[maybe_unused]] const json parsed = json::parse("r"); }, internal},
      {"a JSON value of the wrong type", [] { (void)json(3).get<std::string>(); }, internal},
      {"a number that is none", [] { (void)std::stoi("x"); }, internal},
      {"an index past the end", [] { (void)std::vector<int>{}.at(2); }, internal},
      {"an empty optional", [] { (void)std::optional<int>().value(); }, internal},
      {"a fault of the program", [] { throw std::logic_error("Two modules offer the same hook of the checkout."); },
       internal},
      {"the file system", [] { (void)std::filesystem::create_directory("/nonexistent-kestro-folder/inside/another"); },
       internal},
      {"an empty text", [] { throw std::runtime_error(""); }, internal},
      {"SQLite's constraint text",
       [] { throw data::SqlError("UNIQUE constraint failed: product.barcode", SQLITE_CONSTRAINT_UNIQUE); }, internal},
      {"the schema's own refusal",
       [] { throw data::SqlError("The audit trail cannot be changed.", SQLITE_CONSTRAINT_TRIGGER); },
       "The audit trail cannot be changed."},
      {"a failing disk", [] { throw data::SqlError("disk I/O error", SQLITE_IOERR_WRITE); },
       "The disk that holds the shop's database could not be read or written, so Kestro POS could not finish this. "
       "Check the disk, then try again. Nothing was changed."},
      {"a full disk under a folder",
       [] { throw std::filesystem::filesystem_error("write", std::make_error_code(std::errc::no_space_on_device)); },
       "The disk is full, so Kestro POS could not save this. Free some space on this computer's disk, then try "
       "again. Nothing was changed."},
  };
  for (const Case& c : cases) EXPECT_EQ(sentenceOf("saveProduct", c.throwIt), c.expected) << c.what;
}

TEST(FailureSentence, ADatabaseThatCannotBeWrittenSaysSoInPlainWords) {
  testing::TempDatabase temp{testing::TempDatabase::Schema::Empty};
  data::DbHandle& db = temp.db();
  db.exec("CREATE TABLE note(body BLOB)");
  // Returns the sentence for a failed insert of the given size. zeroblob lets SQLite make the
  // bytes, so no large buffer is needed here.
  const auto write = [&](std::int64_t bytes) {
    return sentenceOf("saveSampleNote",
                      [&] { db.run("INSERT INTO note(body) VALUES (zeroblob(?))", {data::Value(bytes)}); });
  };
  // Caps the file at the pages it already has. A body of 1,000,000 bytes needs more, so SQLite
  // reports a full database without a disk being filled.
  db.exec("PRAGMA max_page_count = " + std::to_string(db.queryOne("PRAGMA page_count")->integer("page_count")));
  EXPECT_EQ(write(1'000'000).rfind("The disk is full, so Kestro POS could not save this.", 0), 0u);
  // Raises the cap again, so the next failure comes from query_only and not from lack of room.
  db.exec("PRAGMA max_page_count = 1073741823");
  db.exec("PRAGMA query_only = ON");
  EXPECT_EQ(write(10).rfind("The shop's database is read-only on this computer", 0), 0u);
  db.exec("PRAGMA query_only = OFF");
  EXPECT_EQ(db.queryOne("SELECT count(*) AS n FROM note")->integer("n"), 0);
}

TEST(FailureSentence, AnOperationIsNamedByWhatItDoes) {
  // Capitals split a name into words and the article is added. FX and PAYE stay in capitals, and
  // Qty is spelled out. A name without a verb, such as salesReport, gets "show". A prefix such as
  // bankRec is dropped, but view.salesReport becomes "show this screen" and does not name the
  // report.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"saveProduct", "save the product"},
      {"saveFxRate", "save the FX rate"},
      {"addToCart", "add to the cart"},
      {"listAllCustomers", "list all the customers"},
      {"followUpMobilePayments", "follow up the mobile payments"},
      {"lookForCounters", "look for the counters"},
      {"setQty", "set the quantity"},
      {"salesReport", "show the sales report"},
      {"payeReturnFor", "show the PAYE return"},
      {"bankRec.addMatches", "add the matches"},
      {"till.setQty", "set the quantity"},
      {"view.salesReport", "show this screen"},
      {"checkout", "complete the sale"},
      {"login", "log you in"},
      {"restoreBackup", "restore the backup"},
  };
  for (const auto& [name, phrase] : cases) EXPECT_EQ(operationPhrase(name), phrase) << name;

  // Every action of the program reads as the end of "Kestro POS could not …".
  for (const std::string& name : modules::catalogue()->actionNames()) {
    const std::string phrase = operationPhrase(name);
    // Stops the test here, because front() on an empty string is undefined.
    ASSERT_FALSE(phrase.empty()) << name;
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(phrase.front()))) << name << ": " << phrase;
    EXPECT_EQ(phrase.find("the the"), std::string::npos) << name << ": " << phrase;
    // A trailing article means the name left no noun to follow it.
    EXPECT_FALSE(phrase.ends_with(" the")) << name << ": " << phrase;
    EXPECT_EQ(phrase.find_first_of(".:"), std::string::npos) << name << ": " << phrase;
  }
}

}  // namespace
}  // namespace kestro::state
