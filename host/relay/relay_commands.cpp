/*
 * Carries sealed packages between the till and its linked phones over the relay's REST tables and
 * procedures, keeping the till's saved record in step. A command works on the record from
 * `loaded`, and those that talk to the relay do so through a `RelayClient` of their own. Outgoing
 * content goes from `linked_phones` through `keys_hold` and `seal_package` to the relay. Incoming
 * rows go through `plan_inbox`, are opened one by one and noted in `state.opened`; `relay_done`
 * checks that note before it raises `last_seq`, which the next `plan_inbox` uses to sort out stale
 * rows. Sending and linking refuse until the record holds a shop id and a device id.
 */
#include "host/relay/relay_commands.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/base64.h"
#include "base/utf8.h"
#include "host/core/shared_state.h"
#include "host/platform/secrets/secret_store.h"

namespace kestro::host::relay {
namespace {
namespace relay_commands_detail {

using nlohmann::json;

// Paths that end in "eq." get an id appended as it is, with no escaping. Such an id must have
// passed `is_relay_id` first, so that no "&" or "=" in it can add a second filter to the query.
constexpr const char* LINKS_PATH = "/rest/v1/links?select=phone_device,linked_at";
constexpr const char* PHONE_PATH = "/rest/v1/devices?select=label,last_seen,box_pub,sign_pub&id=eq.";
constexpr const char* SENDER_PATH = "/rest/v1/devices?select=label,sign_pub,box_pub&id=eq.";
// The rising creation time matters: `plan_inbox` keeps the places senders hold in this order and
// changes only the order within one sender.
constexpr const char* LIST_PATH = "/rest/v1/packages?select=id,from_device,kind,seq&order=created_at.asc";
constexpr const char* BODY_PATH = "/rest/v1/packages?select=body&id=eq.";
constexpr const char* DELETE_PATH = "/rest/v1/packages?id=eq.";
constexpr const char* BAD_KIND = "A package's kind must be 1 to 64 letters, digits, hyphens or underscores.";
constexpr const char* BAD_PACKAGE_ID = "That is not the id of a package the relay listed.";

// A value of another type counts as missing: {"label": 7} gives the fallback. An empty string is a
// string and is kept, so a label of "" does not become "A phone".
std::string text_or(const json& object, const char* key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The result may point into `answer`, so callers keep the answer in a named variable while they
// read the row. Without a first row it is a static null, on which `text_or` gives its fallbacks.
const json& first_row(const json& answer) {
  static const json none;
  return answer.is_array() && !answer.empty() ? answer.front() : none;
}

// A missing, fractional or too large number becomes 0, which is not above the 0 assumed for a
// sender with nothing acknowledged, so `plan_inbox` counts the row as stale. 9223372036854775808,
// one past the signed maximum, gives 0 instead of wrapping to a negative number.
std::int64_t seq_of(const json& row) {
  const auto it = row.find("seq");
  if (it == row.end()) return 0;
  // nlohmann calls unsigned numbers integers too, so they are excluded here and get the range
  // check below.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(v);
  }
  return 0;
}

// The caller must already hold `ctx.state.lock`. The reference is to the record inside the shared
// state, the one the command's `RelayClient` also works on, not to a copy.
Stored& loaded(RelayContext& ctx) {
  load_relay_state(ctx.state, ctx.data_folder);
  return *ctx.state.stored;
}

// A phone's keys as first seen are kept; a later difference is refused, since it means the relay
// (or someone with the phone's sign-in) put other keys under that phone's name.
// Answers false when the keys changed; saves the record when it takes a phone's keys first.
bool keys_hold(RelayContext& ctx, Stored& stored, const std::string& phone, const PhoneKeys& seen) {
  const auto it = stored.phone_keys.find(phone);
  // Both halves are compared, so a changed signing key is refused even when the box key is the
  // same.
  if (it != stored.phone_keys.end()) return it->second == seen;
  // A pair with a missing half is not written down; otherwise the full pair arriving later would
  // count as a change.
  if (seen.box_pub.empty() || seen.sign_pub.empty()) return true;
  stored.phone_keys.emplace(phone, seen);
  // Saved at once, so the first sight of a phone's keys also binds later commands and later runs
  // of the program.
  save_relay_state(ctx.data_folder, stored);
  return true;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw RelayError(std::string(NO_CODE) + "the digest could not be made.");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // Two lowercase digits a byte, high half first: 0xAF gives "a" (10) and then "f" (15). The 32
  // bytes of SHA-256 make 64 characters.
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

// 24 bytes from the operating system's random source as 32 URL-safe characters.
std::string one_time_token() {
  // 24 is a multiple of 3, so the encoding needs no padding: 24 * 8 / 6 = 32 characters.
  std::string bytes(24, '\0');
  if (RAND_priv_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1) {
    char reason[256] = {};
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    throw RelayError(std::string(NO_CODE) + reason);
  }
  std::string token = base::encodeBase64Url(bytes);
  // The raw bytes are the token in another form, so they are cleared once the text exists.
  wipe_string(bytes);
  return token;
}

// What the inbox needs to know about one sender. `sender_of` fills it once for a phone and reuses
// it for that phone's other packages.
struct Sender {
  std::string label = A_PHONE;
  PhoneKeys keys;
};

}  // namespace relay_commands_detail
}  // namespace

using namespace relay_commands_detail;

// The ordered JSON type keeps the members as inserted, where nlohmann's plain object would sort
// them. `content` and `problem` are always present, as null when unset, so a reader need not test
// for a missing member.
nlohmann::ordered_json RelayInboxItem::json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["from"] = from;
  out["fromLabel"] = fromLabel;
  out["kind"] = kind;
  out["seq"] = seq;
  out["content"] = content ? nlohmann::ordered_json(*content) : nlohmann::ordered_json(nullptr);
  out["problem"] = problem ? nlohmann::ordered_json(*problem) : nlohmann::ordered_json(nullptr);
  return out;
}

nlohmann::ordered_json RelayPhone::json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["label"] = label;
  out["linkedAt"] = linkedAt;
  out["lastSeen"] = lastSeen;
  // Null means the record holds no profile stamp for this phone: none was sent with a stamp, or
  // the phone was unlinked since.
  out["profileStamp"] = profileStamp ? nlohmann::ordered_json(*profileStamp) : nlohmann::ordered_json(nullptr);
  return out;
}

std::string relay_label(const std::string& label) {
  std::size_t points = 0;
  std::size_t i = 0;
  for (; i < label.size(); ++i) {
    const auto c = static_cast<unsigned char>(label[i]);
    // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops on the
    // lead byte of the 81st code point, so the cut never splits one: 81 times "é" is 162 bytes and
    // is cut to 160.
    if ((c & 0xC0) != 0x80 && points++ == 80) break;
  }
  return label.substr(0, i);
}

// Asks for the links once and then once more for each accepted phone, so three phones cost four
// requests. A request that fails ends the whole call, not just that phone.
std::vector<LinkedPhone> linked_phones(RelayClient& client, const Stored& stored) {
  const json links = client.get(LINKS_PATH);
  std::vector<LinkedPhone> out;
  if (!links.is_array()) return out;
  for (const auto& link : links) {
    LinkedPhone phone;
    phone.id = text_or(link, "phone_device", "");
    // An id that could not be a device's would reach a path and a package's facts: passed over.
    if (!is_relay_id(phone.id)) continue;
    // With no device row the phone is still listed, with the default label and empty keys;
    // `relay_send` then passes over it because it has no box key.
    const json answer = client.get(PHONE_PATH + phone.id);
    const json& device = first_row(answer);
    phone.label = text_or(device, "label", A_PHONE);
    phone.linked_at = text_or(link, "linked_at", "");
    phone.last_seen = text_or(device, "last_seen", "");
    // The stamp comes from the till's own record; the relay is not asked for it.
    if (const auto it = stored.profile_sent.find(phone.id); it != stored.profile_sent.end()) phone.profile_stamp = it->second;
    phone.box_pub = text_or(device, "box_pub", "");
    phone.sign_pub = text_or(device, "sign_pub", "");
    out.push_back(std::move(phone));
  }
  return out;
}

RelayStatus relay_status(RelayContext& ctx) {
  std::lock_guard guard(ctx.state.lock);
  return relay_status_snapshot(loaded(ctx));
}

// Changes the switch alone; keys, shop and known phones stay. While it is off `relay_send` throws
// and `relay_inbox` answers an empty list, but link codes, the phone list and unlinking do not
// look at it.
RelayStatus relay_set_enabled(RelayContext& ctx, bool on) {
  std::lock_guard guard(ctx.state.lock);
  Stored& stored = loaded(ctx);
  stored.enabled = on;
  save_relay_state(ctx.data_folder, stored);
  return relay_status_snapshot(stored);
}

// May be run again on a joined till: it keeps the keys and the shop and brings the label up to
// date. Whatever is made locally is saved before the first request, so a join that fails on the
// network goes on with the same keys next time.
RelayStatus relay_join(RelayContext& ctx, const std::string& label) {
  // Without a relay to join nothing is made or switched on.
  if (ctx.settings.base_url.empty()) throw RelayError(NO_RELAY_ADDRESS);
  std::lock_guard guard(ctx.state.lock);
  Stored& stored = loaded(ctx);
  // Made once and then kept, since link codes hand the public halves to phones and a new pair
  // would no longer match them.
  if (!stored.keys) {
    const DeviceKeys fresh = generate_device_keys();
    const SecretBytes secret = device_keys_secret_bytes(fresh);
    std::string wrapped;
    try {
      // The secret bytes reach the record only in protected form, as base64 so that they can be
      // kept as text.
      wrapped = base::encodeBase64(
          ctx.secrets.dpapi_protect(std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size())));
    } catch (const std::exception& e) {
      throw RelayError(e.what());
    }
    stored.keys = std::move(wrapped);
  }
  stored.label = relay_label(label);
  stored.enabled = true;
  save_relay_state(ctx.data_folder, stored);
  // Read from the record whether the keys are new or old, so the public keys registered below
  // belong to the secrets later commands will use.
  const DeviceKeys keys = load_device_keys(ctx.secrets, stored);
  RelayClient client(ctx.state, ctx.data_folder, ctx.secrets, ctx.settings, ctx.now);
  client.rpc("register_device", {{"p_kind", "till"},
                                 {"p_sign_pub", sign_pub_text(keys)},
                                 {"p_box_pub", box_pub_text(keys)},
                                 {"p_label", stored.label}});
  // A till that holds a shop keeps it: a new shop would leave every linked phone behind.
  if (!stored.shop_id) {
    const json shop = client.rpc("register_shop", json::object());
    // An answer that is not a well-formed id leaves the shop unset, and sending and linking then
    // refuse. The check also keeps "|" out of the id, which becomes a field of the text
    // `package_info_text` builds.
    if (shop.is_string() && is_relay_id(shop.get_ref<const std::string&>())) stored.shop_id = shop.get<std::string>();
  }
  save_relay_state(ctx.data_folder, stored);
  return relay_status_snapshot(stored);
}

// Answers how many phones were sent to. Without `to` that is every linked phone with a box key; 0
// means that nobody matched. An error part way through throws, and phones earlier in the list have
// then already been sent theirs.
std::uint32_t relay_send(RelayContext& ctx, const std::string& kind, const std::string& content,
                         const std::optional<std::string>& to, const std::optional<std::string>& stamp) {
  std::lock_guard guard(ctx.state.lock);
  Stored& stored = loaded(ctx);
  if (!stored.enabled) throw RelayError(RELAY_OFF);
  if (!stored.shop_id || !stored.device_id) throw RelayError(SHOP_NOT_ON_RELAY);
  if (!is_relay_kind(kind)) throw RelayError(BAD_KIND);
  const DeviceKeys keys = load_device_keys(ctx.secrets, stored);
  RelayClient client(ctx.state, ctx.data_folder, ctx.secrets, ctx.settings, ctx.now);
  std::uint32_t count = 0;
  for (const LinkedPhone& phone : linked_phones(client, stored)) {
    if ((to && *to != phone.id) || phone.box_pub.empty()) continue;
    if (!keys_hold(ctx, stored, phone.id, {phone.box_pub, phone.sign_pub})) throw RelayError(KEYS_CHANGED);
    // One counter serves all phones, and it is saved before the package is sealed and sent. From
    // 41, two phones get 42 and 43; if the request for 43 fails, the next package is 44. A gap is
    // harmless, while a number used twice would name two packages.
    stored.seq += 1;
    save_relay_state(ctx.data_folder, stored);
    // These facts are sealed into the body and also signed. The kind, number, shop and receiver
    // sent beside it below must be the same values, or the receiver would rebuild another text and
    // could not open it.
    const PackageInfo info{kind, *stored.shop_id, *stored.device_id, phone.id, stored.seq};
    const std::string body = seal_package(keys, phone.box_pub, info, content);
    client.rpc("send_package", {{"p_shop", *stored.shop_id},
                                {"p_to", phone.id},
                                {"p_kind", kind},
                                {"p_seq", stored.seq},
                                {"p_body", body}});
    // Noted after the relay accepted the package, so a failed send does not mark the phone as
    // having this profile.
    if (kind == "profile" && stamp) {
      stored.profile_sent[phone.id] = *stamp;
      save_relay_state(ctx.data_folder, stored);
    }
    ++count;
  }
  return count;
}

std::string relay_link_code(RelayContext& ctx) {
  std::lock_guard guard(ctx.state.lock);
  Stored& stored = loaded(ctx);
  if (!stored.shop_id || !stored.device_id) throw RelayError(JOIN_FIRST);
  const DeviceKeys keys = load_device_keys(ctx.secrets, stored);
  const std::string token = one_time_token();
  RelayClient client(ctx.state, ctx.data_folder, ctx.secrets, ctx.settings, ctx.now);
  // The offer comes before the code is built: a refusal throws here, and no code is shown that the
  // relay does not know.
  client.rpc("offer_link", {{"p_shop", *stored.shop_id}, {"p_token_hash", sha256_hex(token)}});
  // nlohmann's object keeps its members in byte order of their names, on every level.
  const json code = {{"k", "kestro.relay-link"},
                     {"v", 1},
                     {"u", ctx.settings.base_url},
                     {"a", ctx.settings.client_key},
                     {"s", *stored.shop_id},
                     {"n", stored.label},
                     {"c", token},
                     {"t", {{"id", *stored.device_id}, {"sp", sign_pub_text(keys)}, {"bp", box_pub_text(keys)}}}};
  return code.dump(-1, ' ', false, json::error_handler_t::strict);
}

std::vector<RelayPhone> relay_phones(RelayContext& ctx) {
  std::lock_guard guard(ctx.state.lock);
  Stored& stored = loaded(ctx);
  if (!stored.shop_id) return {};
  RelayClient client(ctx.state, ctx.data_folder, ctx.secrets, ctx.settings, ctx.now);
  std::vector<RelayPhone> out;
  // The text is moved out of the temporary list. The phones' keys are left behind, as the front
  // end's form has no place for them.
  for (LinkedPhone& phone : linked_phones(client, stored)) {
    out.push_back({std::move(phone.id), std::move(phone.label), std::move(phone.linked_at), std::move(phone.last_seen),
                   std::move(phone.profile_stamp)});
  }
  return out;
}

void relay_unlink(RelayContext& ctx, const std::string& phone) {
  std::lock_guard guard(ctx.state.lock);
  Stored& stored = loaded(ctx);
  if (!stored.shop_id) throw RelayError(SHOP_NOT_ON_RELAY);
  RelayClient client(ctx.state, ctx.data_folder, ctx.secrets, ctx.settings, ctx.now);
  // Goes first, so a refusal or lost connection throws with the till's own notes on the phone
  // untouched.
  client.rpc("revoke_link", {{"p_shop", *stored.shop_id}, {"p_phone", phone}});
  // The phone's last taken number stays: a package the relay kept from before cannot be taken
  // again after a new link. A new link may bring new keys, and gets the profile afresh.
  stored.profile_sent.erase(phone);
  stored.phone_keys.erase(phone);
  save_relay_state(ctx.data_folder, stored);
}

// Works on its arguments alone, with no request and no saved state. With A acknowledged up to 5,
// the list A5, A7, B1, A6 makes A5 stale and gives the rows A6, B1, A7: A's places 0 and 2 are
// filled again in rising order, and B keeps place 1.
InboxPlan plan_inbox(const json& list, const std::map<std::string, std::int64_t>& last_seq) {
  InboxPlan plan;
  if (!list.is_array()) return plan;
  for (const auto& entry : list) {
    if (!entry.is_object()) continue;
    InboxRow row{text_or(entry, "id", ""), text_or(entry, "from_device", ""), text_or(entry, "kind", ""), seq_of(entry)};
    if (!is_relay_id(row.id) || !is_relay_id(row.from) || !is_relay_kind(row.kind)) continue;
    const auto acked = last_seq.find(row.from);
    // A sender with nothing acknowledged counts as 0, so usable numbers start at 1.
    if (row.seq <= (acked == last_seq.end() ? 0 : acked->second)) {
      plan.stale.push_back(row.id);
    } else {
      plan.rows.push_back(std::move(row));
    }
  }
  // Each sender's packages in rising numbers, in the places its packages held in the relay's
  // order, so rows written out of order still reach the books in order.
  std::map<std::string, std::vector<std::size_t>> places;
  for (std::size_t i = 0; i < plan.rows.size(); ++i) places[plan.rows[i].from].push_back(i);
  for (const auto& [from, at] : places) {
    std::vector<InboxRow> mine;
    for (const std::size_t i : at) mine.push_back(plan.rows[i]);
    // Stable, so copies that share a number stay in the relay's order; `relay_inbox` takes the
    // first of them that opens.
    std::stable_sort(mine.begin(), mine.end(), [](const InboxRow& a, const InboxRow& b) { return a.seq < b.seq; });
    for (std::size_t k = 0; k < at.size(); ++k) plan.rows[at[k]] = std::move(mine[k]);
  }
  return plan;
}

// Tells a vanished row from a bad one. No row gives none, and the inbox drops the package; a row
// without a text body gives an empty string, which `open_package` refuses, so the package is
// listed with a problem.
std::optional<std::string> package_body_of(const json& answer) {
  if (!answer.is_array() || answer.empty()) return std::nullopt;
  return text_or(answer.front(), "body", "");
}

// Answers one item for each sender and number, with either content or a problem. A package that
// cannot be opened does not stop the others, but a failed list, link, device or body request ends
// the command.
std::vector<RelayInboxItem> relay_inbox(RelayContext& ctx) {
  std::lock_guard guard(ctx.state.lock);
  Stored& stored = loaded(ctx);
  if (!stored.enabled || !stored.shop_id || !stored.device_id) return {};
  const DeviceKeys keys = load_device_keys(ctx.secrets, stored);
  RelayClient client(ctx.state, ctx.data_folder, ctx.secrets, ctx.settings, ctx.now);
  // `relay_done` may raise a sender's number just for packages opened in the latest run, so the
  // notes of the run before are dropped.
  ctx.state.opened.clear();

  // The list without bodies, so a day of photo notes never makes one answer too large; each
  // body is read by its id.
  const InboxPlan plan = plan_inbox(client.get(LIST_PATH), stored.last_seq);
  for (const std::string& id : plan.stale) {
    // Taken already (or never numbered): gone without a word, whatever the relay answers.
    client.sign_in();
    try {
      client.signed_in("DELETE", DELETE_PATH + id, std::nullopt);
    } catch (const RelayError&) {
    }
  }
  const std::vector<InboxRow>& rows = plan.rows;
  if (rows.empty()) return {};

  std::set<std::string> linked;
  for (const auto& link : [&] {
         const json links = client.get(LINKS_PATH);
         return links.is_array() ? links : json::array();
       }()) {
    // A link without a phone id adds "", which matches no row, since `plan_inbox` lets no empty
    // sender through.
    linked.insert(text_or(link, "phone_device", ""));
  }
  std::map<std::string, Sender> senders;
  // Ten packages from one phone cost one device request. The reference stays good while more
  // senders are added, because a std::map does not move its entries.
  const auto sender_of = [&](const std::string& from) -> const Sender& {
    auto it = senders.find(from);
    if (it != senders.end()) return it->second;
    const json answer = client.get(SENDER_PATH + from);
    const json& device = first_row(answer);
    Sender s;
    s.label = text_or(device, "label", A_PHONE);
    s.keys = {text_or(device, "box_pub", ""), text_or(device, "sign_pub", "")};
    return senders.emplace(from, std::move(s)).first->second;
  };

  // One package's item; none when its row is gone by the time its body is read.
  const auto item_of = [&](const InboxRow& row) -> std::optional<RelayInboxItem> {
    RelayInboxItem item{row.id, row.from, A_PHONE, row.kind, row.seq, std::nullopt, std::nullopt};
    // Tested before the sender is looked up, so the keys of a phone that is not linked are neither
    // fetched nor written down.
    if (!linked.count(row.from)) {
      item.problem = NOT_LINKED_SENDER;
      return item;
    }
    const Sender& sender = sender_of(row.from);
    item.fromLabel = sender.label;
    if (!keys_hold(ctx, stored, row.from, sender.keys)) {
      item.problem = KEYS_CHANGED;
      return item;
    }
    const auto found = package_body_of(client.get(BODY_PATH + row.id));
    if (!found) return std::nullopt;
    const std::string& body = *found;
    // Measures the base64 text, so 4 MiB of it hold about 3 MiB of sealed bytes.
    if (body.size() > MAX_PACKAGE_TEXT) {
      item.problem = PACKAGE_TOO_LARGE;
      return item;
    }
    try {
      // The facts come from the relay's list and the till's own ids. If the listed kind, sender or
      // number differs from what was sealed, the package does not open.
      std::string opened =
          open_package(keys, sender.keys.sign_pub, {row.kind, *stored.shop_id, row.from, *stored.device_id, row.seq}, body);
      // The content goes into JSON, which holds UTF-8 text, so other bytes become a problem
      // instead of content.
      if (base::isValidUtf8(opened)) {
        item.content = std::move(opened);
      } else {
        item.problem = NOT_TEXT;
      }
    } catch (const RelayError& e) {
      item.problem = e.what();
    }
    return item;
  };

  std::vector<RelayInboxItem> out;
  std::set<std::pair<std::string, std::int64_t>> done;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const InboxRow& row = rows[i];
    // Copies need not be neighbours: in A6, B1, A6 the first pass gathers both A6 rows, and this
    // skips the second when the loop reaches it.
    if (done.count({row.from, row.seq})) continue;
    // Copies under one number: the first that opens is the package; the others are deleted
    // unlisted. When none opens, the first is listed with its problem.
    std::vector<const InboxRow*> copies;
    for (std::size_t j = i; j < rows.size(); ++j) {
      if (rows[j].from == row.from && rows[j].seq == row.seq) copies.push_back(&rows[j]);
    }
    std::optional<RelayInboxItem> chosen;
    std::optional<RelayInboxItem> first_unopened;
    std::vector<const InboxRow*> spare;
    for (const InboxRow* copy : copies) {
      if (chosen) {
        spare.push_back(copy);
        continue;
      }
      auto item = item_of(*copy);
      if (!item) continue;
      if (item->content) {
        chosen = std::move(item);
      } else if (!first_unopened) {
        first_unopened = std::move(item);
      } else {
        spare.push_back(copy);
      }
    }
    // The first failure was held back in case nothing opened. With copies x and y failing, z
    // opening and w after it, y and w are already spare and x joins them here; z is listed, and
    // w's body is never fetched.
    if (chosen && first_unopened) {
      for (const InboxRow* copy : copies) {
        if (copy->id == first_unopened->id) spare.push_back(copy);
      }
    }
    for (const InboxRow* copy : spare) {
      try {
        client.signed_in("DELETE", DELETE_PATH + copy->id, std::nullopt);
      } catch (const RelayError&) {
      }
    }
    done.insert({row.from, row.seq});
    RelayInboxItem item = chosen ? std::move(*chosen) : first_unopened ? std::move(*first_unopened) : RelayInboxItem{};
    // An empty id means that the copies' rows were all gone when their bodies were read.
    if (item.id.empty()) continue;
    if (item.content) ctx.state.opened[item.id] = {item.from, item.seq};
    out.push_back(std::move(item));
  }
  return out;
}

// The number is saved before the deletion is asked for. If that request fails the caller gets an
// error, but the package is stale in the next inbox and is not handed out twice.
void relay_done(RelayContext& ctx, const std::string& id, const std::string& from, std::int64_t seq) {
  if (!is_relay_id(id)) throw RelayError(BAD_PACKAGE_ID);
  std::lock_guard guard(ctx.state.lock);
  Stored& stored = loaded(ctx);
  // Only a package the last inbox opened retires its sender's older numbers: a number the relay
  // made up, or a package nobody could open, is deleted and nothing more.
  const auto opened = ctx.state.opened.find(id);
  // The caller's sender and number must match what the inbox noted for this id; arguments alone
  // cannot raise `last_seq`.
  if (opened != ctx.state.opened.end() && opened->second == std::pair<std::string, std::int64_t>(from, seq)) {
    auto& acked = stored.last_seq[from];
    // A new sender starts at 0, and the number never falls: 7 and then 6 leaves 7. Acknowledging 7
    // makes a waiting 6 stale, so one sender's packages are to be acknowledged in the order
    // listed.
    acked = std::max(acked, seq);
    ctx.state.opened.erase(opened);
    save_relay_state(ctx.data_folder, stored);
  }
  RelayClient client(ctx.state, ctx.data_folder, ctx.secrets, ctx.settings, ctx.now);
  const RelayReply reply = client.signed_in("DELETE", DELETE_PATH + id, std::nullopt);
  // `signed_in` hands back the reply unjudged, so a refusal has to be turned into an error here.
  if (reply.status >= 300) throw RelayError(relay_refusal_text(reply));
}

}  // namespace kestro::host::relay
