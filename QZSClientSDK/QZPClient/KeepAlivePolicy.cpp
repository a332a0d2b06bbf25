/*
 * Tracks peer liveness by timestamps. Start resets them. PeerDead reports silence longer than
 * timeoutSeconds_, and a clock at or before the last alive time never counts. RockDue allows the
 * first keep-alive at once.
 */
#include "KeepAlivePolicy.h"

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
