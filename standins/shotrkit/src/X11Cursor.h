#pragma once
// The cursor in the captured picture: XFIXES's cursor image (premultiplied ARGB, fetched again
// when the server says it changed) blended over the output picture at the pointer, scaled with
// the picture and by the cursor scale. What it covered is kept and put back before the next
// grab, so fresh pixels never land on an old cursor.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "PictureTurn.h"
#include "X11Target.h"
#include "beamora/region/DirtyRect.h"
#include "shotrkit/CaptureSource.h"

class X11Cursor {
 public:
  // Watches the cursor's image on dpy; false without XFIXES (no cursor is drawn then).
  bool Start(Display* dpy, const X11Target& target, const PictureTurn& turn, int out_width,
             int out_height);
  void Stop();
  void Set(const CursorSettings& settings) { settings_ = settings; }
  bool draw() const { return settings_.draw; }

  // Takes the event when it says the cursor's image changed (true).
  bool OnEvent(const XEvent& event);
  // Puts back what the cursor covered in pixels (the output picture).
  void Restore(uint8_t* pixels);
  // Draws the cursor where the pointer is (or where it was put) and adds to damage the areas it
  // left (since Restore) and covers now, when it moved or its image changed.
  void Draw(uint8_t* pixels, std::vector<DirtyRect>& damage);
  // Whether the pointer moved since it was last drawn; looks only while it moved in the last
  // second, so a resting pointer costs no round trip.
  bool PointerMoved();

 private:
  void DrawAt(uint8_t* pixels);

  Display* dpy_ = nullptr;
  X11Target target_;
  const PictureTurn* turn_ = nullptr;
  int out_w_ = 0, out_h_ = 0;
  int fixes_event_ = -1;
  CursorSettings settings_;
  bool image_stale_ = true;
  std::vector<uint32_t> argb_;  // premultiplied, at its own size
  int w_ = 0, h_ = 0, hot_x_ = 0, hot_y_ = 0;
  int pointer_x_ = -1, pointer_y_ = -1;  // root coordinates last seen
  uint64_t followed_serial_ = 0;
  std::chrono::steady_clock::time_point last_motion_{};
  bool use_requested_position_ = false;
  DirtyRect drawn_ = DirtyRect::Empty();  // output rectangle the cursor covers now
  DirtyRect was_ = DirtyRect::Empty();    // the one it covered before Restore
  std::vector<uint8_t> under_;            // its pixels before the cursor was drawn
};
