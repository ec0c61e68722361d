#include "app/data/migrate_command.h"

#include <exception>
#include <ostream>

#include "app/data/database.h"
#include "app/data/migrations.h"

namespace kestro::data {

int migrateFileCommand(const std::string& path, std::ostream& out, std::ostream& err) {
  if (path.empty()) {
    err << "Name the database file to migrate." << '\n';
    return 1;
  }
  try {
    auto db = QueuedDatabase::open(path);
    const int version = migrate(*db);
    out << version << '\n';
    return 0;
  } catch (const std::exception& e) {
    err << "The database " << path << " could not be migrated: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace kestro::data
