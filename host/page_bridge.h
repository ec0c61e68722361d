// The page's side of the bridge: what a page may reach and how its calls are answered. Both
// transports (the window's script-message channel and the preview's HTTP) hand calls here, so
// a page behaves the same in both.
//
// A call is {"name": …, "args": {…}}. A name "store:<action>" goes to the application store's
// action handler; any other name goes to the dispatcher, but only for commands registered with
// page exposure: everything else (http_request, fdms_request, secret_unprotect, file_exists,
// email_send above all) is answered as not found. The answer is the text
// {"ok":true,"value":…} or {"ok":false,"error":"<sentence>"}.
//
// Store actions run one at a time, in call order, on a thread of their own: never the window's
// thread and never the command thread, so an action may itself wait for a host command.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/dispatcher.h"

namespace kestro::host {


inline constexpr std::string_view kStorePrefix = "store:";

class PageBridge {
 public:
  // Runs one store action: the answer, or an exception whose message is the sentence.
  using ActionHandler = std::function<nlohmann::json(const std::string& action, const nlohmann::json& args)>;
  // The same, answering the answer's JSON text, which the reply carries unchanged.
  using TextActionHandler = std::function<std::string(const std::string& action, const nlohmann::json& args)>;
  // The answer text for the page.
  using TextReply = std::function<void(std::string reply_json)>;

  explicit PageBridge(CommandDispatcher& dispatcher);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Where "store:<action>" calls go; without one they are answered as not found.
  void setActionHandler(ActionHandler handler);
  void setTextActionHandler(TextActionHandler handler);

  // One call as the page sends it (JSON text); answered exactly once through `reply`.
  void handle_call(std::string_view call_json, TextReply reply);
  void invoke(std::string_view name, const nlohmann::json& args, TextReply reply);

 private:
  CommandDispatcher& dispatcher_;
  std::mutex mutex_;
  TextActionHandler action_handler_;
  // Store actions run side by side: one waiting on the network (a fiscal registration, a
  // desk's answer) must not hold up the others. The store keeps its own state consistent.
  struct StorePool;
  std::unique_ptr<StorePool> store_pool_;
};

// What a page may send in one call: the text's size and how deep its values nest are checked
// before anything is built from it, so no call can exhaust the memory or the stack.
inline constexpr std::size_t kMaxCallBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxCallDepth = 64;
inline constexpr std::string_view kCallTooLarge =
    "The page sent a call too large or too deeply nested to read, so nothing was run.";
inline constexpr std::string_view kCallUnreadable = "The page sent a call that could not be read.";

// Reads a page's JSON text under those limits into `out`: answers "" or the refusal sentence
// (and `out` is then left as it was).
std::string parse_page_json(std::string_view text, nlohmann::json& out);

// {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string page_reply_text(bool ok, const nlohmann::json& answer);
// The same around an answer already written as JSON text.
std::string page_reply_around(bool ok, std::string_view answer_text);

}  // namespace kestro::host
