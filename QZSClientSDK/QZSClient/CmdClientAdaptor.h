#pragma once
// The facade's command channel: the receiver's events and a lost connection become calls of the
// owning QZSClient's operations and callbacks (virtual, so the application's overrides get them).
//
// The owner is held as a pointer the owner detaches in its destructor: Detach waits for a call in
// flight and later events reach nothing, so no thread of the channel calls into a client that is
// being destroyed.

#include <boost/thread/thread.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "CmdClient.h"

class QZSClient;

class CmdClientAdaptor : public CmdClient {
 public:
  explicit CmdClientAdaptor(QZSClient* owner) : owner_(owner) {}
  ~CmdClientAdaptor() override;

  // Later events and close notices reach no client. Waits for a call into the owner in flight.
  void Detach();
  // Whether the calling thread is inside a call of this adaptor into its owner.
  bool CallingOwnerOnThisThread() const;

  // The receiver starts or stops the presentation itself; both run under the client's API lock.
  int OnStartPlayImage(uint8_t position) override;
  int OnStopPlayImage(uint8_t position) override;
  int OnChangeValue(const uint8_t* key, const uint8_t* value) override;
  int OnDeviceNotice(uint8_t notice) override;
  int OnRefreshScreen() override;
  int OnRelayCommand(const Bytes& payload) override;
  int OnKeyboardCommand(const Bytes& payload) override;
  int OnMouseCommand(const Bytes& payload) override;
  int OnTouchEvent(uint8_t id, uint16_t x, uint16_t y, uint8_t state) override;
  int OnStringInput(const Bytes& payload) override;
  int OnForwardMessage(uint32_t id, uint32_t size, const uint8_t* body, Bytes& reply) override;
  int OnSidebar(uint8_t sidebar) override;
  // Base handling, then: with repeat on, a natural end (first status byte 0) and the address
  // the owner serves, the event is answered [prefix][0xA3][0x02] instead of the usual
  // acknowledgement; then the owner's OnStopVideo callback with the event's url and status bytes.
  int OnStopVideo(uint8_t kind, const std::string& url, const Tail& tail) override;
  // Starts the re-sync of a long pre-buffered presentation when it is due; the re-sync itself
  // runs on a one-shot worker, so the keep-alive never waits behind it.
  void OnAliveTick() override;

  // A pre-buffered presentation is paused (or stopped) and started again after this long.
  static constexpr uint32_t kResyncAfterMs = 10800000;

 protected:
  void OnConnectClose() override;
  // Remote input never ends a session (CmdClientAdaptorInput.cpp): keyboard, mouse, touch and
  // string input are dropped past the event-queue cap, and pointer moves queued behind a busy
  // dispatcher (one waiting on the client's API lock) are merged.
  bool IsDroppableEvent(uint8_t code) const override;
  bool CoalesceEvent(uint8_t queuedCode, Bytes& queuedPayload, uint8_t code,
                     const Bytes& payload) const override;

 private:
  // The worker's body: gives up when the API lock or the request lock is taken.
  void Resync();
  void JoinResync();

  std::mutex resyncMutex_;
  std::unique_ptr<boost::thread> resyncThread_;  // guarded by resyncMutex_
  bool resyncRunning_ = false;                   // guarded by resyncMutex_
  std::shared_mutex ownerMutex_;
  QZSClient* owner_;  // guarded by ownerMutex_; null once detached
};
