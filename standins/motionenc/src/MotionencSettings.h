#pragma once
// How Motionenc drives libx264 and turns pixels into 4:2:0, kept apart from the entry points so
// that the codec benchmark runs the bare library with exactly the same settings.

#include <stdint.h>  // before x264.h, which needs its types
#include <x264.h>

#include <cstddef>
#include <cstdint>

namespace motionenc {

// Real time before everything: no B-frames, no look-ahead, sliced threads, so every picture
// comes out of the encoder in the call that took it in.
inline constexpr const char* kPreset = "superfast";
inline constexpr const char* kTune = "zerolatency";
// Nominal rate for rate control; captures arrive at a varying rate and time stamps are not sent.
inline constexpr int kFrameRate = 30;
inline constexpr int kMinSide = 2;
inline constexpr int kMaxSide = 8192;

// Constant rate factor for a JPEG-style quality 1..100: 85 (the client's default) gives CRF 23,
// x264's own default; 100 gives 18, visually lossless; lower qualities trade detail for bytes.
float CrfForQuality(int quality);

// True when width x height x quality can be encoded (even sides within the limits, quality
// 1..100).
bool ValidSettings(int width, int height, int quality);

// Fills *p for a width x height 4:2:0 stream at quality (ValidSettings holds): the preset and
// tune above with whole-pixel motion search, key frames predicted from whole 16 x 16 blocks, CRF,
// Annex B with SPS/PPS repeated before every key frame, BT.601 limited range as ConvertBgrxToI420
// writes it, High profile, errors-only logging. False when libx264 refuses.
bool FillParams(x264_param_t* p, int width, int height, int quality);

// BGRX (32-bit B, G, R, X) to planar 4:2:0, BT.601 limited range: luma per pixel, chroma from
// the average of each 2 x 2 square. width and height even; strides in bytes. On processors with
// AVX2 the rows go 32 pixels at a time (same bytes): the conversion is the one cost the encoder
// adds to libx264 on a whole picture.
void ConvertBgrxToI420(const uint8_t* bgrx, ptrdiff_t stride, int width, int height, uint8_t* y,
                       ptrdiff_t y_stride, uint8_t* u, ptrdiff_t u_stride, uint8_t* v,
                       ptrdiff_t v_stride);

}  // namespace motionenc
