#pragma once
// Synthetic desktop pictures for codec tests and benchmarks, and the picture comparison they are
// judged by. A desktop is mostly flat colour with hard edges (windows, bars, text), some
// gradients and a little photo-like texture; codecs behave very differently on it than on
// camera pictures, so tests and benchmarks use this rather than noise or a single gradient.

#include <cstdint>
#include <vector>

namespace beamora::test {

// A desktop of width x height pixels in 32-bit B, G, R, X (X = 0xFF), rows packed, top row
// first: wallpaper gradient, a task bar, three windows with title bars and lines of small
// glyphs, an icon column and a photo-like area. The same arguments give the same bytes. Frame
// n of a sequence drags the front window by 8 pixels per frame, adds a line of text and moves
// a pointer, as a user's session would between two captures.
std::vector<uint8_t> DesktopPicture(int width, int height, int frame = 0);

// The same picture packed as 24-bit B, G, R.
std::vector<uint8_t> ToBgr24(const std::vector<uint8_t>& bgrx);

// Peak signal-to-noise ratio in dB over the B, G and R bytes of two pictures of the same size.
// bytes_per_pixel is 3 (B, G, R) or 4 (B, G, R, X) for each; strides are in bytes. Identical
// pictures give +infinity.
double Psnr(const uint8_t* a, int a_stride, int a_bytes_per_pixel, const uint8_t* b, int b_stride,
            int b_bytes_per_pixel, int width, int height);

}  // namespace beamora::test
