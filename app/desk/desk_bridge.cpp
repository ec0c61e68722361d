/*
 * Joins the host's events to the counter's store and keeps the one live connection between them.
 * attach registers two callbacks on the host: requests go through readEnvelope and fromWire to the
 * service's handle, pairings are written to the store, and both are answered with host.reply under
 * the event's callId. The connection lives in `attached`, guarded by attachmentMutex. Turning on
 * attaches first, then starts the host and saves the choice last; turning off stops the host,
 * detaches and then saves.
 */
#include "app/desk/desk_bridge.h"

#include <iostream>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/data/core_repository.h"
#include "app/data/number_text.h"
#include "app/desk/desk_wire.h"
#include "app/state/audit.h"
#include "app/state/store.h"
#include "base/clock.h"
#include "base/text.h"

namespace kestro::desk {

using nlohmann::json;

namespace {

constexpr std::size_t DESK_NAME_LIMIT = 60;

// A default-made Attachment means detached. The two functions end the host's callbacks and may be
// empty.
struct Attachment {
  std::shared_ptr<DeskServiceHost> host;
  std::shared_ptr<DeskBridgeService> service;
  std::function<void()> stopRequests;
  std::function<void()> stopPairings;
};

// Not recursive: detachLocked and attach call the host and the service while holding it, so
// nothing they call may come back into attachedDeskService or detachDeskBridge on the same thread.
std::mutex attachmentMutex;
Attachment attached;

// The caller holds attachmentMutex. The callbacks are ended before the service is closed, so that
// requests stop coming first. Resetting to an empty Attachment makes a second call do nothing.
void detachLocked(Attachment& a) {
  if (a.stopRequests) a.stopRequests();
  if (a.stopPairings) a.stopPairings();
  if (a.service) a.service->close();
  a = Attachment{};
}

// One snapshot of the state with the id of its business, so that the steps of an operation work on
// the same one. repos() uses ctx unchecked; openBusiness makes an Open only after testing it.
struct Open {
  std::shared_ptr<const state::StoreState> state;
  std::string businessId;
  data::CoreRepository repos() const { return data::CoreRepository(state->ctx->db()); }
};

std::optional<Open> openBusiness(state::Store& store) {
  auto st = store.state();
  if (!st->ctx || !st->loaded().business) return std::nullopt;
  // Copied before st is moved into the result, since st is null after the move.
  const std::string id = st->loaded().business->id;
  return Open{std::move(st), id};
}

Open requireOpen(state::Store& store) {
  auto open = openBusiness(store);
  if (!open) throw std::runtime_error(std::string(STILL_STARTING));
  return *open;
}

std::vector<DeskEntry> allowedDesks(const Open& open) {
  std::vector<DeskEntry> out;
  for (const auto& d : open.repos().listPairedDesks(open.businessId)) {
    // Removed desks stay in the table with their removal time, so they are left out here; this
    // list is what the host is given as the desks it may admit.
    if (!d.removedAt) out.push_back({d.id, d.tokenHash});
  }
  return out;
}

void audit(const Open& open, state::Store& store, const std::string& entity, const std::string& entityId,
           const std::string& detail) {
  state::LegacyAuditEntry entry;
  entry.action = "config_change";
  entry.entity = entity;
  if (!entityId.empty()) entry.entityId = entityId;
  entry.detail = detail;
  const auto& who = open.state->currentStaff;
  state::writeLegacyAudit(open.state->ctx, open.businessId, who ? std::optional<std::string>(who->id) : std::nullopt,
                          entry, store.clock());
}

// Cut to at most `limit` characters, never inside one.
std::string cutCharacters(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others are counted. With
    // limit 2, "née" is cut at index 3, where the third character starts, which keeps both bytes
    // of the "é".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

// Stands in for host->status() when there is no host, so that the view has these fields then too.
json offStatus() {
  return {{"running", false}, {"port", nullptr}, {"fingerprint", nullptr}, {"pairingOpen", false},
          {"addresses", json::array()}, {"awakeProblem", nullptr}};
}

// Keeps the attached service when `host` is the handle it was attached through; otherwise
// starts a new one listening through `host`.
void attach(state::Store& store, const std::shared_ptr<DeskServiceHost>& host) {
  std::lock_guard lock(attachmentMutex);
  if (attached.host == host && attached.service) return;
  detachLocked(attached);
  auto service = std::make_shared<DeskBridgeService>(store);
  Attachment next;
  next.host = host;
  next.service = service;
  // The host holds the callbacks, so strong pointers in them would keep the host and the service
  // alive through each other. Locking both keeps them alive for the length of one request, and an
  // event that comes after either is gone is dropped.
  std::weak_ptr<DeskBridgeService> weak = service;
  std::weak_ptr<DeskServiceHost> weakHost = host;
  next.stopRequests = host->onRequest([weak, weakHost](const json& event) {
    auto s = weak.lock();
    auto h = weakHost.lock();
    if (s && h) answerRequest(*s, *h, event);
  });
  // A plain pointer that keeps nothing alive, which is why the bridge must be detached before the
  // store is destroyed.
  state::Store* counter = &store;
  next.stopPairings = host->onPaired([counter, weakHost](const json& event) {
    if (auto h = weakHost.lock()) recordPairing(*counter, *h, event);
  });
  attached = std::move(next);
}

// Thrown from the reader's callback at the first value nested too deep, before the document
// is built any further.
struct TooDeep {};

// Reads a desk's envelope under the limits a page's call is held to, its size first and then
// how deep it nests, before anything is built from it: the refusal sentence, or none with
// `out` filled in.
std::optional<std::string> readEnvelope(const std::string& text, json& out) {
  if (text.size() > DESK_CALL_BYTES) return std::string(DESK_REQUEST_TOO_LARGE);
  try {
    json parsed = json::parse(
        text,
        [](int depth, json::parse_event_t event, json&) {
          // `depth` counts the containers around the one that starts here.
          if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
              depth >= DESK_CALL_DEPTH) {
            // The outermost container starts at depth 0, so the 64th level starts at 63 and
            // passes, and the 65th, at 64, is refused.
            throw TooDeep{};
          }
          return true;
        },
        false);
    // With the parser's exceptions turned off, bad JSON comes back as a discarded value. The log
    // gets its size, not its content.
    if (parsed.is_discarded()) {
      std::cerr << "A desk sent a request that is not JSON (" << text.size() << " bytes).\n";
      return std::string(DESK_REQUEST_UNREADABLE);
    }
    out = std::move(parsed);
    return std::nullopt;
  } catch (const TooDeep&) {
    return std::string(DESK_REQUEST_TOO_LARGE);
  }
}

}  // namespace

void answerRequest(DeskBridgeService& service, const DeskServiceHost& host, const json& event) {
  const json callId = event.value("callId", json(nullptr));
  std::string answer;
  try {
    const std::string deskId = event.value("deskId", std::string());
    json body;
    const auto refused = readEnvelope(event.value("body", std::string()), body);
    // For a body that is not an object both are end(). A refused envelope leaves body null, so
    // `refused` has to be tested first, or it would be reported as lacking its key and name.
    const auto requestId = body.is_object() ? body.find("requestId") : body.end();
    const auto op = body.is_object() ? body.find("op") : body.end();
    if (refused) {
      answer = json{{"ok", false}, {"code", "failed"}, {"error", *refused}}.dump();
    } else if (!body.is_object() || requestId == body.end() || !requestId->is_string() || op == body.end() ||
        !op->is_string()) {
      answer = json{{"ok", false}, {"code", "unknown"}, {"error", std::string(NEEDS_KEY_AND_NAME)}}.dump();
    } else {
      json args = json::array();
      if (const auto given = body.find("args"); given != body.end()) {
        // Arguments that are missing, or not an array once decoded, count as an empty list.
        json decoded = fromWire(*given);
        if (decoded.is_array()) args = std::move(decoded);
      }
      DeskServiceRequest request;
      request.deskId = deskId;
      request.requestId = requestId->get<std::string>();
      if (const auto s = body.find("session"); s != body.end() && s->is_string()) request.session = s->get<std::string>();
      request.op = op->get<std::string>();
      answer = service.handle(request, args);
    }
  } catch (const std::exception& e) {
    // The reader's own words mean nothing to the person at the desk; they go to the log.
    std::cerr << "A desk's request could not be answered: " << e.what() << '\n';
    answer = json{{"ok", false}, {"code", "failed"}, {"error", std::string(DESK_REQUEST_UNREADABLE)}}.dump();
  }
  try {
    // The true says that the counter has an answer; a refusal is told by the "ok" inside it. The
    // separate try keeps a failed reply from throwing into the host's callback.
    host.reply(callId, true, answer);
  } catch (const std::exception& e) {
    std::cerr << "A desk's answer could not be handed back: " << e.what() << '\n';
  }
}

void recordPairing(state::Store& store, const DeskServiceHost& host, const json& event) {
  const json callId = event.value("callId", json(nullptr));
  bool ok = true;
  std::string failure;
  try {
    const Open open = requireOpen(store);
    // Trimmed before it is cut, so outer spaces do not use up the 60 characters.
    std::string name = cutCharacters(base::trimmed(event.value("name", std::string())), DESK_NAME_LIMIT);
    if (name.empty()) name = "Desk";
    data::PairedDesk desk;
    // at() throws when the id is missing, as it does for the token hash below, and the pairing is
    // then refused with that error's text. A missing name only becomes "Desk".
    desk.id = event.at("id").get<std::string>();
    desk.businessId = open.businessId;
    desk.name = name;
    desk.tokenHash = event.at("tokenHash").get<std::string>();
    desk.pairedAt = base::toIsoInstant(store.clock().now());
    // Stored before the reply, so a desk is told that it is paired only once its row exists.
    open.repos().insertPairedDesk(desk);
    audit(open, store, "desk", desk.id, "Paired a desk: " + name);
  } catch (const std::exception& e) {
    ok = false;
    failure = e.what();
  }
  try {
    host.reply(callId, ok, ok ? std::string() : failure);
  } catch (const std::exception& e) {
    std::cerr << "A pairing's answer could not be handed back: " << e.what() << '\n';
  }
}

json deskServiceView(state::Store& store, const DeskServiceHost* host) {
  json view = host ? host->status() : offStatus();
  view["available"] = host != nullptr;
  // `enabled` is the saved choice and `running` comes from the host, so the two can differ, as
  // when the service was left on but has not been started. Without an open business it stays false
  // and the list of desks empty.
  view["enabled"] = false;
  view["desks"] = json::array();
  if (auto open = openBusiness(store)) {
    view["enabled"] = open->repos().deskServiceConfig(open->businessId).enabled;
    // Removed desks are listed too, told apart by removedAt.
    for (const auto& d : open->repos().listPairedDesks(open->businessId)) {
      view["desks"].push_back({{"id", d.id},
                               {"businessId", d.businessId},
                               {"name", d.name},
                               {"pairedAt", d.pairedAt},
                               {"removedAt", d.removedAt ? json(*d.removedAt) : json(nullptr)},
                               {"lastSeenAt", d.lastSeenAt ? json(*d.lastSeenAt) : json(nullptr)}});
    }
  }
  return view;
}

json turnDeskServiceOn(state::Store& store, std::shared_ptr<DeskServiceHost> host) {
  if (store.state()->isDesk()) throw std::runtime_error(std::string(ONLY_THE_COUNTER));
  const Open open = requireOpen(store);
  const data::DeskServiceConfig config = open.repos().deskServiceConfig(open.businessId);
  // Attached before the start, so that the callbacks are in place when the first desk calls. The
  // host is used unchecked from here on and must not be null.
  attach(store, host);
  try {
    host->start(config.port, allowedDesks(open));
  } catch (...) {
    // A service that cannot listen answers nobody: nothing stays attached to it.
    detachDeskBridge();
    throw;
  }
  // Saved only after the host has started, so a failed start leaves the stored choice as it was.
  open.repos().saveDeskServiceConfig(open.businessId, {true, config.port}, base::toIsoInstant(store.clock().now()));
  return deskServiceView(store, host.get());
}

json turnDeskServiceOff(state::Store& store, const DeskServiceHost& host) {
  host.stop();
  detachDeskBridge();
  // The host is stopped even when no business is open; then only the saving is skipped. The port
  // is kept for the next turning on.
  if (auto open = openBusiness(store)) {
    const data::DeskServiceConfig config = open->repos().deskServiceConfig(open->businessId);
    open->repos().saveDeskServiceConfig(open->businessId, {false, config.port},
                                        base::toIsoInstant(store.clock().now()));
  }
  return deskServiceView(store, &host);
}

void resumeDeskService(state::Store& store, std::shared_ptr<DeskServiceHost> host) {
  if (!host || store.state()->isDesk()) return;
  auto open = openBusiness(store);
  if (!open) return;
  // A host that cannot start makes this throw, while the cases above return quietly.
  if (open->repos().deskServiceConfig(open->businessId).enabled) turnDeskServiceOn(store, std::move(host));
}

void removeDesk(state::Store& store, const DeskServiceHost* host, const std::string& deskId) {
  const Open open = requireOpen(store);
  // A desk removed earlier keeps its first removal time, and the steps below run again all the
  // same.
  if (auto desk = open.repos().pairedDesk(deskId); desk && !desk->removedAt) {
    open.repos().removePairedDesk(deskId, base::toIsoInstant(store.clock().now()));
  }
  // The shared pointer keeps the service alive during the call without holding the mutex.
  if (auto service = attachedDeskService()) service->forgetDesk(deskId);
  // Read anew after the removal was stored, so the list no longer holds this desk.
  if (host) host->setDesks(allowedDesks(open));
  audit(open, store, "desk", deskId, "Removed a desk");
}

void detachDeskBridge() {
  std::lock_guard lock(attachmentMutex);
  detachLocked(attached);
}

std::shared_ptr<DeskBridgeService> attachedDeskService() {
  std::lock_guard lock(attachmentMutex);
  // Copied under the lock, so the caller's service outlives a detach, though it is closed by then.
  return attached.service;
}

}  // namespace kestro::desk
