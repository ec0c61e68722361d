#include "host/run_host.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/assets.h"
#include "host/command_registry.h"
#include "host/dispatcher.h"
#include "host/core/events.h"
#include "host/host_app.h"
#include "host/host_commands.h"
#include "host/page_bridge.h"
#include "host/platform/folders.h"
#include "host/platform/instance_lock.h"
#include "host/preview_server.h"
#include "host/core/shared_state.h"
#include "host/startup.h"

#ifdef KESTRO_HAVE_GUI
#include "host/gtk/gtk_shell.h"
#endif

namespace kestro::host {
namespace {

constexpr int kStartFailed = 101;
constexpr std::size_t kBuildStack = 8 * 1024 * 1024;

struct BuiltContext {
  const config::AppConfig* config = nullptr;
  std::span<const config::EmbeddedAsset> assets;
  std::string error;
};

void* build_context(void* out_ptr) {
  auto* out = static_cast<BuiltContext*>(out_ptr);
  try {
    out->config = &config::compiled_config();
    out->assets = config::embedded_assets();
    bool has_entry = false;
    for (const auto& a : out->assets) has_entry = has_entry || a.path == "/" + out->config->main_window.content;
    if (!has_entry) throw std::runtime_error("the entry page " + out->config->main_window.content + " is not embedded");
    (void)config::content_security_policy();
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  return nullptr;
}

// The configuration is built once, on a thread of its own with a large stack, before anything
// opens. Answers 0, or the exit code after writing the failure.
int build_configuration(BuiltContext& built) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kBuildStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &build_context, &built);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return kStartFailed;
  }
  pthread_join(thread, nullptr);
  if (!built.error.empty()) {
    std::fprintf(stderr, "the compiled-in configuration could not be built: %s\n", built.error.c_str());
    return kStartFailed;
  }
  return 0;
}

constexpr const char* kAlreadyOpen =
    "Kestro POS is already open with this machine's books, so this copy did not start. Use the copy that is "
    "open, or close it first.";

// Makes the data folder owner-only and takes its lock. Answers -1 to go on, or the exit code:
// 0 when a window start found the window already open and asked it to come forward, 1 when
// another program holds the folder. Without a data folder there is nothing to guard yet (the
// start-up of the store says so), and the run goes on.
int take_data_folder(const platform::Folders& folders, const config::AppConfig& config, bool preview,
                     std::unique_ptr<platform::InstanceLock>& lock) {
  std::filesystem::path folder;
  try {
    folder = folders.app_data_folder();
  } catch (const platform::FolderError&) {
    return -1;
  }
  const std::string db = config::database_file_name(config);
  try {
    platform::make_owner_only(folder, {db, db + "-wal", db + "-shm", "install-role", "secret-protection.key",
                                       "preview-token", "relay-state.json", "relay-state.json.tmp",
                                       platform::kLockFileName});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running Kestro POS: its folder %s could not be made: %s\n", folder.c_str(), e.what());
    return kStartFailed;
  }
  // A window that is still starting writes who it is a moment after taking the lock.
  platform::LockHolder holder;
  try {
    lock = platform::InstanceLock::take(folder, &holder);
    for (int i = 0; !lock && holder.pid == 0 && i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      holder = platform::InstanceLock::read_holder(folder);
      if (holder.pid == 0) lock = platform::InstanceLock::take(folder, &holder);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running Kestro POS: its folder %s could not be locked: %s\n", folder.c_str(), e.what());
    return kStartFailed;
  }
  if (lock) {
    // Until the window listens for it, a request to come forward must not end this process.
    if (!preview) std::signal(SIGUSR2, SIG_IGN);
    if (preview) lock->announce("preview");
    return -1;
  }
  if (!preview && holder.kind == "window" && holder.pid > 0 && ::kill(holder.pid, SIGUSR2) == 0) return 0;
  std::fprintf(stderr, "%s\n", kAlreadyOpen);
  return 1;
}

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

int run_host(int argc, char** argv, const HostExtensions& extensions) {
  const std::vector<std::string> args(argv, argv + argc);
  HostArguments options;
  try {
    options = parse_host_arguments(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kestro-pos: %s\n\n%s", e.what(), kUsageText);
    return 2;
  }

  StateRegistry states;
  register_shared_states(states);

  BuiltContext built;
  if (const int code = build_configuration(built); code != 0) return code;
  const config::AppConfig& config = *built.config;

  platform::XdgFolders folders(config.identifier);
  // One program per data folder, and the folder the owner's alone, before anything opens.
  std::unique_ptr<platform::InstanceLock> lock;
  if (const int code = take_data_folder(folders, config, options.preview, lock); code >= 0) return code;

  EventHub events;
  HostApp app{.config = config, .folders = folders, .states = states, .events = events};
  CommandRegistry registry;
  std::unique_ptr<CommandDispatcher> dispatcher;
  std::unique_ptr<PageBridge> bridge;
  try {
    register_host_commands(registry);
    if (extensions.add_commands) extensions.add_commands(registry);
    dispatcher = std::make_unique<CommandDispatcher>(
        registry, app, CommandDispatcher::Options{.task_threads = 4, .trace = env_flag("KESTRO_TRACE_COMMANDS")});
    bridge = std::make_unique<PageBridge>(*dispatcher);
    if (extensions.attach) extensions.attach(app, *dispatcher, *bridge);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running Kestro POS: %s\n", e.what());
    return kStartFailed;
  }

  if (options.preview) {
    std::unique_ptr<PreviewServer> server;
    try {
      std::string token;
      try {
        token = kept_preview_token(folders.app_data_folder());
      } catch (const platform::FolderError&) {
        // Without a data folder the token is this run's alone.
      }
      server = std::make_unique<PreviewServer>(
          *bridge, events, built.assets,
          PreviewServer::Options{.port = options.port, .token = token, .stop_on_signals = true});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "error while running Kestro POS: %s\n", e.what());
      return kStartFailed;
    }
    int exit_code = 0;
    app.request_exit = [&exit_code, &server](int code) {
      exit_code = code;
      server->stop();
    };
    std::printf("%s\n", server->url().c_str());
    std::fflush(stdout);
    server->run();
    // Calls still running answer into the stopped server; it goes last.
    bridge.reset();
    dispatcher.reset();
    server.reset();
    return exit_code;
  }

#ifdef KESTRO_HAVE_GUI
  std::unique_ptr<Shell> shell;
  std::optional<platform::Autostart> autostart;
  try {
    std::filesystem::path web_data;
    try {
      web_data = folders.app_data_folder() / "webview";
    } catch (const platform::FolderError&) {
      // Without a data folder the web view keeps its storage for this run only.
    }
    shell = make_desktop_shell(DesktopShellParts{config, built.assets, *bridge, events, web_data});
    Shell* s = shell.get();
    app.request_exit = [s](int code) { s->exit(code); };
    app.choose_file = [s](const std::string& title, const std::string& filter_name,
                          const std::vector<std::string>& patterns) {
      return s->choose_open_file(title, filter_name, patterns);
    };
    autostart = setup_app(*shell, config, folders, args, platform::current_executable());
    // The window now comes forward when a second start asks it to.
    if (lock) lock->announce("window");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running Kestro POS: %s\n", e.what());
    return kStartFailed;
  }
  const int code = shell->run();
  bridge.reset();
  dispatcher.reset();
  return code;
#else
  std::fprintf(stderr, "error while running Kestro POS: this build has no desktop window; start it with --preview\n");
  return kStartFailed;
#endif
}

}  // namespace kestro::host
