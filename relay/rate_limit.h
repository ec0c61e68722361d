// Request rates by key (a device, a peer address): a bucket of `burst` requests per key, filled
// again at `perMinute` a minute on the given clock. Thread-safe. Buckets that have filled up
// again are forgotten when the table grows large, so a flood of keys cannot grow it without end.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kestro::base {
class Clock;
}

namespace kestro::relay {

class RateLimiter {
 public:
  // `perMinute` 0 lets everything through.
  RateLimiter(const base::Clock& clock, std::uint32_t perMinute, std::uint32_t burst);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one request from the key's bucket; false when it is empty.
  bool allow(const std::string& key);

 private:
  struct Bucket {
    double tokens;
    std::int64_t at;
  };
  void prune(std::int64_t now);
  const base::Clock& clock_;
  double perMs_;
  double burst_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace kestro::relay
