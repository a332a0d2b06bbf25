#pragma once
// Area resampling of a decoded B,G,R,X picture and packing into the reader's output layouts.
// Each output pixel is the average of the source area it covers (fractional edges weighted),
// which keeps thin lines and text readable when a photo is shrunk to a screen.

#include <cstddef>
#include <cstdint>

struct StillPicture {
  uint8_t* data;  // first byte of pixel (0, 0)
  long stride;    // bytes per row
  int width;
  int height;
  int bits;  // 16 or 32
  bool rgb565;
};

// Resamples src (width x height, 4 bytes per pixel, rows of src_stride bytes) to dst_w x
// dst_h and writes it into `out` at (x, y). The caller has checked that the rectangle lies
// inside `out`. False when memory for the intermediate rows cannot be had.
bool ResampleInto(const uint8_t* src, int width, int height, long src_stride,
                  const StillPicture& out, int x, int y, int dst_w, int dst_h);
