/*
 * Converts between the exclusive-edge RECT and the inclusive DirtyRect by moving the right and
 * bottom edges by one, and maps an empty input to the other type's empty value.
 */
#include "beamora/region/Rect.h"

#include <algorithm>

namespace beamora::region {

bool RectIsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

RECT IntersectRects(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  // Any empty intersection is returned as RECT{}, whatever the crossed edges were.
  return RectIsEmpty(r) ? RECT{} : r;
}

DirtyRect ToDirtyRect(const RECT& r) {
  if (RectIsEmpty(r)) return DirtyRect::Empty();
  return DirtyRect{r.left, r.top, r.right - 1, r.bottom - 1};
}

RECT ToRect(const DirtyRect& r) {
  // Crossed edges count as empty too, not only the negative-top mark.
  if (r.IsEmpty() || r.right < r.left || r.bottom < r.top) return RECT{};
  return RECT{r.left, r.top, r.right + 1, r.bottom + 1};
}

}  // namespace beamora::region
