#include "app/data/ids.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace kestro::data {

namespace {

// Each draw from OpenSSL takes a lock, a process id check and a cipher's set-up, which a sale's
// two dozen ids paid one by one: the bytes are drawn a block at a time for each thread instead.
// A forked child never hands out what its parent will, since every fork empties the blocks.
std::atomic<std::uint64_t> forks{0};

struct RandomBlock {
  unsigned char bytes[640];
  std::size_t used = sizeof bytes;
  std::uint64_t forksSeen = 0;
};

void randomBytes(unsigned char* out, std::size_t n) {
  static std::once_flag watching;
  std::call_once(watching, [] { pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); }); });
  thread_local RandomBlock block;
  const std::uint64_t seen = forks.load();
  if (block.forksSeen != seen || sizeof block.bytes - block.used < n) {
    if (RAND_bytes(block.bytes, sizeof block.bytes) != 1) {
      throw std::runtime_error("The system's random source failed, so no record id could be made.");
    }
    block.used = 0;
    block.forksSeen = seen;
  }
  std::memcpy(out, block.bytes + block.used, n);
  block.used += n;
}

}  // namespace

std::string newId() {
  unsigned char b[16];
  randomBytes(b + 6, 10);
  // The wall clock, not the clock the application may be given: ids keep their order even
  // while a test holds that one still.
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x70);  // version 7
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 9562 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

std::string shortReference(std::string_view id) {
  const bool timeOrdered = id.size() == 36 && id[8] == '-' && id[14] == '7';
  return std::string(timeOrdered ? id.substr(28) : id.substr(0, 8));
}

}  // namespace kestro::data
