#pragma once
// The target's picture where the X server puts it: a shared-memory segment of the picture's
// size (MIT-SHM) that XShmGetImage fills in place, so no copy is made out of it; without MIT-SHM,
// memory of its own filled through XGetImage. It is the capture's only picture of the target:
// a changed area costs one request and the server's copy, as a grab of the whole screen does.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <vector>

#include "X11Connection.h"
#include "X11Target.h"
#include "beamora/region/DirtyRect.h"

class X11SharedPicture {
 public:
  X11SharedPicture() = default;
  ~X11SharedPicture() { Close(); }
  X11SharedPicture(const X11SharedPicture&) = delete;
  X11SharedPicture& operator=(const X11SharedPicture&) = delete;

  // A picture of the target's size on conn, which must outlive it (or Close first). False when
  // the server's pictures are not 32 bits a pixel B, G, R, X.
  bool Open(X11Connection& conn, const X11Target& target, Visual* visual, int depth);
  void Close();

  uint8_t* data() { return pixels_; }
  long stride() const { return long(target_.width) * 4; }
  bool shared() const { return attached_; }

  // Brings the rectangles (target coordinates, inside it) up to date from the server: one
  // request for each, and none twice for the same rows. False when the server refused one; the
  // picture is then partly new.
  bool Fetch(const std::vector<DirtyRect>& rects);

 private:
  // Whole rows top..bottom, straight into their place in the segment.
  bool FetchRows(int top, int bottom);
  // A narrow rectangle through the staging area behind the picture, copied into its place.
  bool FetchStaged(const DirtyRect& r);
  bool FetchPlain(const DirtyRect& r);
  bool GetShm(char* at, int x, int y, int width, int height);

  X11Connection* conn_ = nullptr;
  X11Target target_;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
  size_t picture_bytes_ = 0;
  uint8_t* pixels_ = nullptr;
  std::vector<uint8_t> own_;     // the picture without MIT-SHM
  std::vector<DirtyRect> rows_;  // whole-row spans of one Fetch: capacity kept
};
