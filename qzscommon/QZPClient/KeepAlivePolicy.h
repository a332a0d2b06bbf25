#pragma once
// When the command client sends its keep-alive and when it gives the receiver up.
//
// Algorithm: the alive thread looks one tick (kTickMs) after a connect and sends a keep-alive
// ("ROCK"); after that it sleeps until the next look has something to do (NextLookMs): the next
// keep-alive, kRockIntervalMs after the last, or the moment the receiver would count as gone,
// never sooner than a tick after the last look. Every frame of either prefix from the receiver is
// a sign of life; a look that finds none for longer than the time-out declares the receiver
// dead. An idle connection thus wakes its alive thread once per keep-alive, not once per tick.
//
// Thread use: OnSignOfLife from the network thread, everything else from the alive thread (and
// Start/SetTimeoutSeconds from the caller's thread before or between connections).

#include <atomic>
#include <cstdint>

class KeepAlivePolicy {
 public:
  // The first look after a connect, and the shortest step between two looks.
  static constexpr uint32_t kTickMs = 900;
  // Receivers drop a sender that stayed silent for several seconds; 3 s keeps well inside that.
  static constexpr uint32_t kRockIntervalMs = 3000;
  // Without a sign of life for this long the receiver is taken as gone (SetAliveTimeout).
  static constexpr int kDefaultTimeoutSeconds = 20;

  // A new connection at now: the next tick sends a keep-alive, the receiver counts as alive.
  void Start(uint64_t nowMs);
  void SetTimeoutSeconds(int seconds) { timeoutSeconds_ = seconds; }
  int TimeoutSeconds() const { return timeoutSeconds_; }

  void OnSignOfLife(uint64_t nowMs) { lastAliveMs_ = nowMs; }
  uint64_t LastAliveMs() const { return lastAliveMs_; }
  // No sign of life for longer than the time-out. A sign newer than now (written while the tick
  // read the clock) counts as alive.
  bool PeerDead(uint64_t nowMs) const;
  // Whether this tick sends a keep-alive; SentRock records one that went out.
  bool RockDue(uint64_t nowMs) const;
  void SentRock(uint64_t nowMs);
  // When the look after the one at lastLookMs is due.
  uint64_t NextLookMs(uint64_t lastLookMs) const;

 private:
  std::atomic<uint64_t> lastAliveMs_{0};
  std::atomic<int> timeoutSeconds_{kDefaultTimeoutSeconds};
  uint64_t lastRockMs_ = 0;  // alive thread only
  bool rockSent_ = false;    // alive thread only: none yet on this connection
};
