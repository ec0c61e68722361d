// The public root certificates the HTTPS client trusts, compiled in when the program is built.
// The operating system's store is never consulted.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace kestro::host {

// One PEM text per root (generated source).
std::span<const char* const> trusted_root_certificates();
std::size_t trusted_root_count();

// All of them as one PEM bundle.
const std::string& trusted_roots_pem();

}  // namespace kestro::host
