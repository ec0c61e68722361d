// The name a document shows for a product no longer on record, the same wherever it is shown.
#pragma once

#include <string_view>

namespace kestro::documents {

inline constexpr std::string_view MISSING_PRODUCT_NAME = "(item no longer in catalogue)";

}  // namespace kestro::documents
