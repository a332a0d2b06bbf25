#pragma once
// The list of rectangles the JPEG refresh step must re-send at full quality.
// Algorithm: rectangles are merged into their bounding box, or split around a removed area,
// only when that lowers (area ratio x cost ratio) below 1, where cost = pixels plus a per-row
// overhead of k/128. This keeps the list short and free of thin slivers, at the price of
// sometimes covering a little more than was asked (never less on Add).

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "beamora/region/DirtyRect.h"

class DirtyRectList {
 public:
  // The image client's per-row overhead: 8 pixels' worth per row (k / 128).
  static constexpr int kDefaultRowCost = 1024;

  explicit DirtyRectList(int k = kDefaultRowCost) : k_(k) {}

  // Adds a to the list: dropped when an element contains it; elements it contains go; it is
  // merged with any element whose bounding box is cheaper than the two apart.
  void Add(DirtyRect a);
  // Takes a out of the list: elements inside a go; overlapping elements are split into their
  // pieces around a, or, when the pieces cost more than the element, shrunk to the bounding box
  // of the pieces (which may keep part of a).
  void Remove(const DirtyRect& a);

  // (area, cost) of the bounding box of n and a (n alone when a is empty).
  std::pair<int64_t, int64_t> MergeCost(const DirtyRect& n, const DirtyRect& a) const;
  // (sum of areas, sum of costs) of the non-empty pieces, each multiplied by their number.
  std::pair<int64_t, int64_t> PiecesCost(const DirtyRectPieces& p) const;

  const std::vector<DirtyRect>& rects() const { return rects_; }
  bool empty() const { return rects_.empty(); }
  size_t size() const { return rects_.size(); }
  void clear() { rects_.clear(); }
  int k() const { return k_; }

 private:
  int k_;
  std::vector<DirtyRect> rects_;
};
