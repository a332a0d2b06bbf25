#include "IbPictureCopies.h"

#include <algorithm>
#include <iterator>

#include "shotrkit/IBMask.h"

void IbPictureCopies::Forget(Copy& c) {
  c.at = nullptr;
  c.written = 0;
}

void IbPictureCopies::Reset() {
  for (Copy& c : copies_) Forget(c);
  source_ = nullptr;
}

void IbPictureCopies::Changed(int top, int bottom) {
  // Before the first copy of a picture every copy is unknown, and copied whole.
  top = std::max(top, 0);
  bottom = std::min(bottom, height_ - 1);
  if (bottom < top) return;
  for (Copy& c : copies_)
    if (c.at != nullptr) std::fill(c.stale.begin() + top, c.stale.begin() + bottom + 1, 1);
}

int IbPictureCopies::CopyInto(uint8_t* dst, const IMAGE_BLOCK& whole) {
  lastRows_ = 0;
  const size_t total = IBMaskSize(&whole);
  if (total == 0 || dst == nullptr || whole.left != 0 || whole.top != 0) {
    for (Copy& c : copies_)
      if (c.at == dst) Forget(c);
    return -1;
  }
  // What lies outside the marked rows is only known to be the same picture as before.
  if (whole.data != source_ || whole.width != width_ || whole.height != height_ ||
      whole.right != right_ || whole.srcFormat != srcFormat_ || whole.colorFormat != colorFormat_ ||
      whole.bottomUp != bottomUp_) {
    Reset();
    source_ = whole.data;
    width_ = whole.width;
    height_ = whole.height;
    right_ = whole.right;
    srcFormat_ = whole.srcFormat;
    colorFormat_ = whole.colorFormat;
    bottomUp_ = whole.bottomUp;
  }
  Copy* copy = nullptr;
  for (Copy& c : copies_)
    if (c.at == dst) copy = &c;
  if (copy == nullptr) {
    copy = &*std::min_element(std::begin(copies_), std::end(copies_),
                              [](const Copy& a, const Copy& b) { return a.written < b.written; });
    copy->at = dst;
    copy->stale.assign(size_t(height_), 1);
  }
  copy->written = ++writes_;
  const size_t rowBytes = total / size_t(whole.bottom + 1);
  // Each run of marked rows in one piece.
  for (int y = 0; y <= whole.bottom;) {
    if (!copy->stale[size_t(y)]) {
      ++y;
      continue;
    }
    int end = y;
    while (end < whole.bottom && copy->stale[size_t(end) + 1]) ++end;
    IMAGE_BLOCK rows = whole;
    rows.top = y;
    rows.bottom = end;
    if (IBMask(dst + size_t(y) * rowBytes, &rows) < 0) {
      Forget(*copy);
      return -1;
    }
    std::fill(copy->stale.begin() + y, copy->stale.begin() + end + 1, 0);
    lastRows_ += end - y + 1;
    y = end + 1;
  }
  return int(total);
}
