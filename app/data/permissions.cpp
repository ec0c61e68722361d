/*
 * Works out a person's effective permissions and converts masks to and from lists of keys. Checks
 * go through permissionsOf, so the precedence of owner, individual list and role is decided in one
 * place.
 */
#include "app/data/permissions.h"

namespace kestro::data {

PermissionMask rolePermissions(std::string_view role) {
  for (const auto& r : ROLE_PERMISSIONS) {
    if (r.role == role) return r.permissions;
  }
  return 0;
}

PermissionMask maskOf(const std::vector<std::string>& keys) {
  PermissionMask mask = 0;
  for (const auto& key : keys) mask |= permissionBit(key);
  return mask;
}

std::vector<std::string> keysOf(PermissionMask mask) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < PERMISSION_TEXTS.size(); ++i) {
    // Bit i belongs to entry i of the table, as in permissionBit.
    if (mask & (1u << i)) keys.emplace_back(PERMISSION_TEXTS[i].key);
  }
  return keys;
}

PermissionMask permissionsOf(const data::Staff& staff) {
  if (staff.role == "owner") return ALL_PERMISSIONS;
  // The list replaces the role's default, so an empty list grants nothing.
  if (staff.permissions) return maskOf(*staff.permissions);
  return rolePermissions(staff.role);
}

bool hasPermission(const data::Staff* staff, std::string_view key) {
  if (staff == nullptr) return false;
  const PermissionMask bit = permissionBit(key);
  return bit != 0 && (permissionsOf(*staff) & bit) != 0;
}

bool hasOwnPermissions(const data::Staff& staff) {
  return staff.role != "owner" && staff.permissions.has_value();
}

}  // namespace kestro::data
