#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <set>
#include <vector>

#include "base/base64.h"
#include "host/save_file.h"
#include "host_fixture.h"

namespace kestro::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Host;
using testing::read_file;
using testing::write_file;

constexpr const char* kRefusedName =
    "A file name may not contain a colon or a control character, nor be a device name such as CON or LPT1.";

TEST(SaveFile, TheNameKeptIsTheLastComponent) {
  struct Case {
    std::string given;
    std::string kept;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"reports/2024/sales.csv", "sales.csv"},
      {"C:\\Users\\me\\sales.csv", "sales.csv"},
      {"../../etc/passwd", "passwd"},
      {"  notes.txt \t", "notes.txt"},
      {"", "download"},
      {"   ", "download"},
      {".", "download"},
      {"..", "download"},
      {"folder/", "download"},
      {"folder/..", "download"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"com10.txt", "com10.txt"},
      {"lpt.txt", "lpt.txt"},
      {"a:b.txt", ""},
      {"report\x01.csv", ""},
      {"tab\tinside.csv", ""},
      {"del\x7f.csv", ""},
      {"CON", ""},
      {"con.txt", ""},
      {"Nul.tar.gz", ""},
      {"aux .csv", ""},
      {"LPT1.csv", ""},
      {"com9", ""},
      {"COM\xc2\xb9.txt", ""},
  };
  for (const auto& c : cases) {
    if (c.kept.empty()) {
      try {
        save_file_name(c.given);
        ADD_FAILURE() << "accepted " << c.given;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kRefusedName) << c.given;
      }
    } else {
      EXPECT_EQ(save_file_name(c.given), c.kept) << c.given;
    }
  }
}

TEST(SaveFile, NumberedNames) {
  struct Case {
    const char* name;
    int n;
    const char* numbered;
  };
  const std::vector<Case> cases = {
      {"report.csv", 2, "report (2).csv"}, {"notes", 2, "notes (2)"},
      {".env", 2, ".env (2)"},             {"archive.tar.gz", 3, "archive.tar (3).gz"},
      {".config.json", 2, ".config (2).json"}, {"sales.csv", 999, "sales (999).csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.numbered);
}

TEST(SaveFile, WritesIntoDownloadsUnderAFreeName) {
  Host host;
  const std::string downloads = host.folders.downloads.string();
  auto first = host.call("save_file", {{"fileName", "reports/2024/sales.csv"}, {"base64Content", "aGVsbG8="}, {"mimeType", ""}});
  EXPECT_EQ(first, std::make_pair(true, json({{"path", downloads + "/sales.csv"}, {"location", downloads}})));
  EXPECT_EQ(read_file(host.folders.downloads / "sales.csv"), "hello");
  auto second = host.call("save_file", {{"fileName", "sales.csv"}, {"base64Content", ""}, {"mimeType", ""}});
  EXPECT_EQ(second.second["path"], downloads + "/sales (2).csv");
  EXPECT_EQ(read_file(host.folders.downloads / "sales (2).csv"), "");
  EXPECT_EQ(read_file(host.folders.downloads / "sales.csv"), "hello");

  write_file(host.folders.downloads / ".env", "x");
  EXPECT_EQ(host.call("save_file", {{"fileName", ".env"}, {"base64Content", "AA=="}, {"mimeType", ""}}).second["path"],
            downloads + "/.env (2)");
  EXPECT_EQ(host.call("save_file", {{"fileName", ".."}, {"base64Content", "AA=="}, {"mimeType", ""}}).second["path"],
            downloads + "/download");
}

TEST(SaveFile, AnExportedBackupIsTheOwnersAlone) {
  Host host;
  // Even under the loosest mask: the file holds every sale and the staff's PIN hashes.
  const mode_t mask = ::umask(0);
  const std::string backup = R"({"format": "kestro-pos-backup"})";
  auto [ok, saved] = host.call("save_file", {{"fileName", "kestro-pos-backup-2026-03-01.json"},
                                             {"base64Content", base::encodeBase64(backup)},
                                             {"mimeType", "application/json"}});
  ::umask(mask);
  ASSERT_TRUE(ok) << saved;
  struct stat st {};
  ASSERT_EQ(::stat(saved["path"].get<std::string>().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SaveFile, NeverWritesThroughWhatIsAlreadyThere) {
  Host host;
  fs::create_directories(host.folders.downloads);
  const fs::path outside = host.dir.path() / "outside.txt";
  write_file(outside, "keep me");
  fs::create_symlink(outside, host.folders.downloads / "a.txt");
  fs::create_symlink(host.dir.path() / "missing", host.folders.downloads / "b.txt");
  fs::create_directories(host.folders.downloads / "c.txt");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    const auto [ok, answer] = host.call("save_file", {{"fileName", name}, {"base64Content", "bmV3"}, {"mimeType", ""}});
    EXPECT_TRUE(ok) << name;
    EXPECT_EQ(answer["path"], (host.folders.downloads / numbered_name(name, 2)).string());
  }
  EXPECT_EQ(read_file(outside), "keep me");
  EXPECT_FALSE(fs::exists(host.dir.path() / "missing"));
}

TEST(SaveFile, FailsWithASentenceWhenAllNumberedNamesAreTaken) {
  Host host;
  write_file(host.folders.downloads / "sales.csv", "");
  for (int n = 2; n <= 999; ++n) write_file(host.folders.downloads / numbered_name("sales.csv", n), "");
  EXPECT_EQ(host.call("save_file", {{"fileName", "sales.csv"}, {"base64Content", "AA=="}, {"mimeType", ""}}),
            std::make_pair(false, json("The Downloads folder already holds sales.csv and every numbered copy of it up to "
                                       "sales (999).csv, so nothing was saved.")));
  EXPECT_FALSE(fs::exists(host.folders.downloads / "sales (1000).csv"));
}

TEST(SaveFile, RefusalsWriteNothing) {
  struct Case {
    std::string name;
    std::string content;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"a.csv", "aGVsbG8", "The file content could not be decoded: Invalid input length."},
      {"a.csv", "aGV$bG8=", "The file content could not be decoded: Invalid symbol 36, offset 3."},
      {"a.csv", "aGVsbG9=", "The file content could not be decoded: Invalid last symbol 57, offset 6."},
      {"a.csv", "aG=sbG8=", "The file content could not be decoded: Invalid padding."},
      {"a.csv", " aGVsbG8=", "The file content could not be decoded: Invalid symbol 32, offset 0."},
      {"a:b.csv", "aGVsbG8=", kRefusedName},
      {"PRN.csv", "aGVsbG8=", kRefusedName},
  };
  for (const auto& c : cases) {
    Host host;
    EXPECT_EQ(host.call("save_file", {{"fileName", c.name}, {"base64Content", c.content}, {"mimeType", ""}}),
              std::make_pair(false, json(c.sentence)))
        << c.name << " " << c.content;
    EXPECT_FALSE(fs::exists(host.folders.downloads)) << c.name;
  }
}

TEST(SaveFile, FolderFailures) {
  Host host;
  host.folders.downloads.clear();
  EXPECT_EQ(host.call("save_file", {{"fileName", "a"}, {"base64Content", "AA=="}, {"mimeType", ""}}).second,
            json("This machine has no Downloads folder: no such folder is known"));
  Host blocked;
  write_file(blocked.folders.downloads, "a file where the folder should be");
  const auto answer = blocked.call("save_file", {{"fileName", "a"}, {"base64Content", "AA=="}, {"mimeType", ""}}).second;
  EXPECT_TRUE(answer.get<std::string>().starts_with("Could not open the Downloads folder: ")) << answer;
}

TEST(SaveFile, SavesMadeAtOnceGetDifferentNames) {
  Host host;
  std::vector<std::future<std::pair<bool, json>>> saves;
  for (int i = 0; i < 8; ++i) {
    saves.push_back(std::async(std::launch::async, [&host] {
      return host.call("save_file", {{"fileName", "same.txt"}, {"base64Content", "AA=="}, {"mimeType", ""}});
    }));
  }
  std::set<std::string> paths;
  for (auto& s : saves) paths.insert(s.get().second["path"].get<std::string>());
  EXPECT_EQ(paths.size(), 8u);
}

TEST(FileExists, MetadataThatCanBeRead) {
  Host host;
  write_file(host.dir.path() / "f.txt", "");
  fs::create_symlink(host.dir.path() / "gone", host.dir.path() / "broken");
  struct Case {
    std::string path;
    bool exists;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"   ", false},
      {host.dir.path().string(), true},
      {(host.dir.path() / "f.txt").string(), true},
      {(host.dir.path() / "nope").string(), false},
      {(host.dir.path() / "broken").string(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(host.call("file_exists", {{"path", c.path}}), std::make_pair(true, json(c.exists))) << c.path;
}

}  // namespace
}  // namespace kestro::host
