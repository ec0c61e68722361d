// The shops' relay for the browser tests: kestro-relay run over a fresh database of a private
// PostgreSQL cluster, until stdin closes. Writes the relay's test CA to <folder>/relay-ca.pem and
// prints one JSON line with the base URL, the CA file and the client key a till and a phone use.
//
//   relay-for-tests <folder>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/pg_cluster.h"
#include "tests/support/relay_program.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: relay-for-tests <folder>\n";
    return 2;
  }
  kestro::testing::PgCluster& pg = kestro::testing::PgCluster::shared();
  if (!pg.available()) {
    std::cout << nlohmann::json{{"missing", pg.why()}}.dump() << std::endl;
    return 0;
  }
  kestro::testing::RelayProgram relay(KESTRO_RELAY_PROGRAM, pg.freshDatabase());
  if (relay.waitListening() == 0) {
    std::cerr << "kestro-relay did not start:\n" << relay.log();
    return 1;
  }
  const std::string caFile = std::string(argv[1]) + "/relay-ca.pem";
  std::ofstream(caFile) << relay.caPem();
  std::cout << nlohmann::json{{"baseUrl", relay.baseUrl()}, {"caFile", caFile}, {"clientKey", kestro::testing::RELAY_CLIENT_KEY}}.dump()
            << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return relay.stop() == 0 ? 0 : 1;
}
