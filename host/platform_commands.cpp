// The small platform commands: saving a file for the user, testing for a file, opening a
// WhatsApp chat or a receipt's verification link, and the Android-only kiosk and permission
// commands with their fixed answers.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "host/command_registry.h"
#include "host/host_app.h"
#include "host/save_file.h"
#include "base/text.h"
#include "base/utf8.h"
#include "host/http/ascii_text.h"
#include "host/verification_link.h"
#include "host/whatsapp.h"

namespace kestro::host {

using nlohmann::json;

namespace {

// The json return type lets a command body write `return fail(...)` and still have the type its
// lambda needs; nothing is ever returned, and the sentence travels as the exception's text.
json fail(const char* sentence) { throw std::runtime_error(sentence); }

// An entry whose metadata can be read (a folder counts, a broken link does not).
bool file_exists(const std::string& path) {
  // A blank path answers false without asking the system. Trimming serves this test alone: stat
  // gets the path as given, spaces included.
  if (base::trimmed(path).empty()) return false;
  struct stat st {};
  // Any stat failure reads as false, so a file behind a folder this user may not search counts as
  // absent.
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Adds the commands to the registry under the names the page calls them by. A key read in a body
// must be spelled as in that command's args, since at() throws for a key that is not there.
void register_platform_commands(CommandRegistry& r) {
  r.add({.name = "save_file",
         .runs = Runs::main,
         .args = {{.key = "fileName", .type = ArgType::text},
                  {.key = "base64Content", .type = ArgType::text},
                  {.key = "mimeType", .type = ArgType::text}},
         .body = [](HostApp& app, const json& a) {
           const auto saved = save_file(app.folders, a.at("fileName").get<std::string>(),
                                        a.at("base64Content").get<std::string>());
           return json{{"path", saved.path}, {"location", saved.location}};
         }});
  r.add({.name = "file_exists",
         .runs = Runs::main,
         .args = {{.key = "path", .type = ArgType::text}},
         .body = [](HostApp&, const json& a) { return json(file_exists(a.at("path").get<std::string>())); }});
  r.add({.name = "open_whatsapp",
         .runs = Runs::main,
         .args = {{.key = "url", .type = ArgType::text}},
         .body = [](HostApp& app, const json& a) {
           // Success is answered with null, so a failure can reach the caller only as an
           // exception.
           open_whatsapp(a.at("url").get<std::string>(), app.url_handler);
           return json(nullptr);
         }});
  r.add({.name = "open_verification_link",
         .runs = Runs::main,
         .args = {{.key = "url", .type = ArgType::text}},
         .body = [](HostApp& app, const json& a) {
           open_verification_link(a.at("url").get<std::string>(), app.url_handler);
           return json(nullptr);
         }});

  // The window's own dialog for opening a file, so the page learns a path and never the file's
  // contents. The preview has no dialog to show: its answer says so and the page asks for a path.
  r.add({.name = "choose_open_file",
         .runs = Runs::task,
         .args = {{.key = "title", .type = ArgType::text},
                  {.key = "filterName", .type = ArgType::text},
                  {.key = "patterns", .type = ArgType::list}},
         .body = [](HostApp& app, const json& a) {
           // Without a dialog, available is false. A null path together with available true means
           // something else: the dialog was there but gave no path.
           if (!app.choose_file) return json{{"available", false}, {"path", nullptr}};
           // Both limits are checked before the dialog opens: 16 patterns pass and 17 are refused.
           if (a.at("patterns").size() > 16) {
             throw std::runtime_error(invalid_args_text("patterns", "choose_open_file", "at most 16 patterns"));
           }
           std::vector<std::string> patterns;
           for (const auto& p : a.at("patterns")) {
             // The type test must come first, because get_ref throws its own error on a value that
             // is not a string. The length is in bytes, so 40 two-byte letters count as 80 and are
             // refused.
             if (!p.is_string() || p.get_ref<const std::string&>().size() > 64) {
               throw std::runtime_error(invalid_args_text("patterns", "choose_open_file", "each pattern must be a short text"));
             }
             patterns.push_back(p.get<std::string>());
           }
           // The patterns go in as plain strings in the order the page sent them. The result is
           // tested before it is read, and an empty one becomes JSON null.
           const auto path = app.choose_file(a.at("title").get<std::string>(), a.at("filterName").get<std::string>(), patterns);
           return json{{"available", true}, {"path", path ? json(*path) : json(nullptr)}};
         },
         .exposure = Exposure::page});
  r.add({.name = "kiosk_start", .runs = Runs::main, .args = {}, .body = [](HostApp&, const json&) {
           return fail("Kiosk mode is an Android feature. On this computer it is set up in the operating system itself.");
         }});
  // The refusal is the same whether enabled is true or false.
  r.add({.name = "kiosk_protect",
         .runs = Runs::main,
         .args = {{.key = "enabled", .type = ArgType::boolean}},
         .body = [](HostApp&, const json&) { return fail("Only an Android tablet can be protected this way."); }});
  r.add({.name = "kiosk_set_home",
         .runs = Runs::main,
         .args = {{.key = "enabled", .type = ArgType::boolean}},
         .body = [](HostApp&, const json&) {
           return fail("Only an Android tablet can be given a home screen this way.");
         }});
  // Unlike kiosk_start these do not fail: the page gets the text "unsupported" as an ordinary
  // answer. The names are string literals, so they outlive the loop.
  for (const char* name : {"kiosk_stop", "kiosk_status", "kiosk_release"}) {
    r.add({.name = name, .runs = Runs::main, .args = {}, .body = [](HostApp&, const json&) { return json("unsupported"); }});
  }
  // The answer is a fixed true; nothing is looked up.
  for (const char* name : {"printer_permission_granted", "storage_permission_granted"}) {
    r.add({.name = name, .runs = Runs::main, .args = {}, .body = [](HostApp&, const json&) { return json(true); }});
  }
  // No dialog is shown and nothing changes, as the matching granted commands already answer true.
  for (const char* name : {"request_printer_permission", "request_storage_permission"}) {
    r.add({.name = name, .runs = Runs::main, .args = {}, .body = [](HostApp&, const json&) { return json(nullptr); }});
  }
}

}  // namespace kestro::host
