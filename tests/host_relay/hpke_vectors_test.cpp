// The relay's primitives against published vectors: RFC 9180's base mode (through the key length,
// so AES-128-GCM checks the key schedule as well as the AES-256-GCM suite packages use), RFC 7748's
// X25519 and RFC 8032's Ed25519. The vectors are kept here as data.
#include <gtest/gtest.h>

#include <vector>

#include "host/relay/hpke.h"
#include "host/relay/relay_keys.h"
#include "tests/host_relay/relay_test_support.h"

namespace kestro::host::relay {
namespace {

using namespace testing;

// One message of a vector, in hex. The plaintext is kept once in HpkeVector, since every message
// of a vector seals the same one.
struct Encryption {
  std::uint64_t seq;
  const char* aad;
  // The base nonce XORed with the sequence number: a base ending in 7d gives 7c for 1, 7f for 2
  // and 79 for 4.
  const char* nonce;
  // The ciphertext with its 16-byte tag at the end, so 29 bytes of plaintext give 45 bytes, or 90
  // hex digits.
  const char* ct;
};

// All the inputs and intermediate values of one HPKE run, in hex. Keeping the steps in between
// lets a mismatch point to the stage that went wrong and not just to a bad ciphertext at the end.
struct HpkeVector {
  const char* source;
  // In bytes, 16 or 32. It picks the AEAD and also enters the key schedule, so the two vectors
  // differ from there on even where their info is the same.
  std::size_t key_length;
  const char* info;
  const char* ikmE;
  const char* skEm;
  // Serves twice: as the expected ephemeral public key and as the encapsulated key handed to the
  // receiver.
  const char* pkEm;
  const char* ikmR;
  const char* skRm;
  const char* pkRm;
  const char* shared_secret;
  // The mode byte 00 followed by two 32-byte hashes, 65 bytes in all; info is hashed into the
  // second.
  const char* key_schedule_context;
  const char* secret;
  const char* key;
  const char* base_nonce;
  const char* exporter_secret;
  const char* pt;
  // Must be in rising order of seq, because the contexts only count upwards. The first entry must
  // exist and have seq 0, since the refusal checks open it with a fresh context.
  std::vector<Encryption> encryptions;
};

// The table is built on the first call and lives until the program ends, so the reference stays
// valid.
const std::vector<HpkeVector>& hpke_vectors() {
  static const std::vector<HpkeVector> vectors = {
      // RFC 9180, appendix A.1.1: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-128-GCM, base mode,
      // with its encryptions of sequence numbers 0, 1, 2 and 4.
      {"RFC 9180 A.1.1",
       16,
       "4f6465206f6e2061204772656369616e2055726e",
       "7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234",
       "52c4a758a802cd8b936eceea314432798d5baf2d7e9235dc084ab1b9cfa2f736",
       "37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431",
       "6db9df30aa07dd42ee5e8181afdb977e538f5e1fec8a06223f33f7013e525037",
       "4612c550263fc8ad58375df3f557aac531d26850903e55a9f23f21d8534e8ac8",
       "3948cfe0ad1ddb695d780e59077195da6c56506b027329794ab02bca80815c4d",
       "fe0e18c9f024ce43799ae393c7e8fe8fce9d218875e8227b0187c04e7d2ea1fc",
       "00725611c9d98c07c03f60095cd32d400d8347d45ed67097bbad50fc56da742d07cb6cf"
       "fde367bb0565ba28bb02c90744a20f5ef37f3052352"
       "6106f637abb05449",
       "12fff91991e93b48de37e7daddb52981084bd8aa64289c3788471d9a9712f397",
       "4531685d41d65f03dc48f6b8302c05b0",
       "56d890e5accaaf011cff4b7d",
       "45ff1c2e220db587171952c0592d5f5ebe103f1561a2614e38f2ffd47e99e3f8",
       "4265617574792069732074727574682c20747275746820626561757479",
       {{0, "436f756e742d30", "56d890e5accaaf011cff4b7d",
         "f938558b5d72f1a23810b4be2ab4f84331acc02fc97babc53a52ae8218a355a96d877"
         "0ac83d07bea87e13c512a"},
        {1, "436f756e742d31", "56d890e5accaaf011cff4b7c",
         "af2d7e9ac9ae7e270f46ba1f975be53c09f8d875bdc8535458c2494e8a6eab251c03d"
         "0c22a56b8ca42c2063b84"},
        {2, "436f756e742d32", "56d890e5accaaf011cff4b7f",
         "498dfcabd92e8acedc281e85af1cb4e3e31c7dc394a1ca20e173cb72516491588d96a"
         "19ad4a683518973dcc180"},
        {4, "436f756e742d34", "56d890e5accaaf011cff4b79",
         "583bd32bc67a5994bb8ceaca813d369bca7b2a42408cddef5e22f880b631215a09fc0"
         "012bc69fccaa251c0246d"}}},
      // The packages' own suite (mode 0, KEM 0x0020, KDF 0x0001, AEAD 0x0002): the RFC's vector
      // file as Debian's golang-github-cloudflare-circl-dev ships it,
      // /usr/share/gocode/src/github.com/cloudflare/circl/hpke/testdata/vectors_v08_779d028.json
      // (its labels are "HPKE-v1"), with its encryptions of sequence numbers 0, 1 and 2.
      {"the RFC's vector file, AES-256-GCM",
       32,
       "4f6465206f6e2061204772656369616e2055726e",
       "dfd175121e21c253a93df7fab2b69fb20112320188532abb11f2ff74efc5c724",
       "28e212563a8b6f068af7ff17400ff1baf23612b7a738bbaf5dfb321b2b5b431a",
       "8e806d41aecfcece96a6b47f1e488a3ac6e48090d9b634355c705dd34311d900",
       "d5b09b6a5e44852d7d5de180b6cd07a1cda48cdc561015134458ea3fbea35ec5",
       "4f8282f1b30e39a5d7f3fcccf73d8044a09d89ac168c1929f179e2e93e20b8ae",
       "ac66bae9ffa270cf4a89ed9f274e30c0456babae2572aaaf002ff0d8884ab018",
       "80d96bdd3f508642a68fb2830e2ef4ce03eb527cc07dfc594d930b08fb573f9c",
       "004ce5472ecdd5093ba0aecb8f871ff13f1fbc90ee76f0e18ace1a1b7e565bafa306f6e"
       "f962c9ee7cea40407b5d60f0f26990472faae3ac4"
       "4c78366f1cac1ecde1",
       "56eb422dd511b0d0daed680be72cace6d3420efe71012e42e6311ede851f100f",
       "d7c0d49221e08f1a9270fed5ace0e600e570c766c83e19643d520670299a97d1",
       "a243fc1ebc972a48eaf28ea9",
       "645487c1f4008c3ef3341576aa1011fc9c69cdccf7f9f4f3e0fc8c2307d58a5f",
       "4265617574792069732074727574682c20747275746820626561757479",
       {{0, "436f756e742d30", "a243fc1ebc972a48eaf28ea9",
         "23ded2d5d90ea89d975dac4792b297240f194952d7421aacbff0474100052b6bb8aa5"
         "8d18ef6c42b6960e2e28f"},
        {1, "436f756e742d31", "a243fc1ebc972a48eaf28ea8",
         "ced7f6e355712d722a7354968e5e83f1c77814fd2816a8fa4a6aed2dfd3297815d7dc"
         "d21ef905230cfbadd1cde"},
        {2, "436f756e742d32", "a243fc1ebc972a48eaf28eab",
         "842cf2d63d152ebbbe7a1ecc39671d0efb328e0b05c592ea7be59819f056766278358"
         "7fcb1deb96f2cad51e56c"}}},
  };
  return vectors;
}

// Follows each vector through the stages in order: key pairs from their input material, the shared
// secret from both sides, the key schedule, then the messages. The first wrong stage shows up
// before the ones that depend on it.
TEST(HpkeVectors, KeyPairsScheduleAndEncryptionsMatch) {
  for (const HpkeVector& v : hpke_vectors()) {
    SCOPED_TRACE(v.source);
    const hpke::Suite suite{v.key_length};
    const auto ephemeral = hpke::derive_key_pair(unhex(v.ikmE));
    const auto receiver = hpke::derive_key_pair(unhex(v.ikmR));
    // The results are dereferenced from here on, so a missing one has to end the test.
    ASSERT_TRUE(ephemeral && receiver);
    EXPECT_EQ(hex(ephemeral->secret), v.skEm);
    EXPECT_EQ(hex(ephemeral->pub), v.pkEm);
    EXPECT_EQ(hex(receiver->secret), v.skRm);
    EXPECT_EQ(hex(receiver->pub), v.pkRm);

    // The ephemeral pair is passed in and not drawn at random, which is what makes the output
    // comparable with the published one.
    const auto encapsulated = hpke::encap(*ephemeral, receiver->pub);
    ASSERT_TRUE(encapsulated);
    // For X25519 the encapsulated key is simply the ephemeral public key.
    EXPECT_EQ(hex(encapsulated->enc), v.pkEm);
    EXPECT_EQ(hex(encapsulated->shared_secret.view()), v.shared_secret);
    // The receiver reaches the same secret from the other half: his own secret key and the
    // sender's public one.
    const auto decapsulated = hpke::decap(encapsulated->enc, receiver->secret);
    ASSERT_TRUE(decapsulated);
    EXPECT_EQ(hex(decapsulated->view()), v.shared_secret);

    auto sender = hpke::setup_base_sender(suite, receiver->pub, unhex(v.info), *ephemeral);
    // The receiver is given the vector's own encapsulated key, not the sender's output, so a fault
    // on the sending side cannot hide one on the receiving side.
    auto opener = hpke::setup_base_receiver(suite, key32(v.pkEm), receiver->secret, unhex(v.info));
    ASSERT_TRUE(sender && opener);
    const hpke::Schedule& s = sender->context.schedule();
    EXPECT_EQ(hex(s.key_schedule_context), v.key_schedule_context);
    EXPECT_EQ(hex(s.secret.view()), v.secret);
    EXPECT_EQ(hex(s.key.view()), v.key);
    EXPECT_EQ(hex(s.base_nonce), v.base_nonce);
    EXPECT_EQ(hex(s.exporter_secret.view()), v.exporter_secret);
    EXPECT_EQ(hex(opener->schedule().key.view()), v.key);

    // Skipped sequence numbers are sealed and opened too, so each context reaches every number.
    const std::string pt = unhex(v.pt);
    for (const Encryption& e : v.encryptions) {
      SCOPED_TRACE(e.seq);
      // In the first vector the contexts stand at 3 after messages 0, 1 and 2, so one filler
      // message takes them to 4. The second vector has no gap and never enters the loop.
      while (sender->context.sequence() < e.seq) {
        ASSERT_TRUE(sender->context.seal({}, {}));
        // The receiver's context seals as well, only to move its own counter; the two must stay
        // level or the next open would use the wrong nonce.
        ASSERT_TRUE(opener->seal({}, {}));
      }
      // Seals at the current sequence number and moves on to the next, so there must be exactly
      // one seal per listed message.
      const auto ct = sender->context.seal(unhex(e.aad), pt);
      ASSERT_TRUE(ct);
      EXPECT_EQ(hex(*ct), e.ct);
      // Opens the published ciphertext and not the one just made, which checks opening
      // independently of sealing.
      const auto opened = opener->open(unhex(e.aad), unhex(e.ct));
      ASSERT_TRUE(opened);
      EXPECT_EQ(*opened, pt);
    }
    // A changed byte of the tag, or a wrong aad, does not open.
    auto again = hpke::setup_base_receiver(suite, key32(v.pkEm), receiver->secret, unhex(v.info));
    std::string ct = unhex(v.encryptions[0].ct);
    // The tag comes last, so changing the final byte leaves the encrypted text itself intact.
    ct.back() = static_cast<char>(ct.back() ^ 1);
    EXPECT_FALSE(again->open(unhex(v.encryptions[0].aad), ct));
    // Another fresh receiver, so the result does not hang on what the failed open did to the
    // counter of the one before.
    auto other = hpke::setup_base_receiver(suite, key32(v.pkEm), receiver->secret, unhex(v.info));
    // The right aad here is "Count-0"; only its last character differs.
    EXPECT_FALSE(other->open("Count-9", unhex(v.encryptions[0].ct)));
  }
}

// RFC 7748 section 5.2 (two scalar multiplications, and the iterated one after 1 and 1,000 rounds)
// and section 6.1 (Alice and Bob).
TEST(X25519Vectors, Rfc7748) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case& c : cases) {
    const auto out = hpke::x25519(key32(c.scalar), key32(c.u));
    ASSERT_TRUE(out);
    EXPECT_EQ(hex(*out), c.out);
  }
  // Little-endian, so this is the number 9, the u-coordinate of the base point. The iteration
  // starts with it as both scalar and point.
  hpke::Key32 k = key32("0900000000000000000000000000000000000000000000000000000000000000");
  hpke::Key32 u = k;
  for (int i = 1; i <= 1000; ++i) {
    const auto next = hpke::x25519(k, u);
    ASSERT_TRUE(next);
    // u must take the old scalar before k is overwritten; the other way round both would hold the
    // new result.
    u = k;
    k = *next;
    // Checking the first round as well tells a plainly wrong multiplication from one that goes
    // wrong only for rarer values later on.
    if (i == 1) {
      EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");

  // Alice's first byte, 77, has its low three bits set. The published results come out only if the
  // scalar is clamped on the way, which turns that byte into 70.
  const auto alice = key32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bob = key32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(hex(*hpke::x25519_public(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(*hpke::x25519_public(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Each side combines its own secret with the other's public key, and both must arrive at the
  // same value.
  EXPECT_EQ(hex(*hpke::x25519(alice, *hpke::x25519_public(bob))), shared);
  EXPECT_EQ(hex(*hpke::x25519(bob, *hpke::x25519_public(alice))), shared);
}

// Peer keys of small order give an all-zero secret, refused: zero, one, the two points of order
// eight, and p - 1.
TEST(X25519Vectors, LowOrderPeersAreRefused) {
  // Alice's scalar from the test above, known to work with an ordinary peer, so a refusal here can
  // only be due to the peer key.
  const auto mine = key32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  // A clamped scalar is a multiple of 8, and multiplying a point of such small order by it gives
  // the identity, which is encoded as zero. The last entry is p - 1 in little-endian: p ends in
  // ed, so its first byte is ec.
  for (const char* peer : {"0000000000000000000000000000000000000000000000000000000000000000",
                           "0100000000000000000000000000000000000000000000000000000000000000",
                           "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
                           "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
                           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
    SCOPED_TRACE(peer);
    EXPECT_FALSE(hpke::x25519(mine, key32(peer)));
  }
}

// RFC 8032 section 7.1, tests 1 to 3: the public key rebuilt from the seed, the signature the till
// makes, and its verification; and what verification refuses: a changed message or signature,
// another key, and the same signature with the group order added to S.
TEST(Ed25519Vectors, Rfc8032) {
  struct Case {
    const char* seed;
    const char* pub;
    const char* message;
    const char* signature;
  };
  // The messages are zero, one and two bytes long, so signing an empty message is covered too.
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821"
       "590a33bacc61e39701cf9b46bd25bf5f0595bb"
       "e24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e"
       "43e15996e458f3613d0f11d8c387b2eaeb4302"
       "aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b5"
       "38d16f290ae67f760984dc6594a7c15e9716ed"
       "28dc027beceea1ec40a"},
  };
  // The group order, little-endian.
  const std::string order = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pub);
    // The secret form begins with the 32-byte seed. The 64 zero digits supply 32 more bytes, on
    // which none of the checks below depend.
    const SecretBytes secret_form(unhex(std::string(c.seed) + std::string(64, '0')));
    const DeviceKeys keys = rebuild_device_keys(secret_form);
    // Only the seed was passed in, so the public key has to be computed from it.
    EXPECT_EQ(hex(keys.signing_key.pub), c.pub);
    EXPECT_TRUE(ed25519_point_decodes(keys.signing_key.pub));
    const std::string message = unhex(c.message);
    const auto signature = ed25519_sign(keys.signing_key.seed, message);
    // Ed25519 takes no random input when signing, so the same seed and message must give these
    // exact bytes.
    EXPECT_EQ(hex(signature), c.signature);
    const std::string sig = unhex(c.signature);
    EXPECT_TRUE(ed25519_verify(key32(c.pub), sig, message));

    EXPECT_FALSE(ed25519_verify(key32(c.pub), sig, message + "x"));
    std::string flipped = sig;
    // Byte 5 lies in R, the first 32 bytes of the signature; the altered sum further down covers
    // S, the second half.
    flipped[5] = static_cast<char>(flipped[5] ^ 0x10);
    EXPECT_FALSE(ed25519_verify(key32(c.pub), flipped, message));
    // Takes the public key of the next case, with the last one wrapping round to the first. The 3
    // is the number of cases and must change with the table, and c has to stay a reference into
    // cases for the subtraction to give its index.
    EXPECT_FALSE(ed25519_verify(key32(cases[(&c - cases + 1) % 3].pub), sig, message));
    // Adding the group order leaves S the same modulo that order, so the signature equation would
    // still hold. It is refused only if the verifier insists that S is below the order; otherwise
    // one message would have a second valid signature.
    std::string malleated = sig;
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
      // Adds byte by byte from the low end. In the first case 5f + ed is 14c, so 4c is stored and
      // 1 carried. The casts matter because a signed char would turn bytes from 80 upwards into
      // negative numbers.
      const unsigned sum = static_cast<unsigned char>(malleated[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
      malleated[32 + i] = static_cast<char>(sum & 0xFF);
      // No carry is left after the last byte: S and the order are both below 2^253, so their sum
      // fits in 32 bytes.
      carry = sum >> 8;
    }
    EXPECT_FALSE(ed25519_verify(key32(c.pub), malleated, message));
  }
}

}  // namespace
}  // namespace kestro::host::relay
