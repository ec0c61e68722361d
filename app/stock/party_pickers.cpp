/*
 * Backs the boxes where a customer or supplier is typed or picked. findParties ranks stored
 * parties against the typed text and partyByName looks for the same name, both through
 * normalisedName, so case and spacing do not matter. A chosen supplier travels as a SupplierChoice
 * holding the stored record beside the editable details. The differences between the two drive the
 * picker's note and what saveSupplierChanges writes. The remaining functions word descriptions,
 * clashes and the offer to add a new party.
 */
#include "app/stock/party_pickers.h"

#include <algorithm>
#include <utility>

#include "app/data/number_text.h"
#include "app/stock/text_fields.h"
#include "base/text.h"

namespace kestro::stock {

namespace {

std::string trimmedOr(const OptText& text) { return text ? base::trimmed(*text) : std::string(); }

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr shortens the count to what is there, so a text shorter than the prefix simply compares
  // unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// Alphabetical with case ignored; names that differ only in case put the lower-case one
// first, as a collating sort does.
bool nameBefore(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char la = data::asciiLower(a[i]);
    const char lb = data::asciiLower(b[i]);
    // Compared as unsigned so that bytes outside ASCII sort after the ASCII letters whether or not
    // char is signed.
    if (la != lb) return static_cast<unsigned char>(la) < static_cast<unsigned char>(lb);
  }
  // When one name begins the other, the shorter goes first: "Moyo" before "Moyo Stores".
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] > b[i];  // 'a' (0x61) before 'A' (0x41)
  }
  // Identical names must give false, since the sort needs a strict ordering.
  return false;
}

// A lower score is a better match. For "shop" typed, "Shop" scores 0, "Shopfront" 1, "Tuck Shop" 2
// and "Bishop" 3; a hit in the TIN or VAT number scores 4, and none means no match. The typed text
// must be normalised and not empty, as an empty one would match the start of any name.
std::optional<int> scoreOf(const Party& party, const std::string& typed, const std::string& typedDigits) {
  const std::string name = normalisedName(party.name);
  if (name == typed) return 0;
  if (startsWith(name, typed)) return 1;
  // The name is already normalised, so blanks are single and never last, and the character after
  // each one starts a word.
  for (std::size_t at = name.find(' '); at != std::string::npos; at = name.find(' ', at + 1)) {
    if (startsWith(std::string_view(name).substr(at + 1), typed)) return 2;
  }
  if (name.find(typed) != std::string::npos) return 3;
  // Fewer than three digits would hit too many numbers by chance. Separators are stripped on both
  // sides, so "2000 123" finds a TIN stored as 2000123456.
  if (typedDigits.size() >= 3) {
    const std::string tin = digitsOnly(party.tin);
    const std::string vat = digitsOnly(party.vat_number);
    if (tin.find(typedDigits) != std::string::npos || vat.find(typedDigits) != std::string::npos) {
      return 4;
    }
  }
  return std::nullopt;
}

std::string joinPresent(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// A key not named here falls through to the phone. This function and recordField must know the
// same keys as SUPPLIER_RECORD_FIELDS, or a new field would be compared with, and saved over, the
// phone number.
const std::string& detailField(const SupplierDetails& d, std::string_view key) {
  if (key == "tin") return d.tin;
  if (key == "vat_number") return d.vat_number;
  if (key == "address") return d.address;
  return d.phone;
}

OptText& recordField(Supplier& s, std::string_view key) {
  if (key == "tin") return s.tin;
  if (key == "vat_number") return s.vatNumber;
  if (key == "address") return s.address;
  return s.phone;
}

}  // namespace

std::string normalisedName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingBlank = false;
  for (char c : text) {
    if (data::isAsciiBlank(c)) {
      // A blank is only noted here and written when another character follows, which drops leading
      // and trailing blanks and shrinks inner runs to one: "  Gogo   Farm " becomes "gogo farm".
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out.push_back(' ');
    pendingBlank = false;
    out.push_back(data::asciiLower(c));
  }
  return out;
}

std::string digitsOnly(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

// Strings and literals convert equally well to string_view and to OptText, so without these exact
// overloads such calls would be ambiguous.
std::string digitsOnly(const std::string& text) { return digitsOnly(std::string_view(text)); }
std::string digitsOnly(const char* text) { return digitsOnly(std::string_view(text)); }
std::string digitsOnly(const OptText& text) {
  return text ? digitsOnly(std::string_view(*text)) : std::string();
}

// Blank text finds nothing rather than everything, and switched-off parties are left out. Sorting
// works on pointers, and only the first `limit` parties are copied; equal scores go by name, and
// equal names keep their order in the list.
std::vector<Party> findParties(const std::vector<Party>& parties, std::string_view typedText,
                               std::size_t limit) {
  const std::string typed = normalisedName(typedText);
  if (typed.empty()) return {};
  const std::string typedDigits = digitsOnly(typedText);
  struct Scored {
    int score;
    const Party* party;
  };
  std::vector<Scored> scored;
  for (const Party& p : parties) {
    if (!p.active) continue;
    if (auto s = scoreOf(p, typed, typedDigits)) scored.push_back({*s, &p});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score < b.score;
    return nameBefore(a.party->name, b.party->name);
  });
  std::vector<Party> out;
  for (const Scored& s : scored) {
    if (out.size() >= limit) break;
    out.push_back(*s.party);
  }
  return out;
}

// An active party wins wherever it stands in the list; the first switched-off one of that name is
// returned only when no active one exists. Callers must check `active` if it matters to them.
std::optional<Party> partyByName(const std::vector<Party>& parties, std::string_view typedText) {
  const std::string typed = normalisedName(typedText);
  if (typed.empty()) return std::nullopt;
  const Party* switchedOff = nullptr;
  for (const Party& p : parties) {
    if (normalisedName(p.name) != typed) continue;
    if (p.active) return p;
    if (switchedOff == nullptr) switchedOff = &p;
  }
  if (switchedOff != nullptr) return *switchedOff;
  return std::nullopt;
}

std::vector<SupplierRecordChange> supplierRecordChanges(const SupplierDetails& record,
                                                        const SupplierDetails& typed) {
  std::vector<SupplierRecordChange> changes;
  for (const SupplierRecordField& f : SUPPLIER_RECORD_FIELDS) {
    const std::string to = base::trimmed(detailField(typed, f.key));
    // A blank detail counts as left alone, not as a request to clear the stored value. Both sides
    // are trimmed before comparing, but case and inner spacing do count as changes.
    if (to.empty()) continue;
    const std::string from = base::trimmed(detailField(record, f.key));
    if (to == from) continue;
    changes.push_back({std::string(f.key), std::string(f.label), from, to});
  }
  return changes;
}

SupplierDetails supplierDetailsOf(const Supplier& s) {
  return SupplierDetails{s.tin.value_or(""), s.vatNumber.value_or(""), s.address.value_or(""),
                         s.phone.value_or("")};
}

// The details begin as a copy of the record, so choiceChanges finds nothing until one of them is
// edited.
SupplierChoice supplierChoiceOf(const Supplier& s) {
  return SupplierChoice{s.name, s, supplierDetailsOf(s), false};
}

std::vector<SupplierRecordChange> choiceChanges(const SupplierChoice& choice) {
  if (!choice.supplier) return {};
  return supplierRecordChanges(supplierDetailsOf(*choice.supplier), choice.details);
}

std::optional<NewSupplierDetails> newSupplierDetails(const SupplierChoice& choice) {
  if (choice.supplier) return std::nullopt;
  return NewSupplierDetails{orNone(choice.details.tin), orNone(choice.details.address),
                            orNone(choice.details.phone)};
}

// Having nothing to save counts as success and returns the choice as it came. A refused save also
// returns the choice untouched, so the typed details survive beside the error message.
SupplierChangesResult saveSupplierChanges(data::DbHandle& db, const StockScope& scope,
                                          const SupplierChoice& choice) {
  if (!choice.supplier || !choice.updateRecord) return {true, choice, std::nullopt};
  const std::vector<SupplierRecordChange> changes = choiceChanges(choice);
  if (changes.empty()) return {true, choice, std::nullopt};

  Supplier record = *choice.supplier;
  // Only the changed fields are overwritten, on the copy of the record the choice carries; the
  // other fields go back as they were picked.
  for (const SupplierRecordChange& c : changes) recordField(record, c.field) = c.to;
  const PartySaveResult saved = saveSupplier(db, scope, record);
  if (!saved.ok) {
    const std::string why = saved.error.value_or("");
    return {false, choice,
            base::trimmed(choice.supplier->name + "'s record was not updated, so nothing was saved. " + why)};
  }
  SupplierService suppliers(db);
  const std::optional<Supplier> stored = suppliers.supplierById(record.id);
  // Rebuilding the choice from the stored record makes the details equal to it again, so a second
  // call finds no changes to write.
  return {true, stored ? supplierChoiceOf(*stored) : choice, std::nullopt};
}

std::string describeSupplier(const Party& s) {
  const std::string tin = trimmedOr(s.tin);
  const std::string vat = trimmedOr(s.vat_number);
  // Empty parts vanish along with their commas: a supplier with no VAT number might read "TIN
  // 2000123456, 12 Main Street".
  return joinPresent({tin.empty() ? "" : "TIN " + tin, vat.empty() ? "" : "VAT " + vat,
                      trimmedOr(s.address)});
}

std::string describeCustomer(const Party& c) {
  const std::string tin = trimmedOr(c.tin);
  const std::string vat = trimmedOr(c.vat_number);
  return joinPresent({tin.empty() ? "" : "TIN " + tin, vat.empty() ? "" : "VAT " + vat,
                      joinPresent({trimmedOr(c.address), trimmedOr(c.city)})});
}

std::optional<SupplierClash> supplierClash(const std::vector<Party>& suppliers,
                                           const SupplierChoice& choice) {
  const std::string editing = choice.supplier ? choice.supplier->id : std::string();
  std::optional<PartyClash> clash =
      duplicateParty(suppliers, choice.details.tin, choice.details.vat_number, editing);
  if (!clash) return std::nullopt;
  // The clash's word decides which typed number is quoted; anything other than "VAT number" is
  // taken to mean the TIN.
  const std::string typed =
      base::trimmed(clash->word == "VAT number" ? choice.details.vat_number : choice.details.tin);
  std::string text = std::string(clash->word) + " " + typed + " is already on file for " +
                     clash->party.name +
                     ". One supplier entered twice splits what is owed to them across two accounts.";
  // The text must be complete before this point, because it reads the party's name and the party
  // is moved out here.
  return SupplierClash{std::move(clash->party), std::move(text)};
}

// An edited supplier on file gets no note, because the details no longer simply mirror the record;
// a blank name with no supplier picked gets none either.
std::optional<std::string> supplierPickerNote(const SupplierChoice& choice) {
  if (choice.supplier) {
    if (choiceChanges(choice).empty()) return "On file. Details filled in from their record.";
    return std::nullopt;
  }
  if (!base::trim(choice.name).empty()) return "New supplier. Saved with these details when this is saved.";
  return std::nullopt;
}

std::optional<std::string> newPartyEntry(const std::vector<Party>& parties, std::string_view typed,
                                         PartyKind kind) {
  const std::string text = base::trimmed(typed);
  // partyByName also finds switched-off parties, so a name that belongs to one is not offered as
  // new.
  if (text.empty() || partyByName(parties, text)) return std::nullopt;
  return "Save \"" + text + "\" as a new " + std::string(partyNoun(kind));
}

}  // namespace kestro::stock
