/*
 * Turns a request's method, target and body into one typed call or a refusal, reading nothing but
 * its arguments and constant tables. parseRequest bounds the target, splits the path from the
 * query and decodes the query before it looks at the path, which is compared as sent, without
 * percent-decoding. Posts share one helper that bounds the nesting and then parses the body; reads
 * go through a table of permitted columns and filters. A read call therefore holds only admitted
 * column names, which relay/service.cpp relies on when it maps them to SQL expressions.
 */
#include "relay/request.h"

#include <algorithm>
#include <array>
#include <utility>

#include "relay/messages.h"

namespace kestro::relay {
namespace {

Refusal badForm() { return {400, msg::BAD_FORM}; }

// Decodes one name or value: "a%2Fb+c" gives "a/b c", and a percent sign without two hex digits
// after it gives nothing. queryOf splits on & and = before calling this, so an encoded %26 or %3D
// stays part of the text.
std::optional<std::string> percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // For "%4" the size is 2 and i + 2 is 2, so the second digit would lie past the end.
      if (i + 2 >= s.size()) return std::nullopt;
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      const int hi = hex(s[i + 1]);
      const int lo = hex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The query as name → value, each name once; none when it cannot be read.
std::optional<std::vector<std::pair<std::string, std::string>>> queryOf(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  if (query.empty()) return out;
  std::size_t at = 0;
  // The bound is inclusive so that a trailing & is seen as one more, empty part and refused: in
  // "a=1&" the second round starts at 4, which is the size.
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view part = query.substr(at, end - at);
    const std::size_t eq = part.find('=');
    // A part needs an equals sign and a name before it; the value after it may be empty.
    if (part.empty() || eq == std::string_view::npos || eq == 0) return std::nullopt;
    auto name = percentDecoded(part.substr(0, eq));
    auto value = percentDecoded(part.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    // Names are compared after decoding, so "id" and "%69d" count as the same name twice.
    for (const auto& [n, v] : out) {
      if (n == *name) return std::nullopt;
    }
    out.emplace_back(std::move(*name), std::move(*value));
    at = end + 1;
  }
  return out;
}

// Splits at commas and keeps the asked order, which becomes the order of the SQL select list. An
// unknown, repeated or empty name refuses the whole list, so "id,kind" passes for devices while
// "id,id" and "id," do not.
std::optional<std::vector<std::string>> columnsOf(std::string_view list, const std::vector<std::string_view>& allowed) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= list.size()) {
    const std::size_t end = std::min(list.find(',', at), list.size());
    const std::string_view name = list.substr(at, end - at);
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return std::nullopt;
    if (std::find(out.begin(), out.end(), name) != out.end()) return std::nullopt;
    out.emplace_back(name);
    at = end + 1;
  }
  return out;
}

// One readable table: its exact path, the route it becomes and what its query may hold. The views
// must point at text that lives as long as the program, as the literals in tables() do.
struct TableForm {
  std::string_view path;
  Route route;
  std::vector<std::string_view> columns;
  bool id;      // id=eq. allowed
  bool needId;  // and required
  bool order;   // order=created_at.asc allowed
};

const std::array<TableForm, 3>& tables() {
  static const std::array<TableForm, 3> forms = {{
      {"/rest/v1/links", Route::ReadLinks, {"shop", "phone_device", "linked_at"}, false, false, false},
      {"/rest/v1/devices", Route::ReadDevices, {"id", "kind", "label", "last_seen", "sign_pub", "box_pub"}, true, true, false},
      {"/rest/v1/packages", Route::ReadPackages,
       {"id", "shop", "from_device", "to_device", "kind", "seq", "body", "created_at"}, true, false, true},
  }};
  return forms;
}

// Accepts only the parameters the form allows; queryOf has already ruled out repeats, so no value
// can overwrite an earlier one.
Parsed parseRead(const TableForm& form, const std::vector<std::pair<std::string, std::string>>& query) {
  RelayCall call;
  call.route = form.route;
  bool selected = false;
  for (const auto& [name, value] : query) {
    if (name == "select") {
      auto columns = columnsOf(value, form.columns);
      if (!columns) return badForm();
      call.columns = std::move(*columns);
      selected = true;
    } else if (name == "id" && form.id) {
      // The size is that of the decoded value: 3 bytes of "eq." and at most 128 of id.
      if (!value.starts_with("eq.") || value.size() > 3 + 128) return badForm();
      call.id = value.substr(3);
    } else if (name == "order" && form.order) {
      // Checked but not stored: the service sorts packages by created_at whether or not the order
      // was asked for.
      if (value != "created_at.asc") return badForm();
    } else {
      return badForm();
    }
  }
  // A form with needId must not pass without an id, because the service dereferences the id of a
  // device read unconditionally.
  if (!selected || (form.needId && !call.id)) return badForm();
  return call;
}

// The depth is checked on the raw text first, so the parser never meets deeper nesting than the
// limit. Parsing runs with exceptions off, so malformed text comes back as a discarded value.
std::optional<nlohmann::json> objectBody(std::string_view body) {
  if (!jsonDepthWithin(body, MAX_JSON_DEPTH)) return std::nullopt;
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

constexpr std::array<std::pair<std::string_view, Procedure>, 6> PROCEDURES = {{
    {"register_device", Procedure::RegisterDevice},
    {"register_shop", Procedure::RegisterShop},
    {"offer_link", Procedure::OfferLink},
    {"claim_link", Procedure::ClaimLink},
    {"revoke_link", Procedure::RevokeLink},
    {"send_package", Procedure::SendPackage},
}};

}  // namespace

// Counts open brackets outside strings: {"a":[1]} reaches level 2. It does not match bracket kinds
// or report malformed text; objectBody leaves that to the parser.
bool jsonDepthWithin(std::string_view text, std::size_t depth) {
  std::size_t level = 0;
  bool inText = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inText) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        inText = false;
      }
    } else if (c == '"') {
      inText = true;
    } else if (c == '{' || c == '[') {
      if (++level > depth) return false;
    } else if ((c == '}' || c == ']') && level > 0) {
      --level;
    }
  }
  return true;
}

Parsed parseRequest(std::string_view method, std::string_view target, std::string_view body) {
  if (target.size() > MAX_TARGET_BYTES) return Refusal{414, msg::TARGET_TOO_LONG};
  const std::size_t mark = target.find('?');
  const std::string_view path = target.substr(0, mark);
  const std::string_view rawQuery = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  const auto query = queryOf(rawQuery);
  if (!query) return badForm();

  // Shared by the routes that take a JSON object: the method is judged before the body is parsed.
  auto post = [&](Route route) -> Parsed {
    if (method != "POST") return Refusal{405, msg::WRONG_METHOD};
    auto args = objectBody(body);
    if (!args) return Refusal{400, msg::BAD_BODY};
    RelayCall call;
    call.route = route;
    call.args = std::move(*args);
    return call;
  };

  if (path == "/auth/v1/signup") {
    if (!query->empty()) return badForm();
    return post(Route::Signup);
  }
  if (path == "/auth/v1/token") {
    if (query->size() != 1 || (*query)[0].first != "grant_type" || (*query)[0].second != "refresh_token") {
      return badForm();
    }
    return post(Route::Refresh);
  }
  if (path == "/health") {
    if (method != "GET") return Refusal{405, msg::WRONG_METHOD};
    if (!query->empty()) return badForm();
    // A default RelayCall already carries Route::Health.
    return RelayCall{};
  }
  if (path.starts_with("/rest/v1/rpc/")) {
    // 13 is the length of "/rest/v1/rpc/".
    const std::string_view name = path.substr(13);
    for (const auto& [procName, procedure] : PROCEDURES) {
      if (name != procName) continue;
      if (!query->empty()) return badForm();
      Parsed parsed = post(Route::Rpc);
      // post returns either a call or a refusal, and only a call has a procedure to set.
      if (auto* call = std::get_if<RelayCall>(&parsed)) call->procedure = procedure;
      return parsed;
    }
    return Refusal{404, msg::NO_SUCH_PROCEDURE};
  }
  // Must come before the table loop, which answers 405 to everything but GET on this same path.
  if (path == "/rest/v1/packages" && method == "DELETE") {
    if (query->size() != 1 || (*query)[0].first != "id" || !(*query)[0].second.starts_with("eq.") ||
        (*query)[0].second.size() > 3 + 128) {
      return badForm();
    }
    RelayCall call;
    call.route = Route::DeletePackage;
    call.id = (*query)[0].second.substr(3);
    return call;
  }
  for (const TableForm& form : tables()) {
    if (path != form.path) continue;
    if (method != "GET") return Refusal{405, msg::WRONG_METHOD};
    return parseRead(form, *query);
  }
  return Refusal{404, msg::NO_SUCH_ADDRESS};
}

}  // namespace kestro::relay
