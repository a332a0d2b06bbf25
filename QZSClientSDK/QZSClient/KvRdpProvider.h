#pragma once
// The client variant that carries out the receiver's remote control on this PC while the
// desktop is presented: keys, mouse buttons and wheel, absolute pointer positions, typed text
// (through RemoteInput) and touch contacts (through the touch-injection library), and that
// reports NumLock, CapsLock and ScrollLock to the receiver.
//
// Input is carried out only while this client presents (GetStatus() == kStatusPresenting);
// records arriving at any other time are dropped. Lock-key reports go on the command channel of
// the client that logged in last (the published channel); every 200 ms while a full-screen
// presentation runs on a receiver of protocol 285 or later, changed states are reported. The
// timer runs on the process's TimerService, so it does not depend on the starting thread's
// message loop and may be stopped from any thread.
//
// Threads: input callbacks on the command channel's dispatcher thread; Start/Stop/Pause on the
// owner's thread; the lock-keys timer on the timer service's thread. The destructor stops the
// channels' calls and the timer before anything of this part goes.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "QZSClient.h"
#include "RemoteInput.h"
#include "beamora/base/SharedLibrary.h"

class KvRdpProvider : public virtual QZSClient {
 public:
  // The touch-injection library's entry points.
  using StartKVTouchInjectFn = void(int screenNumber);
  using StopKVTouchInjectFn = void();
  using KVSetFingerInfoFn = int(unsigned char id, unsigned short x, unsigned short y,
                                unsigned char state);
  using KVShowSlideBarFn = void(unsigned char show);

  static constexpr uint32_t kLockKeysPeriodMs = 200;
  // How long after the last pointer position a viewport change moves the cursor again.
  static constexpr uint32_t kViewportRepositionMs = 1500;

  KvRdpProvider();
  ~KvRdpProvider() override;

  virtual void SetViewport(int x, int y, int width, int height);

  int Login(uint32_t ip, const char* user, const char* code) override;
  int StartPlayImage(uint8_t position) override;
  int StopPlayImage() override;
  int PausePlayImage() override;
  void Logout() override;

  void OnKeyboardCommand(const std::vector<uint8_t>& payload) override;
  void OnMouseCommand(const std::vector<uint8_t>& payload) override;
  void OnPointerPosition(uint16_t x, uint16_t y) override;
  void OnTouchEvent(uint8_t id, uint16_t x, uint16_t y, uint8_t state) override;
  void OnSidebar(uint8_t sidebar) override;
  void OnStringInput(const std::vector<uint8_t>& payload) override;

  bool LockKeysTimerRunning() const { return lockTimer_.load() != 0; }
  bool TouchLibraryLoaded() const { return touchLibrary_.IsLoaded(); }

 protected:
  // Sends all three lock-key states on the published channel.
  void SyncLockKeys();
  // The timer's step: sends the states that changed.
  void ReportLockKeys();
  void KillLockKeysTimer();
  // The touch library's stop entry point, when bound (for the application client's stop).
  void StopTouchInjection();

 private:
  bool Presenting() { return GetStatus() == kStatusPresenting; }
  void SendLockRecords(const std::vector<RemoteInput::LockRecord>& records);
  void Publish(bool on);

  std::atomic<uint32_t> lockTimer_{0};
  std::mutex lockTimerMutex_;  // serialises starting and killing the timer
  beamora::base::SharedLibrary touchLibrary_;
  StartKVTouchInjectFn* startTouch_ = nullptr;
  StopKVTouchInjectFn* stopTouch_ = nullptr;
  KVSetFingerInfoFn* setFinger_ = nullptr;
  KVShowSlideBarFn* showSlideBar_ = nullptr;
  std::atomic<uint16_t> lastX_{0}, lastY_{0};
  std::atomic<uint32_t> lastPointerTick_{0};
  std::atomic<bool> hadPointer_{false};
  RemoteInput input_;
};
