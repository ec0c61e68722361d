/*
 * Wraps one desk action in a JSON envelope, sends it through the transport and turns what comes
 * back into a decoded value or a thrown error. A failed send is sorted out first, then the status
 * number, then the `ok` and `code` members of the body. The session id is the state that calls
 * share: an ok login stores it and later envelopes carry it until logout, `endSession` or an
 * answer that voids it. The mutex is not held while the counter is awaited, so calls can overlap.
 */
#include "app/desk/desk_client.h"

#include "app/data/ids.h"
#include "app/desk/desk_wire.h"
#include "app/state/operation_rules.h"

namespace kestro::desk {

using nlohmann::json;

state::DeskProblem deskProblemOf(const std::string& kind) {
  if (kind == "unreachable") return {"unreachable", UNREACHABLE_MESSAGE};
  if (kind == "removed") return {"removed", REMOVED_MESSAGE};
  return {"unpaired", UNPAIRED_MESSAGE};
}

std::shared_ptr<DeskTransport> deskHostBridge(std::shared_ptr<port::HostPort> host) {
  if (!host) return nullptr;
  // Each function holds its own reference to the host, so the host lives as long as the transport
  // or a copy of one of its functions.
  auto t = std::make_shared<DeskTransport>();
  t->pairing = [host] { return host->command("desk_pairing", json::object()); };
  t->lookForCounters = [host] { return host->command("desk_look_for_counters", json::object()); };
  t->pair = [host](const std::string& address, const std::string& code, const std::string& name) {
    return host->command("desk_pair", {{"address", address}, {"code", code}, {"name", name}});
  };
  t->forget = [host] { host->command("desk_forget_pairing", json::object()); };
  t->send = [host](const std::string& body) { return host->command("desk_send", {{"body", body}}); };
  return t;
}

DeskClient::DeskClient(std::shared_ptr<DeskTransport> transport, DeskClientOptions options)
    : transport_(std::move(transport)), options_(std::move(options)) {
  // Filled in once here, so `call` can use it without a test.
  if (!options_.newRequestId) options_.newRequestId = [] { return data::newId(); };
}

bool DeskClient::loggedIn() const {
  std::lock_guard lock(mutex_);
  return session_.has_value();
}

void DeskClient::endSession() {
  std::lock_guard lock(mutex_);
  session_.reset();
}

json DeskClient::call(const std::string& op, const json& args) {
  // The envelope is complete before the first wait, so a session ended just after the call
  // begins still travels with it.
  json envelope;
  {
    std::lock_guard lock(mutex_);
    // The id function runs with the mutex held, so it must not call back into this client.
    // Arguments that are not an array are wrapped as one: {"a":1} travels as [{"a":1}].
    envelope = {{"requestId", options_.newRequestId()},
                {"session", session_ ? json(*session_) : json(nullptr)},
                {"op", op},
                {"args", toWire(args.is_array() ? args : json::array({args}))}};
  }
  json sent;
  try {
    // Thrown inside the try so that a missing transport takes the same path as a failed send.
    if (!transport_ || !transport_->send) throw std::runtime_error("no transport");
    sent = transport_->send(envelope.dump());
  } catch (const std::exception&) {
    // A pairing that is gone or cannot be read is no unreachable counter: the desk has to be
    // paired again, and says why.
    if (transport_ && transport_->pairing) {
      json held;
      try {
        held = transport_->pairing();
      } catch (const std::exception& e) {
        throw DeskProblemError(state::DeskProblem{"unpaired", e.what()});
      }
      if (!held.is_object()) throw DeskProblemError(deskProblemOf("unpaired"));
    }
    throw DeskProblemError(deskProblemOf("unreachable"));
  }
  // A missing or non-integer status becomes 0, which ends in the plain error below.
  const int status = sent.is_object() && sent.value("status", json()).is_number_integer() ? sent["status"].get<int>() : 0;
  json body;
  bool readable = false;
  if (sent.is_object() && sent.value("body", json()).is_string()) {
    try {
      body = json::parse(sent["body"].get<std::string>());
      readable = true;
    } catch (const json::exception&) {
    }
  }
  const std::string errorText = readable && body.is_object() && body.value("error", json()).is_string()
                                    ? body["error"].get<std::string>()
                                    : "The counter answered " + std::to_string(status) + " and said nothing more.";
  // These two statuses are tested before the body's readability, so they count even when the body
  // is empty or no JSON.
  if (status == 401) throw DeskProblemError(deskProblemOf("removed"));
  if (status == 409) throw DeskProblemError(state::DeskProblem{"version", errorText});
  if (status != 200 || !readable || !body.is_object()) throw std::runtime_error(errorText);

  if (body.value("ok", false) == true) {
    if (body.contains("mark") && body["mark"].is_number() && options_.onMark) {
      // Called before the lock is taken, so the callback may use this client.
      options_.onMark(body["mark"].get<std::int64_t>());
    }
    {
      std::lock_guard lock(mutex_);
      if (op == "login" && body.value("session", json()).is_string()) session_ = body["session"].get<std::string>();
      if (op == "logout") session_.reset();
    }
    return fromWire(body.value("value", json(nullptr)));
  }
  const std::string code = body.value("code", json()).is_string() ? body["code"].get<std::string>() : "";
  const std::string message = body.value("error", json()).is_string() ? body["error"].get<std::string>() : errorText;
  if (code == "unpaired") {
    endSession();
    throw DeskProblemError(deskProblemOf("removed"));
  }
  if (code == "login") {
    // For a login attempt this code is a plain error and the session stays as it was; for another
    // operation the session is dropped.
    if (op == "login") throw std::runtime_error(message);
    endSession();
    throw DeskLoginNeeded(message);
  }
  if (code == "refused") throw state::NotAllowedHere(op, message);
  throw std::runtime_error(message);
}

}  // namespace kestro::desk
