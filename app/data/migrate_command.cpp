#include "app/data/migrate_command.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "app/data/database.h"
#include "app/data/migrations.h"
#include "app/data/speed_structures.h"
#include "base/durable_file.h"

namespace kestro::data {
namespace {

namespace fs = std::filesystem;

void remove_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(p, ignored);
}

fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

// Migrates the file at `path` itself, closing it before answering. Closing the only connection
// folds its write-ahead log into the file; a log still there afterwards would hold changes the
// file alone lacks.
int migrate_in_place(const std::string& path) {
  int version = 0;
  {
    auto db = QueuedDatabase::open(path);
    version = migrate(*db);
    ensureSpeedStructures(*db);
  }
  std::error_code ec;
  const auto log = fs::file_size(with_suffix(fs::path(path), "-wal"), ec);
  if (!ec && log > 0) throw std::runtime_error("its write-ahead log could not be folded into it");
  return version;
}

// Folds the log a file was left with into the file itself, so that nothing beside it belongs to
// it any more: a log left beside the migrated copy once it takes the name would be read as the
// copy's own. The file's records are the same before and after.
void fold_log(const fs::path& file) {
  if (!fs::exists(with_suffix(file, "-wal"))) return;
  {
    auto db = QueuedDatabase::open(file.string());
    db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::error_code ec;
  const auto log = fs::file_size(with_suffix(file, "-wal"), ec);
  if (!ec && log > 0) throw std::runtime_error("its write-ahead log could not be folded into it");
}

}  // namespace

int migrateFileCommand(const std::string& path, std::ostream& out, std::ostream& err) {
  if (path.empty()) {
    err << "Name the database file to migrate." << '\n';
    return 1;
  }
  std::error_code ec;
  const fs::path file(path);
  if (!fs::exists(fs::symlink_status(file, ec))) {
    try {
      const int version = migrate_in_place(path);
      out << version << '\n';
      err << "There was no database at " << path << ", so a new one was created there." << '\n';
      return 0;
    } catch (const std::exception& e) {
      remove_quietly(file);
      remove_quietly(with_suffix(file, "-wal"));
      remove_quietly(with_suffix(file, "-shm"));
      err << "No database could be created at " << path << ": " << e.what() << '\n';
      return 1;
    }
  }
  // The work is done on a copy beside the file, which replaces it only once every step has
  // succeeded: a file that is refused is left exactly as it was, byte for byte.
  const fs::path work = with_suffix(file, ".migrating");
  const auto clear_work = [&work] {
    remove_quietly(work);
    remove_quietly(with_suffix(work, "-wal"));
    remove_quietly(with_suffix(work, "-shm"));
    remove_quietly(with_suffix(work, "-journal"));
  };
  try {
    clear_work();
    fs::copy_file(file, work, fs::copy_options::overwrite_existing);
    // Changes committed to the write-ahead log but not yet to the file itself belong to it.
    if (fs::exists(with_suffix(file, "-wal"))) {
      fs::copy_file(with_suffix(file, "-wal"), with_suffix(work, "-wal"), fs::copy_options::overwrite_existing);
    }
    fs::permissions(work, fs::status(file).permissions(), fs::perm_options::replace);
    const int version = migrate_in_place(work.string());
    remove_quietly(with_suffix(work, "-wal"));
    remove_quietly(with_suffix(work, "-shm"));
    // Only once the copy is whole is the old file's log folded into it (a file that is refused
    // keeps its bytes). The copy is on the disk before it takes the file's name, and the name
    // before anything the old file left goes: a cut at any moment leaves the old file, whole, or
    // the new one.
    fold_log(file);
    const fs::path leftovers[] = {with_suffix(file, "-wal"), with_suffix(file, "-shm")};
    base::replaceFileDurably(work, file, leftovers);
    out << version << '\n';
    return 0;
  } catch (const std::exception& e) {
    clear_work();
    err << "The database " << path << " could not be migrated, and it was left as it was: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace kestro::data
