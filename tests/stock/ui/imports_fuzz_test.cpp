// The product and the customer and supplier imports as fuzz targets, through the store as the
// page reaches them: the preview's view reads the text, and the import is handed the text with
// that reading (or with a reading made up, as a page could send). `LLVMFuzzerTestOneInput` is the
// libFuzzer entry point (the first byte picks products, customers or suppliers, the second
// whether the reading is the view's own); the test drives it over the templates and mutations of
// them. Every input ends in a view and an import done, or the import's own StockError with a
// sentence, never another exception, and a refused import leaves every table as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/stock/party_import.h"
#include "app/stock/product_import.h"
#include "app/stock/stock_error.h"
#include "app/stock/ui/import_screens.h"
#include "tests/state/subsystem_actions_fixture.h"
#include "tests/support/fuzz.h"
#include "tests/support/table_digests.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

state::Store* fuzzStore = nullptr;
data::DbHandle* fuzzDb = nullptr;

struct ImportOutcomes {
  int imported = 0;
  int refused = 0;
  int unread = 0;  // the text itself refused by the view
};
ImportOutcomes outcomes;

[[noreturn]] void fuzzFault(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  __builtin_trap();
}

// A reading the view did not make: its ids and versions shuffled by the input's own bytes.
json madeUpReading(json reading, std::string_view input) {
  std::size_t at = 0;
  for (const char* part : {"creates", "updates"}) {
    if (!reading.contains(part)) continue;
    for (json& row : reading[part]) {
      const unsigned char byte = input.empty() ? 0 : static_cast<unsigned char>(input[at++ % input.size()]);
      if (byte % 3 == 0) row["id"] = "p-" + std::to_string(byte);
      if (byte % 3 == 1) row["line"] = row.value("line", 0) + 1;
      if (row.contains("version")) row["version"] = row.value("version", 0) + byte % 2;
    }
  }
  return reading;
}

void runImport(std::uint8_t target, bool ownReading, const std::string& text) {
  const bool products = target % 3 == 0;
  const std::string kind = target % 3 == 1 ? "customer" : "supplier";
  const json view = products ? stock::productImportView(*fuzzStore->state(), json{{"text", text}})
                             : stock::partyImportView(*fuzzStore->state(), json{{"kind", kind}, {"text", text}});
  if (!view.contains("reading") || view["reading"].is_null()) {
    ++outcomes.unread;
    return;
  }
  const json reading = ownReading ? view["reading"] : madeUpReading(view["reading"], text);
  const auto before = recordsBesideTheAudit(*fuzzDb);
  const std::int64_t audited = auditRows(*fuzzDb);
  try {
    if (products) {
      fuzzStore->call("importProducts", json::array({text, reading}));
    } else {
      fuzzStore->call("importParties", json::array({kind, text, reading}));
    }
    ++outcomes.imported;
  } catch (const stock::StockError& e) {
    if (std::string(e.what()).empty()) fuzzFault("an import was refused without a sentence");
    if (recordsBesideTheAudit(*fuzzDb) != before) {
      fuzzFault(std::string("a refused import changed the database: ") + e.what());
    }
    if (auditRows(*fuzzDb) != audited + 1 || !auditSays(*fuzzDb, e.what()))
      fuzzFault(std::string("the refusal was not written down: ") + e.what());
    ++outcomes.refused;
  }
}

}  // namespace
}  // namespace kestro::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || kestro::testing::fuzzStore == nullptr) return 0;
  kestro::testing::runImport(data[0], data[1] % 4 != 0, std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  return 0;
}

namespace kestro::testing {
namespace {

class ImportsFuzz : public SubsystemActionsTest {};

TEST_F(ImportsFuzz, EveryFileEndsInAnImportOrItsOwnRefusal) {
  fuzzStore = store.get();
  fuzzDb = &t.db();
  const std::vector<std::pair<char, std::string>> seeds = {
      {'\0', std::string(stock::PRODUCT_CSV_TEMPLATE)},
      {'\0',
       "SKU\tProduct_Name\tCost-Price\tRRP\tTax\tOn Hand\n"
       "B10\tBolt 10mm\t\"$1,200.50\"\t2000\tzero\t\"1,500\"\n"
       "\"N5\"\t\"Nut\n5mm\"\t0.10\t0.25\texempt\t-2\n"},
      {'\1', std::string(stock::CUSTOMER_IMPORT_TEMPLATE)},
      {'\2', std::string(stock::SUPPLIER_IMPORT_TEMPLATE)},
  };
  const std::vector<std::string> tokens = {",",
                                           "\t",
                                           "\n",
                                           "\r\n",
                                           "\"",
                                           "\"\"",
                                           "=",
                                           "+",
                                           "-1",
                                           "1e9",
                                           "0.005",
                                           "9223372036854775807",
                                           "$",
                                           "\xef\xbb\xbf",
                                           "\xff",
                                           std::string(1, '\0'),
                                           "sku",
                                           "name",
                                           "price",
                                           "tin",
                                           "credit limit",
                                           "PARA500",
                                           "yes"};
  std::mt19937 random(fuzzSeed(20261217));
  const int runs = fuzzRuns(60);
  for (const auto& [target, seed] : seeds) {
    fuzzOne(std::string{target, '\1'} + seed);
    for (int i = 0; i < runs; ++i) {
      const char reading = static_cast<char>(random() % 4);
      fuzzOne(std::string{target, reading} + mutateInput(seed, random, tokens));
    }
  }
  fuzzStore = nullptr;
  fuzzDb = nullptr;
  // The corpus reached every ending.
  EXPECT_GT(outcomes.imported, 0);
  EXPECT_GT(outcomes.refused, 0);
  EXPECT_GT(outcomes.unread, 0);
  EXPECT_EQ(t->queryOne("PRAGMA quick_check")->text("quick_check"), "ok");
}

}  // namespace
}  // namespace kestro::testing
