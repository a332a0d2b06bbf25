#include "IBClientAdaptor.h"

#include <cstring>
#include <mutex>

#include "CmdClientAdaptor.h"
#include "LogPrint.h"
#include "OwnerLock.h"
#include "QZSClient.h"
#include "beamora/base/TickClock.h"

IBClientAdaptor::~IBClientAdaptor() {
  // No close notice may run this object's override while it is being destroyed.
  CloseConnect();
}

bool IBClientAdaptor::CallingOwnerOnThisThread() const {
  return OwnerLock::HeldByThisThread(ownerMutex_);
}

void IBClientAdaptor::Detach() {
  std::unique_lock lock(ownerMutex_);
  owner_ = nullptr;
}

int IBClientAdaptor::SendSenderId(const uint8_t (&id)[4]) {
  uint8_t record[kSenderIdSize] = {'S', 'e', 'n', 'd', 'e', 'r', 'I', 'd'};
  std::memcpy(record + 8, id, 4);
  // SendAll holds the channel's send lock for the whole record, as the encode thread does for
  // each block, so after a reconnect the two never interleave on the wire.
  return channel().SendAll(record, static_cast<int>(kSenderIdSize), 0, KeepRunning());
}

void IBClientAdaptor::OnConnectClose() {
  if (!IsConnected()) return;  // closed here on purpose
  OwnerLock ownerLock(ownerMutex_);
  if (owner_ == nullptr) {
    IBClient::OnConnectClose();
    return;
  }
  QZSClient& client = *owner_;
  BackupError();
  const uint32_t now = beamora::base::GetTickCount();
  if ((!reconnected_ || beamora::base::TickDiff(now, lastReconnect_) > kReconnectWindowMs) &&
      ReConnect() >= 0) {
    reconnected_ = true;
    lastReconnect_ = now;
    if (client.cmd_->SupportsSenderId()) {
      uint8_t id[4];
      std::memcpy(id, client.senderKey_.data(), 4);
      SendSenderId(id);
    }
    RefreshScreenImage();
    return;
  }
  IBClient::OnConnectClose();
  boost::recursive_mutex::scoped_lock lock(client.disconnectLock_);
  if (client.GetStatus() == QZSClient::kStatusDisconnected) return;
  client.StopPlayImage();
  RestoreError();
  client.CopyError(*this);
  client.OnSendIBError();
}
