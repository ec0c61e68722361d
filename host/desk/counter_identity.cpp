/*
 * Makes, saves and reloads the key and self-signed certificate by which desks know the counter.
 * `load_counter_identity` answers the saved pair or calls `build_counter_certificate`, which draws
 * a scalar, derives its public point, writes the certificate with the DER encoders and signs it
 * through `ecdsa_p256_sign`. Signing walks the nonce candidates until one gives a non-zero r and
 * s. Both routes end in `counter_identity`, so the fingerprint is computed over the very bytes
 * that are stored and served.
 */
#include "host/desk/counter_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "host/desk/desk_hex.h"
#include "base/durable_file.h"
#include "host/platform/secrets/secret_store.h"

namespace kestro::host::desk {
namespace {

// The order n of P-256.
constexpr unsigned char P256_ORDER[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                          0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// These constants are complete DER elements, tag and length included, so they go into a sequence
// as they are and must not be wrapped again.
const std::string OID_EC_PUBLIC_KEY = "\x06\x07\x2A\x86\x48\xCE\x3D\x02\x01";
const std::string OID_PRIME256V1 = std::string("\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x07", 10);
// A whole AlgorithmIdentifier: a sequence of 10 bytes holding just the OID, since ECDSA with
// SHA-256 takes no parameters field.
const std::string ECDSA_WITH_SHA256 = "\x30\x0A\x06\x08\x2A\x86\x48\xCE\x3D\x04\x03\x02";

struct BnFree {
  // Clears the number before freeing it, because private scalars and nonces are held in `Bn` too.
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Wipes a string holding key material when it goes out of scope.
struct Wiped {
  std::string bytes;
  // Runs during exception unwinding as well, so a failed OpenSSL step still clears the key.
  // OPENSSL_cleanse is used because a plain memset before a free may be optimised away.
  ~Wiped() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// Takes the oldest queued error, then empties the queue so that a later failure does not report
// this one's leftovers.
std::string openssl_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "an unknown failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Bn bn_of(std::string_view bytes) {
  Bn b(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
  if (!b) throw IdentityError("The counter could not make its key: " + openssl_text());
  return b;
}

// Pads on the left to a fixed width: the number 5 at width 32 gives 31 zero bytes and then 05. A
// number too large for the width throws instead of being cut.
std::string bytes_of(const BIGNUM* b, int width) {
  std::string out(static_cast<std::size_t>(width), '\0');
  if (BN_bn2binpad(b, reinterpret_cast<unsigned char*>(out.data()), width) != width) {
    throw IdentityError("The counter could not encode its key: " + openssl_text());
  }
  return out;
}

std::string hmac(std::string_view key, std::string_view message) {
  unsigned char out[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

// RFC 6979 section 3.2 for qlen = hlen = 256: calls `use` with each candidate k in 1..n-1 until
// it accepts one.
void rfc6979_candidates(std::string_view scalar, std::string_view digest,
                        const std::function<bool(const std::string&)>& use) {
  const Bn order = bn_of(std::string_view(reinterpret_cast<const char*>(P256_ORDER), 32));
  // bits2octets(h1): the digest read as an integer, reduced mod n once.
  Bn h = bn_of(digest);
  // One subtraction is enough: a 32-byte digest is below 2^256, which is less than 2n.
  if (BN_cmp(h.get(), order.get()) >= 0) BN_sub(h.get(), h.get(), order.get());
  const std::string h_octets = bytes_of(h.get(), 32);
  std::string v(32, '\x01');
  Wiped k{std::string(32, '\0')};
  Wiped seed;
  // The scalar and the digest both feed K, so the same pair gives the same candidates on every
  // run. The 00 byte here and the 01 byte below set the two rounds apart.
  seed.bytes = v + std::string(1, '\0') + std::string(scalar) + h_octets;
  k.bytes = hmac(k.bytes, seed.bytes);
  v = hmac(k.bytes, v);
  seed.bytes = v + std::string(1, '\x01') + std::string(scalar) + h_octets;
  k.bytes = hmac(k.bytes, seed.bytes);
  v = hmac(k.bytes, v);
  for (;;) {
    // HMAC-SHA-256 gives 256 bits, exactly the length of n, so one round is a whole candidate with
    // no bits to join or cut.
    v = hmac(k.bytes, v);
    const Bn candidate = bn_of(v);
    // The range is tested before `use` is called, so the callback never receives zero or a value
    // of n or more.
    if (!BN_is_zero(candidate.get()) && BN_cmp(candidate.get(), order.get()) < 0 && use(v)) return;
    // Reached when the candidate was out of range or refused. K is renewed first and V is then
    // derived from the new K; the standard fixes this order, and changing it would give other
    // nonces.
    k.bytes = hmac(k.bytes, v + std::string(1, '\0'));
    v = hmac(k.bytes, v);
  }
}

std::unique_ptr<EC_GROUP, GroupFree> p256() {
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!group) throw IdentityError("The counter could not make its key: " + openssl_text());
  return group;
}

// The uncompressed public point of the scalar: 0x04, X, Y.
std::string public_point(std::string_view scalar) {
  const auto group = p256();
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  const Bn d = bn_of(scalar);
  std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
  // The scalar stands in the generator's place, and the two null arguments leave out a second
  // point, so the result is d times G.
  if (!ctx || !point || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, ctx.get()) != 1) {
    throw IdentityError("The counter could not encode its key: " + openssl_text());
  }
  // One format byte and two 32-byte coordinates make 65.
  std::string out(65, '\0');
  if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                         reinterpret_cast<unsigned char*>(out.data()), out.size(), ctx.get()) != 65) {
    throw IdentityError("The counter could not encode its key: " + openssl_text());
  }
  return out;
}

// The leading zero byte is the count of unused bits in the last byte, which is nought because the
// content is whole bytes.
std::string bit_string(std::string_view content) { return der_tlv(0x03, std::string(1, '\0') + std::string(content)); }

// Reads in binary mode, as both files must come back byte for byte. An empty file gives an empty
// string, not an error.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::strerror(errno));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw std::runtime_error(std::strerror(errno));
  return out.str();
}

// Written whole to a temporary file beside it, owner-only, flushed, then renamed over the old
// one, so a crash never leaves half a file (base/durable_file.h).
void write_whole(const std::filesystem::path& path, std::string_view bytes) {
  try {
    base::writeFileDurably(path, bytes);
  } catch (const std::system_error& e) {
    // Keeps the system's reason alone, because the caller puts its own sentence in front of it.
    throw std::runtime_error(e.code().message());
  }
}

}  // namespace

std::string der_tlv(std::uint8_t tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  const std::size_t len = content.size();
  // Lengths below 128 fit in one byte. Longer ones get a byte of 0x80 plus the number of length
  // bytes, then the length itself, big-endian: 200 is written 81 C8, and 300 is written 82 01 2C.
  if (len < 128) {
    out.push_back(static_cast<char>(len));
  } else {
    std::string digits;
    for (std::size_t v = len; v > 0; v >>= 8) digits.insert(digits.begin(), static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(0x80 + digits.size()));
    out += digits;
  }
  out.append(content);
  return out;
}

std::string der_sequence(std::initializer_list<std::string_view> parts) {
  std::string content;
  for (const auto part : parts) content.append(part);
  return der_tlv(0x30, content);
}

std::string der_unsigned_integer(std::string_view magnitude) {
  // Stops one byte before the end, so an all-zero magnitude keeps a single zero. For 00 00 80 the
  // index ends at 2 and leaves 80.
  std::size_t first = 0;
  while (first + 1 < magnitude.size() && magnitude[first] == '\0') ++first;
  std::string content(magnitude.substr(first));
  if (content.empty()) content.push_back('\0');
  // A set top bit would make the INTEGER negative, so 80 becomes 00 80 and the whole element 02 02
  // 00 80.
  if (static_cast<unsigned char>(content[0]) & 0x80) content.insert(content.begin(), '\0');
  return der_tlv(0x02, content);
}

std::string rfc6979_nonce(std::string_view scalar, std::string_view digest) {
  std::string first;
  // Accepts the first candidate in range. `ecdsa_p256_sign` uses the same one unless it yields a
  // zero r or s and has to go on to the next.
  rfc6979_candidates(scalar, digest, [&](const std::string& k) {
    first = k;
    return true;
  });
  return first;
}

std::string ecdsa_p256_sign(std::string_view scalar, std::string_view digest) {
  const auto group = p256();
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!ctx) throw IdentityError("The counter could not make its certificate: " + openssl_text());
  const Bn order = bn_of(std::string_view(reinterpret_cast<const char*>(P256_ORDER), 32));
  const Bn d = bn_of(scalar);
  const Bn e = bn_of(digest);  // the digest is as long as the order: no truncation
  std::string signature;
  rfc6979_candidates(scalar, digest, [&](const std::string& kbytes) {
    const Bn k = bn_of(kbytes);
    // Asks OpenSSL for its constant-time paths on k: anyone who learns the nonce of one signature
    // can work out the private key from it.
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
    Bn x(BN_new()), r(BN_new()), s(BN_new()), kinv(BN_new()), rd(BN_new());
    if (!point || !x || !r || !s || !kinv || !rd ||
        EC_POINT_mul(group.get(), point.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), nullptr, ctx.get()) != 1 ||
        BN_nnmod(r.get(), x.get(), order.get(), ctx.get()) != 1) {
      throw IdentityError("The counter could not make its certificate: " + openssl_text());
    }
    // Refusing makes the generator go on to its next candidate. A signature with r or s equal to
    // zero is invalid under ECDSA.
    if (BN_is_zero(r.get())) return false;
    // s = k^-1 (e + r d) mod n
    if (BN_mod_inverse(kinv.get(), k.get(), order.get(), ctx.get()) == nullptr ||
        BN_mod_mul(rd.get(), r.get(), d.get(), order.get(), ctx.get()) != 1 ||
        BN_mod_add(s.get(), e.get(), rd.get(), order.get(), ctx.get()) != 1 ||
        BN_mod_mul(s.get(), s.get(), kinv.get(), order.get(), ctx.get()) != 1) {
      throw IdentityError("The counter could not make its certificate: " + openssl_text());
    }
    if (BN_is_zero(s.get())) return false;
    // Both numbers pass through 32 fixed bytes, and the INTEGER encoder then drops the zeros it
    // does not need, so the signature's length varies slightly.
    signature = der_sequence({der_unsigned_integer(bytes_of(r.get(), 32)), der_unsigned_integer(bytes_of(s.get(), 32))});
    return true;
  });
  return signature;
}

std::string certificate_fingerprint(std::string_view certificate_der) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(certificate_der.data()), certificate_der.size(), digest);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

CounterIdentity counter_identity(std::string certificate_der, std::string key_der) {
  CounterIdentity id;
  // The fingerprint must be taken before the next line moves the certificate away.
  id.fingerprint = certificate_fingerprint(certificate_der);
  id.certificate = std::move(certificate_der);
  id.key = std::move(key_der);
  return id;
}

CounterIdentity build_counter_certificate() {
  const std::string_view order(reinterpret_cast<const char*>(P256_ORDER), 32);
  Wiped scalar;
  // Draws again instead of reducing mod n, which would favour small values. As n begins with
  // FFFFFFFF 00000000, a redraw happens about once in 2^32 draws.
  for (;;) {
    try {
      scalar.bytes = random_bytes(32);
    } catch (const std::exception& e) {
      throw IdentityError(std::string("The counter could not make its key: ") + e.what());
    }
    // Big-endian bytes of equal length compare as the numbers do.
    if (scalar.bytes != std::string(32, '\0') && scalar.bytes < order) break;
  }
  const std::string point = public_point(scalar.bytes);
  const std::string algorithm = der_sequence({OID_EC_PUBLIC_KEY, OID_PRIME256V1});
  const std::string spki = der_sequence({algorithm, bit_string(point)});

  std::string serial;
  try {
    serial = random_bytes(16);
  } catch (const std::exception& e) {
    throw IdentityError(std::string("The counter could not make its certificate: ") + e.what());
  }
  // Clears the top bit and sets the next: FF becomes 7F and 00 becomes 40. The serial is then
  // positive with no superfluous leading zero, so it can be written as an INTEGER as it stands.
  serial[0] = static_cast<char>((static_cast<unsigned char>(serial[0]) & 0x3F) | 0x40);

  // A name with a single common-name entry. It serves below as both issuer and subject, which is
  // what makes the certificate self-signed.
  const std::string name = der_sequence({der_tlv(
      0x31, der_sequence({std::string_view("\x06\x03\x55\x04\x03", 5), der_tlv(0x0C, COUNTER_NAME)}))});
  // UTCTime (0x17) has two-digit years that reach no further than 2049, so the end in 2100 has to
  // be a GeneralizedTime (0x18).
  const std::string validity = der_sequence({der_tlv(0x17, "200101000000Z"), der_tlv(0x18, "21000101000000Z")});
  // Version 3 is encoded as the number 2, inside the explicit tag [0].
  const std::string version("\xA0\x03\x02\x01\x02", 5);
  const std::string tbs =
      der_sequence({version, der_tlv(0x02, serial), ECDSA_WITH_SHA256, name, validity, name, spki});

  // The signature covers these exact bytes, so `tbs` must go into the certificate unchanged. The
  // algorithm inside it must also equal the one placed beside the signature.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(tbs.data()), tbs.size(), digest);
  const std::string signature =
      ecdsa_p256_sign(scalar.bytes, std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  std::string certificate = der_sequence({tbs, ECDSA_WITH_SHA256, bit_string(signature)});

  Wiped ec_private;
  ec_private.bytes = der_sequence({std::string_view("\x02\x01\x01", 3), der_tlv(0x04, scalar.bytes),
                                   der_tlv(0xA1, bit_string(point))});
  // The explicit length is needed because the literal ends in a zero byte, where a plain C string
  // would stop.
  std::string pkcs8 = der_sequence({std::string_view("\x02\x01\x00", 3), algorithm, der_tlv(0x04, ec_private.bytes)});
  return counter_identity(std::move(certificate), std::move(pkcs8));
}

CounterIdentity load_counter_identity(const std::filesystem::path& folder, SecretStore& secrets) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw IdentityError("The counter could not use its own folder: " + ec.message());
  const auto cert_path = folder / COUNTER_CERT_FILE;
  const auto key_path = folder / COUNTER_KEY_FILE;

  std::error_code cert_ec, key_ec;
  // One file without the other is no use, so a missing half leads to a new pair.
  const bool both = std::filesystem::exists(cert_path, cert_ec) && std::filesystem::exists(key_path, key_ec);
  if (both) {
    std::string certificate, blob;
    try {
      certificate = read_whole(cert_path);
    } catch (const std::exception& e) {
      throw IdentityError(std::string("The counter's certificate could not be read: ") + e.what());
    }
    try {
      blob = read_whole(key_path);
    } catch (const std::exception& e) {
      throw IdentityError(std::string("The counter's key could not be read: ") + e.what());
    }
    try {
      // A key that cannot be unsealed is reported, not replaced: a new certificate has another
      // fingerprint, and desks that pinned the old one would refuse it.
      return counter_identity(std::move(certificate), secrets.dpapi_unprotect(blob));
    } catch (const std::exception& e) {
      throw IdentityError(e.what());
    }
  }

  CounterIdentity made = build_counter_certificate();
  std::string blob;
  try {
    // The sealed form goes to disk, while `made` keeps the clear key for the caller.
    blob = secrets.dpapi_protect(made.key);
  } catch (const std::exception& e) {
    throw IdentityError(e.what());
  }
  // In a new folder, a stop between the two writes leaves a key without a certificate, and the
  // next start makes a fresh pair.
  try {
    write_whole(key_path, blob);
  } catch (const std::exception& e) {
    throw IdentityError(std::string("The counter's key could not be saved: ") + e.what());
  }
  try {
    write_whole(cert_path, made.certificate);
  } catch (const std::exception& e) {
    throw IdentityError(std::string("The counter's certificate could not be saved: ") + e.what());
  }
  return made;
}

}  // namespace kestro::host::desk
