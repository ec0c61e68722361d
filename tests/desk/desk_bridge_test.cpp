// The counter answering its desks: sessions, the operation rules, kept answers and the change
// mark, over a real database file.
#include <thread>

#include "tests/desk/desk_bridge_fixture.h"
#include "app/sales/ui/till_sale.h"
#include "app/stock/ui/products_screen.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

json refusal(const std::string& code, const std::string& error) {
  return {{"ok", false}, {"code", code}, {"error", error}};
}

TEST_F(DeskBridgeTest, PeopleAndLoginNeedNoSessionAndOnlyDeskPeopleGetOne) {
  const json people = ask("people");
  EXPECT_EQ(people["ok"], true);
  // The owner always, the manager because she may use desks, never the cashier.
  EXPECT_EQ(people["value"]["people"], (json{{{"id", "manager"}, {"name", "Farai"}, {"role", "manager"}},
                                             {{"id", "owner"}, {"name", "Tendai"}, {"role", "owner"}}}));
  EXPECT_TRUE(people["value"]["business"].contains("trading_name"));

  struct Case {
    json args;
    json answer;
  };
  const std::vector<Case> refused = {
      {json::array({"manager"}), refusal("login", "A login needs a person and a PIN.")},
      {json::array({"manager", 2222}), refusal("login", "A login needs a person and a PIN.")},
      {json::array({"cashier", CASHIER_PIN}),
       refusal("login", "You are not set up to log in at a desk. The owner can change that under Users.")},
      {json::array({"nobody", "1234"}), refusal("login", "Choose who you are first.")},
      {json::array({"manager", "9999"}),
       refusal("login", "Incorrect PIN. 4 tries left at a desk before a 15 minute lockout.")},
  };
  for (const auto& c : refused) EXPECT_EQ(ask("login", c.args), c.answer) << c.args.dump();
  EXPECT_EQ(service->sessionCount(), 0u);

  const json in = ask("login", {"manager", MANAGER_PIN});
  EXPECT_EQ(in["ok"], true);
  EXPECT_EQ(in["session"], "session-1");
  EXPECT_EQ(in["value"]["staff"]["id"], "manager");
  EXPECT_FALSE(in["value"]["staff"].contains("pin_hash"));
  // Audited as the desk's doing.
  EXPECT_EQ(auditRows().back().device, "desk-1");
}

TEST_F(DeskBridgeTest, ASessionIsTheDesksOwnAndLivesFifteenIdleMinutes) {
  const std::string first = logInAtDesk();
  clock.advance(900000);
  EXPECT_EQ(ask("mark", json::array(), first)["ok"], true);  // exactly 15 minutes: alive
  clock.advance(900001);
  EXPECT_EQ(ask("mark", json::array(), first), refusal("login", "Log in again."));
  EXPECT_EQ(ask("mark", json::array(), first), refusal("login", "Log in again."));  // and gone

  // A second login at the same desk ends the first session.
  const std::string a = logInAtDesk();
  const std::string b = logInAtDesk();
  EXPECT_EQ(ask("mark", json::array(), a), refusal("login", "Log in again."));
  EXPECT_EQ(ask("mark", json::array(), b)["ok"], true);

  // Another desk presenting it is refused, and the session is dropped for its owner too.
  EXPECT_EQ(ask("mark", json::array(), b, "desk-2"), refusal("login", "Log in again."));
  EXPECT_EQ(ask("mark", json::array(), b), refusal("login", "Log in again."));

  const std::string c = logInAtDesk();
  EXPECT_EQ(ask("logout", json::array(), c), (json{{"ok", true}, {"value", nullptr}, {"mark", 0}}));
  EXPECT_EQ(ask("context", json::array(), c), refusal("login", "Log in again."));
}

TEST_F(DeskBridgeTest, APersonSwitchedOffOrNoLongerLetInAtDesksLosesTheSessionAtTheNextRequest) {
  struct Case {
    std::string change;
  };
  for (const Case& c : std::vector<Case>{{"UPDATE staff SET active = 0 WHERE id = 'manager'"},
                                         {"UPDATE staff SET may_use_desk = 0 WHERE id = 'manager'"}}) {
    t.db().run("UPDATE staff SET active = 1, may_use_desk = 1 WHERE id = 'manager'");
    store->reloadContext();
    const std::string session = logInAtDesk();
    EXPECT_EQ(ask("mark", json::array(), session)["ok"], true);
    t.db().run(c.change);
    store->reloadContext();
    EXPECT_EQ(ask("mark", json::array(), session), refusal("login", "Log in again.")) << c.change;
  }
}

TEST_F(DeskBridgeTest, ARemovedOrUnknownDeskIsUnpairedAndItsSessionsGo) {
  const std::string session = logInAtDesk();
  EXPECT_EQ(ask("people", json::array(), std::nullopt, "desk-9"),
            refusal("unpaired", "This desk is not paired with this counter."));
  repo.removePairedDesk("desk-1", "2026-03-05T08:30:00.000Z");
  EXPECT_EQ(ask("mark", json::array(), session), refusal("unpaired", "This desk is not paired with this counter."));
  EXPECT_EQ(service->sessionCount(), 0u);
  service->flush();
  EXPECT_EQ(repo.pairedDesk("desk-1")->lastSeenAt, "2026-03-05T08:00:00.000Z");
  EXPECT_EQ(repo.pairedDesk("desk-2")->lastSeenAt, std::nullopt);
}

TEST_F(DeskBridgeTest, OperationsADeskMayNotAskForAreUnknownAndCounterWorkIsRefused) {
  const std::string session = logInAtDesk();
  for (const std::string op : {"action:login", "action:init", "action:runSetup", "action:logout", "action:noSuchThing",
                               "operation:repos.noSuchMethod", "operation:secrets.get", "sell"}) {
    EXPECT_EQ(ask(op, json::array(), session), refusal("unknown", op + " is not something a desk can ask for."));
  }
  EXPECT_EQ(ask("action:addToCart", json::array({"p1"}), session),
            refusal("refused", "Selling happens at the counter, not at a desk."));
  // Refusals are kept like any answer.
  service->flush();
  const auto row = repo.deskRequest("desk-1", "r2");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->outcome, "refused");
  EXPECT_EQ(row->staffId, "manager");
}

TEST_F(DeskBridgeTest, ADeskReadsTheBackOfficesViewsAtTheCounterAsItsPerson) {
  addProduct("p1", "Sugar 2kg");
  addProduct("p2", "Rice 5kg");
  store->reloadContext();
  const std::string session = logInAtDesk();
  const auto screen = [&](const std::string& id, const std::string& who) {
    return ask("view:view.screen", json::array({{{"id", id}, {"args", json::object()}}}), who);
  };
  const json products = screen("products", session);
  ASSERT_EQ(products["ok"], true) << products.dump();
  ASSERT_EQ(products["value"]["rows"].size(), 2u) << products.dump();
  EXPECT_NE(products["value"]["rows"].dump().find("Rice 5kg"), std::string::npos);

  // A screen the person may not open at a desk is not read for them.
  EXPECT_TRUE(screen("desks", session)["value"].is_null());  // the counter's own
  // The desk's own views, and the page's frame, are never read at the counter.
  for (const std::string op : {"view:view.deskPairing", "view:view.root", "view:view.noSuchView"}) {
    EXPECT_EQ(ask(op, json::array({json::object()}), session), refusal("unknown", op + " is not something a desk can ask for."));
  }
  // Without a session nothing is read.
  EXPECT_EQ(screen("products", "nope"), refusal("login", "Log in again."));

  // A view of the back office is for the management area: without it, refused with that sentence.
  const json editor = json::array({{{"id", "p1"}}});
  EXPECT_EQ(ask("view:view.productEditor", editor, session)["ok"], true);
  t.db().run("UPDATE staff SET permissions = '[\"products\"]' WHERE id = 'manager'");
  store->reloadContext();
  EXPECT_EQ(ask("view:view.productEditor", editor, session),
            refusal("refused", "Your user account does not include the management area. The owner can change that "
                               "under Users."));
}

TEST_F(DeskBridgeTest, ADesksChangeRunsOnceMovesTheMarkAndTheTillTakesItOnceItsCartIsEmpty) {
  const std::string session = logInAtDesk();
  store->setState([](state::StoreState& s) {
    sales::editTillSale(s, [](sales::TillSale& t) { t.cart.push_back(sales::CartLine{}); });
  });

  // Delivered twice at the same moment: one product, one answer.
  std::string first, second;
  desk::DeskServiceRequest request{"desk-1", "save-1", session, "action:saveProduct"};
  const json args = json::array({product("p9", "Sugar"), 0, 0});
  std::thread other([&] { second = service->handle(request, args); });
  first = service->handle(request, args);
  other.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM product WHERE id = 'p9'"), 1);
  EXPECT_EQ(json::parse(first)["mark"], 1);
  EXPECT_EQ(service->mark(), 1);

  // The till is mid-sale: it has not taken the change yet.
  const auto hasSugar = [&] {
    for (const auto& p : store->state()->loaded().allProducts) {
      if (p.id == "p9") return true;
    }
    return false;
  };
  EXPECT_FALSE(hasSugar());
  store->setState([](state::StoreState& s) { sales::editTillSale(s, [](sales::TillSale& t) { t.cart.clear(); }); });
  EXPECT_TRUE(hasSugar());
  EXPECT_EQ(service->mark(), 1);  // taking it does not move the mark again

  // A retry later gets the kept answer, its old mark included, without running again.
  t.db().run("UPDATE business SET name = 'Renamed' WHERE id = 'biz'");
  store->reloadContext();
  EXPECT_EQ(service->mark(), 2);  // a change at the counter itself
  EXPECT_EQ(service->handle(request, args), first);

  // Loading the same context again is no change.
  store->reloadContext();
  EXPECT_EQ(service->mark(), 2);
  // Operations and reads never move the mark.
  EXPECT_EQ(ask("context", json::array(), session)["mark"], 2);
}

// A desk's context is read from the file told apart from the counter's, so that where the two
// hold the same the desk shares what the counter worked out from them: the Products & Pricing a
// desk is answered, after writes at the counter, from another connection and from the desk
// itself, is what a reading afresh of the file answers.
TEST_F(DeskBridgeTest, ADesksProductsScreenIsWhatAFreshReadingOfTheFileAnswers) {
  const auto stocked = [&](const std::string& id, const std::string& name, std::int64_t milli, std::int64_t level) {
    addProduct(id, name);
    t.db().run(
        "INSERT INTO inventory (product_id, branch_id, quantity_on_hand_milli, reorder_level_milli) "
        "VALUES (?1, 'branch', ?2, ?3)",
        {id, milli, level});
  };
  stocked("p1", "Sugar 2kg", 1000, 2000);
  stocked("p2", "Rice 5kg", 5000, 2000);
  stocked("p3", "Salt", 0, 0);
  store->reloadContext();
  const std::string session = logInAtDesk();
  // The screen read afresh from the counter's context just read again.
  const auto fresh = [&] {
    store->reloadContext();
    state::StoreState s = *store->state();
    auto loaded = std::make_shared<state::LoadedContext>(s.loaded());
    loaded->allProducts = state::ProductList(std::vector<data::Product>(loaded->allProducts.items()));
    loaded->stockRead.reset();
    s.context = loaded;
    for (const auto& person : loaded->staff) {
      if (person.id == "manager") s.currentStaff = person;
    }
    return stock::productsScreenView(s, json::object());
  };
  const auto atDesk = [&] {
    EXPECT_EQ(ask("context", json::array(), session)["ok"], true);
    return ask("view:view.screen", json::array({{{"id", "products"}, {"args", json::object()}}}), session)["value"];
  };
  const auto same = [&](const std::string& step) {
    const json desk = atDesk();
    const json file = fresh();
    for (const char* part : {"figures", "chips", "rows"}) EXPECT_EQ(desk[part], file[part]) << step << " " << part;
  };
  same("at first");
  EXPECT_EQ(atDesk()["figures"][1]["value"], "1");
  t.db().run("UPDATE inventory SET quantity_on_hand_milli = 2000 WHERE product_id = 'p2'");
  store->reloadContext();
  same("stock sold at the counter");
  // The counter has not read these: the desk reads them after the counter's older context.
  t.db().run("UPDATE product SET name = 'Brown sugar 2kg', version = version + 1 WHERE id = 'p1'");
  t.db().run("UPDATE inventory SET reorder_level_milli = 1000 WHERE product_id = 'p3'");
  same("a rename and a level set from another connection");
  const json saved = ask("action:saveProduct", json::array({product("p4", "Flour"), 0, 3000}), session);
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  same("a new product saved at the desk");
  EXPECT_EQ(atDesk()["figures"][1]["value"], "4");
}

TEST_F(DeskBridgeTest, OnlyLongAnswersOfReadsGoUnkept) {
  const std::string session = logInAtDesk();
  for (int i = 0; i < 400; ++i) {
    addProduct("p" + std::to_string(i), "A product with a long enough name to fill the answer " + std::to_string(i));
  }
  store->reloadContext();
  const json context = ask("context", json::array(), session, "desk-1", "read-1");
  ASSERT_EQ(context["ok"], true);
  ASSERT_GT(context.dump().size(), desk::DESK_ANSWER_KEEP_LIMIT);
  service->flush();
  const auto read = repo.deskRequest("desk-1", "read-1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->responseJson, std::nullopt);  // a retry reads again

  const json saved = ask("action:saveProduct", json::array({product("p-big", "Flour"), 0, 0}), session, "desk-1", "w-1");
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_TRUE(repo.deskRequest("desk-1", "w-1")->responseJson);
}

TEST_F(DeskBridgeTest, AnswersAreRecordedAndPrunedAfterADay) {
  const std::string session = logInAtDesk();
  ASSERT_EQ(ask("context", json::array(), session, "desk-1", "old")["ok"], true);
  clock.advance(desk::DESK_REQUEST_KEEP_MS + desk::DESK_PRUNE_EVERY_MS + 1);
  const std::string again = logInAtDesk();
  ASSERT_EQ(ask("context", json::array(), again, "desk-1", "new")["ok"], true);
  service->flush();
  EXPECT_FALSE(repo.deskRequest("desk-1", "old"));
  EXPECT_TRUE(repo.deskRequest("desk-1", "new"));
}

TEST_F(DeskBridgeTest, WrongManagerPinsFromADeskStopThatDesksChecksForFifteenMinutes) {
  const std::string one = logInAtDesk("desk-1");
  const std::string two = logInAtDesk("desk-2");
  const auto approve = [&](const std::string& session, const std::string& pin, const std::string& desk) {
    return ask("action:logAudit", json::array({{{"action", "note"}, {"approverPin", pin}}}), session, desk);
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(approve(one, "0000", "desk-1")["value"]["ok"], false);
  const json blocked = approve(one, OWNER_PIN, "desk-1");
  EXPECT_EQ(blocked["code"], "failed");
  EXPECT_TRUE(blocked["error"].get<std::string>().starts_with("Too many wrong manager or owner PINs at this desk."));
  // Another desk is not held up, and the block runs out.
  EXPECT_EQ(approve(two, OWNER_PIN, "desk-2")["value"], nullptr);
  clock.advance(15 * 60 * 1000 + 1);
  const std::string later = logInAtDesk("desk-1");
  EXPECT_EQ(approve(later, OWNER_PIN, "desk-1")["value"], nullptr);
}

TEST_F(DeskBridgeTest, AnEnvelopeWithoutKeyOrNameIsUnknownAndAnUnreadableOneFailed) {
  HostDouble host;
  desk::DeskServiceHost handle(host.link());
  struct Case {
    std::string body;
    std::string code;
    std::string error = {};
  };
  // Sixty-four levels are read; the sixty-fifth is refused before it is built, as is a request
  // over 8 MiB however plain.
  const auto nested = [](int levels) {
    return R"({"requestId":"n","op":"people","args":[)" + std::string(levels - 2, '[') + std::string(levels - 2, ']') +
           "]}";
  };
  const std::string tooLarge = "The desk sent a request too large or too deeply nested to read, so nothing was run.";
  const std::vector<Case> cases = {
      {R"({"op":"people"})", "unknown"},
      {R"({"requestId":7,"op":"people"})", "unknown"},
      {R"({"requestId":"a"})", "unknown"},
      {R"([1,2])", "unknown"},
      {R"({"requestId":"a",)", "failed", "The counter could not read the desk's request."},
      {R"({"requestId":"b","op":"people","args":{"$wire":"undefined"}})", ""},
      {nested(64), ""},
      {nested(65), "failed", tooLarge},
      {std::string(1000 * 1000, '['), "failed", tooLarge},
      {R"({"requestId":"c","op":"people","pad":")" + std::string(8 * 1024 * 1024, 'x') + R"("})", "failed", tooLarge},
  };
  int callId = 0;
  for (const auto& c : cases) {
    desk::answerRequest(*service, handle, {{"deskId", "desk-1"}, {"body", c.body}, {"callId", callId++}});
  }
  const auto replies = host.argsOf("desk_service_reply");
  ASSERT_EQ(replies.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(replies[i]["ok"], true);  // a refusal is an answer
    EXPECT_EQ(replies[i]["callId"], i);
    const json answer = json::parse(replies[i]["body"].get<std::string>());
    if (cases[i].code.empty()) {
      EXPECT_EQ(answer["ok"], true) << cases[i].body.substr(0, 80);
    } else {
      EXPECT_EQ(answer["code"], cases[i].code) << cases[i].body.substr(0, 80);
      if (!cases[i].error.empty()) {
        EXPECT_EQ(answer["error"], cases[i].error) << cases[i].body.substr(0, 80);
      }
    }
  }
  EXPECT_EQ(json::parse(replies[0]["body"].get<std::string>())["error"], "A request needs a key and a name.");
}

}  // namespace
}  // namespace kestro::testing
