#pragma once
// A screen rectangle with inclusive edges as capture damage and the refresh bookkeeping keep it,
// and the operations on single rectangles: union (bounding box), clipping, and subtraction into
// at most four non-overlapping pieces.

#include <cstdint>

struct DirtyRect {
  int32_t left = 0;
  int32_t top = -1;  // a negative top marks the empty rectangle
  int32_t right = 0;
  int32_t bottom = 0;

  static DirtyRect Empty() { return DirtyRect{}; }
  bool IsEmpty() const { return top < 0; }
  int64_t Width() const { return int64_t(right) - left + 1; }
  int64_t Height() const { return int64_t(bottom) - top + 1; }
  int64_t Area() const { return Width() * Height(); }
  // Pixels plus a per-row overhead: height x (k / 128 + width), in integer arithmetic.
  int64_t Cost(int k) const { return Height() * (k / 128 + Width()); }
  bool Contains(const DirtyRect& o) const {
    return left <= o.left && top <= o.top && o.right <= right && o.bottom <= bottom;
  }
  bool Overlaps(const DirtyRect& o) const {
    return left <= o.right && o.left <= right && top <= o.bottom && o.top <= bottom;
  }
  bool operator==(const DirtyRect&) const = default;
};

// dst becomes the bounding box of dst and src; an empty dst becomes src.
void Union(DirtyRect& dst, const DirtyRect& src);

// The part of r inside bounds; empty when they do not meet. r's edges are taken as coordinates
// (a rectangle reaching above row 0 is clipped there, not taken as the empty mark).
DirtyRect Clip(const DirtyRect& r, const DirtyRect& bounds);

// r less s as the strips above (a), left (b), right (c) and below (d); each may be empty. a and
// d span r's full width; b and c only the rows r and s share. Meant for overlapping r and s.
struct DirtyRectPieces {
  DirtyRect a, b, c, d;
  int Count() const;
};
DirtyRectPieces Subtract(const DirtyRect& r, const DirtyRect& s);
