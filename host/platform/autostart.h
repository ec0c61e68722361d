// Start at login: an XDG autostart entry that launches the program with fixed arguments.
// Building one switches nothing on; `enable` writes the entry, `disable` removes it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestro::host::platform {

class Autostart {
 public:
  Autostart(std::filesystem::path folder, std::string identifier, std::string name, std::filesystem::path program,
            std::vector<std::string> args);

  // Throws std::system_error when the entry cannot be written or removed.
  void enable() const;
  void disable() const;
  bool is_enabled() const;

  std::filesystem::path entry_path() const;
  // The entry's text: a desktop entry whose Exec line quotes the program and each argument.
  std::string entry_text() const;
  const std::vector<std::string>& args() const { return args_; }

 private:
  std::filesystem::path folder_;
  std::string identifier_;
  std::string name_;
  std::filesystem::path program_;
  std::vector<std::string> args_;
};

// The running program's own path.
std::filesystem::path current_executable();

}  // namespace kestro::host::platform
