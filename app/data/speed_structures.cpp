#include "app/data/speed_structures.h"

#include <exception>
#include <iostream>

namespace kestro::data {

bool isSpeedStructure(std::string_view name) {
  for (const SpeedStructure& s : SPEED_STRUCTURES) {
    if (s.name == name) return true;
  }
  return false;
}

int ensureSpeedStructures(DbHandle& db) {
  int failed = 0;
  for (const SpeedStructure& s : SPEED_STRUCTURES) {
    try {
      db.exec(s.sql);
    } catch (const std::exception& e) {
      ++failed;
      std::cerr << "The speed structure " << s.name << " was not built, so its reads run without it: "
                << e.what() << '\n';
    }
  }
  return failed;
}

}  // namespace kestro::data
