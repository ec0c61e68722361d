// The desktop web-view shell behind a small interface: one window holding the web view, a
// tray, and the event loop. The Linux shell is GTK 3 with WebKitGTK; another platform's shell
// sits behind the same interface. Every call here is made on the shell's own (window) thread;
// requests to show, hide or focus never fail the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::host {

class Window {
 public:
  virtual ~Window() = default;
  virtual void show() = 0;
  virtual void unminimise() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
  // Called on a request to close the window; answering true refuses the close.
  virtual void on_close_requested(std::function<bool()> handler) = 0;
};

enum class TrayButton { left, right, middle, other };
enum class TrayEventKind { click, double_click, enter, move, leave };
enum class ButtonState { down, up };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::click;
  TrayButton button = TrayButton::left;
  ButtonState state = ButtonState::up;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  int icon_size = 0;
  std::span<const std::uint8_t> icon_rgba;  // icon_size × icon_size RGBA
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayEvent&)> on_icon;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // The window with this label, or null.
  virtual Window* window(std::string_view label) = 0;
  // Throws std::runtime_error when the tray cannot be built.
  virtual void build_tray(TraySpec spec) = 0;
  // Ends the event loop; `run` then answers `code`.
  virtual void exit(int code) = 0;
  // Shows the native dialog for opening one file matching `patterns` ("*.json") and answers its
  // path, or nothing when cancelled. Unlike the rest, called from any thread but the window's:
  // it waits there while the dialog runs on the window thread.
  virtual std::optional<std::string> choose_open_file(const std::string& title, const std::string& filter_name,
                                                      const std::vector<std::string>& patterns) = 0;
  virtual int run() = 0;
};

}  // namespace kestro::host
