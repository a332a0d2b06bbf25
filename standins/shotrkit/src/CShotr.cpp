#include "shotrkit/CShotr.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <utility>

#include "beamora/region/DirtyRectList.h"
#include "shotrkit/CaptureLayer.h"
#include "shotrkit/FrameRateCap.h"
#include "shotrkit/IBMask.h"

namespace {

// The capture thread feeds encoders that are slower than it: a frame grabbed while the encoder
// still codes the last one only waits for it. Batch scheduling keeps this thread from preempting
// the encoder each time it wakes (the kernel would otherwise often wake it on the encoder's CPU
// and switch to it at once); it still gets its full share of a CPU.
void ScheduleAsBatch() {
  sched_param none{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
}

uint32_t TickMs() {
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Rectangles whose gap is at most `dist` pixels become one: many small changes close together
// are cheaper to send as one block than as many.
void MergeClose(std::vector<ShotrRect>& rects, int dist) {
  bool merged = true;
  while (merged) {
    merged = false;
    for (size_t i = 0; i < rects.size() && !merged; ++i) {
      for (size_t j = i + 1; j < rects.size(); ++j) {
        const ShotrRect& a = rects[i];
        const ShotrRect& b = rects[j];
        const bool close = a.left <= b.right + dist + 1 && b.left <= a.right + dist + 1 &&
                           a.top <= b.bottom + dist + 1 && b.top <= a.bottom + dist + 1;
        if (!close) continue;
        rects[i] = {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                    std::max(a.bottom, b.bottom)};
        rects.erase(rects.begin() + j);
        merged = true;
        break;
      }
    }
  }
}

}  // namespace

CShotr::CShotr() : CShotr(MakeCaptureSource()) {}

CShotr::CShotr(std::unique_ptr<CaptureSource> source)
    : source_(std::move(source)), region_(std::make_unique<DirtyRectList>()) {}

CShotr::~CShotr() { Close(); }

void CShotr::SetCursorMode(bool draw) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.draw_cursor = draw;
  cursor_.draw = draw;
}
void CShotr::SetScreenCapture(int monitor) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.monitor = monitor;
}
void CShotr::SetWindowCapture(HWND window, bool client_only) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.window = window;
  config_.client_only = client_only;
}
void CShotr::SetBitBltFlag(DWORD flag) {
  std::lock_guard<std::mutex> lock(mutex_);
  bitblt_flag_ = flag;
  config_.capture_layered = (flag & kCaptureBlt) != 0;
}
void CShotr::SetRotation(int rotation) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_.rotation = rotation;
}
void CShotr::GetWindowSize(int& width, int& height) {
  CaptureConfig config;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    config = config_;
  }
  width = height = 0;
  if (source_ && !source_->GetSize(config, width, height)) width = height = 0;
}
void CShotr::GetWindowBitCount(uint16_t& bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  bits = bit_count_;
}
void CShotr::SetMaxFPS(int fps) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_fps_ = fps;
  Wake();
}
void CShotr::SetMaxMouseFPS(int fps) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_mouse_fps_ = fps;
}
void CShotr::SetColorFormat(COLOR_FORMAT format) {
  std::lock_guard<std::mutex> lock(mutex_);
  color_format_ = format;
}
void CShotr::SetRectDist(int distance) {
  std::lock_guard<std::mutex> lock(mutex_);
  rect_dist_ = distance;
}
void CShotr::SetMaxFrameTime(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_frame_time_ = ms;
}
void CShotr::SetBitCount(uint16_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  bit_count_ = bits;
}
void CShotr::Set16BitRGB(bool rgb565) {
  std::lock_guard<std::mutex> lock(mutex_);
  rgb565_ = rgb565;
}
void CShotr::SetCursorScale(double scale) {
  std::lock_guard<std::mutex> lock(mutex_);
  cursor_.scale = scale;
}
void CShotr::SetCursorPosition(POINT* point) {
  if (point == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  cursor_.position = *point;
  ++cursor_.position_serial;
}

int CShotr::Open(SHOTR_CALLBACK callback, void* context, int width, int height) {
  Close();
  if (!source_) return -1;
  if (callback == nullptr || width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return -2;
  CaptureConfig config;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    config = config_;
  }
  if (!source_->Open(config, width, height)) return -3;
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = callback;
  context_ = context;
  width_ = width;
  height_ = height;
  opened_ = true;
  first_cap_time_ = 0;
  return 0;
}

void CShotr::GetFrameBufSize(int& width, int& height) {
  std::lock_guard<std::mutex> lock(mutex_);
  width = width_;
  height = height_;
}

long CShotr::GetFirstCapTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  return first_cap_time_;
}

bool CShotr::Start() {
  JoinThread();  // a thread that stopped itself from its callback is collected here
  std::lock_guard<std::mutex> lock(mutex_);
  if (!opened_) return false;
  if (thread_.joinable()) {  // already running: Start resumes
    status_ = STATUS_RUNNING;
    Wake();
    return true;
  }
  stop_ = false;
  refresh_ = false;
  status_ = STATUS_RUNNING;
  thread_ = std::thread(&CShotr::Run, this);
  return true;
}

void CShotr::RefreshScreen() {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh_ = true;
  Wake();
}

void CShotr::Pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (status_ == STATUS_RUNNING) status_ = STATUS_PAUSED;
}

void CShotr::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (status_ == STATUS_PAUSED) status_ = STATUS_RUNNING;
  Wake();
}

STATUS CShotr::GetStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void CShotr::JoinThread() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
    if (!stop_ && status_ != STATUS_STOPPED) return;  // still wanted
    t = std::move(thread_);
  }
  t.join();
}

void CShotr::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    status_ = STATUS_STOPPED;
    Wake();
  }
  // From the callback itself the thread cannot be joined; it ends after the callback returns
  // and the next Start, Close or the destructor joins it.
  JoinThread();
}

void CShotr::Close() {
  Stop();
  bool was_open = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was_open = opened_;
    opened_ = false;
    callback_ = nullptr;
  }
  if (was_open && source_) source_->Close();
}

IMAGE_BLOCK CShotr::BlockFor(const ShotrRect& r, uint32_t stamp) const {
  IMAGE_BLOCK b{};
  const uint8_t* pixels = delivered_format_ == COLOR_FORMAT_BGRA32 ? picture_ : delivered_.data();
  b.data = const_cast<uint8_t*>(pixels);
  b.timeStamp = stamp;
  b.width = width_;
  b.height = height_;
  b.left = r.left;
  b.top = r.top;
  b.right = r.right;
  b.bottom = r.bottom;
  b.srcFormat = delivered_format_;
  b.colorFormat = delivered_format_;
  const uint32_t bpp = delivered_format_ == COLOR_FORMAT_BGRA32 ? 4 : 2;
  b.size = uint32_t(r.right - r.left + 1) * uint32_t(r.bottom - r.top + 1) * bpp;
  b.fragNum = 1;
  b.fragTotal = 1;
  return b;
}

void CShotr::Deliver(IMAGE_BLOCK& block) {
  SHOTR_CALLBACK callback;
  void* context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    callback = callback_;
    context = context_;
  }
  if (callback != nullptr) callback(&block, context);
}

void CShotr::Convert(const std::vector<ShotrRect>* changed) {
  uint16_t bits;
  bool rgb565;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bits = bit_count_;
    rgb565 = rgb565_;
  }
  if (bits != 16) {
    delivered_format_ = COLOR_FORMAT_BGRA32;
    return;
  }
  const uint32_t format = rgb565 ? COLOR_FORMAT_RGB565 : COLOR_FORMAT_RGB555;
  const size_t bytes = size_t(width_) * height_ * 2;
  // Only what changed is converted again, unless the picture is new or its format changed: a
  // still screen then costs nothing here.
  const bool whole =
      changed == nullptr || format != delivered_format_ || delivered_.size() != bytes;
  delivered_format_ = format;
  delivered_.resize(bytes);
  const ShotrRect all[] = {{0, 0, width_ - 1, height_ - 1}};
  const std::span<const ShotrRect> rects =
      whole ? std::span<const ShotrRect>(all) : std::span<const ShotrRect>(*changed);
  for (const ShotrRect& r : rects) {
    IMAGE_BLOCK part{};
    part.data = picture_;
    part.width = width_;
    part.height = height_;
    part.left = std::max(0, r.left);
    part.top = std::max(0, r.top);
    part.right = std::min(width_ - 1, r.right);
    part.bottom = std::min(height_ - 1, r.bottom);
    if (part.right < part.left || part.bottom < part.top) continue;
    part.srcFormat = COLOR_FORMAT_BGRA32;
    part.colorFormat = format;
    uint8_t* at = &delivered_[(size_t(part.top) * width_ + part.left) * 2];
    if (part.left == 0 && part.right == width_ - 1) {  // whole rows: packed is in place
      IBMask(at, &part);
      continue;
    }
    scratch_.resize(IBMaskSize(&part));
    if (IBMask(scratch_.data(), &part) < 0) continue;
    const size_t row = size_t(part.right - part.left + 1) * 2;
    for (int y = 0; y <= part.bottom - part.top; ++y)
      std::memcpy(at + size_t(y) * width_ * 2, &scratch_[size_t(y) * row], row);
  }
}

void CShotr::DeliverWhole(uint32_t stamp, bool full_frame) {
  IMAGE_BLOCK b = BlockFor({0, 0, width_ - 1, height_ - 1}, stamp);
  b.fullFrame = full_frame ? 1 : 0;
  Deliver(b);
}

void CShotr::DeliverDamage(uint32_t stamp, std::vector<ShotrRect>& damage) {
  if (damage.empty()) {
    IMAGE_BLOCK b = BlockFor({0, -1, -1, -1}, stamp);  // boundary block: no pixels
    b.size = 0;
    b.fragNum = 0;
    b.fragTotal = 0;
    Deliver(b);
    return;
  }
  int dist;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dist = rect_dist_;
  }
  // Damage first through the region type's cost rule (no thin slivers, no overlaps), then
  // rectangles closer than the rect distance become one block.
  region_->clear();
  for (const ShotrRect& r : damage) region_->Add(r);
  damage.assign(region_->rects().begin(), region_->rects().end());
  MergeClose(damage, std::max(0, dist));
  const uint16_t total = uint16_t(std::min<size_t>(damage.size(), 0xFFFF));
  for (uint16_t i = 0; i < total; ++i) {
    IMAGE_BLOCK b = BlockFor(damage[i], stamp);
    b.fragNum = uint16_t(i + 1);
    b.fragTotal = total;
    Deliver(b);
  }
}

void CShotr::Wake() {
  wake_.notify_all();
  wake_up_.Signal();
}

void CShotr::Run() {
  ScheduleAsBatch();
  using Clock = std::chrono::steady_clock;
  enum class Why { kFirst, kRefresh, kPeriod, kChange, kMouse };
  bool first = true;
  bool news = false;     // the source told of a change that no Grab has taken yet
  bool can_tell = true;  // the source can say when the picture changes (asked again per Grab)
  FrameRateCap cap;
  auto next = Clock::now();        // end of the current frame period
  auto next_mouse = Clock::now();  // next look at the pointer between frame periods
  for (;;) {
    Why why = Why::kPeriod;
    Clock::time_point now;
    bool draw_cursor = false;
    int wait_ms = -1;  // >= 0: wait that long for the source's news instead of grabbing
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stop_) return;
      // A frame period is 1 s / max FPS, but never longer than the max frame time, so a low
      // frame rate still shows a change within that time. The cap keeps the pictures of changes
      // to that rate on average; a period with no news ends without a Grab, or with one where
      // only a Grab can tell.
      const int fps = std::clamp(max_fps_, 1, 1000);
      Clock::duration period =
          std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / fps;
      if (max_frame_time_ > 0)
        period = std::min(period, Clock::duration(std::chrono::milliseconds(max_frame_time_)));
      cap.SetPeriod(period);
      // A drawn cursor may move at the higher mouse rate: between frame periods the source is
      // asked whether the pointer moved, and only then grabbed.
      const Clock::duration mouse_period =
          std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
          std::clamp(max_mouse_fps_, 1, 1000);
      const bool mouse_ticks = cursor_.draw && mouse_period < period && !first;
      draw_cursor = cursor_.draw;
      now = Clock::now();
      if (refresh_) {
        why = Why::kRefresh;
        refresh_ = false;
      } else if (status_ == STATUS_PAUSED) {
        wake_.wait(lock, [&] { return stop_ || refresh_ || status_ != STATUS_PAUSED; });
        continue;
      } else if (first) {
        why = Why::kFirst;
      } else if (now >= next) {
        why = Why::kPeriod;
      } else if (mouse_ticks && now >= next_mouse) {
        why = Why::kMouse;
      } else if (news && now >= cap.AllowedAt()) {
        why = Why::kChange;
      } else {
        auto wake = mouse_ticks ? std::min(next, next_mouse) : next;
        if (can_tell && !news && now >= cap.AllowedAt()) {
          wait_ms = int(std::chrono::ceil<std::chrono::milliseconds>(wake - now).count());
        } else {
          // Sleep to the next tick, or until the cap lets a change through; a refresh or stop
          // cuts the sleep short.
          if (news || can_tell) wake = std::min(wake, cap.AllowedAt());
          wake_.wait_until(lock, wake, [&] { return stop_ || refresh_; });
          continue;
        }
      }
      if (wait_ms < 0) {
        if (why == Why::kMouse) {
          next_mouse = std::max(next_mouse + mouse_period, now);
        } else {
          next = why == Why::kPeriod ? std::max(next + period, now) : now + period;
          next_mouse = now + mouse_period;
        }
      }
    }
    if (wait_ms >= 0) {
      switch (source_->WaitForChange(wait_ms, wake_up_.fd())) {
        case ChangeWait::kChanged:
          news = true;
          break;
        case ChangeWait::kWoken:
          wake_up_.Consume();
          break;
        case ChangeWait::kTimedOut:
          break;
        case ChangeWait::kCannot:
          can_tell = false;
          break;
      }
      continue;
    }
    if (why == Why::kMouse && !source_->PointerMoved()) continue;
    if (why == Why::kPeriod && !news && !draw_cursor &&
        source_->WaitForChange(0, -1) == ChangeWait::kTimedOut) {
      // The source says nothing changed: the period ends without a Grab. (The pointer's moves
      // are not news, so with a drawn cursor the period still grabs.)
      std::vector<ShotrRect>& none = damage_;
      none.clear();
      DeliverDamage(TickMs(), none);
      continue;
    }
    CursorSettings cursor;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cursor = cursor_;
    }
    source_->SetCursor(cursor);
    // Damage and region keep their capacity from frame to frame: a steady stream of frames
    // allocates nothing here.
    std::vector<ShotrRect>& damage = damage_;
    damage.clear();
    news = false;
    can_tell = true;
    if (!source_->Grab(captured_, damage)) continue;
    picture_ = source_->Picture();
    if (picture_ == nullptr) {
      if (captured_.size() != size_t(width_) * height_ * 4) continue;  // source broke its contract
      picture_ = captured_.data();
    }
    const uint32_t stamp = TickMs();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (first_cap_time_ == 0) first_cap_time_ = long(stamp == 0 ? 1 : stamp);
    }
    const bool whole = why == Why::kRefresh || why == Why::kFirst;
    Convert(whole ? nullptr : &damage);
    if (whole) {
      DeliverWhole(stamp, why == Why::kRefresh);
    } else if (why != Why::kMouse || !damage.empty()) {
      DeliverDamage(stamp, damage);  // a mouse tick never ends a period by itself
    }
    // Only pictures of changes count against the cap. The whole pictures are asked for: counted,
    // the first one would spend the credit on an animation at the cap's own rate at once, and
    // every picture after it would then wait for its turn on a grid set by that start. The mouse
    // rate is a cap of its own.
    if ((why == Why::kPeriod || why == Why::kChange) && !damage.empty()) cap.Took(now);
    first = false;
  }
}
