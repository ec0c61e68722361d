/*
 * Answers relay requests from a PostgreSQL database and two in-memory rate limiters. handle checks
 * the client key and the address rate, has the request parsed, and turns whatever serve throws
 * into an answer. serve lets health, sign-up and refresh through without an access token; for the
 * rest it verifies the token, applies the device rate and marks the device as seen before
 * dispatching to a procedure, a read or a delete. Each operation reads the injected clock and
 * binds instants as parameters. sweep stands apart from requests and removes what has aged out.
 */
#include "relay/service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <iostream>
#include <string>
#include <utility>
#include <variant>

#include "base/base64.h"
#include "base/clock.h"
#include "base/json_args.h"
#include "base/utf8.h"
#include "relay/messages.h"
#include "relay/pg.h"
#include "relay/request.h"
#include "relay/tokens.h"

namespace kestro::relay {
namespace {

using nlohmann::json;

// A refusal met inside a transaction: it rolls the transaction back and becomes the answer.
struct Refused {
  // The HTTP status of the answer.
  int status;
  // Not owned, so it must point at text that outlives the throw.
  const char* message;
};

// Each refusal has the same shape, a JSON object with one "message".
Answer refuse(int status, std::string_view message) { return {status, json{{"message", message}}.dump()}; }
Answer refuse(const Refused& r) { return refuse(r.status, r.message); }
Answer ok(const json& value) { return {200, value.dump()}; }

// Instants travel as epoch milliseconds, bound as parameters; the server never asks its own clock.
std::string at(std::int64_t ms) { return std::to_string(ms); }
// For statements that use the first parameter as an instant more than once, as signup does for
// both of its columns.
constexpr const char* TS1 = "to_timestamp($1::bigint / 1000.0)";
// The divisor is 1000.0 because dividing by the integer 1000 would drop the milliseconds: 1500
// becomes 1.5 seconds, not 1.
std::string ts(int n) { return "to_timestamp($" + std::to_string(n) + "::bigint / 1000.0)"; }
// Gives text in UTC with three decimals of a second, whatever the session's time zone. A NULL
// instant stays NULL and reaches the client as JSON null.
std::string iso(const std::string& column) {
  return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
}

// An argument over the limit looks the same to the caller as an absent one, so both end as bad
// arguments. The limit counts bytes, not characters.
std::optional<std::string> argText(const json& args, const char* key, std::size_t maxBytes = 256) {
  auto v = args::text(args, key);
  if (v && v->size() > maxBytes) return std::nullopt;
  return v;
}

// Only the decoded length of 32 bytes is checked, not whether the bytes form a usable key.
bool isKey(const std::string& text) {
  const auto bytes = base::decodeBase64(text);
  return bytes && bytes->size() == 32;
}

// Counts code points by skipping continuation bytes, those of the form 10xxxxxx: a two-byte "é"
// counts once. That count only holds for valid UTF-8, hence the check first. An empty label
// passes.
bool isLabel(const std::string& text) {
  if (!base::isValidUtf8(text)) return false;
  std::size_t points = 0;
  for (const unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++points;
  }
  return points <= 80;
}

// The answer shared by sign-up and refresh. The expiry is in whole seconds, rounded down from the
// clock, and expires_at repeats the very value issued into the token.
json tokenAnswer(const AccessTokens& tokens, const std::string& device, const std::string& refresh,
                 std::int64_t nowMs) {
  const std::int64_t expires = nowMs / 1000 + ACCESS_SECONDS;
  return json{{"access_token", tokens.issue(device, expires)},
              {"token_type", "bearer"},
              {"expires_in", ACCESS_SECONDS},
              {"expires_at", expires},
              {"refresh_token", refresh},
              {"user", {{"id", device}}}};
}

// One readable column: the name a client asks for, the SQL expression that yields it, and whether
// its text is turned into a JSON number.
struct Column {
  std::string_view name;
  std::string sql;
  bool integer = false;
};

// The request reader has already checked the name, so a miss means its column list and the tables
// in read differ; handle then answers 500. A column added in one place must be added in the other.
const Column& columnOf(const std::vector<Column>& table, const std::string& name) {
  for (const auto& c : table) {
    if (c.name == name) return c;
  }
  throw std::logic_error("a column the reader admitted has no expression");
}

// Pairs values with columns by position, so the query must have been built by selectList from the
// same columns in the same order.
json rowsToJson(const PgRows& rows, const std::vector<const Column*>& columns) {
  json out = json::array();
  for (const auto& row : rows.rows) {
    json item = json::object();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const PgValue& v = row[i];
      if (!v) {
        item[std::string(columns[i]->name)] = nullptr;
      } else if (columns[i]->integer) {
        item[std::string(columns[i]->name)] = std::stoll(*v);
      } else {
        item[std::string(columns[i]->name)] = *v;
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

// Joins only the fixed expressions of the column tables, so no text from the client enters the
// statement.
std::string selectList(const std::vector<const Column*>& columns) {
  std::string out;
  for (const auto* c : columns) {
    if (!out.empty()) out += ", ";
    out += c->sql;
  }
  return out;
}

// The scheme is matched without regard to case, so "bearer abc" gives "abc". A header with nothing
// after the prefix gives no token.
std::optional<std::string> bearerOf(std::string_view header) {
  constexpr std::string_view PREFIX = "Bearer ";
  if (header.size() <= PREFIX.size()) return std::nullopt;
  for (std::size_t i = 0; i < PREFIX.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != std::tolower(static_cast<unsigned char>(PREFIX[i]))) {
      return std::nullopt;
    }
  }
  return std::string(header.substr(PREFIX.size()));
}

}  // namespace

// Both limiters keep a reference to the clock, so it must outlive the service. Their buckets are
// separate: one is keyed by peer address, the other by device id.
RelayService::RelayService(PgPool& pool, const AccessTokens& tokens, std::string clientKey, const base::Clock& clock,
                           RelayLimits limits)
    : pool_(pool),
      tokens_(tokens),
      clientKey_(std::move(clientKey)),
      clock_(clock),
      limits_(limits),
      byAddress_(clock, limits.addressPerMinute, limits.addressBurst),
      byDevice_(clock, limits.devicePerMinute, limits.deviceBurst) {}

// Judges the head alone and uses up no rate allowance. A chunked body is refused because it
// declares no size to judge; a request without a length passes.
std::optional<Answer> RelayService::admit(std::string_view apikey, std::optional<std::uint64_t> contentLength,
                                          bool chunked) const {
  if (!sameSecret(apikey, clientKey_)) return refuse(401, msg::WRONG_CLIENT_KEY);
  if (chunked) return refuse(411, msg::CHUNKED);
  // A body may hold a package of the cap and the JSON around it, never more.
  if (contentLength && *contentLength > limits_.maxPackageBytes + 64 * 1024) return refuse(413, msg::TOO_LARGE);
  return std::nullopt;
}

// The client key is checked here too, so handle does not depend on admit having run. The address
// is charged before parsing, so malformed requests count towards its rate as well.
Answer RelayService::handle(const Incoming& in) {
  if (!sameSecret(in.apikey, clientKey_)) return refuse(401, msg::WRONG_CLIENT_KEY);
  if (!byAddress_.allow(std::string(in.peer))) return refuse(429, msg::TOO_MANY_FROM_ADDRESS);
  const Parsed parsed = parseRequest(in.method, in.target, in.body);
  if (const auto* r = std::get_if<Refusal>(&parsed)) return refuse(r->status, r->message);
  try {
    return serve(std::get<RelayCall>(parsed), in);
  } catch (const Refused& r) {
    return refuse(r);
  } catch (const PgError& e) {
    // The database's own words go to the error log only; the client gets a fixed sentence.
    std::cerr << "kestro-relay: database: " << e.sqlstate() << " " << e.what() << "\n";
    return refuse(503, msg::UNAVAILABLE);
  } catch (const std::exception& e) {
    std::cerr << "kestro-relay: " << e.what() << "\n";
    return refuse(500, msg::OWN_FAULT);
  }
}

// The order matters: the token is verified before the device is charged, so a token that fails
// cannot use up a device's allowance, and the rate is checked before a connection is taken from
// the pool.
Answer RelayService::serve(const RelayCall& call, const Incoming& in) {
  switch (call.route) {
    case Route::Health:
      return ok(json{{"ok", true}});
    case Route::Signup:
      return signup();
    case Route::Refresh:
      return refresh(call);
    default:
      break;
  }
  const auto bearer = bearerOf(in.authorization);
  if (!bearer) return refuse(401, msg::NO_BEARER);
  const std::int64_t now = clock_.now();
  // Tokens expire in seconds while the clock counts milliseconds.
  const CheckedToken checked = tokens_.check(*bearer, now / 1000);
  if (checked.result == TokenCheck::Expired) return refuse(401, msg::EXPIRED_TOKEN);
  if (checked.result != TokenCheck::Valid) return refuse(401, msg::BAD_TOKEN);
  if (!byDevice_.allow(checked.device)) return refuse(429, msg::TOO_MANY_FROM_DEVICE);
  auto db = pool_.take();
  // Every signed-in request marks its device seen; a device that is gone is refused here.
  const PgRows seen = db->exec("UPDATE devices SET last_seen = " + ts(2) + " WHERE id = $1 RETURNING coalesce(kind, '')",
                               {checked.device, at(now)});
  if (seen.empty()) return refuse(401, msg::DEVICE_GONE);
  // Empty for a device that has signed up but not yet registered, which therefore passes neither
  // the till check nor the phone check in rpc.
  const std::string kind = seen.text(0, 0);
  switch (call.route) {
    case Route::Rpc:
      return rpc(*db, checked.device, kind, call);
    case Route::DeletePackage:
      return remove(*db, checked.device, call);
    // Only the three reads are left here, as the routes without a token returned above.
    default:
      return read(*db, checked.device, call);
  }
}

// Creates a device with no kind or keys yet, and the first refresh token of a new family. Both
// rows are written in one transaction, so a failure leaves neither; the device goes first because
// the token row references it.
Answer RelayService::signup() {
  const std::string device = newId();
  const std::string refreshToken = randomToken(32);
  const std::int64_t now = clock_.now();
  auto db = pool_.take();
  db->transaction([&] {
    db->exec(std::string("INSERT INTO devices (id, created_at, last_seen) VALUES ($2, ") + TS1 + ", " + TS1 + ")",
             {at(now), device});
    // Only the hash is stored. The token itself leaves in the answer and cannot be read back from
    // the database.
    db->exec("INSERT INTO refresh_tokens (token_hash, device, family, issued_at) VALUES ($1, $2, $3, " + ts(4) + ")",
             {sha256Hex(refreshToken), device, newId(), at(now)});
  });
  return ok(tokenAnswer(tokens_, device, refreshToken, now));
}

// Trades a refresh token for a new pair. Each token works once: using it marks it used and adds a
// successor in the same family, so the family links all tokens that descend from one sign-up.
Answer RelayService::refresh(const RelayCall& call) {
  const auto presented = argText(call.args, "refresh_token", 512);
  if (!presented) return refuse(400, msg::BAD_ARGUMENTS);
  const std::string hash = sha256Hex(*presented);
  const std::string fresh = randomToken(32);
  const std::int64_t now = clock_.now();
  auto db = pool_.take();
  // Refusals are returned here, not thrown, because the branch for a reused token writes: a throw
  // would roll back the ending of its family.
  const auto outcome = db->transaction([&]() -> std::variant<std::string, Refused> {
    // The row lock makes two uses of one token take turns: the second waits, then finds it used.
    // The columns read below are 0 device, 1 family, 2 used, 3 ended and 4 too old.
    const PgRows rows = db->exec("SELECT device, family, used_at IS NOT NULL, ended, issued_at <= " + ts(2) +
                                     " FROM refresh_tokens WHERE token_hash = $1 FOR UPDATE",
                                 {hash, at(now - REFRESH_UNUSED_MS)});
    if (rows.empty()) return Refused{401, msg::UNKNOWN_REFRESH};
    const std::string device = rows.text(0, 0);
    if (rows.text(0, 3) == "t") return Refused{401, msg::REFRESH_ENDED};
    if (rows.text(0, 2) == "t") {
      // A token presented twice was copied: every token rotated from the same sign-up ends.
      db->exec("UPDATE refresh_tokens SET ended = true WHERE family = $1", {rows.text(0, 1)});
      return Refused{401, msg::REFRESH_REUSED};
    }
    // Age is tested after reuse, so a used token presented late still ends its family.
    if (rows.text(0, 4) == "t") return Refused{401, msg::REFRESH_EXPIRED};
    db->exec("UPDATE refresh_tokens SET used_at = " + ts(2) + " WHERE token_hash = $1", {hash, at(now)});
    // The successor starts its own unused period from now, so a family lives on as long as it is
    // refreshed in time.
    db->exec("INSERT INTO refresh_tokens (token_hash, device, family, issued_at) VALUES ($1, $2, $3, " + ts(4) + ")",
             {sha256Hex(fresh), device, rows.text(0, 1), at(now)});
    // Needed here because serve sends refresh off before it reaches its own update of last_seen.
    db->exec("UPDATE devices SET last_seen = " + ts(2) + " WHERE id = $1", {device, at(now)});
    return device;
  });
  if (const auto* r = std::get_if<Refused>(&outcome)) return refuse(*r);
  return ok(tokenAnswer(tokens_, std::get<std::string>(outcome), fresh, now));
}

// Runs one remote procedure for the signed-in device. Arguments are checked before the writes;
// refusals found later are thrown as Refused, which undoes an open transaction and is answered by
// handle.
Answer RelayService::rpc(PgConnection& db, const std::string& device, const std::string& kind, const RelayCall& call) {
  const json& a = call.args;
  const std::int64_t now = clock_.now();
  // Passes only when the signed-in device is the till of the shop; an unknown shop is refused in
  // the same way.
  auto shopTill = [&](const std::string& shop) {
    const PgRows rows = db.exec("SELECT 1 FROM shops WHERE id = $1 AND till_device = $2", {shop, device});
    if (rows.empty()) throw Refused{403, msg::NOT_SHOP_TILL};
  };
  switch (call.procedure) {
    case Procedure::RegisterDevice: {
      const auto newKind = argText(a, "p_kind");
      const auto sign = argText(a, "p_sign_pub");
      const auto box = argText(a, "p_box_pub");
      // The byte limit is wider than 80 characters can need (at most 320 bytes), so a label
      // somewhat too long gets the label's own refusal from isLabel.
      const auto label = argText(a, "p_label", 1024);
      if (!newKind || (*newKind != "till" && *newKind != "phone") || !sign || !box || !label) {
        return refuse(400, msg::BAD_ARGUMENTS);
      }
      if (!isKey(*sign) || !isKey(*box)) return refuse(400, msg::BAD_KEY);
      if (!isLabel(*label)) return refuse(400, msg::BAD_LABEL);
      // The kind can be set once and then only repeated, while keys and label may be replaced. A
      // registered phone asking to be a till matches no row and gets 409.
      const PgRows done = db.exec(
          "UPDATE devices SET kind = $2, sign_pub = $3, box_pub = $4, label = $5 WHERE id = $1 AND (kind IS NULL OR kind = $2)",
          {device, *newKind, *sign, *box, *label});
      if (done.affected == 0) return refuse(409, msg::KIND_FIXED);
      return ok(nullptr);
    }
    case Procedure::RegisterShop: {
      if (kind != "till") return refuse(403, msg::ONLY_TILL);
      // A till has at most one shop, by the unique till_device. A repeated call inserts nothing
      // and the select below returns the existing id, so a retry after a lost answer is harmless.
      db.exec("INSERT INTO shops (id, till_device, created_at) VALUES ($1, $2, " + ts(3) +
                  ") ON CONFLICT (till_device) DO NOTHING",
              {newId(), device, at(now)});
      const PgRows shop = db.exec("SELECT id FROM shops WHERE till_device = $1", {device});
      return ok(shop.text(0, 0));
    }
    // The till sends only the hash of the code; ClaimLink hashes the token the phone presents and
    // looks the offer up by it.
    case Procedure::OfferLink: {
      const auto shop = argText(a, "p_shop");
      const auto hash = argText(a, "p_token_hash");
      if (!shop || !hash) return refuse(400, msg::BAD_ARGUMENTS);
      if (!isSha256Hex(*hash)) return refuse(400, msg::BAD_TOKEN_HASH);
      shopTill(*shop);
      const PgRows done = db.exec("INSERT INTO link_offers (token_hash, shop, offered_at) VALUES ($1, $2, " + ts(3) +
                                      ") ON CONFLICT (token_hash) DO NOTHING",
                                  {*hash, *shop, at(now)});
      // The hash is the primary key, so nothing inserted means it was offered before, by this shop
      // or another.
      if (done.affected == 0) return refuse(409, msg::OFFER_TAKEN);
      return ok(nullptr);
    }
    case Procedure::ClaimLink: {
      if (kind != "phone") return refuse(403, msg::ONLY_PHONE);
      const auto shop = argText(a, "p_shop");
      const auto token = argText(a, "p_token");
      if (!shop || !token) return refuse(400, msg::BAD_ARGUMENTS);
      const std::string hash = sha256Hex(*token);
      // Checking and using up the offer are one transaction, so a failure midway leaves the code
      // unclaimed.
      db.transaction([&] {
        // Locks the offer alone, so of two phones claiming one code the second waits and finds it
        // claimed. The columns are 0 claimed, 1 too old, 2 unlinked since the offer. With an
        // unlink at 2000, a code offered at 1000 is refused and one offered at 3000 passes; at
        // equal times the unlink wins.
        const PgRows offer = db.exec(
            "SELECT o.claimed_at IS NOT NULL, o.offered_at <= " + ts(3) +
                ", coalesce((SELECT r.revoked_at >= o.offered_at FROM revoked_links r"
                " WHERE r.shop = o.shop AND r.phone_device = $4), false)"
                " FROM link_offers o WHERE o.token_hash = $1 AND o.shop = $2 FOR UPDATE OF o",
            {hash, *shop, at(now - LINK_CODE_MS), device});
        if (offer.empty()) throw Refused{404, msg::UNKNOWN_CODE};
        if (offer.text(0, 0) == "t") throw Refused{409, msg::CODE_USED};
        if (offer.text(0, 1) == "t") throw Refused{410, msg::CODE_RAN_OUT};
        // A phone the till unlinked comes back only through a code offered after the unlink.
        if (offer.text(0, 2) == "t") throw Refused{403, msg::PHONE_REVOKED};
        db.exec("UPDATE link_offers SET claimed_at = " + ts(2) + ", claimed_by = $3 WHERE token_hash = $1",
                {hash, at(now), device});
        // The new link settles the old unlink, so its record goes.
        db.exec("DELETE FROM revoked_links WHERE shop = $1 AND phone_device = $2", {*shop, device});
        // A phone that is already linked keeps its first linked_at.
        db.exec("INSERT INTO links (shop, phone_device, linked_at) VALUES ($1, $2, " + ts(3) +
                    ") ON CONFLICT (shop, phone_device) DO NOTHING",
                {*shop, device, at(now)});
      });
      return ok(nullptr);
    }
    case Procedure::RevokeLink: {
      const auto shop = argText(a, "p_shop");
      const auto phone = argText(a, "p_phone");
      if (!shop || !phone) return refuse(400, msg::BAD_ARGUMENTS);
      // The link, the record of its end and the waiting packages change together, so no package of
      // an ended link stays behind.
      db.transaction([&] {
        shopTill(*shop);
        db.exec("DELETE FROM links WHERE shop = $1 AND phone_device = $2", {*shop, *phone});
        // Written even when no link existed, which bars that phone from codes offered up to now. A
        // repeated unlink moves the time forward.
        db.exec("INSERT INTO revoked_links (shop, phone_device, revoked_at) VALUES ($1, $2, " + ts(3) +
                    ") ON CONFLICT (shop, phone_device) DO UPDATE SET revoked_at = EXCLUDED.revoked_at",
                {*shop, *phone, at(now)});
        db.exec("DELETE FROM packages WHERE shop = $1 AND (from_device = $2 OR to_device = $2)", {*shop, *phone});
      });
      return ok(nullptr);
    }
    case Procedure::SendPackage: {
      const auto shop = argText(a, "p_shop");
      const auto to = argText(a, "p_to");
      const auto packageKind = argText(a, "p_kind", 64);
      const auto seq = args::wholeField(a, "p_seq");
      const auto bodyIt = a.find("p_body");
      // Looks at the size by reference, without copying the body, and gives an oversized one its
      // own 413 instead of the general argument refusal.
      if (bodyIt != a.end() && bodyIt->is_string() && bodyIt->get_ref<const std::string&>().size() > limits_.maxPackageBytes) {
        return refuse(413, msg::TOO_LARGE);
      }
      const auto body = args::text(a, "p_body");
      if (!shop || !to || !packageKind || packageKind->empty() || !seq || !body || body->empty()) {
        return refuse(400, msg::BAD_ARGUMENTS);
      }
      db.transaction([&] {
        const PgRows till = db.exec("SELECT till_device FROM shops WHERE id = $1", {*shop});
        // An unknown shop is answered like a missing link.
        if (till.empty()) throw Refused{403, msg::NOT_LINKED};
        const std::string& tillDevice = till.text(0, 0);
        // The sender is always the signed-in device: a till writes to its linked phones, a linked
        // phone to its shop's till, and nothing else passes.
        const std::string& phone = device == tillDevice ? *to : device;
        // With till T and phones P and Q: T to P and P to T are both checked against the link of
        // P. P to Q is not routed, and T to T is stopped because the phone would be the till
        // itself. The link is queried only after these tests pass.
        const bool routed = device == tillDevice || *to == tillDevice;
        if (!routed || phone == tillDevice ||
            db.exec("SELECT 1 FROM links WHERE shop = $1 AND phone_device = $2", {*shop, phone}).empty()) {
          throw Refused{403, msg::NOT_LINKED};
        }
        // Sends to one receiver wait for each other, so the cap and the pulse rule hold exactly.
        db.exec("SELECT 1 FROM devices WHERE id = $1 FOR UPDATE", {*to});
        // The inner limit stops counting at the cap, so a long queue costs no more than a full
        // one, and a count equal to the cap means full.
        const PgRows waiting = db.exec(
            "SELECT count(*) FROM (SELECT 1 FROM packages WHERE to_device = $1 LIMIT $2::bigint) AS w",
            {*to, std::to_string(limits_.maxWaitingPerReceiver)});
        if (static_cast<std::size_t>(waiting.integer(0, 0)) >= limits_.maxWaitingPerReceiver) {
          throw Refused{429, msg::RECEIVER_FULL};
        }
        if (*packageKind == "pulse") {
          // The new pulse replaces the waiting one for the same shop and receiver in the same
          // transaction, so the receiver never sees a gap between the two.
          db.exec("DELETE FROM packages WHERE shop = $1 AND to_device = $2 AND kind = 'pulse'", {*shop, *to});
        }
        db.exec("INSERT INTO packages (id, shop, from_device, to_device, kind, seq, body, created_at)"
                " VALUES ($1, $2, $3, $4, $5, $6::bigint, $7, " + ts(8) + ")",
                {newId(), *shop, device, *to, *packageKind, std::to_string(*seq), *body, at(now)});
      });
      return ok(nullptr);
    }
  }
  // Every case above returns, so this is reached only by a procedure value that has no case.
  return refuse(404, msg::NO_SUCH_PROCEDURE);
}

// Builds one select from the asked columns. What a device may see is decided in each WHERE clause
// by its own id, so a row it may not see is simply absent and not refused.
Answer RelayService::read(PgConnection& db, const std::string& device, const RelayCall& call) {
  // Static because columnOf returns references into these tables and the column pointers below
  // keep them. The prefixes l, d and p must match the table aliases in the queries.
  static const std::vector<Column> LINKS = {
      {"shop", "l.shop"}, {"phone_device", "l.phone_device"}, {"linked_at", iso("l.linked_at")}};
  static const std::vector<Column> DEVICES = {{"id", "d.id"},           {"kind", "d.kind"},
                                              {"label", "d.label"},     {"last_seen", iso("d.last_seen")},
                                              {"sign_pub", "d.sign_pub"}, {"box_pub", "d.box_pub"}};
  static const std::vector<Column> PACKAGES = {
      {"id", "p.id"},         {"shop", "p.shop"},        {"from_device", "p.from_device"},
      {"to_device", "p.to_device"}, {"kind", "p.kind"},  {"seq", "p.seq", true},
      {"body", "p.body"},     {"created_at", iso("p.created_at")}};
  const std::vector<Column>& table =
      call.route == Route::ReadLinks ? LINKS : call.route == Route::ReadDevices ? DEVICES : PACKAGES;
  std::vector<const Column*> columns;
  for (const auto& name : call.columns) columns.push_back(&columnOf(table, name));
  const std::string list = selectList(columns);
  PgRows rows;
  if (call.route == Route::ReadLinks) {
    // A till sees its shop's links; a phone its own.
    rows = db.exec("SELECT " + list +
                       " FROM links l JOIN shops s ON s.id = l.shop WHERE s.till_device = $1 OR l.phone_device = $1"
                       " ORDER BY l.linked_at, l.phone_device",
                   {device});
  } else if (call.route == Route::ReadDevices) {
    // Its own row, a till's linked phones, and the tills of the shops a phone is linked to.
    rows = db.exec("SELECT " + list +
                       " FROM devices d WHERE d.id = $2 AND (d.id = $1"
                       " OR EXISTS (SELECT 1 FROM links l JOIN shops s ON s.id = l.shop"
                       " WHERE s.till_device = $1 AND l.phone_device = d.id)"
                       " OR EXISTS (SELECT 1 FROM links l JOIN shops s ON s.id = l.shop"
                       " WHERE l.phone_device = $1 AND s.till_device = d.id))",
                   {device, *call.id});
  } else {
    // Only what is addressed to the asker, oldest first. An answer with bodies holds them up to
    // its byte budget (one package at least), and the rest stay for the next read.
    const bool bodies = std::find(call.columns.begin(), call.columns.end(), "body") != call.columns.end();
    // Parameters are numbered by position: the device is $1, the id $2 when given, and the byte
    // budget comes last as $2 or $3.
    PgParams params = {device};
    std::string where = "p.to_device = $1";
    if (call.id) {
      params.push_back(*call.id);
      where += " AND p.id = $2";
    }
    if (bodies) {
      params.push_back(std::to_string(limits_.maxListBytes));
      // A row is taken while the bodies before it sum to less than the budget. With a budget of
      // 100 and three bodies of 60, the sums before them are 0, 60 and 120, so two are sent, and
      // the one that crosses the budget still goes whole. The column n breaks ties between equal
      // times. The subquery is again named p so that the select list fits both forms.
      rows = db.exec("SELECT " + list +
                         " FROM (SELECT p.*, sum(octet_length(p.body)) OVER (ORDER BY p.created_at, p.n) AS running"
                         " FROM packages p WHERE " + where + ") AS p"
                         " WHERE p.running - octet_length(p.body) < $" + std::to_string(params.size()) +
                         "::bigint ORDER BY p.created_at, p.n",
                     params);
    } else {
      // Without bodies there is no budget, and the whole list is returned.
      rows = db.exec("SELECT " + list + " FROM packages p WHERE " + where + " ORDER BY p.created_at, p.n", params);
    }
  }
  return ok(rowsToJson(rows, columns));
}

Answer RelayService::remove(PgConnection& db, const std::string& device, const RelayCall& call) {
  // Deleting is idempotent: a package already taken or swept is gone as asked, so the till's
  // acknowledgement after a lost answer succeeds. Another device's package answers the same and
  // stays.
  db.exec("DELETE FROM packages WHERE id = $1 AND to_device = $2", {*call.id, device});
  return {204, ""};
}

// Deletes aged rows, each kind in a statement of its own and outside a transaction, so what is
// already deleted stays deleted if a later step fails. It can be repeated at any time, and the
// counts say how many rows went.
SweepCounts RelayService::sweep() {
  const std::int64_t now = clock_.now();
  SweepCounts counts;
  auto db = pool_.take();
  counts.packages += db->exec("DELETE FROM packages WHERE kind <> 'pulse' AND created_at <= " + ts(1), {at(now - PACKAGE_MS)}).affected;
  // Pulses age by their own limit, apart from other packages.
  counts.packages += db->exec("DELETE FROM packages WHERE kind = 'pulse' AND created_at <= " + ts(1), {at(now - PULSE_MS)}).affected;
  // Only the latest pulse to a device stays, also for rows written by other means.
  counts.packages += db->exec(
                          "DELETE FROM packages p WHERE p.kind = 'pulse' AND EXISTS (SELECT 1 FROM packages q"
                          " WHERE q.kind = 'pulse' AND q.shop = p.shop AND q.to_device = p.to_device"
                          " AND (q.created_at, q.n) > (p.created_at, p.n))")
                         .affected;
  // Offers go a day after they were made, claimed or not. From then on their code is answered as
  // unknown.
  counts.offers = db->exec("DELETE FROM link_offers WHERE offered_at <= " + ts(1), {at(now - 24LL * 3600 * 1000)}).affected;
  // Used tokens are kept past their 90 days so that a copy presented late still ends its family.
  counts.tokens = db->exec("DELETE FROM refresh_tokens WHERE issued_at <= " + ts(1), {at(now - 2 * REFRESH_UNUSED_MS)}).affected;
  return counts;
}

}  // namespace kestro::relay
