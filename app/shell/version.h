// The version people see on the login screen and at the foot of the back office.
#pragma once

#include <string>
#include <string_view>

namespace kestro::shell {

inline constexpr std::string_view APP_VERSION = "2.3.0";

// "Version 2.3.0".
inline std::string versionText() { return "Version " + std::string(APP_VERSION); }

}  // namespace kestro::shell
