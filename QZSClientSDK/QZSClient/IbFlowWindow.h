#pragma once
// Flow control of the image channel: a window on unacknowledged blocks.
// Algorithm: after the last fragment of a frame, the sender waits while it has `window` or more
// blocks in flight (last acknowledged + window - 1 < last sent), polling in short steps and
// giving up after a bounded time so a stalled receiver slows the sender but never stops it.

#include <cstdint>

class IbFlowWindow {
 public:
  // 250 steps of 5 ms: at most 1.25 s per frame, about one frame time of a stalled receiver at
  // the slowest rate a presentation still looks alive.
  static constexpr int kMaxWaits = 250;
  static constexpr uint32_t kWaitStepMs = 5;
  // Default window: the client's pre-buffer level.
  static constexpr int kDefaultWindow = 4;

  // True while the sender must wait. Never true before the first acknowledgement
  // (last_acked 0, a receiver that never acknowledges) or with window 0 (flow control off).
  static bool MustWait(uint32_t last_acked, uint32_t last_sent, int window);
};
