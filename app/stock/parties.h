// Customers and suppliers: the two records, the one `Party` shape that screens, pickers and
// imports see of either, the checks a record passes before it is stored, and the saves.
//
// `SupplierService` is the supplier half of the books' persistence (listing, saving and finding
// a supplier by the name typed on a document); it keeps only the handle it was built on (the
// database or a transaction's handle, which must outlive it) and building it does no work.
// The store functions (`saveCustomer`, `saveSupplier`, `customersOnFile`, `customerByName`)
// take the open business from the caller's scope, never from the record handed in. Each save
// runs as one transaction, with the version guard inside it, so a desk and the counter cannot
// overwrite each other's edits. Refusals are answered, never thrown; database failures are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/core_repository.h"
#include "app/data/core_repository_records.h"
#include "app/data/database.h"
#include "app/stock/stock_scope.h"

namespace kestro::stock {

using data::OptText;

// A stored `supplier` row. The tax clearance fields are written by contracting; nothing here
// changes them, and a save carries them back untouched.
struct Supplier {
  std::string id;
  std::string businessId;
  std::string name;
  OptText tin;
  OptText vatNumber;
  OptText address;
  OptText phone;
  OptText email;
  bool active = true;
  OptText createdAt;
  std::int64_t version = 1;
  OptText updatedAt;
  OptText updatedBy;
  OptText clearanceNumber;
  OptText clearanceFrom;
  OptText clearanceTo;
  bool clearanceNever = false;
  OptText clearanceSource;

  bool operator==(const Supplier&) const = default;
};

// A customer or supplier as the screens, pickers and import see it.
struct Party {
  std::string id;
  std::string name;
  OptText tin;
  OptText vat_number;
  OptText phone;
  OptText email;
  OptText address;  // a customer's street (`address_line1`); a supplier's one line
  OptText city;     // customers only
  std::int64_t credit_limit = 0;  // cents; customers only
  bool active = true;
  OptText created_at;
  std::int64_t version = 1;

  bool operator==(const Party&) const = default;
};

Party partyOfCustomer(const data::Customer& customer);
Party partyOfSupplier(const Supplier& supplier);
std::vector<Party> partiesOfCustomers(const std::vector<data::Customer>& customers);
std::vector<Party> partiesOfSuppliers(const std::vector<Supplier>& suppliers);

enum class PartyKind { Customer, Supplier };
// "customer" or "supplier".
std::string_view partyNoun(PartyKind kind);

// The first other party holding the typed VAT number or TIN, and which of the two it holds.
struct PartyClash {
  Party party;
  std::string_view word;  // "VAT number" or "TIN"
};

// The typed numbers are compared by their digits only. Parties are taken in list order,
// skipping `editingId`; for each, a VAT number match counts before a TIN match. An empty typed
// number matches nothing.
std::optional<PartyClash> duplicateParty(const std::vector<Party>& parties, std::string_view tin,
                                         std::string_view vatNumber, std::string_view editingId);

// The editor's warning for a clash: "<TIN|VAT number> <number> is already on file for
// <name>[ (switched off)]. If this is the same <customer|supplier>, change <name> instead, so
// everything with them stays on one account." `typedNumber` is the number as typed (trimmed).
std::string duplicateWarning(PartyKind kind, const PartyClash& clash, std::string_view typedNumber);

// What a new supplier is created with when a document names one not on file.
struct NewSupplierDetails {
  OptText tin;
  OptText address;
  OptText phone;

  bool operator==(const NewSupplierDetails&) const = default;
};

class SupplierService {
 public:
  explicit SupplierService(data::DbHandle& db) : db_(db) {}
  SupplierService(const SupplierService&) = delete;
  SupplierService& operator=(const SupplierService&) = delete;

  // Every supplier of the business, switched-off ones too, by name.
  std::vector<Supplier> listAllSuppliers(const std::string& businessId);
  std::optional<Supplier> supplierById(const std::string& id);
  // Inserts (version 1, `created_at` as given else now), or on an existing id updates name,
  // TIN, VAT number, address, phone, e-mail and active, raising the version by one. Either way
  // `updated_at` is now and `updated_by` the staff id. Checks nothing itself.
  void upsertSupplier(const Supplier& supplier, const std::optional<std::string>& staffId);
  // The id of the supplier a typed name means, adding one when there is none. The name is
  // trimmed with inner runs of blanks collapsed and compared ignoring case, an active supplier
  // before a switched-off one; a found supplier without a VAT number is given `vatNumber`.
  // A new supplier is active, with the trimmed TIN, address and phone of `details`.
  std::string supplierForName(const std::string& businessId, std::string_view name,
                              const OptText& vatNumber, const std::optional<NewSupplierDetails>& details);

 private:
  data::DbHandle& db_;
};

// The answer of a save: ok, or not ok with the sentence for the user.
struct PartySaveResult {
  bool ok = false;
  std::optional<std::string> error;
};

// The customer as it is stored (the name trimmed, each optional text trimmed or none) and the
// first reason it may not be: the name, `checkTin`, `checkVatNumber`, a credit limit below 0 or
// beyond the largest amount, text with control characters (the address may hold lines). Every
// write of a customer passes it, the editor's and the repository operation's alike.
struct CustomerCheck {
  data::Customer record;
  std::optional<std::string> problem;
};
CustomerCheck checkCustomer(const data::Customer& customer);

// `customer.version` is the version the editor opened (a new record: any). In order: no open
// business; the trimmed name; `checkTin`; `checkVatNumber`; a negative credit limit; then, in
// one transaction, a stored row of another business is refused, a stored version that moved
// is refused with the `ChangedElsewhere` sentence, else the record is stored with the open
// business, the trimmed name and each optional text trimmed (empty as null).
PartySaveResult saveCustomer(data::DbHandle& db, const StockScope& scope, const data::Customer& customer);
// The same for a supplier (no credit limit; `address` trimmed). The clearance fields of the
// stored row are never changed.
PartySaveResult saveSupplier(data::DbHandle& db, const StockScope& scope, const Supplier& supplier);

// The active customers of the open business, by name; empty when no business is open.
std::vector<data::Customer> customersOnFile(data::DbHandle& db, const StockScope& scope);

// The one customer a typed name means: the name trimmed, blanks collapsed and lower case is
// compared with every customer's name treated the same, and the answer is the customer only
// when exactly one active customer matches. Two active customers of that name, a match that
// is only a switched-off customer, or an empty name give none (the caller takes it as new).
std::optional<data::Customer> customerByName(data::CoreRepository& repos, const std::string& businessId,
                                             std::string_view typedName);

}  // namespace kestro::stock
