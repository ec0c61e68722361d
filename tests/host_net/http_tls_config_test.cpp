#include "host/http/tls_config.h"

#include <gtest/gtest.h>

#include "host/http/trusted_roots.h"
#include "base/base64.h"
#include "tests/peers/test_pki.h"

namespace kestro::host {
namespace {

std::string messageOf(const std::optional<std::string>& cert, const std::optional<std::string>& key) {
  try {
    device_tls_client_config(cert, key);
  } catch (const TlsConfigError& e) {
    return e.what();
  }
  return "";
}

TEST(PemBlocks, FindsOnlyWellFormedBlocksOfTheLabelInOrder) {
  const std::string text =
      "junk\n-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n"
      "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n"
      "-----BEGIN CERTIFICATE-----\nAA\t EC*\n-----END CERTIFICATE-----\n"         // stray '*': skipped
      "-----BEGIN CERTIFICATE-----\r\n A\xC2\xA0w\xE3\x80\x80M=\n-----END CERTIFICATE-----"  // Unicode spaces
      "-----BEGIN CERTIFICATE-----\nAAEC\n";                                              // never ended
  const auto blocks = pem_blocks(text, "CERTIFICATE");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], std::string("\x00\x01\x02", 3));
  EXPECT_EQ(blocks[1], std::string("\x03\x03", 2));
  // The whole label is part of the marker: neither kind of key finds the other.
  EXPECT_TRUE(pem_blocks(text, "PRIVATE KEY").empty());
  EXPECT_EQ(pem_blocks(text, "EC PRIVATE KEY").size(), 1u);
}

class DeviceTlsConfigTest : public ::testing::Test {
 protected:
  peers::TestCa ca{"Config Test CA"};
  peers::IssuedIdentity device = ca.issueClient("ZIMRA-SN-001-0000000321");
};

TEST_F(DeviceTlsConfigTest, UsesAClientCertificateOnlyWithBothTextsAndACertificate) {
  EXPECT_FALSE(device_tls_client_config(std::nullopt, std::nullopt).client_auth);
  EXPECT_FALSE(device_tls_client_config(device.certPem, std::nullopt).client_auth);
  EXPECT_FALSE(device_tls_client_config(std::nullopt, device.keyPem).client_auth);
  EXPECT_FALSE(device_tls_client_config(" \n\t\r\n", device.keyPem).client_auth);
  EXPECT_FALSE(device_tls_client_config(" \n", "not even a key").client_auth);
  EXPECT_TRUE(device_tls_client_config(device.certPem, device.keyPem).client_auth);
}

TEST_F(DeviceTlsConfigTest, ReadsPkcs8AndSec1KeysPreferringPkcs8) {
  EXPECT_TRUE(device_tls_client_config(device.certPem, device.sec1KeyPem).client_auth);
  // Both kinds: the PKCS#8 block is the one used, so a SEC1 key of another device does no harm.
  const auto other = ca.issueClient("other");
  EXPECT_TRUE(device_tls_client_config(device.certPem, other.sec1KeyPem + device.keyPem).client_auth);
  // A PKCS#8 block whose base64 is damaged is passed over for the good EC block.
  std::string damaged = device.keyPem;
  damaged.insert(damaged.find('\n') + 5, "*");
  EXPECT_TRUE(device_tls_client_config(device.certPem, damaged + device.sec1KeyPem).client_auth);
}

TEST_F(DeviceTlsConfigTest, PresentsTheChainInTheOrderGiven) {
  const auto config = device_tls_client_config(device.certPem + ca.certPem(), device.keyPem);
  const auto blocks = pem_blocks(config.chain_pem, "CERTIFICATE");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], pem_blocks(device.certPem, "CERTIFICATE")[0]);
  EXPECT_EQ(blocks[1], pem_blocks(ca.certPem(), "CERTIFICATE")[0]);
}

TEST_F(DeviceTlsConfigTest, WordsEachRefusal) {
  std::string stray = device.certPem;
  stray.insert(stray.find('\n') + 3, "!");
  EXPECT_EQ(messageOf(stray, device.keyPem), "No CERTIFICATE block found in the device certificate.");
  EXPECT_EQ(messageOf(device.certPem, "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----"),
            "No PRIVATE KEY block found in the device key.");
  const auto other = ca.issueClient("other");
  EXPECT_EQ(messageOf(device.certPem, other.keyPem).rfind("The client certificate was rejected: ", 0), 0u);
  const std::string garbageKey = "-----BEGIN PRIVATE KEY-----\n" + base::encodeBase64("not a key") + "\n-----END PRIVATE KEY-----";
  EXPECT_EQ(messageOf(device.certPem, garbageKey).rfind("The client certificate was rejected: ", 0), 0u);
  // The key never appears in the sentence.
  EXPECT_EQ(messageOf(device.certPem, other.keyPem).find("PRIVATE"), std::string::npos);
}

TEST(TrustedRoots, AreCompiledInAndReadable) {
  EXPECT_GT(trusted_root_count(), 100u);
  EXPECT_EQ(trusted_root_certificates().size(), trusted_root_count());
  EXPECT_EQ(pem_blocks(trusted_roots_pem(), "CERTIFICATE").size(), trusted_root_count());
}

}  // namespace
}  // namespace kestro::host
