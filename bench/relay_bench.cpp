// Opening a 3.8 MB package beside what opening it cannot avoid, in the same run and on the same
// bytes: the body's base64 decoded, its ciphertext decrypted with bare AES-256-GCM and the message
// hashed once with SHA-512 (the pass Ed25519 verification makes). Target: open_package within 1.5
// times the baseline (the counter ratio; the medians open_ms and baseline_ms beside it). The two
// are timed in turn, each iteration, so a busy machine slows both alike.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64.h"
#include "host/relay/relay_keys.h"

namespace kestro_bench_relay {
namespace {

using namespace kestro::host::relay;

constexpr std::size_t MESSAGE_BYTES = 3'800'000;

struct Fixture {
  DeviceKeys till = generate_device_keys();
  DeviceKeys phone = generate_device_keys();
  PackageInfo info{"site", "shop-1", "phone-1", "till-1", 41};
  std::string message;
  std::string body;
  // The baseline's own body: enc-sized lead, then the same-size plaintext sealed under a known key,
  // as standard base64 of the same length as the package's.
  std::string baseline_body;
  unsigned char key[32] = {};
  unsigned char nonce[12] = {};

  Fixture() {
    message.resize(MESSAGE_BYTES);
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i * 7 % 26);
    body = seal_package(phone, box_pub_text(till), info, message);
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 3 + 1);
    std::string plain(64 + message.size(), 'x');
    std::copy(message.begin(), message.end(), plain.begin() + 64);
    std::string sealed(32 + plain.size() + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data()) + 32;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce);
    EVP_EncryptUpdate(ctx.get(), out, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx.get(), out + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out + plain.size());
    baseline_body = kestro::base::encodeBase64(sealed);
    if (baseline_body.size() != body.size()) throw std::logic_error("the baseline's body differs in size");
  }
};

// Decode, decrypt and check the tag, hash the message: what any opening does.
std::size_t baseline(const Fixture& f) {
  const auto bytes = kestro::base::decodeBase64(f.baseline_body);
  const std::size_t size = bytes->size() - 32 - 16;
  std::string plain(size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  const auto* in = reinterpret_cast<const unsigned char*>(bytes->data()) + 32;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;
  unsigned char tag[16];
  std::copy(in + size, in + size + 16, tag);
  EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, f.key, f.nonce);
  EVP_DecryptUpdate(ctx.get(), out, &n, in, static_cast<int>(size));
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag);
  if (EVP_DecryptFinal_ex(ctx.get(), out + n, &n) != 1) throw std::logic_error("the baseline did not open");
  unsigned char digest[SHA512_DIGEST_LENGTH];
  SHA512(out + 64, size - 64, digest);
  return plain.size() + digest[0];
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_RelayOpenPackage(benchmark::State& state) {
  static const Fixture f;
  const std::string sender = sign_pub_text(f.phone);
  std::vector<double> open_ms;
  std::vector<double> baseline_ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(baseline(f));
    const auto t1 = std::chrono::steady_clock::now();
    const std::string opened = open_package(f.till, sender, f.info, f.body);
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(opened.data());
    if (opened.size() != MESSAGE_BYTES) state.SkipWithError("the package did not open whole");
    baseline_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    open_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  const double o = median(open_ms);
  const double b = median(baseline_ms);
  state.counters["open_ms"] = o;
  state.counters["baseline_ms"] = b;
  state.counters["ratio"] = o / b;
}
BENCHMARK(BM_RelayOpenPackage)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
}  // namespace kestro_bench_relay
