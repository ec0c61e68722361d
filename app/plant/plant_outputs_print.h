// The yard's month-end reports on A4, every text taken from data escaped, in the look every
// contracting report shares: Times, black rules, grey header cells, figures to the right, and a
// footer with the issuer (the business's trading name, else its name) and the report's title.
// Pure functions of their data.
#pragma once

#include <string>
#include <string_view>

#include "app/plant/plant_outputs.h"

namespace kestro::plant {

inline constexpr std::string_view PLANT_UTILISATION_TITLE = "Plant utilisation";
inline constexpr std::string_view PLANT_EXCEPTIONS_TITLE = "Plant overdue, lost and due a service";

std::string plantUtilisationHtml(const PlantUtilisation& u, std::string_view issuer);
// `asAt` is the date the caller reads the exceptions at.
std::string plantExceptionsHtml(const PlantExceptions& x, std::string_view issuer, const std::string& asAt);

}  // namespace kestro::plant
