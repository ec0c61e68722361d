/*
 * Works out the data, autostart and Downloads folders from the environment, the home folder and
 * the text of user-dirs.dirs. The resolver reads variables through env_, and base() asks for
 * home() only when the XDG variable holds no absolute path, so a missing home stops the data
 * folder only in that case. Folders are neither created nor checked for existence.
 */
#include "host/platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace kestro::host::platform {

namespace fs = std::filesystem;

std::optional<std::string> process_env(const std::string& name) {
  // A variable set to an empty string counts as unset, so an empty HOME still leads to the
  // password database.
  if (const char* v = std::getenv(name.c_str()); v && *v) return std::string(v);
  if (name == "HOME") {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and then leaves found null, so both are
    // tested. pw_dir points into buf, hence the copy.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir) {
      return std::string(found->pw_dir);
    }
  }
  return std::nullopt;
}

XdgFolders::XdgFolders(std::string identifier, EnvLookup env)
    : identifier_(std::move(identifier)), env_(std::move(env)) {}

fs::path XdgFolders::home() const {
  const auto h = env_("HOME");
  if (!h || !fs::path(*h).is_absolute()) {
    throw FolderError("the home folder of this user is not known (HOME is not set)");
  }
  return fs::path(*h);
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are ignored,
// as the base-directory rules say), else the fallback under the home folder.
fs::path XdgFolders::base(const char* variable, const char* fallback) const {
  if (const auto v = env_(variable); v && fs::path(*v).is_absolute()) return fs::path(*v);
  return home() / fallback;
}

fs::path XdgFolders::app_data_folder() const { return base("XDG_DATA_HOME", ".local/share") / identifier_; }

fs::path XdgFolders::autostart_folder() const { return base("XDG_CONFIG_HOME", ".config") / "autostart"; }

fs::path XdgFolders::downloads_folder() const {
  // Resolved first because both $HOME in the text and the last fallback need it; without a home
  // this throws even when XDG_CONFIG_HOME is absolute.
  const fs::path h = home();
  std::ifstream in(base("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (auto d = parse_user_dirs_download(text.str(), h)) return *d;
  }
  return h / "Downloads";
}

std::optional<fs::path> parse_user_dirs_download(const std::string& text, const fs::path& home) {
  std::istringstream lines(text);
  std::string line;
  std::optional<fs::path> found;
  // The scan goes on after a match, so the last usable line wins and a malformed one after it
  // leaves the earlier value in place.
  while (std::getline(lines, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    static const std::string kKey = "XDG_DOWNLOAD_DIR=";
    if (line.compare(start, kKey.size(), kKey) != 0) continue;
    std::string value = line.substr(start + kKey.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped.push_back(value[i]);
    }
    // The format allows only "$HOME/…" or an absolute path.
    if (unescaped == "$HOME") {
      found = home;
    } else if (unescaped.rfind("$HOME/", 0) == 0) {
      // substr(6) drops "$HOME/" with its slash, since joining a path that starts with a slash
      // would discard home: "$HOME/Files" under /home/user gives /home/user/Files.
      found = home / unescaped.substr(6);
    } else if (!unescaped.empty() && unescaped.front() == '/') {
      found = fs::path(unescaped);
    }
  }
  return found;
}

}  // namespace kestro::host::platform
