#pragma once
// The main window's presentation state word: what the receiver shows and who started it. The
// play buttons take their looks from it and the actions keep it in step with the client. 0 means
// not connected (the search view). Pure; GUI thread.

#include <cstdint>

namespace beamora::sender {

class PresentationState {
 public:
  static constexpr uint32_t kStartedHere = 0x80000000;  // this sender started something
  static constexpr uint32_t kConnected = 0x800000;      // connected and ready
  static constexpr uint32_t kFullScreen = 0x40000;
  static constexpr uint32_t kSplit1 = 0x400000;
  static constexpr uint32_t kSplit2 = 0x200000;
  static constexpr uint32_t kSplit3 = 0x100000;
  static constexpr uint32_t kSplit4 = 0x80000;
  static constexpr uint32_t kPositionBits = 0x7C0000;
  static constexpr uint32_t kPaused = 0x20000;
  // A started or paused presentation, whatever its position.
  static constexpr uint32_t kPresentationBits = kPositionBits | kPaused;
  static constexpr uint32_t kMediaStopped = 0x10000;
  static constexpr uint32_t kRepeat = 0x8000;
  static constexpr uint32_t kMute = 0x4000;
  static constexpr uint32_t kMediaPaused = 0x2000;
  static constexpr uint32_t kMediaPlaying = 0x1000;

  PresentationState() = default;
  explicit PresentationState(uint32_t word) : word_(word) {}

  uint32_t word() const { return word_; }
  void Set(uint32_t word) { word_ = word; }
  bool Any(uint32_t bits) const { return (word_ & bits) != 0; }

  // The bit of a presentation position (0 full screen, 1 to 4 the split positions); 0 for others.
  static uint32_t PositionBit(int position);
  // The position the word's position bit names; -1 when it has none.
  static int PositionOf(uint32_t word);

  // A start begins from "started here" alone; it ends connected with the position's bit, or
  // connected without any position when it failed.
  void StartBegun() { word_ = kStartedHere; }
  void StartSucceeded(int position) { word_ |= kConnected | PositionBit(position); }
  void StartFailed() { word_ = (word_ & ~kPositionBits) | kConnected; }
  // The presentation stopped: position and pause gone, connected.
  void PresentationStopped() { word_ = (word_ & ~(kPositionBits | kPaused)) | kConnected; }
  void SetPaused(bool paused) { word_ = paused ? word_ | kPaused : word_ & ~kPaused; }
  void MediaStarted() { word_ = kStartedHere | kMediaPlaying; }
  // Playing and paused swap places.
  void MediaPauseToggled();
  // mute_bit: the receiver is not muted (the volume bar reads it while it is applied).
  void MediaStopped(bool mute_bit, bool repeat);
  void MediaItemLeft() { word_ = kStartedHere | kConnected; }
  // The client presents at its position (0x80 full screen, 1 to 4; any other value names no
  // position), started here.
  void ClientPresents(uint8_t clientPosition);
  void ToggleMute() { word_ ^= kMute; }
  void ClearMute() { word_ &= ~kMute; }
  void SetRepeat(bool on) { word_ = on ? word_ | kRepeat : word_ & ~kRepeat; }

 private:
  uint32_t word_ = 0;
};

}  // namespace beamora::sender
