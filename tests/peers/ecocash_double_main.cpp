// The EcoCash double as a program, for the browser tests: serves until stdin closes or it is
// signalled. Writes its test CA to <folder>/ecocash-ca.pem and prints one JSON line with the
// base URL, the CA file and the credentials it accepts.
//
// The first request-to-pay is pending for two status questions and then confirmed; every later
// one stays pending until a line "release" arrives on stdin.
//
//   ecocash-double <folder>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/peers/ecocash_double.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: ecocash-double <folder>\n";
    return 2;
  }
  kestro::peers::EcocashDouble::Options options;
  kestro::peers::EcocashDouble ecocash(options);
  ecocash.scriptNext({.pendingPolls = 2});
  for (int i = 0; i < 64; ++i) ecocash.scriptNext({.pendingPolls = 1000000});
  const std::string caFile = std::string(argv[1]) + "/ecocash-ca.pem";
  std::ofstream(caFile) << ecocash.ca().certPem();
  std::cout << nlohmann::json{{"baseUrl", ecocash.baseUrl()},
                              {"caFile", caFile},
                              {"username", ecocash.options().username},
                              {"password", ecocash.options().password}}
                   .dump()
            << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "release") ecocash.releaseAll();
  }
  return 0;
}
