#pragma once
// The facade's image channel: a lost image connection is reconnected once per 30 s window
// without the application noticing; a second loss inside the window, or a failed reconnect,
// stops the presentation and reports it through the owning client's OnSendIBError.
//
// The owner is held as a pointer the owner detaches in its destructor (see CmdClientAdaptor).

#include <cstdint>
#include <shared_mutex>

#include "IBClient.h"

class QZSClient;

class IBClientAdaptor : public IBClient {
 public:
  // The one reconnect a window allows.
  static constexpr uint32_t kReconnectWindowMs = 30000;
  static constexpr size_t kSenderIdSize = 32;

  explicit IBClientAdaptor(QZSClient* owner) : owner_(owner) {}
  ~IBClientAdaptor() override;

  void Detach();
  // Whether the calling thread is inside a call of this adaptor into its owner.
  bool CallingOwnerOnThisThread() const;

  // Writes the 32-byte "SenderId" record (the id's bytes as stored, then zeros) under the
  // channel's send lock, so it never lands inside a block being written. The send's result.
  int SendSenderId(const uint8_t (&id)[4]);

 protected:
  void OnConnectClose() override;

 private:
  std::shared_mutex ownerMutex_;
  QZSClient* owner_;  // guarded by ownerMutex_; null once detached
  // Close-notice thread only. A client that never reconnected may reconnect at once, whatever
  // the tick count reads (it starts near 0 on a fresh clock).
  bool reconnected_ = false;
  uint32_t lastReconnect_ = 0;
};
