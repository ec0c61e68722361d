// The configuration compiled into the program: who it is, the one window it opens and its
// icon. Nothing here is read from a file at run time; `compiled_config()` answers the same
// object for the whole run and may be read from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestro::config {

inline constexpr std::string_view kPosIdentifier = "com.kestrolabs.pos";
inline constexpr std::string_view kPracticeIdentifier = "com.kestrolabs.practice";

// The two editions one source serves, chosen by the application identifier.
enum class Edition { pos, practice };

// Any identifier but the practice edition's exact one is the point-of-sale edition.
Edition edition_of(std::string_view identifier);

struct WindowConfig {
  std::string label;
  std::string content;  // the embedded asset the window opens
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string package_description;
  WindowConfig main_window;
  // The default window icon: `icon_size` × `icon_size` pixels, RGBA, row by row. Empty when a
  // build carries no icon (the practice edition then refuses to build its tray).
  int icon_size = 0;
  std::span<const std::uint8_t> icon_rgba;
};

const AppConfig& compiled_config();

Edition edition_of(const AppConfig& config);

// The database file the edition keeps in its data folder.
std::string database_file_name(const AppConfig& config);

}  // namespace kestro::config
