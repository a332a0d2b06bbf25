#pragma once
// The session client the application's windows own. It joins the remote-input variant and the
// DLNA variant over one QZSClient, passes the client's events by name to the window that owns
// it, and projects the PC's sound to the receiver through the Soundbeam library while the
// desktop is presented full screen.
//
// Owners: the main window ("CKVinMainDlg", through MainDlgEventSink) or a popup dialog
// ("CKVCommonDlg", through CommonDlgEventSink), set right after construction. An event reaches
// the owner only when the class name names the kind of sink that was given; the owner outlives
// the client (it deletes it).
//
// Audio mode (1 = project sound): 1 from the start on Windows Vista, 7 and 8; elsewhere decided
// at each start, by the main window's audio-route flags or a virtual audio cable among the
// playback devices. Sound is projected only when the receiver has capability bit 0x20.
//
// Threads: events arrive on the command channel's dispatcher thread (the DLNA ones on
// Castlink's threads) and the owner's sink is called there; start, stop and pause come from the
// owner's thread. The destructor stops the channels' calls, Castlink's threads, the lock-keys
// timer and Soundbeam before anything of the client goes.

#include <atomic>
#include <shared_mutex>
#include <string>

#include "CmdClient.h"
#include "CommonDlgEventSink.h"
#include "DlnaBmrSender.h"
#include "KvRdpProvider.h"
#include "MainDlgEventSink.h"
#include "ReceiverSelection.h"
#include "beamora/base/SharedLibrary.h"

class CKVQZSClientEx : public KvRdpProvider, public DlnaBmrSender {
 public:
  // The Soundbeam library's entry points.
  using StartSoundbeamFn = int(const char* receiverIp, int port, int sampleRate, int channels,
                               int bitsPerSample, int packetBytes);
  using StopSoundbeamFn = void();
  using SetVideoStartTimeFn = void(int startTick);

  static constexpr int kSoundbeamPort = 1688;
  static constexpr int kSoundbeamRate = 44100;
  static constexpr int kSoundbeamChannels = 2;
  static constexpr int kSoundbeamBits = 16;
  // Bytes of sound per packet: 2752 stereo 16-bit frames, about 62 ms.
  static constexpr int kSoundbeamPacketBytes = 11008;

  CKVQZSClientEx();
  ~CKVQZSClientEx() override;

  void SetEventSink(MainDlgEventSink* owner, const wchar_t* className);
  void SetEventSink(CommonDlgEventSink* owner, const wchar_t* className);
  // False when a module is held already or Soundbeam cannot be loaded.
  bool BindSoundbeam();
  bool SoundbeamBound() const { return startSoundbeam_ != nullptr; }

  // Written by the owner before it connects; the client reads the address.
  ReceiverSelection& Selection() { return selection_; }
  int AudioMode() const { return audioMode_.load(); }

  int StartPlayImage(uint8_t position) override;
  int StopPlayImage() override;
  int PausePlayImage() override;

  void OnStartPlayImage(uint8_t position) override;
  void OnStopPlayImage(uint8_t position) override;
  void OnChangeValue(const uint8_t* key, const uint8_t* value) override;
  void OnDeviceNotice(uint8_t notice) override;
  void OnStopVideo(const std::string& url, const StopStatus& status) override;
  void OnConnectClose() override;
  void OnSendIBError() override;
  // Castlink's and the DLNA variant's events: passed to the main window only. Finding the
  // renderer also switches the client to it; a DLNA disconnect is only passed on (the DLNA
  // flags stay).
  int OnFindingTheDMRByIP() override;
  void OnDMRAdded(char* host, char* friendlyName) override;
  void OnDlnaDisconnect() override;

 protected:
  // The sound projection's start step: -1 without Soundbeam, -2 when the receiver or the audio
  // mode rules it out, else Soundbeam's answer.
  int StartSoundbeamStep();
  void StopSoundbeam();

 private:
  // Passes an event to the owner by name (the main window's sink, or the dialog's handler).
  void PassEvent(const wchar_t* name);
  // To the main window only.
  void PassToMainWindow(const wchar_t* name);

  std::atomic<int> audioMode_{0};
  ReceiverSelection selection_;
  std::shared_mutex ownerMutex_;  // held (shared) while an owner's sink runs
  std::wstring ownerClass_;
  MainDlgEventSink* mainOwner_ = nullptr;
  CommonDlgEventSink* dialogOwner_ = nullptr;
  beamora::base::SharedLibrary soundbeam_;
  StartSoundbeamFn* startSoundbeam_ = nullptr;
  StopSoundbeamFn* stopSoundbeam_ = nullptr;
  SetVideoStartTimeFn* setVideoStartTime_ = nullptr;
};
