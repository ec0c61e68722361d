/*
 * Makes the device's P-256 key pair, signs bytes with it, builds a PKCS#10 certificate request,
 * and turns loosely typed gateway or stored JSON into typed fields. The request is assembled by
 * hand from small DER helpers that each return a complete tag-length-value string, so nested
 * structures are built inside out by concatenation. The caller passes in the signer, which gets
 * only the DER of the request's info part. The JSON readers chain in a similar way: pick the first
 * spelling that holds a value, then convert it, with an empty optional for what does not fit. Key
 * and signature failures throw FiscalError.
 */
#include "app/fiscal/device_identity.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "app/fiscal/receipt.h"
#include "app/fiscal/receipt_crypto.h"
#include "app/fiscal/receipt_error.h"
#include "app/data/rounding.h"
#include "base/text.h"
#include "base/base64.h"

namespace kestro::fiscal {
namespace {

using Json = nlohmann::ordered_json;

struct DeviceIdentityPkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
// unique_ptr skips the deleter for a null pointer, so a failed conversion needs no extra check at
// cleanup.
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

// ---- DER, as the certificate request needs it ----

std::string derLength(std::size_t n) {
  if (n < 128) return std::string(1, static_cast<char>(n));
  // From 128 up, the first byte is 0x80 plus the count of length bytes, which follow with the
  // highest first: 300 is 0x012C and gives 82 01 2C.
  std::string bytes;
  while (n > 0) {
    bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
    n >>= 8;
  }
  return std::string(1, static_cast<char>(0x80 + bytes.size())) + bytes;
}

// The length counts content bytes only, so content must be final before it is wrapped. Tags are
// limited to one byte.
std::string der(unsigned char tag, std::string_view content) {
  return std::string(1, static_cast<char>(tag)) + derLength(content.size()) + std::string(content);
}

std::string derOid(std::initializer_list<unsigned> arcs) {
  auto it = arcs.begin();
  const unsigned first = *it++;
  const unsigned second = *it++;
  // DER packs the first two arcs into one byte, so the list must hold at least two: 2.5 becomes 85
  // (0x55) and 1.2 becomes 42 (0x2A).
  std::string body(1, static_cast<char>(first * 40 + second));
  for (; it != arcs.end(); ++it) {
    unsigned v = *it;
    // Later arcs are written in base 128, highest group first, with the top bit set on every byte
    // but the last. 840 is 6 * 128 + 72 and becomes 86 48.
    std::string chunk(1, static_cast<char>(v & 0x7F));
    while (v >>= 7) chunk.insert(chunk.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    body += chunk;
  }
  return der(0x06, body);
}

// An unsigned big-endian integer: leading zero bytes dropped (one kept), a zero put in front when
// the top bit is set.
std::string derUnsignedInteger(std::string_view bytes) {
  std::size_t start = 0;
  while (start + 1 < bytes.size() && bytes[start] == '\0') ++start;
  std::string v(bytes.substr(start));
  // Empty input is written as the integer zero, since a DER integer needs at least one content
  // byte.
  if (v.empty()) v = std::string(1, '\0');
  // DER integers are signed, so a value starting with 0x9A would read as negative without the
  // extra zero.
  if (static_cast<unsigned char>(v[0]) & 0x80) v.insert(v.begin(), '\0');
  return der(0x02, v);
}

std::string pemBlock(std::string_view label, std::string_view derBytes) {
  const std::string b64 = base::encodeBase64(derBytes);
  std::string pem = "-----BEGIN " + std::string(label) + "-----\n";
  // append clamps the count to what is left, so the last line may be shorter than 64.
  for (std::size_t i = 0; i < b64.size(); i += 64) {
    pem.append(b64, i, 64);
    pem += '\n';
  }
  pem += "-----END " + std::string(label) + "-----\n";
  return pem;
}

// ---- Reading the gateway's loosely typed JSON ----

const Json* firstPresent(const Json& obj, std::initializer_list<const char*> keys) {
  if (!obj.is_object()) return nullptr;
  // The order of the keys is their priority. A null is passed over so that a later spelling can
  // still answer, but a non-null value ends the search even if the caller cannot use it.
  for (const char* k : keys) {
    auto it = obj.find(k);
    // Points into obj, so it holds only as long as obj does.
    if (it != obj.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

// Texts are trimmed, blank is none, and a number stands for its text.
std::optional<std::string> readText(const Json* v) {
  if (!v) return std::nullopt;
  std::string t;
  if (v->is_string()) t = base::trimmed(v->get<std::string>());
  else if (v->is_number()) t = v->dump();
  else return std::nullopt;
  return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

// Finite numbers, or texts that read wholly as one.
std::optional<double> readNumber(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) {
    const double d = v->get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (v->is_string()) {
    const std::string t = base::trimmed(v->get<std::string>());
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    // strtod stops at the first character it cannot use, so "15%" ends early and is refused. It
    // also accepts "inf" and "nan", which the finite check turns away.
    if (end != t.c_str() + t.size() || !std::isfinite(d)) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

std::optional<ApplicableTax> readTax(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto number = readNumber(firstPresent(entry, {"taxID", "taxId", "id"}));
  const auto id = number ? data::exactInt64(*number) : std::nullopt;
  // The id is the one field a tax must have; the others may stay empty.
  if (!id) return std::nullopt;
  ApplicableTax t;
  t.taxID = *id;
  t.taxPercent = readNumber(firstPresent(entry, {"taxPercent", "percent"}));
  t.taxCode = readText(firstPresent(entry, {"taxCode", "code"}));
  t.taxName = readText(firstPresent(entry, {"taxName", "name"}));
  t.validFrom = readText(firstPresent(entry, {"taxValidFrom", "validFrom"}));
  t.validTill = readText(firstPresent(entry, {"taxValidTill", "validTill"}));
  return t;
}

std::vector<ApplicableTax> readTaxes(const Json* list) {
  std::vector<ApplicableTax> taxes;
  if (!list || !list->is_array()) return taxes;
  for (const auto& entry : *list) {
    // An unusable entry is skipped and the rest of the list is kept.
    if (auto t = readTax(entry)) taxes.push_back(*t);
  }
  return taxes;
}

}  // namespace

DeviceKeyPair generateDeviceKeyPair() {
  std::unique_ptr<EVP_PKEY, DeviceIdentityPkeyFree> key(EVP_EC_gen("P-256"));
  if (!key) throw FiscalError("A signing key could not be generated on this machine.");
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(EVP_PKEY2PKCS8(key.get()));
  // A null pointer makes the i2d call allocate the buffer itself, which must then be freed here.
  unsigned char* priv = nullptr;
  const int privLen = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &priv) : -1;
  unsigned char* pub = nullptr;
  const int pubLen = i2d_PUBKEY(key.get(), &pub);
  // Both results are checked together so that whichever buffer was allocated is released before
  // the throw.
  if (privLen <= 0 || pubLen <= 0) {
    if (priv) OPENSSL_clear_free(priv, static_cast<std::size_t>(std::max(privLen, 0)));
    OPENSSL_free(pub);
    throw FiscalError("A signing key could not be generated on this machine.");
  }
  DeviceKeyPair pair;
  pair.privateKeyPkcs8 = base::encodeBase64(
      std::string_view(reinterpret_cast<const char*>(priv), static_cast<std::size_t>(privLen)));
  pair.publicKeySpki = base::encodeBase64(
      std::string_view(reinterpret_cast<const char*>(pub), static_cast<std::size_t>(pubLen)));
  // The private DER is wiped as it is freed, so this must come after the base64 text has been made
  // from it.
  OPENSSL_clear_free(priv, static_cast<std::size_t>(privLen));
  OPENSSL_free(pub);
  return pair;
}

std::string signBytes(std::string_view bytes, std::string_view privateKeyPkcs8) {
  // Raw gives the fixed r||s form that RequestSigner promises, so this function can serve as the
  // signer for buildCertificateRequest.
  return SigningKey::fromPkcs8(privateKeyPkcs8)->sign(bytes, SignatureEncoding::Raw);
}

std::string deviceCommonName(std::string_view serial, std::int64_t deviceId) {
  std::string id = std::to_string(deviceId);
  // The size check keeps 10 - size from wrapping round for longer ids. Serial A12 with id 321
  // gives ZIMRA-A12-0000000321.
  if (id.size() < 10) id.insert(0, 10 - id.size(), '0');
  return "ZIMRA-" + std::string(serial) + "-" + id;
}

CsrSubject csrSubjectDefaults(std::string commonName) {
  return CsrSubject{std::move(commonName), "ZW", "Zimbabwe Revenue Authority", "Zimbabwe"};
}

std::string buildCertificateRequest(const CsrSubject& subject, std::string_view publicKeySpki,
                                    const RequestSigner& signer) {
  const auto spki = base::decodeBase64(publicKeySpki, base::BlankLines::Allowed);
  if (!spki || spki->empty()) throw FiscalError("The till's public key could not be read, so no certificate request can be built.");

  std::string rdns;
  auto attribute = [&](std::initializer_list<unsigned> oid, const std::string& value) {
    if (value.empty()) return;
    // Each attribute is a SET holding one SEQUENCE of OID and UTF8String. An empty value is left
    // out altogether.
    rdns += der(0x31, der(0x30, derOid(oid) + der(0x0C, value)));
  };
  attribute({2, 5, 4, 3}, subject.commonName);
  attribute({2, 5, 4, 6}, subject.country);
  attribute({2, 5, 4, 10}, subject.organization);
  attribute({2, 5, 4, 8}, subject.state);
  const std::string name = der(0x30, rdns);
  // The parts are version 0, the subject name, the public key and an empty attribute set (A0 00).
  // The decoded key is already a complete DER structure, so it gets no wrapper. The explicit
  // length 2 matters: without it the string would end at the zero byte.
  const std::string info = der(0x30, der(0x02, std::string(1, '\0')) + name + *spki + std::string("\xA0\x00", 2));

  const std::string raw = signer(info);
  if (raw.size() != 64) throw FiscalError("The till's signing key gave no usable signature for the certificate request.");
  // X.509 wants the signature as a SEQUENCE of two integers, so the raw halves r and s are encoded
  // separately. Either may grow to 33 bytes or shrink below 32.
  const std::string signature =
      der(0x30, derUnsignedInteger(std::string_view(raw).substr(0, 32)) + derUnsignedInteger(std::string_view(raw).substr(32)));
  // This OID is ecdsa-with-SHA256, so the signer must hash with SHA-256.
  const std::string algorithm = der(0x30, derOid({1, 2, 840, 10045, 4, 3, 2}));
  // The same info bytes that were signed go in here; any change between the two would break the
  // signature. The zero in front of the signature is the BIT STRING's count of unused bits.
  const std::string request = der(0x30, info + algorithm + der(0x03, std::string(1, '\0') + signature));
  return pemBlock("CERTIFICATE REQUEST", request);
}

FdmsDeviceConfig parseDeviceConfig(const Json& body) {
  FdmsDeviceConfig c;
  // A body that is not an object leaves each field empty, because firstPresent answers null for
  // it.
  c.applicableTaxes = readTaxes(firstPresent(body, {"applicableTaxes", "taxes"}));
  c.qrUrl = readText(firstPresent(body, {"qrUrl", "taxPayerQrUrl", "qrURL"}));
  c.operatingMode = readText(firstPresent(body, {"deviceOperatingMode", "operatingMode"}));
  c.taxpayerName = readText(firstPresent(body, {"taxPayerName", "taxpayerName"}));
  c.taxpayerTin = readText(firstPresent(body, {"taxPayerTIN", "taxpayerTIN", "taxPayerTin"}));
  c.deviceSerialNo = readText(firstPresent(body, {"deviceSerialNo", "serialNo"}));
  c.reportingFrequency = readNumber(firstPresent(body, {"reportingFrequency"}));
  // The gateway's own documents spell the day limit with a capital P as well.
  c.taxpayerDayMaxHrs = readNumber(firstPresent(body, {"taxpayerDayMaxHrs", "taxPayerDayMaxHrs"}));
  c.taxpayerDayEndNotificationHrs = readNumber(firstPresent(body, {"taxpayerDayEndNotificationHrs"}));
  return c;
}

std::optional<std::vector<ApplicableTax>> parseApplicableTaxes(std::string_view text) {
  if (base::trim(text).empty()) return std::nullopt;
  // The false turns parse exceptions off, so bad text comes back as a discarded value.
  const Json list = Json::parse(text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return std::nullopt;
  auto taxes = readTaxes(&list);
  if (taxes.empty()) return std::nullopt;
  return taxes;
}

std::string applicableTaxesJson(const std::vector<ApplicableTax>& taxes) {
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json list = Json::array();
  for (const auto& t : taxes) {
    Json j;
    j["taxID"] = t.taxID;
    // A missing percent is written as null, not 0, which keeps exempt apart from zero-rated.
    // readTax passes over nulls, so the table reads back with the same fields empty.
    j["taxPercent"] = t.taxPercent ? Json(*t.taxPercent) : Json(nullptr);
    j["taxCode"] = opt(t.taxCode);
    j["taxName"] = opt(t.taxName);
    j["validFrom"] = opt(t.validFrom);
    j["validTill"] = opt(t.validTill);
    list.push_back(std::move(j));
  }
  return list.dump();
}

}  // namespace kestro::fiscal
