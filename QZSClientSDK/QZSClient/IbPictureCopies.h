#pragma once
// The whole pictures the H.264 coder reads from the frame buffer, kept up to date by rows.
//
// H.264 codes the whole picture for every frame, so each frame's block is the whole picture,
// written at the start of a half of the frame buffer. Copying all of it for every frame cost a
// whole-frame copy on the capture thread even when 64 x 64 pixels changed. A half still holds
// the picture last written there, so only the rows that changed since then need copying: the
// rows of every change the source reported are marked for every copy, and a copy takes its
// marked rows when it is written again. A destination it has not written before, another
// source picture or another size is copied whole.
//
// The copies may also be 4:2:0 pictures, which the H.264 coder reads as they lie: 1.5 bytes a
// pixel in place of 4, converted here as the changed rows are taken, in pairs of rows (a chroma
// row covers two).
//
// Capture thread only, UseI420 on the controlling thread before. Steady state allocates
// nothing: the row marks are sized once per picture size.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shotrkit/ShotrTypes.h"

class IbPictureCopies {
 public:
  // Converts rows top..bottom of a 32-bit picture (stride bytes apart, negative for one stored
  // bottom row first) of width x height into a 4:2:0 picture; 0 on success.
  using I420Converter = int (*)(const unsigned char* bgrx, ptrdiff_t stride, int width, int height,
                                int top, int bottom, unsigned char* picture);
  // From now on the copies are width x height 4:2:0 pictures written by convert, or (null) the
  // picture's pixels as IBMask writes them. Every copy becomes stale in full.
  void UseI420(I420Converter convert, int width, int height);
  // Bytes a copy of whole takes; 0 when whole cannot be copied (in 4:2:0: not a 32-bit picture
  // of the size given to UseI420).
  size_t PictureBytes(const IMAGE_BLOCK& whole) const;

  // Every copy is stale in full: the frame buffer was allocated or rewound.
  void Reset();
  // Rows top..bottom of the source picture changed (inclusive; clipped to the picture).
  void Changed(int top, int bottom);
  // Brings the copy at dst up to date with whole, a block of whole rows (top 0 to bottom, left
  // 0 to right) in the colour format IBMask writes (or in 4:2:0): copies the rows that changed
  // since dst was last written here. PictureBytes(whole), or -1 when the block cannot be copied
  // (then dst counts as stale in full).
  int CopyInto(uint8_t* dst, const IMAGE_BLOCK& whole);
  // Rows copied by the last CopyInto (for tests and benchmarks).
  int lastRowsCopied() const { return lastRows_; }

 private:
  // More than the two halves: a copy is only forgotten when it was not written for a while.
  static constexpr int kCopies = 4;
  struct Copy {
    uint8_t* at = nullptr;       // null: unknown, copied whole when written
    uint64_t written = 0;        // when it was last written, for reuse of the oldest
    std::vector<uint8_t> stale;  // per row of the picture: 1 when it changed since
  };
  void Forget(Copy& c);
  // Writes rows top..bottom of whole into dst; false when refused.
  bool WriteRows(uint8_t* dst, const IMAGE_BLOCK& whole, size_t rowBytes, int top, int bottom);

  Copy copies_[kCopies];
  uint64_t writes_ = 0;
  // The picture the copies were taken of.
  const uint8_t* source_ = nullptr;
  int width_ = 0, height_ = 0, right_ = -1;
  uint32_t srcFormat_ = 0, colorFormat_ = 0;
  uint8_t bottomUp_ = 0;
  int lastRows_ = 0;
  // 4:2:0 copies while set.
  I420Converter i420_ = nullptr;
  int i420Width_ = 0, i420Height_ = 0;
};
