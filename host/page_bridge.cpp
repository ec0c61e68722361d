#include "host/page_bridge.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <string>

namespace kestro::host {

using nlohmann::json;

namespace {

// Thrown from the parser's callback to stop at the first value nested too deep, before the
// document is built any further.
struct TooDeep {};

}  // namespace

std::string parse_page_json(std::string_view text, json& out) {
  if (text.size() > kMaxCallBytes) return std::string(kCallTooLarge);
  try {
    json parsed = json::parse(
        text,
        [](int depth, json::parse_event_t event, json&) {
          // `depth` counts the containers around the one that starts here.
          if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
              depth >= static_cast<int>(kMaxCallDepth)) {
            throw TooDeep{};
          }
          return true;
        },
        false);
    if (parsed.is_discarded()) return std::string(kCallUnreadable);
    out = std::move(parsed);
    return "";
  } catch (const TooDeep&) {
    return std::string(kCallTooLarge);
  }
}

// Written around the answer's own text rather than wrapping a copy of it: a large answer (a
// contract's certificates, a year's report) would otherwise be copied whole once more only to
// be written out. The text is what dumping {"ok", "value"} or {"error", "ok"} gives.
std::string page_reply_text(bool ok, const json& answer) {
  return page_reply_around(ok, answer.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string page_reply_around(bool ok, std::string_view answer_text) {
  const std::string_view head = ok ? R"({"ok":true,"value":)" : R"({"error":)";
  const std::string_view tail = ok ? "}" : R"(,"ok":false})";
  std::string reply;
  reply.reserve(head.size() + answer_text.size() + tail.size());
  reply.append(head).append(answer_text).append(tail);
  return reply;
}

struct PageBridge::StorePool {
  static constexpr std::size_t THREADS = 4;
  asio::thread_pool pool{THREADS};
  // Actions already asked for still answer before the bridge goes.
  ~StorePool() { pool.join(); }
};

PageBridge::PageBridge(CommandDispatcher& dispatcher)
    : dispatcher_(dispatcher), store_pool_(std::make_unique<StorePool>()) {}

PageBridge::~PageBridge() = default;

void PageBridge::setActionHandler(ActionHandler handler) {
  setTextActionHandler([handler = std::move(handler)](const std::string& action, const json& args) {
    return handler(action, args).dump(-1, ' ', false, json::error_handler_t::replace);
  });
}

void PageBridge::setTextActionHandler(TextActionHandler handler) {
  std::lock_guard lock(mutex_);
  action_handler_ = std::move(handler);
}

void PageBridge::handle_call(std::string_view call_json, TextReply reply) {
  json call;
  if (const std::string refusal = parse_page_json(call_json, call); !refusal.empty()) {
    reply(page_reply_text(false, json(refusal)));
    return;
  }
  if (!call.is_object() || !call.contains("name") || !call["name"].is_string()) {
    reply(page_reply_text(false, json(std::string(kCallUnreadable))));
    return;
  }
  json args = call.contains("args") && !call["args"].is_null() ? call["args"] : json::object();
  invoke(call["name"].get<std::string>(), args, std::move(reply));
}

void PageBridge::invoke(std::string_view name, const json& args, TextReply reply) {
  if (name.starts_with(kStorePrefix)) {
    TextActionHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = action_handler_;
    }
    if (!handler) {
      reply(page_reply_text(false, json(not_found_text(name))));
      return;
    }
    asio::post(store_pool_->pool, [handler, action = std::string(name.substr(kStorePrefix.size())), args, reply] {
      std::string answer;
      try {
        answer = handler(action, args);
      } catch (const std::exception& e) {
        reply(page_reply_text(false, json(e.what())));
        return;
      } catch (...) {
        reply(page_reply_text(false, json("Kestro POS hit an unexpected problem.")));
        return;
      }
      reply(page_reply_around(true, answer));
    });
    return;
  }
  const Command* command = dispatcher_.registry().find(name);
  if (!command || command->exposure != Exposure::page || is_cpp_only_by_design(name)) {
    reply(page_reply_text(false, json(not_found_text(name))));
    return;
  }
  dispatcher_.dispatch_command(name, args, [reply](bool ok, const json& answer) { reply(page_reply_text(ok, answer)); });
}

}  // namespace kestro::host
