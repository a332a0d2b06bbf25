/*
 * Keeps up to four destination copies of one source picture current by rows. Changed marks rows
 * stale in every known copy. CopyInto picks a slot for dst and rewrites only its stale runs
 * through WriteRows, with IBMask or with the 4:2:0 converter from UseI420. A new source pointer,
 * size or format resets every slot. A failed write forgets its slot, so the next write to that dst
 * is whole.
 */
#include "IbPictureCopies.h"

#include <algorithm>
#include <iterator>

#include "shotrkit/IBMask.h"

void IbPictureCopies::Forget(Copy& c) {
  c.at = nullptr;
  c.written = 0;
}

namespace {
bool Is32Bit(uint32_t format) {
  return format == 0 || format == COLOR_FORMAT_BGRX32 || format == COLOR_FORMAT_BGRA32 ||
         format == COLOR_FORMAT_BGRX32_OPAQUE;
}
}  // namespace

void IbPictureCopies::UseI420(I420Converter convert, int width, int height) {
  i420_ = convert;
  i420Width_ = width;
  i420Height_ = height;
  Reset();
}

size_t IbPictureCopies::PictureBytes(const IMAGE_BLOCK& whole) const {
  const size_t bytes = IBMaskSize(&whole);
  // In 4:2:0 the block must be the whole even-sized 32-bit picture given to UseI420: 1280x720
  // gives 1280*720*3/2 = 1,382,400 bytes.
  if (i420_ == nullptr || bytes == 0) return bytes;
  if (whole.left != 0 || whole.top != 0 || whole.right + 1 != i420Width_ ||
      whole.bottom + 1 != i420Height_ || (i420Width_ | i420Height_) % 2 != 0 ||
      !Is32Bit(whole.srcFormat))
    return 0;
  return size_t(i420Width_) * size_t(i420Height_) * 3 / 2;
}

void IbPictureCopies::Reset() {
  for (Copy& c : copies_) Forget(c);
  source_ = nullptr;
}

void IbPictureCopies::Changed(int top, int bottom) {
  // Before the first copy of a picture every copy is unknown, and copied whole.
  top = std::max(top, 0);
  // Clipped to the stored height, so a mark before the first CopyInto (height 0) clips to an empty
  // range and is dropped.
  bottom = std::min(bottom, height_ - 1);
  if (bottom < top) return;
  for (Copy& c : copies_)
    if (c.at != nullptr) std::fill(c.stale.begin() + top, c.stale.begin() + bottom + 1, 1);
}

int IbPictureCopies::CopyInto(uint8_t* dst, const IMAGE_BLOCK& whole) {
  lastRows_ = 0;
  const size_t total = PictureBytes(whole);
  if (total == 0 || dst == nullptr || whole.left != 0 || whole.top != 0) {
    // dst's contents are now unknown, so any slot pointing at it is forgotten.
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
    // An unknown dst takes the slot with the lowest written, the one written longest ago; an
    // unused slot has 0.
    copy = &*std::min_element(std::begin(copies_), std::end(copies_),
                              [](const Copy& a, const Copy& b) { return a.written < b.written; });
    copy->at = dst;
    copy->stale.assign(size_t(height_), 1);
  }
  copy->written = ++writes_;
  // Bytes per row of the copy: 1.5 x width in 4:2:0. Only the IBMask path uses it.
  const size_t rowBytes = total / size_t(whole.bottom + 1);
  // Each run of marked rows in one piece; 4:2:0 takes rows in pairs, a pair with a marked row
  // whole.
  const int step = i420_ != nullptr ? 2 : 1;
  const auto marked = [&](int y) {
    for (int r = y; r < y + step && r <= whole.bottom; ++r)
      if (copy->stale[size_t(r)]) return true;
    return false;
  };
  for (int y = 0; y <= whole.bottom;) {
    if (!marked(y)) {
      y += step;
      continue;
    }
    // With step 2 and only row 5 stale, marked(4) is true, end becomes 5 and marked(6) is false,
    // so rows 4..5 are written as one run.
    int end = y + step - 1;
    while (end < whole.bottom && marked(end + 1)) end += step;
    // Keeps a run inside the picture when the step overshoots its last row.
    end = std::min(end, whole.bottom);
    if (!WriteRows(dst, whole, rowBytes, y, end)) {
      Forget(*copy);
      return -1;
    }
    // Cleared for this copy only; other copies keep their marks until they are written.
    std::fill(copy->stale.begin() + y, copy->stale.begin() + end + 1, 0);
    lastRows_ += end - y + 1;
    y = end + 1;
  }
  return int(total);
}

bool IbPictureCopies::WriteRows(uint8_t* dst, const IMAGE_BLOCK& whole, size_t rowBytes, int top,
                                int bottom) {
  if (i420_ != nullptr) {
    // The block's rows as IBMask gives them: a picture stored bottom row first is read from
    // the block's last stored row upwards.
    const ptrdiff_t stride = ptrdiff_t(whole.width) * 4;
    // For bottom-up storage the top row is the last stored row, and the negative stride walks
    // upwards.
    const uint8_t* first =
        whole.bottomUp ? whole.data + ptrdiff_t(whole.bottom) * stride : whole.data;
    return i420_(first, whole.bottomUp ? -stride : stride, i420Width_, i420Height_, top, bottom,
                 dst) == 0;
  }
  IMAGE_BLOCK rows = whole;
  rows.top = top;
  rows.bottom = bottom;
  // dst is offset to row top, so IBMask writes those rows in their place within the whole copy.
  return IBMask(dst + size_t(top) * rowBytes, &rows) >= 0;
}
