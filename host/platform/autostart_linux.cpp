#include "host/platform/autostart.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "base/durable_file.h"

namespace kestro::host::platform {

namespace fs = std::filesystem;

namespace {

// A desktop-entry Exec argument: double-quoted, with the reserved characters escaped, and "%"
// doubled so the launcher expands no field code.
std::string exec_quote(const std::string& arg) {
  std::string out = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      out += "\\\\";
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

Autostart::Autostart(fs::path folder, std::string identifier, std::string name, fs::path program,
                     std::vector<std::string> args)
    : folder_(std::move(folder)),
      identifier_(std::move(identifier)),
      name_(std::move(name)),
      program_(std::move(program)),
      args_(std::move(args)) {}

fs::path Autostart::entry_path() const { return folder_ / (identifier_ + ".desktop"); }

std::string Autostart::entry_text() const {
  std::string exec = exec_quote(program_.string());
  for (const auto& a : args_) exec += " " + exec_quote(a);
  return "[Desktop Entry]\nType=Application\nName=" + name_ + "\nExec=" + exec +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

void Autostart::enable() const {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) throw std::system_error(ec);
  // Whole on the disk before it takes the name, so the session never reads half an entry.
  base::writeFileDurably(entry_path(), entry_text(), {.mode = 0644});
}

void Autostart::disable() const {
  std::error_code ec;
  fs::remove(entry_path(), ec);
  if (ec) throw std::system_error(ec);
}

bool Autostart::is_enabled() const {
  std::error_code ec;
  return fs::is_regular_file(entry_path(), ec);
}

fs::path current_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

}  // namespace kestro::host::platform
