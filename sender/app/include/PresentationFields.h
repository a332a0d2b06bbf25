#pragma once
// The presentation's record: the state word and what goes with it (the split position, the media
// file's time bar and volume, the modes the settings chose, the signal watch). It changes only
// through the operations below, each named for what happened; the play controls hold it, the
// actions, the client's events and the connection steps tell it what happened, and the drawing
// and the menu read it. GUI thread.

#include <cstdint>

#include "PresentationState.h"
#include "SignalWatch.h"

namespace beamora::sender {

// The video item's volume bar runs from 0 to this many pixels; its time bar over 180.
inline constexpr int kVolumeSteps = 32;
inline constexpr double kTimeBarWidth = 180.0;

struct PresentationFieldsTestApi;

class PresentationFields {
 public:
  // --- Reading ---
  const PresentationState& state() const { return state_; }
  int splitPosition() const { return splitPosition_; }  // 0 full screen, 1 to 4
  // A presentation or media file was started here.
  bool started() const { return started_; }
  bool mediaPreparing() const { return mediaPreparing_; }
  // The receiver reported the media prebuffered: the time bar follows its progress.
  bool progressEnabled() const { return progressEnabled_; }
  float progress() const { return progress_; }    // the time bar, 0 to kTimeBarWidth
  int duration() const { return duration_; }      // seconds of the media file; below 1: unknown
  int volumePosition() const { return volume_; }  // 0 to kVolumeSteps
  bool mediaIsAudio() const { return mediaIsAudio_; }
  bool videoMode() const { return videoMode_; }
  bool repeat() const { return repeat_; }  // the media repeat setting
  bool airProofQuestion() const { return airProofQuestion_; }
  bool hiddenInterface() const { return hiddenInterface_; }  // the panel is hidden while presenting
  // A presentation start (or a dialog that restarts it) runs: the menu stays shut meanwhile.
  bool actionBusy() const { return actionBusy_; }
  // The audio refresh: a pause of audioRefreshPauseMs every audioRefreshSeconds; 0 turns it off.
  int audioRefreshSeconds() const { return audioRefreshSeconds_; }
  int audioRefreshPauseMs() const { return audioRefreshPauseMs_; }
  int refreshCount() const { return refreshCount_; }  // screen refreshes asked since the start

  // --- The presentation ---
  // A start at position (0 full screen, 1 to 4) is asked of the client: the menu shut, the time
  // bar and the state word begin afresh.
  void StartBegun(int position);
  // The receiver presents at position: refreshes counted and the signal watched afresh.
  void StartSucceeded(int position);
  // The receiver refused the start: connected, nothing presented.
  void StartFailed();
  // Stopped here (also the presentation view reset under a presentation that ended): connected,
  // no position, no pause, the signal watch afresh.
  void PresentationStopped();
  // The restart after a capture change was refused: as stopped, the signal watch going on.
  void RestartFailed();
  void MarkPaused(bool paused);
  // The receiver presents again: the split position follows the state word's position.
  void Resumed();
  // The client reports a presentation at clientPosition (0x80 full screen, 1 to 4; any other
  // value: no position): refreshes counted afresh.
  void PresentationReported(uint8_t clientPosition);
  // The client ended the presentation, or its picture channel failed: connected, started here.
  void PresentationEnded();

  // --- The media file ---
  // The open-file dialog chose a file with these facts.
  void MediaChosen(int duration, bool audio);
  void MediaStarted();
  void MediaPauseToggled();
  // The media file ended: the time bar at its start, nothing started.
  void MediaEnded();
  // The media file ended and the receiver stopped: unmuted and repeat are the receiver's.
  void MediaStopped(bool unmuted, bool repeat);
  // The repeat setting starts the file again at its end.
  void MediaRepeats();
  // The video item was left: connected, started here.
  void MediaItemLeft();
  // The video item closed with nothing started any more.
  void MediaItemClosed() { started_ = false; }
  // The receiver's first notice of the file: the time bar follows its progress from now on.
  void MediaPrebuffered() { progressEnabled_ = true; }
  void MoveTimeBar(float position) { progress_ = position; }
  void SetVolumePosition(int position) { volume_ = position; }
  // The receiver took a mute or unmute.
  void MuteToggled() { state_.ToggleMute(); }
  // A volume reached the receiver: its sound is on.
  void Unmuted();
  // The repeat setting turned over; the new setting.
  bool RepeatToggled();

  // --- The connection ---
  // Connected with the receiver busy elsewhere: nothing presented.
  void MarkConnected() { state_.Set(PresentationState::kConnected); }
  // Logged in: started here, the media stopped (nothing plays yet).
  void MarkLoggedIn();
  // Back to the search view: not connected.
  void MarkDisconnected();

  // --- Settings and the menu ---
  // The settings the start-up search takes: the video mode and the audio refresh.
  void TakeSettings(bool videoMode, int audioRefreshSeconds, int audioRefreshPauseMs);
  void SetVideoMode(bool on) { videoMode_ = on; }
  void SetAirProofQuestion(bool ask) { airProofQuestion_ = ask; }
  void SetInterfaceHidden(bool hidden) { hiddenInterface_ = hidden; }
  void ActionStarted() { actionBusy_ = true; }
  void ActionEnded() { actionBusy_ = false; }

  // --- The timers ---
  void CountRefresh() { ++refreshCount_; }
  // One signal quality reading; what the window shows for it.
  SignalWatch::Action FeedSignal(int quality) { return signal_.Feed(quality); }
  // The link is gone or the presentation stops: the watch starts afresh.
  void ResetSignalWatch() { signal_.Reset(); }

 private:
  friend struct PresentationFieldsTestApi;

  PresentationState state_;
  int splitPosition_ = 0;
  bool started_ = false;
  bool mediaPreparing_ = false;
  bool progressEnabled_ = false;
  float progress_ = 0;
  int duration_ = 0;
  int volume_ = kVolumeSteps;
  bool mediaIsAudio_ = false;
  bool videoMode_ = false;
  bool repeat_ = false;
  bool airProofQuestion_ = true;
  bool hiddenInterface_ = false;
  bool actionBusy_ = false;
  int audioRefreshSeconds_ = 360;
  int audioRefreshPauseMs_ = 500;
  int refreshCount_ = 0;
  SignalWatch signal_;  // starts afresh with each start and stop
};

}  // namespace beamora::sender
