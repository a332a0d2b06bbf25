// Wayland capture: the stream keeps the latest frame's buffer; Grab compares it tile by tile
// with the picture it gave last time (the caller's own, or our copy at the screen's size when
// the picture is scaled) and copies only the tiles that differ. Frames that a newer one replaced
// before a Grab cost nothing, and a full-screen change costs one copy.

#include "shotrkit/ShotrWayland.h"

#include <algorithm>
#include <chrono>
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
    if (width <= 0 || height <= 0 || config.rotation != 0 || !FindMonitor(config, &m, &from_portal))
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
      seen_ = 0;
      first_ = true;
    }
    // The portal's streams come over a connection it opens for us; mutter's over our own.
    const int remote = session_->OpenPipeWireRemote();
    if (remote < -1) return Close(), false;
    if (stream_.Open(streams[index].node, nullptr, remote, /*keep_latest=*/true) != 0)
      return Close(), false;
    return true;
  }

  bool Grab(std::vector<uint8_t>& pixels, std::vector<ShotrRect>& damage) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (out_w_ <= 0) return false;
    // The stream starts with the screen as it is; until then there is no picture to give.
    if (stream_.Frames() == 0 &&
        !stream_.WaitFrames(0, first_ ? kFirstFrameWait : std::chrono::milliseconds(0)))
      return false;
    if (!stream_.Alive()) return false;
    const size_t bytes = size_t(out_w_) * out_h_ * 4;
    if (pixels.size() != bytes) {
      pixels.assign(bytes, 0);
      first_ = true;
    }
    if (!first_ && stream_.Frames() == seen_) return true;  // nothing new: a still screen
    const bool read = stream_.ReadLatest(
        [&](const rd::Frame& f, uint64_t number) { Update(f, number, pixels, damage); });
    // Between two formats there is no frame to read; the picture given stays.
    return read || !first_;
  }

  void Close() override {
    stream_.Close();
    if (session_) session_->Close();
    session_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    out_w_ = out_h_ = 0;
    screen_ = {};
    band_.clear();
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

  // Brings the picture up to date with frame f and appends what changed. Under mutex_, with f
  // kept by the stream.
  void Update(const rd::Frame& f, uint64_t number, std::vector<uint8_t>& pixels,
              std::vector<ShotrRect>& damage) {
    seen_ = number;
    if (f.width != screen_w_ || f.height != screen_h_) {
      screen_w_ = f.width;
      screen_h_ = f.height;
      tiles_x_ = (screen_w_ + kTile - 1) / kTile;
      tiles_y_ = (screen_h_ + kTile - 1) / kTile;
      band_.assign(size_t(tiles_x_), 0);
      first_ = true;  // a new size: the whole picture
    }
    // What the frame is compared with: the picture given last time, at the screen's size.
    const bool scaled = out_w_ != screen_w_ || out_h_ != screen_h_;
    const size_t row = size_t(screen_w_) * 4;
    if (scaled && screen_.size() != row * screen_h_) {
      screen_.assign(row * screen_h_, 0);
      first_ = true;
    } else if (!scaled && !screen_.empty()) {
      screen_ = {};
    }
    uint8_t* last = scaled ? screen_.data() : pixels.data();
    if (first_) {
      for (int y = 0; y < screen_h_; ++y)
        std::memcpy(last + row * y, f.data + size_t(f.stride) * y, row);
      if (scaled) Render({0, 0, screen_w_ - 1, screen_h_ - 1}, pixels);
      damage.push_back({0, 0, out_w_ - 1, out_h_ - 1});
      first_ = false;
      return;
    }
    // Row by row, so both pictures are read in order: a row equal in both costs one comparison;
    // in a row that differs, each tile's part is compared until the tile is known to differ and
    // copied from there on (its rows above were equal). Then the changed tiles of each tile row
    // as runs, merged where one box is cheaper.
    DirtyRectList merged;
    const size_t tile_bytes = size_t(kTile) * 4;
    for (int ty = 0; ty < tiles_y_; ++ty) {
      std::fill(band_.begin(), band_.end(), uint8_t{0});
      const int y1 = std::min((ty + 1) * kTile, screen_h_);
      for (int y = ty * kTile; y < y1; ++y) {
        const uint8_t* from = f.data + size_t(f.stride) * y;
        uint8_t* to = last + row * y;
        if (std::memcmp(to, from, row) == 0) continue;
        size_t run = 0, run_end = 0;  // bytes of the row still to copy, as one run
        for (int tx = 0; tx < tiles_x_; ++tx) {
          const size_t x0 = size_t(tx) * tile_bytes, w = std::min(tile_bytes, row - x0);
          if (!band_[size_t(tx)] && std::memcmp(to + x0, from + x0, w) == 0) continue;
          band_[size_t(tx)] = 1;
          if (run_end != x0) {
            std::memcpy(to + run, from + run, run_end - run);
            run = x0;
          }
          run_end = x0 + w;
        }
        std::memcpy(to + run, from + run, run_end - run);
      }
      for (int tx = 0; tx < tiles_x_;) {
        if (!band_[size_t(tx)]) {
          ++tx;
          continue;
        }
        const int start = tx;
        while (tx < tiles_x_ && band_[size_t(tx)]) ++tx;
        merged.Add({start * kTile, ty * kTile, std::min(tx * kTile, screen_w_) - 1, y1 - 1});
      }
    }
    for (const ShotrRect& r : merged.rects()) damage.push_back(scaled ? Render(r, pixels) : r);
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
  // The screen as the last Grab gave it, kept only when the picture is scaled (else the
  // caller's picture is it); which tiles of one tile row differ.
  std::vector<uint8_t> screen_;
  std::vector<uint8_t> band_;
  int screen_w_ = 0, screen_h_ = 0, tiles_x_ = 0, tiles_y_ = 0;
  uint64_t seen_ = 0;  // the number of the frame the last Grab gave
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
