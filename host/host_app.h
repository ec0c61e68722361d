// The application as commands see it: its configuration, its folders, the shared state
// objects, the event channel to the page, and a way to end the run. Built once by the start-up
// and alive until the process ends; commands receive it by reference.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "host/core/events.h"
#include "host/core/page_session.h"
#include "host/platform/folders.h"
#include "host/core/shared_state.h"

namespace kestro::host {

struct HostApp {
  const config::AppConfig& config;
  platform::Folders& folders;
  StateRegistry& states;
  EventSink& events;
  // The program that hands a link to the desktop's URL handler, run through argv.
  std::string url_handler = "xdg-open";
  // Ends the run with the given exit code; empty where nothing can be ended (tests).
  std::function<void(int)> request_exit;
  // The window's native dialog for opening a file: the chosen path, or nothing when the user
  // cancelled. Empty in the browser preview, where no dialog can be shown. Called from a task
  // thread; it waits while the dialog is open.
  std::function<std::optional<std::string>(const std::string& title, const std::string& filter_name,
                                           const std::vector<std::string>& patterns)>
      choose_file;

  // Who is at the page and what the shop set up, as the program last told the host.
  std::shared_ptr<PageSession> session = std::make_shared<PageSession>();

  template <class T>
  T& state() const {
    return states.get<T>();
  }
};

}  // namespace kestro::host
