#include "app/desk/desk_service.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <stdexcept>
#include <tuple>

#include <nlohmann/json.hpp>

#include "app/data/core_repository.h"
#include "app/data/permissions.h"
#include "app/desk/desk_recorder.h"
#include "app/desk/desk_wire.h"
#include "app/shell/shell_view.h"
#include "app/state/catalogue.h"
#include "app/state/operation_rules.h"
#include "app/state/stock_read.h"
#include "app/state/store.h"
#include "app/state/view.h"
#include "app/sales/ui/till_sale.h"
#include "app/state/failure_sentence.h"
#include "base/clock.h"

namespace kestro::desk {

using nlohmann::json;

namespace {

// The six services screens may reach through `operations`.
constexpr std::array<std::string_view, 6> OPERATION_SERVICES = {
    "repos", "accounting", "fiscal", "ledgers", "bankRec", "payroll"};

constexpr std::array<std::string_view, 4> NOT_FOR_DESKS = {"init", "runSetup", "login", "logout"};
constexpr std::array<std::string_view, 9> DESK_CONTEXT_KEYS = {
    "business", "branch", "products", "allProducts", "categories", "inventory", "reorder", "fxRates", "customHsCodes"};
constexpr std::array<std::string_view, 9> DESK_TILL_FIELDS = {
    "id", "branch_id", "device_label", "platform", "fiscal_device_id", "fiscal_device_serial", "qr_url",
    "invoice_prefix", "fdms_base_url"};

// An operation a desk may not ask for, or a malformed one: answered with code "unknown".
class UnknownOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string refusal(std::string_view code, std::string_view error) {
  return json{{"ok", false}, {"code", std::string(code)}, {"error", std::string(error)}}.dump();
}

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("The counter could not make a session: its random generator failed.");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bool mayUseDesks(const data::Staff& person) { return person.role == "owner" || person.mayUseDesk; }

// Compared on every request of a session, so field by field rather than through their views.
bool samePerson(const data::Staff& a, const data::Staff& b) {
  const auto fields = [](const data::Staff& s) {
    return std::tie(s.id, s.businessId, s.name, s.pinHash, s.role, s.active, s.permissions, s.mayUseDesk);
  };
  return fields(a) == fields(b);
}

template <class T, class F>
json listOf(const std::vector<T>& items, F view) {
  json out = json::array();
  for (const auto& item : items) out.push_back(view(item));
  return out;
}

// Whether a retry of the operation could do its work twice: every action or method the trail
// records changes something; the rest only read.
bool changes(const state::Catalogue& catalogue, std::string_view op) {
  if (op.starts_with("action:")) {
    const auto* action = catalogue.action(op.substr(7));
    return action && action->entry.audit.recorded();
  }
  if (op.starts_with("operation:")) {
    const auto* service = catalogue.serviceMethod(op.substr(10));
    return service && service->entry.audit.recorded();
  }
  return false;
}

// The session's context read afresh from the file, told apart from the counter's context rather
// than from the session's last: where the file holds the same products and stock figures as the
// counter's, the session's context shares the counter's very list and the name of its figures,
// so that what the counter's screens worked out from those serves the desk's requests too,
// rather than every desk working a catalogue out again for itself.
void readContextAfterCounter(state::Store& session, const state::Store& counter) {
  const auto st = session.state();
  if (!st->ctx || !st->ctx->existing) return;
  // None before the counter has read its first context.
  const auto known = counter.state()->context;
  state::LoadedContext read =
      session.loadContext(st->ctx->db(), *st->ctx->existing, known ? &known->allProducts : nullptr);
  state::nameReadStock(read, known.get());
  auto loaded = std::make_shared<const state::LoadedContext>(std::move(read));
  session.setState([&](state::StoreState& s) { s.context = loaded; });
}

}  // namespace

std::string notForDesksText(std::string_view op) { return std::string(op) + " is not something a desk can ask for."; }

std::string markText(const state::LoadedContext& c) {
  json out = json::object();
  out["business"] = c.business ? state::businessView(*c.business) : json(nullptr);
  out["branch"] = c.branch ? state::branchView(*c.branch) : json(nullptr);
  out["allProducts"] = listOf(c.allProducts.items(), state::productView);
  out["categories"] = c.categories;
  out["fxRates"] = listOf(c.fxRates, state::fxRateView);
  out["customHsCodes"] = listOf(c.customHsCodes, [](const data::HsCodeEntry& h) {
    return json{{"code", h.code}, {"description", h.description}};
  });
  out["allStaff"] = listOf(c.allStaff, state::staffView);
  return out.dump();
}

struct DeskBridgeService::Session {
  std::string deskId;
  std::string staffId;
  std::shared_ptr<state::Store> store;
  std::int64_t lastUsed = 0;  // under the sessions' lock
};

DeskBridgeService::DeskBridgeService(state::Store& counter, DeskServiceOptions options)
    : counter_(counter), options_(std::move(options)) {
  if (!options_.newSecret) options_.newSecret = [] { return randomHex(32); };
  recorder_ = std::make_unique<DeskRecorder>(counter_, options_.recordLimits);
  markSnapshot_ = markText(counter_.state()->loaded());
  listener_ = counter_.subscribe(
      [this](const state::StoreState& next, const state::StoreState& previous) { counterChanged(next, previous); });
}

DeskBridgeService::~DeskBridgeService() { close(); }

void DeskBridgeService::close() {
  if (closed_.exchange(true)) return;
  counter_.unsubscribe(listener_);
  {
    std::lock_guard lock(sessionsMutex_);
    sessions_.clear();
  }
  recorder_->flush();
}

void DeskBridgeService::flush() { recorder_->flush(); }

std::int64_t DeskBridgeService::now() const { return options_.now ? options_.now() : counter_.clock().now(); }

std::size_t DeskBridgeService::sessionCount() const {
  std::lock_guard lock(sessionsMutex_);
  return sessions_.size();
}

void DeskBridgeService::forgetDesk(const std::string& deskId) {
  std::lock_guard lock(sessionsMutex_);
  std::erase_if(sessions_, [&](const auto& entry) { return entry.second->deskId == deskId; });
}

std::string DeskBridgeService::handle(const DeskServiceRequest& request, const json& args) {
  const std::string key = request.deskId + "|" + request.requestId;
  std::promise<std::string> promise;
  {
    std::unique_lock lock(inFlightMutex_);
    if (auto it = inFlight_.find(key); it != inFlight_.end()) {
      auto pending = it->second;
      lock.unlock();
      return pending.get();
    }
    inFlight_.emplace(key, promise.get_future().share());
  }
  std::string text;
  try {
    text = answer(request, args);
  } catch (const std::exception& e) {
    if (!state::isUserSentence(e)) std::cerr << "A desk's " << request.op << " failed: " << e.what() << '\n';
    text = refusal("failed", state::failureSentence(request.op, e));
  }
  {
    std::lock_guard lock(inFlightMutex_);
    inFlight_.erase(key);
  }
  promise.set_value(text);
  return text;
}

std::string DeskBridgeService::answer(const DeskServiceRequest& request, const json& args) {
  const auto st = counter_.state();
  if (st->isDesk()) return refusal("refused", ONLY_THE_COUNTER);
  if (!st->ctx || !st->loaded().business) return refusal("failed", STILL_STARTING);
  data::CoreRepository repos(st->ctx->db());

  const auto desk = repos.pairedDesk(request.deskId);
  if (!desk || desk->removedAt || desk->businessId != st->loaded().business->id) {
    forgetDesk(request.deskId);
    return refusal("unpaired", NOT_PAIRED_HERE);
  }
  const std::int64_t at = now();
  recorder_->seen(request.deskId, base::toIsoInstant(at));
  const auto ok = [this](json value) { return json{{"ok", true}, {"value", std::move(value)}, {"mark", mark()}}; };

  if (request.op == "people") {
    json people = json::array();
    for (const auto& person : st->loaded().staff) {
      if (person.active && mayUseDesks(person)) {
        people.push_back({{"id", person.id}, {"name", person.name}, {"role", person.role}});
      }
    }
    const json business = state::businessView(*st->loaded().business);
    return ok({{"business", {{"name", business.value("name", json(nullptr))},
                             {"trading_name", business.value("trading_name", json(nullptr))}}},
               {"people", people}})
        .dump();
  }
  if (request.op == "login") return login(request, args, at);
  if (request.op == "logout") {
    if (request.session) {
      std::lock_guard lock(sessionsMutex_);
      // Only the desk that holds a session can end it.
      if (auto it = sessions_.find(*request.session); it != sessions_.end() && it->second->deskId == request.deskId) {
        sessions_.erase(it);
      }
    }
    return ok(nullptr).dump();
  }

  const auto session = liveSession(request, at);
  if (!session) return refusal("login", LOG_IN_AGAIN);
  if (request.op == "mark") return ok(mark()).dump();

  if (auto waiting = recorder_->unwrittenAnswer(request.deskId, request.requestId)) return *waiting;
  if (auto stored = repos.deskRequest(request.deskId, request.requestId); stored && stored->responseJson) {
    return *stored->responseJson;
  }
  // Every answer below leaves a record. While the database refuses them and as many wait as
  // memory may hold, the work is refused instead, so no record is dropped and no change runs
  // whose retry could not find its first answer.
  if (recorder_->full()) return refusal("failed", RECORDS_BACKED_UP);

  std::string text;
  std::string outcome = "ok";
  try {
    bool markMoved = false;
    json value = toWire(run(*session, request.op, args, markMoved));
    text = ok(std::move(value)).dump();
  } catch (const state::NotAllowedHere& e) {
    text = refusal("refused", e.what());
    outcome = "refused";
  } catch (const UnknownOperation& e) {
    text = refusal("unknown", e.what());
    outcome = "refused";
  } catch (const std::exception& e) {
    // A desk shows the program's sentence; the database's or a parser's own text stays here.
    if (!state::isUserSentence(e)) std::cerr << "A desk's " << request.op << " failed: " << e.what() << '\n';
    text = refusal("failed", state::failureSentence(request.op, e));
    outcome = "failed";
  }

  // A changing operation's answer is kept whatever its length, so a retry never runs it twice;
  // only long answers of reads go unkept, and their retry reads again.
  const bool changing = changes(counter_.catalogue(), request.op);
  const bool keep = text.size() <= DESK_ANSWER_KEEP_LIMIT || changing;
  data::DeskRequestRecord record{request.deskId, request.requestId, session->staffId, request.op,
                                 base::toIsoInstant(at), outcome, keep ? data::OptText(text) : std::nullopt};
  if (changing) {
    // Not written means kept in memory and written later: the answer stands either way.
    recorder_->keep(std::move(record), at);
  } else {
    recorder_->later(std::move(record), at);
  }
  return text;
}

std::string DeskBridgeService::login(const DeskServiceRequest& request, const json& args, std::int64_t at) {
  if (args.size() < 2 || !args[0].is_string() || !args[1].is_string()) return refusal("login", NEEDS_PERSON_AND_PIN);
  const auto st = counter_.state();
  std::shared_ptr<state::Store> store = counter_.createAppStore();
  auto ctx = std::make_shared<state::StoreContext>(*st->ctx);
  ctx->device = request.deskId;
  store->setState([&](state::StoreState& s) {
    s.installRole = "desk";
    s.ctx = ctx;
    s.context = st->context;
    s.currentStaff.reset();
    s.ready = true;
    s.needsSetup = false;
  });
  const json result = store->call("login", json::array({args[0], args[1]}), state::Caller::Person);
  const auto person = store->state()->currentStaff;
  if (!result.is_object() || !result.value("ok", false) || !person) {
    const json reason = result.is_object() ? result.value("reason", json("")) : json("");
    return refusal("login", reason.is_string() ? reason.get<std::string>() : std::string());
  }
  const std::string sessionId = options_.newSecret();
  auto session = std::make_shared<Session>(Session{request.deskId, person->id, store, at});
  {
    std::lock_guard lock(sessionsMutex_);
    // One live session a desk.
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second->deskId == request.deskId; });
    sessions_[sessionId] = std::move(session);
  }
  return json{{"ok", true}, {"value", {{"staff", state::staffView(*person)}}}, {"session", sessionId}, {"mark", mark()}}
      .dump();
}

std::shared_ptr<DeskBridgeService::Session> DeskBridgeService::liveSession(const DeskServiceRequest& request,
                                                                           std::int64_t at) {
  if (!request.session) return nullptr;
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(sessionsMutex_);
    const auto it = sessions_.find(*request.session);
    if (it == sessions_.end()) return nullptr;
    if (it->second->deskId != request.deskId || at - it->second->lastUsed > DESK_SESSION_IDLE_MS) {
      sessions_.erase(it);
      return nullptr;
    }
    session = it->second;
  }
  // The person as the counter knows them now: somebody switched off, or no longer let in at
  // desks, loses the session; changed permissions apply from this request on.
  std::optional<data::Staff> fresh;
  for (const auto& person : counter_.state()->loaded().staff) {
    if (person.id == session->staffId) fresh = person;
  }
  if (!fresh || !fresh->active || !mayUseDesks(*fresh)) {
    std::lock_guard lock(sessionsMutex_);
    sessions_.erase(*request.session);
    return nullptr;
  }
  {
    std::lock_guard lock(sessionsMutex_);
    session->lastUsed = at;
  }
  const auto current = session->store->state()->currentStaff;
  if (!current || !samePerson(*current, *fresh)) {
    session->store->setState([&](state::StoreState& s) { s.currentStaff = fresh; });
  }
  return session;
}

json DeskBridgeService::run(Session& session, const std::string& op, const json& args, bool& markMoved) {
  state::Store& store = *session.store;
  if (op == "context") {
    readContextAfterCounter(store, counter_);
    json view = state::storeView(*store.state());
    json value = json::object();
    for (auto key : DESK_CONTEXT_KEYS) value[std::string(key)] = view[std::string(key)];
    for (const char* key : {"staff", "allStaff", "currentStaff"}) value[key] = view[key];
    json till = nullptr;
    if (view["till"].is_object()) {
      till = json::object();
      for (auto key : DESK_TILL_FIELDS) till[std::string(key)] = view["till"].value(std::string(key), json(nullptr));
    }
    value["till"] = std::move(till);
    return value;
  }
  if (op.starts_with("action:")) {
    const std::string name = op.substr(7);
    const bool barred = std::find(NOT_FOR_DESKS.begin(), NOT_FOR_DESKS.end(), name) != NOT_FOR_DESKS.end();
    if (barred || !store.catalogue().action(name)) throw UnknownOperation(notForDesksText(op));
    const auto before = store.state()->context;
    json result = store.call(name, args, state::Caller::Person);
    const auto after = store.state()->context;
    if (before != after && markText(*before) != markText(*after)) {
      mark_.fetch_add(1);
      markMoved = true;
      reloadCounter();
    }
    return result;
  }
  if (op.starts_with(shell::DESK_VIEW_PREFIX)) {
    // A view, read as the desk's person (a screen's view only when they may open that screen at
    // a desk); views only read, so nothing here moves the mark.
    const std::string name = op.substr(shell::DESK_VIEW_PREFIX.size());
    if (!shell::asksCounter(store.catalogue(), name)) throw UnknownOperation(notForDesksText(op));
    const json viewArgs = args.is_array() && !args.empty() && args[0].is_object() ? args[0] : json::object();
    const auto st = store.state();
    if (const state::View* query = store.catalogue().viewQuery(name)) {
      // A desk is the back office: its views are for those who may use the management area.
      if (!data::hasPermission(st->currentStaff, "manage")) throw state::NotAllowedHere(op, std::string(state::NO_MANAGEMENT_AREA));
      return (*query)(*st, viewArgs);
    }
    return shell::viewQuery(*st, name, viewArgs, store.clock().now()).value_or(json(nullptr));
  }
  if (op.starts_with("operation:")) {
    const std::string method = op.substr(10);
    const auto dot = method.find('.');
    const std::string service = dot == std::string::npos ? std::string() : method.substr(0, dot);
    const bool offered = std::find(OPERATION_SERVICES.begin(), OPERATION_SERVICES.end(), service) !=
                         OPERATION_SERVICES.end();
    if (!offered || !store.catalogue().serviceMethod(method)) throw UnknownOperation(notForDesksText(op));
    return store.call(method, args, state::Caller::Person);
  }
  throw UnknownOperation(notForDesksText(op));
}

void DeskBridgeService::reloadCounter() {
  {
    std::lock_guard lock(markMutex_);
    if (!sales::tillSale(*counter_.state()).cart.empty()) {
      // A sale in progress is never disturbed: the till takes the change once its cart is empty.
      reloadDeferred_ = true;
      return;
    }
    ++deskReloads_;
  }
  try {
    counter_.reloadContext();
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(markMutex_);
      --deskReloads_;
    }
    std::cerr << "The till could not take a change made at a desk: " << e.what() << '\n';
  }
}

void DeskBridgeService::counterChanged(const state::StoreState& next, const state::StoreState& previous) {
  if (closed_.load()) return;
  bool reloadNow = false;
  {
    std::lock_guard lock(markMutex_);
    if (next.context != previous.context) {
      std::string text = markText(*next.context);
      if (deskReloads_ > 0) {
        // The counter taking a desk's change: the desk already moved the mark for it.
        --deskReloads_;
        markSnapshot_ = std::move(text);
      } else if (text != markSnapshot_) {
        markSnapshot_ = std::move(text);
        mark_.fetch_add(1);
      }
    }
    if (reloadDeferred_ && sales::tillSale(next).cart.empty()) {
      reloadDeferred_ = false;
      reloadNow = true;
    }
  }
  if (reloadNow) reloadCounter();
}

}  // namespace kestro::desk
