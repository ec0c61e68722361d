// The host's start-up pieces that do not depend on the window toolkit: the command line, the
// set-up hook of the two editions, and the practice edition's tray. `run_host` (run_host.h)
// puts them together with the desktop shell or the browser preview.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "host/platform/autostart.h"
#include "host/platform/folders.h"

namespace kestro::host {

class Shell;
class Window;

struct HostArguments {
  bool preview = false;
  unsigned short port = 0;
  bool help = false;
  bool version = false;
  std::optional<std::string> migrate;  // the database file of --migrate
};

// What --help prints, and what follows a refused command line.
extern const char* const kUsageText;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// argv, the program path first. Throws UsageError, with a sentence, for an option it does not
// know, a malformed --port or options that do not go together. "--tray" is taken (it is the
// practice edition's, and changes nothing in the point-of-sale edition).
HostArguments parse_host_arguments(const std::vector<std::string>& args);

// True when any argument, the program path included, is exactly "--tray".
bool has_tray_argument(const std::vector<std::string>& args);

// Shows, un-minimises and focuses the window "main", in that order; nothing when it is absent.
void show_main_window(Shell& shell);

// The practice edition's tray; throws "no default window icon for the tray" without an icon.
void build_practice_tray(Shell& shell, const config::AppConfig& config);

// Turns a close request on `window` into hiding it.
void hide_on_close(Window& window);

// The set-up hook. The point-of-sale edition does nothing and answers none. The practice
// edition answers its start-at-login entry (configured with "--tray", not switched on), builds
// the tray, makes closing the window hide it, and hides it at once when started with "--tray".
// Throws when a step fails, which fails start-up.
std::optional<platform::Autostart> setup_app(Shell& shell, const config::AppConfig& config,
                                             const platform::Folders& folders, const std::vector<std::string>& args,
                                             const std::filesystem::path& program);

}  // namespace kestro::host
