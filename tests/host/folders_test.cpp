/*
 * Checks how environment variables and the user-dirs.dirs file decide the data, downloads and
 * autostart folders. The variables come from a map through env_of in place of the process
 * environment, so a row can leave HOME out. The line parser is also tested alone, on plain text
 * with a given home folder.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "host/platform/folders.h"
#include "host_fixture.h"

namespace kestro::host::platform {
namespace {

namespace fs = std::filesystem;

// The lookup keeps its own copy of the map, so it may outlive the argument; a name not in the map
// gives nullopt, not an empty string.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Folders, DataFolderIsTheXdgDataHomeWithTheIdentifier) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string folder;  // empty: no folder
  };
  // A relative XDG_DATA_HOME is passed over in favour of HOME, an absolute one is enough without
  // HOME, and a relative HOME counts as none.
  const std::vector<Case> cases = {
      {{{"HOME", "/home/tendai"}}, "/home/tendai/.local/share/com.kestrolabs.pos"},
      {{{"HOME", "/home/tendai"}, {"XDG_DATA_HOME", "/data"}}, "/data/com.kestrolabs.pos"},
      {{{"HOME", "/home/tendai"}, {"XDG_DATA_HOME", "relative/data"}}, "/home/tendai/.local/share/com.kestrolabs.pos"},
      {{{"XDG_DATA_HOME", "/data"}}, "/data/com.kestrolabs.pos"},
      {{}, ""},
      {{{"HOME", "not/absolute"}}, ""},
  };
  for (const auto& c : cases) {
    XdgFolders folders("com.kestrolabs.pos", env_of(c.env));
    if (c.folder.empty()) {
      EXPECT_THROW(folders.app_data_folder(), FolderError);
    } else {
      EXPECT_EQ(folders.app_data_folder(), fs::path(c.folder));
    }
  }
}

TEST(Folders, DownloadsFromTheUserDirectories) {
  host::testing::TempDir dir;
  const std::string home = (dir.path() / "home").string();
  const std::string config = (dir.path() / "config").string();
  XdgFolders folders("com.kestrolabs.pos", env_of({{"HOME", home}, {"XDG_CONFIG_HOME", config}}));
  // No user-dirs.dirs exists yet, so this is the fallback. The same object answers differently
  // once the file is written, so the first answer must not be kept.
  EXPECT_EQ(folders.downloads_folder(), fs::path(home) / "Downloads");
  host::testing::write_file(fs::path(config) / "user-dirs.dirs",
                            "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                            "XDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9" "chargements\"\n");
  // The literal is split because c is a hex digit and would otherwise be read as part of the \xa9
  // escape.
  EXPECT_EQ(folders.downloads_folder(), fs::path(home) / "T\xc3\xa9l\xc3\xa9" "chargements");
  EXPECT_EQ(folders.autostart_folder(), fs::path(config) / "autostart");
  EXPECT_THROW(XdgFolders("x", env_of({})).downloads_folder(), FolderError);
}

TEST(Folders, UserDirsLines) {
  struct Case {
    std::string text;
    std::string found;  // empty: none
  };
  // $HOME becomes /h and escaped quotes lose their backslash; a commented, unquoted or relative
  // entry gives no folder.
  const std::vector<Case> cases = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/h/Downloads"},
      {"  XDG_DOWNLOAD_DIR=\"/srv/shared/in\"  \n", "/srv/shared/in"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/h"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", "/h/My \"Files\""},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/Old\"\n", ""},
      {"XDG_DOWNLOAD_DIR=$HOME/Unquoted\n", ""},
      {"XDG_DOWNLOAD_DIR=\"relative/path\"\n", ""},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", ""},
  };
  for (const auto& c : cases) {
    const auto d = parse_user_dirs_download(c.text, "/h");
    if (c.found.empty()) {
      EXPECT_FALSE(d.has_value()) << c.text;
    } else {
      EXPECT_EQ(d, fs::path(c.found)) << c.text;
    }
  }
}

}  // namespace
}  // namespace kestro::host::platform
