# Turns a PEM bundle of root certificates into a C++ source holding one string literal per
# certificate (each well under the 64 KiB a literal may portably hold). Run as
#   cmake -DBUNDLE=<pem file> -DOUT=<cpp file> -P embed_roots.cmake
if(NOT EXISTS "${BUNDLE}")
  message(FATAL_ERROR "The root certificate bundle ${BUNDLE} is missing (Debian package ca-certificates).")
endif()
file(STRINGS "${BUNDLE}" lines)
set(body "")
set(count 0)
set(inside FALSE)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "-----BEGIN CERTIFICATE-----")
    set(inside TRUE)
    string(APPEND body "    \"-----BEGIN CERTIFICATE-----\\n\"\n")
  elseif(line STREQUAL "-----END CERTIFICATE-----" AND inside)
    set(inside FALSE)
    string(APPEND body "    \"-----END CERTIFICATE-----\\n\",\n")
    math(EXPR count "${count} + 1")
  elseif(inside)
    if(NOT line MATCHES "^[A-Za-z0-9+/=]+$")
      message(FATAL_ERROR "Unexpected text inside a certificate of ${BUNDLE}: ${line}")
    endif()
    string(APPEND body "    \"${line}\\n\"\n")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${BUNDLE} holds no certificate.")
endif()
file(WRITE "${OUT}.tmp"
"// Generated at build time from ${BUNDLE}; do not edit.
#include \"host/http/trusted_roots.h\"

namespace kestro::host {
namespace {
const char* const kRoots[] = {
${body}};
}  // namespace

std::span<const char* const> trusted_root_certificates() { return kRoots; }
std::size_t trusted_root_count() { return ${count}; }

}  // namespace kestro::host
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
