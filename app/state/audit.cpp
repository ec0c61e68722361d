/*
 * Runs an operation and leaves an audit row telling who did it, to which entity, how it ended and
 * which fields changed. runAudited pictures the entity's row before and after the operation, and
 * Writer compares the two pictures, composes the text and inserts the entry. The state at the
 * start is kept for the whole run, because the operation itself may change the staff, till or
 * store. The pure helpers in the first half turn two pictures into readable changes, hiding the
 * values of secret fields before anything is stored. Errors while a row is written go to stderr,
 * while the operation's own exceptions pass on to the caller.
 */
#include "app/state/audit.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/state/action_texts.h"
#include "app/state/failure_sentence.h"
#include "app/state/operation_rules.h"

namespace kestro::state {

using nlohmann::json;
using nlohmann::ordered_json;

std::string_view auditKindName(AuditKind kind) {
  switch (kind) {
    case AuditKind::Read: return "read";
    case AuditKind::Cart: return "cart";
    case AuditKind::Self: return "self";
    case AuditKind::Record: return "record";
  }
  // Reached only by a value outside the enumerators, which then reads as the mildest kind.
  return "read";
}

// --- Field changes ---

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Lowers ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Null and "" both count as blank; 0, false and empty arrays or objects do not.
bool isEmptyValue(const ordered_json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
}

// The value as a number the way a loose comparison reads it; none when it reads as no number.
std::optional<double> asNumber(const ordered_json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    std::string_view s = v.get_ref<const std::string&>();
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    // Text of nothing but spaces is no number, rather than 0.
    if (s.empty()) return std::nullopt;
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // The number must use up the whole trimmed text: "12kg" stops at the k and gives none. NaN is
    // refused too.
    if (ec != std::errc() || end != s.data() + s.size() || std::isnan(d)) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

// Keeps a mere change of type from showing as a change of value: 1 against "1.0" and true against
// 1 are the same, and so are null and "". "1" against "1.0" differs, as both are texts.
bool sameValue(const ordered_json& a, const ordered_json& b) {
  if (a == b) return true;
  if (isEmptyValue(a) && isEmptyValue(b)) return true;
  // Two different texts are never the same, however alike they read as numbers.
  if (a.is_string() && b.is_string()) return false;
  const bool eitherNumber = a.is_number() || b.is_number() || a.is_boolean() || b.is_boolean();
  // Blank against 0 or false is a real change, so a price cleared to null is reported as different
  // from a price of 0. Arrays and objects that failed the equality test above also end here,
  // unless the other side is a number or boolean.
  if (!eitherNumber || isEmptyValue(a) || isEmptyValue(b)) return false;
  auto x = asNumber(a);
  auto y = asNumber(b);
  return x && y && *x == *y;
}

// Matched by exact name and left out of every comparison in auditChanges, so a save that touches
// only these yields no change.
constexpr std::string_view SKIPPED_FIELDS[] = {"updated_at", "updated_by", "version", "created_at", "business_id", "id"};
// Searched for anywhere in the lowercased name, so "pin" covers "staff_pin_hash" and also any
// longer word that holds those letters. A new kind of secret column must match one of these, or
// formatAuditValue will write its value out.
constexpr std::string_view SECRET_MARKS[] = {"pin",         "password",   "passphrase", "secret", "private_key",
                                              "certificate", "credential", "token",      "api_key"};
constexpr std::string_view YES_NO_FIELDS[] = {"active",      "enabled",      "locked",        "vat_registered",
                                               "prices_include_vat", "may_use_desk", "track_expiry", "nssa_exempt",
                                               "elected_sia", "clearance_never"};
// Amounts whose names lack the "_minor" suffix; their values are still read as hundredths, like
// those that have it.
constexpr std::string_view MONEY_FIELDS[] = {"cost_price", "selling_price", "credit_limit", "price", "unit_price", "cost"};
// Kept in lower case, because readableFieldName looks up the lowered word.
constexpr std::string_view CAPITAL_WORDS[] = {"vat", "hs", "tin", "nssa", "fdms", "qr", "sku", "url", "sia"};

template <std::size_t N>
bool auditOneOf(const std::string_view (&list)[N], std::string_view s) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

bool isYesNoField(std::string_view field) { return auditOneOf(YES_NO_FIELDS, field) || field.starts_with("show_on_"); }
bool isMoneyField(std::string_view field) { return endsWith(field, "_minor") || auditOneOf(MONEY_FIELDS, field); }

// The shortest text that reads back as the same double, as a script would print it.
std::string shortest(double d) {
  // Whole numbers below 1e15 go through an integer, since to_chars picks the shorter form and
  // would print 100000 as "1e+05".
  if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<std::int64_t>(d));
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(d);
}

// An exact integer divided by a power of ten, without trailing zeros: 3550/100 gives "35.5".
std::string scaled(std::int64_t v, int places) {
  std::int64_t unit = 1;
  for (int i = 0; i < places; ++i) unit *= 10;
  // The sign is kept apart from the magnitude; otherwise -50 with 2 places would lose it, as
  // -50/100 is 0. This way it gives "-0.5".
  const bool negative = v < 0;
  // Negating in unsigned arithmetic also works for the lowest int64, which has no positive
  // counterpart.
  const std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::string out = (negative ? "-" : "") + std::to_string(m / unit);
  if (std::uint64_t frac = m % unit) {
    // Adding unit keeps the leading zeros of the fraction: 1005 with 3 places leaves 5, 1000 + 5
    // is "1005", and dropping the first digit gives "005", so the result is "1.005".
    std::string digits = std::to_string(unit + frac).substr(1);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}

// The integer of a number or of a text of an optional minus and digits.
std::optional<std::int64_t> auditIntegerOf(const ordered_json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (!v.is_string()) return std::nullopt;
  std::string_view s = v.get_ref<const std::string&>();
  std::string_view digits = s.starts_with('-') ? s.substr(1) : s;
  // Eighteen digits always fit an int64, so the conversion below cannot overflow. Longer texts,
  // and a lone minus, give none and are later shown as plain text.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t out = 0;
  std::from_chars(s.data(), s.data() + s.size(), out);
  return out;
}

// Cut to the first 200 characters (whole UTF-8 sequences), then "...".
std::string cut(std::string text) {
  constexpr std::size_t LIMIT = 200;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut can fall
    // only just before a new character starts.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // True at the start of the 201st character; a text of exactly 200 is returned whole, without
    // dots.
    if (chars++ == LIMIT) return text.substr(0, i) + "...";
  }
  return text;
}

}  // namespace

bool isSecretField(std::string_view field) {
  const std::string l = lower(field);
  for (auto mark : SECRET_MARKS) {
    if (l.find(mark) != std::string::npos) return true;
  }
  return false;
}

// Turns a column name into a label: "selling_price_minor" gives "Selling price", "vat_number"
// gives "VAT number" and "discount_pct" gives "Discount percent".
std::string readableFieldName(std::string_view field) {
  std::string_view rest = field;
  // Each suffix is tried once, in this order, so "total_minor_json" loses "_json" first and then
  // "_minor".
  for (std::string_view suffix : {"_json", "_minor", "_milli", "_bp"}) {
    if (endsWith(rest, suffix)) rest.remove_suffix(suffix.size());
  }
  std::string out;
  std::size_t from = 0;
  // After the last word, from becomes size + 1 and ends the loop. Leading or doubled underscores
  // give empty words, which are skipped.
  while (from <= rest.size()) {
    std::size_t at = rest.find('_', from);
    if (at == std::string_view::npos) at = rest.size();
    std::string word(rest.substr(from, at - from));
    from = at + 1;
    if (word.empty()) continue;
    const std::string l = lower(word);
    if (auditOneOf(CAPITAL_WORDS, l)) {
      for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (l == "pct") {
      word = "percent";
    }
    if (!out.empty()) out += ' ';
    out += word;
  }
  // A name that is only a suffix or only underscores leaves no words, so the raw name stands in.
  if (out.empty()) return std::string(field);
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// The order of the tests matters: blank comes first, so an unset flag reads "(blank)" and not
// "No", and units come before the plain output. For example, 1500 in a "_milli" field gives "1.5"
// and 1550 in a "_bp" field gives "15.5%".
std::string formatAuditValue(std::string_view field, const ordered_json& value) {
  if (isEmptyValue(value)) return "(blank)";
  if (isYesNoField(field)) {
    // Only true, the number 1 and the text "1" read as yes; any other value that is not blank
    // reads as no.
    const bool yes = (value.is_boolean() && value.get<bool>()) || (value.is_number() && value.get<double>() == 1) ||
                     (value.is_string() && value.get_ref<const std::string&>() == "1");
    return yes ? "Yes" : "No";
  }
  const bool money = isMoneyField(field);
  const bool milli = endsWith(field, "_milli");
  const bool bp = endsWith(field, "_bp");
  if (money || milli || bp) {
    // Integers, including those held as text, are scaled without floating point, so no rounding
    // can creep in. Text such as "12.5" matches neither branch and is shown as it stands.
    if (auto i = auditIntegerOf(value)) {
      if (money) return data::formatMinor(*i);
      if (milli) return scaled(*i, 3);
      return scaled(*i, 2) + "%";
    }
    if (value.is_number_float()) {
      const double d = value.get<double>();
      if (money) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", d / 100);
        return buf;
      }
      if (milli) return shortest(d / 1000);
      return shortest(d / 100) + "%";
    }
  }
  if (field == "lines_json" && value.is_string()) {
    // Parsing with exceptions off gives a discarded value for bad text, which then falls through
    // and is shown cut. A valid array is told only by its length, such as "3 lines".
    auto parsed = json::parse(value.get_ref<const std::string&>(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_array()) {
      return std::to_string(parsed.size()) + (parsed.size() == 1 ? " line" : " lines");
    }
  }
  // Taken as raw text, because dump would add quotes and escapes.
  if (value.is_string()) return cut(value.get<std::string>());
  if (value.is_number_float()) return cut(shortest(value.get<double>()));
  return cut(value.dump());
}

// Anything but an object means the row does not exist on that side: only after present is a new
// row, only before present a removed one, and neither gives no changes.
std::vector<AuditChange> auditChanges(const ordered_json& before, const ordered_json& after) {
  std::vector<AuditChange> changes;
  if (!before.is_object() && !after.is_object()) return changes;
  const bool isNew = !before.is_object();
  const bool isGone = !after.is_object();
  // Outlives the loop, so the references from and to can point at it when a key is absent.
  static const ordered_json none;

  // Collects the keys of before and then those found only in after. As ordered_json keeps
  // insertion order, the changes come out in column order.
  std::vector<std::string> fields;
  for (const ordered_json* picture : {&before, &after}) {
    if (!picture->is_object()) continue;
    for (const auto& [key, value] : picture->items()) {
      if (std::find(fields.begin(), fields.end(), key) == fields.end()) fields.push_back(key);
    }
  }

  for (const auto& field : fields) {
    if (auditOneOf(SKIPPED_FIELDS, field)) continue;
    const ordered_json& from = !isNew && before.contains(field) ? before[field] : none;
    const ordered_json& to = !isGone && after.contains(field) ? after[field] : none;
    // An absent key reads as null here, so a column missing on one side and blank on the other is
    // no change, and a new row does not list its blank columns.
    if (sameValue(from, to)) continue;
    if (isNew && isEmptyValue(to)) continue;
    AuditChange c{readableFieldName(field), "", ""};
    // Records that a secret changed, but neither value. For an existing row the old side says
    // "(hidden)" even if it was blank, so the row does not tell whether one had been set.
    if (isSecretField(field)) {
      c.from = isNew ? "(none)" : "(hidden)";
      c.to = isGone ? "(removed)" : "(changed, hidden)";
    } else if (field == "logo") {
      c.from = isEmptyValue(from) ? "(none)" : "(picture)";
      c.to = isGone || isEmptyValue(to) ? "(removed)" : "(new picture)";
    } else {
      c.from = isNew ? "(new)" : formatAuditValue(field, from);
      c.to = isGone ? "(removed)" : formatAuditValue(field, to);
    }
    changes.push_back(std::move(c));
  }
  return changes;
}

json toJson(const std::vector<AuditChange>& changes) {
  json out = json::array();
  for (const auto& c : changes) out.push_back({{"field", c.field}, {"from", c.from}, {"to", c.to}});
  return out;
}

// Reads back what toJson wrote. It is lenient: absent, empty or malformed text gives an empty
// list, and items that are not objects are skipped.
std::vector<AuditChange> parseAuditChanges(const std::optional<std::string>& text) {
  std::vector<AuditChange> out;
  if (!text || text->empty()) return out;
  auto parsed = json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return out;
  // A missing or null member becomes "", and a value that is not text is shown as its JSON.
  auto textOf = [](const json& item, const char* key) {
    if (!item.contains(key)) return std::string();
    const json& v = item[key];
    return v.is_string() ? v.get<std::string>() : v.is_null() ? std::string() : v.dump();
  };
  for (const auto& item : parsed) {
    if (!item.is_object()) continue;
    out.push_back({textOf(item, "field"), textOf(item, "from"), textOf(item, "to")});
  }
  return out;
}

// Turns a row into an object keyed by column name. No row gives null, which auditChanges reads as
// a row that does not exist.
ordered_json pictureOf(const std::optional<data::Row>& row) {
  if (!row) return nullptr;
  ordered_json out = ordered_json::object();
  const auto& columns = row->columns();
  const auto& values = row->values();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Columns and values run in parallel. The empty alternative becomes JSON null, and the other
    // values keep their own type, which formatAuditValue relies on to tell integers from floats.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            out[columns[i]] = nullptr;
          } else {
            out[columns[i]] = v;
          }
        },
        values[i]);
  }
  return out;
}

// --- The pipeline ---

namespace {

void logWriteFailure(const char* what) { std::cerr << "Audit write failed: " << what << '\n'; }

// Returns a shared null when args is no array or is too short, so callers can test the type
// without checking bounds. The reference otherwise points into args.
const json& argAt(const json& args, std::size_t i) {
  static const json none;
  return args.is_array() && i < args.size() ? args[i] : none;
}

std::optional<std::string> textIn(const json& v) {
  if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> idIn(const json& v, const char* key = "id") {
  if (v.is_object() && v.contains(key)) return textIn(v[key]);
  return std::nullopt;
}

// Called twice per run: before the operation with a null result, then with the real one. An id
// that comes only from the result is therefore unknown at first, the before picture stays null and
// the comparison shows a new row.
std::optional<std::string> entityIdOf(EntityIdFrom from, const json& args, const json& result, const StoreState& state) {
  const json& first = argAt(args, 0);
  switch (from) {
    case EntityIdFrom::None: return std::nullopt;
    case EntityIdFrom::FirstArgId:
    case EntityIdFrom::FirstArgText:
      if (auto id = idIn(first)) return id;
      return textIn(first);
    case EntityIdFrom::ResultId:
      if (auto id = idIn(result)) return id;
      return textIn(result);
    case EntityIdFrom::StoreTill:
      // The loaded till wins; the one recorded in the store context serves only when none is
      // loaded.
      if (state.loaded().till) return textIn(state.loaded().till->till.id);
      if (state.ctx && state.ctx->existing) return textIn(state.ctx->existing->tillId);
      return std::nullopt;
    case EntityIdFrom::FirstArgAssetId: return idIn(first, "assetId");
    case EntityIdFrom::ResultEstimateId:
      if (result.is_object() && result.contains("estimate")) return idIn(result["estimate"]);
      return std::nullopt;
    case EntityIdFrom::ResultTextElseSecondArgId:
      // Before the operation the result is null, so the second argument's id picks the row to
      // picture; afterwards a text result takes precedence.
      if (auto id = textIn(result)) return id;
      return idIn(argAt(args, 1));
  }
  return std::nullopt;
}

// A failed read is logged and gives null, the same as an absent row, so trouble with the picture
// does not stop the operation.
ordered_json snapshot(const StoreContext& ctx, std::string_view table, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  try {
    return pictureOf(data::CoreRepository(ctx.db()).auditSnapshot(table, *id));
  } catch (const std::exception& e) {
    std::cerr << "Audit snapshot failed: " << e.what() << '\n';
    return nullptr;
  }
}

enum class Outcome { Done, Failed, Refused };

struct Ending {
  Outcome outcome = Outcome::Done;
  std::string message;  // of a failure or refusal
};

// A result {ok: false} is a failure, with its error, else its reason.
Ending endingOf(const json& result) {
  // Only a literal false counts. A result without "ok", or with some other value in it, is taken
  // as done.
  if (result.is_object() && result.contains("ok") && result["ok"] == false) {
    for (const char* key : {"error", "reason"}) {
      if (result.contains(key) && result[key].is_string() && !result[key].get_ref<const std::string&>().empty()) {
        return {Outcome::Failed, result[key].get<std::string>()};
      }
    }
    return {Outcome::Failed, "it was not done"};
  }
  return {};
}

// Serves a single runAudited call. It keeps a reference to the run, which must outlive it, and
// setEntityId must be called before write, since write copies the id into the entry.
class Writer {
 public:
  Writer(const AuditRun& run, AuditContext start, std::shared_ptr<const StoreState> startState)
      : run_(run), start_(std::move(start)), startState_(std::move(startState)) {}

  const AuditContext& start() const { return start_; }
  const StoreState& startState() const { return *startState_; }

  void write(const Ending& ending, const json& result, const ordered_json& before, const ordered_json& after) {
    try {
      auto now = run_.current();
      // The store open now is preferred, which covers an operation that opened one; the one from
      // the start covers an operation that closed it. With neither, or without a business id, no
      // row is written.
      std::shared_ptr<const StoreContext> ctx = now->ctx ? now->ctx : start_.ctx;
      std::optional<std::string> businessId = now->businessId();
      if (!businessId) businessId = start_.businessId;
      if (!ctx || !businessId) return;
      // The person signed in at the start is credited, even if the operation changed who is signed
      // in. Record operations marked whoAfter credit whoever is signed in afterwards instead, and
      // so does a run that began with nobody.
      const std::optional<data::Staff>& person =
          run_.spec.kind == AuditKind::Record && run_.spec.whoAfter
              ? now->currentStaff
              : (start_.staff ? start_.staff : now->currentStaff);
      auto composed = compose(ending, result, before, after);
      if (!composed) return;

      data::AuditEntry entry;
      entry.id = data::newId();
      entry.businessId = *businessId;
      entry.at = base::toIsoInstant(run_.clock.now());
      entry.action = std::string(run_.name);
      entry.staffId = person ? person->id : "";
      entry.staffName = person ? person->name : "";
      entry.staffRole = person ? person->role : "";
      entry.approvedById = "";
      entry.entity = run_.spec.entity.present() ? std::string(run_.spec.entity.entityKind()) : "";
      entry.entityId = entityId_.value_or("");
      entry.detail = composed->detail;
      entry.device = ctx->device.value_or("");
      entry.category = std::string(run_.spec.category);
      entry.outcome = ending.outcome == Outcome::Done ? "done" : ending.outcome == Outcome::Refused ? "refused" : "failed";
      // No changes are stored as "" rather than "[]"; parseAuditChanges reads both as an empty
      // list.
      entry.changesJson = composed->changes.empty() ? "" : toJson(composed->changes).dump();
      data::CoreRepository(ctx->db()).insertAudit(entry);
    } catch (const std::exception& e) {
      logWriteFailure(e.what());
    } catch (...) {
      logWriteFailure("unknown error");
    }
  }

  void setEntityId(std::optional<std::string> id) { entityId_ = std::move(id); }

 private:
  struct Composed {
    std::string detail;
    std::vector<AuditChange> changes;
  };

  // Decides whether the ending deserves a row as well as what it says; none means nothing is
  // written.
  std::optional<Composed> compose(const Ending& ending, const json& result, const ordered_json& before,
                                  const ordered_json& after) const {
    const AuditSpec& spec = run_.spec;
    const std::string label(spec.label);
    if (ending.outcome != Outcome::Done) {
      // A failure of such an operation gets no row here, but a refusal still does.
      if (spec.kind == AuditKind::Record && spec.failuresSelf && ending.outcome == Outcome::Failed) return std::nullopt;
      std::string detail = label + ": ";
      if (spec.kind == AuditKind::Self && spec.attempt) {
        try {
          std::string attempt = spec.attempt(run_.args, *startState_);
          if (!attempt.empty()) detail += attempt + ". ";
        } catch (...) {
          // An attempt that cannot be told leaves the message alone.
        }
      }
      return Composed{detail + ending.message, {}};
    }

    std::vector<AuditChange> changes;
    if (spec.entity.present()) changes = auditChanges(before, after);
    if (spec.kind == AuditKind::Self) {
      // A Self operation that altered no compared field leaves no row. Otherwise its detail is the
      // label and a count, such as "3 fields changed".
      if (changes.empty()) return std::nullopt;
      const std::size_t n = changes.size();
      return Composed{label + ": " + std::to_string(n) + (n == 1 ? " field changed" : " fields changed"),
                      std::move(changes)};
    }

    std::optional<std::string> detail = label;
    if (spec.describe) {
      try {
        detail = spec.describe(DescribeInput{run_.args, result, *startState_, before, after});
      } catch (const std::exception& e) {
        // A describer that throws a standard exception costs only the wording: the row is still
        // written, with the label and the reason.
        detail = label + " (" + e.what() + ")";
      }
    }
    if (!detail) return std::nullopt;
    // Both pictures exist and show no difference, so nothing was saved and the row is dropped,
    // except for setProductActive. A created or deleted row has one null picture and does not
    // count as unchanged.
    const bool savedNothing = spec.entity.present() && before.is_object() && after.is_object() && changes.empty();
    if (savedNothing && run_.name != "setProductActive") return std::nullopt;
    return Composed{*detail, std::move(changes)};
  }

  const AuditRun& run_;
  AuditContext start_;
  std::shared_ptr<const StoreState> startState_;
  std::optional<std::string> entityId_;
};

}  // namespace

// Returns the operation's result untouched, or rethrows its exception once the row has been tried.
// The operation runs exactly once, after the before picture.
json runAudited(const AuditRun& run, const std::function<json()>& operation) {
  auto startState = run.current();
  AuditContext start{startState->ctx, startState->businessId(), startState->currentStaff};
  Writer writer(run, start, startState);
  const AuditEntity& entity = run.spec.entity;
  static const json noResult;

  ordered_json before;
  std::optional<std::string> firstId;
  if (entity.present() && start.ctx) {
    try {
      firstId = entityIdOf(entity.id, run.args, noResult, *startState);
    } catch (...) {
      firstId.reset();
    }
    before = snapshot(*start.ctx, entity.table, firstId);
    writer.setEntityId(firstId);
  }

  json result;
  try {
    result = operation();
  } catch (const NotAllowedHere& e) {
    // Handled ahead of the general case, so the row says refused and not failed. The before
    // picture fills both places because compose does not compare pictures unless the outcome is
    // done.
    writer.write({Outcome::Refused, e.what()}, noResult, before, before);
    throw;
  } catch (const std::exception& e) {
    // The row holds what the person was shown; an internal error's own text is for the log only
    // (the bridge writes it there).
    writer.write({Outcome::Failed, failureSentence(run.name, e)}, noResult, before, before);
    throw;
  } catch (...) {
    writer.write({Outcome::Failed, "it was not done"}, noResult, before, before);
    throw;
  }

  ordered_json after;
  if (entity.present() && start.ctx) {
    std::optional<std::string> id;
    try {
      // Uses the state as it is now, since the operation may have loaded another till.
      id = entityIdOf(entity.id, run.args, result, *run.current());
    } catch (...) {
      id.reset();
    }
    // When the result names no id, the row found beforehand is pictured again, so an update is
    // still compared with itself.
    if (!id) id = firstId;
    writer.setEntityId(id);
    after = snapshot(*start.ctx, entity.table, id);
  }
  // A returned {ok: false} is written as failed, yet the caller still gets it as an ordinary
  // result.
  writer.write(endingOf(result), result, before, after);
  return result;
}

// Stores an entry the caller has already worded, taking no pictures. As in Writer::write,
// exceptions from the insert are logged and swallowed, and without a store or business nothing is
// written.
void writeLegacyAudit(const std::shared_ptr<const StoreContext>& ctx, const std::optional<std::string>& businessId,
                      const std::optional<std::string>& staffId, const LegacyAuditEntry& e, const base::Clock& clock) {
  if (!ctx || !businessId) return;
  try {
    data::AuditEntry entry;
    entry.id = data::newId();
    entry.businessId = *businessId;
    entry.at = base::toIsoInstant(clock.now());
    entry.action = e.action;
    entry.staffId = staffId.value_or("");
    entry.approvedById = e.approvedById.value_or("");
    entry.entity = e.entity.value_or("");
    entry.entityId = e.entityId.value_or("");
    entry.detail = e.detail.value_or("");
    entry.device = ctx->device.value_or("");
    entry.outcome = e.outcome;
    if (!e.changes.empty()) {
      // Works on a copy, as the caller's entry is const and must keep its values.
      std::vector<AuditChange> changes = e.changes;
      for (auto& c : changes) {
        // The raw field name or its readable form: either way a secret's values stay out.
        if (isSecretField(c.field)) {
          // "(none)" and "(removed)" tell only that a value was absent, so they are kept; the
          // wording matches that of auditChanges.
          if (c.from != "(none)") c.from = "(hidden)";
          if (c.to != "(removed)") c.to = "(changed, hidden)";
        }
      }
      entry.changesJson = toJson(changes).dump();
    }
    data::CoreRepository(ctx->db()).insertAudit(entry);
  } catch (const std::exception& ex) {
    logWriteFailure(ex.what());
  } catch (...) {
    logWriteFailure("unknown error");
  }
}

}  // namespace kestro::state
