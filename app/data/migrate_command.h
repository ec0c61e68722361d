// `kestro-pos --migrate <file>`: opens a database file (creating it when missing), brings it
// to the current schema and prints the version it ends at, so the schema can be inspected by
// hand with any SQLite tool. A file it refuses is left exactly as it was.
#pragma once

#include <iosfwd>
#include <string>

namespace kestro::data {

// Prints the version number and a newline on `out` and answers 0; on failure prints the error
// sentence on `err` and answers 1. A missing file is created, and `err` says so.
int migrateFileCommand(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace kestro::data
