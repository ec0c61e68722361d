// Which linked phone is the owner's and which is a site phone, kept at the till (the relay knows
// nothing of it): the till decides what each phone is sent. A phone gets its role once, in the
// first relay round after it linked: the role offered with the code it used when that offer is
// fresh (under 15 minutes old), else a site phone, so an old code never gives owner rights. A
// business without contract work has only the owner's phones. Builders over one database
// handle; each write is one statement, the settling one transaction.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"

namespace kestro::phones {

enum class PhoneRole { owner, site };

// "site" is a site phone; every other stored text is the owner's.
PhoneRole phoneRoleOf(std::string_view stored);
std::string_view phoneRoleText(PhoneRole role);

// How long a shown code's role waits for a phone to link with it.
inline constexpr std::int64_t LINK_ROLE_FRESH_MS = 15 * 60 * 1000;

// The business's phones with a role, by phone id.
std::map<std::string, PhoneRole> phoneRoles(data::DbHandle& db, const std::string& businessId);
void setPhoneRole(data::DbHandle& db, const std::string& businessId, const std::string& phoneId, PhoneRole role);
// The role the next phones to link get, from now.
void offerPhoneRole(data::DbHandle& db, const std::string& businessId, PhoneRole role);
// Gives each phone without a role its role and answers the roles of all of `phoneIds`. An offer
// that gave a role is used up. Without contract work every phone is the owner's.
std::map<std::string, PhoneRole> settlePhoneRoles(data::DbHandle& db, const std::string& businessId,
                                                  const std::vector<std::string>& phoneIds, bool contractWork);
void forgetPhoneRole(data::DbHandle& db, const std::string& phoneId);

}  // namespace kestro::phones
