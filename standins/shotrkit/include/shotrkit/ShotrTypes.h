#pragma once
// Types of the capture library's interface: the block descriptor handed to capture callbacks,
// colour formats, source status, and the few window-system types its calls take.

#include <cstdint>

#include "beamora/ui/Types.h"

// Window-system types as the capture calls take them: the window core's own, so a window
// handle from platform/ui names the window to capture.
using beamora::ui::DWORD;
using beamora::ui::HWND;
using beamora::ui::POINT;

// Pixel layouts; the byte order of each is in the library's README.
enum COLOR_FORMAT : uint32_t {
  COLOR_FORMAT_RGB555 = 1,         // 16-bit x1r5g5b5, little-endian
  COLOR_FORMAT_RGB565 = 2,         // 16-bit r5g6b5, little-endian
  COLOR_FORMAT_BGRX32 = 3,         // 32-bit B, G, R, 0
  COLOR_FORMAT_BGRA32 = 4,         // 32-bit B, G, R, A (alpha as captured)
  COLOR_FORMAT_BGRX32_OPAQUE = 5,  // 32-bit B, G, R, 0xFF
  COLOR_FORMAT_BGR24 = 7,          // 24-bit B, G, R, packed
};

// Status of a capture source.
enum STATUS : int32_t {
  STATUS_STOPPED = 0,
  STATUS_RUNNING = 1,
  STATUS_PAUSED = 2,
};

#pragma pack(push, 1)
// One captured rectangle. `data` points at pixel (0, 0) of the source's whole picture (rows of
// width pixels back to back, top row first unless bottomUp), so a consumer may widen the
// rectangle inside the picture before it copies. The picture stays valid and unchanged until
// the callback that received the block returns.
struct IMAGE_BLOCK {
  uint8_t* data;
  uint32_t timeStamp;  // ms tick of the capture; 0 for blocks that repeat an earlier capture
  uint32_t size;       // bytes of pixel data the rectangle covers in the source format
  int32_t width;       // the source picture's size
  int32_t height;
  int32_t left;  // the rectangle, inclusive; top < 0 marks a boundary block without pixels
  int32_t top;
  int32_t right;
  int32_t bottom;
  uint8_t fullFrame;     // a complete picture after RefreshScreen
  uint8_t refresh;       // re-sends an area at full quality (set by consumers, never by the source)
  uint8_t bottomUp;      // rows of `data` are stored bottom row first
  uint32_t srcFormat;    // COLOR_FORMAT of the pixels at `data` (first reserved field)
  uint16_t fragNum;      // 1-based number of the block within its frame
  uint16_t fragTotal;    // blocks in the frame
  uint32_t colorFormat;  // COLOR_FORMAT that IBMask writes; the source sets it to srcFormat
  uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(IMAGE_BLOCK) == 51 + sizeof(void*), "IMAGE_BLOCK is packed");

// The capture callback: runs on the source's capture thread, once per block, in order.
typedef int (*SHOTR_CALLBACK)(IMAGE_BLOCK* block, void* context);
