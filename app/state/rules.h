// The words a module writes its actions' rules and audit entries in, so that a row reads as what
// it says: `{"saveFxRate", management(P("products")), self("money", "Exchange rate")}`.
//
// Everything here is a constant expression: a permission key that is no key does not compile,
// and every row of a module is checked again when the modules are gathered (catalogue.h).
#pragma once

#include <string_view>

#include "app/data/permissions.h"
#include "app/state/audit.h"
#include "app/state/operation_rules.h"

namespace kestro::state::rules {

// The permissions of a rule: any one of the keys admits.
template <class... Keys>
consteval data::PermissionMask P(Keys... keys) {
  data::PermissionMask mask = 0;
  for (std::string_view key : {std::string_view(keys)...}) {
    const data::PermissionMask bit = data::permissionBit(key);
    if (bit == 0) throw "not a permission key";
    mask |= bit;
  }
  return mask;
}

constexpr OperationRule selling() { return {Place::Selling, 0}; }
constexpr OperationRule counter(data::PermissionMask permission = 0) { return {Place::Counter, permission}; }
constexpr OperationRule anywhere() { return {Place::Anywhere, 0}; }
constexpr OperationRule management(data::PermissionMask permission = 0) { return {Place::Management, permission}; }

// An audit entry, built up by the modifiers a row needs.
struct Spec {
  AuditSpec spec;
  constexpr operator AuditSpec() const { return spec; }  // NOLINT: the rows convert on purpose
  constexpr Spec pictures(AuditEntity entity) const {
    Spec s = *this;
    s.spec.entity = entity;
    return s;
  }
  constexpr Spec describedBy(Describe describe) const {
    Spec s = *this;
    s.spec.describe = describe;
    return s;
  }
  constexpr Spec attempting(Attempt attempt) const {
    Spec s = *this;
    s.spec.attempt = attempt;
    return s;
  }
  constexpr Spec inNameOfPersonAfter() const {
    Spec s = *this;
    s.spec.whoAfter = true;
    return s;
  }
  // The action that makes the business: run with none open, recorded in the one it made.
  constexpr Spec opensBusiness() const {
    Spec s = *this;
    s.spec.opensBusiness = true;
    return s;
  }
  constexpr Spec failuresReportedBySelf() const {
    Spec s = *this;
    s.spec.failuresSelf = true;
    return s;
  }
};

constexpr Spec read() { return {{AuditKind::Read}}; }
constexpr Spec cart() { return {{AuditKind::Cart}}; }
constexpr Spec self(std::string_view category, std::string_view label) { return {{AuditKind::Self, category, label}}; }
constexpr Spec record(std::string_view category, std::string_view label) {
  return {{AuditKind::Record, category, label}};
}

}  // namespace kestro::state::rules
