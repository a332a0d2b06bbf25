/*
 * Places an image client's picture in the receiver's frame. ComputeIbGeometry takes the frame less
 * overscan as the area and halves it for a quadrant. FitSize gives the output size, which is then
 * rounded to suit the coding. The picture is then centred, and the block limit is scaled for a
 * quadrant.
 */
#include "IbGeometry.h"

void FitSize(int aw, int ah, int capW, int capH, bool keepAspect, int* outW, int* outH) {
  // A capture that fits both ways is returned as is, never upscaled. Otherwise, with keep-aspect:
  // area 960x540 and capture 1920x1200 give 540*1920 = 1,036,800, which is not more than 960*1200
  // = 1,152,000, so the height fills: 1920*540/1200 = 864 x 540.
  if (aw >= capW && ah >= capH) {
    *outW = capW;
    *outH = capH;
  } else if (!keepAspect || capW <= 0 || capH <= 0) {
    *outW = aw;
    *outH = ah;
  } else if (int64_t(ah) * capW > int64_t(aw) * capH) {  // ah / capH > aw / capW, exactly
    *outW = aw;
    *outH = int(int64_t(capH) * aw / capW);
  } else {
    *outW = int(int64_t(capW) * ah / capH);
    *outH = ah;
  }
}

IbGeometry ComputeIbGeometry(const IbGeometryInput& in) {
  IbGeometry g;
  // Cleared to even, so the left offset and the area width stay even.
  const int overscanX = in.overscanX & ~1;
  const int capW = int(float(in.captureWidth) * in.enlarge);
  const int capH = int(float(in.captureHeight) * in.enlarge);
  int aw = in.frameWidth - 2 * overscanX;
  int ah = in.frameHeight - 2 * in.overscanY;
  g.x = overscanX;
  g.y = in.overscanY;
  g.quadrant = in.position >= 1 && in.position <= 4;
  if (g.quadrant) {
    // Quadrants 2 and 4 take the right half, 3 and 4 the bottom half.
    if (in.position == 2 || in.position == 4) g.x += aw / 2;
    if (in.position == 3 || in.position == 4) g.y += ah / 2;
    aw /= 2;
    ah /= 2;
  }
  const bool keep = in.aspect == 1 ? true : in.aspect == 0 ? false : !g.quadrant;
  FitSize(aw, ah, capW, capH, keep, &g.outWidth, &g.outHeight);
  const bool macroblocks = in.coding == ImageCoding::kJpeg || in.coding == ImageCoding::kH264;
  // Only a scaled picture is cut to multiples of 16; a picture kept at its captured size keeps
  // that size.
  if (macroblocks && (g.outWidth != capW || g.outHeight != capH)) {
    g.outWidth &= ~15;
    g.outHeight &= ~15;
  }
  // 4:2:0 H.264 has one chroma sample per 2 x 2 pixels: the encoder takes even sizes only.
  if (in.coding == ImageCoding::kH264) {
    g.outWidth &= ~1;
    g.outHeight &= ~1;
  }
  // Centred after the rounding, so the pixels cut away split between both sides.
  g.x += (aw - g.outWidth) / 2;
  g.y += (ah - g.outHeight) / 2;
  // Rounding x down can place a JPEG picture up to 15 pixels left of centre.
  if (in.coding == ImageCoding::kJpeg) g.x &= ~15;
  g.areaWidth = aw;
  g.areaHeight = ah;
  g.maxBlockBytes = g.quadrant ? in.maxBlockSize / 4 : in.maxBlockSize;
  return g;
}
