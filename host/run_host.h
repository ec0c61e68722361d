// The process entry's one call: builds the host and runs it until the process is to end.
//
//   kestro-pos                  the desktop window
//   kestro-pos --preview [--port N]
//                               the browser preview on 127.0.0.1 (0 picks a free port); prints
//                               http://127.0.0.1:PORT/?token=… and serves until interrupted
//
// Answers the exit code: 0 for a normal end, the code of a requested exit, 101 when start-up
// fails (after one line on stderr), 2 for a malformed command line.
#pragma once

#include <functional>

namespace kestro::host {

class CommandDispatcher;
class CommandRegistry;
class PageBridge;
struct HostApp;

// What the rest of the program adds to the host before it starts answering.
struct HostExtensions {
  // Further command groups (the desk link, the relay, …).
  std::function<void(CommandRegistry&)> add_commands;
  // Wiring that needs the running host, such as the application store's action handler
  // (PageBridge::setActionHandler). Called once, before the window or preview opens.
  std::function<void(HostApp&, CommandDispatcher&, PageBridge&)> attach;
};

int run_host(int argc, char** argv, const HostExtensions& extensions = {});

}  // namespace kestro::host
