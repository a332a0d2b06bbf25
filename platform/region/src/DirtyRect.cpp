/*
 * Implements the single-rectangle operations on inclusive-edge DirtyRects: bounding-box union,
 * clipping against bounds, and the four-strip subtraction that DirtyRectList uses to split its
 * elements.
 */
#include "beamora/region/DirtyRect.h"

#include <algorithm>

void Union(DirtyRect& dst, const DirtyRect& src) {
  if (src.IsEmpty()) return;
  if (dst.IsEmpty()) {
    dst = src;
    return;
  }
  dst.left = std::min(dst.left, src.left);
  dst.top = std::min(dst.top, src.top);
  dst.right = std::max(dst.right, src.right);
  dst.bottom = std::max(dst.bottom, src.bottom);
}

DirtyRect Clip(const DirtyRect& r, const DirtyRect& bounds) {
  const DirtyRect c{std::max(r.left, bounds.left), std::max(r.top, bounds.top),
                    std::min(r.right, bounds.right), std::min(r.bottom, bounds.bottom)};
  // The clipped edges cross when the two do not meet; for example, {100, 0, 120, 10} clipped to
  // {0, 0, 99, 49} gives left 100 > right 99, so the result is empty.
  return c.right < c.left || c.bottom < c.top ? DirtyRect::Empty() : c;
}

int DirtyRectPieces::Count() const {
  return int(!a.IsEmpty()) + int(!b.IsEmpty()) + int(!c.IsEmpty()) + int(!d.IsEmpty());
}

DirtyRectPieces Subtract(const DirtyRect& r, const DirtyRect& s) {
  DirtyRectPieces p;
  const int32_t shared_top = std::max(r.top, s.top);
  const int32_t shared_bottom = std::min(r.bottom, s.bottom);
  // Each strip exists only when s's edge lies inside r on that side. For r {0, 0, 99, 99} and
  // s.top 40, a is {0, 0, 99, 39}.
  if (r.top + 1 <= s.top && s.top <= r.bottom) p.a = {r.left, r.top, r.right, s.top - 1};
  if (r.left + 1 <= s.left && s.left <= r.right)
    p.b = {r.left, shared_top, s.left - 1, shared_bottom};
  if (r.left <= s.right && s.right <= r.right - 1)
    p.c = {s.right + 1, shared_top, r.right, shared_bottom};
  if (r.top <= s.bottom && s.bottom <= r.bottom - 1)
    p.d = {r.left, s.bottom + 1, r.right, r.bottom};
  return p;
}
