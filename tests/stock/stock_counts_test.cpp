// Stock counts on a real database: the count allowing for what moved since counting started,
// the surplus and shortage costed through the layers, the record, the last-counted time and
// the adjustment journal; the books agree with the shelves after every count.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/stock/stock_error.h"
#include "app/stock/stock_screen_texts.h"
#include "tests/stock/stock_fixture.h"

namespace kestro::stock::testing {
namespace {

// A layer put in place before the count: a quantity in thousandths, negative for an oversold
// layer, and a cost per whole unit in cents. The default source lets an ordinary layer be written
// as two numbers.
struct SeedLayer {
  std::int64_t qty;
  std::int64_t cost;
  std::string source = "purchase";
};

// A layer as it should stand after the count. Used-up layers stay stored with nothing remaining,
// so they are listed too.
struct Left {
  std::int64_t remaining;
  std::int64_t cost;
  std::string source;
};

// One count from start to finish: the stock seeded, what moved in between, the figure typed and
// everything the count should answer and write. The rows fill the fields by position, so a field
// added or moved here means changing every row.
struct CountCase {
  const char* name;
  std::string method;
  // Values a surplus only when no layer is open. Several rows set it to 999, unlike any of their
  // layer costs, so that using it by mistake would show.
  std::int64_t costPrice;
  std::vector<SeedLayer> seeds;
  // Without a snapshot the typed figure is taken as the quantity held at the moment of applying.
  std::optional<std::int64_t> snapshotQty;  // counting started with this held
  std::int64_t soldMeanwhile = 0;           // drawn between the snapshot and applying
  std::int64_t receivedMeanwhile = 0;       // received (at cost price) in between
  std::int64_t counted;
  // What the count answers and writes.
  std::int64_t applied;
  // The quantity held when applying less the quantity in the snapshot: negative after sales,
  // positive after receipts. It is added to the typed figure, so 9000 counted with 2000 sold since
  // applies as 7000.
  std::int64_t moved;
  // The change in stock value in cents, for the counting difference alone. In the sales row 8000
  // are held and 7000 applied, so one item at 100 is lost and the value is -100; the 2000 sold are
  // not part of it.
  std::int64_t value;
  std::vector<Left> left;
  const char* note;
};

// clang-format off
const std::vector<CountCase>& countCases() {
  // Built on the first call, so the table is ready when the suite is instantiated during static
  // initialisation. The shortage row draws 3000 from the oldest layer on, 2 x 100 + 1 x 200 = 400.
  // In the last row 2000 counted less 4000 sold would be -2000, so zero is applied and the one
  // item still held is written off.
  static const std::vector<CountCase> all = {
      {"counting exactly what is held", "fifo", 100, {{10000, 100}}, std::nullopt, 0, 0,
       10000, 10000, 0, 0, {{10000, 100, "purchase"}}, "Stock updated"},
      {"sales between starting and applying are allowed for", "fifo", 100, {{10000, 100}}, 10000,
       2000, 0, 9000, 7000, -2000, -100, {{7000, 100, "purchase"}},
       "Stock updated, allowing for 2 sold between the count and applying it"},
      {"receipts between starting and applying are allowed for", "fifo", 100, {{2000, 100}}, 2000,
       0, 3000, 2000, 5000, 3000, 0, {{2000, 100, "purchase"}, {3000, 100, "purchase"}},
       "Stock updated, allowing for 3 added between the count and applying it"},
      {"an oversold product counted at nothing refills its oversold layer", "fifo", 999,
       {{-3000, 120, "oversold"}}, std::nullopt, 0, 0, 0, 0, 0, 360, {{0, 120, "oversold"}},
       "Stock updated"},
      {"a surplus with no open layers comes in at the cost price", "fifo", 250, {}, std::nullopt,
       0, 0, 4000, 4000, 0, 1000, {{4000, 250, "adjustment"}}, "Stock updated"},
      {"a surplus comes in at the average of the open layers", "fifo", 999,
       {{1000, 100}, {1000, 200}}, std::nullopt, 0, 0, 3000, 3000, 0, 150,
       {{1000, 100, "purchase"}, {1000, 200, "purchase"}, {1000, 150, "adjustment"}},
       "Stock updated"},
      {"a surplus under weighted average merges", "wac", 999, {{1000, 100}}, std::nullopt, 0, 0,
       2000, 2000, 0, 100, {{0, 100, "purchase"}, {2000, 100, "adjustment"}}, "Stock updated"},
      {"a shortage is drawn like a sale", "fifo", 999, {{2000, 100}, {2000, 200}}, std::nullopt,
       0, 0, 1000, 1000, 0, -400, {{0, 100, "purchase"}, {1000, 200, "purchase"}},
       "Stock updated"},
      {"a count never sets the quantity below nothing", "fifo", 100, {{5000, 100}}, 5000, 4000, 0,
       2000, 0, -4000, -100, {{0, 100, "purchase"}},
       "Stock updated, allowing for 4 sold between the count and applying it"},
  };
  return all;
}
// clang-format on

// Cases print as their names.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

// StockTest already brings in the Test base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class CountCaseTest : public StockTest, public ::testing::WithParamInterface<CountCase> {};

// Seeds the layers, takes the snapshot if the case has one, moves stock, applies the count, and
// then checks the answer, the layers, the inventory row, the count record and the journal against
// the same row of the table.
TEST_P(CountCaseTest, SetsShelvesAndBooksTogether) {
  const CountCase& c = GetParam();
  setMethod(c.method);
  data::Product p = product("P", c.costPrice);
  // Each seed is dated a day after the one before, so first in, first out draws them in the order
  // listed. The date is built from a single digit, which allows at most nine seeds.
  for (std::size_t i = 0; i < c.seeds.size(); ++i) {
    seedLayer("S" + std::to_string(i), "P", c.seeds[i].qty, c.seeds[i].cost,
              "2026-01-0" + std::to_string(i + 1) + "T00:00:00.000Z", std::nullopt,
              c.seeds[i].source);
  }
  // Brings the inventory row's quantity in line with the layers just seeded.
  layers.syncQuantity("P", kBranch);

  StockCountService counts(db());
  std::optional<CountSnapshot> snapshot;
  if (c.snapshotQty) {
    const StockOnHand onHand = counts.stockOnHand(scope(), "P");
    // If the seeds do not add up to the snapshot the row names, the expected figures below mean
    // nothing, so the test stops.
    ASSERT_EQ(onHand.qtyMilli, *c.snapshotQty);
    EXPECT_EQ(onHand.at, "2026-03-10T08:00:00.000Z");
    snapshot = CountSnapshot{onHand.at, onHand.qtyMilli};
  }
  // Moves the clock on by an hour and a half, so that the time of counting and the time of
  // applying can be told apart in the record.
  clock.set("2026-03-10T09:30:00.000Z");
  if (c.soldMeanwhile > 0) sell("line-1", "P", c.soldMeanwhile, c.method, c.costPrice);
  if (c.receivedMeanwhile > 0) receive("P", c.receivedMeanwhile, c.costPrice, c.method);
  // The books must agree before the count; only then does a difference found afterwards come from
  // the count itself.
  ASSERT_EQ(booksDifference(), 0);
  // Both baselines are taken after the sale and the receipt, so that what those did is not put
  // down to the count.
  const std::int64_t entriesBefore = count("SELECT COUNT(*) AS n FROM journal_entry");
  const std::int64_t heldAtApply = layers.quantityHeld("P", kBranch);

  const std::optional<StockCountResult> r = counts.adjustStock(scope(), "P", c.counted, snapshot);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->appliedQtyMilli, c.applied);
  EXPECT_EQ(r->movedSinceCountMilli, c.moved);
  EXPECT_EQ(r->valueDeltaMinor, c.value);
  EXPECT_EQ(countAppliedNote(*r), c.note);

  EXPECT_EQ(booksDifference(), 0);
  EXPECT_EQ(twinsOutOfStep(), 0);
  const auto stored = storedLayers("P");
  // The loop below indexes both lists by the same number, so their lengths have to match first.
  ASSERT_EQ(stored.size(), c.left.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE("layer " + std::to_string(i));
    EXPECT_EQ(stored[i].remaining, c.left[i].remaining);
    EXPECT_EQ(stored[i].unitCost, c.left[i].cost);
    EXPECT_EQ(stored[i].source, c.left[i].source);
  }

  const auto inventory = inventoryOf("P");
  ASSERT_TRUE(inventory);
  EXPECT_EQ(inventory->quantityOnHandMilli, c.applied);
  // With a snapshot the count dates from when counting started, since that is when the typed
  // figure was true; without one it dates from applying.
  const std::string countedAt = snapshot ? snapshot->at : "2026-03-10T09:30:00.000Z";
  EXPECT_EQ(inventory->lastCountedAt, std::optional<std::string>(countedAt));

  const auto records = counts.stockCounts(kBusiness);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, r->countId);
  EXPECT_EQ(records[0].productId, "P");
  EXPECT_EQ(records[0].branchId, kBranch);
  EXPECT_EQ(records[0].countedAt, countedAt);
  EXPECT_EQ(records[0].appliedAt, "2026-03-10T09:30:00.000Z");
  // The quantity held just before applying, not the one in the snapshot: 8000 and not 10000 in the
  // sales row.
  EXPECT_EQ(records[0].systemMilli, heldAtApply);
  // The record keeps the figure after allowing for movements, not the one typed: 7000 for a typed
  // 9000.
  EXPECT_EQ(records[0].countedMilli, c.applied);
  EXPECT_EQ(records[0].valueDeltaMinor, c.value);
  EXPECT_EQ(records[0].countedBy, std::optional<std::string>(kStaff));

  // A count that changes no value is still recorded, as checked above, but it posts no entry and
  // answers with no entry id.
  if (c.value == 0) {
    EXPECT_FALSE(r->entryId);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), entriesBefore);
    return;
  }
  ASSERT_TRUE(r->entryId);
  const auto draft = books.journalAsDraft(*r->entryId);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->source, "adjustment");
  // The entry points back to the count record, which ties the two together.
  EXPECT_EQ(draft->source_id, std::optional<std::string>(r->countId));
  EXPECT_EQ(draft->date, "2026-03-10");
  EXPECT_EQ(draft->branch_id, std::optional<std::string>(kBranch));
  // Journal amounts are positive, so the sign of the value decides which account is debited and
  // which is credited.
  const std::int64_t amount = c.value < 0 ? -c.value : c.value;
  const std::string inventoryCode(books::SYSTEM_ACCOUNTS.INVENTORY);
  const std::string adjustmentCode(books::SYSTEM_ACCOUNTS.STOCK_ADJUSTMENT);
  ASSERT_EQ(draft->lines.size(), 2u);
  const auto& debit = draft->lines[0];
  const auto& credit = draft->lines[1];
  EXPECT_EQ(debit.debit, amount);
  EXPECT_EQ(credit.credit, amount);
  if (c.value < 0) {
    EXPECT_EQ(debit.account_code, adjustmentCode);
    EXPECT_EQ(debit.memo, std::optional<std::string>("Stock shortage"));
    EXPECT_EQ(credit.account_code, inventoryCode);
    EXPECT_EQ(credit.memo, std::optional<std::string>("Stocktake: " + p.name));
    // A shortage goes through the same consumption records as a sale, with a line id that starts
    // with "stocktake-" in place of a real sale line.
    const auto rows = db().query(
        "SELECT sale_line_id FROM stock_consumption WHERE sale_line_id LIKE 'stocktake-%'");
    EXPECT_FALSE(rows.empty());
  } else {
    EXPECT_EQ(debit.account_code, inventoryCode);
    EXPECT_EQ(debit.memo, std::optional<std::string>("Stocktake: " + p.name));
    EXPECT_EQ(credit.account_code, adjustmentCode);
    EXPECT_EQ(credit.memo, std::optional<std::string>("Stock surplus"));
  }
}

// GoogleTest allows only letters, digits and underscores in these names, so every other character
// becomes an underscore. Two cases whose names differ only in such characters would clash.
INSTANTIATE_TEST_SUITE_P(Counts, CountCaseTest, ::testing::ValuesIn(countCases()),
                         [](const auto& info) {
                           std::string n;
                           for (char ch : std::string(info.param.name)) {
                             // isalnum is undefined for negative values, which a plain char can
                             // hold, hence the cast.
                             n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return n;
                         });

TEST_F(StockTest, CountsNeedAnOpenBusinessAndBranch) {
  product("P", 100);
  seedLayer("A", "P", 1000, 100, "2026-01-01T00:00:00.000Z");
  StockCountService counts(db());
  // Nothing open, a business without a branch, and a branch without a business: each part is
  // needed on its own account.
  for (const StockScope& s : {StockScope{}, StockScope{kBusiness, std::nullopt, kStaff},
                              StockScope{std::nullopt, kBranch, kStaff}}) {
    EXPECT_FALSE(counts.adjustStock(s, "P", 5000, std::nullopt));
    EXPECT_FALSE(counts.stockReconciliation(s));
  }
  // Without an open business and branch the answer is zero at the current time, even though 1000
  // are held.
  const StockOnHand none = counts.stockOnHand(StockScope{}, "P");
  EXPECT_EQ(none.qtyMilli, 0);
  EXPECT_EQ(none.at, "2026-03-10T08:00:00.000Z");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_count"), 0);
  EXPECT_EQ(layers.quantityHeld("P", kBranch), 1000);
}

TEST_F(StockTest, ACountOfAnotherBusinesssProductIsRefused) {
  db().run("INSERT INTO business (id, name, created_at) VALUES ('biz-2', 'Other', ?1)",
           {data::nowIso(db())});
  data::Product theirs;
  theirs.id = "theirs";
  theirs.businessId = "biz-2";
  theirs.sku = "T";
  theirs.name = "Theirs";
  repos.insertProduct(theirs);
  StockCountService counts(db());
  // Caught by hand because the wording shown to the user is checked as well as the type of the
  // error.
  try {
    counts.adjustStock(scope(), "theirs", 5000, std::nullopt);
    FAIL() << "the count was applied";
  } catch (const StockError& e) {
    EXPECT_STREQ(
        e.what(),
        "That product is not one of this business's products, so its stock was not changed.");
  }
  EXPECT_THROW(counts.adjustStock(scope(), "no-such-product", 5000, std::nullopt), StockError);
  // Nothing was seeded in this test, so counting whole tables is enough to show that neither
  // refused count wrote a row.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_layer"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_count"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM inventory"), 0);
}

TEST_F(StockTest, ACountWhoseJournalFailsWritesNothing) {
  product("P", 100);
  seedLayer("A", "P", 1000, 100, "2026-01-01T00:00:00.000Z");
  layers.syncQuantity("P", kBranch);
  // Takes away the account that a surplus is credited to, so posting the adjustment fails.
  db().run("UPDATE account SET code = '5199' WHERE business_id = ?1 AND code = '5100'",
           {std::string(kBusiness)});
  StockCountService counts(db());
  // Counting 3000 against 1000 held is a surplus worth 200. The value must not be zero, because a
  // count without one posts no journal and could not fail this way.
  EXPECT_THROW(counts.adjustStock(scope(), "P", 3000, std::nullopt), books::AccountingError);
  // The surplus layer, the count record, the quantity and the last-counted time are all undone
  // along with the failed journal.
  EXPECT_EQ(storedLayers("P").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_count"), 0);
  EXPECT_EQ(inventoryOf("P")->quantityOnHandMilli, 1000);
  EXPECT_FALSE(inventoryOf("P")->lastCountedAt);
}

// --- The shelves-and-books note -------------------------------------------------------------

TEST(ReconciliationNoteText, SaysWhetherAndWhyShelvesAndBooksDiffer) {
  struct Case {
    std::int64_t shelves, ledger;
    bool good;
    const char* heading;
    const char* body;
  };
  const Case cases[] = {
      {100000, 100000, true, "The stock on the shelves agrees with the books",
       "Shelves $1,000.00 at cost, against Inventory $1,000.00 in the ledger."},
      {100000, 95000, false, "The shelves and the books differ by $50.00",
       "Shelves $1,000.00 at cost, against Inventory $950.00 in the ledger. Stock is on the shelf "
       "that the books never took in. Opening quantities typed on a product, and the sample "
       "catalogue, put goods on the shelf without a journal entry: enter their value under "
       "Opening Balances so the balance sheet shows what the shop actually holds."},
      {95000, 100000, false, "The shelves and the books differ by $50.00",
       "Shelves $950.00 at cost, against Inventory $1,000.00 in the ledger. The books carry more "
       "stock than the shelves hold. Something was valued into Inventory that has since been "
       "sold, counted out or was never received."},
  };
  for (const Case& c : cases) {
    // The third figure is shelves less ledger. Its sign chooses between the two explanations,
    // while the heading gives its size without a sign.
    const ReconciliationNote note =
        reconciliationNote({c.shelves, c.ledger, c.shelves - c.ledger}, "USD");
    EXPECT_EQ(note.good, c.good);
    EXPECT_EQ(note.heading, c.heading);
    EXPECT_EQ(note.body, c.body);
  }
  // Amounts in US dollars take the $ sign, while this currency is written with its code in front.
  EXPECT_EQ(reconciliationNote({-150, 0, -150}, "ZWG").heading,
            "The shelves and the books differ by ZWG 1.50");
}

TEST_F(StockTest, ReconciliationReadsTheBranchsLayersAgainstInventory) {
  product("P", 100);
  // Ten items at 10,000 cents each make the 100,000 expected on the shelves.
  seedLayer("A", "P", 10000, 10000, "2026-01-01T00:00:00.000Z");    // $1,000.00, booked
  // Takes 50.00 out of Inventory in the books alone, so the layers stay as they are and the two
  // drift apart by 5000.
  bookInventory(-5000, books::SYSTEM_ACCOUNTS.PAYABLES, "manual");  // Inventory now $950.00
  StockCountService counts(db());
  const auto r = counts.stockReconciliation(scope());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shelvesMinor, 100000);
  EXPECT_EQ(r->ledgerInventoryMinor, 95000);
  EXPECT_EQ(r->differenceMinor, 5000);
}

// --- The stocktake tab ----------------------------------------------------------------------

TEST(StocktakeTab, TypedCountsVariancesAndApply) {
  // system is the quantity on record in thousandths, and applied is the quantity the typed text
  // stands for, whatever the record says.
  struct Case {
    const char* typed;
    std::int64_t system;
    const char* variance;
    VarianceTone tone;
    std::int64_t applied;
    bool canApply;
  };
  // Blank text means not counted yet: it shows a dash and cannot be applied. Other text that is
  // negative, not a number or has more than three decimals counts as zero and can be applied, so
  // "lots" against 5000 shows -5. A negative quantity on record is made up first: 2 counted
  // against -3 is +5.
  const Case cases[] = {
      {"", 5000, "-", VarianceTone::None, 0, false},
      {"   ", 5000, "-", VarianceTone::None, 0, false},
      {"7", 5000, "+2", VarianceTone::Positive, 7000, true},
      {"3.25", 5000, "-1.75", VarianceTone::Negative, 3250, true},
      {"5", 5000, "0", VarianceTone::None, 5000, true},
      {"-2", 5000, "-5", VarianceTone::Negative, 0, true},
      {"lots", 5000, "-5", VarianceTone::Negative, 0, true},
      {"1.2345", 0, "0", VarianceTone::None, 0, true},
      {"2", -3000, "+5", VarianceTone::Positive, 2000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const VarianceText v = countVariance(c.system, c.typed);
    EXPECT_EQ(v.text, c.variance);
    EXPECT_EQ(v.tone, c.tone);
    EXPECT_EQ(typedCountMilli(c.typed), c.applied);
    EXPECT_EQ(canApplyCount(c.typed), c.canApply);
  }
}

TEST(StocktakeTab, ListsActiveProductsThatKeepStockBySearch) {
  // The defaults describe an active product that keeps stock, so a row spells out only what sets
  // it apart.
  auto make = [](std::string id, std::string name, std::string sku, std::string kind = "stock",
                 std::string unit = "each", bool active = true) {
    data::Product p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.sku = std::move(sku);
    p.kind = std::move(kind);
    p.unit = std::move(unit);
    p.active = active;
    return p;
  };
  // Each product left out has its own reason: 2 is a menu item, 3 and 4 are measured as a service
  // and by the hour, and 5 is switched off.
  const std::vector<data::Product> all = {make("1", "Cooking Oil 2L", "OIL-2"),
                                          make("2", "Sadza plate", "SAD", "menu", "plate"),
                                          make("3", "Delivery", "DEL", "stock", "service"),
                                          make("4", "Labour", "LAB", "stock", "hour"),
                                          make("5", "Old Oil", "OIL-1", "stock", "each", false),
                                          make("6", "Flour", "FLR-oil", "ingredient", "kg")};
  // Joins the ids into one string, so a single comparison checks both which products are listed
  // and their order. Ids of one character keep the result unambiguous.
  auto ids = [](const std::vector<data::Product>& v) {
    std::string out;
    for (const auto& p : v) out += p.id;
    return out;
  };
  EXPECT_EQ(ids(stocktakeProducts(all, "")), "16");
  // The search ignores case and surrounding spaces and looks at the SKU as well: 6 is found
  // through "FLR-oil", while 5 matches too but is switched off.
  EXPECT_EQ(ids(stocktakeProducts(all, "  oIL ")), "16");
  EXPECT_EQ(ids(stocktakeProducts(all, "flour")), "6");
  // The name matches product 2, but a search does not bring back a product that keeps no stock.
  EXPECT_EQ(ids(stocktakeProducts(all, "sadza")), "");
  EXPECT_EQ(stocktakeProductLabel(all[5]), "Flour / kg");
}

}  // namespace
}  // namespace kestro::stock::testing
