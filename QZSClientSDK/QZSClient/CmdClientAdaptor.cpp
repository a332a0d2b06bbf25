/*
 * Bridges the command channel to its owning QZSClient. Each receiver event runs the CmdClient
 * handling and then, while an owner is attached, the owner's matching operation or callback,
 * inside an OwnerLock on ownerMutex_. A long pre-buffered presentation is restarted by a one-shot
 * boost worker that OnAliveTick launches and Resync runs; resyncMutex_ guards the worker handle
 * and its running flag. The destructor detaches first, then joins the worker, then stops the
 * client threads, so after detaching no event or worker reaches the owner.
 */
#include "CmdClientAdaptor.h"

#include <mutex>

#include "LogPrint.h"
#include "OwnerLock.h"
#include "QZSClient.h"
#include "beamora/base/TickClock.h"

namespace {

// [prefix][0xA3][0x02]: the receiver is told that a repeat follows.
constexpr uint8_t kStopVideoAck = 0xA3;
constexpr uint8_t kRepeatFollows = 0x02;
// An AckCommand result below this size counts as a failed send and is reported through OnAckError.
constexpr int kStopVideoAckSize = 10;  // prefix (8), code, byte

}  // namespace

CmdClientAdaptor::~CmdClientAdaptor() {
  Detach();
  JoinResync();
  StopClientThreads();
}

// Code reached through an owner call can use this to tell it is inside one, for instance before
// calling Detach, which waits for calls in flight.
bool CmdClientAdaptor::CallingOwnerOnThisThread() const {
  return OwnerLock::HeldByThisThread(ownerMutex_);
}

void CmdClientAdaptor::Detach() {
  std::unique_lock lock(ownerMutex_);
  owner_ = nullptr;
}

// The handle is moved out under resyncMutex_ and joined outside it, because Resync takes that
// mutex at its end and would block against a join held under it. The worker itself cannot join
// itself, so from its own thread the handle is only dropped.
void CmdClientAdaptor::JoinResync() {
  std::unique_ptr<boost::thread> worker;
  {
    std::lock_guard lock(resyncMutex_);
    worker = std::move(resyncThread_);
  }
  if (worker && worker->get_id() != boost::this_thread::get_id()) worker->join();
}

// The checks run under OwnerLock, which is released before the worker starts. Example: preBufTime_
// nonzero, play position with bit 0x80 set (or IsProtocolAtLeast293 true), started 10800001 ms
// ago, presenting and not busy launches a worker.
void CmdClientAdaptor::OnAliveTick() {
  {
    OwnerLock ownerLock(ownerMutex_);
    if (owner_ == nullptr) return;
    QZSClient& client = *owner_;
    if (client.preBufTime_ == 0) return;
    if ((client.GetPlayPosition() & 0x80) == 0 && !IsProtocolAtLeast293()) return;
    const uint32_t running =
        beamora::base::TickDiff(beamora::base::GetTickCount(), client.playStartMs_);
    if (running <= kResyncAfterMs) return;
    if (client.GetStatus() != QZSClient::kStatusPresenting || client.IsBusy()) return;
  }
  // resyncRunning_ stays set until Resync clears it, so ticks during a re-sync launch nothing. A
  // previous worker that has already finished is joined and replaced.
  std::lock_guard lock(resyncMutex_);
  if (resyncRunning_) return;
  if (resyncThread_) {
    resyncThread_->join();  // finished: resyncRunning_ is clear
    resyncThread_.reset();
  }
  resyncRunning_ = true;
  resyncThread_ = std::make_unique<boost::thread>([this] { Resync(); });
}

// Both locks are only tried. While a user call or a request holds either one, this re-sync is
// skipped, and a later due tick may try again. resync_ is set only around the pause (or stop) and
// the restart.
void CmdClientAdaptor::Resync() {
  {
    OwnerLock ownerLock(ownerMutex_);
    if (owner_ != nullptr) {
      QZSClient& client = *owner_;
      std::unique_lock api(client.apiLock_, std::try_to_lock);
      std::unique_lock requests(requestLock(), std::try_to_lock);
      if (api.owns_lock() && requests.owns_lock()) {
        KV_LOG(LogLevel::kNotice, "Auto pause and play for re-sync");
        client.resync_ = true;
        // With pause support the presentation is paused, otherwise fully stopped, before it is
        // started again at the current play position.
        if (SupportsResyncPause()) {
          client.PausePlayImage();
        } else {
          client.StopPlayImage();
        }
        client.StartPlayImage(client.GetPlayPosition());
        client.resync_ = false;
      }
    }
  }
  // Cleared even when nothing ran, so OnAliveTick can launch the next worker.
  std::lock_guard lock(resyncMutex_);
  resyncRunning_ = false;
}

// Under the client's API lock: the base handling, then the client's StartPlayImage with
// deviceStart_ true only around it, then the client's callback. Returns the position, not the
// base's result.
int CmdClientAdaptor::OnStartPlayImage(uint8_t position) {
  OwnerLock ownerLock(ownerMutex_);
  if (owner_ == nullptr) return CmdClient::OnStartPlayImage(position);
  QZSClient& client = *owner_;
  {
    boost::recursive_mutex::scoped_lock lock(client.apiLock_);
    client.deviceStart_ = true;
    CmdClient::OnStartPlayImage(position);
    client.StartPlayImage(position);
    client.deviceStart_ = false;
    client.OnStartPlayImage(position);
  }
  return position;
}

// Same order as start, without a flag. Returns 1 once an owner has handled it.
int CmdClientAdaptor::OnStopPlayImage(uint8_t position) {
  OwnerLock ownerLock(ownerMutex_);
  if (owner_ == nullptr) return CmdClient::OnStopPlayImage(position);
  QZSClient& client = *owner_;
  {
    boost::recursive_mutex::scoped_lock lock(client.apiLock_);
    CmdClient::OnStopPlayImage(position);
    client.StopPlayImage();
    client.OnStopPlayImage(position);
  }
  return 1;
}

// These forwarders run the base first and return its result, whatever the owner does.
int CmdClientAdaptor::OnChangeValue(const uint8_t* key, const uint8_t* value) {
  const int r = CmdClient::OnChangeValue(key, value);
  OwnerLock lock(ownerMutex_);
  if (owner_ != nullptr) owner_->OnChangeValue(key, value);
  return r;
}

int CmdClientAdaptor::OnDeviceNotice(uint8_t notice) {
  const int r = CmdClient::OnDeviceNotice(notice);
  OwnerLock lock(ownerMutex_);
  if (owner_ != nullptr) owner_->OnDeviceNotice(notice);
  return r;
}

int CmdClientAdaptor::OnRefreshScreen() {
  const int r = CmdClient::OnRefreshScreen();
  OwnerLock lock(ownerMutex_);
  if (owner_ != nullptr) owner_->RefreshScreenImage();
  return r;
}

// The input forwarders return -1 whether or not an owner is attached.
int CmdClientAdaptor::OnRelayCommand(const Bytes& payload) {
  KV_LOG(LogLevel::kInfo, "OnRelayCommand");
  OwnerLock lock(ownerMutex_);
  if (owner_ != nullptr) owner_->OnRelayCommand(payload);
  return -1;
}

int CmdClientAdaptor::OnKeyboardCommand(const Bytes& payload) {
  KV_LOG(LogLevel::kInfo, "OnKeyboardCommand");
  OwnerLock lock(ownerMutex_);
  if (owner_ != nullptr) owner_->OnKeyboardCommand(payload);
  return -1;
}

int CmdClientAdaptor::OnMouseCommand(const Bytes& payload) {
  KV_LOG(LogLevel::kInfo, "OnMouseCommand");
  OwnerLock lock(ownerMutex_);
  if (owner_ != nullptr) owner_->OnMouseCommand(payload);
  return -1;
}

int CmdClientAdaptor::OnTouchEvent(uint8_t id, uint16_t x, uint16_t y, uint8_t state) {
  KV_LOG(LogLevel::kInfo, "OnTouchEvent id:%d x:%d y:%d state:0x%02X", id, x, y, state);
  OwnerLock lock(ownerMutex_);
  if (owner_ != nullptr) owner_->OnTouchEvent(id, x, y, state);
  return -1;
}

int CmdClientAdaptor::OnStringInput(const Bytes& payload) {
  KV_LOG(LogLevel::kInfo, "OnStringInput");
  OwnerLock lock(ownerMutex_);
  if (owner_ != nullptr) owner_->OnStringInput(payload);
  return -1;
}

// The owner may fill reply. The lock is released before logging, and 0 is returned even with no
// owner.
int CmdClientAdaptor::OnForwardMessage(uint32_t id, uint32_t size, const uint8_t* body,
                                       Bytes& reply) {
  {
    OwnerLock lock(ownerMutex_);
    if (owner_ != nullptr) owner_->OnForwardMessage(id, size, body, reply);
  }
  KV_LOG(LogLevel::kInfo, "OnForwardMessage id:%d size:%d reply:%d", static_cast<int>(id),
         static_cast<int>(size), static_cast<int>(reply.size()));
  return 0;
}

int CmdClientAdaptor::OnSidebar(uint8_t sidebar) {
  KV_LOG(LogLevel::kInfo, "OnSidebar 0x%02X", sidebar);
  OwnerLock lock(ownerMutex_);
  if (owner_ != nullptr) owner_->OnSidebar(sidebar);
  return -1;
}

// Serialised on the client's disconnectLock_. An already disconnected client only has its socket
// closed, with neither Logout nor the callback.
void CmdClientAdaptor::OnConnectClose() {
  OwnerLock ownerLock(ownerMutex_);
  if (owner_ == nullptr) {
    CmdClient::OnConnectClose();
    return;
  }
  QZSClient& client = *owner_;
  boost::recursive_mutex::scoped_lock lock(client.disconnectLock_);
  if (client.GetStatus() == QZSClient::kStatusDisconnected) {
    // Logged out already, but the broken socket is still ours to close.
    CloseConnect();
    return;
  }
  CmdClient::OnConnectClose();
  // Logout records its own outcome; the error that ended the channel is the one to report.
  BackupError();
  client.Logout();
  RestoreError();
  // The restored channel error reaches the client before its callback runs, so the callback can
  // read why the channel ended.
  client.CopyError(*this);
  client.OnConnectClose();
}

// Example: tail[0] is 0, repeat is on and url equals the media address, so the repeat
// acknowledgement is sent and -1 is returned. In any other case the base result is returned. The
// owner's callback runs in both cases.
int CmdClientAdaptor::OnStopVideo(uint8_t kind, const std::string& url, const Tail& tail) {
  int result = CmdClient::OnStopVideo(kind, url, tail);
  OwnerLock ownerLock(ownerMutex_);
  if (owner_ == nullptr) return result;
  // The same test as the owner's repeat: only the address it still serves is played again.
  if (tail[0] == 0 && owner_->GetVideoFileRepeat() && url == owner_->GetMediaAddress()) {
    if (AckCommand(kStopVideoAck, L"OnStopVideo", {kRepeatFollows}) < kStopVideoAckSize) {
      OnAckError(kStopVideoAck, kRepeatFollows, channel().LastError());
    }
    result = -1;
  }
  owner_->OnStopVideo(url, tail);
  return result;
}
