/*
 * Takes the text of a phone's estimate through to the till's database. Size, JSON and the
 * estimate's own rules are checked before a transaction opens; inside it the estimate is checked
 * against what the till holds, its customer is settled, and the next record is built and saved.
 * Refusals are ordinary return values and come before the first write, so they leave the database
 * as it was. Keep any new check ahead of the writes for that reason.
 */
#include "app/phones/phone_import.h"

#include <cctype>
#include <regex>
#include <vector>

#include "app/contracting/estimates.h"
#include "app/data/core_repository.h"
#include "app/data/ids.h"
#include "app/fiscal/receipt.h"
#include "app/phones/phone_estimate.h"
#include "base/text.h"

namespace kestro::phones {

using nlohmann::json;

namespace {

PhoneEstimateImport importRefused(std::string error) {
  PhoneEstimateImport out;
  out.error = std::move(error);
  return out;
}

std::optional<std::string> textAt(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Trimmed, runs of white space as one blank, lower case: how two spellings of a name are one.
std::string nameKey(const std::string& name) {
  std::string out;
  bool blank = false;
  for (const char c : base::trimmed(name)) {
    // White space is only remembered here and written as one blank before the next visible
    // character: "Ace   HARDWARE " becomes "ace hardware". The casts matter because `isspace` and
    // `tolower` are undefined for negative char values.
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The one active customer of that name; none when there is none or several.
std::optional<data::Customer> customerNamed(data::CoreRepository& repo, const std::string& businessId,
                                            const std::string& name) {
  const std::string key = nameKey(name);
  if (key.empty()) return std::nullopt;
  std::optional<data::Customer> found;
  for (auto& c : repo.listCustomers(businessId)) {
    if (nameKey(c.name) != key) continue;
    // A second match ends the search with none, since nothing here tells which of the two
    // customers is meant.
    if (found) return std::nullopt;
    found = std::move(c);
  }
  return found;
}

// True for a product that belongs to this business and is active; one that exists but is inactive
// or another business's gives false.
bool sellsActive(data::DbHandle& db, const std::string& businessId, const std::string& productId) {
  return db
      .queryOne("SELECT 1 AS n FROM product WHERE id = ?1 AND business_id = ?2 AND active = 1", {productId, businessId})
      .has_value();
}

bool numberHeldElsewhere(data::DbHandle& db, const std::string& businessId, const std::string& number,
                         const std::string& id) {
  // The estimate's own row is left out by its id, so sending the same estimate again does not
  // clash with itself.
  return db
      .queryOne("SELECT 1 AS n FROM estimate WHERE business_id = ?1 AND number = ?2 AND id <> ?3 LIMIT 1",
                {businessId, number, id})
      .has_value();
}

std::optional<std::string> optText(const json& customer, const char* key) { return textAt(customer, key); }

// Written as a new row only: a phone never changes a customer the till already holds.
void insertCustomer(data::DbHandle& db, const data::Customer& c, const std::optional<std::string>& staffId) {
  const auto text = [](const std::optional<std::string>& t) -> data::Value { return t ? data::Value(*t) : data::Value(); };
  // `?10` is bound once and fills both the creation and the update time. A new customer starts
  // active, at version 1 and with a credit limit of 0.
  db.run(
      "INSERT INTO customer (id, business_id, name, phone, email, vat_number, tin, address_line1, city, "
      "credit_limit, active, created_at, version, updated_at, updated_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, 1, ?10, 1, ?10, ?11)",
      {c.id, c.businessId, c.name, text(c.phone), text(c.email), text(c.vatNumber), text(c.tin), text(c.addressLine1),
       text(c.city), c.createdAt.value_or(""), text(staffId)});
}

}  // namespace

// The same pattern as in `checkPhoneEstimate`, and the two must change together: a number accepted
// there but not matched here could be imported once, and then be refused when it is sent again.
bool isPhoneEstimateNumber(const std::string& number) {
  static const std::regex phoneNumber(R"(EST-M\d*-\d{6})");
  return std::regex_match(number, phoneNumber);
}

PhoneEstimateImport importPhoneEstimate(data::DbHandle& db, const std::string& text, const PhoneEstimateImportInput& in) {
  // Measured before parsing, so an oversized text costs no parse. The limit itself, 2,097,152
  // bytes, is still accepted.
  if (text.size() > PHONE_ESTIMATE_MAX_BYTES) return importRefused(IMPORT_UNREADABLE);
  // With exceptions turned off, bad JSON comes back as a discarded value, which becomes a refusal
  // instead of a throw.
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return importRefused(IMPORT_UNREADABLE);
  const PhoneEstimateCheck check = checkPhoneEstimate(message, in.business, in.nowIso);
  if (!check.ok) return importRefused(check.error);

  const std::string id = check.estimate["id"].get<std::string>();
  const std::string number = check.estimate["number"].get<std::string>();

  return db.transaction([&](data::DbHandle& tx) -> PhoneEstimateImport {
    // Both are built on `tx`, so what they read and write belongs to this transaction.
    contracting::EstimatesService estimates(tx);
    data::CoreRepository repo(tx);
    const std::optional<contracting::Estimate> existing = estimates.get(id);
    // Only an estimate this business took from a phone may be replaced by one.
    if (existing && (existing->businessId != in.business.id || !isPhoneEstimateNumber(existing->number))) {
      return importRefused(IMPORT_IDENTITY_HELD);
    }
    // A sale has been made from this estimate as it stood, and replacing it would leave the two
    // telling different stories.
    if (existing && existing->convertedSaleId) return importRefused(number + " has already been rung up at the till.");
    if (numberHeldElsewhere(tx, in.business.id, number, id)) {
      return importRefused("The till already holds a different estimate numbered " + number + ".");
    }
    for (const auto& line : check.estimate["lines"]) {
      const auto productId = textAt(line, "productId");
      // A line without a product id is refused as well, so free-text lines cannot be imported.
      if (!productId || !sellsActive(tx, in.business.id, *productId)) {
        return importRefused("\"" + line.value("name", std::string()) +
                       "\" is not sold at this till. Copy the profile to the phone again so its price list matches, "
                       "then send the estimate again.");
      }
    }

    std::optional<std::string> customerId;
    std::optional<data::Customer> added;
    if (check.customer) {
      const json& c = *check.customer;
      const std::string phoneId = c["id"].get<std::string>();
      const std::string name = c["name"].get<std::string>();
      auto byId = repo.customerById(phoneId);
      // The order is id, then name, then a new customer. A match by id stands even if the name
      // differs, and the till's own details are kept. An id found under another business does not
      // count, and falls through to the name.
      if (byId && byId->businessId == in.business.id) {
        customerId = byId->id;
      } else if (auto byName = customerNamed(repo, in.business.id, name)) {
        customerId = byName->id;
      } else {
        // Tax numbers are checked just for a customer about to be added, because a matched one
        // does not take the phone's values. Blank ones were turned into null earlier, read as none
        // here and are skipped.
        for (const char* key : {"tin", "vat_number"}) {
          const auto value = optText(c, key);
          if (!value) continue;
          const fiscal::FieldCheck ok = std::string(key) == "tin" ? fiscal::checkTin(*value) : fiscal::checkVatNumber(*value);
          if (!ok.ok) return importRefused(name + ": " + ok.error);
        }
        data::Customer fresh;
        // The phone's own id, unless the till already uses it for someone else.
        fresh.id = byId ? data::newId() : phoneId;
        fresh.businessId = in.business.id;
        fresh.name = name;
        fresh.phone = optText(c, "phone");
        fresh.email = optText(c, "email");
        fresh.tin = optText(c, "tin");
        fresh.vatNumber = optText(c, "vat_number");
        fresh.addressLine1 = optText(c, "address_line1");
        fresh.city = optText(c, "city");
        fresh.createdAt = in.nowIso;
        customerId = fresh.id;
        // Only remembered for now; the row is inserted after the test for an unchanged copy.
        // `customerId` is taken first because `fresh` is moved from here.
        added = std::move(fresh);
      }
    } else if (existing && existing->customerId) {
      // A re-sent estimate without customer details keeps the customer it is already linked to.
      customerId = existing->customerId;
    } else if (const auto name = textAt(check.estimate, "customer_name")) {
      // With a name and nothing more, an existing customer can be linked, but none is added.
      if (auto byName = customerNamed(repo, in.business.id, *name)) customerId = byName->id;
    }

    contracting::Estimate next = contracting::estimateFromJson(check.estimate);
    // From here the till's own values replace whatever came from the phone's JSON. An estimate
    // already held keeps its branch, till and staff member, even when someone else imports the new
    // copy.
    next.businessId = in.business.id;
    next.branchId = existing ? existing->branchId : in.branchId;
    next.tillId = existing ? existing->tillId : in.tillId;
    next.staffId = existing ? existing->staffId : in.staffId;
    next.customerId = customerId;
    next.convertedSaleId.reset();
    if (existing) {
      // The number first stored for this id stays, even if the phone now sends another.
      next.number = existing->number;
      next.createdAt = existing->createdAt;
    }
    next.updatedAt = in.nowIso;
    next.revision = existing ? existing->revision + 1 : 1;

    PhoneEstimateImport out;
    out.ok = true;
    // A new customer or a changed link counts as a change in itself. Otherwise the stored record
    // is returned with `written` false, and no revision is used up.
    if (existing && !added && next.customerId == existing->customerId &&
        contracting::estimateRevisionChanges(*existing, next).empty()) {
      out.estimate = contracting::estimateJson(*existing);
      return out;
    }
    // The customer goes in first so that the estimate saved below refers to a row that exists.
    if (added) insertCustomer(tx, *added, in.staffId);
    // The till's copy first, so an edit made at the till is never lost to the phone's.
    if (existing) estimates.keepRevision(*existing, existing->staffId);
    estimates.save(next);
    // The new revision is put down to whoever is logged in now, while the copy kept before it is
    // put down to the earlier estimate's staff member.
    estimates.keepRevision(next, in.staffId);
    out.estimate = contracting::estimateJson(next);
    out.customerAdded = added.has_value();
    out.written = true;
    return out;
  });
}

}  // namespace kestro::phones
