// QR labels for the register: each carries "EQ:" and the fleet number as a QR code with the fleet
// number, what it is and the business's name beside it. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/plant/equipment.h"

namespace kestro::plant {

enum class LabelLayout {
  OnePerPage,  // a 70 by 37 mm label page each
  A4Sheet,     // three 70 mm columns of 37 mm rows
};

// The document to print; every text in it is escaped.
std::string equipmentLabelsHtml(const std::vector<Equipment>& items, std::string_view businessName, LabelLayout layout);
// "<fleet> label" for one item, "Equipment labels" for a sheet.
std::string labelsJobName(const std::vector<Equipment>& items, LabelLayout layout);

}  // namespace kestro::plant
