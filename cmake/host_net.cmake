# The host's network and data-protection library: outbound HTTPS (libcurl over OpenSSL) with
# device-certificate mutual TLS, and the per-user secret wrapping. The trusted roots are fixed
# when the program is built, from Debian's bundle; nothing reads the system store at run time.
set(KESTRO_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle whose roots are compiled into the HTTPS client")

set(host_net_roots_cpp "${CMAKE_BINARY_DIR}/generated/host_net/trusted_roots.cpp")
add_custom_command(
  OUTPUT "${host_net_roots_cpp}"
  COMMAND "${CMAKE_COMMAND}" -DBUNDLE=${KESTRO_CA_BUNDLE} -DOUT=${host_net_roots_cpp}
          -P "${CMAKE_SOURCE_DIR}/cmake/embed_roots.cmake"
  DEPENDS "${KESTRO_CA_BUNDLE}" "${CMAKE_SOURCE_DIR}/cmake/embed_roots.cmake"
  COMMENT "Compiling in the trusted root certificates"
  VERBATIM)

file(GLOB host_desk_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/host/desk/*.cpp")
add_library(host_net STATIC
  host/core/events.cpp
  host/core/shared_state.cpp
  host/platform/secrets/secret_store.cpp
  host/http/charset.cpp
  host/http/tls_config.cpp
  host/http/http_client.cpp
  host/http/net_commands.cpp
  host/http/http_server.cpp
  host/mail/email.cpp
  ${host_desk_sources}
  "${host_net_roots_cpp}")
target_include_directories(host_net PUBLIC "${CMAKE_SOURCE_DIR}")
target_link_libraries(host_net
  PUBLIC kestro_base kestro_json nlohmann_json::nlohmann_json PkgConfig::HTTPLIB
  PRIVATE kestro_config CURL::libcurl OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
target_compile_definitions(host_net PRIVATE ASIO_STANDALONE ASIO_NO_DEPRECATED)
kestro_layer(host_net host_net)
# Compiled in batches (kestro_unity in cmake/modules.cmake).
kestro_unity(host_net)
# json's shared code from the app's precompiled header, as the app's libraries read it.
kestro_precompiled(host_net app_data)
