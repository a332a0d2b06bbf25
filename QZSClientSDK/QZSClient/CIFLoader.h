#pragma once
// The still-image source: a JPEG file decoded once (by the Stillread reader library, loaded by
// name) into a picture of the requested size, scaled down to fit and centred, and delivered as
// one full-frame block on every Start and RefreshScreen. To the capture pool it is a capture
// source like CShotr.
//
// Threads: every call comes from the pool's caller (one at a time); the callback runs
// synchronously inside Start and RefreshScreen, on that thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "KVErrorHandler.h"
#include "beamora/base/SharedLibrary.h"
#include "shotrkit/CFrameBufferBase.h"
#include "stillread/Stillread.h"

class CIFLoader : public KVErrorHandler, public CFrameBufferBase {
 public:
  // Open's failures besides the reader's own negative results.
  static constexpr int kReaderMissing = -7600;
  static constexpr int kEntryPointMissing = -7700;
  static constexpr int kNoMemory = -7702;

  // path: the JPEG file. reader: the library loaded by name from the program's lib folder
  // ("stillread"); tests name another to reach the missing-library paths.
  explicit CIFLoader(std::wstring path, std::string reader = "stillread");
  ~CIFLoader() override;

  void SetCursorMode(bool) override {}
  void SetScreenCapture(int) override {}
  void SetWindowCapture(HWND, bool) override {}
  void SetBitBltFlag(DWORD) override {}
  void SetRotation(int) override {}
  // Always 0 x 0: for a still image the image client takes the receiver's size.
  void GetWindowSize(int& width, int& height) override;
  void GetWindowBitCount(uint16_t& bits) override { bits = bits_; }
  void SetMaxFPS(int) override {}
  void SetMaxMouseFPS(int) override {}
  void SetColorFormat(COLOR_FORMAT format) override;
  void SetRectDist(int) override {}
  void SetMaxFrameTime(int) override {}
  // Decodes the file into a width x height picture (0 = the image's own size). 0 on success,
  // kReaderMissing, kEntryPointMissing, kNoMemory or the reader's negative result.
  int Open(SHOTR_CALLBACK callback, void* context, int width, int height) override;
  // Buffer width in pixels (rows padded to 4 bytes) and picture height.
  void GetFrameBufSize(int& width, int& height) override;
  long GetFirstCapTime() override { return 0; }
  // Delivers the picture; the source is paused afterwards. Always true.
  bool Start() override;
  void RefreshScreen() override { Start(); }
  void Pause() override { status_ = STATUS_PAUSED; }
  void Resume() override { status_ = STATUS_RUNNING; }
  STATUS GetStatus() override { return status_.load(); }
  void SetCursorScale(double) override {}
  void SetCursorPosition(POINT*) override {}
  void Stop() override { status_ = STATUS_STOPPED; }
  // Stop, then the reader library and the picture go.
  void Close() override;
  void SetBitCount(uint16_t bits) override;
  void Set16BitRGB(bool rgb565) override;

 private:
  void DeriveFormat();

  const std::wstring path_;
  const std::string reader_name_;
  std::atomic<STATUS> status_{STATUS_STOPPED};
  SHOTR_CALLBACK callback_ = nullptr;
  void* context_ = nullptr;
  int picture_width_ = 0, picture_height_ = 0;
  int image_width_ = 0, image_height_ = 0;
  int file_width_ = 0, file_height_ = 0;
  int buffer_width_ = 0;  // pixels per padded row
  COLOR_FORMAT color_format_ = COLOR_FORMAT_BGRX32;
  bool rgb565_ = false;
  uint16_t bits_ = 32;
  std::vector<uint8_t> buffer_;
  beamora::base::SharedLibrary reader_;
  GetJpegHeaderFn get_header_ = nullptr;
  LoadJpegFileZFn load_file_ = nullptr;
};
