#pragma once
// What the capture tests record of each delivered block, and a callback that collects them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "shotrkit/CaptureSource.h"
#include "shotrkit/IBMask.h"

namespace shotrtest {

using namespace std::chrono_literals;

struct Seen {
  ShotrRect rect;
  bool full_frame;
  uint16_t frag, total;
  uint32_t format;
  std::thread::id thread;
  std::vector<uint8_t> pixels;  // IBMask copy as 32-bit B,G,R,A
};

class Collector {
 public:
  static int Callback(IMAGE_BLOCK* b, void* context) {
    auto* self = static_cast<Collector*>(context);
    Seen s{{b->left, b->top, b->right, b->bottom},
           b->fullFrame != 0,
           b->fragNum,
           b->fragTotal,
           b->srcFormat,
           std::this_thread::get_id(),
           {}};
    if (b->top >= 0) {
      IMAGE_BLOCK copy = *b;
      copy.colorFormat = COLOR_FORMAT_BGRA32;
      s.pixels.resize(IBMaskSize(&copy));
      IBMask(s.pixels.data(), &copy);
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->seen_.push_back(std::move(s));
    self->cv_.notify_all();
    return 0;
  }
  // Waits until pred(seen) holds; false after 10 s.
  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return pred(seen_); });
  }
  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

// Pixel (x, y) of the picture, from a block that covers it, as 0xAARRGGBB.
inline uint32_t PixelAt(const Seen& s, int x, int y) {
  const int w = s.rect.right - s.rect.left + 1;
  const uint8_t* p = s.pixels.data() + (size_t(y - s.rect.top) * w + (x - s.rect.left)) * 4;
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace shotrtest
