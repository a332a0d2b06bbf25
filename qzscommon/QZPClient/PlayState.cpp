/*
 * Each check reads the atomic state once, and each event transition applies only from the states
 * it concerns, so an event changes only its own kind of play.
 */
#include "PlayState.h"

bool PlayState::ImageActive() const {
  const int s = state_;
  return s == kImagePlaying || s == kImagePaused;
}

bool PlayState::MediaActive() const {
  const int s = state_;
  return s == kMediaPlaying || s == kMediaPaused;
}

void PlayState::ImageStopped() {
  if (ImageActive()) state_ = kIdle;
}

void PlayState::ImagePaused() {
  if (state_ == kImagePlaying) state_ = kImagePaused;
}

void PlayState::MediaEnded() {
  if (MediaActive()) state_ = kIdle;
}
