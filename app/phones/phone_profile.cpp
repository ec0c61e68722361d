/*
 * Writes the business profile and price list sent to a phone as one JSON text, with a SHA-256
 * stamp over everything except `exportedAt`. `ProfileProductList::add` encodes products as they
 * arrive into shared buffers, and `appendSortedArray` later orders small entries that point into
 * them. `buildStampedPhoneProfile` joins the head, written by the JSON library, to that array.
 * `phoneProfileStamp` gets the stamp back by parsing and rewriting the text, so the hand-written
 * JSON must match the library's compact output byte for byte.
 */
#include "app/phones/phone_profile.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <memory>
#include <stdexcept>

#include "app/data/collation.h"
#include "app/fiscal/vat.h"

namespace kestro::phones {

using Json = nlohmann::ordered_json;
using namespace std::string_view_literals;

namespace {

Json opt(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Bytes that are not UTF-8 are replaced instead of throwing. The pieces written by the library
// share these settings, as a difference in form would change the stamp.
std::string dumpCompact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Of the pieces' bytes one after the other, as if they were one text.
std::string hexSha256(std::initializer_list<std::string_view> pieces) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  // `ok` is tested first, so after one failure no further piece is hashed and the throw below
  // follows.
  for (std::string_view piece : pieces) ok = ok && EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
    throw std::runtime_error("The profile's stamp could not be worked out.");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  // The high half of each byte comes first: 0x3F is written "3f". SHA-256 gives 32 bytes, so 64
  // characters.
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

// Well-formed UTF-8 as the JSON writer takes it: no overlong forms, no surrogates, nothing
// past U+10FFFF.
bool wellFormedUtf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t cp = 0;
    // C0 and C1 are left out because they could begin only overlong forms, which is why two-byte
    // sequences need no range test further down.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // Catches a sequence cut short by the end of the text, before the loop would read past it.
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each following byte adds six bits. For E2 82 AC, `cp` goes from 2 to 2 * 64 + 2 = 130,
      // then to 130 * 64 + 44 = 8364, which is U+20AC.
      cp = (cp << 6) | (d & 0x3Fu);
    }
    if (length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    i += length;
  }
  return true;
}

// The JSON text of a string exactly as the JSON library writes it compactly; text that is not
// well-formed UTF-8 is left to the library, which replaces what it cannot read.
// Bytes that end a run written as it is: controls, the quote, the backslash and every byte past
// ASCII.
constexpr std::array<bool, 256> STOPS = [] {
  std::array<bool, 256> stops{};
  // 0x7F is not a stop: the library writes it unescaped, so it stays within a run.
  for (int c = 0; c < 256; ++c) stops[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return stops;
}();

void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  out += '"';
  const std::size_t n = s.size();
  // Start of the run not yet copied. Runs go out in one append when a character needs escaping:
  // for a"b that is a, then the escaped quote, then b after the loop.
  std::size_t plain = 0;
  bool checked = false;  // the rest was found well-formed at the first byte past ASCII
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!STOPS[c]) continue;
    if (c >= 0x80) {
      // All bytes before this one are ASCII, so checking from here to the end, once, covers the
      // whole text. On failure the part already written is cut back to `start`, and the library
      // writes the string from the beginning.
      if (!checked && !wellFormedUtf8(s.substr(i))) {
        out.resize(start);
        out += dumpCompact(Json(std::string(s)));
        return;
      }
      checked = true;
      // The byte is not copied now; `plain` stays where it is, so it goes out with the run around
      // it.
      continue;
    }
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0x0F];
    }
  }
  out.append(s.data() + plain, n - plain);
  out += '"';
}

void appendJsonOptString(std::string& out, const std::optional<std::string_view>& s) {
  if (s) {
    appendJsonString(out, *s);
  } else {
    out += "null";
  }
}

void appendInteger(std::string& out, std::int64_t v) {
  // The longest value, the lowest 64-bit integer, takes 20 characters with its sign, so the
  // conversion cannot run out of room.
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, r.ptr);
}

// Entries hold 32-bit offsets to stay small. A buffer past 4,294,967,295 bytes throws here, where
// a plain cast would wrap and point at the wrong text.
std::uint32_t offsetIn(const std::string& buffer) {
  if (buffer.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::runtime_error("The price list is too large to send to a phone.");
  }
  return static_cast<std::uint32_t>(buffer.size());
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// The profile's leading members, which never change; its `exportedAt` comes right after them.
constexpr std::string_view LEAD = R"({"kind":"kestro.phone-profile","version":1,)";

}  // namespace

// Sets capacity and nothing else; longer products just make the buffers grow.
void ProfileProductList::reserve(std::size_t products) {
  entries_.reserve(products);
  sorting_.reserve(products * 96);
  json_.reserve(products * 200);
}

void ProfileProductList::add(const Fields& p) {
  // The entry records offsets, not pointers, since the buffers may move as they grow. The texts
  // are copied, so `p` need not outlive the call. The braces matter too: `keyLead` must start at
  // zero for the shifts below.
  Entry e{};
  e.key = offsetIn(sorting_);
  data::appendCollationKey(p.name, sorting_);
  e.keyLength = offsetIn(sorting_) - e.key;
  // Packs the first eight key bytes with the first one highest, so comparing the numbers compares
  // the bytes in order. A key of 61 62 becomes 0x6162000000000000.
  for (std::uint32_t i = 0; i < 8; ++i) {
    e.keyLead = (e.keyLead << 8) | (i < e.keyLength ? static_cast<unsigned char>(sorting_[e.key + i]) : 0u);
  }
  e.name = offsetIn(sorting_);
  sorting_.append(p.name);
  e.nameLength = static_cast<std::uint32_t>(p.name.size());
  e.id = offsetIn(sorting_);
  sorting_.append(p.id);
  e.idLength = static_cast<std::uint32_t>(p.id.size());

  e.json = offsetIn(json_);
  // Member order and the lack of spaces are part of the stamped text: moving or renaming a member
  // changes the stamp for the same data.
  json_.append(R"({"id":)"sv);
  appendJsonString(json_, p.id);
  json_.append(R"(,"name":)"sv);
  appendJsonString(json_, p.name);
  json_.append(R"(,"sku":)"sv);
  appendJsonString(json_, p.sku);
  json_.append(R"(,"barcode":)"sv);
  appendJsonOptString(json_, p.barcode);
  json_.append(R"(,"category":)"sv);
  appendJsonOptString(json_, p.category);
  json_.append(R"(,"unit":)"sv);
  appendJsonString(json_, p.unit);
  json_.append(R"(,"selling_price":)"sv);
  appendInteger(json_, p.sellingPrice);
  json_.append(R"(,"vat_code":)"sv);
  appendJsonString(json_, p.vatCode);
  json_.append(R"(,"hs_code":)"sv);
  appendJsonOptString(json_, p.hsCode);
  json_ += '}';
  e.jsonLength = offsetIn(json_) - e.json;
  entries_.push_back(e);
}

void ProfileProductList::appendSortedArray(std::string& out) const {
  // Sorts a copy of the entries, so the list itself is unchanged and its JSON text is not moved.
  std::vector<Entry> order = entries_;
  const std::string_view all(sorting_);
  const bool byId = ties_ == Ties::byId;
  // Keys hold no zero byte, so the first eight bytes padded with zeros order as the keys do, and
  // most comparisons end there.
  std::stable_sort(order.begin(), order.end(), [&](const Entry& a, const Entry& b) {
    if (a.keyLead != b.keyLead) return a.keyLead < b.keyLead;
    if (int c = all.substr(a.key, a.keyLength).compare(all.substr(b.key, b.keyLength)); c != 0) return c < 0;
    // Names that the collation treats as equal are told apart by their bytes. For identical names
    // the id decides if `ties_` asks for it; otherwise the stable sort leaves them in the order
    // they were added.
    if (int c = all.substr(a.name, a.nameLength).compare(all.substr(b.name, b.nameLength)); c != 0) return c < 0;
    return byId && all.substr(a.id, a.idLength) < all.substr(b.id, b.idLength);
  });
  out += '[';
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0) out += ',';
    out.append(json_, order[i].json, order[i].jsonLength);
  }
  out += ']';
}

StampedPhoneProfile buildStampedPhoneProfile(const PhoneProfileHead& head, const ProfileProductList& products) {
  const data::Business& b = head.business;
  Json business;
  // Members keep the order they are set in, and that order goes into the stamp.
  business["id"] = b.id;
  business["name"] = b.name;
  business["trading_name"] = opt(b.tradingName);
  business["vat_registered"] = b.vatRegistered;
  business["vat_number"] = opt(b.vatNumber);
  business["tin"] = opt(b.tin);
  business["base_currency"] = b.baseCurrency;
  business["prices_include_vat"] = b.pricesIncludeVat;
  business["logo"] = opt(b.logo);
  business["logo_position"] = opt(b.logoPosition);
  business["logo_width_mm"] = b.logoWidthMm;
  business["phone"] = opt(b.phone);
  business["email"] = opt(b.email);
  business["doc_accent"] = opt(b.docAccent);
  business["doc_font"] = opt(b.docFont);
  business["estimate_terms"] = opt(b.estimateTerms);
  business["vat_registered_from"] = opt(b.vatRegisteredFrom);

  // The stamp is taken over the profile without `exportedAt`, as the JSON library writes it
  // compactly, so that one made here equals the one read back from the text.
  Json unstamped;
  // `kind` and `version` must stay the first two members, because the text is cut at the end of
  // `LEAD` below.
  unstamped["kind"] = "kestro.phone-profile";
  unstamped["version"] = 1;
  unstamped["standardRateBp"] = fiscal::CURRENT_STANDARD_VAT_BP;
  unstamped["business"] = std::move(business);
  unstamped["branch"] = Json{{"id", head.branch.id}, {"name", head.branch.name}, {"address", head.branch.address}};
  // Goes through text to change from one JSON type to the other. Anything that is not an array is
  // sent as an empty list.
  unstamped["paymentDetails"] =
      head.paymentDetails.is_array() ? Json::parse(head.paymentDetails.dump()) : Json::array();
  const std::string rest = dumpCompact(unstamped);
  // The joining below cuts by length alone, so this makes sure that `LEAD` really is the beginning
  // and a brace the end. A change to the members above that forgets `LEAD` fails here instead of
  // producing broken JSON.
  if (rest.size() < LEAD.size() + 1 || rest.compare(0, LEAD.size(), LEAD) != 0 || rest.back() != '}') {
    throw std::logic_error("The phone profile's leading members are not where they belong.");
  }

  StampedPhoneProfile out;
  out.text.reserve(rest.size() + products.jsonBytes() + products.size() + head.nowIso.size() + 32);
  out.text.append(LEAD);
  out.text.append(R"("exportedAt":)"sv);
  appendJsonString(out.text, head.nowIso);
  out.text += ',';
  // Taken after the comma: `LEAD` already ends in one, so the two stamped pieces join with a
  // single comma, as if `exportedAt` had not been there.
  const std::size_t afterExportedAt = out.text.size();
  // Leaves off the closing brace as well as `LEAD`, so that `products` can follow as the last
  // member.
  out.text.append(rest, LEAD.size(), rest.size() - LEAD.size() - 1);
  out.text.append(R"(,"products":)"sv);
  products.appendSortedArray(out.text);
  out.text += '}';
  // The text without its `exportedAt` member is the leading members and all that follows it.
  out.stamp = hexSha256({LEAD, std::string_view(out.text).substr(afterExportedAt)});
  return out;
}

std::string buildPhoneProfile(const PhoneProfileInput& in) {
  ProfileProductList products;
  for (const data::Product& p : in.products) {
    // Inactive products are left out, so switching one off changes the stamp as well as the list.
    if (!p.active) continue;
    products.add({.id = p.id,
                  .name = p.name,
                  .sku = p.sku,
                  .barcode = view(p.barcode),
                  .category = view(p.category),
                  .unit = p.unit,
                  .sellingPrice = p.sellingPrice,
                  .vatCode = p.vatCode,
                  .hsCode = view(p.hsCode)});
  }
  return buildStampedPhoneProfile({in.business, in.branch, in.paymentDetails, in.nowIso}, products).text;
}

// Throws if the text is not JSON. The ordered type keeps the members as they stood, so the
// rewritten text matches what was stamped; a profile without `exportedAt` is hashed as it is.
// Extra white space between members makes no difference, but another member order does.
std::string phoneProfileStamp(const std::string& profileText) {
  Json profile = Json::parse(profileText);
  profile.erase("exportedAt");
  return hexSha256({dumpCompact(profile)});
}

}  // namespace kestro::phones
