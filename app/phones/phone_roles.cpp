/*
 * Keeps each phone's role in one table and the role on offer to the next phones in another.
 * offerPhoneRole stores the offer, and settlePhoneRoles later matches it with the phones that have
 * no role yet, writes their roles and removes the offer it used.
 */
#include "app/phones/phone_roles.h"

#include <optional>

#include "base/clock.h"

namespace kestro::phones {

PhoneRole phoneRoleOf(std::string_view stored) { return stored == "site" ? PhoneRole::site : PhoneRole::owner; }

std::string_view phoneRoleText(PhoneRole role) { return role == PhoneRole::site ? "site" : "owner"; }

std::map<std::string, PhoneRole> phoneRoles(data::DbHandle& db, const std::string& businessId) {
  std::map<std::string, PhoneRole> out;
  for (const auto& row : db.query("SELECT phone_id, role FROM relay_phone_role WHERE business_id = ?", {businessId})) {
    out[row.text("phone_id")] = phoneRoleOf(row.text("role"));
  }
  return out;
}

// The conflict is on the phone id alone, so a phone has one role row in all: setting it for
// another business moves the row there.
void setPhoneRole(data::DbHandle& db, const std::string& businessId, const std::string& phoneId, PhoneRole role) {
  db.run("INSERT INTO relay_phone_role (phone_id, business_id, role, set_at) VALUES (?, ?, ?, ?)"
         " ON CONFLICT (phone_id) DO UPDATE SET business_id = excluded.business_id, role = excluded.role,"
         " set_at = excluded.set_at",
         {phoneId, businessId, std::string(phoneRoleText(role)), base::nowIso(db.clock())});
}

// A business has one offer at a time. A new one replaces the old and starts its time afresh.
void offerPhoneRole(data::DbHandle& db, const std::string& businessId, PhoneRole role) {
  db.run("INSERT INTO relay_link_role (business_id, role, offered_at) VALUES (?, ?, ?)"
         " ON CONFLICT (business_id) DO UPDATE SET role = excluded.role, offered_at = excluded.offered_at",
         {businessId, std::string(phoneRoleText(role)), base::nowIso(db.clock())});
}

std::map<std::string, PhoneRole> settlePhoneRoles(data::DbHandle& db, const std::string& businessId,
                                                  const std::vector<std::string>& phoneIds, bool contractWork) {
  return db.transaction([&](data::DbHandle& tx) {
    std::map<std::string, PhoneRole> known = phoneRoles(tx, businessId);
    const auto offer = tx.queryOne("SELECT role, offered_at FROM relay_link_role WHERE business_id = ?", {businessId});
    const std::int64_t now = tx.clock().now();
    std::optional<std::string> offeredAt;
    std::optional<PhoneRole> offered;
    if (offer) {
      offeredAt = offer->optText("offered_at");
      const auto at = offeredAt ? base::instantMillis(*offeredAt) : std::nullopt;
      // An offer 14 minutes 59 seconds old counts and one exactly 15 minutes old does not. One
      // dated after the till's present time, as when the clock was set back, is ignored, and so is
      // one whose time cannot be read.
      if (at && now >= *at && now - *at < LINK_ROLE_FRESH_MS) offered = phoneRoleOf(offer->text("role"));
    }
    std::map<std::string, PhoneRole> out;
    bool used = false;
    for (const std::string& id : phoneIds) {
      if (const auto it = known.find(id); it != known.end()) {
        // Without contract work the answer is owner but the stored role is left alone, so a site
        // phone is one again once contract work is back on.
        out[id] = contractWork ? it->second : PhoneRole::owner;
        continue;
      }
      // Outside a fresh offer a new phone is a site phone: the owner's is linked only by choice.
      const PhoneRole role = !contractWork ? PhoneRole::owner : offered ? *offered : PhoneRole::site;
      used = used || offered.has_value();
      setPhoneRole(tx, businessId, id, role);
      // A phone id listed twice is then found as known, and its role is not written again.
      known[id] = role;
      out[id] = role;
    }
    if (used) {
      // Matching offered_at limits the delete to the very offer read above. The time is set here,
      // since an offer counts as used only after its time was read.
      tx.run("DELETE FROM relay_link_role WHERE business_id = ? AND offered_at IS ?", {businessId, *offeredAt});
    }
    return out;
  });
}

void forgetPhoneRole(data::DbHandle& db, const std::string& phoneId) {
  db.run("DELETE FROM relay_phone_role WHERE phone_id = ?", {phoneId});
}

}  // namespace kestro::phones
