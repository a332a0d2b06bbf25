/*
 * Applies the cost rule behind DirtyRectList. MergeCost and PiecesCost give (area, cost) pairs,
 * and Add and Remove compare them through a product of area ratio and cost ratio. Both operations
 * scan rects_ in place, erasing, inserting or replacing elements as they go.
 */
#include "beamora/region/DirtyRectList.h"

std::pair<int64_t, int64_t> DirtyRectList::MergeCost(const DirtyRect& n, const DirtyRect& a) const {
  DirtyRect box = n;
  Union(box, a);
  return {box.Area(), box.Cost(k_)};
}

std::pair<int64_t, int64_t> DirtyRectList::PiecesCost(const DirtyRectPieces& p) const {
  int64_t area = 0;
  int64_t cost = 0;
  for (const DirtyRect* piece : {&p.a, &p.b, &p.c, &p.d}) {
    if (piece->IsEmpty()) continue;
    area += piece->Area();
    cost += piece->Cost(k_);
  }
  const int count = p.Count();
  // Multiplying by the piece count weighs a split by how many pieces it makes: two pieces count
  // twice their sum, and four count four times theirs.
  return {area * count, cost * count};
}

void DirtyRectList::Add(DirtyRect a) {
  if (a.IsEmpty()) return;
  size_t i = 0;
  while (i < rects_.size()) {
    const DirtyRect n = rects_[i];
    // a is already covered, so the list stays unchanged.
    if (n.Contains(a)) return;
    if (a.Contains(n)) {
      rects_.erase(rects_.begin() + i);
      continue;
    }
    const auto [area_u, cost_u] = MergeCost(n, a);
    // The pair apart is weighted by 2. With k 1024, two 1 x 1 rectangles two pixels apart have a
    // box of area 3 and cost 1 x (8 + 3) = 11, against 4 and 36. The product (3/4) x (11/36) ≈
    // 0.23 < 1, so they merge.
    const double area_s = 2.0 * double(a.Area() + n.Area());
    const double cost_s = 2.0 * double(a.Cost(k_) + n.Cost(k_));
    if ((double(area_u) / area_s) * (double(cost_u) / cost_s) < 1.0) {
      Union(a, n);
      rects_.erase(rects_.begin() + i);
      // The grown rectangle may now contain or pair with elements already passed.
      i = 0;
      continue;
    }
    ++i;
  }
  rects_.push_back(a);
}

void DirtyRectList::Remove(const DirtyRect& a) {
  if (a.IsEmpty()) return;
  size_t i = 0;
  while (i < rects_.size()) {
    const DirtyRect n = rects_[i];
    if (!n.Overlaps(a)) {
      ++i;
      continue;
    }
    if (a.Contains(n)) {
      rects_.erase(rects_.begin() + i);
      continue;
    }
    const DirtyRectPieces p = Subtract(n, a);
    const auto [area_p, cost_p] = PiecesCost(p);
    // For n {0, 0, 99, 99} and a {0, 20, 99, 79}, the two pieces give area 8000 and cost 8640,
    // against 10000 and 10800. The product 0.8 x 0.8 = 0.64 < 1, so n is split.
    if ((double(area_p) / double(n.Area())) * (double(cost_p) / double(n.Cost(k_))) < 1.0) {
      DirtyRect pieces[4]{};
      size_t count = 0;
      for (const DirtyRect* piece : {&p.a, &p.b, &p.c, &p.d}) {
        if (!piece->IsEmpty()) pieces[count++] = *piece;
      }
      rects_.erase(rects_.begin() + i);
      rects_.insert(rects_.begin() + i, pieces, pieces + count);
      i += count;  // the pieces lie outside a: no need to visit them
    } else {
      // Some piece is non-empty here, since a does not contain n. The box stays inside n but may
      // still cover part of a.
      DirtyRect box = DirtyRect::Empty();
      for (const DirtyRect* piece : {&p.a, &p.b, &p.c, &p.d}) Union(box, *piece);
      rects_[i] = box;
      ++i;
    }
  }
}
