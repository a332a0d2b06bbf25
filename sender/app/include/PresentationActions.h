#pragma once
// Starting, pausing and stopping the screen presentation and a media file through the client,
// with the presentation's record told what happened. What the actions need of the main window
// (timers, messages, the play buttons, the video item, settings) is the host's. A client that is
// busy with another step would drop the command and answer 0, which reads as success: every action
// asks IsBusy first and then changes nothing. GUI thread.

#include <string>

#include "MainWindowTimers.h"
#include "PresentationFields.h"

class QZSClient;

namespace beamora::sender {

// What an action returns when the client was busy and nothing was sent.
inline constexpr int kClientBusy = -100;
// What a seek returns when the file's duration is unknown and nothing was sent.
inline constexpr int kNoMediaDuration = -101;
class PresentationHost {
 public:
  virtual ~PresentationHost() = default;
  virtual void ShowClientError(int code) = 0;
  virtual void StartTimer(unsigned id, unsigned ms) = 0;
  virtual void KillTimer(unsigned id) = 0;
  virtual void UpdatePlayButtons() = 0;
  virtual void CloseLoginCodeWindow() = 0;
  // Closes the video item when one is open (a start of the presentation).
  virtual void CloseVideoItem() = 0;
  // Asks the video item to close; false when it stays.
  virtual bool LeaveVideoItem() = 0;
  virtual void SetCaptureMode() = 0;
  // The hidden-interface window's layered style on or off.
  virtual void SetLayered(bool layered) = 0;
  // Sends the volume bar's position (the state word's mute bit in force) and keeps it.
  virtual void ApplyVolumePosition() = 0;
  virtual void RedrawVideoItemBars() = 0;
  virtual void PassRepeatToVideoItem(bool repeat) = 0;
  // The warning before leaving video mode; true when the user ticked "do not ask again".
  virtual bool RunAirProofQuestion() = 0;
  virtual void SetModeCaption(bool video) = 0;
  virtual void WriteSetting(const std::string& name, const std::string& value) = 0;
};

class PresentationActions {
 public:
  // client may be null: then nothing is sent.
  PresentationActions(QZSClient* client, PresentationHost& host, PresentationFields& fields)
      : client_(client), host_(host), f_(fields) {}

  // Position 0 is full screen (asked of the client as 0x80), 1 to 4 the split positions. The
  // client's result; a failure falls back to connected and idle. A coding other than 0 is asked
  // of the client in place of the one the capture settings choose.
  int StartPresentation(int position, int coding = 0);
  int StopPresentation();
  int PauseResumePresentation();
  bool PlayMediaFile(const std::wstring& path);
  int PauseResumeVideo();
  bool StopVideo();
  void StopMediaItem();
  int ToggleMute();
  void ToggleRepeat();
  int ToggleVideoMode();
  void AskAirProofQuestion();
  // The volume bar released at position (pixels from its left edge, kept within 0..32): the
  // receiver's volume at the same share of its maximum. The client's result.
  int SetVideoVolume(int position);
  // The time bar released at position (pixels of 180): a seek to the same share of the file.
  // Without a known duration nothing is sent.
  int SeekVideo(int position);

 private:
  // True (with nothing sent) when there is no client or it is busy.
  bool Unavailable() const;
  void ShowLastError();

  QZSClient* client_;
  PresentationHost& host_;
  PresentationFields& f_;
};

}  // namespace beamora::sender
