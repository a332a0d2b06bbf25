#pragma once
// The frame-buffer size the facade asks of a receiver for a full-screen presentation: the
// receiver's own image frame when the (enlarged, overscanned) capture fits into it, else a size
// that holds the capture, stretched or of the receiver's aspect, in capture pixels (divided by
// the enlarge factor again).

struct FrameFitInput {
  int captureWidth = 0;
  int captureHeight = 0;
  int enlarge = 1;      // below 1 counts as 1
  int deviceWidth = 0;  // the receiver's image frame
  int deviceHeight = 0;
  int overscanX = 0;  // added on both sides
  int overscanY = 0;
  bool stretch = false;  // else the receiver's aspect is kept
};

// False when a size is zero or negative: there is nothing to fit then, and the arithmetic
// would divide by zero.
bool FitCaptureToDevice(const FrameFitInput& in, int* width, int* height);
