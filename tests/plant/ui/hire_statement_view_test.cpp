// The hire statement as the Hire screen asks for it: through the registered view, printed the way
// the dispatch notes are.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/plant/ui/plant_store_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class HireStatementViewTest : public PlantStoreTest {};

// The view is fetched by its registered name, as a caller without the function at hand would do,
// and then tried with a real note and an unknown id.
TEST_F(HireStatementViewTest, ACustomersHireIsPrintedAsTheNotesAreAndAMissingNoteIsNot) {
  // The angle brackets are there to show below that the print escapes the name.
  t.db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Mambo <Builders>')");
  const std::string ex = addItem({{"fleet_no", "EX-01"}, {"name", "Excavator"}, {"day_rate_minor", 10000}});
  // Takes the note by value and adds the times and the one line, so the caller gives just the
  // destination.
  auto send = [&](json note) {
    note["outAt"] = "2026-03-01T08:00";
    note["dueBackOn"] = "2026-03-12";
    note["lines"] = json::array({{{"equipmentId", ex}}});
    const json r = act("createDispatch", json::array({note}));
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r.value("id", "");
  };
  const std::string hire = send({{"destKind", "customer"}, {"customerId", "c1"}});
  const state::StoreState& st = *store->state();
  // A null here means the view is not registered, and the test must stop because it is called
  // through this pointer.
  const auto* view = st.catalogue().viewQuery("view.hireStatementPrint");
  ASSERT_NE(view, nullptr);

  const json printed = (*view)(st, json{{"id", hire}});
  ASSERT_TRUE(printed.is_object()) << printed.dump();
  const std::string number =
      t.db().queryOne("SELECT number FROM dispatch_note WHERE id = ?1", {hire})->text("number");
  EXPECT_EQ(printed["jobName"], number + " hire statement");
  const std::string html = printed["html"];
  EXPECT_NE(html.find("HIRE STATEMENT"), std::string::npos);
  // The name must reach the page as text, not as a tag.
  EXPECT_NE(html.find("Mambo &lt;Builders&gt;"), std::string::npos);
  EXPECT_NE(html.find("Still out"), std::string::npos);

  // An unknown note gives null rather than an empty page or an exception.
  EXPECT_TRUE((*view)(st, json{{"id", "missing"}}).is_null());
}

}  // namespace
}  // namespace kestro::testing
