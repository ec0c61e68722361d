// The pickers' decisions: what a typed name, TIN or VAT number suggests, which party it names
// exactly, what a document's supplier details change on the supplier's record, and the texts
// the pickers show. The pages render these answers and decide nothing themselves.
//
// Everything here is a pure function of its arguments except `saveSupplierChanges`, which
// saves through `saveSupplier` (one transaction, the version guard applying).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"
#include "app/stock/parties.h"
#include "app/stock/stock_scope.h"

namespace kestro::stock {

// Lower case (ASCII letters), every run of white space one blank, trimmed.
std::string normalisedName(std::string_view text);
// Only the digits of the text; none reads as empty.
std::string digitsOnly(std::string_view text);
std::string digitsOnly(const std::string& text);
std::string digitsOnly(const char* text);
std::string digitsOnly(const OptText& text);

inline constexpr std::size_t PARTY_SUGGESTIONS = 6;

// The active parties a typed text suggests, best first: the name equals it (0), starts with it
// (1), has a word starting with it (2), contains it (3), or, when the text holds at least 3
// digits, the TIN or VAT number digits contain them (4); ties by name, case ignored. At most
// `limit`. An empty text suggests nothing.
std::vector<Party> findParties(const std::vector<Party>& parties, std::string_view typed,
                               std::size_t limit = PARTY_SUGGESTIONS);

// The party a text names exactly: the active one of that normalised name, else a switched-off
// one, else none; an empty text names none.
std::optional<Party> partyByName(const std::vector<Party>& parties, std::string_view typed);

// A supplier's tax details as a document carries them, texts as typed ("" for none).
struct SupplierDetails {
  std::string tin;
  std::string vat_number;
  std::string address;
  std::string phone;

  bool operator==(const SupplierDetails&) const = default;
};
inline const SupplierDetails EMPTY_SUPPLIER_DETAILS{};

// The supplier picker's value.
struct SupplierChoice {
  std::string name;                 // as typed
  std::optional<Supplier> supplier;  // the record chosen; none for a new supplier
  SupplierDetails details;
  bool updateRecord = false;  // write changed details back to the record on save

  bool operator==(const SupplierChoice&) const = default;
};
inline const SupplierChoice EMPTY_SUPPLIER_CHOICE{};

struct SupplierRecordField {
  std::string_view key;
  std::string_view label;
};
// The fields a document may carry into the supplier's record, in this order.
inline constexpr std::array<SupplierRecordField, 4> SUPPLIER_RECORD_FIELDS = {{
    {"tin", "TIN"},
    {"vat_number", "VAT number"},
    {"address", "Address"},
    {"phone", "Phone"},
}};

struct SupplierRecordChange {
  std::string field;
  std::string label;
  std::string from;  // the record's value, "" for none
  std::string to;    // the typed value

  bool operator==(const SupplierRecordChange&) const = default;
};

// For each field in order: the typed value (trimmed) when it is not empty and differs from
// the record's (trimmed). A field left blank never counts as a change.
std::vector<SupplierRecordChange> supplierRecordChanges(const SupplierDetails& record,
                                                        const SupplierDetails& typed);
SupplierDetails supplierDetailsOf(const Supplier& supplier);
SupplierChoice supplierChoiceOf(const Supplier& supplier);
// The chosen supplier's record against the choice's details; none for a new supplier.
std::vector<SupplierRecordChange> choiceChanges(const SupplierChoice& choice);
// For a new supplier its TIN, address and phone, trimmed, empty as none; none when a supplier
// on file was chosen.
std::optional<NewSupplierDetails> newSupplierDetails(const SupplierChoice& choice);

struct SupplierChangesResult {
  bool ok = true;
  SupplierChoice choice;
  std::optional<std::string> error;
};
// Writes the changed details to the chosen supplier's record when `updateRecord` is set and
// something changed, with the record's version (so a record changed elsewhere is refused): ok
// with the choice rebuilt from the saved record, or not ok with the choice unchanged and
// "<name>'s record was not updated, so nothing was saved. <why>". Otherwise ok, unchanged.
// A document saves nothing when this is not ok.
SupplierChangesResult saveSupplierChanges(data::DbHandle& db, const StockScope& scope,
                                          const SupplierChoice& choice);

// "TIN <tin>, VAT <vat>, <address>", each part only when present.
std::string describeSupplier(const Party& supplier);
// The same with the street and the city (joined by ", ") in place of the address.
std::string describeCustomer(const Party& customer);

// The picker's clash: the first other supplier holding the typed TIN or VAT number (the
// chosen supplier excepted), with the sentence "<TIN|VAT number> <typed number> is already on
// file for <name>. One supplier entered twice splits what is owed to them across two accounts."
struct SupplierClash {
  Party supplier;
  std::string text;
};
std::optional<SupplierClash> supplierClash(const std::vector<Party>& suppliers,
                                           const SupplierChoice& choice);

// The line under the supplier's name: "On file. Details filled in from their record." for a
// chosen supplier with no differences, "New supplier. Saved with these details when this is
// saved." for a typed new name, else none.
std::optional<std::string> supplierPickerNote(const SupplierChoice& choice);

// The last entry of a field offering a new party: "Save \"<typed>\" as a new <noun>", when the
// trimmed text is not blank and names no party exactly; else none.
std::optional<std::string> newPartyEntry(const std::vector<Party>& parties, std::string_view typed,
                                         PartyKind kind);

}  // namespace kestro::stock
