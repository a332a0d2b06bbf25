#pragma once
// The one region type of the platform: a set of pixels as a union of rectangles. Window shapes
// (SetWindowRgn), clipping of painting and hit-testing, and the virtual screen's damage all go
// through it.

#include <vector>

#include "beamora/region/Rect.h"

namespace beamora::region {

class Region {
 public:
  Region() = default;
  explicit Region(const RECT& rect);
  // The rounded rectangle of CreateRoundRectRgn(left, top, right, bottom, ellipse_w,
  // ellipse_h): the right and bottom edges are outside (so (0, 0, 239, 65) covers a 238 x 64
  // window), each corner cut along a quarter ellipse of that width and height.
  static Region RoundRect(int left, int top, int right, int bottom, int ellipse_w, int ellipse_h);

  bool IsEmpty() const { return rects_.empty(); }
  bool Contains(int x, int y) const;
  RECT Bounds() const;
  // Disjoint rectangles, sorted by top then left.
  const std::vector<RECT>& rects() const { return rects_; }

  void Offset(int dx, int dy);
  void Union(const RECT& rect);
  void Union(const Region& other);
  void Intersect(const RECT& rect);

 private:
  void AddDisjoint(const RECT& rect);
  std::vector<RECT> rects_;
};

}  // namespace beamora::region
