// The business profile a phone needs to write estimates: the business's details, the branch,
// the payment details shown on estimates and the active products by name in the root
// collator's order. Its stamp leaves out when it was made, so an unchanged price list is not
// sent again. Pure functions, thread-safe; a ProfileProductList belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data/core_repository_records.h"

namespace kestro::phones {

// The profile's products as they are added: each written once as its JSON object and keyed
// once for the collator, so that ten thousand of them sort without a collation per comparison.
class ProfileProductList {
 public:
  // How products whose names are the same text are ordered: as they were added (the order of
  // a list the caller sorted), or by id (rows read in no particular order).
  enum class Ties { asAdded, byId };
  struct Fields {
    std::string_view id;
    std::string_view name;
    std::string_view sku;
    std::optional<std::string_view> barcode;
    std::optional<std::string_view> category;
    std::string_view unit;
    std::int64_t sellingPrice = 0;
    std::string_view vatCode;
    std::optional<std::string_view> hsCode;
  };

  explicit ProfileProductList(Ties ties = Ties::asAdded) : ties_(ties) {}
  void reserve(std::size_t products);
  void add(const Fields& p);
  std::size_t size() const { return entries_.size(); }
  std::size_t jsonBytes() const { return json_.size(); }
  // Appends the compact JSON array of the products, by name in the collator's order.
  void appendSortedArray(std::string& out) const;

 private:
  struct Entry {
    std::uint64_t keyLead;  // the key's first eight bytes, big-endian, zero-padded
    std::uint32_t key, keyLength, name, nameLength, id, idLength, json, jsonLength;
  };
  Ties ties_;
  std::vector<Entry> entries_;
  std::string sorting_;  // each entry's collation key, name and id
  std::string json_;     // each entry's object
};

// Everything of the profile but its products.
struct PhoneProfileHead {
  const data::Business& business;
  const data::Branch& branch;
  nlohmann::json paymentDetails;  // each detail as the till shows it, in order
  std::string nowIso;
};

struct PhoneProfileInput {
  const data::Business& business;
  const data::Branch& branch;
  nlohmann::json paymentDetails;  // each detail as the till shows it, in order
  const std::vector<data::Product>& products;
  std::string nowIso;
};

struct StampedPhoneProfile {
  std::string text;   // compact JSON, members in their fixed order
  std::string stamp;  // phoneProfileStamp(text), worked out without reading the text back
};

StampedPhoneProfile buildStampedPhoneProfile(const PhoneProfileHead& head, const ProfileProductList& products);
// Compact JSON, members in their fixed order; only the active products are listed.
std::string buildPhoneProfile(const PhoneProfileInput& in);
// Lower-case hex SHA-256 of the profile's compact text without `exportedAt`, for a profile
// text from anywhere.
std::string phoneProfileStamp(const std::string& profileText);

}  // namespace kestro::phones
