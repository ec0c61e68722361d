/*
 * Runs the backup folder code against real temporary folders: which names count as backups, how a
 * backup is written and older ones pruned, when a folder may be created or used, and which folders
 * are suggested. The direct calls come first; the same functions are then reached through the
 * host's dispatcher, where being logged in matters. A last test covers the at-rest encryption
 * commands on Linux. Refusals are compared with their exact sentences, or with the fixed start
 * where the rest depends on the system.
 */
#include "host/backup_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "base/base64.h"
#include "host/platform/at_rest.h"
#include "host_fixture.h"

namespace kestro::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Host;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// The day is padded to two digits, so sorting these names as text also sorts them by date, which
// the pruning expectations rely on.
std::string dayName(int day, const std::string& business = "Shop") {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "2026-03-%02d-0930", day);
  return std::string(stamp) + "-" + business + "-backup.json";
}

// The order in which a directory is iterated is unspecified, so the names are sorted before they
// are compared.
std::vector<std::string> listed(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BackupFolders, NamesThatCountAsBackups) {
  struct Case {
    std::string name;
    bool matches;
  };
  // The stamp with its dash takes 16 bytes and the ending 12, so a one-letter business gives 29,
  // the shortest name that passes. The accented letter stands where a digit belongs and takes two
  // bytes, neither of which may count as a digit.
  const std::vector<Case> cases = {
      {"2026-03-01-0930-B-backup.json", true},  // 29 bytes
      {"2026-03-01-0930--backup.json", false},  // 28
      {"2026-03-01-0930-Bobs-Shop-backup.json", true},
      {"2026-03-0x-0930-Shop-backup.json", false},
      {"2026-03-0\xC3\xA9-0930-Shop-backup.json", false},
      {"2026-03-01-0930-Shop-backup.txt", false},
      {"2026/03-01-0930-Shop-backup.json", false},
      {"notes-about-the-backup-backup.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(backup_name_matches(c.name), c.matches) << c.name;
}

TEST(BackupFolders, WritesWholeAndPrunesOnlyOlderBackupsBeyondTheCount) {
  // Fourteen backups of one shop and one of another are already there, along with two files that
  // are not backups. The one dated January sorts before all the backups, so counting it would make
  // it the first to go.
  TempDir dir;
  for (int day = 1; day <= 14; ++day) write_file(dir.path() / dayName(day), "old");
  write_file(dir.path() / "notes.txt", "keep");
  write_file(dir.path() / "2026-01-01-0000-Other-program.json", "keep");
  write_file(dir.path() / dayName(2, "Another-Shop"), "other business");

  // The content arrives as base64 and is decoded before it is stored, so the file read back below
  // holds the plain word.
  auto written = backup_write_to_folder(dir.path().string(), dayName(15), base::encodeBase64("sealed"), 14);
  EXPECT_EQ(written.path, (dir.path() / dayName(15)).string());
  // Sixteen backups of two businesses count together: the two oldest go.
  EXPECT_EQ(written.pruned, (std::vector<std::string>{dayName(1), dayName(2, "Another-Shop")}));
  EXPECT_EQ(read_file(dir.path() / dayName(15)), "sealed");
  EXPECT_TRUE(fs::exists(dir.path() / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "2026-01-01-0000-Other-program.json"));
  struct stat st {};
  ASSERT_EQ(::stat(written.path.c_str(), &st), 0);
  // A backup holds the shop's data, so the owner alone may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Keep 0 keeps everything; the same name is replaced.
  written = backup_write_to_folder(dir.path().string(), dayName(15), base::encodeBase64("again"), 0);
  EXPECT_TRUE(written.pruned.empty());
  EXPECT_EQ(read_file(dir.path() / dayName(15)), "again");

  // A clock set back: the new file sorts first, and is kept while older-named ones go.
  written = backup_write_to_folder(dir.path().string(), dayName(0 + 1, "Early"), base::encodeBase64("new"), 3);
  // The folder now holds 15 backups and 3 are to be kept. The file just written has the lowest
  // name, so pruning by name alone would delete the very backup that was asked for.
  EXPECT_TRUE(fs::exists(dir.path() / dayName(1, "Early")));
  EXPECT_EQ(std::count(written.pruned.begin(), written.pruned.end(), dayName(1, "Early")), 0);
  // No temporary file is left behind.
  for (const std::string& name : listed(dir.path())) EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
}

TEST(BackupFolders, RefusalsOfTheWriter) {
  TempDir dir;
  const std::string folder = dir.path().string();
  // Returns the message of the refusal, or an empty string when the write went through, so an
  // unexpected success fails the comparison as well.
  auto error = [&](const std::string& f, const std::string& name, const std::string& content) {
    try {
      backup_write_to_folder(f, name, content, 3);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  const std::string notNamed = "Refusing to write a file that is not named like a Kestro backup.";
  EXPECT_EQ(error(folder, "notes.txt", "AA=="), notNamed);
  EXPECT_EQ(error(folder, "2026-03-01-0930-x/../../backup.json", "AA=="), notNamed);
  EXPECT_EQ(error(folder, "2026-03-0a-0930-Shop-backup.json", "AA=="), notNamed);
  EXPECT_EQ(error(folder + "/missing", dayName(1), "AA=="), "The backup folder is not there: " + folder + "/missing");
  // The decoder's own reason follows this prefix, so just the start is compared.
  EXPECT_EQ(error(folder, dayName(1), "not base64!").rfind("The backup could not be decoded: ", 0), 0u);
  // After all the refusals the folder is still empty: a refused write, even one whose content
  // fails to decode, leaves nothing behind.
  EXPECT_TRUE(listed(dir.path()).empty());
}

TEST(BackupFolders, CheckCreatesOnlyItsOwnFolderAndTestsWriting) {
  TempDir dir;
  auto check = backup_folder_check("  ");
  EXPECT_EQ(check.detail, "No folder given.");
  EXPECT_FALSE(check.exists);
  fs::create_directories(dir.path() / "cloud");
  const fs::path missing = dir.path() / "cloud" / "Kestro backups";
  // The last component of a path ending in a slash is empty, so the slash must be dropped before
  // the folder's name can be compared with "Kestro backups".
  check = backup_folder_check(missing.string() + "/");
  EXPECT_TRUE(check.exists);
  EXPECT_TRUE(check.writable);
  EXPECT_EQ(check.detail, "The folder is there and can be written to.");
  EXPECT_TRUE(fs::is_directory(missing));
  // The folder is created with mode 0700, closed to other users of the machine.
  EXPECT_EQ(fs::status(missing).permissions() & fs::perms::all, fs::perms::owner_all);
  // Whether the folder is writable is found out by writing a small test file, which has to be gone
  // again afterwards.
  EXPECT_FALSE(fs::exists(missing / ".kestro-write-test"));

  // Any other folder that is not there, or Kestro's own in a folder that is not there, is not
  // made: nothing appears.
  const std::string onlyOwn =
      "That folder is not there and could not be created: only a folder named \"Kestro backups\" is made, inside a "
      "folder that is there. If it is on a network drive or a cloud folder, check that it is connected.";
  // The first has the wrong name inside a folder that exists. The other two have the right name,
  // but one or two levels above them are missing, and parents are not created along the way.
  for (const fs::path& refused : {dir.path() / "cloud" / "etc", dir.path() / "nowhere" / "Kestro backups",
                                  dir.path() / "nowhere" / "deeper" / "Kestro backups"}) {
    check = backup_folder_check(refused.string());
    EXPECT_FALSE(check.exists) << refused;
    EXPECT_FALSE(check.writable) << refused;
    EXPECT_EQ(check.detail, onlyOwn) << refused;
  }
  EXPECT_EQ(listed(dir.path()), (std::vector<std::string>{"cloud"}));
  EXPECT_EQ(listed(dir.path() / "cloud"), (std::vector<std::string>{"Kestro backups"}));

  // A test file left by a check that was cut short does not stop the next one.
  write_file(missing / ".kestro-write-test", "kestro");
  EXPECT_TRUE(backup_folder_check(missing.string()).writable);
  EXPECT_FALSE(fs::exists(missing / ".kestro-write-test"));

  write_file(dir.path() / "a-file", "x");
  // The parent is a regular file, so nothing can be created below it.
  check = backup_folder_check((dir.path() / "a-file" / "inside").string());
  EXPECT_FALSE(check.exists);
  EXPECT_EQ(check.detail.rfind("That folder is not there and could not be created: ", 0), 0u) << check.detail;

  // Root may write regardless of permission bits, so the locked folder would count as writable and
  // the expectations would fail.
  if (::geteuid() != 0) {
    const fs::path locked = dir.path() / "locked";
    fs::create_directories(locked);
    // Read and search permission remain, so the folder can still be seen to exist while creating a
    // file in it fails.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    check = backup_folder_check(locked.string());
    EXPECT_TRUE(check.exists);
    EXPECT_FALSE(check.writable);
    EXPECT_EQ(check.detail.rfind("The folder is there but cannot be written to: ", 0), 0u) << check.detail;
    fs::permissions(locked, fs::perms::owner_all);
  }
}

TEST(BackupFolders, SuggestionsFromTheCloudClientsFolders) {
  TempDir dir;
  fs::create_directories(dir.path() / "Dropbox");
  fs::create_directories(dir.path() / "Google Drive");
  // Two variables name the same folder and must give one suggestion, and the blank one must give
  // none.
  std::map<std::string, std::string> env = {{"OneDrive", "/od"}, {"OneDriveCommercial", "/od"},
                                            {"OneDriveConsumer", "  "}, {"HOME", dir.path().string()}};
  // Reads env by reference, so erasing HOME further down changes what the second call sees.
  auto lookup = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // The order is fixed, with Google Drive ahead of Dropbox although Dropbox was created first. The
  // two folders under HOME are found on disk.
  EXPECT_EQ(backup_folder_suggestions(lookup),
            (std::vector<std::string>{"/od/Kestro backups", (dir.path() / "Google Drive" / "Kestro backups").string(),
                                      (dir.path() / "Dropbox" / "Kestro backups").string()}));
  env.erase("HOME");
  EXPECT_EQ(backup_folder_suggestions(lookup), (std::vector<std::string>{"/od/Kestro backups"}));
}

// Links planted where a backup folder or its test file would be: each is refused, and nothing
// is written where they lead.
TEST(BackupFolders, CheckFollowsNoLink) {
  TempDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "ledger.txt", "the owner's own file");

  const fs::path linkedFolder = dir.path() / "Kestro backups";
  fs::create_directory_symlink(elsewhere, linkedFolder);
  const fs::path dangling = dir.path() / "cloud" / "Kestro backups";
  fs::create_directories(dangling.parent_path());
  // The target does not exist, so a test that follows links would report the folder as missing
  // instead of recognising the link.
  fs::create_directory_symlink(dir.path() / "gone" / "Kestro backups", dangling);
  const fs::path real = dir.path() / "real";
  fs::create_directories(real);
  // Opening this name for writing in the ordinary way would follow the link and overwrite the
  // owner's ledger.
  fs::create_symlink(elsewhere / "ledger.txt", real / ".kestro-write-test");

  const std::string isALink =
      "The folder is there but cannot be written to: it is a link to another place, and backups are never written "
      "through a link. Choose the folder it points to";
  struct Case {
    std::string folder;
    std::string detail;
  };
  // The case with a trailing slash matters because the system then resolves the link and looks at
  // its target, so the slash has to come off before the check for a link.
  const Case cases[] = {
      {linkedFolder.string(), isALink},
      {linkedFolder.string() + "/", isALink},
      {dangling.string(), isALink},
      {real.string(), "The folder is there but cannot be written to: something other than Kestro POS's own test file "
                      "is named .kestro-write-test there"},
  };
  for (const Case& c : cases) {
    const BackupFolderCheck check = backup_folder_check(c.folder);
    EXPECT_FALSE(check.writable) << c.folder;
    EXPECT_EQ(check.detail, c.detail) << c.folder;
  }
  EXPECT_EQ(listed(elsewhere), (std::vector<std::string>{"ledger.txt"}));
  EXPECT_EQ(read_file(elsewhere / "ledger.txt"), "the owner's own file");
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
  // The link itself is left in place too: clearing up a leftover test file must not remove
  // something else that has its name.
  EXPECT_TRUE(fs::is_symlink(real / ".kestro-write-test"));
}

TEST(BackupFolders, TheCommandsThroughTheDispatcher) {
  Host host;
  const fs::path folder = host.dir.path() / "Kestro backups";
  // Nobody logged in: the folder is neither made nor written to.
  auto [ok, answer] = host.call("backup_folder_check", {{"folder", folder.string()}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, (json{{"exists", false}, {"writable", false}, {"detail", "Log in first."}}));
  EXPECT_FALSE(fs::exists(folder));

  host.app.session->set({.loggedIn = true});
  std::tie(ok, answer) = host.call("backup_folder_check", {{"folder", folder.string()}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, (json{{"exists", true}, {"writable", true}, {"detail", "The folder is there and can be written to."}}));
  // One backup is within the count of two, so pruned comes back as an empty array, not as null.
  std::tie(ok, answer) = host.call("backup_write_to_folder", {{"folder", folder.string()},
                                                             {"fileName", dayName(1)},
                                                             {"base64Content", base::encodeBase64("x")},
                                                             {"keepCount", 2}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer["pruned"], json::array());
  // The name and the content are valid here and the user is logged in; the negative count is what
  // gets the call refused.
  std::tie(ok, answer) = host.call("backup_write_to_folder", {{"folder", folder.string()},
                                                             {"fileName", dayName(1)},
                                                             {"base64Content", "AA=="},
                                                             {"keepCount", -1}});
  EXPECT_FALSE(ok);
  std::tie(ok, answer) = host.call("backup_folder_suggestions", json::object());
  // The suggestions depend on the environment of the machine running the test, so just the shape
  // of the answer is checked.
  EXPECT_TRUE(ok && answer.is_array());
}

TEST(AtRest, LinuxNamesWhatProtectsTheDataAndRefusesToEncrypt) {
  Host host;
  auto [ok, answer] = host.call("at_rest_status", json::object());
  ASSERT_TRUE(ok);
  EXPECT_EQ(answer, (json{{"platform", "linux"}, {"encrypted", false}, {"available", false},
                          {"detail", platform::LINUX_AT_REST_DETAIL}}));
  // Decrypting is refused with the same sentence as encrypting.
  for (const char* name : {"at_rest_encrypt", "at_rest_decrypt"}) {
    std::tie(ok, answer) = host.call(name, json::object());
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, platform::LINUX_AT_REST_REFUSAL);
  }
  TempDir dir;
  write_file(dir.path() / "kestro-pos.db", "x");
  write_file(dir.path() / "kestro-pos.db-wal", "x");
  // SQLite keeps recent commits in the -wal file until they are copied into the database, so it
  // belongs to the data as much as the main file does. The main file comes first in the list.
  EXPECT_EQ(platform::database_files(dir.path() / "kestro-pos.db"),
            (std::vector<fs::path>{dir.path() / "kestro-pos.db", dir.path() / "kestro-pos.db-wal"}));
}

}  // namespace
}  // namespace kestro::host
