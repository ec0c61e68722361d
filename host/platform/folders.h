// Where the host keeps its files and where it saves the user's: the one resolver every caller
// uses. On Linux the application's data folder is the XDG data home joined with the
// application identifier, and Downloads comes from the XDG user directories. The environment
// is read through an injectable lookup so tests can point it anywhere. Thread-safe: the
// resolver keeps nothing between calls.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestro::host::platform {

// The system's reason a folder could not be found, to be put after a sentence's colon.
class FolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Folders {
 public:
  virtual ~Folders() = default;
  // The application's own data folder (may not exist yet). Throws FolderError.
  virtual std::filesystem::path app_data_folder() const = 0;
  // The user's Downloads folder (may not exist yet). Throws FolderError.
  virtual std::filesystem::path downloads_folder() const = 0;
  // The folder of start-at-login entries. Throws FolderError.
  virtual std::filesystem::path autostart_folder() const = 0;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment; HOME falls back to the user's entry in the password database.
std::optional<std::string> process_env(const std::string& name);

class XdgFolders : public Folders {
 public:
  explicit XdgFolders(std::string identifier, EnvLookup env = process_env);

  std::filesystem::path app_data_folder() const override;
  std::filesystem::path downloads_folder() const override;
  std::filesystem::path autostart_folder() const override;

 private:
  std::filesystem::path home() const;
  std::filesystem::path base(const char* variable, const char* fallback) const;

  std::string identifier_;
  EnvLookup env_;
};

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs text, with $HOME replaced; none when the
// line is absent or malformed.
std::optional<std::filesystem::path> parse_user_dirs_download(const std::string& text,
                                                              const std::filesystem::path& home);

}  // namespace kestro::host::platform
