#pragma once
// The interface of every capture source (the screen source CShotr, and the still-image source
// of the client SDK). Declared in the order of its virtual slots. Control calls come from one
// thread at a time; the callback given to Open runs on the source's own thread.

#include <cstdint>

#include "shotrkit/ShotrTypes.h"

class CFrameBufferBase {
 public:
  virtual void SetCursorMode(bool draw) = 0;
  virtual void SetScreenCapture(int monitor) = 0;
  virtual void SetWindowCapture(HWND window, bool client_only) = 0;
  virtual void SetBitBltFlag(DWORD flag) = 0;
  virtual void SetRotation(int rotation) = 0;
  // The size that would be captured with the settings made so far (no Open needed).
  virtual void GetWindowSize(int& width, int& height) = 0;
  virtual void GetWindowBitCount(uint16_t& bits) = 0;
  virtual void SetMaxFPS(int fps) = 0;
  virtual void SetMaxMouseFPS(int fps) = 0;
  virtual void SetColorFormat(COLOR_FORMAT format) = 0;
  virtual void SetRectDist(int distance) = 0;
  virtual void SetMaxFrameTime(int ms) = 0;
  // Prepares capture into a width x height picture; blocks go to callback(block, context).
  // >= 0 on success.
  virtual int Open(SHOTR_CALLBACK callback, void* context, int width, int height) = 0;
  // Pixels per row and rows of the picture the blocks point into (after Open).
  virtual void GetFrameBufSize(int& width, int& height) = 0;
  virtual long GetFirstCapTime() = 0;
  virtual bool Start() = 0;
  // The whole picture is delivered again, as one block with fullFrame set, even when paused.
  virtual void RefreshScreen() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual STATUS GetStatus() = 0;
  virtual void SetCursorScale(double scale) = 0;
  virtual void SetCursorPosition(POINT* point) = 0;
  // Ends capturing; no callback runs after Stop returns (unless called from the callback).
  virtual void Stop() = 0;
  virtual void Close() = 0;
  virtual ~CFrameBufferBase() = default;
  virtual void SetBitCount(uint16_t bits) = 0;
  virtual void Set16BitRGB(bool rgb565) = 0;
};
