// The products of a business's phone profile, read straight from their rows: only the columns
// the profile lists, each row written into the list as it is stepped, with no product record
// made on the way. It reads on the handle it is given and keeps nothing of it.
#pragma once

#include <string>

#include "app/data/database.h"
#include "app/phones/phone_profile.h"

namespace kestro::phones {

// The business's active products, as the repository's records of them would list them.
ProfileProductList readProfileProducts(data::DbHandle& db, const std::string& businessId);

}  // namespace kestro::phones
