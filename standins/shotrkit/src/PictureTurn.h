#pragma once
// Rotation and scaling of a captured picture: the target's picture (capture size) turned by
// quarter turns clockwise and scaled to the output size by nearest pixel (the receiver scales
// again anyway, and this keeps a frame within its period).

#include <cstdint>

#include "beamora/region/DirtyRect.h"

// Quarter turns clockwise from the rotation setting: 0..3 or degrees.
int QuarterTurns(int rotation);

class PictureTurn {
 public:
  void Set(int target_width, int target_height, int turns, int out_width, int out_height);
  // Nothing to turn or scale: the target's picture is the output.
  bool Identity() const { return turns_ == 0 && out_w_ == w_ && out_h_ == h_; }
  int turns() const { return turns_; }
  // Output pixels per target pixel along the output's x and y.
  double ScaleX() const;
  double ScaleY() const;
  // The output rectangle that covers a target rectangle.
  DirtyRect ToOutput(const DirtyRect& r) const;
  // Paints the output rectangle out (out_width wide rows) from the target picture (target_width
  // wide rows), both 32-bit.
  void Render(const DirtyRect& out, const uint8_t* target, uint8_t* output) const;

 private:
  // Output pixel -> target pixel.
  void FromOutput(int ox, int oy, int& sx, int& sy) const;

  int w_ = 0, h_ = 0, turns_ = 0, out_w_ = 0, out_h_ = 0;
};
