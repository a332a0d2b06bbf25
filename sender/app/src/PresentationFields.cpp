/*
 * Holds the sender-side presentation fields (started, busy, progress, split position, media length
 * and kind, repeat, settings) beside a PresentationState word. Each method handles one event and
 * updates both together. A start runs StartBegun and then exactly one of StartSucceeded or
 * StartFailed. The stop, media, login and disconnect events set the state word for the buttons to
 * read.
 */
#include "PresentationFields.h"

namespace beamora::sender {

void PresentationFields::StartBegun(int position) {
  actionBusy_ = true;
  mediaPreparing_ = false;
  started_ = true;
  progress_ = 0;
  state_.StartBegun();
  // Kept from the ask on: a resume and a restart go back where the user asked to be.
  splitPosition_ = position;
}

void PresentationFields::StartSucceeded(int position) {
  // Signal and refresh counting start from zero for each successful start.
  state_.StartSucceeded(position);
  started_ = true;
  refreshCount_ = 0;
  signal_.Reset();
  actionBusy_ = false;
}

void PresentationFields::StartFailed() {
  state_.StartFailed();
  started_ = false;
  actionBusy_ = false;
}

void PresentationFields::PresentationStopped() {
  state_.PresentationStopped();
  signal_.Reset();
  started_ = false;
}

// Unlike PresentationStopped, signal_ is left as it is.
void PresentationFields::RestartFailed() {
  state_.PresentationStopped();
  started_ = false;
}

void PresentationFields::MarkPaused(bool paused) { state_.SetPaused(paused); }

void PresentationFields::Resumed() {
  state_.SetPaused(false);
  // The split position is taken from the state word's position bit; with none set (-1) the kept
  // position stays.
  const int position = PresentationState::PositionOf(state_.word());
  if (position >= 0) splitPosition_ = position;
}

void PresentationFields::PresentationReported(uint8_t clientPosition) {
  refreshCount_ = 0;
  state_.ClientPresents(clientPosition);
}

void PresentationFields::PresentationEnded() {
  // Replaces the whole word, dropping the position, pause and media bits.
  state_.Set(PresentationState::kStartedHere | PresentationState::kConnected);
}

void PresentationFields::MediaChosen(int duration, bool audio) {
  duration_ = duration;
  mediaIsAudio_ = audio;
}

void PresentationFields::MediaStarted() {
  mediaPreparing_ = false;
  started_ = true;
  state_.MediaStarted();
  progressEnabled_ = true;
}

void PresentationFields::MediaPauseToggled() { state_.MediaPauseToggled(); }

void PresentationFields::MediaEnded() {
  progress_ = 0;
  started_ = false;
}

void PresentationFields::MediaStopped(bool unmuted, bool repeat) {
  // Progress and started are cleared before the state word is rebuilt.
  MediaEnded();
  state_.MediaStopped(unmuted, repeat);
}

void PresentationFields::MediaRepeats() {
  state_.ClearMute();
  started_ = true;
}

void PresentationFields::MediaItemLeft() { state_.MediaItemLeft(); }

void PresentationFields::Unmuted() { state_.ClearMute(); }

bool PresentationFields::RepeatToggled() {
  repeat_ = !repeat_;
  state_.SetRepeat(repeat_);
  return repeat_;
}

void PresentationFields::MarkLoggedIn() {
  state_.Set(PresentationState::kStartedHere | PresentationState::kMediaStopped);
}

void PresentationFields::MarkDisconnected() {
  started_ = false;
  // Clears every state bit.
  state_.Set(0);
}

void PresentationFields::TakeSettings(bool videoMode, int audioRefreshSeconds,
                                      int audioRefreshPauseMs) {
  videoMode_ = videoMode;
  audioRefreshSeconds_ = audioRefreshSeconds;
  audioRefreshPauseMs_ = audioRefreshPauseMs;
}

}  // namespace beamora::sender
