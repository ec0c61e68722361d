// Sealing and opening packages between two devices' keys: what opens, what each kind of damage or
// change reports, and in which order the checks speak.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/base64.h"
#include "host/relay/hpke.h"
#include "host/relay/relay_keys.h"
#include "tests/host_relay/relay_test_support.h"

namespace kestro::host::relay {
namespace {

using namespace testing;
using namespace std::string_literals;

// Seals messages from one device to another and checks what the receiver gets back, or which
// sentence the failure carries. A package is made from the sender's full keys and the receiver's
// public box text, and opened with the receiver's full keys and the sender's public signing text;
// both sides must give the same PackageInfo. INFO is the one that most cases start from, and is
// copied before a fact is changed. Later tests check the text built from those facts, the stored
// form of device keys, and which encodings count as Ed25519 points.
const PackageInfo INFO{"estimate", "shop-1", "till-1", "phone-1", 7};

std::string b64(std::string_view bytes) { return base::encodeBase64(bytes); }

// Fresh keys for each test that declares one, so nothing rests on fixed key values. The till
// seals, the phone is the receiver, and the stranger stands for a device with no part in the
// package.
struct Devices {
  DeviceKeys till = generate_device_keys();
  DeviceKeys phone = generate_device_keys();
  DeviceKeys stranger = generate_device_keys();
};

TEST(SealedPackage, AMessageOpensForItsReceiverOnly) {
  const Devices d;
  // The s suffix keeps the zero byte and the x after it; as a plain C string the message would end
  // at the zero, and a body cut there would go unnoticed.
  const std::string message = "{\"lines\":[\"Cement 50 kg\",\"Zvigadzirwa \xE2\x82\xAC\"]}\n\0x"s;
  const std::string body = seal_package(d.till, box_pub_text(d.phone), INFO, message);
  EXPECT_EQ(open_package(d.phone, sign_pub_text(d.till), INFO, body), message);

  // An empty message: 112 bytes, 152 characters.
  const std::string empty = seal_package(d.till, box_pub_text(d.phone), INFO, "");
  // Base64 writes 4 characters for every 3 bytes begun: 112 bytes make 38 groups, the last holding
  // a single byte, so 38 * 4 = 152.
  EXPECT_EQ(empty.size(), 152u);
  EXPECT_EQ(base::decodeBase64(empty)->size(), 112u);
  EXPECT_EQ(open_package(d.phone, sign_pub_text(d.till), INFO, empty), "");

  // A fresh one-time key each time: two bodies, both open.
  const std::string again = seal_package(d.till, box_pub_text(d.phone), INFO, message);
  EXPECT_NE(again, body);
  // The first 43 characters cover the leading 32 bytes, since 32 * 8 = 256 bits and 42 characters
  // hold only 252. They differ because the one-time key stands at the front of the body.
  EXPECT_NE(again.substr(0, 43), body.substr(0, 43));
  EXPECT_EQ(open_package(d.phone, sign_pub_text(d.till), INFO, again), message);

  // Blanks around the body are not part of it.
  for (const std::string& padded : {"  " + body, body + "\n", "\t" + body + " \r\n"}) {
    EXPECT_EQ(open_package(d.phone, sign_pub_text(d.till), INFO, padded), message);
  }

  // A message of a few megabytes opens whole.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  // The values run 0, 131, 11, 142 and repeat only after 251 bytes. As 251 is odd, blocks of a
  // power-of-two size do not line up with the pattern, so a lost or swapped block would show in
  // the comparison.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 % 251);
  EXPECT_EQ(
      open_package(d.phone, sign_pub_text(d.till), INFO, seal_package(d.till, box_pub_text(d.phone), INFO, large)),
      large);
}

TEST(SealedPackage, EachDamageOrChangeHasItsSentence) {
  const Devices d;
  const std::string message = "site note: three bags short";
  const std::string body = seal_package(d.till, box_pub_text(d.phone), INFO, message);
  // Damage is done to the decoded bytes and encoded again, so those cases pass the base64 check
  // and reach the opening itself.
  const std::string bytes = *base::decodeBase64(body);
  const std::string till_sign = sign_pub_text(d.till);
  std::string flipped_tail = bytes;
  // XOR flips one bit, so the byte is sure to differ; writing a fixed value could by chance leave
  // it as it was.
  flipped_tail.back() = static_cast<char>(flipped_tail.back() ^ 0x01);
  std::string flipped_enc = bytes;
  // Index 3 lies in the leading 32 bytes, the one-time key; index 70 below lies past them.
  flipped_enc[3] = static_cast<char>(flipped_enc[3] ^ 0x40);
  std::string flipped_middle = bytes;
  flipped_middle[70] = static_cast<char>(flipped_middle[70] ^ 0x80);
  // 112 bytes is the size of an empty message's package, so this is long enough to be tried and
  // fails in the opening, while 111 bytes is already reported as damaged.
  const std::string noise(112, '\x5A');
  // Works on a copy, so INFO stays as it was for the other cases and each lambda names just the
  // facts that differ.
  const auto with = [](std::function<void(PackageInfo&)> change) {
    PackageInfo info = INFO;
    change(info);
    return info;
  };
  // A key that decodes to no curve point (y = 2), and 31, 33 and 43-character key texts.
  const std::string not_a_point = b64(unhex("0200000000000000000000000000000000000000000000000000000000000000"));
  // Drops the closing '=' of the 44-character text. All the key's bits are still there, yet the
  // text is refused because the padding is required.
  const std::string till_sign_43 = till_sign.substr(0, 43);

  struct Case {
    const char* what;
    const DeviceKeys* opener;
    std::string sender;
    PackageInfo info;
    std::string body;
    std::string expected;
  };
  // The rows fix the order of the checks: first the body's base64 and least length, then the
  // opening with the receiver's key and the facts, and only then the sender's key and signature.
  // Rows with two faults expect the sentence of the earlier check, so moving a check changes what
  // they report.
  const std::vector<Case> cases = {
      {"a line break inside", &d.phone, till_sign, INFO, body.substr(0, 40) + "\n" + body.substr(40), PACKAGE_DAMAGED},
      {"padding dropped", &d.phone, till_sign, INFO, body.substr(0, body.size() - 1), PACKAGE_DAMAGED},
      {"a stray character", &d.phone, till_sign, INFO, "*" + body.substr(1), PACKAGE_DAMAGED},
      {"empty", &d.phone, till_sign, INFO, "", PACKAGE_DAMAGED},
      {"111 bytes", &d.phone, till_sign, INFO, b64(bytes.substr(0, 111)), PACKAGE_DAMAGED},
      {"112 bytes of noise", &d.phone, till_sign, INFO, b64(noise), PACKAGE_NOT_OURS},
      {"the tag changed", &d.phone, till_sign, INFO, b64(flipped_tail), PACKAGE_NOT_OURS},
      {"the one-time key changed", &d.phone, till_sign, INFO, b64(flipped_enc), PACKAGE_NOT_OURS},
      {"the ciphertext changed", &d.phone, till_sign, INFO, b64(flipped_middle), PACKAGE_NOT_OURS},
      {"cut short", &d.phone, till_sign, INFO, b64(bytes.substr(0, bytes.size() - 1)), PACKAGE_NOT_OURS},
      {"sealed to another device", &d.stranger, till_sign, INFO, body, PACKAGE_NOT_OURS},
      {"opened by its sender", &d.till, till_sign, INFO, body, PACKAGE_NOT_OURS},
      {"seq 8 for 7", &d.phone, till_sign, with([](PackageInfo& i) { i.seq = 8; }), body, PACKAGE_NOT_OURS},
      {"another kind", &d.phone, till_sign, with([](PackageInfo& i) { i.kind = "site"; }), body, PACKAGE_NOT_OURS},
      {"another shop", &d.phone, till_sign, with([](PackageInfo& i) { i.shop = "shop-2"; }), body, PACKAGE_NOT_OURS},
      {"another sender", &d.phone, till_sign, with([](PackageInfo& i) { i.from = "till-2"; }), body, PACKAGE_NOT_OURS},
      {"another receiver", &d.phone, till_sign, with([](PackageInfo& i) { i.to = "phone-2"; }), body, PACKAGE_NOT_OURS},
      // A bar moved between two facts: the same letters, another text.
      {"a fact's bar moved", &d.phone, till_sign, with([](PackageInfo& i) {
         // INFO's text reads estimate|shop-1|till-1|phone-1|7 after its prefix, while these facts
         // give estimate|shop-1||till-1|phone-1|7. The empty shop still brings its own bar, so the
         // two texts differ and the package does not open.
         i.kind = "estimate|shop-1";
         i.shop = "";
       }),
       body, PACKAGE_NOT_OURS},
      {"another device's signing key", &d.phone, sign_pub_text(d.stranger), INFO, body, SIGNATURE_MISMATCH},
      {"the receiver's own signing key", &d.phone, sign_pub_text(d.phone), INFO, body, SIGNATURE_MISMATCH},
      {"a sender key of 43 characters", &d.phone, till_sign_43, INFO, body, "The sender's key is not a key."},
      {"a sender key with a blank inside", &d.phone, till_sign.substr(0, 20) + " " + till_sign.substr(20), INFO, body,
       "The sender's key is not a key."},
      {"a sender key of 31 bytes", &d.phone, b64(std::string(31, 'k')), INFO, body,
       "The sender's key is the wrong length."},
      {"a sender key of 33 bytes", &d.phone, b64(std::string(33, 'k')), INFO, body,
       "The sender's key is the wrong length."},
      {"a sender key that is no point", &d.phone, not_a_point, INFO, body, SENDER_NOT_USABLE},
      // The sender's key is looked at only once the package has opened.
      {"no point, and damaged", &d.phone, not_a_point, INFO, body.substr(1), PACKAGE_DAMAGED},
      {"no point, and not ours", &d.stranger, not_a_point, INFO, body, PACKAGE_NOT_OURS},
      {"no key, and changed", &d.phone, "nonsense", with([](PackageInfo& i) { i.seq = 8; }), body, PACKAGE_NOT_OURS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // If the package opened after all, error_of would answer "(no failure)", which matches no
    // expected sentence, so a wrongly accepted package fails here too.
    EXPECT_EQ(error_of([&] { open_package(*c.opener, c.sender, c.info, c.body); }), c.expected);
  }
  // Blanks around the sender's key are trimmed, as around a body.
  EXPECT_EQ(open_package(d.phone, " " + till_sign + "\n", INFO, body), message);
}

TEST(SealedPackage, ReceiverKeysThatCannotBeSealedTo) {
  const Devices d;
  const std::string box = box_pub_text(d.phone);
  struct Case {
    std::string receiver;
    const char* expected;
  };
  // Keys of 31, 32 and 33 bytes all encode to 44 characters, so the length has to be judged on the
  // decoded bytes. Text that is not strict base64 is reported before any length.
  const Case cases[] = {
      {box.substr(0, 43), "The receiver's key is not a key."},
      {"not base64!", "The receiver's key is not a key."},
      {b64(std::string(31, 'k')), "The receiver's key is the wrong length."},
      {b64(std::string(64, 'k')), "The receiver's key is the wrong length."},
      // Keys of small order give an all-zero secret, which would seal to anyone.
      {b64(std::string(32, '\0')), SEAL_FAILED},
      {b64(unhex("0100000000000000000000000000000000000000000000000000000000000000")), SEAL_FAILED},
      {b64(unhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800")), SEAL_FAILED},
      {b64(unhex("5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157")), SEAL_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receiver);
    // The till's keys, INFO and the message are good in every row, so the receiver's text alone
    // decides the failure.
    EXPECT_EQ(error_of([&] { seal_package(d.till, c.receiver, INFO, "hello"); }), c.expected);
  }
  // Blanks around a good key are trimmed.
  EXPECT_EQ(open_package(d.phone, sign_pub_text(d.till), INFO, seal_package(d.till, "\n" + box + "  ", INFO, "hi")),
            "hi");
}

TEST(SealedPackage, PackageInfoText) {
  struct Case {
    std::int64_t seq;
    const char* text;
  };
  // The two ends of the 64-bit range show that seq is written in full as signed decimal, without
  // padding or a plus sign.
  const Case cases[] = {
      {0, "kestro-relay v1|pulse|s|a|b|0"},
      {10, "kestro-relay v1|pulse|s|a|b|10"},
      {-1, "kestro-relay v1|pulse|s|a|b|-1"},
      {INT64_MIN, "kestro-relay v1|pulse|s|a|b|-9223372036854775808"},
      {INT64_MAX, "kestro-relay v1|pulse|s|a|b|9223372036854775807"},
  };
  // The facts are joined in the order kind, shop, from, to, seq. Both devices must build this text
  // byte for byte alike, so a change to the order or the prefix would stop packages sealed earlier
  // from opening.
  for (const Case& c : cases) EXPECT_EQ(package_info_text({"pulse", "s", "a", "b", c.seq}), c.text);
  // Nothing is escaped: the facts stand as they are, bars and all.
  EXPECT_EQ(package_info_text({"k|x", "", "\xC3\xA9", "b", 3}), "kestro-relay v1|k|x||\xC3\xA9|b|3");
}

TEST(DeviceKeys, SecretFormAndPublicTexts) {
  const DeviceKeys keys = generate_device_keys();
  const SecretBytes secret_form = device_keys_secret_bytes(keys);
  // ASSERT stops the test here on a wrong size, as the slices below take for granted two halves of
  // 32 bytes: the signing seed first, then the box secret.
  ASSERT_EQ(secret_form.size(), 64u);
  EXPECT_EQ(secret_form.view().substr(0, 32), hpke::as_text(keys.signing_key.seed));
  EXPECT_EQ(secret_form.view().substr(32), hpke::as_text(keys.box_secret));
  // Only secrets are in the stored form, so both public keys must be worked out again and come out
  // equal to the first ones.
  const DeviceKeys rebuilt = rebuild_device_keys(secret_form);
  EXPECT_EQ(rebuilt.signing_key.pub, keys.signing_key.pub);
  EXPECT_EQ(rebuilt.box_pub, keys.box_pub);
  EXPECT_EQ(*hpke::x25519_public(keys.box_secret), keys.box_pub);
  for (const std::string& text : {sign_pub_text(rebuilt), box_pub_text(rebuilt)}) {
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(text.back(), '=');
    // 32 bytes are ten groups of 3 and 2 left over: 40 characters, 3 more and a single '='. Index
    // 42 is therefore the last character that carries key bits.
    EXPECT_NE(text[42], '=');
  }
  EXPECT_EQ(decode_key_text(sign_pub_text(rebuilt), SENDER_KEY), keys.signing_key.pub);
  EXPECT_EQ(decode_key_text(box_pub_text(rebuilt), RECEIVER_KEY), keys.box_pub);

  // Any 64 bytes are keys; a package sealed with rebuilt keys opens with the originals.
  const DeviceKeys ones = rebuild_device_keys(SecretBytes(std::string(64, '\xFF')));
  const DeviceKeys phone = generate_device_keys();
  // Sealed with one set of keys and checked against the signing text of a set rebuilt from it, so
  // a rebuild that changed the signing key would end in an error instead of "x".
  const std::string body = seal_package(ones, box_pub_text(phone), INFO, "x");
  EXPECT_EQ(open_package(phone, sign_pub_text(rebuild_device_keys(device_keys_secret_bytes(ones))), INFO, body), "x");

  // New keys each time.
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const DeviceKeys k = generate_device_keys();
    seen.insert(sign_pub_text(k));
    seen.insert(box_pub_text(k));
  }
  // 8 rounds with two texts each give 16 entries. A set drops repeats, so a smaller count means
  // that some key came up twice, be it between rounds or between the signing and box keys.
  EXPECT_EQ(seen.size(), 16u);
}

TEST(DeviceKeys, Ed25519PointDecoding) {
  struct Case {
    const char* encoded;
    bool decodes;
  };
  // Each text is y in little-endian order, with the sign of x in the top bit of the last byte; p
  // is 2^255 - 19. The rows for y = p and y = p + 1 would reduce to 0 and 1, which are both on the
  // curve, so their refusal shows that y must be below p and is not quietly reduced.
  const Case cases[] = {
      {"0100000000000000000000000000000000000000000000000000000000000000", true},   // the neutral point
      {"0100000000000000000000000000000000000000000000000000000000000080", false},  // x = 0 with its sign set
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},   // y = p - 1, x = 0
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},  // the same, signed
      {"0300000000000000000000000000000000000000000000000000000000000000", true},
      {"0200000000000000000000000000000000000000000000000000000000000000", false},  // no square root
      {"0700000000000000000000000000000000000000000000000000000000000000", false},
      {"0b00000000000000000000000000000000000000000000000000000000000000", false},
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p + 1
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},  // RFC 8032 test 1
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    // key32 throws on a mistyped row, so a bad encoding in the table cannot pass as a point that
    // does not decode.
    EXPECT_EQ(ed25519_point_decodes(key32(c.encoded)), c.decodes);
  }
}

}  // namespace
}  // namespace kestro::host::relay
