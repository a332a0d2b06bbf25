#pragma once
// The screen capture source. One capture thread per started object asks its CaptureSource for
// the picture and its damage, and delivers: the whole picture as the first frame after Start;
// then one block per (merged) damage rectangle, numbered as fragments of the frame, or one
// boundary block (top -1) when a frame period passed and nothing changed; after RefreshScreen the
// whole picture as one block with fullFrame set, also while paused.
//
// Pacing: a source that can tell when its picture changes (WaitForChange) is grabbed as soon as a
// change comes, as far as the maximum frame rate allows (FrameRateCap: that rate on average, with
// a credit of one picture); a frame period without news ends with a boundary block and no Grab.
// Other sources are grabbed once per frame period.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "beamora/net/WakeUp.h"
#include "shotrkit/CFrameBufferBase.h"
#include "shotrkit/CaptureSource.h"

class DirtyRectList;

class CShotr : public CFrameBufferBase {
 public:
  CShotr();  // takes its source from the installed CaptureSourceFactory
  explicit CShotr(std::unique_ptr<CaptureSource> source);
  ~CShotr() override;
  CShotr(const CShotr&) = delete;
  CShotr& operator=(const CShotr&) = delete;

  void SetCursorMode(bool draw) override;
  void SetScreenCapture(int monitor) override;
  void SetWindowCapture(HWND window, bool client_only) override;
  void SetBitBltFlag(DWORD flag) override;
  void SetRotation(int rotation) override;
  void GetWindowSize(int& width, int& height) override;
  void GetWindowBitCount(uint16_t& bits) override;
  void SetMaxFPS(int fps) override;
  void SetMaxMouseFPS(int fps) override;
  void SetColorFormat(COLOR_FORMAT format) override;
  void SetRectDist(int distance) override;
  void SetMaxFrameTime(int ms) override;
  int Open(SHOTR_CALLBACK callback, void* context, int width, int height) override;
  void GetFrameBufSize(int& width, int& height) override;
  long GetFirstCapTime() override;
  bool Start() override;
  void RefreshScreen() override;
  void Pause() override;
  void Resume() override;
  STATUS GetStatus() override;
  void SetCursorScale(double scale) override;
  void SetCursorPosition(POINT* point) override;
  void Stop() override;
  void Close() override;
  void SetBitCount(uint16_t bits) override;
  void Set16BitRGB(bool rgb565) override;

 private:
  void Run();
  // Ends the capture thread's wait, on the condition variable or in its source. Lock held.
  void Wake();
  void JoinThread();
  // Converts the captured picture into the delivered pixel format: the changed rectangles, or
  // all of it when changed is null.
  void Convert(const std::vector<ShotrRect>* changed);
  void Deliver(IMAGE_BLOCK& block);
  void DeliverWhole(uint32_t stamp, bool full_frame);
  // Merges damage in place and delivers one block per rectangle.
  void DeliverDamage(uint32_t stamp, std::vector<ShotrRect>& damage);
  IMAGE_BLOCK BlockFor(const ShotrRect& r, uint32_t stamp) const;

  std::unique_ptr<CaptureSource> source_;
  CaptureConfig config_;
  std::mutex mutex_;  // guards the settings and flags below against the capture thread
  std::condition_variable wake_;
  beamora::net::WakeUp wake_up_;  // the same for a capture thread waiting in its source
  int max_fps_ = 30;
  int max_mouse_fps_ = 70;
  int rect_dist_ = 32;
  int max_frame_time_ = 250;
  uint16_t bit_count_ = 32;
  bool rgb565_ = false;
  COLOR_FORMAT color_format_ = COLOR_FORMAT_BGRA32;
  DWORD bitblt_flag_ = 0;
  CursorSettings cursor_;
  SHOTR_CALLBACK callback_ = nullptr;
  void* context_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool opened_ = false;
  STATUS status_ = STATUS_STOPPED;
  bool stop_ = false;
  bool refresh_ = false;
  long first_cap_time_ = 0;
  std::thread thread_;
  // Capture thread only.
  std::vector<uint8_t> captured_;
  // The picture the blocks point into: captured_, or the source's own (CaptureSource::Picture).
  uint8_t* picture_ = nullptr;
  std::vector<uint8_t> delivered_;
  std::vector<uint8_t> scratch_;           // one converted rectangle before it goes into delivered_
  std::vector<ShotrRect> damage_;          // this frame's damage, then its merged rectangles
  std::unique_ptr<DirtyRectList> region_;  // kept for its capacity
  uint32_t delivered_format_ = COLOR_FORMAT_BGRA32;
};
