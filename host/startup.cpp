/*
 * Turns the command line into HostArguments and prepares the desktop window of the practice
 * edition. Parsing first reads each option, then checks the combinations. setup_app receives the
 * raw arguments again and looks for --tray itself, since the parser accepts that option without
 * recording it. In the practice edition closing only hides the window, so the tray is what brings
 * it back or quits. The callbacks hold references to the shell and window, which must outlive
 * them.
 */
#include "host/startup.h"

#include <charconv>

#include "host/shell.h"

namespace kestro::host {

const char* const kUsageText =
    "usage: kestro-pos [--preview [--port N]]\n"
    "       kestro-pos --migrate FILE\n"
    "       kestro-pos --help | --version\n"
    "\n"
    "  (nothing)        open the Kestro POS window\n"
    "  --preview        serve the pages to a browser on this machine and print their address\n"
    "  --port N         the preview's port, 0 to 65535 (0, the default, picks a free one)\n"
    "  --migrate FILE   bring a database file up to the current schema and print its version\n"
    "  --help           print this text\n"
    "  --version        print the version of Kestro POS\n";

HostArguments parse_host_arguments(const std::vector<std::string>& args) {
  HostArguments out;
  bool port_given = false;
  int modes = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--preview") {
      out.preview = true;
      ++modes;
    } else if (a == "--port") {
      if (i + 1 >= args.size()) throw UsageError("--port needs a port number from 0 to 65535.");
      // The value is consumed here, so the loop does not read it as an option.
      const std::string& v = args[++i];
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
      // The end check refuses "80x", from_chars itself refuses "-1", and "70000" fits unsigned but
      // fails the range test. Testing before the cast matters, as narrowing would turn 70000 into
      // 4464.
      if (ec != std::errc() || end != v.data() + v.size() || v.empty() || value > 65535) {
        throw UsageError("--port needs a port number from 0 to 65535.");
      }
      out.port = static_cast<unsigned short>(value);
      port_given = true;
    } else if (a == "--migrate") {
      if (i + 1 >= args.size()) throw UsageError("--migrate needs the database file to bring up to date.");
      out.migrate = args[++i];
      ++modes;
    } else if (a == "--help") {
      out.help = true;
    } else if (a == "--version") {
      out.version = true;
    } else if (a == "--tray") {
      // The practice edition's start at login; the window opens as usual.
    } else {
      throw UsageError("\"" + a + "\" is not an option of kestro-pos.");
    }
  }
  // Help and version skip the combination checks, so "--help --port 80" is accepted. An unknown
  // option has already thrown by now.
  if (out.help || out.version) return out;
  if (modes > 1) throw UsageError("--preview and --migrate cannot be used together.");
  // port_given is needed because an explicit "--port 0" leaves the same value as the default.
  if (port_given && !out.preview) throw UsageError("--port is used only with --preview.");
  return out;
}

bool has_tray_argument(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--tray") return true;
  }
  return false;
}

void show_main_window(Shell& shell) {
  if (Window* w = shell.window("main")) {
    w->show();
    w->unminimise();
    w->focus();
  }
}

void build_practice_tray(Shell& shell, const config::AppConfig& config) {
  // The pixels must fill the square exactly at four bytes each: a size of 32 needs 4096 bytes. A
  // mismatch stops start-up before the tray is given a wrong length.
  if (config.icon_size <= 0 || config.icon_rgba.size() != static_cast<std::size_t>(config.icon_size * config.icon_size * 4)) {
    throw std::runtime_error("no default window icon for the tray");
  }
  TraySpec spec;
  spec.id = "kestro-practice";
  spec.tooltip = "Kestro Practice: watching your deadlines";
  spec.icon_size = config.icon_size;
  // This is a view, not a copy, so the config's pixels must stay alive while the spec is used.
  spec.icon_rgba = config.icon_rgba;
  spec.menu = {{"open", "Open Kestro Practice", true}, {"quit", "Quit and stop reminders", true}};
  // With the menu off the left button, a left click is free to open the window through on_icon.
  spec.menu_on_left_click = false;
  spec.on_menu = [&shell](const std::string& id) {
    if (id == "open") {
      show_main_window(shell);
    } else if (id == "quit") {
      shell.exit(0);
    }
  };
  spec.on_icon = [&shell](const TrayEvent& e) {
    // Acting on the release alone opens the window once per click, not on the press as well.
    if (e.kind == TrayEventKind::click && e.button == TrayButton::left && e.state == ButtonState::up) {
      show_main_window(shell);
    }
  };
  shell.build_tray(std::move(spec));
}

void hide_on_close(Window& window) {
  window.on_close_requested([&window] {
    window.hide();
    return true;
  });
}

std::optional<platform::Autostart> setup_app(Shell& shell, const config::AppConfig& config,
                                             const platform::Folders& folders, const std::vector<std::string>& args,
                                             const std::filesystem::path& program) {
  if (config.identifier != config::kPracticeIdentifier) return std::nullopt;
  std::optional<platform::Autostart> autostart;
  try {
    // The login entry passes --tray, which has_tray_argument finds below on such a start and which
    // keeps the window hidden.
    autostart.emplace(folders.autostart_folder(), config.identifier, "Kestro Practice", program,
                      std::vector<std::string>{"--tray"});
  } catch (const platform::FolderError& e) {
    throw std::runtime_error(std::string("the start-at-login entry has no folder: ") + e.what());
  }
  build_practice_tray(shell, config);
  // The tray comes first: if building it throws, no window has been hidden or made to refuse
  // closing without a tray to restore it.
  if (Window* w = shell.window("main")) {
    hide_on_close(*w);
    if (has_tray_argument(args)) w->hide();
  }
  return autostart;
}

}  // namespace kestro::host
