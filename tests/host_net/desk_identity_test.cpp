/*
 * Checks how the counter makes, stores and reloads the certificate and key that desks recognise it
 * by. The first tests cover the building blocks, which are DER encoding and deterministic ECDSA
 * signing, against fixed bytes. The next parses a complete certificate with OpenSSL, as an
 * independent reader of what was built. The file tests then load the identity repeatedly from a
 * temporary folder: an intact pair must keep its fingerprint, a half pair is replaced, and a pair
 * that cannot be unwrapped is refused and left in place.
 */
#include "host/desk/counter_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/desk/desk_hex.h"
#include "host/platform/secrets/secret_store.h"

namespace kestro::host::desk {
namespace {

namespace fs = std::filesystem;

// Dereferences the decoder's result unchecked, so it is meant for valid hex literals.
std::string unhex(std::string_view text) { return *hex_decode(text); }

// Returns the 32 raw bytes, not hex. The length is given explicitly because a digest may contain
// zero bytes.
std::string sha256(std::string_view text) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  return std::string(reinterpret_cast<char*>(d), 32);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Der, LengthsUseTheShortestForm) {
  // A length up to 127 fits in one byte (7f). From 128 on, a first byte tells how many length
  // bytes follow: 81 80 for 128, 82 01 00 for 256.
  EXPECT_EQ(hex_encode(der_tlv(0x04, std::string(127, 'x')).substr(0, 2)), "047f");
  EXPECT_EQ(hex_encode(der_tlv(0x04, std::string(128, 'x')).substr(0, 3)), "048180");
  EXPECT_EQ(hex_encode(der_tlv(0x04, std::string(256, 'x')).substr(0, 4)), "04820100");
  // Leading zeros are dropped, but ff has its top bit set and would read as negative, so one 00
  // stays in front and the length is 2. 7f needs none, and zero keeps a single byte.
  EXPECT_EQ(hex_encode(der_unsigned_integer(unhex("0000ff"))), "020200ff");
  EXPECT_EQ(hex_encode(der_unsigned_integer(unhex("00007f"))), "02017f");
  EXPECT_EQ(hex_encode(der_unsigned_integer(unhex("0000"))), "020100");
}

// RFC 6979 A.2.5, P-256 with SHA-256.
TEST(Rfc6979, P256VectorsGiveTheirNonceAndSignature) {
  const std::string key = unhex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  struct Case {
    const char* message;
    const char* k;
    const char* r;
    const char* s;
  };
  for (const Case& c : {Case{"sample", "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60",
                             "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
                             "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
                        Case{"test", "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0",
                             "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
                             "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"}}) {
    const std::string digest = sha256(c.message);
    EXPECT_EQ(rfc6979_nonce(key, digest), unhex(c.k)) << c.message;
    // The r of "test" starts with F1 and so gains a zero byte in the encoding, while its s starts
    // with 01 and does not. The two cases cover both forms.
    EXPECT_EQ(ecdsa_p256_sign(key, digest), der_sequence({der_unsigned_integer(unhex(c.r)), der_unsigned_integer(unhex(c.s))}))
        << c.message;
  }
}

TEST(CounterCertificateDer, ParsesWithEveryFieldAndVerifiesUnderItsOwnKey) {
  const CounterIdentity id = build_counter_certificate();
  EXPECT_EQ(id.key.size(), 138u);
  EXPECT_EQ(id.fingerprint, hex_encode(sha256(id.certificate)));
  EXPECT_EQ(id.fingerprint.size(), 64u);
  // tbsCertificate is 217 bytes: 30 81 D6 right after the outer header.
  ASSERT_GE(id.certificate.size(), 7u);
  // The outer header takes four bytes, so the inner sequence starts at offset 4. D6 is 214 bytes
  // of content, and its own three header bytes make 217.
  EXPECT_EQ(hex_encode(id.certificate.substr(4, 3)), "3081d6");

  // d2i_X509 moves the pointer it is given, so it gets a separate one.
  const auto* p = reinterpret_cast<const unsigned char*>(id.certificate.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(id.certificate.size()));
  ASSERT_NE(cert, nullptr);
  // The field counts from zero, so 2 means X.509 version 3.
  EXPECT_EQ(X509_get_version(cert), 2);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  ASSERT_EQ(ASN1_STRING_length(serial), 16);
  const unsigned char first = ASN1_STRING_get0_data(serial)[0];
  // A first byte from 40 to 7F keeps the serial positive and free of leading zeros, so its
  // encoding stays at sixteen bytes.
  EXPECT_GE(first, 0x40);
  EXPECT_LE(first, 0x7F);
  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "kestro-counter");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  // X.509 writes dates up to 2049 as UTCTime and later ones as GeneralizedTime, so an end in 2100
  // needs the second type.
  EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(cert)), V_ASN1_UTCTIME);
  EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(cert)), V_ASN1_GENERALIZEDTIME);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(X509_get0_notAfter(cert)))),
            "21000101000000Z");
  EXPECT_EQ(X509_get_ext_count(cert), 0);
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  ASSERT_NE(pub, nullptr);
  // With no output buffer this returns just the encoded length.
  EXPECT_EQ(i2d_PUBKEY(pub, nullptr), 91);
  EXPECT_EQ(X509_verify(cert, pub), 1);
  // The PKCS#8 key is the certificate's.
  const auto* k = reinterpret_cast<const unsigned char*>(id.key.data());
  EVP_PKEY* priv = d2i_AutoPrivateKey(nullptr, &k, static_cast<long>(id.key.size()));
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(priv, pub), 1);
  // pub is borrowed from the certificate and must not be freed on its own.
  EVP_PKEY_free(priv);
  X509_free(cert);

  // A second build draws a new key, so the fingerprint changes as well.
  EXPECT_NE(build_counter_certificate().fingerprint, id.fingerprint);
}

// Gives each test its own folder, named after the process and the test, so that parallel runs do
// not meet. folder() is not created here, which leaves making it to the loader.
class IdentityFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kestro-desk-id-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path folder() const { return root_ / "data"; }
  fs::path root_;
};

TEST_F(IdentityFiles, FirstStartWritesBothOwnerOnlyAndARestartKeepsTheFingerprint) {
  SecretStore secrets(root_ / "user");
  const CounterIdentity made = load_counter_identity(folder(), secrets);
  const fs::path cert = folder() / COUNTER_CERT_FILE, key = folder() / COUNTER_KEY_FILE;
  ASSERT_TRUE(fs::exists(cert));
  ASSERT_TRUE(fs::exists(key));
  // Key first: the certificate file is never older than the key file.
  EXPECT_LE(fs::last_write_time(key), fs::last_write_time(cert));
  for (const auto& f : {cert, key}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  EXPECT_EQ(slurp(cert), made.certificate);
  // The key file must not contain the key in its plain form.
  EXPECT_EQ(slurp(key).find(made.key), std::string::npos);
  // Files are staged under a .partial name, and none may remain after a successful load.
  for (const auto& e : fs::directory_iterator(folder())) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".partial")) << "left staged: " << e.path();
  }

  const CounterIdentity again = load_counter_identity(folder(), secrets);
  EXPECT_EQ(again.fingerprint, made.fingerprint);
  EXPECT_EQ(again.key, made.key);
}

TEST_F(IdentityFiles, OneFileLeftGivesANewPair) {
  SecretStore secrets(root_ / "user");
  // Each half is removed in turn. The second round starts from the pair the first one left, and
  // the last load shows that the replacement was saved as a matching pair.
  for (const char* removed : {COUNTER_CERT_FILE, COUNTER_KEY_FILE}) {
    const CounterIdentity before = load_counter_identity(folder(), secrets);
    fs::remove(folder() / removed);
    const CounterIdentity after = load_counter_identity(folder(), secrets);
    EXPECT_NE(after.fingerprint, before.fingerprint) << removed;
    EXPECT_EQ(slurp(folder() / COUNTER_CERT_FILE), after.certificate);
    EXPECT_EQ(load_counter_identity(folder(), secrets).fingerprint, after.fingerprint);
  }
}

TEST_F(IdentityFiles, AnotherUsersKeyIsRefusedAndTheFilesStay) {
  // Two secret stores with different folders act as two users, so what ana wrapped cannot be
  // unwrapped by ben.
  SecretStore ana(root_ / "ana");
  load_counter_identity(folder(), ana);
  const std::string cert = slurp(folder() / COUNTER_CERT_FILE), key = slurp(folder() / COUNTER_KEY_FILE);
  SecretStore ben(root_ / "ben");
  try {
    load_counter_identity(folder(), ben);
    FAIL() << "another user's key was unwrapped";
  } catch (const IdentityError& e) {
    EXPECT_NE(std::string(e.what()).find("could not be unwrapped"), std::string::npos) << e.what();
  }
  // A failed load must not write a fresh pair, because desks that pinned the old fingerprint would
  // then refuse the counter.
  EXPECT_EQ(slurp(folder() / COUNTER_CERT_FILE), cert);
  EXPECT_EQ(slurp(folder() / COUNTER_KEY_FILE), key);
}

TEST_F(IdentityFiles, AFolderThatCannotBeMadeSaysSo) {
  fs::create_directories(root_);
  // A regular file in the middle of the path makes creating the folder fail, whatever rights the
  // test runs with.
  std::ofstream(root_ / "file") << "x";
  SecretStore secrets(root_ / "user");
  try {
    load_counter_identity(root_ / "file" / "data", secrets);
    FAIL();
  } catch (const IdentityError& e) {
    // rfind with position 0 tests for a prefix; the rest of the text comes from the system and may
    // vary.
    EXPECT_EQ(std::string(e.what()).rfind("The counter could not use its own folder: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace kestro::host::desk
