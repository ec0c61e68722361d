# The till's side of the relay to the shop's phones: its settings file, its device keys and the
# sealed, signed packages (HPKE base mode and Ed25519 over OpenSSL's primitives). Host code,
# called by C++ only; it sees the host's network library (the secret wrap, random bytes, the
# shared state) and the shared library.
file(GLOB host_relay_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/host/relay/*.cpp")
add_library(host_relay STATIC ${host_relay_sources})
target_include_directories(host_relay PUBLIC "${CMAKE_SOURCE_DIR}")
target_link_libraries(host_relay
  PUBLIC host_net kestro_base nlohmann_json::nlohmann_json
  PRIVATE OpenSSL::Crypto)
kestro_layer(host_relay host_relay)
# The client alone: it takes the relay's settings from its own compile definitions.
kestro_unity(host_relay ALONE ${CMAKE_SOURCE_DIR}/host/relay/relay_client.cpp)
kestro_precompiled(host_relay app_data)
# The relay a till is built for: its https origin (no trailing slash) and its publishable client
# key, both handed to the phones in each link code. Empty: the till cannot join a relay.
set(KESTRO_RELAY_BASE_URL "" CACHE STRING "relay_base_url: the Kestro relay's https origin")
set(KESTRO_RELAY_CLIENT_KEY "" CACHE STRING "relay_client_key: the Kestro relay's client key")
set_property(SOURCE "${CMAKE_SOURCE_DIR}/host/relay/relay_client.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
             "KESTRO_RELAY_BASE_URL=\"${KESTRO_RELAY_BASE_URL}\"" "KESTRO_RELAY_CLIENT_KEY=\"${KESTRO_RELAY_CLIENT_KEY}\"")
