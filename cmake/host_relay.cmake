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
kestro_unity(host_relay)
