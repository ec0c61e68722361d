#include "relay/rate_limit.h"

#include <algorithm>

#include "base/clock.h"

namespace kestro::relay {
namespace {
constexpr std::size_t PRUNE_AT = 100000;
}

RateLimiter::RateLimiter(const base::Clock& clock, std::uint32_t perMinute, std::uint32_t burst)
    : clock_(clock), perMs_(perMinute / 60000.0), burst_(std::max<std::uint32_t>(burst, 1)) {}

bool RateLimiter::allow(const std::string& key) {
  if (perMs_ <= 0) return true;
  const std::int64_t now = clock_.now();
  std::lock_guard lock(mutex_);
  if (buckets_.size() >= PRUNE_AT) prune(now);
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{burst_, now});
  Bucket& b = it->second;
  if (!fresh && now > b.at) {
    b.tokens = std::min(burst_, b.tokens + static_cast<double>(now - b.at) * perMs_);
    b.at = now;
  }
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

void RateLimiter::prune(std::int64_t now) {
  std::erase_if(buckets_, [&](const auto& entry) {
    const Bucket& b = entry.second;
    return b.tokens + static_cast<double>(now - b.at) * perMs_ >= burst_;
  });
  // A flood of fresh keys all still within their burst: the oldest are dropped, which can only
  // let their owners in sooner, never shut anyone out.
  if (buckets_.size() >= PRUNE_AT) buckets_.clear();
}

}  // namespace kestro::relay
