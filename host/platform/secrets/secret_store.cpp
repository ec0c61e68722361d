/*
 * Turns secrets into sealed blobs and back with AES-256-GCM. Each byte-level call takes the
 * store's mutex, gets the key through key(), which reads the key file once and then answers from
 * memory, and runs one cipher pass with a context of its own. Protecting may create the key file;
 * unprotecting may not, because a fresh key could not open an older blob. The helpers throw
 * std::runtime_error with a bare reason, which the byte members wrap in a SecretError sentence.
 * The base64 members convert text around those calls, and the command functions unpack the JSON
 * argument.
 */
#include "host/platform/secrets/secret_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/base64.h"
#include "base/durable_file.h"
#include "host/platform/secrets/command_args.h"

namespace kestro::host {
namespace {

using namespace net_args;

// It is both the blob's first byte and part of the authenticated data, so changing it makes
// dpapi_unprotect refuse the blobs stored before.
constexpr unsigned char kVersion = 0x01;
// With the version byte and the tag, a blob is 1 + 12 + 16 = 29 bytes longer than its secret: a
// 32-byte secret gives 61 bytes.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// It starts with a full stop, so the reason given to failUnwrap must end without one.
const std::string kUnwrapTail =
    ". This usually means the database was copied from another machine or another user "
    "account, which is what the wrapping is for.";

[[noreturn]] void failProtect(const std::string& why) {
  throw SecretError("The key could not be protected on this machine: " + why);
}
[[noreturn]] void failUnwrap(const std::string& why) {
  throw SecretError("The device key could not be unwrapped on this machine: " + why + kUnwrapTail);
}

std::string errnoText(int err) { return std::generic_category().message(err); }

// Owns the descriptor so that each throw in readKeyFile still closes it. Copying is off because
// two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The context may be null when allocation fails, so callers test ctx before using it; freeing null
// does nothing.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  CipherCtx() = default;
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};

// The version byte and the description are bound to every blob. Appended rather than joined with
// `+`: GCC 12 reports a false out-of-bounds copy inside `operator+` on a moved string at -O2.
std::string associatedData() {
  // Sealing and opening must build exactly these bytes, or the tag check fails; a changed
  // DESCRIPTION therefore locks out existing blobs.
  std::string data(1, static_cast<char>(kVersion));
  data += SecretStore::DESCRIPTION;
  return data;
}

// Reads exactly the key's bytes from an owner-only regular file of this user.
bool readKeyFile(const std::filesystem::path& path, std::array<unsigned char, 32>& key) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. The checks below look at the
  // open descriptor, not the path, so they describe the same file that is read.
  Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (f.fd < 0) {
    // A missing file is the one failure reported as false, which lets key() make a new one. The
    // others throw, so a key that exists but cannot be read is not taken for an absent one.
    if (errno == ENOENT) return false;
    throw std::runtime_error("the key file " + path.string() + " could not be opened (" + errnoText(errno) + ")");
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) {
    throw std::runtime_error("the key file " + path.string() + " could not be examined (" + errnoText(errno) + ")");
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    throw std::runtime_error("the key file " + path.string() + " does not belong to this user");
  }
  // A file with group or other bits is narrowed rather than refused: 0644 & 077 is 044, so fchmod
  // runs, while 0600 & 077 is 0 and nothing is done.
  if ((st.st_mode & 077) != 0 && ::fchmod(f.fd, 0600) != 0) {
    throw std::runtime_error("the key file " + path.string() + " is open to other users and could not be closed to them (" +
                             errnoText(errno) + ")");
  }
  if (st.st_size != static_cast<off_t>(key.size())) {
    throw std::runtime_error("the key file " + path.string() + " is damaged");
  }
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it continues from got. A result of 0 means the
  // file ended early and is an error.
  while (got < key.size()) {
    const ssize_t n = ::read(f.fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the key file " + path.string() + " could not be read");
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the key file so that no reader can ever see it half written: the key goes into a private
// temporary file first (O_EXCL, 0600, flushed), which is then linked under the final name and
// the folder flushed. When another process got there first, its key wins and ours is thrown away.
void createKeyFile(const std::filesystem::path& dir, const std::filesystem::path& path) {
  std::error_code ec;
  // The mode is set to 0700 only on a folder made here; one that already exists keeps its
  // permissions.
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) throw std::runtime_error("the data folder " + dir.string() + " could not be made (" + ec.message() + ")");
    ::chmod(dir.c_str(), 0700);
  }
  std::array<unsigned char, 32> fresh{};
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
    throw std::runtime_error("no random key could be made");
  }
  try {
    base::writeFileDurably(path, std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()),
                           {.mode = 0600, .keepExisting = true});
  } catch (const std::system_error& e) {
    OPENSSL_cleanse(fresh.data(), fresh.size());
    throw std::runtime_error("the key file could not be made in " + dir.string() + " (" + e.code().message() + ")");
  }
  OPENSSL_cleanse(fresh.data(), fresh.size());
}

std::string sealed(const std::array<unsigned char, 32>& key, std::string_view secret) {
  // The blob gets its full size at once, and the parts are written in place: nonce at 1,
  // ciphertext at 13, tag at 13 + secret.size().
  std::string blob(1 + kNonceSize + secret.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  out[0] = kVersion;
  // Each call needs a new nonce, since using one twice under the same key breaks GCM. The same
  // secret therefore gives a different blob each time.
  if (RAND_bytes(out + 1, kNonceSize) != 1) throw std::runtime_error("no random nonce could be made");
  CipherCtx c;
  const std::string aad = associatedData();
  int len = 0;
  // The order is fixed: cipher, nonce length, key and nonce, associated data (null output), text,
  // final, tag. The tag exists only after the final step, which adds no bytes in GCM, so the
  // ciphertext is as long as the secret.
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), out + 1) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(c.ctx, out + 1 + kNonceSize, &len, reinterpret_cast<const unsigned char*>(secret.data()),
                        static_cast<int>(secret.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, out + 1 + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out + 1 + kNonceSize + secret.size()) != 1) {
    throw std::runtime_error("the cipher refused the secret");
  }
  return blob;
}

}  // namespace

SecretStore::SecretStore(std::filesystem::path dataDir) : dir_(std::move(dataDir)) {}

SecretStore::~SecretStore() {
  if (key_) OPENSSL_cleanse(key_->data(), key_->size());
}

// The caller must hold mutex_. The returned reference points into key_, which is not reset once
// filled, so it stays good for the life of the store.
const SecretStore::Key& SecretStore::key(bool create) {
  if (key_) return *key_;
  Key k{};
  const auto path = keyFile();
  if (!readKeyFile(path, k)) {
    if (!create) throw std::runtime_error("this user has no protection key on this machine");
    createKeyFile(dir_, path);
    // The key is read back from the file rather than taken from createKeyFile, so that if another
    // process made the file first, both use the same key.
    if (!readKeyFile(path, k)) throw std::runtime_error("the key file " + path.string() + " vanished");
  }
  key_ = k;
  OPENSSL_cleanse(k.data(), k.size());
  return *key_;
}

std::string SecretStore::dpapi_protect(std::string_view secret) {
  std::lock_guard lock(mutex_);
  try {
    return sealed(key(true), secret);
  } catch (const std::runtime_error& e) {
    failProtect(e.what());
  }
}

std::string SecretStore::dpapi_unprotect(std::string_view blob) {
  std::lock_guard lock(mutex_);
  const Key* k = nullptr;
  try {
    // The key is loaded before the blob is looked at, so a missing key is reported even when the
    // blob is malformed too.
    k = &key(false);
  } catch (const std::runtime_error& e) {
    failUnwrap(e.what());
  }
  // Exactly 29 bytes is accepted and opens to an empty secret.
  if (blob.size() < 1 + kNonceSize + kTagSize) failUnwrap("the wrapped secret is too short");
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  if (in[0] != kVersion) failUnwrap("the wrapped secret is of an unknown kind");
  // The check above keeps this from wrapping below zero. A 61-byte blob gives 61 - 1 - 12 - 16 =
  // 32.
  const std::size_t size = blob.size() - 1 - kNonceSize - kTagSize;
  std::string secret(size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(secret.data());
  CipherCtx c;
  const std::string aad = associatedData();
  int len = 0;
  unsigned char tag[kTagSize];
  std::memcpy(tag, in + 1 + kNonceSize + size, kTagSize);
  // The update step writes plaintext before anything is verified; only the final step compares the
  // tag. The output must not be used unless the whole chain succeeds.
  const bool ok =
      c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, k->data(), in + 1) == 1 &&
      EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(c.ctx, out, &len, in + 1 + kNonceSize, static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
      EVP_DecryptFinal_ex(c.ctx, out + len, &len) == 1;
  // What was decrypted without a matching tag is wiped before the error is thrown.
  if (!ok) {
    OPENSSL_cleanse(secret.data(), secret.size());
    failUnwrap("the wrapped secret was not made with this user's key on this machine, or it is damaged");
  }
  return secret;
}

// The lock is not taken here: dpapi_protect takes mutex_ itself, and locking a std::mutex twice on
// one thread is not allowed.
std::string SecretStore::secret_protect(std::string_view plaintextBase64) {
  std::string bytes;
  try {
    bytes = base::decodeBase64OrThrow(plaintextBase64);
  } catch (const base::Base64Error& e) {
    throw SecretError(std::string("Secret was not valid base64: ") + e.what());
  }
  std::string blob = dpapi_protect(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return base::encodeBase64(blob);
}

std::string SecretStore::secret_unprotect(std::string_view wrappedBase64) {
  std::string blob;
  try {
    blob = base::decodeBase64OrThrow(wrappedBase64);
  } catch (const base::Base64Error& e) {
    throw SecretError(std::string("Wrapped secret was not valid base64: ") + e.what());
  }
  std::string secret = dpapi_unprotect(blob);
  std::string text = base::encodeBase64(secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  return text;
}

// Asking has an effect: key(true) creates the key file when there is none, so a true answer means
// the key is loaded and ready.
bool SecretStore::secret_protection_available() {
  std::lock_guard lock(mutex_);
  try {
    key(true);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// A missing or non-text argument throws CommandArgumentError from text_argument before the store
// is touched.
nlohmann::json secret_protect_command(SecretStore& store, const nlohmann::json& args) {
  return store.secret_protect(text_argument(args, "secret_protect", "plaintext"));
}

nlohmann::json secret_unprotect_command(SecretStore& store, const nlohmann::json& args) {
  return store.secret_unprotect(text_argument(args, "secret_unprotect", "wrapped"));
}

nlohmann::json secret_protection_available_command(SecretStore& store, const nlohmann::json&) {
  return store.secret_protection_available();
}

}  // namespace kestro::host
