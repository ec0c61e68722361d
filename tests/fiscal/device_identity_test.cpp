/*
 * Checks how the device's name, key pair and certificate request are built, and how the gateway's
 * configuration is read. The request tests hand the finished PEM text to OpenSSL, which judges its
 * encoding, subject and signature. Signing stays outside the builder: a callback receives the
 * bytes to sign and returns a raw signature of 64 bytes, which lets a test supply odd or wrong
 * ones. The configuration tests feed different spellings of the same fields and compare the
 * results, then write a tax table and read it back.
 */
#include "app/fiscal/device_identity.h"

#include <gtest/gtest.h>

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "app/fiscal/receipt_error.h"
#include "base/base64.h"

namespace kestro::fiscal {
namespace {

using Json = nlohmann::ordered_json;

// A failed ASSERT returns from the test early; owning the request through this deleter frees it on
// that path too.
struct ReqFree {
  void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};
using Request = std::unique_ptr<X509_REQ, ReqFree>;

// Gives null when the text does not parse, so callers check the result before using it. The BIO
// merely points into pem and is freed here, while the request has memory of its own.
Request readRequest(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Request r(PEM_read_bio_X509_REQ(b, nullptr, nullptr, nullptr));
  BIO_free(b);
  return r;
}

// OpenSSL returns a negative length for a missing attribute, which becomes an empty string here. A
// missing and an empty attribute therefore look the same, and telling them apart takes a count of
// the entries.
std::string subjectField(X509_REQ* r, int nid) {
  char buf[256];
  const int n = X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(r), nid, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Captures the key pair by value, so the signer stays valid after the caller's pair is gone.
RequestSigner signerFor(const DeviceKeyPair& key) {
  return [key](std::string_view der) { return signBytes(der, key.privateKeyPkcs8); };
}

// Ten digits is a minimum width and not a limit: 321 gets seven leading zeros, while an ID of
// eleven digits is written whole.
TEST(DeviceIdentity, CommonNamePadsTheDeviceId) {
  EXPECT_EQ(deviceCommonName("SN-001", 321), "ZIMRA-SN-001-0000000321");
  EXPECT_EQ(deviceCommonName("", 0), "ZIMRA--0000000000");
  EXPECT_EQ(deviceCommonName("X", 12345678901), "ZIMRA-X-12345678901");
}

TEST(DeviceIdentity, GeneratedKeysArePkcs8AndSpkiOfOneP256Key) {
  const auto key = generateDeviceKeyPair();
  const auto spki = base::decodeBase64(key.publicKeySpki);
  ASSERT_TRUE(spki.has_value());
  // d2i_PUBKEY moves the pointer it is given past what it read, so it gets this separate one.
  const auto* p = reinterpret_cast<const unsigned char*>(spki->data());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki->size())),
                                                          EVP_PKEY_free);
  ASSERT_TRUE(pub);
  EXPECT_TRUE(EVP_PKEY_is_a(pub.get(), "EC"));
  const std::string message = "321FISCALINVOICEUSD45";
  const std::string raw = signBytes(message, key.privateKeyPkcs8);
  // A raw P-256 signature is its two 32-byte halves side by side, not DER, whose length varies.
  ASSERT_EQ(raw.size(), 64u);
  EXPECT_NE(generateDeviceKeyPair().privateKeyPkcs8, key.privateKeyPkcs8);
}

TEST(CertificateRequest, VerifiesWithOpenSslAndCarriesTheDeviceSubject) {
  const auto key = generateDeviceKeyPair();
  const std::string pem =
      buildCertificateRequest(csrSubjectDefaults(deviceCommonName("SN-001", 321)), key.publicKeySpki, signerFor(key));

  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);
  EXPECT_TRUE(pem.ends_with("\n-----END CERTIFICATE REQUEST-----\n"));
  std::size_t start = pem.find('\n') + 1;
  const std::size_t end = pem.find("-----END");
  // Walks the Base64 body between the two marker lines. If another newline comes before the end
  // marker, a further body line follows, so the current one must have the full 64 characters; the
  // last may be shorter.
  while (start < end) {
    const std::size_t nl = pem.find('\n', start);
    EXPECT_LE(nl - start, 64u);
    if (pem.find('\n', nl + 1) < end) {
      EXPECT_EQ(nl - start, 64u);  // every line but the last is full
    }
    start = nl + 1;
  }

  const auto req = readRequest(pem);
  ASSERT_TRUE(req);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(X509_REQ_get_pubkey(req.get()), EVP_PKEY_free);
  // A request is signed with the key it carries, so it is verified with the key taken out of it.
  EXPECT_EQ(X509_REQ_verify(req.get(), pub.get()), 1);
  EXPECT_EQ(subjectField(req.get(), NID_commonName), "ZIMRA-SN-001-0000000321");
  EXPECT_EQ(subjectField(req.get(), NID_countryName), "ZW");
  EXPECT_EQ(subjectField(req.get(), NID_organizationName), "Zimbabwe Revenue Authority");
  EXPECT_EQ(subjectField(req.get(), NID_stateOrProvinceName), "Zimbabwe");
  EXPECT_EQ(X509_REQ_get_signature_nid(req.get()), NID_ecdsa_with_SHA256);
  // The version field counts from zero: 0 is how version 1 is encoded.
  EXPECT_EQ(X509_REQ_get_version(req.get()), 0);

  // The key inside is the till's public key exactly as stored.
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the buffer itself, which is why it is released with
  // OPENSSL_free below.
  const int len = i2d_PUBKEY(pub.get(), &der);
  EXPECT_EQ(base::encodeBase64(std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(len))),
            key.publicKeySpki);
  OPENSSL_free(der);
}

TEST(CertificateRequest, LeavesOutEmptyAttributesAndRefusesABadSigner) {
  const auto key = generateDeviceKeyPair();
  CsrSubject subject = csrSubjectDefaults("ZIMRA-SN-9-0000000009");
  subject.state.clear();
  const auto req = readRequest(buildCertificateRequest(subject, key.publicKeySpki, signerFor(key)));
  ASSERT_TRUE(req);
  // Clearing the state leaves the common name, country and organization. The count shows that the
  // attribute is gone and not merely written empty.
  EXPECT_EQ(X509_NAME_entry_count(X509_REQ_get_subject_name(req.get())), 3);
  EXPECT_EQ(subjectField(req.get(), NID_stateOrProvinceName), "");

  // The signature is re-encoded as DER whatever the signer's halves look like (high bits, zeros).
  for (const std::string& raw : {std::string(64, '\xFF'), std::string(31, '\0') + "\x01" + std::string(32, '\x80')}) {
    // DER integers are signed and minimal. A half that starts with FF or 80 needs a zero byte in
    // front, or it would read as negative; the half made of 31 zeros and a 1 has to shrink to a
    // single byte.
    const auto odd = readRequest(
        buildCertificateRequest(subject, key.publicKeySpki, [&](std::string_view) { return raw; }));
    EXPECT_TRUE(odd) << "a request with an invalid signature must still parse";
  }
  // 70 bytes cannot be split into two 32-byte halves, so the builder throws instead of cutting the
  // signature short.
  EXPECT_THROW(buildCertificateRequest(subject, key.publicKeySpki, [](std::string_view) { return std::string(70, 'x'); }),
               FiscalError);
  EXPECT_THROW(buildCertificateRequest(subject, "not base64!", signerFor(key)), FiscalError);
}

TEST(DeviceConfig, ReadsTheAliasSpellingsLikeTheStandardOnes) {
  const auto standard = parseDeviceConfig(Json::parse(R"({
    "applicableTaxes": [{"taxID": 1, "taxName": "Exempt"},
                        {"taxID": 3, "taxPercent": 15.5, "taxCode": "A", "taxName": "Standard",
                         "taxValidFrom": "2024-01-01", "taxValidTill": "2026-12-31"}],
    "qrUrl": "https://invoice.zimra.co.zw", "deviceOperatingMode": "Offline",
    "taxPayerName": "Shop", "taxPayerTIN": "2000123456", "deviceSerialNo": "SN-001",
    "reportingFrequency": 24, "taxpayerDayMaxHrs": 24, "taxpayerDayEndNotificationHrs": 2})"));
  // Beyond the other field names, this has numbers given as strings, a TIN given as a number, a
  // padded name, and two list entries that are dropped: one without an id and one that is no
  // object. Two taxes remain, equal to the standard ones.
  const auto alias = parseDeviceConfig(Json::parse(R"({
    "taxes": [{"id": "1", "name": "Exempt"}, {"taxId": 3, "percent": "15.5", "code": "A", "name": " Standard ",
               "validFrom": "2024-01-01", "validTill": "2026-12-31"}, {"name": "no id: dropped"}, "not a tax"],
    "taxPayerQrUrl": "https://invoice.zimra.co.zw", "operatingMode": "Offline",
    "taxpayerName": "Shop", "taxPayerTin": 2000123456, "serialNo": "SN-001",
    "reportingFrequency": "24", "taxPayerDayMaxHrs": 24, "taxpayerDayEndNotificationHrs": 2})"));
  EXPECT_EQ(alias.applicableTaxes, standard.applicableTaxes);
  EXPECT_EQ(alias.qrUrl, standard.qrUrl);
  EXPECT_EQ(alias.operatingMode, standard.operatingMode);
  EXPECT_EQ(alias.taxpayerName, standard.taxpayerName);
  EXPECT_EQ(alias.taxpayerTin, standard.taxpayerTin);
  EXPECT_EQ(alias.deviceSerialNo, standard.deviceSerialNo);
  EXPECT_EQ(alias.reportingFrequency, standard.reportingFrequency);
  EXPECT_EQ(alias.taxpayerDayMaxHrs, standard.taxpayerDayMaxHrs);
  EXPECT_EQ(alias.taxpayerDayEndNotificationHrs, standard.taxpayerDayEndNotificationHrs);
  ASSERT_EQ(standard.applicableTaxes.size(), 2u);
  // No percent is kept apart from a percent of zero, so an exempt tax must not come back as 0.
  EXPECT_EQ(standard.applicableTaxes[0].taxPercent, std::nullopt);  // exempt
  EXPECT_EQ(standard.applicableTaxes[1].taxPercent, 15.5);
  EXPECT_EQ(parseDeviceConfig(Json::parse(R"({"qrURL":"https://q"})")).qrUrl, "https://q");
}

TEST(DeviceConfig, BlankTextsAndNonNumbersReadAsNothing) {
  // Each field is wrong in its own way: blank text, a null ahead of a usable second spelling, a
  // word and a boolean where numbers belong, and an object where a list belongs. None of them
  // throws.
  const auto c = parseDeviceConfig(Json::parse(R"({"qrUrl":"   ","taxPayerName":null,"taxpayerName":"Second",
    "taxpayerDayMaxHrs":"twenty","taxpayerDayEndNotificationHrs":true,"applicableTaxes":{"not":"a list"}})"));
  EXPECT_EQ(c.qrUrl, std::nullopt);
  EXPECT_EQ(c.taxpayerName, "Second");  // a null spelling counts as absent
  EXPECT_EQ(c.taxpayerDayMaxHrs, std::nullopt);
  EXPECT_EQ(c.taxpayerDayEndNotificationHrs, std::nullopt);
  EXPECT_TRUE(c.applicableTaxes.empty());
  EXPECT_TRUE(parseDeviceConfig(nullptr).applicableTaxes.empty());
}

TEST(ApplicableTaxes, StoredTableReadsBackOrIsUnknown) {
  // An empty list, or one whose entries all lack an id, counts as unknown just like unreadable
  // text, so a caller gets either at least one tax or nothing.
  for (const char* unknown : {"", "  ", "not json", "{}", "[]", R"([{"taxName":"no id"}])"}) {
    EXPECT_EQ(parseApplicableTaxes(unknown), std::nullopt) << unknown;
  }
  // Between them the two entries leave out the percent, the code and the dates, to show that
  // absent fields come back absent.
  const std::vector<ApplicableTax> taxes = {{1, std::nullopt, std::nullopt, "Exempt", "2023-01-01", std::nullopt},
                                            {3, 15.5, "A", "Standard", std::nullopt, std::nullopt}};
  EXPECT_EQ(parseApplicableTaxes(applicableTaxesJson(taxes)), taxes);
}

}  // namespace
}  // namespace kestro::fiscal
