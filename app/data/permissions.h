// Who may do what beyond the till: the fourteen permission keys, the three roles' defaults, and
// a person's effective set.
//
// A set of keys is held as a `PermissionMask`, one bit a key in canonical order, so the rule
// table can carry its permissions as constants and a check is one AND. The stored form of an
// individual list (`parsePermissions`, `serializePermissions`) belongs to the repository that
// reads and writes the column. They sit with the staff records, below the store, so that the
// services which decide by who is asking (a manager past a credit limit) read the same rules as
// the store's gate. Pure functions, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/core_repository.h"

namespace kestro::data {

using PermissionMask = std::uint16_t;

struct PermissionText {
  std::string_view key;
  std::string_view label;
  std::string_view hint;
};

// The keys in canonical order with the Users screen's label and hint.
inline constexpr std::array<PermissionText, 14> PERMISSION_TEXTS = {{
    {"manage", "Open the management area",
     "Without this the person only sees the till. Everything below needs it as well."},
    {"products", "Products, prices and exchange rates", "Add products and change what they sell for."},
    {"stock", "Stock, receiving and expiry",
     "Receive deliveries, count stock, and see what is about to expire."},
    {"expenses", "Expenses", "Record what the business spent, and against which supplier."},
    {"estimates", "Estimates and quotations",
     "Quote a customer a price. Nothing is sold and no tax invoice is issued."},
    {"accounting", "Journals, bank reconciliation and accounts",
     "Can move any figure in the books, including the VAT return."},
    {"financialReports", "Financial and tax reports", "See the shop's profit, margins and tax position."},
    {"payroll", "Payroll", "See and run what everybody else is paid."},
    {"fiscal", "Fiscalisation", "The ZIMRA device settings and the fiscal day."},
    {"printA4", "Print A4 documents",
     "Full page invoices and statements, which leave the shop under its name."},
    {"seeAllTakings", "See the whole shop's takings",
     "Without this, reports show only this person's own sales."},
    {"approve", "Approve discounts, voids and refunds", "Their PIN authorises another person's till."},
    {"settings", "Business settings, users and backup",
     "Change the business's details and backups, who may log in and what they may do, and read "
     "the audit trail of everything done."},
    {"correct", "Correct captured transactions",
     "Change an expense, delivery, payment or journal already in the books. The original is kept, "
     "and every change is in the audit trail."},
}};

// The bit of a key; 0 for a text that is no key. Usable in constant expressions.
constexpr PermissionMask permissionBit(std::string_view key) {
  for (std::size_t i = 0; i < PERMISSION_TEXTS.size(); ++i) {
    if (PERMISSION_TEXTS[i].key == key) return static_cast<PermissionMask>(1u << i);
  }
  return 0;
}

inline constexpr PermissionMask ALL_PERMISSIONS = (1u << PERMISSION_TEXTS.size()) - 1;
inline constexpr PermissionMask MANAGE = permissionBit("manage");

struct RolePermissions {
  std::string_view role;
  PermissionMask permissions;
};
// cashier: the till only; manager: everything but settings; owner: everything.
inline constexpr std::array<RolePermissions, 3> ROLE_PERMISSIONS = {{
    {"cashier", 0},
    {"manager", static_cast<PermissionMask>(ALL_PERMISSIONS & ~permissionBit("settings"))},
    {"owner", ALL_PERMISSIONS},
}};

// The role's default set; none for an unknown role.
PermissionMask rolePermissions(std::string_view role);
// The mask of the known keys among `keys`; unknown keys are dropped.
PermissionMask maskOf(const std::vector<std::string>& keys);
// The keys of a mask in canonical order.
std::vector<std::string> keysOf(PermissionMask mask);

// Every key for an owner; otherwise the individual list when there is one; otherwise the
// role's default.
PermissionMask permissionsOf(const data::Staff& staff);
// False without a person, and for a text that is no key.
bool hasPermission(const data::Staff* staff, std::string_view key);
inline bool hasPermission(const std::optional<data::Staff>& staff, std::string_view key) {
  return hasPermission(staff ? &*staff : nullptr, key);
}
// True for a person who is not an owner and has an individual list.
bool hasOwnPermissions(const data::Staff& staff);

}  // namespace kestro::data
