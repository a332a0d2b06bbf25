/*
 * Keeps the presentation state as one bit word. Split positions 0 to 4 map to position bits
 * through kBits and back again, and event methods rewrite the word.
 */
#include "PresentationState.h"

namespace beamora::sender {
namespace {

constexpr uint32_t kBits[] = {PresentationState::kFullScreen, PresentationState::kSplit1,
                              PresentationState::kSplit2, PresentationState::kSplit3,
                              PresentationState::kSplit4};

}  // namespace

uint32_t PresentationState::PositionBit(int position) {
  return position >= 0 && position <= 4 ? kBits[position] : 0;
}

// The lowest position whose bit is set wins; -1 means no position bit.
int PresentationState::PositionOf(uint32_t word) {
  for (int position = 0; position <= 4; ++position)
    if (word & kBits[position]) return position;
  return -1;
}

void PresentationState::MediaPauseToggled() {
  // Swaps the paused bit for the playing bit, or the other way round.
  if (word_ & kMediaPaused)
    word_ = (word_ & ~kMediaPaused) | kMediaPlaying;
  else
    word_ = (word_ & ~kMediaPlaying) | kMediaPaused;
}

void PresentationState::ClientPresents(uint8_t clientPosition) {
  // 0x80 means full screen (0) and 1 to 4 stay as they are. Any other byte gives -1, for which
  // PositionBit adds no bit.
  const int position = clientPosition == 0x80                       ? 0
                       : clientPosition >= 1 && clientPosition <= 4 ? clientPosition
                                                                    : -1;
  word_ = kStartedHere | PositionBit(position);
}

void PresentationState::MediaStopped(bool mute_bit, bool repeat) {
  // All earlier bits are dropped, so only started-here, stopped, mute and repeat remain.
  word_ = kStartedHere | kMediaStopped;
  if (mute_bit) word_ |= kMute;
  if (repeat) word_ |= kRepeat;
}

}  // namespace beamora::sender
