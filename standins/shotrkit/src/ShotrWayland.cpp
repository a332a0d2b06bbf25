// Wayland capture: the picture is kept up to date on PipeWire's thread, tile by tile, as frames
// come; Grab copies only the tiles that changed since the last Grab.

#include "shotrkit/ShotrWayland.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "beamora/region/DirtyRectList.h"
#include "beamora/remotedesktop/CastSession.h"
#include "beamora/remotedesktop/MutterSession.h"
#include "beamora/remotedesktop/PipeWireStream.h"
#include "beamora/remotedesktop/PortalSession.h"

namespace {

namespace rd = beamora::remotedesktop;

// Tile side of the comparison: a 64 x 64 change costs one tile to four.
constexpr int kTile = 64;
// How long Open waits for the stream's first frame (the screen as it is).
constexpr auto kFirstFrameWait = std::chrono::seconds(5);

// The monitors of a desktop that lists them only through its portal (not mutter), as the
// last portal session showed them: learning them takes a session, which the user may be asked
// for, so they are not asked again for every size query.
std::mutex& PortalLayoutMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
std::vector<rd::Monitor>& PortalLayout() {
  static auto* layout = new std::vector<rd::Monitor>();
  return *layout;
}

// The compositor's monitors in the capture source's numbers: mutter's own list where mutter
// gives one, else the monitors the user shares through the portal (learnt from a session when
// none is known yet and may_ask allows one). *from_portal tells which.
bool WaylandMonitors(std::vector<rd::Monitor>* monitors, bool may_ask, bool* from_portal) {
  *from_portal = false;
  if (rd::ListMonitors(monitors) == 0 && !monitors->empty()) return true;
  if (!rd::PortalScreenCastAvailable()) return false;
  *from_portal = true;
  std::lock_guard<std::mutex> lock(PortalLayoutMutex());
  if (PortalLayout().empty() && may_ask) {
    std::vector<rd::Monitor> shared;
    if (rd::PortalMonitors(&shared, {}) == 0) PortalLayout() = shared;
  }
  *monitors = PortalLayout();
  return !monitors->empty();
}

class WaylandCaptureSource : public CaptureSource {
 public:
  ~WaylandCaptureSource() override { Close(); }

  bool GetSize(const CaptureConfig& config, int& width, int& height) override {
    rd::Monitor m;
    if (!FindMonitor(config, &m)) return false;
    width = m.width;
    height = m.height;
    return true;
  }

  bool Open(const CaptureConfig& config, int width, int height) override {
    Close();
    rd::Monitor m;
    bool from_portal = false;
    if (width <= 0 || height <= 0 || config.rotation != 0 ||
        !FindMonitor(config, &m, &from_portal))
      return false;
    rd::SessionOptions options;
    options.connectors = {m.connector};
    options.cursor = config.draw_cursor ? rd::CursorMode::kEmbedded : rd::CursorMode::kHidden;
    // Without mutter's list the monitor numbers are the shared streams' order: every monitor
    // the user shares comes, and the one numbered is recorded.
    options.every_monitor = from_portal;
    int result = 0;
    session_ = rd::OpenDesktopSession(options, &result);
    if (!session_) return false;
    std::vector<rd::CastStream> streams = session_->Streams();
    size_t index = 0;
    if (from_portal) {
      streams = rd::InLayoutOrder(streams);
      std::vector<rd::Monitor> layout;
      for (const rd::CastStream& s : streams)
        if (s.width > 0 && s.height > 0)
          layout.push_back({"", s.x, s.y, s.width, s.height, layout.empty()});
      {
        std::lock_guard<std::mutex> lock(PortalLayoutMutex());
        PortalLayout() = layout;
      }
      index = size_t(config.monitor);
    }
    if (index >= streams.size() || streams[index].node == 0) return Close(), false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      out_w_ = width;
      out_h_ = height;
      screen_w_ = screen_h_ = 0;
      frames_ = 0;
      first_ = true;
    }
    // The portal's streams come over a connection it opens for us; mutter's over our own.
    const int remote = session_->OpenPipeWireRemote();
    if (remote < -1) return Close(), false;
    if (stream_.Open(
            streams[index].node, [this](const rd::Frame& f) { OnFrame(f); }, remote) != 0)
      return Close(), false;
    return true;
  }

  bool Grab(std::vector<uint8_t>& pixels, std::vector<ShotrRect>& damage) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (out_w_ <= 0) return false;
    if (frames_ == 0) {
      // The stream starts with the screen as it is; until then there is no picture to give.
      if (!arrived_.wait_for(lock, first_ ? kFirstFrameWait : std::chrono::milliseconds(0),
                             [this] { return frames_ > 0; }))
        return false;
    }
    if (!stream_.Alive()) return false;
    const size_t bytes = size_t(out_w_) * out_h_ * 4;
    if (pixels.size() != bytes) {
      pixels.assign(bytes, 0);
      first_ = true;
    }
    std::vector<ShotrRect> changed;
    if (first_) {
      changed.push_back({0, 0, screen_w_ - 1, screen_h_ - 1});
    } else {
      // Runs of changed tiles per tile row, then merged where one box is cheaper.
      DirtyRectList merged;
      for (int ty = 0; ty < tiles_y_; ++ty) {
        for (int tx = 0; tx < tiles_x_;) {
          if (!dirty_[size_t(ty) * tiles_x_ + tx]) {
            ++tx;
            continue;
          }
          const int start = tx;
          while (tx < tiles_x_ && dirty_[size_t(ty) * tiles_x_ + tx]) ++tx;
          merged.Add({start * kTile, ty * kTile, std::min(tx * kTile, screen_w_) - 1,
                      std::min((ty + 1) * kTile, screen_h_) - 1});
        }
      }
      changed = merged.rects();
    }
    std::fill(dirty_.begin(), dirty_.end(), uint8_t{0});
    for (const ShotrRect& r : changed) damage.push_back(Render(r, pixels));
    if (first_) {
      damage.assign(1, {0, 0, out_w_ - 1, out_h_ - 1});
      first_ = false;
    }
    return true;
  }

  void Close() override {
    stream_.Close();
    if (session_) session_->Close();
    session_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    out_w_ = out_h_ = 0;
    screen_.clear();
    dirty_.clear();
  }

 private:
  static bool FindMonitor(const CaptureConfig& config, rd::Monitor* out,
                          bool* from_portal = nullptr) {
    if (config.window != nullptr) return false;
    std::vector<rd::Monitor> monitors;
    bool portal = false;
    if (!WaylandMonitors(&monitors, true, &portal) || config.monitor < 0 ||
        size_t(config.monitor) >= monitors.size())
      return false;
    if (from_portal) *from_portal = portal;
    *out = monitors[size_t(config.monitor)];
    return true;
  }

  // PipeWire's thread: brings the picture up to date and marks the tiles that changed.
  void OnFrame(const rd::Frame& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t row = size_t(f.width) * 4;
    if (f.width != screen_w_ || f.height != screen_h_) {
      screen_w_ = f.width;
      screen_h_ = f.height;
      tiles_x_ = (screen_w_ + kTile - 1) / kTile;
      tiles_y_ = (screen_h_ + kTile - 1) / kTile;
      screen_.assign(row * screen_h_, 0);
      for (int y = 0; y < f.height; ++y)
        std::memcpy(&screen_[row * y], f.data + size_t(f.stride) * y, row);
      dirty_.assign(size_t(tiles_x_) * tiles_y_, 1);
      first_ = true;  // a new size: the next Grab gives the whole picture
    } else {
      for (int ty = 0; ty < tiles_y_; ++ty) {
        const int y0 = ty * kTile, y1 = std::min(y0 + kTile, screen_h_);
        for (int tx = 0; tx < tiles_x_; ++tx) {
          const size_t x0 = size_t(tx) * kTile * 4;
          const size_t w = std::min(size_t(kTile) * 4, row - x0);
          int y = y0;
          while (y < y1 &&
                 std::memcmp(&screen_[row * y + x0], f.data + size_t(f.stride) * y + x0, w) == 0)
            ++y;
          if (y == y1) continue;
          // Rows above the first difference are equal already.
          for (; y < y1; ++y)
            std::memcpy(&screen_[row * y + x0], f.data + size_t(f.stride) * y + x0, w);
          dirty_[size_t(ty) * tiles_x_ + tx] = 1;
        }
      }
    }
    ++frames_;
    arrived_.notify_all();
  }

  // Copies a screen rectangle into the picture (scaled to the nearest pixel when the picture
  // has another size) and gives the picture rectangle it covers. Under mutex_.
  ShotrRect Render(const ShotrRect& r, std::vector<uint8_t>& pixels) const {
    const size_t srow = size_t(screen_w_) * 4;
    if (out_w_ == screen_w_ && out_h_ == screen_h_) {
      const size_t w = size_t(r.right - r.left + 1) * 4;
      for (int y = r.top; y <= r.bottom; ++y)
        std::memcpy(&pixels[srow * y + size_t(r.left) * 4], &screen_[srow * y + size_t(r.left) * 4],
                    w);
      return r;
    }
    const ShotrRect o{
        int(int64_t(r.left) * out_w_ / screen_w_), int(int64_t(r.top) * out_h_ / screen_h_),
        std::min(out_w_ - 1, int((int64_t(r.right + 1) * out_w_ + screen_w_ - 1) / screen_w_) - 1),
        std::min(out_h_ - 1,
                 int((int64_t(r.bottom + 1) * out_h_ + screen_h_ - 1) / screen_h_) - 1)};
    for (int oy = o.top; oy <= o.bottom; ++oy) {
      const int sy = std::min(screen_h_ - 1, int((2LL * oy + 1) * screen_h_ / (2LL * out_h_)));
      uint8_t* dst = &pixels[size_t(oy) * out_w_ * 4];
      for (int ox = o.left; ox <= o.right; ++ox) {
        const int sx = std::min(screen_w_ - 1, int((2LL * ox + 1) * screen_w_ / (2LL * out_w_)));
        std::memcpy(dst + size_t(ox) * 4, &screen_[srow * sy + size_t(sx) * 4], 4);
      }
    }
    return o;
  }

  std::unique_ptr<rd::CastSession> session_;
  rd::PipeWireStream stream_;

  std::mutex mutex_;
  std::condition_variable arrived_;
  // The screen as the last frame showed it, and which tiles changed since the last Grab.
  std::vector<uint8_t> screen_;
  std::vector<uint8_t> dirty_;
  int screen_w_ = 0, screen_h_ = 0, tiles_x_ = 0, tiles_y_ = 0;
  uint64_t frames_ = 0;
  int out_w_ = 0, out_h_ = 0;
  bool first_ = true;
};

class WaylandDisplay : public DisplayBackend {
 public:
  DisplayMode CurrentMode() override {
    DisplayMode mode;
    std::vector<rd::Monitor> monitors;
    bool from_portal = false;
    // A mode query asks the user nothing: a portal's monitors are known once a capture ran.
    if (!WaylandMonitors(&monitors, false, &from_portal)) return mode;
    const auto primary = std::find_if(monitors.begin(), monitors.end(),
                                      [](const rd::Monitor& m) { return m.primary; });
    const rd::Monitor& m = primary != monitors.end() ? *primary : monitors.front();
    mode.width = m.width;
    mode.height = m.height;
    mode.bits = 32;
    return mode;
  }
  int ApplyMode(const DisplayMode& want) override {
    const DisplayMode now = CurrentMode();
    const bool same = want.width == now.width && want.height == now.height &&
                      (want.bits == 0 || want.bits == now.bits);
    return same ? 0 : -2;  // the platform's DISP_CHANGE_BADMODE
  }
};

}  // namespace

std::unique_ptr<DisplayBackend> MakeWaylandDisplayBackend() {
  if (!WaylandCaptureAvailable()) return nullptr;
  return std::make_unique<WaylandDisplay>();
}

bool WaylandCaptureAvailable() {
  return rd::WaylandSession() &&
         (rd::MutterScreenCastAvailable() || rd::PortalScreenCastAvailable());
}

std::unique_ptr<CaptureSource> MakeWaylandCaptureSource() {
  return std::make_unique<WaylandCaptureSource>();
}
