#pragma once
// Where an image client's picture lands in the receiver's frame, and how large it is.
// Algorithm: the receiver's frame less overscan is the area, halved in a split-screen quadrant;
// the captured size (times the enlarge factor) is fitted into it without upscaling, keeping the
// aspect when asked; JPEG and H.264 pictures that were scaled are cut to whole macroblocks; the
// picture is centred in its area (JPEG on a 16-pixel column).

#include <cstdint>

#include "ImageHeader.h"

struct IbGeometryInput {
  int captureWidth = 0;  // the window, monitor or still image size before enlarging
  int captureHeight = 0;
  float enlarge = 1.0f;
  int frameWidth = 0;  // the receiver's frame (Start's width and height)
  int frameHeight = 0;
  uint8_t position = 0x80;  // 1 to 4: a quadrant; anything else: full screen
  int aspect = 1;           // 1 keep, 0 stretch, other: keep in full screen only
  int overscanX = 0;        // made even here
  int overscanY = 0;
  ImageCoding coding = ImageCoding::kRaw;
  uint32_t maxBlockSize = 0;  // the largest raw block setting
};

struct IbGeometry {
  int areaWidth = 0, areaHeight = 0;  // aw, ah
  int x = 0, y = 0;                   // output offsets inside the receiver's frame
  int outWidth = 0, outHeight = 0;
  bool quadrant = false;
  uint32_t maxBlockBytes = 0;  // a quarter of the setting in a quadrant
};

IbGeometry ComputeIbGeometry(const IbGeometryInput& in);

// FitSize: the capture size when it fits the area (no upscaling); else the area itself without
// keep-aspect; else the largest size of the capture's aspect inside the area.
void FitSize(int areaWidth, int areaHeight, int captureWidth, int captureHeight, bool keepAspect,
             int* outWidth, int* outHeight);
