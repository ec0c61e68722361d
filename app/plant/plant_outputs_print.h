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

// A whole report page: `body` is already HTML; the title (also the footer's right side) and the
// issuer are escaped here.
std::string reportPageHtml(std::string_view title, bool landscape, const std::string& body, std::string_view issuer);

// An amount in a report: "1,234.56", a negative in brackets "(1,234.56)".
std::string reportAmount(std::int64_t minor);
// A share in a report to one place ("6.9%"); blank for none.
std::string reportShare(const OptInt& bp);

std::string plantUtilisationHtml(const PlantUtilisation& u, std::string_view issuer);
// `asAt` is the date the caller reads the exceptions at.
std::string plantExceptionsHtml(const PlantExceptions& x, std::string_view issuer, const std::string& asAt);

}  // namespace kestro::plant
