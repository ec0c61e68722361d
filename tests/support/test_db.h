// A fresh database file for one test, in a folder of its own that is removed with it.
//
//   kestro::testing::TempDatabase t;          // migrated to the current schema
//   kestro::data::DbHandle& db = t.db();
//   kestro::testing::TempDatabase t{clock};  // the same, its handles on a test's clock
//
// The migrated schema is built once per test program into a template file and copied for each
// TempDatabase, so a test pays for a file copy, not for 97 migrations. `Schema::Empty` gives a
// file with no tables at all (for tests of the migrations themselves).
//
// Not thread-safe to construct from several threads at once; the database itself is.
#pragma once

#include <stdlib.h>  // mkdtemp

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/data/database.h"
#include "app/data/migrations.h"

namespace kestro::testing {

namespace detail {

inline std::filesystem::path makeTempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("Could not make a temporary folder for a test database.");
  }
  return pattern;
}

// The migrated template, made on first use and removed when the test program ends.
class MigratedTemplate {
 public:
  static const std::filesystem::path& file() {
    static MigratedTemplate instance;
    return instance.file_;
  }
  MigratedTemplate(const MigratedTemplate&) = delete;
  MigratedTemplate& operator=(const MigratedTemplate&) = delete;

 private:
  MigratedTemplate() : folder_(makeTempFolder("kestro-schema-")), file_(folder_ / "template.db") {
    // Closing the only connection checkpoints the WAL into the file, so the file alone is a
    // complete copy of the schema.
    auto db = data::QueuedDatabase::open(file_.string());
    data::migrate(*db);
  }
  ~MigratedTemplate() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  std::filesystem::path file_;
};

}  // namespace detail

class TempDatabase {
 public:
  enum class Schema { Current, Empty };

  explicit TempDatabase(Schema schema = Schema::Current, data::QueuedDatabaseOptions options = {})
      : folder_(detail::makeTempFolder("kestro-test-")),
        file_(folder_ / "kestro-pos.db"),
        options_(options) {
    if (schema == Schema::Current) {
      std::filesystem::copy_file(detail::MigratedTemplate::file(), file_);
    }
    db_ = data::QueuedDatabase::open(file_.string(), options_);
  }

  explicit TempDatabase(data::QueuedDatabaseOptions options)
      : TempDatabase(Schema::Current, options) {}

  // On the test's clock, which must outlive the database.
  explicit TempDatabase(const base::Clock& clock)
      : TempDatabase(Schema::Current, data::QueuedDatabaseOptions{.clock = &clock}) {}

  ~TempDatabase() {
    db_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  data::QueuedDatabase& db() { return *db_; }
  data::QueuedDatabase* operator->() { return db_.get(); }

  // Closes the connection and opens the same file again, as a restart of the app would.
  data::QueuedDatabase& reopen() {
    db_.reset();
    db_ = data::QueuedDatabase::open(file_.string(), options_);
    return *db_;
  }

  const std::filesystem::path& folder() const { return folder_; }
  std::string path() const { return file_.string(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  data::QueuedDatabaseOptions options_;
  std::unique_ptr<data::QueuedDatabase> db_;
};

}  // namespace kestro::testing
