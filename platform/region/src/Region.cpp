/*
 * Keeps a Region as disjoint exclusive-edge rectangles, sorted by top then left. Union splits each
 * new rectangle against the existing pieces so that only uncovered parts are added. It adds them
 * through AddDisjoint, which re-sorts after every insert. Intersect clips each piece, and
 * RoundRect builds its shape row by row as runs of rows with the same inset. Contains, Bounds and
 * Offset only read or shift the pieces.
 */
#include "beamora/region/Region.h"

#include <algorithm>
#include <cmath>

namespace beamora::region {

Region::Region(const RECT& rect) {
  if (!RectIsEmpty(rect)) rects_.push_back(rect);
}

Region Region::RoundRect(int left, int top, int right, int bottom, int ellipse_w, int ellipse_h) {
  Region region;
  // For (0, 0, 239, 65), w is 238 and h is 64, matching the header's example.
  const int w = right - left - 1;
  const int h = bottom - top - 1;
  if (w <= 0 || h <= 0) return region;
  // The ellipse size is clamped to the shape, and halved into radii.
  const double rx = std::min(ellipse_w, w) / 2.0;
  const double ry = std::min(ellipse_h, h) / 2.0;
  // One span per row; rows with the same span are merged into one rectangle.
  auto inset_of_row = [&](int y) {
    if (rx <= 0 || ry <= 0) return 0;
    const double cy = y + 0.5;
    double dy = 0;
    if (cy < ry)
      dy = ry - cy;
    else if (cy > h - ry)
      dy = cy - (h - ry);
    else
      return 0;
    const double t = std::max(0.0, 1.0 - (dy * dy) / (ry * ry));
    return static_cast<int>(std::lround(rx - rx * std::sqrt(t)));
  };
  int start = 0;
  int inset = inset_of_row(0);
  for (int y = 1; y <= h; ++y) {
    // The -1 at y == h differs from every inset, so the last run of rows is always emitted.
    const int next = y < h ? inset_of_row(y) : -1;
    if (next == inset) continue;
    // Rows start to y − 1 share one inset, cut from both the left and the right edge.
    region.AddDisjoint(RECT{left + inset, top + start, left + w - inset, top + y});
    start = y;
    inset = next;
  }
  return region;
}

bool Region::Contains(int x, int y) const {
  return std::any_of(rects_.begin(), rects_.end(), [&](const RECT& r) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  });
}

RECT Region::Bounds() const {
  // An empty region has the bounds RECT{}.
  if (rects_.empty()) return RECT{};
  RECT b = rects_.front();
  for (const RECT& r : rects_) {
    b.left = std::min(b.left, r.left);
    b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::max(b.bottom, r.bottom);
  }
  return b;
}

void Region::Offset(int dx, int dy) {
  for (RECT& r : rects_) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
  }
}

// The caller must pass a rectangle that overlaps no piece. Sorting after each insert keeps the
// top-then-left order.
void Region::AddDisjoint(const RECT& rect) {
  if (RectIsEmpty(rect)) return;
  rects_.push_back(rect);
  std::sort(rects_.begin(), rects_.end(), [](const RECT& a, const RECT& b) {
    return a.top != b.top ? a.top < b.top : a.left < b.left;
  });
}

void Region::Union(const RECT& rect) {
  if (RectIsEmpty(rect)) return;
  // Keep the rectangles disjoint: add only the parts of rect that no existing one covers.
  std::vector<RECT> pieces{rect};
  for (const RECT& have : rects_) {
    std::vector<RECT> next;
    for (const RECT& p : pieces) {
      // Each remaining piece that meets an existing one is replaced by up to four parts outside
      // the overlap: full width above and below, and left and right within the overlap's rows. For
      // p {0, 0, 10, 10} and have {5, 5, 15, 15}, this gives {0, 0, 10, 5} and {0, 5, 5, 10}.
      const RECT overlap = IntersectRects(p, have);
      if (RectIsEmpty(overlap)) {
        next.push_back(p);
        continue;
      }
      if (p.top < overlap.top) next.push_back(RECT{p.left, p.top, p.right, overlap.top});
      if (overlap.bottom < p.bottom)
        next.push_back(RECT{p.left, overlap.bottom, p.right, p.bottom});
      if (p.left < overlap.left)
        next.push_back(RECT{p.left, overlap.top, overlap.left, overlap.bottom});
      if (overlap.right < p.right)
        next.push_back(RECT{overlap.right, overlap.top, p.right, overlap.bottom});
    }
    pieces.swap(next);
  }
  // After every existing piece has been checked, what is left is disjoint from them and from
  // itself.
  for (const RECT& p : pieces) AddDisjoint(p);
}

void Region::Union(const Region& other) {
  // Adds each rectangle of other in turn, each split against everything added so far.
  for (const RECT& r : other.rects_) Union(r);
}

void Region::Intersect(const RECT& rect) {
  std::vector<RECT> kept;
  for (const RECT& r : rects_) {
    const RECT i = IntersectRects(r, rect);
    if (!RectIsEmpty(i)) kept.push_back(i);
  }
  rects_.swap(kept);
}

}  // namespace beamora::region
