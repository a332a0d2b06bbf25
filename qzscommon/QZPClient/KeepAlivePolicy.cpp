/*
 * Keeps the keep-alive timing as timestamps measured on the caller's clock. Start resets the
 * per-connection state, and RockDue, SentRock and NextLookMs then cycle on the alive thread.
 */
#include "KeepAlivePolicy.h"

#include <algorithm>

void KeepAlivePolicy::Start(uint64_t nowMs) {
  lastAliveMs_ = nowMs;
  lastRockMs_ = 0;
  rockSent_ = false;
}

bool KeepAlivePolicy::PeerDead(uint64_t nowMs) const {
  const uint64_t lastAlive = lastAliveMs_;
  return nowMs > lastAlive && nowMs - lastAlive > static_cast<uint64_t>(timeoutSeconds_) * 1000;
}

bool KeepAlivePolicy::RockDue(uint64_t nowMs) const {
  return !rockSent_ || nowMs - lastRockMs_ >= kRockIntervalMs;
}

void KeepAlivePolicy::SentRock(uint64_t nowMs) {
  lastRockMs_ = nowMs;
  rockSent_ = true;
}

uint64_t KeepAlivePolicy::NextLookMs(uint64_t lastLookMs) const {
  const uint64_t earliest = lastLookMs + kTickMs;
  if (!rockSent_) return earliest;
  const uint64_t rock = lastRockMs_ + kRockIntervalMs;
  // The first moment PeerDead holds if no sign of life comes before it.
  const uint64_t dead = lastAliveMs_ + static_cast<uint64_t>(timeoutSeconds_) * 1000 + 1;
  // With last look 5000, last rock 4000, last sign 4500 and a 20 s timeout, this gives max(5900,
  // min(7000, 24501)) = 7000.
  return std::max(earliest, std::min(rock, dead));
}
