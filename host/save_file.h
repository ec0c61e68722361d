// `save_file`: writes bytes the page hands over into the user's Downloads folder under a name
// that is free there. The name can never leave that folder: only its last component is kept,
// colons, control characters and device names are refused, and the file is created with an
// exclusive open, so an existing file or link is never written through. The file is readable
// by its owner alone.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "host/platform/folders.h"

namespace kestro::host {

class CommandRegistry;

struct SavedFile {
  std::string path;      // the file written
  std::string location;  // the Downloads folder it was written into
};

// The name a save uses for `file_name`: its last component ("/" and "\" both separate),
// trimmed; "download" for nothing, "." or "..". Throws the refusal sentence for a name with a
// colon or a control character, or a device name.
std::string save_file_name(std::string_view file_name);

// The numbered form of a taken name: "report (2).csv", "notes (2)", ".env (2)".
std::string numbered_name(const std::string& name, int n);

SavedFile save_file(const platform::Folders& folders, std::string_view file_name, std::string_view base64_content);

// save_file, file_exists, open_whatsapp, the kiosk commands and the permission commands.
void register_platform_commands(CommandRegistry& registry);

}  // namespace kestro::host
