/*
 * Drives the install-role commands through a test host and checks both the reply and what is left
 * on disk. Two things in the data folder decide the outcome: the install-role file and the
 * presence of a database file. The tests therefore put those in place first, call by command name,
 * then compare. A reply is a pair, a success flag and a JSON value, where a failure carries a
 * sentence for the user instead of the role.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "host/install_role.h"
#include "host_fixture.h"

namespace kestro::host {
namespace {

using nlohmann::json;
using testing::Host;
using testing::read_file;
using testing::write_file;

// Compared as whole text, here and in the practice edition test, so a change of wording in the
// host must be repeated here.
constexpr const char* kBooks =
    "This machine already holds a shop's books, so it stays the counter. Set a desk up on a machine that has not run "
    "Kestro POS before.";
constexpr const char* kEither = "A machine is either the counter or a desk.";

// A refused choice must leave the role file exactly as it was, which is why the file is checked
// after failures too.
TEST(InstallRole, ChoosingFollowsTheStoredRoleAndTheDatabase) {
  struct Case {
    const char* what;
    // nullopt writes no file at all, while an empty string writes an empty one; both count as no
    // role yet.
    std::optional<std::string> stored;  // the role file before, if any
    bool database;
    std::string role;
    bool ok;
    std::string answer;                 // the role, or the sentence
    std::optional<std::string> after;   // the role file after
  };
  // The stored text is read leniently but the requested role is not: "  Desk\n" on disk counts as
  // desk, while a request for " desk" or "Counter" is refused. With "  Desk\n" stored, asking for
  // counter fails and keeps those bytes, and asking for desk succeeds and rewrites the file as
  // "desk". The split literal before "desk" ends the hex escape, which would otherwise swallow the
  // letters d and e.
  const std::vector<Case> cases = {
      {"fresh counter", std::nullopt, false, "counter", true, "counter", "counter"},
      {"fresh desk", std::nullopt, false, "desk", true, "desk", "desk"},
      {"books stay the counter", std::nullopt, true, "desk", false, kBooks, std::nullopt},
      {"books may be the counter", std::nullopt, true, "counter", true, "counter", "counter"},
      {"capital letter", std::nullopt, false, "Counter", false, kEither, std::nullopt},
      {"blank before", std::nullopt, false, " desk", false, kEither, std::nullopt},
      {"other word", std::nullopt, false, "manager", false, kEither, std::nullopt},
      {"desk stays a desk", "desk", false, "counter", false, "This machine is already set up as the desk.", "desk"},
      {"counter stays the counter", "counter", false, "desk", false, "This machine is already set up as the counter.",
       "counter"},
      {"same role again", "desk", false, "desk", true, "desk", "desk"},
      {"untidy file is read as its role", "  Desk\n", false, "counter", false,
       "This machine is already set up as the desk.", "  Desk\n"},
      {"choosing it again tidies the file", "  Desk\n", false, "desk", true, "desk", "desk"},
      {"unknown word counts as none", "manager", false, "desk", true, "desk", "desk"},
      {"not UTF-8 counts as none", "\xff\xfe" "desk", false, "counter", true, "counter", "counter"},
      {"empty file counts as none", "", true, "desk", false, kBooks, ""},
  };
  for (const auto& c : cases) {
    Host host;
    if (c.stored) write_file(host.folders.data / "install-role", *c.stored);
    // An empty file is enough, since the presence of the database counts and not its content.
    if (c.database) write_file(host.folders.data / "kestro-pos.db", "");
    const auto [ok, answer] = host.call("choose_install_role", {{"role", c.role}});
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(answer, json(c.answer)) << c.what;
    EXPECT_EQ(read_file(host.folders.data / "install-role"), c.after) << c.what;
  }
}

// The two commands differ when no usable role is stored: install_state reports null, so the
// question is still open, while install_role falls back to "counter".
TEST(InstallRole, StateAndRoleAsStored) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    bool database;
    json state;
    std::string role;
  };
  // The blanks in the unicode row are a no-break space and an em space in UTF-8, so trimming ASCII
  // whitespace alone would fail it.
  const std::vector<Case> cases = {
      {"fresh machine", std::nullopt, false, {{"role", nullptr}, {"hasDatabase", false}}, "counter"},
      {"counter never asked", std::nullopt, true, {{"role", nullptr}, {"hasDatabase", true}}, "counter"},
      {"desk", "desk", false, {{"role", "desk"}, {"hasDatabase", false}}, "desk"},
      {"untidy counter", "\t COUNTER \r\n", true, {{"role", "counter"}, {"hasDatabase", true}}, "counter"},
      {"unicode blanks", "\xc2\xa0" "desk\xe2\x80\x83", false, {{"role", "desk"}, {"hasDatabase", false}}, "desk"},
      {"other word", "till", false, {{"role", nullptr}, {"hasDatabase", false}}, "counter"},
  };
  for (const auto& c : cases) {
    Host host;
    if (c.stored) write_file(host.folders.data / "install-role", *c.stored);
    if (c.database) write_file(host.folders.data / "kestro-pos.db", "");
    EXPECT_EQ(host.call("install_state", {}), std::make_pair(true, c.state)) << c.what;
    EXPECT_EQ(host.call("install_role", {}), std::make_pair(true, json(c.role))) << c.what;
  }
}

TEST(InstallRole, WithoutADataFolder) {
  Host host;
  host.folders.data.clear();
  EXPECT_EQ(host.call("install_state", {}),
            std::make_pair(false, json("Kestro POS could not find its own folder: no such folder is known")));
  EXPECT_EQ(host.call("choose_install_role", {{"role", "counter"}}),
            std::make_pair(false, json("Kestro POS could not find its own folder: no such folder is known")));
  // Unlike the other two commands, this one still answers without a folder, using the same
  // fallback as for a missing role.
  EXPECT_EQ(host.call("install_role", {}), std::make_pair(true, json("counter")));
}

TEST(InstallRole, WriteFailuresAreSentences) {
  {
    Host host;
    // A plain file at the folder's path makes creating the folder fail for any user, which
    // permission bits would not do for root.
    write_file(host.folders.data, "a file where the folder should be");
    const auto [ok, answer] = host.call("choose_install_role", {{"role", "counter"}});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(answer.get<std::string>().starts_with("Kestro POS could not use its own folder: ")) << answer;
  }
  {
    Host host;
    // Here the folder is usable but a directory occupies the role file's name, so the failure
    // moves to the save step and has its own sentence.
    std::filesystem::create_directories(host.folders.data / "install-role");
    const auto [ok, answer] = host.call("choose_install_role", {{"role", "desk"}});
    EXPECT_FALSE(ok);
    EXPECT_TRUE(answer.get<std::string>().starts_with("The choice could not be saved: ")) << answer;
  }
}

TEST(InstallRole, ThePracticeEditionLooksForItsOwnDatabase) {
  Host practice(testing::practice_config());
  // The standard edition's database must not count for the practice edition; the flag turns true
  // when kestro-practice.db appears.
  write_file(practice.folders.data / "kestro-pos.db", "");
  EXPECT_EQ(practice.call("install_state", {}).second, json({{"role", nullptr}, {"hasDatabase", false}}));
  write_file(practice.folders.data / "kestro-practice.db", "");
  EXPECT_EQ(practice.call("install_state", {}).second, json({{"role", nullptr}, {"hasDatabase", true}}));
  EXPECT_EQ(practice.call("choose_install_role", {{"role", "desk"}}).second, json(kBooks));
}

TEST(InstallRole, ABrokenLinkIsNoDatabase) {
  Host host;
  std::filesystem::create_directories(host.folders.data);
  // The target is not created, so the link itself exists but following it finds nothing. The check
  // has to look through the link to report false.
  std::filesystem::create_symlink(host.dir.path() / "gone.db", host.folders.data / "kestro-pos.db");
  EXPECT_EQ(host.call("install_state", {}).second, json({{"role", nullptr}, {"hasDatabase", false}}));
}

}  // namespace
}  // namespace kestro::host
