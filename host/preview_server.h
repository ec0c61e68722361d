// The browser preview: the pages and the page bridge over HTTP on 127.0.0.1 only.
//
// Every request must name the server's own address in Host. The pages themselves are served to
// anyone on this machine (they are the program's own files); every bridge call (POST
// /bridge/invoke with the token in X-Kestro-Token, and the event stream GET
// /bridge/events?token=…) must carry the random per-run token and, when the browser names an
// Origin, come from the preview's own origin. Anything else is refused with 403 before it
// reaches the bridge, decided on the head alone, before any body is read; a refusal for want of
// the token also carries a "hint" saying where the address is. Events reach the page as
// server-sent events. The connections are bounded as host/http/http_server.h says, and a call's
// body is at most the bridge's own limit (kMaxCallBytes).
//
// `run` serves on the calling thread until `stop` (callable from any thread); `start` serves on
// a thread of its own instead. The bridge, the event hub and the asset table must outlive the
// server.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "config/assets.h"

namespace kestro::host {

class EventHub;
class PageBridge;

class PreviewServer {
 public:
  struct Options {
    unsigned short port = 0;  // 0 picks a free port
    std::string token;        // empty: a fresh random token
    bool stop_on_signals = false;  // SIGINT and SIGTERM end `run`
  };

  // Binds at once; throws std::runtime_error with a sentence when the port cannot be had.
  PreviewServer(PageBridge& bridge, EventHub& events, std::span<const config::EmbeddedAsset> assets, Options options);
  ~PreviewServer();
  PreviewServer(const PreviewServer&) = delete;
  PreviewServer& operator=(const PreviewServer&) = delete;

  unsigned short port() const;
  const std::string& token() const;
  // http://127.0.0.1:PORT/?token=…
  std::string url() const;

  void run();
  void start();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes from the kernel, as 64 hex digits.
std::string random_token();

// The preview's token kept in the file "preview-token" (0600) of the data folder, made on the
// first start: the same for every run on these books, so a page left open carries on when the
// preview is started again. A fresh token for this run alone when the file cannot be written.
std::string kept_preview_token(const std::filesystem::path& folder);

}  // namespace kestro::host
