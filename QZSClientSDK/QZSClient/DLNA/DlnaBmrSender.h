#pragma once
// The session client that plays local media files on a DLNA media renderer instead of the
// receiver's own player. At login it asks Castlink for a renderer at the receiver's address; once
// Castlink has found one, file playback, progress, duration, stop, pause, seek, volume and mute go
// to the renderer. Until then, and after the DLNA session ended, each of these is the plain
// QZSClient operation.
//
// Threads: the operations run on the owner's thread under the client's API lock; Castlink's
// callbacks (OnStop, OnDisconnect, OnFindingTheDMRByIP, OnDMRAdded) come on Castlink's own threads
// and reach the client's OnStopVideo from there. The three flags are atomics, read by both.

#include <atomic>

#include "Castlink.h"
#include "QZSClient.h"

class DlnaBmrSender : public virtual QZSClient, public Castlink {
 public:
  // mediaType of PlayMediaFileW.
  static constexpr int kMediaVideo = 0;
  static constexpr int kMediaAudio = 1;

  DlnaBmrSender();
  // Stops the receiver's channels calling in and Castlink's threads before any member goes, so no
  // callback reaches a half-gone client. A derived class calls StopCallbacks() and Shutdown()
  // first in its own destructor, for the same reason.
  ~DlnaBmrSender() override;

  // Castlink's callbacks, in its slot order, then two of this client's own.
  int OnDisconnect(int) override;
  int OnStop(int reason) override;
  int OnFindingTheDMRByIP() override;
  void OnDMRAdded(char* host, char* friendlyName) override;
  void SetMediaInfoParas(unsigned int duration, int size, int bitrate) override;
  // The renderer left: the DLNA session ends, the client's own operations take over again.
  virtual void OnDlnaDisconnect();
  // Plays path on the renderer (mediaType kMediaVideo or kMediaAudio); extra is not read.
  // 0, -6528306 without a session, -6528325 file not readable, -6528316 the receiver refused
  // the check, or the code of FindVideoPort, MediaSourceByLocalFile or Play as it came.
  virtual int PlayMediaFileW(const wchar_t* path, int mediaType, bool findPort, bool extra);

  // QZSClient operations routed to the renderer in DLNA mode.
  int GetMaxVolLevel() override;
  int GetVolLevel() override;
  int SetVolLevel(int level) override;
  int MuteUnmuteVolume() override;
  int GetMuteState() override;
  // Never transcodes in the client's own mode either.
  int PlayVideoFileW(const wchar_t* path, bool findPort, bool transcode) override;
  int PlayAudioFileW(const wchar_t* path, bool findPort) override;
  bool IsGetMediaProgress() override;
  int GetMediaProgress() override;
  int GetMediaDuration() override;
  int StopVideoFile() override;
  int PauseResumeVideoFile() override;
  int SeekVideoFile(int seconds) override;
  // 3 (4 when paused) while the renderer plays a file of ours, else the client's status.
  int GetStatus() override;
  // The receiver's connection is gone: the DLNA session ends with it.
  void OnConnectClose() override;
  // Opens the DLNA session for ip, then logs in as QZSClient does.
  int LoginImpl(bool supervisor, uint32_t ip, const char* user, const char* code) override;

  // Whether operations go to the renderer (set once Castlink found it, until the session ends).
  bool IsDlnaMode() const { return rendererFound_.load(); }

 private:
  // Runs one Castlink call with the client's busy flag set.
  template <typename Call>
  int WhileBusy(Call call);
  // Stores value as the client's result code and returns it.
  int Record(int value, int line);
  // Tells the client's OnStopVideo that the renderer stopped, with reason as the first status
  // byte and no address: the receiver never played it, so there is nothing to repeat there.
  void RaiseStopVideo(uint8_t reason);

  std::atomic<bool> mediaActive_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> rendererFound_{false};
};
