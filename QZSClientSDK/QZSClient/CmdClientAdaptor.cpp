#include "CmdClientAdaptor.h"

#include "QZSClient.h"

namespace {

// [prefix][0xA3][0x02]: the receiver is told that a repeat follows.
constexpr uint8_t kStopVideoAck = 0xA3;
constexpr uint8_t kRepeatFollows = 0x02;

}  // namespace

CmdClientAdaptor::~CmdClientAdaptor() { StopClientThreads(); }

int CmdClientAdaptor::OnStopVideo(uint8_t kind, const std::string& url, const Tail& tail) {
  int result = CmdClient::OnStopVideo(kind, url, tail);
  // The same test as the owner's repeat: only the address it still serves is played again.
  if (tail[0] == 0 && owner_->GetVideoFileRepeat() && url == owner_->GetMediaAddress()) {
    AckCommand(kStopVideoAck, L"OnStopVideo", {kRepeatFollows});
    result = -1;
  }
  owner_->OnStopVideo(url, tail);
  return result;
}
