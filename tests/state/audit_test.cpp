/*
 * Checks how audit values, field names and change lists are worded, and then what rows operations
 * leave in the trail. The first tests call the formatting and catalogue functions directly. The
 * pipeline tests share a fixture with one product and a logged-in owner: they send operations
 * through Store::call, read the trail back with auditRows and compare it with what the database
 * holds. Rows are expected in the order of the calls.
 */
#include <gtest/gtest.h>

#include "app/sales/ui/sale_texts.h"
#include "app/shell/shell_module.h"
#include "app/stock/ui/stock_module.h"
#include "app/state/audit.h"
#include "tests/state/store_fixture.h"

namespace kestro::state {

// Readable failures of the change lists.
inline void PrintTo(const AuditChange& c, std::ostream* os) {
  *os << "{" << c.field << ": " << c.from << " -> " << c.to << "}";
}

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The field's name decides how a value reads: 1234 is 12.34 under price_minor, while 7 stays 7
// under count. Numbers that arrive as text are formatted as numbers, so "-5" gives -0.05. A _bp
// value is divided by 100, so 1550 gives 15.5%. Money keeps its two decimals; quantities and
// percentages drop trailing zeros.
TEST(AuditValuesTest, FieldNamesAndValuesReadAsPeopleReadThem) {
  struct Case {
    std::string field;
    ordered_json value;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"price_minor", 1234, "12.34"},
      {"price_minor", "-5", "-0.05"},
      {"cost_price", 250, "2.50"},
      {"qty_milli", 1500, "1.5"},
      {"qty_milli", 2000, "2"},
      {"food_cost_target_bp", 3500, "35%"},
      {"vat_rate_bp", 1550, "15.5%"},
      {"active", 1, "Yes"},
      {"active", "0", "No"},
      {"show_on_invoice", true, "Yes"},
      {"may_use_desk", false, "No"},
      {"name", "", "(blank)"},
      {"name", nullptr, "(blank)"},
      {"lines_json", R"([{"a":1},{"a":2},{"a":3}])", "3 lines"},
      {"lines_json", R"([{"a":1}])", "1 line"},
      {"name", std::string(300, 'x'), std::string(200, 'x') + "..."},
      {"count", 7, "7"},
      {"ratio", 0.25, "0.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatAuditValue(c.field, c.value), c.shown) << c.field << " " << c.value;

  // Storage suffixes such as _minor, _milli, _bp and _json are dropped, and known short forms keep
  // their capitals. "_json" is nothing but a suffix; dropping it would leave an empty name, so it
  // stands unchanged.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"vat_registered", "VAT registered"}, {"price_minor", "Price"},       {"qty_milli", "Qty"},
      {"food_cost_target_bp", "Food cost target"}, {"accounts_json", "Accounts"}, {"hs_code", "HS code"},
      {"discount_threshold_pct", "Discount threshold percent"}, {"pin_hash", "Pin hash"},
      {"fdms_base_url", "FDMS base URL"}, {"_json", "_json"},
  };
  for (const auto& [field, readable] : names) EXPECT_EQ(readableFieldName(field), readable) << field;
}

TEST(AuditValuesTest, ChangesSkipBookkeepingAndHideSecrets) {
  // ordered_json keeps the fields as inserted, and the expected list follows that order; plain
  // json would sort them by key.
  ordered_json before = {{"id", "p1"},          {"name", "Sugar"},        {"selling_price", 450},
                         {"version", 3},        {"updated_at", "x"},      {"active", 1},
                         {"device_private_key", "K1"}, {"certificate_valid_till", "2027-01-01"},
                         {"logo", "data:image/png;base64,AAA"}, {"qty", "12"}};
  ordered_json after = before;
  after["name"] = "Brown sugar";
  after["selling_price"] = 500;
  after["version"] = 4;
  after["updated_at"] = "y";
  after["active"] = true;  // the same as 1
  after["device_private_key"] = "K2";
  after["certificate_valid_till"] = "2028-01-01";
  after["logo"] = "data:image/png;base64,BBB";
  after["qty"] = 12;  // the same number
  // Nine fields were assigned again but five changes are expected. version and updated_at are
  // bookkeeping, while active and qty hold the same value in another type.
  const std::vector<AuditChange> expected = {
      {"Name", "Sugar", "Brown sugar"},
      {"Selling price", "4.50", "5.00"},
      {"Device private key", "(hidden)", "(changed, hidden)"},
      {"Certificate valid till", "(hidden)", "(changed, hidden)"},
      {"Logo", "(picture)", "(new picture)"},
  };
  EXPECT_EQ(auditChanges(before, after), expected);
  const std::string stored = toJson(auditChanges(before, after)).dump();
  EXPECT_EQ(stored.find("K2"), std::string::npos);
  EXPECT_EQ(stored.find("2028"), std::string::npos);

  // A new record lists only what it was given; a text never equals another text.
  ordered_json fresh = {{"id", "c1"}, {"name", "Moyo"}, {"phone", ""}, {"api_key", "s3cr3t"}};
  // A null before means a new record. The name stands against "(new)" and the secret against
  // "(none)", since there was no earlier value to hide. The id and the blank phone are left out.
  EXPECT_EQ(auditChanges(nullptr, fresh),
            (std::vector<AuditChange>{{"Name", "(new)", "Moyo"}, {"Api key", "(none)", "(changed, hidden)"}}));
  // The text "12" equals the number 12 above, but two texts are compared as written, so codes 1.0
  // and 1 count as one change.
  EXPECT_EQ(auditChanges(ordered_json{{"code", "1.0"}}, ordered_json{{"code", "1"}}).size(), 1u);
  EXPECT_TRUE(auditChanges(nullptr, nullptr).empty());
  EXPECT_EQ(parseAuditChanges(std::string("{\"not\":\"a list\"}")).size(), 0u);
  EXPECT_EQ(parseAuditChanges(std::string("not json")).size(), 0u);
}

TEST(AuditValuesTest, LabelsComeFromTheCatalogueThenTheFreeFormActions) {
  const Module labelled{"labelled", [](ModuleBuilder& m) {
                          using namespace rules;
                          m.action({"saveProduct", management(P("products")), record("products", "Product saved")},
                                   [](Store&, const json&) { return json(nullptr); });
                          m.serviceMethod({"bankRec.complete", management(P("accounting")),
                                           record("money", "Bank reconciliation completed")});
                        }};
  const Module* list[] = {&labelled};
  const auto catalogue = Catalogue::gather(list);
  EXPECT_EQ(catalogue->auditLabel("saveProduct"), "Product saved");
  EXPECT_EQ(catalogue->auditLabel("bankRec.complete"), "Bank reconciliation completed");
  EXPECT_EQ(catalogue->auditLabel("desk_lockout"), "Locked out of desks");
  EXPECT_EQ(catalogue->auditLabel("init"), "init");  // read: not recorded, so no label
  EXPECT_EQ(catalogue->auditLabel("somethingElse"), "somethingElse");
}

// Handlers standing in for other subsystems' saves, over the real product rows.
class PipelineTest : public testing::StoreTest {
 protected:
  // The products' and the shell's rules and audit entries, with stand-ins for some of their work.
  std::vector<const Module*> modules() override {
    auto list = StoreTest::modules();
    add(list, stock::stockModule());
    add(list, shell::shellModule());
    return list;
  }
  void testActions(ModuleBuilder& m) override {
    using namespace rules;
    // Saves for real, so there is a before and an after to compare. An empty name throws before
    // updateProduct and leaves the row untouched. Without selling_price the old price stays. The
    // update runs even when no value differs, which still moves the version.
    m.standIn("saveProduct", [](Store& s, const json& args) {
      const json& p = args.at(0);
      data::CoreRepository repos(s.state()->ctx->db());
      data::Product product = *repos.productById(p.at("id").get<std::string>());
      product.name = p.at("name").get<std::string>();
      if (p.contains("selling_price")) product.sellingPrice = p["selling_price"].get<std::int64_t>();
      if (product.name.empty()) throw std::runtime_error("Give the product a name.");
      repos.updateProduct(product);
      return json(nullptr);
    });
    m.standIn("setProductActive", [](Store&, const json&) { return json(nullptr); });
    // Fails by returning ok false instead of throwing. attemptVoidSale words what was tried, and
    // the failed row puts that between the label and the error.
    m.action({"voidSale", selling(), self("sales", "Sale voided").attempting(sales::attemptVoidSale)},
             [](Store&, const json&) {
      return json{{"ok", false}, {"error", "Not a valid manager or owner PIN"}};
    });
    m.standIn("openShift", [](Store&, const json&) { return json(nullptr); });
  }
  // The context is loaded again after the product is added. None of these steps may leave an audit
  // row, because the tests count rows from zero.
  void SetUp() override {
    StoreTest::SetUp();
    addProduct("p1", "Sugar 2kg", 450);
    store->reloadContext();
    logIn(*store, "owner");
  }
};

TEST_F(PipelineTest, ASaveWritesOneRowWithItsChangesAndASaveOfNothingWritesNone) {
  store->call("saveProduct", json::array({{{"id", "p1"}, {"name", "Sugar 2 kg"}, {"selling_price", 475}}}));
  auto rows = auditRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "saveProduct");
  EXPECT_EQ(rows[0].outcome, "done");
  EXPECT_EQ(rows[0].detail, "Product saved");
  EXPECT_EQ(rows[0].entity, "product");
  EXPECT_EQ(rows[0].entityId, "p1");
  EXPECT_EQ(rows[0].category, "products");
  EXPECT_EQ(rows[0].staffName, "Tendai");
  EXPECT_EQ(rows[0].device, "");
  EXPECT_EQ(json::parse(rows[0].changes),
            json::parse(R"([{"field":"Name","from":"Sugar 2kg","to":"Sugar 2 kg"},
                            {"field":"Selling price","from":"4.50","to":"4.75"}])"));

  // The same values again: the version moves, nothing a person reads does.
  store->call("saveProduct", json::array({{{"id", "p1"}, {"name", "Sugar 2 kg"}, {"selling_price", 475}}}));
  EXPECT_EQ(auditRows().size(), 1u);
  // Switching a product on or off is always written.
  store->call("setProductActive", json::array({{{"id", "p1"}}, true}));
  EXPECT_EQ(auditRows().size(), 2u);
  // A "self" operation with nothing pictured leaves its success to itself.
  store->call("openShift", json::array({5000}));
  EXPECT_EQ(auditRows().size(), 2u);
}

// Covers three ways of not succeeding: a rule refuses before the handler runs, the handler throws,
// or the handler answers ok false. Each leaves a row, and the first two must also reach the caller
// as exceptions.
TEST_F(PipelineTest, RefusedAndFailedOperationsLeaveTheirRowAndTheirErrorReachesTheCaller) {
  Store& d = deskStore();
  EXPECT_THROW(d.call("saveProduct", json::array({{{"id", "p1"}, {"name", "X"}}})), NotAllowedHere);
  EXPECT_THROW(store->call("saveProduct", json::array({{{"id", "p1"}, {"name", ""}}})), std::runtime_error);
  json answer = store->call("voidSale", json::array({"1234567890abcdef", "9999", "Wrong item"}));
  EXPECT_EQ(answer["error"], "Not a valid manager or owner PIN");

  auto rows = auditRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].outcome, "refused");
  EXPECT_EQ(rows[0].detail, "Product saved: Log in first.");
  EXPECT_EQ(rows[0].device, "desk-1");
  EXPECT_EQ(rows[0].changes, "");
  EXPECT_EQ(rows[1].outcome, "failed");
  EXPECT_EQ(rows[1].detail, "Product saved: Give the product a name.");
  EXPECT_EQ(rows[2].outcome, "failed");
  // The sale's id is cut to its first eight characters, and the PIN that was typed does not
  // appear.
  EXPECT_EQ(rows[2].detail,
            "Sale voided: void of sale 12345678, reason \"Wrong item\". Not a valid manager or owner PIN");
  EXPECT_EQ(repo.productById("p1")->name, "Sugar 2kg");
}

TEST_F(PipelineTest, APinChangeShowsOnlyThatTheHashChanged) {
  const std::string before = repo.staffById("cashier")->pinHash;
  // The record repeats what is stored for the cashier, so the PIN, sent as a separate second
  // argument, is the one real difference.
  store->call("saveStaff", json::array({{{"id", "cashier"}, {"name", "Rudo"}, {"role", "cashier"}, {"active", true},
                                         {"permissions", nullptr}, {"may_use_desk", false}},
                                        "4455"}));
  const std::string after = repo.staffById("cashier")->pinHash;
  EXPECT_NE(before, after);
  EXPECT_TRUE(verifyPin("4455", after));
  auto rows = auditRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].detail, "Changed user Rudo (cashier), with a new PIN");
  // The delimiter j is needed because the text holds a closing bracket followed by a quote, after
  // "(hidden)", which would end a plain raw string there.
  EXPECT_EQ(json::parse(rows[0].changes),
            json::parse(R"j([{"field":"Pin hash","from":"(hidden)","to":"(changed, hidden)"}])j"));
  // In the form hashPin writes, the first 14 characters are a fixed opening. Skipping 20 leaves
  // most of the salt and the whole key to search for.
  EXPECT_EQ(rows[0].changes.find(after.substr(20)), std::string::npos);
  // The new PIN works at once: the context was loaded again.
  EXPECT_TRUE(store->call("login", json::array({"cashier", "4455"}))["ok"].get<bool>());

  // A new person needs a PIN of 4 to 6 digits; without one nothing is written.
  const json newcomer = {{"id", "s9"}, {"name", " Tapiwa "}, {"role", "manager"}};
  // The login above made the cashier the current person. With the owner back, the calls below fail
  // for the PIN and not for missing rights.
  logIn(*store, "owner");
  EXPECT_THROW(store->call("saveStaff", json::array({newcomer, nullptr})), std::invalid_argument);
  EXPECT_THROW(store->call("saveStaff", json::array({newcomer, "12a4"})), std::invalid_argument);
  EXPECT_FALSE(repo.staffById("s9"));
  EXPECT_EQ(auditRows().back().outcome, "failed");
}

TEST_F(PipelineTest, ServiceCallsThroughOperationsAreAuditedAsTheirEntrySays) {
  store->call("repos.upsertCustomer", json::array({{{"id", "c1"}, {"name", "Moyo Builders"}, {"phone", "0772123456"}}}));
  json customers = store->call("repos.listCustomers");
  ASSERT_EQ(customers.size(), 1u);
  auto rows = auditRows();
  ASSERT_EQ(rows.size(), 1u);  // the read leaves none
  EXPECT_EQ(rows[0].action, "repos.upsertCustomer");
  EXPECT_EQ(rows[0].detail, "Customer saved");
  EXPECT_EQ(rows[0].entity, "customer");
  EXPECT_NE(rows[0].changes.find("Moyo Builders"), std::string::npos);
  EXPECT_EQ(repo.customerById("c1")->updatedBy, "owner");

  // The request names another business, yet the shop's own row is found: the businessId a caller
  // sends does not decide whose trail is searched.
  json page = store->call("repos.searchAudit", json::array({{{"text", "Moyo"}, {"businessId", "another"}}}));
  EXPECT_EQ(page["total"], 1);

  // The operation writes the row the customer editor writes, so it checks what the editor checks.
  struct Case {
    json change;
    std::string sentence;
  };
  // 1e300 is far beyond a 64-bit integer, so it has to be refused before any conversion to one.
  // The name of two spaces shows that blank counts as missing.
  const std::vector<Case> cases = {
      {{{"credit_limit", 1e300}}, "Check the credit limit. An amount can be at most 100,000,000,000.00."},
      {{{"credit_limit", -5}}, "Check the credit limit. An amount cannot be below nothing."},
      {{{"vat_number", "abc"}}, "VAT number must be digits only"},
      {{{"name", "  "}}, "A customer needs a name."},
  };
  for (const auto& c : cases) {
    json customer = {{"id", "c1"}, {"name", "Moyo Builders"}};
    customer.update(c.change);
    try {
      store->call("repos.upsertCustomer", json::array({customer}));
      ADD_FAILURE() << c.sentence;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.sentence, 0), 0u) << e.what();
    }
  }
  EXPECT_EQ(repo.customerById("c1")->creditLimit, 0);
  // Still the version from the first save, so none of the four refused calls wrote the row.
  EXPECT_EQ(repo.customerById("c1")->version, 1);
}

TEST_F(PipelineTest, LogAuditWritesOneFreeFormEntryAndNeedsAPersonAtADesk) {
  // The caller supplies the changes itself, with api_key in plain values; they must be hidden like
  // computed ones.
  store->call("logAudit", json::array({{{"action", "config_change"},
                                        {"entity", "product"},
                                        {"entityId", "p1"},
                                        {"detail", "Bulk import: 1 added, 0 updated"},
                                        {"changes", json::array({{{"field", "api_key"}, {"from", "a"}, {"to", "b"}}})}}}));
  auto rows = auditRows();
  ASSERT_EQ(rows.size(), 1u);
  // No category was sent; it follows from the entity. product gives products here, and desk gives
  // system below.
  EXPECT_EQ(rows[0].category, "products");
  EXPECT_EQ(rows[0].outcome, "done");
  EXPECT_EQ(rows[0].staffName, "Tendai");
  EXPECT_EQ(json::parse(rows[0].changes)[0]["to"], "(changed, hidden)");

  // Nobody is logged in at the desk yet. Unlike a refused save, this leaves no row: the count of 2
  // below is the counter's entry and the desk's accepted one.
  EXPECT_THROW(deskStore().call("logAudit", json::array({{{"action", "config_change"}}})), NotAllowedHere);
  logIn(deskStore(), "owner");
  deskStore().call("logAudit", json::array({{{"action", "config_change"}, {"entity", "desk"}}}));
  rows = auditRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].device, "desk-1");
  EXPECT_EQ(rows[1].category, "system");
}

TEST_F(PipelineTest, AFailingAuditWriteIsLoggedAndTheOperationStands) {
  // A store whose context names a business that is not in the database: every write fails.
  auto orphan = store->createAppStore();
  // A copy, so that replacing the ids leaves the counter's own context alone. The database is
  // still the same one, so repo can read the saved product back.
  auto ctx = std::make_shared<StoreContext>(*counterCtx);
  ctx->existing = ExistingIds{"no-such-business", "branch", "till"};
  orphan->setState([&](StoreState& s) {
    s.ctx = ctx;
    s.currentStaff = person("owner");
  });
  ::testing::internal::CaptureStderr();
  orphan->call("saveProduct", json::array({{{"id", "p1"}, {"name", "Sugar 1kg"}}}));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("Audit write failed"), std::string::npos);
  // The logged line must not carry the record's contents, so the new name may not appear in it.
  EXPECT_EQ(logged.find("Sugar 1kg"), std::string::npos);
  EXPECT_EQ(repo.productById("p1")->name, "Sugar 1kg");
  EXPECT_TRUE(auditRows().empty());
}

}  // namespace
}  // namespace kestro::state
