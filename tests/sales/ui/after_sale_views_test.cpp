// The Void, Refund and Debit note dialogs and the Reports & Export dialog as views: their
// figures and sentences, and the arguments they hand to the actions doing what they show.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/sales/ui/sales_module.h"
#include "app/books/daily_export.h"
#include "app/sales/ui/correction_dialogs.h"
#include "app/sales/ui/corrections_actions.h"
#include "app/sales/ui/reports_export.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/sales/ui/credit_note_screens.h"
#include "tests/sales/checkout_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Tests follow one loop: sell something, build a view from JSON arguments, press the action the
// view names, then build the view again with the answer. The views hold nothing between calls, so
// each call has to pass all that was typed.
class AfterSaleViewsTest : public CheckoutTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = CheckoutTest::modules();
    add(list, sales::salesModule());
    return list;
  }

  // The base fixture comes first, since the business and the shift are written through what it
  // sets up. The cashier's shift starts with a float of 50.00, which the drawer counts below
  // include.
  void SetUp() override {
    CheckoutTest::SetUp();
    setBusiness([](data::Business& b) { b.vatRegistered = true; });
    open("shift-1", "cashier", 5000);
  }

  // Writes the shift to the database and, when it is mine, also makes it the store's current
  // shift. Passing false leaves a shift that somebody else has open on the same till.
  void open(const std::string& id, const std::string& staffId, std::int64_t openingFloat, bool mine = true) {
    repo.openShift({id, "till", staffId, base::toIsoInstant(clock.now()), openingFloat});
    if (mine) store->setState([&](state::StoreState& s) { s.shift = state::ShiftInStore{id, "", openingFloat}; });
  }

  // Rings up a single line, with the quantity in thousandths, and returns the id of the stored
  // sale.
  std::string sell(const data::Product& p, std::int64_t qty, const std::vector<json>& tenders) {
    ring({{p, qty}});
    return pay(tenders)["sale"]["id"];
  }

  // The void, refund and debit note views share one signature, so a pointer picks between them.
  // The business id is filled in here because the JSON arguments do not carry it. Each call reads
  // the database afresh, so a repeat after an action shows its effect.
  json dialog(json (*view)(data::DbHandle&, const sales::CorrectionDialogInput&), json args) {
    sales::CorrectionDialogInput in = sales::correctionDialogInput(args);
    in.businessId = "biz";
    return view(t.db(), in);
  }

  // Runs the action the view names with the arguments it worked out.
  json press(const json& view) { return store->call(view["action"].get<std::string>(), view["args"]); }

  json reports(json args) { return sales::reportsExportView(*store->state(), args, clock.now()); }

  // The number printed on a document's slip: its fiscal invoice number, else its receipt number.
  std::string slipNumber(const std::string& saleId) {
    // Empty when the sale is unknown or has neither number. Callers should assert it is not empty
    // before a starts-with check, because every string starts with an empty one.
    const auto rows = t.db().query("SELECT COALESCE((SELECT invoice_no FROM fiscal_receipt WHERE sale_id = s.id), "
                                   "s.fiscal_receipt_no, '') AS n FROM sale s WHERE s.id = ?1",
                                   {saleId});
    return rows.empty() ? std::string() : rows[0].text("n");
  }
};

// An empty or unknown choice falls back to how the sale was paid. In the split sale of 5.00 cash
// and 25.00 card that is card, the larger part.
TEST_F(AfterSaleViewsTest, ARefundGoesBackTheWayTheSaleWasPaidUnlessAnotherIsChosen) {
  const auto p = stocked("a", 3000);
  struct Case {
    std::vector<json> tenders;
    const char* chosen;
    const char* method;
  };
  for (const Case& c : {Case{{tender("card", 3000)}, "", "card"},
                        Case{{tender("cash", 3000)}, "", "cash"},
                        Case{{tender("cash", 500), tender("card", 2500)}, "", "card"},
                        Case{{tender("card", 3000)}, "cash", "cash"},
                        Case{{tender("card", 3000)}, "nonsense", "card"}}) {
    const std::string sale = sell(p, 1000, c.tenders);
    const json refund = dialog(sales::refundDialogView, {{"saleId", sale}, {"method", c.chosen}});
    EXPECT_EQ(refund["method"], c.method) << c.tenders[0].dump() << " " << c.chosen;
    // The credit note a desk or the back office prepares for the counter starts the same way.
    const json request =
        sales::creditNotesScreenView(*store->state(), {{"saleId", sale}, {"refundMethod", c.chosen}})["chosen"];
    EXPECT_EQ(request["refundMethod"], c.method) << c.tenders[0].dump() << " " << c.chosen;
    // The prepared request has to carry the same method as the one shown, or the counter would pay
    // out differently from what was chosen.
    EXPECT_EQ(request["request"]["refundMethod"], c.method);
  }
}

TEST_F(AfterSaleViewsTest, TheRefundDialogTotalsWhatIsReturnedAndClampsToWhatIsLeft) {
  const auto p = stocked("a", 3000);
  const std::string sale = sell(p, 3000, {tender("cash", 9000)});
  // Typed quantities are keyed by sale line id, so the id has to be fetched before the dialog can
  // be filled in.
  const std::string line = repo.lineItemsForSale(sale)[0].id;

  // The inner braces become a JSON object, line id to typed text, because nlohmann reads a list of
  // pairs that each begin with a string as an object.
  json v = dialog(sales::refundDialogView, {{"saleId", sale}, {"typed", {{line, "1"}}}});
  const std::string heading = v["heading"];
  ASSERT_FALSE(slipNumber(sale).empty());
  // rfind with position 0 is a starts-with check.
  EXPECT_EQ(heading.rfind("Original sale " + slipNumber(sale) + " · ", 0), 0u) << heading;
  // Ten bytes, not characters: the middle dot takes two in UTF-8, plus two spaces and the six of
  // $90.00.
  EXPECT_EQ(heading.substr(heading.size() - 10), " · $90.00") << heading;
  EXPECT_EQ(v["lines"][0]["sold"], "3");
  EXPECT_EQ(v["lines"][0]["returnable"], "3");
  EXPECT_EQ(v["total"], "$30.00");
  EXPECT_EQ(v["canSubmit"], false) << "no PIN yet";
  EXPECT_EQ(v["reason"], "Faulty / damaged goods");
  EXPECT_EQ(v["methods"][0]["label"], "Cash");

  // Too many is taken as everything left, and the line says so; a comma is refused with the
  // reader's sentence.
  const json tooMany = dialog(sales::refundDialogView, {{"saleId", sale}, {"typed", {{line, "5"}}}});
  // 5 typed with 3 left is taken as 3, and 3 x 30.00 = 90.00. Capping is a notice and not a
  // problem, so the problem field stays null.
  EXPECT_EQ(tooMany["total"], "$90.00");
  EXPECT_EQ(tooMany["lines"][0]["capped"], "Only 3 are left to return on this line, so 3 will be refunded, not 5.");
  EXPECT_EQ(tooMany["lines"][0]["problem"], nullptr);
  EXPECT_EQ(v["lines"][0]["capped"], nullptr) << "1 of 3 is no cap";
  // The PIN is filled in, so the unreadable quantity is what keeps the button off.
  const json comma = dialog(sales::refundDialogView, {{"saleId", sale}, {"typed", {{line, "1,5"}}}, {"pin", "2222"}});
  EXPECT_EQ(comma["lines"][0]["problem"], "Use a point for part of a unit, for example 1.5.");
  EXPECT_EQ(comma["canSubmit"], false);

  // A wrong PIN: the action's sentence, and the PIN cleared.
  v = dialog(sales::refundDialogView, {{"saleId", sale}, {"typed", {{line, "1"}}}, {"pin", "9999"}});
  // The view does not check whose PIN it is, so a wrong one can still be submitted and the action
  // is what refuses it.
  ASSERT_EQ(v["canSubmit"], true);
  json answer = press(v);
  // The refused answer is handed back along with the same typed values. The view keeps the
  // quantity but returns an empty PIN, although the old one was passed in.
  v = dialog(sales::refundDialogView, {{"saleId", sale}, {"typed", {{line, "1"}}}, {"pin", "9999"}, {"answer", answer}});
  EXPECT_EQ(v["error"], "Not a valid manager or owner PIN");
  EXPECT_EQ(v["pin"], "");

  v = dialog(sales::refundDialogView, {{"saleId", sale}, {"typed", {{line, "1"}}}, {"pin", MANAGER_PIN}});
  answer = press(v);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  v = dialog(sales::refundDialogView, {{"saleId", sale}, {"typed", {{line, "1"}}}, {"answer", answer}});
  EXPECT_EQ(v["done"]["heading"], "Refund processed");
  EXPECT_EQ(v["done"]["line"], "$30.00 refunded by Cash. Stock returned and posted to Sales Returns.");
  EXPECT_EQ(v["done"]["approvedBy"], "Approved by Farai");
  // Read again from the database: 3 sold less the 1 just refunded leaves 2, and the cap now works
  // from that.
  EXPECT_EQ(dialog(sales::refundDialogView, {{"saleId", sale}})["lines"][0]["returnable"], "2");
  EXPECT_EQ(dialog(sales::refundDialogView, {{"saleId", sale}, {"typed", {{line, "2.5"}}}})["lines"][0]["capped"],
            "Only 2 are left to return on this line, so 2 will be refunded, not 2.5.");

  // Asking the desks hands the request to its own action, with no PIN.
  v = dialog(sales::refundDialogView, {{"saleId", sale}, {"typed", {{line, "2"}}}, {"approval", "desks"}});
  EXPECT_EQ(v["canSubmit"], false);
  EXPECT_EQ(v["canAsk"], true);
  EXPECT_EQ(v["askAction"], "askDesksToApprove");
  // The typed "2" becomes 2000 thousandths. json::array keeps the outer level a list, whatever
  // shape the braces would otherwise take.
  EXPECT_EQ(v["askArgs"][0]["lines"], json::array({{{"saleLineId", line}, {"qty", 2000}}}));
  EXPECT_EQ(v["askArgs"][0]["refundMethod"], "cash");
}

TEST_F(AfterSaleViewsTest, TheVoidDialogVoidsWithAManagersPinAndThenRefusesTheSale) {
  const auto p = stocked("a", 1500);
  const std::string sale = sell(p, 1000, {tender("cash", 1500)});
  // Letters are dropped from the PIN, and the cleaned value is what the view puts in its
  // arguments; the press further down works because of that.
  json v = dialog(sales::voidDialogView, {{"saleId", sale}, {"pin", "22a2x2"}});
  EXPECT_EQ(v["saleTotal"], "$15.00");
  EXPECT_EQ(v["requestedBy"].get<std::string>().rfind("Requested by Rudo · ", 0), 0u);
  EXPECT_EQ(v["pin"], "2222") << "digits only";
  EXPECT_EQ(v["reasons"].size(), 6u);
  // Three digits are too few to submit.
  EXPECT_EQ(dialog(sales::voidDialogView, {{"saleId", sale}, {"pin", "222"}})["canSubmit"], false);
  EXPECT_EQ(dialog(sales::voidDialogView, {{"saleId", sale}, {"pin", "2222"}, {"busy", true}})["submitLabel"],
            "Checking…");

  // Still presses the first view; the two dialogs built in between were not kept.
  const json answer = press(v);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  v = dialog(sales::voidDialogView, {{"saleId", sale}, {"answer", answer}});
  EXPECT_EQ(v["done"]["line"], "$15.00 reversed. Stock has been returned and a reversing entry posted to the ledger.");
  // The void is now in the database, so a fresh dialog refuses the sale. The refund dialog refuses
  // it too, with its own sentence.
  EXPECT_EQ(dialog(sales::voidDialogView, {{"saleId", sale}})["blocked"], "That sale has already been voided.");
  EXPECT_EQ(dialog(sales::refundDialogView, {{"saleId", sale}})["blocked"],
            "That sale was voided, so there is nothing to return against it.");
  // An unknown sale gives a sentence to show and does not throw.
  EXPECT_EQ(dialog(sales::voidDialogView, {{"saleId", "nope"}})["blocked"], "That sale is not on this till");
}

TEST_F(AfterSaleViewsTest, TheDebitNoteDialogChargesWhatIsTypedPerLine) {
  const auto p = stocked("a", 3000);
  const std::string sale = sell(p, 1000, {tender("cash", 3000)});
  const std::string line = repo.lineItemsForSale(sale)[0].id;
  // Here the typed text is an amount of money per line and not a quantity: "11.55" becomes 1155
  // cents in the arguments below.
  json v = dialog(sales::debitNoteDialogView, {{"saleId", sale}, {"typed", {{line, "11.55"}}}, {"pin", MANAGER_PIN}});
  EXPECT_EQ(v["columns"][2], "Additional (USD)");
  EXPECT_EQ(v["lines"][0]["charged"], "$30.00");
  EXPECT_EQ(v["total"], "$11.55");
  EXPECT_EQ(v["args"][1], json::array({{{"saleLineId", line}, {"amount", 1155}}}));
  // A PIN alone is not enough: with no amount typed there is nothing to charge.
  EXPECT_EQ(dialog(sales::debitNoteDialogView, {{"saleId", sale}, {"pin", MANAGER_PIN}})["canSubmit"], false);
  const json answer = press(v);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  v = dialog(sales::debitNoteDialogView, {{"saleId", sale}, {"answer", answer}});
  EXPECT_EQ(v["done"]["line"],
            "$11.55 charged against the original invoice, and posted to sales and output VAT. The original invoice is "
            "unchanged.");
  // The note itself takes no further document.
  EXPECT_EQ(dialog(sales::debitNoteDialogView, {{"saleId", answer["noteId"]}})["blocked"],
            "That is a credit or debit note. Charge more against the original sale.");
}

TEST_F(AfterSaleViewsTest, TheZTabClosesTheShiftOnTheCountTypedAndAShortOneNeedsAPin) {
  const auto p = stocked("a", 12000);
  sell(p, 1000, {tender("cash", 12000)});
  // The drawer should hold the 50.00 float plus the 120.00 cash sale, 170.00 in all, so a count of
  // 165.00 is 5.00 short.
  json z = reports({{"tab", "z"}, {"counted", {{"USD", "165.00"}}}})["z"];
  EXPECT_EQ(z["fields"][0]["label"], "Cash counted in drawer (USD)");
  EXPECT_EQ(z["variances"][0]["value"], "-$5.00");
  EXPECT_EQ(z["closeLabel"], "Approve variance and close shift (Z)");
  EXPECT_EQ(z["canClose"], false) << "a short drawer needs a PIN";
  EXPECT_EQ(z["varianceNote"].get<std::string>().rfind("The drawer is short. ", 0), 0u);

  // The same count with a manager's PIN can be closed. Everything typed is passed again because
  // the view remembers nothing.
  z = reports({{"tab", "z"}, {"counted", {{"USD", "165.00"}}}, {"pin", MANAGER_PIN}})["z"];
  ASSERT_EQ(z["canClose"], true);
  const json closed = store->call("closeShift", z["closeArgs"]);
  ASSERT_EQ(closed["ok"], true) << closed.dump();
  EXPECT_EQ(closed["approvedBy"], "Farai");
  // The closing answer is what still lets the panel say how the drawer ended, since the store no
  // longer has an open shift to report on.
  const json after = reports({{"tab", "z"}, {"closeAnswer", closed}});
  EXPECT_EQ(after["fiscalPanel"]["closedLine"], "Shift closed. Drawer short by $5.00.");
  EXPECT_EQ(after["z"]["noShift"], "There is no open shift to close.");

  const json past = reports({{"tab", "pastZ"}})["pastZ"];
  EXPECT_EQ(past["intro"], "Each Z report as it was closed. Only your own shifts are listed.");
  // The past report keeps the variance together with the name of the person who approved it. Its
  // gross is the sale alone, without the float.
  EXPECT_EQ(past["rows"][0]["variance"], "-$5.00 (Farai)");
  EXPECT_EQ(past["rows"][0]["gross"], "$120.00");
}

TEST_F(AfterSaleViewsTest, AManagerSeesAndClosesAShiftSomebodyLeftOpen) {
  // The false keeps the store on the cashier's own shift-1 while the owner's shift is open beside
  // it.
  open("left-open", "owner", 2000, false);
  json v = reports({{"tab", "z"}});
  ASSERT_EQ(v["otherShifts"]["rows"].size(), 1u);
  EXPECT_EQ(v["otherShifts"]["rows"][0]["label"].get<std::string>().rfind("Tendai's shift, opened ", 0), 0u);
  EXPECT_EQ(v["otherShifts"]["rows"][0]["mayClose"], false) << "a cashier may not";
  // A cashier choosing it still counts their own.
  EXPECT_EQ(reports({{"tab", "z"}, {"shiftId", "left-open"}, {"counted", {{"USD", "50"}}}})["z"]["closeArgs"][0]["shiftId"],
            "shift-1");

  logIn(*store, "manager");
  // The manager gets a shift of their own, so the test can tell closing another person's shift
  // from closing one's own.
  open("shift-2", "manager", 0);
  // The left-open shift had a float of 20.00 and no sales, so counting 20.00 balances and no PIN
  // is needed.
  v = reports({{"tab", "z"}, {"shiftId", "left-open"}, {"counted", {{"USD", "20.00"}}}});
  EXPECT_EQ(v["otherShifts"]["rows"].size(), 2u) << "the cashier's and the owner's";
  ASSERT_EQ(v["z"]["canClose"], true) << v["z"].dump();
  const json closed = store->call("closeShift", v["z"]["closeArgs"]);
  ASSERT_EQ(closed["ok"], true) << closed.dump();
  EXPECT_EQ(closed["shiftId"], "left-open");
  // Closing somebody else's shift must not clear the store's current one, or the manager could not
  // go on selling.
  EXPECT_TRUE(store->state()->shift) << "the manager's own shift stays open";
  // Two other shifts were listed; with the owner's closed, the cashier's is left.
  EXPECT_EQ(reports({{"tab", "z"}})["otherShifts"]["rows"].size(), 1u);
}

TEST_F(AfterSaleViewsTest, TheVoidRefundTabTagsTheShiftsDocuments) {
  const auto p = stocked("a", 3000);
  const std::string kept = sell(p, 2000, {tender("cash", 6000)});
  const std::string voided = sell(p, 1000, {tender("cash", 3000)});
  ASSERT_EQ(store->call("voidSale", json::array({voided, MANAGER_PIN, "Wrong item rung up"}))["ok"], true);
  // One of the two units is returned, so this sale stays partly refundable and keeps its actions
  // in the tab.
  ASSERT_EQ(store->call("refundSale", json::array({kept, json::array({{{"saleLineId", repo.lineItemsForSale(kept)[0].id},
                                                                        {"qty", 1000}}}),
                                                   MANAGER_PIN, "Faulty / damaged goods", "cash"}))["ok"],
            true);
  const json tab = reports({{"tab", "voidRefund"}})["voidRefund"];
  // The refund's credit note, the void's (kept on this till: the sale was never fiscalised), the
  // voided sale and the one kept.
  ASSERT_EQ(tab["sales"].size(), 4u) << tab.dump();
  // Credit notes are listed with the shift's documents but offer no actions, as they cannot be
  // corrected in turn.
  for (int i : {0, 1}) {
    EXPECT_EQ(tab["sales"][i]["tags"], json::array({"CREDIT NOTE"})) << i;
    EXPECT_EQ(tab["sales"][i]["ref"], slipNumber(tab["sales"][i]["id"]) + " · credit note") << i;
    EXPECT_EQ(tab["sales"][i]["actions"].size(), 0u) << i;
  }
  EXPECT_EQ(tab["sales"][2]["tags"], json::array({"VOIDED"}));
  // Each is listed by the number on its slip, never by its internal id.
  for (const json& row : tab["sales"]) {
    const std::string number = slipNumber(row["id"]);
    ASSERT_FALSE(number.empty()) << row.dump();
    EXPECT_EQ(row["ref"].get<std::string>().rfind(number, 0), 0u) << row.dump();
  }
  // One unit is still unreturned, so the refund remains on offer.
  EXPECT_EQ(tab["sales"][3]["actions"][0]["label"], "Refund");
  EXPECT_EQ(tab["sales"][3]["actions"][1]["label"], "Charge more");
  EXPECT_EQ(tab["sales"][3]["actions"][2]["label"], "Void");
  // Asking for a tab the cashier may not open lands on the X report instead of an error.
  EXPECT_EQ(reports({{"tab", "byCashier"}})["tab"], "x") << "the cashier does not see all takings";
}

TEST_F(AfterSaleViewsTest, TheDailyExportCountsCompletedSalesAndAddsRefundsToTheGross) {
  const auto p = stocked("a", 3000);
  // 60.00 in cash and 30.00 by card, then one unit of the cash sale is refunded in cash.
  const std::string sale = sell(p, 2000, {tender("cash", 6000)});
  sell(p, 1000, {tender("card", 3000)});
  ASSERT_EQ(store->call("refundSale", json::array({sale, json::array({{{"saleLineId", repo.lineItemsForSale(sale)[0].id},
                                                                        {"qty", 1000}}}),
                                                   MANAGER_PIN, "Faulty / damaged goods", "cash"}))["ok"],
            true);
  const auto& business = *store->state()->loaded().business;
  const books::DailyExport e =
      books::dailyExport(books::dailyExportInputFor(t.db(), business, "Main", data::localDate(clock.now())));
  // The refund's credit note is not counted as a sale, but its negative total does reduce the
  // gross.
  EXPECT_EQ(e.salesCount, 2);
  EXPECT_EQ(e.grossTotal, 6000);  // 60.00 + 30.00 − 30.00
  ASSERT_EQ(e.byPaymentMethod.size(), 2u);
  EXPECT_EQ(e.byPaymentMethod[0].method, "cash");
  // Cash is 60.00 - 30.00 = 30.00: a refund lowers the method it was paid out by, and card is
  // untouched.
  EXPECT_EQ(e.byPaymentMethod[0].amount, 3000);
  ASSERT_EQ(e.byTaxCode.size(), 1u);
  EXPECT_EQ(e.byTaxCode[0].gross, 6000);
  // Net and VAT have to add up to the gross to the cent, whatever the rounding did.
  EXPECT_EQ(e.byTaxCode[0].net + e.byTaxCode[0].vat, 6000);

  const json daily = reports({{"tab", "daily"}})["daily"];
  EXPECT_EQ(daily["csv"]["fileName"], "kestro-pos-" + data::localDate(clock.now()) + ".csv");
  EXPECT_EQ(daily["methodRows"][1], json::array({"Card", "30.00"}));
}

TEST_F(AfterSaleViewsTest, TheDailyExportIsInTheBaseCurrencyAtTheBookedRate) {
  // The input is built by hand with no database, so the conversion and the file format can be
  // pinned to known figures.
  books::DailyExportInput in;
  // A name starting with an equals sign would be run as a formula by a spreadsheet, and its quotes
  // have to survive the CSV. The branch name brings a comma for the same purpose.
  in.businessName = "=HYPERLINK(\"x\")";
  in.branchName = "Main, upstairs";
  in.date = "2026-03-05";
  in.baseCurrency = "USD";
  data::SaleRow usd;
  usd.id = "s1";
  usd.currency = "USD";
  usd.grandTotal = 1000;
  data::SaleRow zwg = usd;
  zwg.id = "s2";
  zwg.currency = "ZWG";
  zwg.grandTotal = 27000;  // booked as 10.00
  data::SaleRow voided = usd;
  voided.id = "s3";
  voided.status = "voided";
  in.sales = {usd, zwg, voided};
  // Lines and payments exist for s2 alone, so the tax and method figures below come entirely from
  // the converted sale.
  data::SaleLineRow l1;
  l1.saleId = "s2";
  l1.vatCode = "standard";
  l1.lineTotal = 27000;
  l1.vatAmount = 3624;
  in.lines = {l1};
  data::PaymentRow cash;
  cash.saleId = "s2";
  cash.method = "cash";
  cash.amount = 27000;
  in.payments = {cash};
  // The booked amount in base currency against the sale's own total, which sets the rate for
  // everything on that sale: VAT of 3624 x 1000 / 27000 = 134.2 becomes 134.
  in.booked["s2"] = {1000, 27000};
  const books::DailyExport e = books::dailyExport(in);
  EXPECT_EQ(e.currency, "USD");
  EXPECT_EQ(e.salesCount, 2);
  // 10.00 in USD plus the 27000 booked as 10.00. The voided sale adds neither to the count nor to
  // the gross.
  EXPECT_EQ(e.grossTotal, 2000);
  EXPECT_EQ(e.byTaxCode[0].gross, 1000);
  EXPECT_EQ(e.byTaxCode[0].vat, 134);
  EXPECT_EQ(e.byPaymentMethod[0].amount, 1000);
  const std::string csv = books::dailyExportCsv(e);
  EXPECT_EQ(csv.substr(0, 3), "Kes") << "no byte-order mark";
  // An apostrophe in front turns the formula into text, the field is wrapped in quotes and the
  // quotes inside it are doubled.
  EXPECT_NE(csv.find("Business,\"'=HYPERLINK(\"\"x\"\")\"\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("Branch,\"Main, upstairs\"\r\n"), std::string::npos);
  // Sections are set apart by an empty line, and rows end in CRLF.
  EXPECT_NE(csv.find("\r\n\r\nBy payment method,Amount\r\ncash,10.00\r\n"), std::string::npos) << csv;
  // Amounts are written as decimal strings: 10.00 - 1.34 = 8.66.
  EXPECT_EQ(json::parse(books::dailyExportJson(e))["by_tax_code"][0]["net"], "8.66");
}

TEST_F(AfterSaleViewsTest, ClosingTheFirstOfTwoOpenShiftsOffersNoFiscalCloseAndSaysWhichStaysOpen) {
  // The till needs a fiscal device before there is a fiscal day to close. The row is changed
  // behind the store's back, so its context has to be reloaded.
  t.db().run("UPDATE till SET fiscal_device_id = 321 WHERE id = 'till'");
  store->reloadContext();
  const auto p = stocked("a", 1000);
  sell(p, 1000, {tender("cash", 1000)});  // opens the fiscal day
  // The second shift on the till is what should hold back the offer to close the fiscal day.
  open("owners", "owner", 0, false);
  // The 50.00 float plus the 10.00 sale is 60.00, so the drawer balances and the shift closes
  // without a PIN.
  const json z = reports({{"tab", "z"}, {"counted", {{"USD", "60.00"}}}})["z"];
  const json closed = store->call("closeShift", z["closeArgs"]);
  ASSERT_EQ(closed["ok"], true) << closed.dump();
  const json panel = reports({{"tab", "z"}, {"closeAnswer", closed}})["fiscalPanel"];
  EXPECT_EQ(panel["kind"], "none");
  EXPECT_EQ(panel["why"],
            "The fiscal day stays open: Tendai's shift on this till is still open. It is offered when the last one "
            "closes.");
  EXPECT_EQ(panel["closedLine"], "Shift closed. Drawer balanced.");
}

TEST_F(AfterSaleViewsTest, TheFiscalClosePanelAsksActsAndShowsTheOutcome) {
  // A closeShift answer written by hand, so the panel can be tested in each state without a fiscal
  // device.
  const json ask = {{"ok", true}, {"drawer", "Drawer balanced"}, {"shiftId", "s"},
                    {"fiscal", {{"kind", "ask"}, {"dayNo", 7}, {"why", nullptr}}}};
  json panel = sales::fiscalCloseOfferPanel(ask, nullptr, false);
  EXPECT_EQ(panel["question"], "This was the last open shift on this till. Close fiscal day 7 with ZIMRA as well?");
  EXPECT_EQ(panel["closeLabel"], "Close the fiscal day");
  EXPECT_EQ(panel["notNowLabel"], "Not now");
  EXPECT_EQ(panel["args"], json::array({"s"}));
  EXPECT_EQ(panel["steps"].size(), 4u);

  // Differs from the first answer in its kind alone, which is enough to turn the question into a
  // statement and start the close at once.
  json automatic = ask;
  automatic["fiscal"]["kind"] = "auto";
  panel = sales::fiscalCloseOfferPanel(automatic, nullptr, true);
  EXPECT_EQ(panel["question"], "This was the last open shift on this till. Closing fiscal day 7 with ZIMRA.");
  EXPECT_EQ(panel["startAtOnce"], true);
  EXPECT_EQ(panel["runningText"], "Talking to ZIMRA. This can take a minute; keep the till on.");

  struct Case {
    const char* state;
    int sent;
    const char* heading;
    json sentLine;
  };
  // The outcome's state decides the heading, and "queued" counts as done just like "closed". The
  // line about receipts has a singular and a plural form and is null when none were sent.
  const Case cases[] = {{"closed", 1, "Done", "1 receipt sent on the way."},
                        {"queued", 3, "Done", "3 receipts sent on the way."},
                        {"nothing", 0, "Nothing to close", nullptr},
                        {"kept_open", 0, "The day is still open", nullptr},
                        {"refused", 0, "The day is still open", nullptr}};
  for (const auto& c : cases) {
    const json outcome = {{"state", c.state}, {"sent", c.sent}, {"line", "A sentence."}};
    const json shown = sales::fiscalCloseOfferPanel(ask, outcome, false)["outcome"];
    EXPECT_EQ(shown["heading"], c.heading) << c.state;
    EXPECT_EQ(shown["sent"], c.sentLine) << c.state;
    EXPECT_EQ(shown["line"], "A sentence.");
  }
  // A plain string in place of an outcome object is taken as a failure and shown as it stands.
  EXPECT_EQ(sales::fiscalCloseOfferPanel(ask, "No connection.", false)["failure"], "No connection.");
}

}  // namespace
}  // namespace kestro::testing
