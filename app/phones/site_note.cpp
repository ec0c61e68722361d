/*
 * Turns the parsed JSON of a phone's note into a `SiteNote`, or into the one sentence that refuses
 * it, and builds the JSON receipt that goes back. `check` reads what all notes share first (kind,
 * version, reference, time, photos, signature), then lets the message's type decide which further
 * members are read into the same note. The small readers underneath answer none for a missing or
 * mistyped member, so the caller decides whether that refuses the note or leaves a field empty. No
 * state outlives a call, and a half-filled note is dropped once a fault is found.
 */
#include "app/phones/site_note.h"

#include <cctype>
#include <initializer_list>
#include <string_view>

#include "base/text.h"
#include "base/utf8.h"

namespace kestro::phones {

using nlohmann::json;

// Named apart from the other files of this folder, which a unity build compiles together.
namespace {
namespace note_detail {

constexpr const char* LINE_DAMAGED = "A line on the note is damaged.";

// `ok` and `note` keep their defaults, so a refusal carries its sentence and none of the fields
// read before the fault.
SiteNoteCheck refused(std::string error) {
  SiteNoteCheck out;
  out.error = std::move(error);
  return out;
}

// A key that is present with a JSON null gives a pointer to that null, not nullptr, so callers for
// whom null means absent test `is_null` too. The pointer looks into `object` and must not outlive
// it.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Nothing is converted: a reference sent as the number 12 reads as none. The type test comes first
// because `get<std::string>` throws on anything but text.
OptString textOf(const json& object, const char* key) {
  const json* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The first `most` characters (not bytes) of a text.
std::string firstChars(std::string_view text, std::size_t most) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < most; ++n) {
    std::uint32_t cp = 0;
    const std::size_t len = base::utf8Sequence(text, i, cp);
    // A length of 0 is taken as one character of one byte. Without that step `i` would stand still
    // while `n` ran up to `most`, and the rest of the text would be lost.
    i += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, i));
}

// Trimmed and cut to `most` characters; none when missing, not text or blank.
OptString cutText(const json& object, const char* key, std::size_t most) {
  const auto text = textOf(object, key);
  if (!text) return std::nullopt;
  // Trimming before the cut keeps leading blanks from using up the allowance. Trimming again after
  // it removes a blank the cut left at the end: "ab cd" cut to 3 is "ab ", kept as "ab".
  std::string kept = firstChars(base::trim(*text), most);
  kept = base::trimmed(kept);
  if (kept.empty()) return std::nullopt;
  return kept;
}

// An id is taken whole or not at all. One of 65 characters, or with a space in it, becomes none
// instead of being cut or trimmed, since a changed id could point at another record.
OptString idOf(const json& object, const char* key) {
  auto text = textOf(object, key);
  if (!text || !isSiteNoteId(*text)) return std::nullopt;
  return text;
}

// An integer of at least `least`; none for anything else.
OptWhole wholeOf(const json& object, const char* key, std::int64_t least = 0) {
  const json* v = member(object, key);
  // A value written as 3.0 is a floating-point number to the JSON library, so it is none here, as
  // are true and "3".
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  // Tested before the conversion, because an unsigned value above INT64_MAX would not fit the
  // signed type and would come out as a different number.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  const std::int64_t n = v->get<std::int64_t>();
  if (n < least) return std::nullopt;
  return n;
}

// Indexes `t` without a bounds check, so the caller must have tested the length first; both
// callers do so earlier in the same && chain.
bool digitsAt(std::string_view t, std::initializer_list<std::size_t> at) {
  for (const std::size_t i : at) {
    // The cast matters: `isdigit` is undefined for a negative char, which a non-ASCII byte can be.
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

// Looks at the shape only, ten characters with digits and hyphens in their places; the calendar is
// not consulted.
bool isDayText(std::string_view t) {
  return t.size() == 10 && t[4] == '-' && t[7] == '-' && digitsAt(t, {0, 1, 2, 3, 5, 6, 8, 9});
}

// Exactly 16 characters, so a time with seconds or a zone after it fails. The length test must
// stay first, as the lookups behind it rely on it.
bool isMinuteText(std::string_view t) {
  return t.size() == 16 && isDayText(t.substr(0, 10)) && t[10] == 'T' && t[13] == ':' && digitsAt(t, {11, 12, 14, 15});
}

// A malformed day reads the same as a missing one. A register note is refused for it, while a
// dispatch just goes without its due-back day.
OptString dayOf(const json& object, const char* key) {
  auto text = textOf(object, key);
  if (!text || !isDayText(*text)) return std::nullopt;
  return text;
}

// Standard alphabet, equals signs only at the end, at least one symbol before them.
bool isBase64Text(std::string_view t) {
  // `end` becomes the length without the closing equals signs. "abc=" gives 3 with one sign and
  // passes; "==" gives 0 and fails; "a=b" fails in the loop, because its sign is not at the end.
  std::size_t end = t.size();
  while (end > 0 && t[end - 1] == '=') --end;
  if (end == 0 || t.size() - end > 2) return false;
  for (std::size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (!std::isalnum(c) && c != '+' && c != '/') return false;
  }
  return true;
}

// None means a bad photo and refuses the note; an empty list means no photos were sent. The number
// of photos is not limited here, `check` does that before calling.
std::optional<std::vector<SitePhoto>> photosOf(const json& message) {
  std::vector<SitePhoto> out;
  const json* list = member(message, "photos");
  if (list == nullptr || list->is_null()) return out;
  if (!list->is_array()) return std::nullopt;
  for (const json& p : *list) {
    const json* data = member(p, "data");
    if (data == nullptr || !data->is_string()) return std::nullopt;
    // Taken by reference so that a text of up to 600000 characters is copied only after it has
    // passed both tests.
    const auto& text = data->get_ref<const std::string&>();
    if (text.size() > SITE_PHOTO_MOST_CHARS || !isBase64Text(text)) return std::nullopt;
    SitePhoto photo;
    photo.data = text;
    // A bad time or caption costs the photo only that detail, whereas bad image data refuses the
    // whole note.
    if (auto at = textOf(p, "at"); at && isMinuteText(*at)) photo.at = std::move(at);
    photo.caption = cutText(p, "caption", 120);
    out.push_back(std::move(photo));
  }
  return out;
}

// A whole number from 0 to `most`: one coordinate of the signing pad.
bool onPad(const json& v, std::uint64_t most) {
  // The unsigned case is compared as unsigned, so a value beyond the signed range is turned down
  // without being converted first.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= most;
  if (!v.is_number_integer()) return false;
  const std::int64_t n = v.get<std::int64_t>();
  return n >= 0 && static_cast<std::uint64_t>(n) <= most;
}

// Each point must be exactly [x, y], with x from 0 to 1000 and y from 0 to 400: [1000, 400] passes
// and [1001, 0] refuses the signature. The size limits are tested before a list is walked.
bool strokesOk(const json& strokes) {
  if (!strokes.is_array() || strokes.size() > SIGNATURE_MOST_STROKES) return false;
  for (const json& stroke : strokes) {
    if (!stroke.is_array() || stroke.size() > SIGNATURE_MOST_POINTS) return false;
    for (const json& point : stroke) {
      if (!point.is_array() || point.size() != 2) return false;
      if (!onPad(point[0], 1000) || !onPad(point[1], 400)) return false;
    }
  }
  return true;
}

// None for no signature; a fault for one that breaks the pad's rules.
struct SignatureRead {
  // True by default so that the empty result returned for a missing signature reads as no fault.
  bool ok = true;
  std::optional<SiteSignature> signature;
};
SignatureRead signatureOf(const json& message) {
  const json* s = member(message, "signature");
  if (s == nullptr || s->is_null()) return {};
  const json* strokes = member(*s, "strokes");
  const auto by = cutText(*s, "by", 80);
  const auto at = textOf(*s, "at");
  // A signature is all or nothing: strokes without a name or a proper time are a fault, unlike a
  // photo, which may lack its time.
  if (strokes == nullptr || !strokesOk(*strokes) || !by || !at || !isMinuteText(*at)) return {false, std::nullopt};
  return {true, SiteSignature{*by, *at, strokes->dump()}};
}

// Amounts come only from the owner's phone, and only in whole cents.
std::int64_t moneyOf(const json& object, const char* key, PhoneRole role) {
  if (role != PhoneRole::owner) return 0;
  // A missing, negative or fractional amount becomes 0 and does not refuse the note: 1250 stays
  // 1250, 12.5 becomes 0.
  return wholeOf(object, key).value_or(0);
}

// A missing or mistyped list comes back empty, and each checker decides what that means: a
// dispatch is refused, a return or a register goes on without lines.
json linesOf(const json& message) {
  const json* lines = member(message, "lines");
  return lines != nullptr && lines->is_array() ? *lines : json::array();
}

std::optional<std::string> checkDispatch(const json& m, PhoneRole role, SiteNote& note) {
  const auto dest = textOf(m, "destKind");
  // A missing destination differs from all four words, so it is refused here too, and `*dest` can
  // be read further down.
  if (dest != "customer" && dest != "contract" && dest != "repair" && dest != "other") return "Say where it is going.";
  const json lines = linesOf(m);
  if (lines.empty() || lines.size() > SITE_NOTE_MOST_DISPATCH_LINES) return "Scan what is going out.";
  for (const json& l : lines) {
    const auto equipmentId = idOf(l, "equipmentId");
    const auto qty = wholeOf(l, "qty", 1);
    if (!equipmentId || !qty) return LINE_DAMAGED;
    note.dispatchLines.push_back(
        {*equipmentId, *qty, wholeOf(l, "hoursOutTenths"), cutText(l, "fuel", 40), cutText(l, "condition", 200)});
  }
  note.destKind = *dest;
  // From here on nothing refuses the note: a member that fails its own check is left as none.
  // Whether the destination has the id it needs is not tested here.
  note.customerId = idOf(m, "customerId");
  note.contractId = idOf(m, "contractId");
  note.jobBill = wholeOf(m, "jobBill", 1);
  note.repairer = cutText(m, "repairer", 80);
  note.site = cutText(m, "site", 120);
  note.dueBackOn = dayOf(m, "dueBackOn");
  note.driver = cutText(m, "driver", 80);
  note.vehicle = cutText(m, "vehicle", 80);
  note.receivedBy = cutText(m, "receivedBy", 80);
  note.notes = cutText(m, "notes", 300);
  note.transportMinor = moneyOf(m, "transportMinor", role);
  return std::nullopt;
}

std::optional<std::string> checkReturn(const json& m, PhoneRole role, SiteNote& note) {
  note.dispatchId = idOf(m, "dispatchId");
  if (!note.dispatchId) return "Say which note it comes back on.";
  for (const json& l : linesOf(m)) {
    const auto lineId = idOf(l, "dispatchLineId");
    // Unlike on a dispatch, a quantity of 0 is accepted; only a missing, negative or non-whole one
    // damages the line.
    const auto qty = wholeOf(l, "qty");
    if (!lineId || !qty) return LINE_DAMAGED;
    const json* repair = member(l, "toRepair");
    // The values follow the member order of `SiteReturnLine`. Several neighbours share a type, so
    // swapping two of them would still compile. Only a JSON true sets the repair flag; 1 or "true"
    // does not.
    note.returnLines.push_back({*lineId, *qty, wholeOf(l, "qtyDamaged").value_or(0), wholeOf(l, "hoursInTenths"),
                                cutText(l, "fuel", 40), cutText(l, "condition", 200),
                                repair != nullptr && repair->is_boolean() && repair->get<bool>(),
                                moneyOf(l, "damageMinor", role), moneyOf(l, "fuelMinor", role)});
  }
  note.repairer = cutText(m, "repairer", 80);
  note.collectedBy = cutText(m, "collectedBy", 80);
  note.notes = cutText(m, "notes", 300);
  note.transportMinor = moneyOf(m, "transportMinor", role);
  return std::nullopt;
}

std::optional<std::string> checkRegister(const json& m, SiteNote& note) {
  note.contractId = idOf(m, "contractId");
  note.day = dayOf(m, "day");
  if (!note.contractId || !note.day) return "Say which site and day.";
  for (const json& l : linesOf(m)) {
    const auto hours = wholeOf(l, "hoursTenths");
    if (!hours) return "A worker's hours are damaged.";
    // Hours must be given, though 0 will do, while missing or unusable overtime counts as 0. The
    // worker's ids and names are passed on as read, none included.
    note.registerLines.push_back({idOf(l, "employeeId"), cutText(l, "casualName", 80), cutText(l, "casualIdNo", 40),
                                  idOf(l, "gradeId"), wholeOf(l, "billNo", 1), *hours,
                                  wholeOf(l, "overtimeTenths").value_or(0)});
  }
  note.notes = cutText(m, "notes", 300);
  return std::nullopt;
}

SiteNoteCheck check(const json& message, PhoneRole role) {
  if (!message.is_object() || textOf(message, "kind") != SITE_NOTE_KIND) return refused("This is not a site note.");
  // A missing version, or "1" sent as text, is unequal to 1 as well and gets the same sentence.
  if (wholeOf(message, "version") != 1) {
    return refused("This site note is from a newer Kestro Launcher than this till understands. Update Kestro POS.");
  }
  SiteNote note;
  const auto ref = idOf(message, "ref");
  if (!ref) return refused("The site note has no reference.");
  note.ref = *ref;
  const auto recordedAt = textOf(message, "recordedAt");
  if (!recordedAt || !isMinuteText(*recordedAt)) return refused("The site note has no time.");
  note.recordedAt = *recordedAt;
  note.by = cutText(message, "by", 80);
  const json* photos = member(message, "photos");
  // Counted before the photos are read, so a long list is neither walked nor copied and gets its
  // own sentence. A value that is not a list passes this test and is refused by `photosOf`.
  if (photos != nullptr && photos->is_array() && photos->size() > SITE_NOTE_MOST_PHOTOS) {
    return refused("At most " + std::to_string(SITE_NOTE_MOST_PHOTOS) + " photos go with a note.");
  }
  auto kept = photosOf(message);
  if (!kept) return refused("A photo is too large or damaged. Take it again.");
  note.photos = std::move(*kept);
  SignatureRead signature = signatureOf(message);
  if (!signature.ok) return refused("The signature is damaged. Sign again.");
  note.signature = std::move(signature.signature);

  // A missing type becomes empty text, matches no branch and ends in the last one as an unknown
  // kind.
  note.type = textOf(message, "type").value_or("");
  std::optional<std::string> fault;
  if (note.type == "dispatch") {
    fault = checkDispatch(message, role, note);
  } else if (note.type == "return") {
    fault = checkReturn(message, role, note);
  } else if (note.type == "reading") {
    note.dispatchLineId = idOf(message, "dispatchLineId");
    const auto hours = wholeOf(message, "hoursTenths");
    if (!note.dispatchLineId || !hours) {
      fault = "Give the reading on the meter.";
    } else {
      note.hoursTenths = *hours;
    }
  } else if (note.type == "received") {
    // A damaged signature was refused above, so here it can only be absent. Other types may come
    // without one; this type has nothing else to record.
    note.dispatchId = idOf(message, "dispatchId");
    if (!note.dispatchId) {
      fault = "Say which note was received.";
    } else if (!note.signature) {
      fault = "Take the receiver's signature.";
    }
  } else if (note.type == "register") {
    fault = checkRegister(message, note);
  } else {
    fault = "This kind of site note is not known to this till. Update Kestro POS.";
  }
  if (fault) return refused(*fault);
  SiteNoteCheck out;
  out.ok = true;
  out.note = std::move(note);
  return out;
}

std::string receiptOf(const SiteReceiptInput& in) {
  using Ordered = nlohmann::ordered_json;
  const auto textOrNull = [](const OptString& t) { return t ? Ordered(*t) : Ordered(nullptr); };
  Ordered out;
  // `ordered_json` writes the keys in the order they are set here. All eight are present each
  // time, with null where there is nothing to say.
  out["kind"] = "kestro.site-receipt";
  out["version"] = 1;
  out["ref"] = textOrNull(in.ref);
  out["type"] = textOrNull(in.type);
  out["status"] = in.ok ? "taken" : "refused";
  out["number"] = in.ok ? textOrNull(in.number) : Ordered(nullptr);
  // A refusal always gives a reason: a missing or empty one is replaced by a general sentence. A
  // note taken in has a null reason, whatever the caller passed.
  const bool given = in.reason && !in.reason->empty();
  out["reason"] = in.ok ? Ordered(nullptr) : Ordered(given ? *in.reason : std::string("The till did not take it in."));
  out["at"] = in.nowIso;
  // Escaped where it is not UTF-8: a phone's text never stops the receipt going back.
  return out.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

}  // namespace note_detail
}  // namespace

// The length is in bytes. A colon is among the characters turned down, which keeps the stored
// "<phone id>:<ref>" form clear about where the reference starts.
bool isSiteNoteId(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '_' && c != '-') return false;
  }
  return true;
}

SiteNoteCheck checkSiteNote(const json& message, PhoneRole role) { return note_detail::check(message, role); }

std::string buildSiteReceipt(const SiteReceiptInput& in) { return note_detail::receiptOf(in); }

}  // namespace kestro::phones
