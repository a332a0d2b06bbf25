#pragma once
// The rectangle of the window platform, with the right and bottom edges outside (a window's
// client rectangle, a region's pieces, a shape), and its conversions to and from the inclusive
// rectangle that capture damage and the refresh bookkeeping keep (DirtyRect).

#include <cstdint>

#include "beamora/region/DirtyRect.h"

namespace beamora::region {

struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

bool RectIsEmpty(const RECT& r);
RECT IntersectRects(const RECT& a, const RECT& b);

// The same pixels with inclusive edges; an empty rectangle becomes DirtyRect::Empty().
DirtyRect ToDirtyRect(const RECT& r);
// The same pixels with the right and bottom edges outside; an empty one becomes RECT{}.
RECT ToRect(const DirtyRect& r);

}  // namespace beamora::region
