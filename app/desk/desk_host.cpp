/*
 * Holds the process's one link to the host and turns each method into a single host command with
 * JSON arguments. The link has to be provided before a handle is asked for. A handle shares
 * ownership of the link it was made with, so providing another link later does not change existing
 * handles. Nothing is caught here: an exception from the host reaches the caller.
 */
#include "app/desk/desk_host.h"

#include <mutex>

#include <nlohmann/json.hpp>

namespace kestro::desk {

using nlohmann::json;

namespace {

// Guards only the pointer below; host commands run without it.
std::mutex linkMutex;
std::shared_ptr<const DeskHostLink> providedLink;

json entries(const std::vector<DeskEntry>& desks) {
  json out = json::array();
  for (const auto& d : desks) out.push_back({{"id", d.id}, {"tokenHash", d.tokenHash}});
  return out;
}

}  // namespace

void provideDeskHostLink(std::shared_ptr<const DeskHostLink> link) {
  std::lock_guard lock(linkMutex);
  providedLink = std::move(link);
}

std::shared_ptr<const DeskHostLink> deskHostLink() {
  std::lock_guard lock(linkMutex);
  return providedLink;
}

std::shared_ptr<DeskServiceHost> deskServiceHost() {
  auto link = deskHostLink();
  // Methods use `link_->host` without a test, so no handle is made here for a link that lacks a
  // host.
  if (!link || !link->host) return nullptr;
  return std::make_shared<DeskServiceHost>(std::move(link));
}

json DeskServiceHost::start(std::int64_t port, const std::vector<DeskEntry>& desks) const {
  return link_->host->command("desk_service_start", {{"port", port}, {"desks", entries(desks)}});
}

json DeskServiceHost::stop() const { return link_->host->command("desk_service_stop", json::object()); }

json DeskServiceHost::status() const { return link_->host->command("desk_service_status", json::object()); }

void DeskServiceHost::setDesks(const std::vector<DeskEntry>& desks) const {
  link_->host->command("desk_service_set_desks", {{"desks", entries(desks)}});
}

std::string DeskServiceHost::beginPairing() const {
  const json code = link_->host->command("desk_pairing_begin", json::object());
  // An answer that is not text becomes an empty string, not an exception.
  return code.is_string() ? code.get<std::string>() : std::string();
}

void DeskServiceHost::cancelPairing() const { link_->host->command("desk_pairing_cancel", json::object()); }

void DeskServiceHost::reply(const json& callId, bool ok, const std::string& body) const {
  link_->host->command("desk_service_reply", {{"callId", callId}, {"ok", ok}, {"body", body}});
}

std::function<void()> DeskServiceHost::onRequest(DeskEventHandler handler) const {
  // Without a listener the caller still gets a function to stop listening, one that does nothing,
  // so it can be called without a test.
  if (!link_->listen) return [] {};
  return link_->listen(DESK_REQUEST_EVENT, std::move(handler));
}

std::function<void()> DeskServiceHost::onPaired(DeskEventHandler handler) const {
  if (!link_->listen) return [] {};
  return link_->listen(DESK_PAIRED_EVENT, std::move(handler));
}

}  // namespace kestro::desk
