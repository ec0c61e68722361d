// `kestro-pos --migrate <file>`: opens a database file (creating it when missing), brings it
// to the current schema and prints the version it ends at, so the schema can be inspected by
// hand with any SQLite tool.
#pragma once

#include <iosfwd>
#include <string>

namespace kestro::data {

// Prints the version number and a newline on `out` and answers 0; on failure prints the error
// sentence on `err` and answers 1. The file's earlier migrations stay committed on failure.
int migrateFileCommand(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace kestro::data
