/*
 * Carries out the sender's playback commands on the client: screen presentation start, stop and
 * pause, media file play, pause and stop, plus mute, repeat, video mode, volume and seek. Most
 * commands first check Unavailable and return kClientBusy, or false, when there is no client or it
 * is busy. After the client call, the shared fields f_ and the window (through host_) are updated
 * from the result. On failure the client's error is shown and the fields record it. On success the
 * refresh and progress timers are started or killed.
 */
#include "PresentationActions.h"

#include <algorithm>

#include "Castlink.h"
#include "QZSClient.h"

namespace beamora::sender {

bool PresentationActions::Unavailable() const { return !client_ || client_->IsBusy(); }

void PresentationActions::ShowLastError() {
  // With no client the host is given error code 0.
  host_.ShowClientError(client_ ? client_->GetErrorCode() : 0);
}

int PresentationActions::StartPresentation(int position, int coding) {
  if (Unavailable()) return kClientBusy;
  // Marks the start as under way before the client call; StartSucceeded or StartFailed below ends
  // it.
  f_.StartBegun(position);
  host_.CloseVideoItem();
  host_.KillTimer(kTimerMediaProgress);
  host_.SetCaptureMode();
  if (coding != 0) client_->SetImageCoding(coding);
  // Full screen (position 0) goes to the client as 0x80, while positions 1 to 4 go as they are:
  // position 3 sends 3.
  const int result = client_->StartPlayImage(position == 0 ? 0x80 : static_cast<uint8_t>(position));
  if (result < 0) {
    ShowLastError();
    f_.StartFailed();
    // If the interface was hidden, a failed start sets the window layered again.
    if (f_.hiddenInterface()) host_.SetLayered(true);
    return result;
  }
  f_.StartSucceeded(position);
  host_.StartTimer(kTimerSignal, 1000);
  host_.StartTimer(kTimerRefresh, 200);
  // The setting is in seconds: 30 gives a 30000 ms timer.
  host_.StartTimer(kTimerAudioRefresh, static_cast<unsigned>(f_.audioRefreshSeconds()) * 1000);
  return result;
}

int PresentationActions::StopPresentation() {
  if (Unavailable()) return kClientBusy;
  const int result = client_->StopPlayImage();
  // After a failed stop the timers and fields stay unchanged, so the presentation still shows as
  // running.
  if (result < 0) return result;
  host_.KillTimer(kTimerAudioRefresh);
  host_.KillTimer(kTimerSignal);
  host_.CloseLoginCodeWindow();
  f_.PresentationStopped();
  return result;
}

int PresentationActions::PauseResumePresentation() {
  if (Unavailable()) return kClientBusy;
  // The paused bit picks the direction. When not paused the presentation is paused; when paused it
  // is resumed by starting play again.
  if (!f_.state().Any(PresentationState::kPaused)) {
    const int result = client_->PausePlayImage();
    if (result < 0) {
      // A failed pause clears the paused bit rather than leaving it as it was.
      f_.MarkPaused(false);
      ShowLastError();
    } else {
      f_.MarkPaused(true);
    }
    return result;
  }
  // Resumes at the split position kept since the last start, encoded as in StartPresentation.
  const int result = client_->StartPlayImage(
      f_.splitPosition() == 0 ? 0x80 : static_cast<uint8_t>(f_.splitPosition()));
  if (result < 0) {
    // The receiver is still paused: say so and let the buttons keep showing it.
    ShowLastError();
    return result;
  }
  f_.Resumed();
  host_.UpdatePlayButtons();
  return result;
}

bool PresentationActions::PlayMediaFile(const std::wstring& path) {
  if (Unavailable()) return false;
  // Any nonzero result counts as a failure here, not only a negative one.
  const int result = f_.mediaIsAudio() ? client_->PlayAudioFileW(path.c_str(), true)
                                       : client_->PlayVideoFileW(path.c_str(), true, false);
  if (result != 0) {
    ShowLastError();
    return false;
  }
  f_.MediaStarted();
  // The progress timer runs only for media with a known length.
  if (f_.duration() > 0) host_.StartTimer(kTimerMediaProgress, 1000);
  return true;
}

int PresentationActions::PauseResumeVideo() {
  if (Unavailable()) return kClientBusy;
  const int result = client_->PauseResumeVideoFile();
  if (result < 0) {
    ShowLastError();
    return result;
  }
  // The timer is restarted only while the client still reports a media file playing, so a pause
  // leaves it off.
  host_.KillTimer(kTimerMediaProgress);
  if (client_->GetStatus() == QZSClient::kStatusMediaFile && f_.duration() > 0)
    host_.StartTimer(kTimerMediaProgress, 1000);
  f_.MediaPauseToggled();
  return result;
}

bool PresentationActions::StopVideo() {
  if (Unavailable()) return false;
  if (client_->StopVideoFile() < 0) {
    ShowLastError();
    return false;
  }
  host_.KillTimer(kTimerMediaProgress);
  // Mute and repeat are read from the client before the fields rebuild the state word from them.
  const bool unmuted = client_->GetMuteState() == 0;
  const bool repeat = client_->GetVideoFileRepeat();
  f_.MediaStopped(unmuted, repeat);
  host_.ApplyVolumePosition();
  f_.Unmuted();
  host_.UpdatePlayButtons();
  host_.RedrawVideoItemBars();
  return true;
}

void PresentationActions::StopMediaItem() {
  f_.MediaItemLeft();
  host_.UpdatePlayButtons();
  // Only when leaving the video item succeeds does the window stop being layered and the item
  // count as closed.
  if (host_.LeaveVideoItem()) {
    host_.SetLayered(false);
    f_.MediaItemClosed();
  }
}

int PresentationActions::ToggleMute() {
  if (Unavailable()) return kClientBusy;
  // Only a mute the receiver took changes the bit the buttons show.
  const int result = client_->MuteUnmuteVolume();
  if (result >= 0) f_.MuteToggled();
  return result;
}

void PresentationActions::ToggleRepeat() {
  // Repeat changes only in the fields and the video item; the client is not called.
  const bool repeat = f_.RepeatToggled();
  host_.UpdatePlayButtons();
  host_.PassRepeatToVideoItem(repeat);
}

void PresentationActions::AskAirProofQuestion() {
  // Ticking the box stores false, both in the field and in the setting, so the question is not
  // asked again.
  if (!f_.airProofQuestion()) return;
  const bool checked = host_.RunAirProofQuestion();
  f_.SetAirProofQuestion(!checked);
  host_.WriteSetting("AirProofQuestion", checked ? "false" : "true");
}

int PresentationActions::ToggleVideoMode() {
  // Unlike the other commands, a missing client does not stop this: the mode still flips and is
  // saved, and 0 is returned.
  if (client_ && client_->IsBusy()) return kClientBusy;
  if (f_.videoMode()) AskAirProofQuestion();
  host_.SetModeCaption(f_.videoMode());
  // A running presentation is stopped and restarted at the same position so that the new
  // pre-buffer time takes effect.
  const bool presenting = client_ && client_->GetStatus() == QZSClient::kStatusPresenting;
  uint8_t position = 0;
  if (presenting) {
    position = client_->GetPlayPosition();
    client_->StopPlayImage();
  }
  // The flag still holds the old mode here: switching into video mode sets 1000 ms, switching out
  // sets 0.
  if (client_) client_->SetPreBufTime(f_.videoMode() ? 0 : 1000);
  int result = 0;
  if (presenting) result = client_->StartPlayImage(position);
  f_.SetVideoMode(!f_.videoMode());
  host_.WriteSetting("SpeedyMode", f_.videoMode() ? "true" : "false");
  return result;
}

int PresentationActions::SetVideoVolume(int position) {
  // The clamped slider position is stored even when the client cannot take it.
  f_.SetVolumePosition(std::clamp(position, 0, kVolumeSteps));
  if (Unavailable()) return kClientBusy;
  const int maximum = client_->GetMaxVolLevel();
  // The renderer's floor and the current level are asked as the receiver expects, not used.
  if (auto* renderer = dynamic_cast<Castlink*>(client_)) renderer->GetMinVolLevel();
  client_->GetVolLevel();
  // The level scales the position by the maximum: half of kVolumeSteps with a maximum of 100 gives
  // 50, with the fraction cut off.
  return client_->SetVolLevel(
      static_cast<int>(f_.volumePosition() * (1.0 / kVolumeSteps) * maximum));
}

int PresentationActions::SeekVideo(int position) {
  // A zero or negative duration is refused before the division below.
  if (f_.duration() <= 0) return kNoMediaDuration;
  if (Unavailable()) return kClientBusy;
  // Bar width over duration is pixels per second: width 400 and duration 200 give 2, so position
  // 100 seeks to 50 seconds.
  const float seconds = static_cast<float>(position / (kTimeBarWidth / f_.duration()));
  return client_->SeekVideoFile(static_cast<int>(seconds));
}

}  // namespace beamora::sender
