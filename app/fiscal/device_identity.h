// The fiscal device's identity: its ECDSA P-256 signing key, the PKCS#10 certificate request
// built around it, and the reading of the gateway's configuration (GetConfig) and of the stored
// tax table.
//
// Pure functions; thread-safe. Key texts are never logged or quoted in an error sentence.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestro::fiscal {

struct DeviceKeyPair {
  std::string privateKeyPkcs8;  // base64 of the PKCS#8 DER
  std::string publicKeySpki;    // base64 of the SubjectPublicKeyInfo DER
};
DeviceKeyPair generateDeviceKeyPair();

// ECDSA P-256 over SHA-256 of the bytes with the base64 PKCS#8 key: r and s, 32 bytes each.
std::string signBytes(std::string_view bytes, std::string_view privateKeyPkcs8);

// "ZIMRA-" + serial + "-" + the device id padded with zeros to 10 digits.
std::string deviceCommonName(std::string_view serial, std::int64_t deviceId);

struct CsrSubject {
  std::string commonName;
  std::string country;
  std::string organization;
  std::string state;
};
// C "ZW", O "Zimbabwe Revenue Authority", ST "Zimbabwe", with the given common name.
CsrSubject csrSubjectDefaults(std::string commonName);

// Signs the DER bytes handed to it; answers the raw r||s signature (64 bytes).
using RequestSigner = std::function<std::string(std::string_view der)>;

// The PKCS#10 request in PEM ("CERTIFICATE REQUEST", 64 characters a line), its signature
// always DER-encoded. Throws FiscalError when the public key is not base64 or the signer gives
// no 64-byte signature.
std::string buildCertificateRequest(const CsrSubject& subject, std::string_view publicKeySpki,
                                    const RequestSigner& signer);

struct ApplicableTax {
  std::int64_t taxID = 0;
  std::optional<double> taxPercent;  // a percentage as the gateway gives it; none: exempt
  std::optional<std::string> taxCode;
  std::optional<std::string> taxName;
  std::optional<std::string> validFrom;
  std::optional<std::string> validTill;
  friend bool operator==(const ApplicableTax&, const ApplicableTax&) = default;
};

struct FdmsDeviceConfig {
  std::optional<std::string> qrUrl;
  std::optional<std::string> operatingMode;
  std::optional<std::string> taxpayerName;
  std::optional<std::string> taxpayerTin;
  std::optional<std::string> deviceSerialNo;
  std::optional<double> reportingFrequency;
  std::optional<double> taxpayerDayMaxHrs;
  std::optional<double> taxpayerDayEndNotificationHrs;
  std::vector<ApplicableTax> applicableTaxes;
};

// Reads GetConfig's answer, accepting the gateway's several spellings of each field.
FdmsDeviceConfig parseDeviceConfig(const nlohmann::ordered_json& body);
// The stored tax table; none when the text is empty, unreadable, not a list or holds no tax.
std::optional<std::vector<ApplicableTax>> parseApplicableTaxes(std::string_view text);
// The stored form of a tax table (JSON list of ApplicableTax).
std::string applicableTaxesJson(const std::vector<ApplicableTax>& taxes);

}  // namespace kestro::fiscal
