// The profile read straight from the product rows against the profile made the plain way: the
// repository's records, a collation per comparison, the JSON library writing every member and
// the stamp read back from the text. Same bytes and same stamp, over names that sort apart only
// by accents, case, blanks, marks, or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/data/collation.h"
#include "app/data/core_repository.h"
#include "app/phones/phone_profile.h"
#include "app/phones/phone_profile_read.h"
#include "tests/support/test_db.h"

namespace kestro::phones {
namespace {

using Ordered = nlohmann::ordered_json;
using nlohmann::json;

// An absent value is written as null and its member kept, so each product and the business have
// the same members whatever is filled in.
Ordered opt(const std::optional<std::string>& s) { return s ? Ordered(*s) : Ordered(nullptr); }

// The profile as the till first made it, kept here as the measure of the fast one.
std::string plainProfile(const data::Business& b, const data::Branch& branch, const json& details,
                         const std::vector<data::Product>& all, const std::string& now) {
  // Pointers into `all`, which must stay unchanged until the text is built. Inactive products are
  // dropped here, because the records are handed over with their active flag still to be looked
  // at.
  std::vector<const data::Product*> active;
  for (const auto& p : all) {
    if (p.active) active.push_back(&p);
  }
  // The sort has to be stable: products with the very same name compare as 0 and keep the order in
  // which the repository listed them. The fast way must reproduce that order too, or the bytes
  // differ.
  std::stable_sort(active.begin(), active.end(),
                   [](const data::Product* x, const data::Product* y) {
                     return data::compareText(x->name, y->name) < 0;
                   });
  Ordered products = Ordered::array();
  for (const data::Product* p : active) {
    // An ordered object writes its members in the order they were assigned, so the order of these
    // lines is part of the expected bytes. Moving one would make the comparison fail.
    Ordered row;
    row["id"] = p->id;
    row["name"] = p->name;
    row["sku"] = p->sku;
    row["barcode"] = opt(p->barcode);
    row["category"] = opt(p->category);
    row["unit"] = p->unit;
    row["selling_price"] = p->sellingPrice;
    row["vat_code"] = p->vatCode;
    row["hs_code"] = opt(p->hsCode);
    products.push_back(std::move(row));
  }
  // The same holds for the business: the sequence of assignments is the sequence in the text.
  Ordered business;
  business["id"] = b.id;
  business["name"] = b.name;
  business["trading_name"] = opt(b.tradingName);
  business["vat_registered"] = b.vatRegistered;
  business["vat_number"] = opt(b.vatNumber);
  business["tin"] = opt(b.tin);
  business["base_currency"] = b.baseCurrency;
  business["prices_include_vat"] = b.pricesIncludeVat;
  business["logo"] = opt(b.logo);
  business["logo_position"] = opt(b.logoPosition);
  business["logo_width_mm"] = b.logoWidthMm;
  business["phone"] = opt(b.phone);
  business["email"] = opt(b.email);
  business["doc_accent"] = opt(b.docAccent);
  business["doc_font"] = opt(b.docFont);
  business["estimate_terms"] = opt(b.estimateTerms);
  business["vat_registered_from"] = opt(b.vatRegisteredFrom);
  Ordered out;
  out["kind"] = "kestro.phone-profile";
  out["version"] = 1;
  out["exportedAt"] = now;
  // Basis points: 1550 is 15.5 %.
  out["standardRateBp"] = 1550;
  out["business"] = std::move(business);
  out["branch"] = Ordered{{"id", branch.id}, {"name", branch.name}, {"address", branch.address}};
  // `json` keeps its keys sorted and `Ordered` keeps them as inserted. Going through the text
  // carries the sorted order over, so a block given as id, heading, accounts is written as
  // accounts, heading, id. Unlike the final dump, this one is strict and throws on malformed
  // UTF-8, so the details must be well formed.
  out["paymentDetails"] = Ordered::parse(details.dump());
  out["products"] = std::move(products);
  return out.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

// Holds a real database with two businesses in it, and compares the ways of making the profile
// over whatever products a test has inserted.
class PhoneProfileRead : public ::testing::Test {
 protected:
  PhoneProfileRead() {
    business_.id = "biz";
    // Quotation marks here and a line break in the terms below make the business part of the text
    // need escaping too.
    business_.name = "Chipo's \"Best\" Hardware";
    business_.tradingName = "Chipo's";
    business_.vatRegistered = true;
    business_.vatNumber = "10012345";
    business_.estimateTerms = "Valid 14 days.\nPrices in USD.";
    business_.createdAt = "2026-01-01T00:00:00.000Z";
    branch_ = {"br", "biz", "Main", "12 Speke Ave, Harare", "Africa/Harare"};
    data::CoreRepository repo(t_.db());
    repo.insertBusiness(business_);
    repo.insertBranch(branch_);
    // A second business that differs only in its id, so a product can be stored under it and must
    // not turn up in the profile of "biz".
    data::Business other = business_;
    other.id = "other";
    repo.insertBusiness(other);
  }

  // The short form writes straight to the database; the long one also takes a transaction's
  // handle, for many rows at once.
  void product(const std::string& id, const std::string& name, std::int64_t price) {
    product(t_.db(), id, name, price);
  }
  // Unit, VAT code and HS code are passed as database values so that a test can store null in them
  // and see how both ways of reading treat it.
  void product(data::DbHandle& db, const std::string& id, const std::string& name, std::int64_t price,
               data::Value unit = std::string("each"), data::Value vatCode = std::string("standard"),
               data::Value hs = data::null(), std::int64_t active = 1, const std::string& businessId = "biz") {
    // The price also decides which optional columns are filled: an even price gives a barcode, and
    // one divisible by 3 leaves the category null. A price of 100 has both, 300 a barcode only,
    // 107 a category only, and 105 neither.
    db.run("INSERT INTO product (id, business_id, sku, barcode, name, category, cost_price, selling_price, vat_code, "
           "unit, active, hs_code, kind, version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 10, ?7, ?8, ?9, ?10, ?11, 'stock', 1)",
           {id, businessId, "SKU-" + id, price % 2 == 0 ? data::Value("600" + id) : data::null(), name,
            price % 3 == 0 ? data::null() : data::Value(std::string("Hardware")), price, vatCode, unit, active, hs});
  }

  // The fast profile, the plain one and the one made from records must be the same text, and
  // the fast stamp the one read back from it.
  void expectSameAsPlain(const json& details) {
    const std::string now = "2026-12-17T08:00:00.000Z";
    // The records are read after the test's inserts and serve both the plain profile and
    // `buildPhoneProfile`, while the fast one reads the rows for itself.
    const auto records = data::CoreRepository(t_.db()).listAllProducts("biz");
    const std::string plain = plainProfile(business_, branch_, details, records, now);
    const StampedPhoneProfile fast =
        buildStampedPhoneProfile({business_, branch_, details, now}, readProfileProducts(t_.db(), "biz"));
    EXPECT_EQ(fast.text, plain);
    // The fast way returns its stamp together with the text. It must equal the stamp worked out
    // from the finished plain text, or the same profile would carry two different stamps.
    EXPECT_EQ(fast.stamp, phoneProfileStamp(plain));
    EXPECT_EQ(buildPhoneProfile({business_, branch_, details, records, now}), plain);
  }

  testing::TempDatabase t_;
  data::Business business_;
  data::Branch branch_;
};

// Checks the keys against the collator itself: sorting by key, then by the text's bytes, must give
// the same answer as `compareText` for every pair in the list.
TEST(PhoneProfileOrder, CollationKeysOrderAsTheCollatorCompares) {
  const std::vector<std::string> names = {"ecole", "école", "École", "Ecole", "eCole", "e cole", "e-cole", "",
                                          "Zebra", "zebra", "Ærø", "Øl", "10 nails", "9 nails", "ß", "ss", "日本",
                                          "😀 pack", "a\tb", "Tea Bags", "Tea bags", "TEA BAGS", "Tea-Bags"};
  // Every name is paired with every name, itself included and both ways round, so equality and the
  // reversed answer are covered as well.
  for (const auto& a : names) {
    for (const auto& b : names) {
      // Fresh strings for each pair, because the function appends to what is already there.
      std::string ka, kb;
      data::appendCollationKey(a, ka);
      data::appendCollationKey(b, kb);
      // With no zero byte inside a key, a zero byte stays lower than anything in it and can mark a
      // key's end without changing the order.
      EXPECT_EQ(ka.find('\0'), std::string::npos) << a;
      // `compare` promises only a sign, so its result is brought to -1, 0 or 1 before it is set
      // against the collator's answer.
      const int byKey = ka.compare(kb) < 0 ? -1 : (ka == kb ? 0 : 1);
      const int compared = data::compareText(a, b);
      // Texts that collate alike are ordered by their bytes after the key.
      EXPECT_EQ(byKey == 0 ? (a < b ? -1 : (a == b ? 0 : 1)) : byKey, compared) << a << " | " << b;
    }
  }
}

TEST_F(PhoneProfileRead, GivesTheProfileAndStampOfThePlainWayOverVariedNames) {
  // Inserted out of name and id order, so neither the file's order nor the ids give the answer.
  const std::vector<std::string> names = {
      "nails",     "Nails",       "NAILS",        "Émulsion paint", "emulsion paint", "Emulsion Paint", "Ëlite screws",
      "elite screws", "Tea Bags", "Tea Bags",     "Tea Bags",       "Tea-Bags",       "Tea bags",       "tea  bags",
      "ß gauge",   "ss gauge",    "10 mm bolts",  "9 mm bolts",     "Øl",             "Ærø tiles",      "日本 saw",
      "😀 stickers", "Quote \"Q\"", "Back\\slash",  "Tab\there",      "Line\nbreak",    "Bell\x07",       "Del\x7f",
      "",          " leading",    "zinc",         "Zinc",           "Zïnc",           "Cement 50kg",    "Cement 5kg"};
  // All 337 rows go in under one transaction, so they are committed once.
  t_.db().transaction([&](data::DbHandle& tx) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Scatters the ids: the first four names get p100, p137, p174 and p110. 37 and 101 have no
      // common factor, so no id repeats among these 35 names, and all the ids have three digits.
      const std::string id = "p" + std::to_string((i * 37) % 101 + 100);
      // The steps of 5, 7 and 3 mix null and filled columns in different combinations. The first
      // row has neither unit nor VAT code but does have an HS code. Prices rise by 7, so they
      // alternate between even and odd, and with them the barcodes.
      product(tx, id, names[i], static_cast<std::int64_t>(100 + i * 7),
              i % 5 == 0 ? data::null() : data::Value(std::string("each")),
              i % 7 == 0 ? data::null() : data::Value(std::string(i % 2 ? "standard" : "zero-rated")),
              i % 3 == 0 ? data::Value(std::string("7317.00")) : data::null());
    }
    // An inactive product and one of the other business. Their names would sort near the front, so
    // either of them slipping in would shift nearly the whole list.
    product(tx, "z1", "Aardvark old stock", 5, std::string("each"), std::string("standard"), data::null(), 0);
    product(tx, "z2", "Aardvark elsewhere", 5, std::string("each"), std::string("standard"), data::null(), 1, "other");
    for (int i = 0; i < 300; ++i) {
      // 8 stems and 13 numbers give 104 different names, so rows 0, 104 and 208 share one name
      // exactly. That puts ties between products into the test, beside the near ties of case,
      // accent, blank and hyphen.
      static const char* stems[] = {"Pipe", "pipe", "Pípe", "Padlock", "pad lock", "Pad-lock", "Ōil", "oil"};
      // Distinct ids again, since 7919 and 1000 have no common factor: rows 1 and 2 get g919 and
      // g838. They run against the order of insertion, so ties cannot come out right by luck.
      product(tx, "g" + std::to_string((i * 7919) % 1000),
              std::string(stems[i % 8]) + " " + std::to_string(i % 13), 300 + i);
    }
  });

  // Nested lists, differing members and quotation marks, so the payment details test key order and
  // escaping too.
  const json details = json::array({{{"id", "d1"}, {"heading", "Banking Details"}, {"accounts", json::array()}},
                                    {{"id", "d2"}, {"heading", "EcoCash"}, {"note", "Pay \"merchant\" 12345"}}});
  expectSameAsPlain(details);
}

// The fast way must put replacement characters exactly where the library puts them, including how
// many it writes for a run of bad bytes.
TEST_F(PhoneProfileRead, TextsThatAreNotWellFormedAreWrittenAsTheLibraryWritesThem) {
  // Each name is malformed in its own way: a lead byte followed by an ordinary character, a
  // three-byte character cut off at the end of the text, a character written in more bytes than it
  // needs, and half of a surrogate pair. The plain name shows that its neighbours are unharmed.
  product("b1", "Broken \xC3\x28 name", 100);
  product("b2", "Cut short \xE2\x82", 200);
  product("b3", "Overlong \xC0\xAF", 300);
  product("b4", "Surrogate \xED\xA0\x80", 400);
  product("b5", "Plain", 500);
  expectSameAsPlain(json::array());
}

TEST_F(PhoneProfileRead, NoProductsGiveAnEmptyList) {
  // The one product is inactive, so the table has a row while the profile has none.
  product(t_.db(), "z1", "Old stock", 5, std::string("each"), std::string("standard"), data::null(), 0);
  expectSameAsPlain(json::array());
  // The search includes the closing brace, so it also proves that the products are the last member
  // and that an empty list is written as [] rather than left out.
  EXPECT_NE(buildStampedPhoneProfile({business_, branch_, json::array(), "now"}, readProfileProducts(t_.db(), "biz"))
                .text.find(R"("products":[]})"),
            std::string::npos);
}

}  // namespace
}  // namespace kestro::phones
