#pragma once
// Where CShotr's pixels come from. CShotr runs the capture thread, frame pacing, pause,
// refresh, fragments and delivery; a CaptureSource only says what the picture looks like now
// and what changed. The synthetic source plays a script; an X11 source plugs in the same way.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "beamora/region/DirtyRect.h"
#include "shotrkit/ShotrTypes.h"

// A changed rectangle of the picture (inclusive edges): the region library's, so damage goes
// into the region algebra and out again without a change of form.
using ShotrRect = DirtyRect;

// What CShotr was configured with when it asks its source for a size or opens it.
struct CaptureConfig {
  int monitor = 0;
  HWND window = nullptr;
  bool client_only = false;
  int rotation = 0;
  bool draw_cursor = true;
  // Windows marked for the capture layer are captured too (SetBitBltFlag with kCaptureBlt).
  bool capture_layered = false;
};

// How the cursor is drawn into the picture; CShotr hands it to its source before every Grab.
struct CursorSettings {
  bool draw = true;
  double scale = 1.0;  // on top of the picture's own scale
  // A position set by SetCursorPosition (capture coordinates); `position_serial` grows with
  // every call so a source can tell a new request from the one it already followed.
  POINT position{0, 0};
  uint64_t position_serial = 0;
};

// How a wait for a change of the picture ended (CaptureSource::WaitForChange).
enum class ChangeWait {
  kChanged,   // something new arrived: a Grab now may find a change
  kTimedOut,  // the time passed without news: a Grab would find the picture as it was
  kWoken,     // the wake-up descriptor became readable; left for its owner to read
  kCannot,    // the source cannot tell now: only a Grab shows whether anything changed
};

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Size of the monitor or window the configuration names; false when it does not exist.
  virtual bool GetSize(const CaptureConfig& config, int& width, int& height) = 0;
  // Prepares capture scaled to width x height.
  virtual bool Open(const CaptureConfig& config, int width, int height) = 0;
  // Capture thread only. Updates `pixels` (width x height, 32-bit B,G,R,A, top row first) to
  // the current picture and appends the rectangles that changed since the last call. False
  // when capture failed this time (the frame is skipped).
  virtual bool Grab(std::vector<uint8_t>& pixels, std::vector<ShotrRect>& damage) = 0;
  // Capture thread only. A source that keeps the picture in memory of its own (the X11 source:
  // the shared memory the X server writes it into, so that nothing is copied out of it) returns
  // it here, in the form Grab describes, once Open succeeded; its Grab then updates that picture
  // and leaves `pixels` alone. The picture stays where it is until Close, and changes only
  // inside Grab. nullptr (the default): the picture is the one in `pixels`.
  virtual uint8_t* Picture() { return nullptr; }
  virtual void Close() = 0;
  // Capture thread only, before each Grab. Sources without a cursor ignore it.
  virtual void SetCursor(const CursorSettings&) {}
  // Capture thread only, between frame periods (at the max mouse rate): whether the pointer
  // moved since the last Grab, so the drawn cursor needs a new frame.
  virtual bool PointerMoved() { return false; }
  // Capture thread only, between Grabs: waits until the picture may have changed, timeout_ms
  // passes or wake_fd (negative: none) becomes readable. Lets CShotr take a change as soon as
  // its frame rate allows it and spares a still screen its Grabs. A source that cannot tell
  // answers kCannot at once; CShotr then grabs once per frame period. The pointer's moves are
  // not reported here (PointerMoved is).
  virtual ChangeWait WaitForChange(int /*timeout_ms*/, int /*wake_fd*/) {
    return ChangeWait::kCannot;
  }
};

// How CShotr objects get their source. Tests and the program install one; nullptr restores
// the default: the Wayland source in a Wayland session whose compositor offers its screen cast,
// else the X11 source when a display can be opened, else the synthetic source with its built-in
// script. The environment variable BEAMORA_SHOTR_SOURCE ("wayland", "x11" or "synthetic")
// overrides that choice for the default.
using CaptureSourceFactory = std::function<std::unique_ptr<CaptureSource>()>;
void SetCaptureSourceFactory(CaptureSourceFactory factory);
std::unique_ptr<CaptureSource> MakeCaptureSource();
