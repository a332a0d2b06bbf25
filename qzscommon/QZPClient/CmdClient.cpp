// The command client's core: construction, connecting with the alive handshake, keep-alive,
// closing and the pre-buffer wait. Requests are in CmdClientRequests.cpp, events and input
// frames in CmdClientEvents.cpp.

#include "CmdClient.h"

#include <cstring>

#include "ErrorMessageTable.h"
#include "LogPrint.h"
#include "ReceiverDiscovery.h"
#include "ThreadReaper.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/SocketWait.h"

namespace base = beamora::base;
namespace net = beamora::net;

namespace {

constexpr char kCmdPrefix[8] = {'q', 'z', 'p', 'c', 'm', 'd', 0, 0};
constexpr char kCustPrefix[] = "qzpalive";
// Receivers answer every keep-alive with "puxctyjc" + "DWTM"; both count as a sign of life.
constexpr char kAliveReplyPrefix[] = "puxctyjc";
constexpr size_t kAliveSize = AliveHandshake::kSize;
constexpr int kMaxShortPeeks = 50;
constexpr uint32_t kAliveStepMs = 30;

}  // namespace

CmdClient::CmdClient() {
  SetCmdPrefix(kCmdPrefix, sizeof kCmdPrefix);
  SetCustCmdPrefix(kCustPrefix);
  AddCustCmdPrefix(kAliveReplyPrefix);

  for (uint8_t code : {0x85, 0x87, 0x89, 0x8B, 0x8D, 0x8F, 0x93, 0x95, 0x97, 0x9D, 0xA1, 0xA3, 0xA5,
                       0xA9, 0xAB, 0xAF, 0xB1, 0xB7, 0xBF}) {
    SetReader(code, &CmdClient::Recv1ByteParam);
  }
  SetReader(0x83, &CmdClient::Recv2ByteParam);
  SetReader(0x9F, &CmdClient::Recv2ByteParam);
  for (uint8_t code : {0xAD, 0xB3, 0xBD}) SetReader(code, &CmdClient::Recv4ByteParam);
  SetReader(0x81, &CmdClient::RecvDeviceCapParam);
  SetReader(0x91, &CmdClient::RecvConnectToDeviceThruIPParam);
  SetReader(0x99, &CmdClient::RecvGetValueParam);
  SetReader(0xB9, &CmdClient::RecvVideoDurationParam);
  SetReader(0xBB, &CmdClient::RecvSetFrameBufferParam);
  SetReader(0xC1, &CmdClient::RecvForwardMessageReplyParam);

  for (uint8_t code : {0x86, 0x88, 0x94, 0x9A, 0xC3}) SetReader(code, &CmdClient::Recv1ByteData);
  SetReader(0x70, &CmdClient::Recv15ByteData);
  SetReader(0x96, &CmdClient::RecvChangeValueData);
  SetReader(0xA2, &CmdClient::RecvStopVideoData);
  SetReader(0xC0, &CmdClient::RecvForwardMessageData);
  for (uint8_t code : {0xF0, 0xF2, 0xF3}) SetReader(code, &CmdClient::Recv7ByteData);
  SetReader(0xF1, &CmdClient::Recv19ByteData);
  SetReader(0xF5, &CmdClient::RecvStringInputData);

  SetHandler(0x70, &CmdClient::HandleRefreshScreen);
  SetHandler(0x86, &CmdClient::HandleStartPlayImage);
  SetHandler(0x88, &CmdClient::HandleStopPlayImage);
  SetHandler(0x94, &CmdClient::HandlePausePlayImage);
  SetHandler(0x96, &CmdClient::HandleChangeValue);
  SetHandler(0x9A, &CmdClient::HandleDeviceNotice);
  SetHandler(0xA2, &CmdClient::HandleStopVideo);
  SetHandler(0xC0, &CmdClient::HandleForwardMessage);
  SetHandler(0xC3, &CmdClient::HandleSidebar);
  SetHandler(0xF0, &CmdClient::HandleRelayCommand);
  SetHandler(0xF1, &CmdClient::HandleKeyboardCommand);
  SetHandler(0xF2, &CmdClient::HandleMouseCommand);
  SetHandler(0xF3, &CmdClient::HandleTouchEvent);
  SetHandler(0xF5, &CmdClient::HandleStringInput);
}

CmdClient::~CmdClient() { StopClientThreads(); }

void CmdClient::StopClientThreads() {
  CloseConnect();
  StopThreads();  // handlers of this class must not run while its members go
  JoinPreBufThread();
}

int CmdClient::DeviceDiscover(std::vector<ReceiverRecord>& records, const std::atomic<bool>* stop,
                              bool stopAtFirst, uint16_t firstPort, uint16_t lastPort,
                              int timeoutSeconds) {
  return ReceiverDiscovery::Run(*this, records, stop, stopAtFirst, firstPort, lastPort,
                                timeoutSeconds);
}

int CmdClient::OpenConnectByAddr(uint32_t ipv4, const std::vector<uint16_t>& ports,
                                 int timeoutSeconds) {
  return OpenConnect(net::Ipv4ToText(ipv4).c_str(), ports, timeoutSeconds);
}

int CmdClient::OpenConnect(const char* address, const std::vector<uint16_t>& ports, bool,
                           int timeoutSeconds) {
  // The command channel always needs its dispatcher: the receiver's events run there.
  return OpenConnect(address, ports, timeoutSeconds);
}

int CmdClient::OpenConnect(const char* address, const std::vector<uint16_t>& ports,
                           int timeoutSeconds) {
  KV_LOG(LogLevel::kDebug, "OpenConnect %s %d", address, static_cast<int>(ports.size()));
  RequestLock lock(requestLock_);
  CloseConnect();
  // What we knew about the previous receiver must not decide for this one.
  version_ = 0;
  flags1_ = flags2_ = flags3_ = 0;
  peerDead_ = false;
  int result = ProtocolBase::OpenConnect(address, ports, false, timeoutSeconds);
  if (result >= 0) {
    alive_.Start(base::Clock().NowMs());
    {
      std::lock_guard<std::mutex> guard(aliveMutex_);
      aliveStop_ = false;
    }
    try {
      aliveThread_ = std::make_unique<boost::thread>([this] { AliveThread(); });
    } catch (const std::exception&) {
      ProtocolBase::CloseConnect();
      SetError(kErrCreateObject, L"AliveThread", nullptr, __LINE__, __FILE__);
    }
    playState_.Set(PlayState::kIdle);
  }
  return GetErrorCode();
}

void CmdClient::CloseConnect() {
  KV_LOG(LogLevel::kDebug, "CloseConnect %d", playState_.Get());
  RequestLock lock(requestLock_);
  // A late close notice waited here while its owner closed the connection and perhaps logged
  // in anew (OpenConnect holds this lock throughout): the session now open is not its own.
  if (InStaleCloseNotice()) {
    KV_LOG(LogLevel::kDebug, "CloseConnect from a stale close notice ignored");
    return;
  }
  {
    std::lock_guard<std::mutex> guard(aliveMutex_);
    aliveStop_ = true;
  }
  aliveCv_.notify_all();
  ProtocolBase::CloseConnect();
  // Closed from the keep-alive thread itself, the thread cannot join itself: the reaper does.
  ThreadReaper::JoinOrAdopt(std::move(aliveThread_));
  playState_.Set(PlayState::kIdle);
  preBuf_.Interrupt();  // a pre-buffer wait ends with the media
  handshake_.Reset();
}

bool CmdClient::IsWaiting() const { return ProtocolBase::IsWaiting() || preBuf_.Waiting(); }

void CmdClient::OnConnectClose() {
  KV_LOG(LogLevel::kDebug, "OnConnectClose sock:%d", GetSocket());
  CloseConnect();
  if (InStaleCloseNotice() && IsConnected()) return;  // the session now open is another one
  KV_LOG(LogLevel::kError, "Command socket disconnected!");
}

void CmdClient::ResetHandshakes() { handshake_.Reset(); }

int CmdClient::Handshake(net::Socket& socket) { return handshake_.Check(socket); }

void CmdClient::OnPeerAlive() {
  alive_.OnSignOfLife(base::Clock().NowMs());
  KV_LOG(LogLevel::kDebug, "OnPeerAlive %u", static_cast<uint32_t>(alive_.LastAliveMs()));
}

bool CmdClient::IsPeerAlive() { return !peerDead_; }

int CmdClient::OnCustCommand() {
  const bool aliveReply = MatchedCustPrefix().size() == 8 &&
                          std::memcmp(MatchedCustPrefix().data(), kAliveReplyPrefix, 8) == 0;
  const char* expected = aliveReply ? "DWTM" : "ROLL";
  uint8_t tail[4];
  int got = 0;
  for (int tries = 0;; ++tries) {
    got = channel().PeekAvailable(tail, 4);
    if (got < 0) return -1;
    if (got == 4) break;
    KV_LOG(LogLevel::kNotice, "OnCustCommand recv few bytes %d", got);
    if (tries + 1 >= kMaxShortPeeks) {
      KV_LOG(LogLevel::kNotice, "OnCustCommand not enough ROLL 4 bytes %d", got);
      // Nothing consumed: what arrives later is searched for a prefix again.
      return got == 0 ? 1 : got;
    }
    base::Sleep(kAliveStepMs);
  }
  if (channel().Recv(tail, 4) != 4) {
    KV_LOG(LogLevel::kWarn, "OnCustCommand recv len mismatch peek len %d", got);
    return -1;
  }
  if (std::memcmp(tail, expected, 4) == 0) {
    KV_LOG(LogLevel::kDebug, "<== Got %s", expected);
    OnPeerAlive();
  } else {
    KV_LOG(LogLevel::kNotice, "OnCustCommand not %s", expected);
  }
  return 4;
}

void CmdClient::AliveThread() {
  KV_LOG(LogLevel::kDebug, "AliveThread begin");
  auto stopped = [this] {
    std::lock_guard<std::mutex> guard(aliveMutex_);
    return aliveStop_;
  };
  uint64_t lookAt = base::Clock().NowMs() + KeepAlivePolicy::kTickMs;
  while (!stopped() && IsConnected() && !peerDead_) {
    {
      // A close notifies aliveCv_, so it is seen at once without polling.
      std::unique_lock<std::mutex> wait(aliveMutex_);
      base::Clock().WaitUntil(aliveCv_, wait, lookAt, [this] { return aliveStop_; });
    }
    if (stopped()) break;
    OnAliveTick();
    const uint64_t now = base::Clock().NowMs();
    lookAt = now + KeepAlivePolicy::kTickMs;  // a pass that sends nothing looks again a tick on
    if (alive_.PeerDead(now)) {
      SetError(kErrAlivenessTimeout, nullptr, nullptr, __LINE__, __FILE__);
      // The network thread sees it within one pass, ends and has OnConnectClose run on the
      // engine's close-notice thread, never on this one.
      peerDead_ = true;
      WakeNetworkThread();
      break;
    }
    if (alive_.RockDue(now)) {
      int ready = channel().WaitWritable(kAliveStepMs);
      if (ready < 0) {
        SetError(ready, nullptr, nullptr, __LINE__, __FILE__);
        break;
      }
      if (ready == 0) {
        KV_LOG(LogLevel::kNotice, "AliveThread !FD_ISSET(fsWrite)");
        continue;
      }
      if (channel().SendAll(kAliveRequest, kAliveSize, 0, KeepRunning()) !=
          static_cast<int>(kAliveSize)) {
        int error = channel().LastError();
        SetError(error != 0 ? error : -base::kWsaEConnReset, nullptr, nullptr, __LINE__, __FILE__);
        break;
      }
      alive_.SentRock(now);
      KV_LOG(LogLevel::kDebug, "==> Send ROCK %u", static_cast<uint32_t>(now));
    }
    lookAt = alive_.NextLookMs(now);
  }
  KV_LOG(LogLevel::kDebug, "AliveThread end");
}

// ---- pre-buffer wait ----------------------------------------------------------------------------

void CmdClient::JoinPreBufThread() {
  std::unique_ptr<boost::thread> t;
  {
    std::lock_guard<std::mutex> guard(preBufThreadMutex_);
    t = std::move(preBufThread_);
  }
  ThreadReaper::JoinOrAdopt(std::move(t));
}

void CmdClient::StartPreBufWait(int steps, bool reapplyMute) {
  if (!preBuf_.PrepareStart()) return;
  JoinPreBufThread();
  {
    std::lock_guard<std::mutex> guard(preBufThreadMutex_);
    try {
      preBufThread_ = std::make_unique<boost::thread>(
          [this, steps, reapplyMute] { WaitPreBufDone(steps, reapplyMute); });
    } catch (const std::exception&) {
      return;
    }
  }
  preBuf_.WaitStarted();
}

void CmdClient::WaitPreBufDone(int steps, bool reapplyMute) {
  KV_LOG(LogLevel::kDebug, "WaitPreBufDone");
  preBuf_.Run(HasCapFlag1Bit0() ? PreBufferWait::kLongSteps : steps,
              [this] { return playState_.Is(PlayState::kMediaPlaying); });
  if (reapplyMute) {
    // A request (or the join in StartPreBufWait) may hold the request lock and wait for this
    // thread; the mute is then left as it is rather than deadlock.
    RequestLock lock(requestLock_, boost::try_to_lock);
    if (lock.owns_lock()) {
      muted_ = false;
      MuteUnmuteVolume();
    }
  }
  KV_LOG(LogLevel::kDebug, "PreBufDone");
}
