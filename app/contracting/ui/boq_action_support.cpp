/*
 * Holds the checks a store action makes before it works on a bill of quantities: which business
 * and staff member it acts for, whether the bill belongs to that business, and whether its stage
 * or its contract stands in the way. The checks that return optional text give none when there is
 * nothing to refuse, and otherwise the sentence that refusal wraps as an answer. The text helpers
 * at the end also serve the screens, so typed text is trimmed and capitalised the same way there.
 */
#include "app/contracting/ui/boq_action_support.h"

#include <algorithm>

#include "app/data/core_repository.h"
#include "base/json_args.h"
#include "base/text.h"

namespace kestro::contracting::boq_support {

using nlohmann::json;

std::optional<Scope> scopeOf(const state::StoreState& st) {
  if (!st.ctx) return std::nullopt;
  const auto businessId = st.businessId();
  if (!businessId || businessId->empty()) return std::nullopt;
  Scope scope{*businessId, std::nullopt};
  if (st.currentStaff) scope.staffId = st.currentStaff->id;
  return scope;
}

json refusal(std::string sentence) { return json{{"ok", false}, {"error", std::move(sentence)}}; }

json done(json more) {
  json out{{"ok", true}};
  // Keys in more are written over what is already there, so an "ok" inside it would replace the
  // true set above.
  for (auto& [key, value] : more.items()) out[key] = value;
  return out;
}

std::optional<BoqHeader> ownBoq(data::DbHandle& db, const std::string& businessId, const std::string& id) {
  auto h = BoqService(db).get(id);
  // A bill of another business gives the same none as an id that does not exist, so both lead to
  // one sentence.
  if (!h || h->businessId != businessId) return std::nullopt;
  return h;
}

std::optional<std::string> lockProblem(const BoqHeader& header) {
  if (!isLockedStage(header.status)) return std::nullopt;
  return header.number +
         " is the bill of a signed contract and is locked. Change the work through a variation on the contract.";
}

bool contractingOn(data::DbHandle& db, const std::string& businessId) {
  auto r = db.queryOne("SELECT contracting FROM business WHERE id = ?1", {businessId});
  return r && r->integer("contracting") != 0;
}

bool ownCustomer(data::DbHandle& db, const std::string& businessId, const std::string& customerId) {
  auto c = data::CoreRepository(db).customerById(customerId);
  return c && c->businessId == businessId;
}

bool contractStands(data::DbHandle& db, const std::string& boqId) {
  // A contract with a null status counts as standing. Without COALESCE the comparison would be
  // null and the row would drop out of the count.
  auto r = db.queryOne("SELECT COUNT(*) AS n FROM contract WHERE boq_id = ?1 AND COALESCE(status, '') <> 'cancelled'",
                       {boqId});
  return r && r->integer("n") > 0;
}

bool notWholeWithin(const json& object, const char* key, std::int64_t least, std::int64_t most) {
  if (!args::given(object, key)) return false;
  const auto v = args::wholeField(object, key);
  return !v || *v < least || *v > most;
}

std::optional<std::string> checkLine(const json& line) {
  const std::string kind = args::textOr(line, "kind");
  if (!isLineKind(kind)) return "\"" + kind + "\" is not a kind of line.";
  // The remaining checks concern figures and letters of items, so the other kinds are done here.
  if (kind != "item") return std::nullopt;
  if (notWholeWithin(line, "qty_milli", 0, INT64_MAX)) return "A quantity cannot be below nothing.";
  if (notWholeWithin(line, "rate_minor", 0, INT64_MAX)) return "A rate cannot be below nothing.";
  // Hundredths of a percent: 1250 is 12.5%, and 10000 is the whole.
  if (notWholeWithin(line, "pc_bp", 0, 10000)) return "A percentage runs from 0 to 100.";
  if (args::given(line, "letter")) {
    const auto letter = args::text(line, "letter");
    const bool capitals = letter && !letter->empty() && letter->size() <= 2 &&
                          std::all_of(letter->begin(), letter->end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!capitals) return "An item letter is one or two capital letters.";
  }
  return std::nullopt;
}

std::string trimmed(const std::string& s) { return base::trimmed(s); }

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

OptText trimmedOrNone(const OptText& s) {
  if (!s) return std::nullopt;
  std::string t = base::trimmed(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string firstChars(const std::string& s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // UTF-8 continuation bytes look like 10xxxxxx and are not counted. With "aéb" and n = 2, the
    // cut falls before "b" and keeps three bytes.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

}  // namespace kestro::contracting::boq_support
