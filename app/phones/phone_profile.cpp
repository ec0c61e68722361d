#include "app/phones/phone_profile.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "app/data/collation.h"
#include "app/fiscal/vat.h"

namespace kestro::phones {

using Json = nlohmann::ordered_json;

namespace {

Json opt(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::string hexSha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("The profile's stamp could not be worked out.");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string buildPhoneProfile(const PhoneProfileInput& in) {
  const data::Business& b = in.business;
  Json business;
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

  std::vector<const data::Product*> active;
  for (const auto& p : in.products) {
    if (p.active) active.push_back(&p);
  }
  std::stable_sort(active.begin(), active.end(),
                   [](const data::Product* a, const data::Product* b) { return data::compareText(a->name, b->name) < 0; });
  Json products = Json::array();
  for (const data::Product* p : active) {
    Json row;
    row["id"] = p->id;
    row["name"] = p->name;
    row["sku"] = p->sku;
    row["barcode"] = opt(p->barcode);
    row["category"] = opt(p->category);
    row["unit"] = p->unit;
    row["selling_price"] = p->sellingPrice;
    row["vat_code"] = p->vatCode;
    row["hs_code"] = opt(p->hsCode);
    products.push_back(std::move(row));
  }

  Json out;
  out["kind"] = "kestro.phone-profile";
  out["version"] = 1;
  out["exportedAt"] = in.nowIso;
  out["standardRateBp"] = fiscal::CURRENT_STANDARD_VAT_BP;
  out["business"] = std::move(business);
  out["branch"] = Json{{"id", in.branch.id}, {"name", in.branch.name}, {"address", in.branch.address}};
  out["paymentDetails"] = in.paymentDetails.is_array() ? Json::parse(in.paymentDetails.dump()) : Json::array();
  out["products"] = std::move(products);
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string phoneProfileStamp(const std::string& profileText) {
  Json profile = Json::parse(profileText);
  profile.erase("exportedAt");
  return hexSha256(profile.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace kestro::phones
