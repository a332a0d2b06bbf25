#pragma once
// One row of a 4:2:0 picture (BT.601, limited or full range) to 32-bit B, G, R, A pixels, as a
// receiver shows a decoded H.264 picture.

#include <cstdint>

namespace beamora::sim {

// Pixels 0..width of a row: luma py, chroma pu and pv (one byte per two pixels), into out.
// Takes the wide form where the processor has it; the bytes are the same either way.
void YuvRowToBgra(bool full_range, const uint8_t* py, const uint8_t* pu, const uint8_t* pv,
                  uint8_t* out, int width);

// The two forms, for tests.
void YuvRowToBgraPlain(bool full_range, const uint8_t* py, const uint8_t* pu, const uint8_t* pv,
                       uint8_t* out, int width);
// Needs AVX2.
void YuvRowToBgraWide(bool full_range, const uint8_t* py, const uint8_t* pu, const uint8_t* pv,
                      uint8_t* out, int width);
bool YuvRowToBgraWideAvailable();

}  // namespace beamora::sim
