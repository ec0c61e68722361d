// The Linux desktop shell: one GTK 3 window holding a WebKitGTK web view that loads the pages
// from the embedded table through the "kestro" URI scheme and reaches the page bridge through
// WebKit's script-message channel. Only this file pair includes GTK or WebKit.
#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include "config/app_config.h"
#include "config/assets.h"
#include "host/shell.h"

namespace kestro::host {

class EventHub;
class PageBridge;

struct DesktopShellParts {
  const config::AppConfig& config;
  std::span<const config::EmbeddedAsset> assets;
  PageBridge& bridge;
  EventHub& events;
  // Where the web view keeps its local storage; empty keeps nothing between runs.
  std::filesystem::path web_data_folder;
};

// Opens the display and creates the window "main" with its web view. Throws
// std::runtime_error when the display cannot be opened. `Shell::exit` may be called from any
// thread; everything else on the thread that called this.
std::unique_ptr<Shell> make_desktop_shell(const DesktopShellParts& parts);

}  // namespace kestro::host
