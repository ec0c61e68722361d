// Business Settings through the store over a real database: the number fields' rules, what
// saveBusiness refuses (writing nothing), the logo check, the branch and the banking details
// with their audit texts, and the screen's view.
#include <gtest/gtest.h>

#include <png.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "app/fiscal/ui/fiscal_module.h"
#include "app/shell/shell_module.h"
#include "app/data/logo_image.h"
#include "app/shell/business_settings.h"
#include "tests/state/store_fixture.h"
#include "base/base64.h"

namespace kestro::shell::business_settings_test {
namespace {

using nlohmann::json;

// Builds a real PNG of one flat half-transparent grey and returns it as a data URI. The encoding
// goes through libpng's simplified API in two passes, one to learn the size and one to write, so
// tests can pick the exact width and height they need.
std::string pngUri(int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE works from the width, height and format set above, so those must come first. At
  // four bytes a pixel, 300 by 200 gives 240000 bytes.
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image), 0x80);
  png_alloc_size_t size = 0;
  // With a null buffer libpng writes no image and puts the space needed into size. The row stride
  // of 0 means the rows lie packed one after another.
  EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
  std::string bytes(size, '\0');
  EXPECT_NE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr), 0);
  // The second pass sets size to the bytes really written, so the string is cut to that before it
  // is encoded.
  bytes.resize(size);
  return std::string(data::LOGO_URI_PREFIX) + base::encodeBase64(bytes);
}

class BusinessSettingsTest : public testing::StoreTest {
 protected:
  // The base fixture's list is extended, not replaced, so whatever the store needs from it stays
  // in place beside the fiscal and shell modules.
  std::vector<const state::Module*> modules() override {
    auto list = StoreTest::modules();
    add(list, fiscal::fiscalModule());
    add(list, shell::shellModule());
    return list;
  }
  // The state is fetched anew on each call, so a view taken after a save shows what was saved.
  // With no arguments nothing is typed, and the view rests on the state alone.
  json view(const json& args = json::object()) { return businessSettingsView(*store->state(), args); }
  // The entry the save wrote in words (the pipeline adds its own with the field changes).
  std::string lastSettingsDetail() {
    // The highest rowid is the latest entry, so this has to be called straight after the save
    // being checked. The result is used without a check, so at least one config_change entry must
    // exist.
    return t.db()
        .queryOne("SELECT detail FROM audit_log WHERE action = 'config_change' ORDER BY rowid DESC LIMIT 1")
        ->text("detail");
  }
};

// These rules are plain functions from text to number, so no store or database is set up. The two
// rates come back in hundredths of a percent and the discount threshold in whole percent.
TEST(BusinessSettingsRules, NumberFieldsFollowTheirRules) {
  struct Case {
    const char* typed;
    // Empty means the text is not accepted. The discount has no such answer: text it cannot read
    // gives 0.
    std::optional<std::int64_t> foodCost;
    std::optional<std::int64_t> taxRate;
    std::int64_t discount;
  };
  // The three fields part at the edges. "100" is a full tax rate of 10000 but no food cost, and
  // "0" is a tax rate but no food cost. "150" is refused as a rate while the discount is held at
  // 100. Half a hundredth, "0.005", rounds up to 1, whereas the discount drops its fraction, so
  // 35.5 gives 35.
  const std::vector<Case> cases = {
      {"35.5", 3550, 3550, 35}, {"100", std::nullopt, 10000, 100}, {"0", std::nullopt, 0, 0},
      {" 24 ", 2400, 2400, 24}, {"abc", std::nullopt, std::nullopt, 0}, {"1e3", std::nullopt, std::nullopt, 0},
      {"2,5", std::nullopt, std::nullopt, 0}, {"150", std::nullopt, std::nullopt, 100},
      {"-5", std::nullopt, std::nullopt, 0}, {"0.005", 1, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foodCostTargetFromText(c.typed), c.foodCost) << c.typed;
    EXPECT_EQ(taxRateFromText(c.typed), c.taxRate) << c.typed;
    EXPECT_EQ(discountThresholdFromText(c.typed), c.discount) << c.typed;
  }
  // The ceiling depends on the position: 50 beside the name, 120 elsewhere. A larger width is
  // brought down to it, so 80 becomes 50 in one place and stays 80 in the other.
  EXPECT_EQ(logoWidthFromText("80", "beside"), 50);
  EXPECT_EQ(logoWidthFromText("80", "left"), 80);
  EXPECT_EQ(logoWidthFromText("500", "centre"), 120);
  // An amount may carry a thousands comma, unlike the percentages above, where "2,5" is refused.
  // The result is in hundredths: 1,000.50 gives 100050.
  EXPECT_EQ(withholdingThresholdFromText("1,000.50"), 100050);
  EXPECT_EQ(withholdingThresholdFromText("-1"), std::nullopt);
  EXPECT_EQ(autoLockMinutesFromText("nope"), 0);
  EXPECT_EQ(logoSizeText(2048), "2 KB");
  EXPECT_EQ(logoSizeText(1536 * 1024), "1.5 MB");
  EXPECT_EQ(percentTextTwoPlaces(2400), "24.00");
}

TEST(BusinessSettingsRules, ALogoIsAPngLibpngReadsWhole) {
  EXPECT_EQ(data::logoProblem(pngUri(300, 200)), std::nullopt);
  // 512 pixels is the widest logo taken; the next line goes one past it.
  EXPECT_EQ(data::logoProblem(pngUri(512, 1)), std::nullopt);
  EXPECT_EQ(data::logoProblem(pngUri(513, 10)), std::string(data::LOGO_TOO_WIDE));
  EXPECT_EQ(data::logoProblem("data:image/jpeg;base64,AAAA"), std::string(data::LOGO_NOT_PNG));
  EXPECT_EQ(data::logoProblem(std::string(data::LOGO_URI_PREFIX) + "not base64!"), std::string(data::LOGO_UNREADABLE));
  // The eight signature bytes are correct and what follows is no PNG chunk, so a right signature
  // alone must not be enough.
  EXPECT_EQ(data::logoProblem(std::string(data::LOGO_URI_PREFIX) + base::encodeBase64("\x89PNG\r\n\x1a\n broken")),
            std::string(data::LOGO_UNREADABLE));
  // A whole PNG cut short: the header reads, the pixels do not.
  const std::string whole = pngUri(64, 64);
  const auto bytes = base::decodeBase64(whole.substr(data::LOGO_URI_PREFIX.size()));
  ASSERT_TRUE(bytes);
  // The closing IEND chunk takes 12 bytes, so losing 30 also cuts into the end of the image data
  // before it.
  EXPECT_EQ(data::logoProblem(std::string(data::LOGO_URI_PREFIX) + base::encodeBase64(bytes->substr(0, bytes->size() - 30))),
            std::string(data::LOGO_UNREADABLE));
  // The prefix carries this text past the limit. The letters are valid base64 but decode to no
  // PNG, so the answer also shows that length is judged before content.
  EXPECT_EQ(data::logoProblem(std::string(data::LOGO_URI_PREFIX) + std::string(data::MAX_LOGO_URI_LENGTH, 'A')),
            std::string(data::LOGO_TOO_LARGE));
}

TEST_F(BusinessSettingsTest, SaveBusinessRefusesWithASentenceAndWritesNothing) {
  logIn(*store, "owner");
  const auto before = t.db().queryOne("SELECT * FROM business WHERE id = 'biz'")->text("base_currency");
  // A record names just the columns being changed, and the sentence is compared whole with the
  // exception's text.
  struct Refusal {
    json record;
    std::string sentence;
  };
  // Several values sit one step past a limit: 101 percent, 10001 for 100.01 percent, and a food
  // cost of 10000, which is exactly 100. The levy "3" fails because it is text, not a number. A
  // width of 80 fails because of the position sent with it. The last record joins an allowed
  // currency to a bad logo, so everything must be judged before anything is written.
  const std::vector<Refusal> refusals = {
      {{{"base_currency", "EUR"}}, "Choose the base currency: USD or ZWG."},
      {{{"costing_method", "lifo"}}, "Choose how stock is costed: FIFO, weighted average or FEFO."},
      {{{"vat_category", "E"}}, "Choose the VAT category, A to D, or leave it not entered."},
      {{{"legal_form", "llc"}},
       "Choose what the business is: a company, a private business corporation, a sole trader or a partnership."},
      {{{"logo_position", "top"}}, "Choose where the logo sits on the A4 invoice: left, beside the name, centred or right."},
      {{{"receipt_width_mm", 70}}, "Choose the receipt paper width: 80mm or 58mm."},
      {{{"discount_threshold_pct", 101}}, "The discount approval threshold is a percentage from 0 to 100."},
      {{{"income_tax_bp", 10001}}, "Type the rate as a percentage, for example 24."},
      {{{"aids_levy_bp", "3"}}, "Type the rate as a percentage, for example 24."},
      {{{"food_cost_target_bp", 10000}}, "The target food cost is a percentage above 0 and below 100."},
      {{{"logo_position", "beside"}, {"logo_width_mm", 80}},
       "The logo width is 0 to 120mm, or 0 to 50mm beside the business name."},
      {{{"logo", "data:image/gif;base64,R0lGOD"}}, std::string(data::LOGO_NOT_PNG)},
      {{{"logo", pngUri(600, 100)}}, std::string(data::LOGO_TOO_WIDE)},
      {{{"base_currency", "ZWG"}, {"logo", std::string(data::LOGO_URI_PREFIX) + "AAAA"}},
       std::string(data::LOGO_UNREADABLE)},
  };
  for (const auto& r : refusals) {
    try {
      store->call("saveBusiness", json::array({r.record}));
      // This records a failure and lets the loop go on, so one record wrongly accepted does not
      // hide the others.
      ADD_FAILURE() << r.record.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), r.sentence) << r.record.dump();
    }
  }
  EXPECT_EQ(t.db().queryOne("SELECT base_currency FROM business WHERE id = 'biz'")->text("base_currency"), before);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log WHERE detail = 'Business settings updated'"), 0);

  const std::string logo = pngUri(300, 200);
  // The same fields with allowed values go through, which shows the refusals came from the values.
  // A width of 40 fits under the 50 allowed beside the name.
  store->call("saveBusiness", json::array({{{"logo", logo}, {"logo_position", "beside"}, {"logo_width_mm", 40},
                                             {"vat_category", "C"}, {"legal_form", "pbc"}}}));
  const auto& b = *store->state()->loaded().business;
  EXPECT_EQ(b.logo, logo);
  EXPECT_EQ(b.logoWidthMm, 40);
  EXPECT_EQ(b.vatCategory, "C");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log WHERE detail = 'Business settings updated'"), 1);

  // A logo an earlier version stored is kept as it is when other settings are saved.
  t.db().run("UPDATE business SET logo = 'data:image/jpeg;base64,AAAA' WHERE id = 'biz'");
  // The row was changed directly in the database, so the store must load it again before its state
  // holds the JPEG.
  store->reloadContext();
  // As a new logo this JPEG would be refused as not a PNG. It passes here because it equals the
  // stored one, and the TIN sent with it is saved.
  store->call("saveBusiness", json::array({{{"logo", "data:image/jpeg;base64,AAAA"}, {"tin", "2000123456"}}}));
  EXPECT_EQ(store->state()->loaded().business->tin, "2000123456");
}

// The numbers print on every fiscal invoice, so a new one passes the checks the wizard and a
// buyer's record pass; the screen says so before the save.
TEST_F(BusinessSettingsTest, TheTinAndVatNumberAreCheckedAsTheWizardAndABuyerAreChecked) {
  logIn(*store, "owner");
  struct Case {
    json record;
    const char* sentence;  // "" when it is saved
  };
  // Length alone does not pass: "22001234X" has nine characters and "2000-45678" has ten, and both
  // are refused for not being digits. Spaces around a number are trimmed before counting, so "
  // 220012345 " counts as nine. A null TIN is allowed.
  const Case cases[] = {
      {{{"vat_registered", true}, {"vat_number", "12345"}}, "VAT number must be exactly 9 digits (this one has 5)."},
      {{{"vat_registered", true}, {"vat_number", "22001234X"}}, "VAT number must be digits only."},
      {{{"tin", "20004567"}}, "TIN must be exactly 10 digits (this one has 8)."},
      {{{"tin", "2000-45678"}}, "TIN must be digits only."},
      {{{"vat_registered", true}, {"vat_number", " 220012345 "}}, ""},
      {{{"tin", "2000456789"}}, ""},
      {{{"tin", nullptr}}, ""},
      // Not registered: the number is neither used nor printed.
      {{{"vat_registered", false}, {"vat_number", "12345"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.dump());
    // Accepted cases stay saved for the ones after them, so the TIN to compare with is read again
    // on each turn. COALESCE lets a null be compared as text.
    const std::string storedTin = t.db().queryOne("SELECT COALESCE(tin, '') AS v FROM business")->text("v");
    // The screen and the save must agree: the view gives the same sentence the save throws, or
    // null where the save goes through.
    EXPECT_EQ(view({{"business", c.record}})["problem"], *c.sentence ? json(c.sentence) : json(nullptr));
    try {
      store->call("saveBusiness", json::array({c.record}));
      // Reached when the save did not throw, so a case that expects a sentence fails here.
      EXPECT_STREQ(c.sentence, "");
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), std::string(c.sentence));
      EXPECT_EQ(t.db().queryOne("SELECT COALESCE(tin, '') AS v FROM business")->text("v"), storedTin);
    }
  }
  // A number an earlier version stored does not stop other settings being saved.
  t.db().run("UPDATE business SET vat_registered = 1, vat_number = '12345', tin = '2000' WHERE id = 'biz'");
  store->reloadContext();
  // Five and four digits would be refused as new numbers, but both equal what is stored, so the
  // footer is saved.
  store->call("saveBusiness", json::array({{{"vat_registered", true}, {"vat_number", "12345"}, {"tin", "2000"},
                                             {"receipt_footer", "Thank you"}}}));
  EXPECT_EQ(store->state()->loaded().business->receiptFooter, "Thank you");
}

TEST_F(BusinessSettingsTest, TheViewAppliesTheTypedFieldsAndSaysWhatCannotBeRead) {
  logIn(*store, "owner");
  // Typed text is read and laid over the business record of the same call. The logo width is
  // judged by the position given there, so 80 becomes 50. A blank trading name becomes null, and
  // so does the registration date once the business is not registered.
  json v = view({{"typed", {{"foodCost", "35.5"}, {"incomeTax", "24"}, {"aidsLevy", "3"}, {"logoWidth", "80"}}},
                 {"business", {{"logo_position", "beside"}, {"trading_name", "  "}, {"vat_registered", false},
                               {"vat_registered_from", "2026-01-01"}}}});
  EXPECT_EQ(v["record"]["food_cost_target_bp"], 3550);
  EXPECT_EQ(v["record"]["income_tax_bp"], 2400);
  EXPECT_EQ(v["record"]["logo_width_mm"], 50);
  EXPECT_TRUE(v["record"]["trading_name"].is_null());
  EXPECT_TRUE(v["record"]["vat_registered_from"].is_null());
  EXPECT_TRUE(v["canSave"].get<bool>());
  EXPECT_NE(v["previewHtml"].get<std::string>().find("<html"), std::string::npos);
  EXPECT_EQ(v["about"]["dataFormat"], "Data format v97");

  // A food cost of 100 is not taken: the copy keeps what it had.
  v = view({{"typed", {{"foodCost", "100"}, {"incomeTax", "twenty"}}}});
  EXPECT_EQ(v["record"]["food_cost_target_bp"], v["stored"]["business"]["food_cost_target_bp"]);
  // Unreadable text is reported under the field's own key, and that error blocks the save.
  EXPECT_EQ(v["errors"]["incomeTax"], "Type the rate as a percentage, for example 24.");
  EXPECT_FALSE(v["canSave"].get<bool>());

  v = view({{"business", {{"logo", pngUri(20, 10)}}}, {"freshLogo", {{"width", 20}, {"height", 10}}}});
  // The two escapes are the UTF-8 multiplication sign. The literal is split after them because a
  // hex escape takes in every hex digit that follows, and would swallow the 10.
  EXPECT_TRUE(v["logo"]["line"].get<std::string>().starts_with("Scaled to 20\xC3\x97" "10, "));

  v = view({{"printers", json::array({{{"name", "POS-80"}, {"driver", "Generic"}, {"is_default", true}, {"is_virtual", false}},
                                      {{"name", "PDF"}, {"driver", "PDF"}, {"is_default", false}, {"is_virtual", true}}})}});
  // Entry 0 does not come from the printers passed in, so the first listed printer is at 1. The
  // virtual one stays in the list but cannot be chosen.
  EXPECT_EQ(v["printer"]["options"][1]["label"], "Generic - POS-80 (default)");
  EXPECT_EQ(v["printer"]["options"][2]["label"], "PDF - not a thermal printer");
  EXPECT_TRUE(v["printer"]["options"][2]["disabled"].get<bool>());
  // With no printers passed in, the options are null, not an empty list.
  EXPECT_TRUE(view()["printer"]["options"].is_null());

  // A printer the system does not list is still shown by name, as stored or as typed.
  const json cups = json::array({{{"name", "POS-80"}, {"driver", "Generic"}, {"is_default", true}, {"is_virtual", false}}});
  struct Case {
    const char* stored;
    const char* label;  // of the extra option; none when the list holds it
  };
  for (const Case& c : {Case{"192.168.1.50:9100", "192.168.1.50:9100 - network printer"},
                        Case{"tcp://till-printer.local:9100", "tcp://till-printer.local:9100 - network printer"},
                        Case{"/dev/usb/lp0", "/dev/usb/lp0 - not among the system's printers"},
                        Case{"POS-80", nullptr}}) {
    const json options = view({{"business", {{"receipt_printer", c.stored}}}, {"printers", cups}})["printer"]["options"];
    // One fixed entry and the one listed printer make 2, and an unlisted name makes 3. The assert
    // stops the test before entry 2 is read from a list that is too short.
    ASSERT_EQ(options.size(), c.label ? 3u : 2u) << c.stored;
    if (c.label) {
      EXPECT_EQ(options[2]["value"], c.stored);
      EXPECT_EQ(options[2]["label"], c.label);
    }
  }
}

TEST_F(BusinessSettingsTest, BankingDetailsAreAuditedInWordsAndARetiredBlockIsKept) {
  logIn(*store, "owner");
  json draft = view()["banking"]["newDraft"];
  draft["bankName"] = "CBZ";
  // Rows with neither label nor number are dropped, even when the label holds a space, so the
  // stored list is empty and the audit text says there are no account numbers.
  draft["accounts"] = json::array({{{"label", ""}, {"number", ""}}, {{"label", " "}, {"number", ""}}});
  auto res = store->call("savePaymentDetail", json::array({draft}));
  ASSERT_TRUE(res["ok"].get<bool>());
  const std::string id = res["id"];
  EXPECT_EQ(lastSettingsDetail(), "Added payment details \"Banking Details\" at CBZ: no account numbers");
  EXPECT_EQ(t.db().queryOne("SELECT accounts_json FROM payment_detail WHERE id = ?1", {id})->text("accounts_json"), "[]");

  // With the id set, the same draft changes the stored block instead of adding another.
  draft["id"] = id;
  draft["accounts"] = json::array({{{"label", " USD $ "}, {"number", " 9140 0048 "}}, {{"label", ""}, {"number", ""}}});
  // A heading of spaces is not kept: the audit text below still says "Banking Details".
  draft["heading"] = "  ";
  res = store->call("savePaymentDetail", json::array({draft}));
  EXPECT_EQ(res["message"], "Payment details changed.");
  // The change entry carries the old accounts beside the new. Outer spaces are trimmed, while the
  // space inside 9140 0048 stays.
  EXPECT_EQ(lastSettingsDetail(),
            "Changed payment details \"Banking Details\" at CBZ: USD $ 9140 0048 (was: no account numbers)");
  json block = view()["banking"]["blocks"][0];
  EXPECT_EQ(block["rows"][0], (json{{"label", "Account Name"}, {"value", "CHIPO'S HARDWARE"}}));
  EXPECT_EQ(block["rows"][1], (json{{"label", "Account Number"}, {"value", "USD $: 9140 0048"}}));
  EXPECT_EQ(block["documents"], "On invoices, statements, quotations");
  EXPECT_EQ(block["confirm"], "Take \"Banking Details\" at CBZ off every document?");

  // Retiring sets active to 0 and leaves the row, so the record remains while the view stops
  // listing it.
  store->call("retirePaymentDetail", json::array({id}));
  EXPECT_EQ(lastSettingsDetail(), "Took payment details \"Banking Details\" at CBZ off every document. Kept on record.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM payment_detail WHERE id = ?1 AND active = 0", {id}), 1);
  EXPECT_TRUE(view()["banking"]["blocks"].empty());

  // Another business's block is never taken over.
  t.db().run("INSERT INTO business (id, name, created_at) VALUES ('other', 'Other', '2026-01-01')");
  t.db().run("INSERT INTO payment_detail (id, business_id, heading, accounts_json, created_at, updated_at) "
             "VALUES ('theirs', 'other', 'Theirs', '[]', '2026-01-01', '2026-01-01')");
  // The id exists but belongs to another business, so it is refused, not treated as a new block.
  EXPECT_THROW(store->call("savePaymentDetail", json::array({{{"id", "theirs"}, {"heading", "Mine"}}})),
               std::invalid_argument);
  EXPECT_THROW(store->call("retirePaymentDetail", json::array({"theirs"})), std::invalid_argument);
  // Owner, active flag and heading are matched in one query, so a change to any of them brings the
  // count to 0.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM payment_detail WHERE id = 'theirs' AND business_id = 'other' AND "
                  "active = 1 AND heading = 'Theirs'"),
            1);
}

TEST_F(BusinessSettingsTest, SaveBranchWritesTheBranchOfTheBusiness) {
  logIn(*store, "owner");
  // No id is given, so the save goes to the branch the store has loaded. The name is trimmed.
  store->call("saveBranch", json::array({{{"name", " Main Street "}, {"address", "12 Speke Ave, Harare"}}}));
  EXPECT_EQ(store->state()->loaded().branch->name, "Main Street");
  EXPECT_EQ(store->state()->loaded().branch->address, "12 Speke Ave, Harare");
  // An id that is not this business's branch is refused, and so is a name that is blank after
  // trimming.
  EXPECT_THROW(store->call("saveBranch", json::array({{{"id", "elsewhere"}, {"name", "X"}}})), std::invalid_argument);
  EXPECT_THROW(store->call("saveBranch", json::array({{{"name", " "}}})), std::invalid_argument);
  logIn(*store, "cashier");
  // The test asks just that the cashier's save throws, not which type, and then that the name is
  // unchanged.
  EXPECT_THROW(store->call("saveBranch", json::array({{{"name", "Mine now"}}})), std::exception);
  EXPECT_EQ(store->state()->loaded().branch->name, "Main Street");
}

}  // namespace
}  // namespace kestro::shell::business_settings_test
