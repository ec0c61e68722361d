/*
 * Checks how typed text leads to a party on file, and what happens to the details typed beside it.
 * Names are compared with case and blanks evened out and numbers by their digits, which drives the
 * suggestions, the exact match and the clash warning alike. A supplier choice carries the typed
 * details together with the record they were opened from, if there is one; the difference between
 * the two decides what is offered as a change. The last test takes such a choice through the
 * database, where a save needs the stored version to match the one the choice holds.
 */
#include "app/stock/party_pickers.h"

#include <gtest/gtest.h>

#include "tests/stock/purchases_fixture.h"

namespace kestro::stock {
namespace {

Party party(const std::string& id, const std::string& name, std::optional<std::string> tin = std::nullopt,
            std::optional<std::string> vat = std::nullopt, bool active = true) {
  Party p;
  p.id = id;
  p.name = name;
  p.tin = std::move(tin);
  p.vat_number = std::move(vat);
  p.active = active;
  return p;
}

std::vector<std::string> names(const std::vector<Party>& parties) {
  std::vector<std::string> out;
  for (const Party& p : parties) out.push_back(p.name);
  return out;
}

TEST(PartyPickers, NormalisingAndDigits) {
  EXPECT_EQ(normalisedName("  Harare \t  HARDWARE\n"), "harare hardware");
  EXPECT_EQ(normalisedName(""), "");
  EXPECT_EQ(digitsOnly("20-00 12/3"), "2000123");
  EXPECT_EQ(digitsOnly(std::optional<std::string>()), "");
}

TEST(PartyPickers, SuggestionsAreRankedByHowTheNameMatches) {
  // Listed roughly from worst to best match, so the expected order cannot come from the input. The
  // two parties of rank 1 are ordered without regard to case: "hara" comes before "hard", while
  // plain byte order would put the capital H first.
  const std::vector<Party> parties = {
      party("3", "Sharon's Tuckshop"),        // contains "har" inside a word: 3
      party("2", "Big Harvest Farm"),         // a later word starts with it: 2
      party("1b", "harare Hardware"),         // starts with it: 1
      party("1a", "Hardware City"),           // starts with it: 1
      party("0", "Har"),                      // equals it: 0
      party("x", "Harbour Supplies", std::nullopt, std::nullopt, false),  // switched off
      party("n", "Mutare Timber"),
  };
  EXPECT_EQ(names(findParties(parties, " HAR ")),
            (std::vector<std::string>{"Har", "harare Hardware", "Hardware City", "Big Harvest Farm",
                                      "Sharon's Tuckshop"}));
  // Blank text evens out to nothing, which every name would contain, so it has to give no
  // suggestions at all.
  EXPECT_TRUE(findParties(parties, "   ").empty());
}

TEST(PartyPickers, NumbersNeedThreeDigitsToSuggestByTinOrVat) {
  // The hyphen in the stored TIN shows that the record's side is reduced to digits as well as the
  // typed side.
  const std::vector<Party> parties = {
      party("t", "Mutare Timber", std::string("2000-123456")),
      party("v", "Bulawayo Cement", std::nullopt, std::string("100200300")),
  };
  struct Case {
    std::string typed;
    std::vector<std::string> expected;
  };
  // The digits may stand anywhere in the number: 200 is found in both 2000123456 and 100200300.
  // "200 3" becomes 2003, which only 100200300 holds. Two digits are too few, so 20 finds nothing
  // though both numbers contain it.
  const Case cases[] = {
      {"20", {}},
      {"200", {"Bulawayo Cement", "Mutare Timber"}},  // both score 4: by name
      {"123", {"Mutare Timber"}},
      {"200 3", {"Bulawayo Cement"}},  // digits of the text, blanks ignored
      {"999", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(findParties(parties, c.typed)), c.expected) << c.typed;
}

TEST(PartyPickers, AtMostSixSuggestions) {
  std::vector<Party> parties;
  // Seven parties go in from g down to a. Getting a to f back shows that the list is sorted before
  // it is cut to six; cutting first would lose a.
  for (char c = 'g'; c >= 'a'; --c) parties.push_back(party(std::string(1, c), std::string("Moyo ") + c));
  const std::vector<Party> found = findParties(parties, "moyo");
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(found.front().name, "Moyo a");
  EXPECT_EQ(found.back().name, "Moyo f");
}

TEST(PartyPickers, ExactNamePrefersTheActiveParty) {
  // The switched-off twin stands before the active one, so taking the first match would pick the
  // wrong party. A switched-off party is still found when no active one has the name.
  const std::vector<Party> parties = {
      party("off", "Mutare Timber", std::nullopt, std::nullopt, false),
      party("gone", "Chinhoyi Steel", std::nullopt, std::nullopt, false),
      party("on", "Mutare  timber"),
  };
  EXPECT_EQ(partyByName(parties, "mutare timber")->id, "on");
  EXPECT_EQ(partyByName(parties, " Chinhoyi steel ")->id, "gone");
  EXPECT_FALSE(partyByName(parties, ""));
  EXPECT_FALSE(partyByName(parties, "Mutare"));
  // A switched-off party also holds its name, so no new entry is offered for it.
  EXPECT_FALSE(newPartyEntry(parties, "Chinhoyi Steel", PartyKind::Supplier));
  EXPECT_EQ(newPartyEntry(parties, "  Gweru Bricks ", PartyKind::Supplier).value_or(""),
            "Save \"Gweru Bricks\" as a new supplier");
}

TEST(PartyPickers, RecordChangesCountOnlyWhatTheDocumentFilledIn) {
  // The fields run TIN, VAT number, address, phone. The record's VAT number is empty so that a
  // case can fill it in.
  const SupplierDetails record{"2000123456", "", "4 Kelvin Rd, Harare", "0242 111"};
  struct Case {
    SupplierDetails typed;
    std::vector<SupplierRecordChange> expected;
  };
  // Typed values are trimmed before they are compared, so " 2000123456 " is no change. A value
  // typed where the record has none is a change from an empty text.
  const Case cases[] = {
      {{"", "", "", ""}, {}},  // blank fields are never changes
      {{" 2000123456 ", "", "4 Kelvin Rd, Harare", "0242 111"}, {}},
      {{"", "", "", "0772 999"}, {{"phone", "Phone", "0242 111", "0772 999"}}},
      {{"2000654321", "100200300", "", ""},
       {{"tin", "TIN", "2000123456", "2000654321"}, {"vat_number", "VAT number", "", "100200300"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(supplierRecordChanges(record, c.typed), c.expected);
}

TEST(PartyPickers, NewSupplierDetailsAndDescriptions) {
  SupplierChoice typedNew;
  typedNew.name = "Gweru Bricks";
  typedNew.details = {" 2000123456 ", "100200300", "  ", "0772 1"};
  // The blank address becomes no value. The VAT number is not part of these details;
  // supplierForName takes it as an argument of its own.
  EXPECT_EQ(newSupplierDetails(typedNew),
            (NewSupplierDetails{std::string("2000123456"), std::nullopt, std::string("0772 1")}));
  EXPECT_EQ(supplierPickerNote(typedNew).value_or(""), "New supplier. Saved with these details when this is saved.");
  EXPECT_FALSE(supplierPickerNote(EMPTY_SUPPLIER_CHOICE));

  Supplier s;
  s.id = "s1";
  s.name = "Mutare Timber";
  s.tin = "2000123456";
  const SupplierChoice chosen = supplierChoiceOf(s);
  // A choice made from a stored supplier has nothing to create, so it gives no details for a new
  // one.
  EXPECT_FALSE(newSupplierDetails(chosen));
  EXPECT_EQ(supplierPickerNote(chosen).value_or(""), "On file. Details filled in from their record.");

  Party supplierParty = party("s1", "Mutare Timber", std::string("2000123456"), std::string("100200300"));
  supplierParty.address = "Main St, Mutare";
  // Parts without a value are left out along with their comma, down to an empty text when there
  // are none.
  EXPECT_EQ(describeSupplier(supplierParty), "TIN 2000123456, VAT 100200300, Main St, Mutare");
  EXPECT_EQ(describeSupplier(party("s2", "Gweru Bricks")), "");
  Party customerParty = party("c1", "Moyo", std::nullopt, std::string("100200300"));
  customerParty.address = "4 Kelvin Rd";
  customerParty.city = "Harare";
  EXPECT_EQ(describeCustomer(customerParty), "VAT 100200300, 4 Kelvin Rd, Harare");
}

TEST(PartyPickers, ClashWithAnotherSupplierOffersToUseIt) {
  const std::vector<Party> suppliers = {party("s1", "Mutare Timber", std::string("2000123456")),
                                        party("s2", "Bulawayo Cement", std::nullopt, std::string("100200300"))};
  // No supplier is picked here, only a slightly different name with a TIN on file. The clash comes
  // from the digits, not from the name.
  SupplierChoice choice;
  choice.name = "Mutare Timbers";
  choice.details.tin = "2000 123 456";
  const auto clash = supplierClash(suppliers, choice);
  ASSERT_TRUE(clash);
  EXPECT_EQ(clash->supplier.id, "s1");
  EXPECT_EQ(clash->text,
            "TIN 2000 123 456 is already on file for Mutare Timber. One supplier entered twice splits "
            "what is owed to them across two accounts.");

  Supplier chosen;
  chosen.id = "s1";
  chosen.name = "Mutare Timber";
  chosen.tin = "2000123456";
  // The picked supplier is left out of the search; otherwise each choice from the file would clash
  // with its own record.
  EXPECT_FALSE(supplierClash(suppliers, supplierChoiceOf(chosen)));  // its own number
}

class SupplierChangesTest : public testing::PurchasesTest {};

TEST_F(SupplierChangesTest, ChangedPhoneIsWrittenToTheRecordOnlyWhenAsked) {
  Supplier s;
  s.id = "s1";
  s.name = "Mutare Timber";
  s.tin = "2000123456";
  ASSERT_TRUE(saveSupplier(db(), scope, s).ok);
  SupplierService suppliers(db());
  // The choice keeps the record as read, at version 1, and its details start out equal to it.
  SupplierChoice choice = supplierChoiceOf(*suppliers.supplierById("s1"));
  choice.details.phone = "0772 999";
  choice.details.tin = "";  // blank on the document: not a change

  // Without updateRecord the call succeeds, writes nothing and hands the choice back unchanged,
  // although the phone differs.
  const SupplierChangesResult notAsked = saveSupplierChanges(db(), scope, choice);
  EXPECT_TRUE(notAsked.ok);
  EXPECT_EQ(notAsked.choice, choice);
  EXPECT_FALSE(suppliers.supplierById("s1")->phone);

  choice.updateRecord = true;
  const SupplierChangesResult saved = saveSupplierChanges(db(), scope, choice);
  ASSERT_TRUE(saved.ok);
  const Supplier stored = *suppliers.supplierById("s1");
  EXPECT_EQ(stored.phone.value_or(""), "0772 999");
  EXPECT_EQ(stored.tin.value_or(""), "2000123456");
  EXPECT_EQ(stored.version, 2);
  // The returned choice carries the record as it now stands, so it has no changes left and can be
  // saved again. The caller's own choice is not updated.
  EXPECT_EQ(saved.choice.supplier->version, 2);
  EXPECT_TRUE(choiceChanges(saved.choice).empty());

  // The document still holds the record as it was opened: the save is refused, and says why.
  choice.details.phone = "0772 000";
  // This passes the old choice, still at version 1 against the stored 2. Going on from
  // saved.choice would have matched.
  const SupplierChangesResult stale = saveSupplierChanges(db(), scope, choice);
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.choice, choice);
  // Searching backwards from position 0 can only match at the start, so this checks how the text
  // begins and leaves its remainder open. A missing error gives an empty text and fails.
  EXPECT_EQ(stale.error.value_or("").rfind(
                "Mutare Timber's record was not updated, so nothing was saved. Tendai Moyo changed this supplier",
                0),
            0u);
  EXPECT_EQ(suppliers.supplierById("s1")->phone.value_or(""), "0772 999");
}

}  // namespace
}  // namespace kestro::stock
