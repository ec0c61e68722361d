/*
 * Decides whether an estimate sent by a phone can be taken in, and writes the receipt that answers
 * it. `checkPhoneEstimate` works from the outside in: the envelope, the estimate's head, its
 * lines, then the totals, and it stops at the first rule broken with a sentence for the user.
 * Later steps rely on earlier ones having passed, since they dereference optionals tested before.
 * The record is put together once nothing can be refused any more. `buildEstimateReceipt` stands
 * apart and takes the outcome as arguments.
 */
#include "app/phones/phone_estimate.h"

#include <cstdint>
#include <regex>

#include "app/data/rounding.h"
#include "app/fiscal/vat.h"
#include "base/text.h"

namespace kestro::phones {

using nlohmann::json;

namespace {

// `ok` keeps its default of false, so a refusal carries a sentence and no estimate or customer.
PhoneEstimateCheck refused(std::string error) {
  PhoneEstimateCheck out;
  out.error = std::move(error);
  return out;
}

std::optional<std::string> textOf(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Trimmed; none for a missing or blank text.
json trimmedOrNull(const json& object, const char* key) {
  const auto text = textOf(object, key);
  if (!text) return nullptr;
  std::string t = base::trimmed(*text);
  return t.empty() ? json(nullptr) : json(t);
}

// A number written with a fraction part, such as 2.0, is not an integer to the JSON library and
// gives none. Unsigned values above INT64_MAX are turned away because they would wrap to negative
// amounts in the conversion.
std::optional<std::int64_t> wholeOf(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<std::int64_t>();
}

// Tests the shape and not the calendar, so "2024-02-31" passes.
bool isDay(const std::string& text) {
  static const std::regex day(R"(\d{4}-\d{2}-\d{2})");
  return std::regex_match(text, day);
}

}  // namespace

PhoneEstimateCheck checkPhoneEstimate(const json& message, const data::Business& business, const std::string& nowIso) {
  // An empty optional is unequal to any value, so here and in the comparisons below a missing
  // member is refused just like a wrong one.
  if (!message.is_object() || textOf(message, "kind") != "kestro.phone-estimate") {
    return refused("This is not an estimate from Kestro Launcher.");
  }
  if (wholeOf(message, "version") != 1) {
    return refused("This estimate came from a different version of Kestro Launcher. Update both, then send it again.");
  }
  if (textOf(message, "businessId") != business.id) {
    return refused("This estimate was written for a different business. Copy this till's profile to the phone first.");
  }
  const json empty = json::object();
  // An estimate that is missing or not an object is read as an empty one, which the identity test
  // then refuses. The `contains` test must come first, because `[]` on a const object needs the
  // key to exist.
  const json& e = message.contains("estimate") && message["estimate"].is_object() ? message["estimate"] : empty;
  const auto id = textOf(e, "id");
  if (!id || id->empty()) return refused("The estimate has no identity. Send it from the phone again.");
  static const std::regex phoneNumber(R"(EST-M\d*-\d{6})");
  const auto number = textOf(e, "number");
  // "EST-M-000123" and "EST-M2-000123" match; "EST-000123" does not, which keeps phone numbers
  // apart from others.
  if (!number || !std::regex_match(*number, phoneNumber)) {
    return refused("The estimate number is not a phone estimate number (EST-M).");
  }
  const auto currency = textOf(e, "currency");
  if (currency != business.baseCurrency) {
    return refused("Estimates from the phone are in " + business.baseCurrency + ", the business's own currency. This one is in " +
                   currency.value_or("no currency") + ".");
  }
  const auto status = textOf(e, "status");
  // Once past this test `status` holds a value, so the record below can dereference it; the
  // currency test above does the same for `currency`.
  if (status != "open" && status != "accepted" && status != "declined") {
    return refused("The estimate's status is not one the till knows.");
  }
  if (!e.contains("lines") || !e["lines"].is_array() || e["lines"].empty()) return refused("The estimate has no lines on it.");

  json lines = json::array();
  std::int64_t total = 0;
  std::int64_t vat = 0;
  int n = 0;
  // The line number is counted from 1 for the messages. An entry that is not an object is read as
  // empty and refused for having no description.
  for (const json& line : e["lines"]) {
    ++n;
    const json& l = line.is_object() ? line : empty;
    const auto name = textOf(l, "name");
    const std::string label = "Line " + std::to_string(n) + (name ? " (" + base::trimmed(*name) + ")" : "");
    if (!name || base::trimmed(*name).empty()) return refused("Line " + std::to_string(n) + " has no description.");
    const auto qty = wholeOf(l, "quantityMilli");
    // Zero is refused for a quantity, while a zero price, discount or line total may stand.
    if (!qty || *qty <= 0) return refused(label + " has no quantity.");
    const auto unit = wholeOf(l, "unitPrice");
    const auto discount = wholeOf(l, "discount");
    const auto lineTotal = wholeOf(l, "lineTotal");
    const auto vatAmount = wholeOf(l, "vatAmount");
    if (!unit || !discount || !lineTotal || !vatAmount) return refused(label + " has an amount that is not in whole cents.");
    if (*lineTotal < 0 || *vatAmount < 0 || *discount < 0) return refused(label + " has a negative amount.");
    const auto code = textOf(l, "vatCode");
    if (code != "standard" && code != "zero-rated" && code != "exempt") {
      return refused(label + " has a VAT class the till does not know.");
    }
    const int bp = fiscal::vatRateFor(*code, business.vatRegistered);
    std::int64_t expected = 0;
    if (bp != 0) {
      const double rate = bp / 10000.0;
      // The line total includes the VAT in both modes. At 1500 basis points a line of 11500 with
      // 1500 VAT passes either way: 11500 / 1.15 is 10000, leaving 1500, and (11500 - 1500) * 0.15
      // is 1500. In the second mode a claim of 1400 gives 10100 * 0.15 = 1515, which does not
      // match.
      expected = business.pricesIncludeVat
                     ? *lineTotal - data::roundHalfAway(static_cast<double>(*lineTotal) / (1.0 + rate))
                     : data::roundHalfAway(static_cast<double>(*lineTotal - *vatAmount) * rate);
    }
    if (*vatAmount != expected) {
      return refused(label +
                     ": its VAT does not match what the till would charge. The phone's copy of the business may be out "
                     "of date. Copy the profile to the phone again, open the estimate, save it, and send it again.");
    }
    // Tested before adding, since signed overflow is undefined; the line total is known not to be
    // negative, so the subtraction cannot overflow. The VAT sum needs no such test because an
    // accepted line's VAT does not exceed its total.
    if (total > INT64_MAX - *lineTotal) return refused("The estimate's totals do not add up to its lines. Send it from the phone again.");
    total += *lineTotal;
    vat += *vatAmount;
    // A copy of the whole line, so members not named here go through as the phone sent them.
    json kept = l;
    kept["name"] = base::trimmed(*name);
    kept["productId"] = textOf(l, "productId") ? json(*textOf(l, "productId")) : json(nullptr);
    kept["hsCode"] = textOf(l, "hsCode") ? json(*textOf(l, "hsCode")) : json(nullptr);
    lines.push_back(std::move(kept));
  }
  // The subtotal is the total less VAT whichever way prices are quoted: lines of 11500 with 1500
  // VAT need a subtotal of 10000.
  if (wholeOf(e, "total_minor") != total || wholeOf(e, "vat_minor") != vat || wholeOf(e, "subtotal_minor") != total - vat) {
    return refused("The estimate's totals do not add up to its lines. Send it from the phone again.");
  }

  PhoneEstimateCheck out;
  out.ok = true;
  if (message.contains("customer") && message["customer"].is_object()) {
    const json& c = message["customer"];
    const auto cid = textOf(c, "id");
    const json cname = trimmedOrNull(c, "name");
    // A customer without an id or a name is dropped, and the estimate is still accepted.
    if (cid && !cid->empty() && cname.is_string()) {
      json kept = {{"id", *cid}, {"name", cname}};
      for (const char* key : {"phone", "email", "tin", "vat_number", "address_line1", "city"}) kept[key] = trimmedOrNull(c, key);
      out.customer = std::move(kept);
    }
  }
  json customerName = trimmedOrNull(e, "customer_name");
  // The name written on the estimate wins; the customer's name fills in when that is blank.
  if (customerName.is_null() && out.customer) customerName = (*out.customer)["name"];
  const auto validUntil = textOf(e, "valid_until");
  // Built member by member, so anything else the phone put at this level is dropped. A
  // `valid_until` of the wrong shape becomes null instead of refusing the estimate.
  out.estimate = {{"id", *id},
                  {"number", *number},
                  {"customer_name", customerName},
                  {"currency", *currency},
                  {"lines", std::move(lines)},
                  {"subtotal_minor", total - vat},
                  {"vat_minor", vat},
                  {"total_minor", total},
                  {"notes", trimmedOrNull(e, "notes")},
                  {"lead_time", trimmedOrNull(e, "lead_time")},
                  {"valid_until", validUntil && isDay(*validUntil) ? json(*validUntil) : json(nullptr)},
                  {"status", *status},
                  {"created_at", textOf(e, "created_at").value_or(nowIso)},
                  {"updated_at", textOf(e, "updated_at").value_or(nowIso)}};
  return out;
}

std::string buildEstimateReceipt(const std::optional<std::string>& estimateId, const std::optional<std::string>& number,
                                 bool ok, const std::optional<std::string>& reason, const std::string& atIso) {
  // The ordered type writes members in the order they are set here; the plain JSON type would sort
  // them by name.
  nlohmann::ordered_json out;
  out["kind"] = "kestro.estimate-receipt";
  out["version"] = 1;
  // Id and number may be absent, as a refusal can come before either could be read; they are then
  // written as null.
  out["estimateId"] = estimateId ? nlohmann::ordered_json(*estimateId) : nlohmann::ordered_json(nullptr);
  out["number"] = number ? nlohmann::ordered_json(*number) : nlohmann::ordered_json(nullptr);
  out["status"] = ok ? "taken" : "refused";
  // A reason given along with `ok` is ignored, and a refusal without one gets a general sentence.
  out["reason"] = ok ? nlohmann::ordered_json(nullptr)
                     : nlohmann::ordered_json(reason && !reason->empty() ? *reason : std::string("The till did not take it in."));
  out["at"] = atIso;
  // Escaped where it is not UTF-8: a phone's text never stops the receipt going back.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestro::phones
