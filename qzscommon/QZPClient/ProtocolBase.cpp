// Frames, requests and the engine's threads. Connecting and closing are in ProtocolBaseConnect.cpp.

#include "ProtocolBase.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "ErrorMessageTable.h"
#include "LogPrint.h"
#include "MessagePump.h"
#include "ThreadReaper.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/SocketWait.h"

namespace base = beamora::base;
namespace net = beamora::net;
using Lock = boost::recursive_mutex::scoped_lock;

namespace {

constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();

// Set on a close-notice thread: whose notice it is and for which connection.
struct CloseNoticeIdentity {
  const ProtocolBase* owner = nullptr;
  uint64_t connection = 0;
};
thread_local CloseNoticeIdentity tlsCloseNotice;

// Set on a dispatcher thread: whose it is, and the flag that says its owner went in a handler.
struct DispatcherIdentity {
  const ProtocolBase* owner = nullptr;
  std::atomic<bool>* ownerGone = nullptr;
};
thread_local DispatcherIdentity tlsDispatcher;

}  // namespace

ProtocolBase::ProtocolBase() {
  auto unknown = std::make_shared<const Handler>(
      [this](const Bytes& payload) { return OnUnknownCommand(payload); });
  for (int i = 0; i < 256; ++i) {
    handlers_[i] = unknown;
    readers_[i] = [this](Bytes& payload) { return RecvNoData(payload); };
  }
  sendBuffer_.assign(1, 0);
  sparePayloads_.reserve(kSparePayloads);
}

ProtocolBase::~ProtocolBase() { StopThreads(); }

void ProtocolBase::StopThreads() {
  CloseConnect();
  std::unique_ptr<boost::thread> dispatcher;
  {
    Lock guard(connectLock_);
    dispatcher = std::move(dispatcherThread_);
  }
  if (tlsDispatcher.owner == this) {
    // A handler is stopping (perhaps destroying) the object it runs for: its dispatcher must not
    // touch the object once the handler returns.
    tlsDispatcher.ownerGone->store(true);
  }
  ThreadReaper::JoinOrAdopt(std::move(dispatcher));
  std::vector<CloseNotice> notices;
  {
    std::lock_guard<std::mutex> guard(closeNoticeMutex_);
    notices.swap(closeNoticeThreads_);
  }
  for (CloseNotice& n : notices) ThreadReaper::JoinOrAdopt(std::move(n.thread));
}

// ---- set-up -------------------------------------------------------------------------------------

void ProtocolBase::SetCmdPrefix(const char* prefix, int length) {
  KV_LOG(LogLevel::kDebug, "SetCmdPrefix %d", length);
  Lock prefixGuard(prefixLock_);
  Lock commandGuard(commandLock_);
  cmdPrefix_.assign(prefix, prefix + std::max(length, 0));
  sendBuffer_ = cmdPrefix_;
  sendBuffer_.push_back(0);
}

void ProtocolBase::SetCustCmdPrefix(const char* prefix) {
  KV_LOG(LogLevel::kDebug, "SetCustCmdPrefix");
  Lock guard(prefixLock_);
  // As many bytes as the command prefix has; a shorter text is padded with zero bytes rather
  // than read past its end.
  size_t n = cmdPrefix_.size();
  custPrefix_.assign(n, 0);
  size_t have = strnlen(prefix, n);
  std::memcpy(custPrefix_.data(), prefix, have);
}

void ProtocolBase::AddCustCmdPrefix(const char* prefix) {
  Lock guard(prefixLock_);
  Bytes extra(cmdPrefix_.size(), 0);
  std::memcpy(extra.data(), prefix, strnlen(prefix, extra.size()));
  extraCustPrefixes_.push_back(std::move(extra));
}

void ProtocolBase::SetSndRcvTimeout(int seconds) {
  KV_LOG(LogLevel::kDebug, "SetSndRcvTimeout %d", seconds);
  sndRcvTimeout_ = seconds;
}

// ---- hooks --------------------------------------------------------------------------------------

void ProtocolBase::OnConnectClose() {
  KV_LOG(LogLevel::kDebug, "OnConnectClose sock:%d", channel_.GetSocket());
  CloseConnect();
}

void ProtocolBase::HandleRetVal(uint8_t, int) {}
int ProtocolBase::OnCustCommand() { return 1; }
void ProtocolBase::OnPeerAlive() {}
int ProtocolBase::Handshake(net::Socket&) { return 0; }
bool ProtocolBase::IsPeerAlive() { return true; }
void ProtocolBase::ResetHandshakes() {}

bool ProtocolBase::InStaleCloseNotice() const {
  return tlsCloseNotice.owner == this && tlsCloseNotice.connection != connection_.load();
}

bool ProtocolBase::OnOwnCloseNoticeThread() const { return tlsCloseNotice.owner == this; }

void ProtocolBase::AdoptConnection(net::Socket socket) {
  Lock guard(connectLock_);
  channel_.Close();
  channel_.Adopt(std::move(socket));
  const uint64_t connection = ++connection_;
  // A close notice that connects anew (ReConnect) owns the connection it made.
  if (tlsCloseNotice.owner == this) tlsCloseNotice.connection = connection;
}

void ProtocolBase::CloseChannel() {
  Lock guard(connectLock_);
  if (!channel_.IsOpen()) return;
  channel_.Close();
  ++connection_;
}

int ProtocolBase::OnUnknownCommand(const Bytes&) {
  KV_LOG(LogLevel::kDebug, "OnUnknownCommand sock:%d", channel_.GetSocket());
  return -1;
}

int ProtocolBase::RecvNoData(Bytes& payload) {
  payload.clear();
  return 1;
}

// ---- sending ------------------------------------------------------------------------------------

int ProtocolBase::ChannelError() const {
  int error = channel_.LastError();
  return error != 0 ? error : kErrGracefullyClosed;
}

int ProtocolBase::RefuseFrame() {
  frameRefused_ = true;
  return -1;
}

int ProtocolBase::ReaderError() {
  if (std::exchange(frameRefused_, false)) return kErrMalformedFrame;
  return ChannelError();
}

void ProtocolBase::BreakChannel(int error, int line) {
  brokenError_ = error;
  SetError(error, nullptr, nullptr, line, __FILE__);
  channel_.Shutdown();
}

int ProtocolBase::SendFrame(uint8_t code, const uint8_t* payload, size_t size, int flags) {
  Lock guard(commandLock_);
  const size_t prefix = sendBuffer_.size() - 1;
  sendBuffer_.resize(prefix + 1 + size);
  sendBuffer_[prefix] = code;
  if (size > 0) std::memcpy(sendBuffer_.data() + prefix + 1, payload, size);
  const int length = static_cast<int>(sendBuffer_.size());
  int sent = channel_.SendAll(sendBuffer_.data(), length, flags, running_);
  sendBuffer_.resize(prefix + 1);
  if (sent < length) {
    // A frame cut short leaves the receiver's reader out of step with us: the channel is broken.
    int error = channel_.LastError();
    BreakChannel(error != 0 ? error : -base::kWsaEConnReset, __LINE__);
  }
  return sent;
}

int ProtocolBase::AckCommand(uint8_t code, const wchar_t* name, const Bytes& payload) {
  KV_LOG(LogLevel::kInfo, "==> AckCommand Ack:0x%02X %s size:%d sock:%d", code,
         base::WideToUtf8(name ? name : L"").c_str(), static_cast<int>(payload.size()),
         channel_.GetSocket());
  return SendFrame(code, payload.data(), payload.size(), 0);
}

int ProtocolBase::SendCommandData(const char* data, int length, int flags, bool log) {
  if (log)
    KV_LOG(LogLevel::kInfo, "==> SendCommandData len:%d sock:%d", length, channel_.GetSocket());
  if (length < 1) return 0;
  return SendFrame(static_cast<uint8_t>(data[0]), reinterpret_cast<const uint8_t*>(data) + 1,
                   static_cast<size_t>(length - 1), flags);
}

bool ProtocolBase::IsPumpingThread() const {
  return waiting_.load() && pumpingThread_.load() == std::this_thread::get_id();
}

void ProtocolBase::PumpWhileWaiting(bool pumpAll) {
  pumpingThread_ = std::this_thread::get_id();
  waiting_ = true;
  if (pumpAll) {
    PumpAllMessages();
  } else {
    PumpTimerAndPaintMessages();
  }
  waiting_ = false;
  pumpingThread_ = std::thread::id();
}

int ProtocolBase::RequestCommand(uint8_t request, uint8_t answer, const wchar_t* name,
                                 const Bytes& payload, bool pumpAll, int timeoutSeconds) {
  const std::string name8 = base::WideToUtf8(name ? name : L"");
  KV_LOG(LogLevel::kInfo,
         "==> RequestCommand Req:0x%02X Ans:0x%02X %s size:%d peek:%d timeout:%d pend:%d sock:%d",
         request, answer, name8.c_str(), static_cast<int>(payload.size()), pumpAll ? 1 : 0,
         timeoutSeconds, waiting_ ? 1 : 0, channel_.GetSocket());

  // A request from a message that this object's own wait dispatched would overwrite the
  // pending answer of the request that is waiting underneath it.
  if (IsPumpingThread() || InRequestLikeWait()) {
    SetError(kErrFunctionReentry, L"ProtocolBase::RequestCommand", nullptr, __LINE__, __FILE__);
    return kErrFunctionReentry;
  }
  Lock request_guard(requestLock_);
  {
    Lock guard(commandLock_);
    if (!channel_.IsOpen() || !running_) {
      if (GetErrorCode() < 0) return GetErrorCode();
      SetError(-base::kWsaENotConn, nullptr, nullptr, __LINE__, __FILE__);
      return -base::kWsaENotConn;
    }
    pendingCode_ = answer;
    const int length = static_cast<int>(sendBuffer_.size() + payload.size());
    if (SendFrame(request, payload.data(), payload.size(), 0) < length) {
      pendingCode_ = 0;
      return GetErrorCode();
    }
  }

  const uint64_t start = base::Clock().NowMs();
  const uint64_t limit = static_cast<uint64_t>(std::max(timeoutSeconds, 0)) * 1000;
  while (base::Clock().NowMs() - start < limit) {
    if (!running_) {
      int error = GetErrorCode();
      if (error < 0) return error;
      SetError(kErrResponseTimeout, L"Cancel", L"?", __LINE__, __FILE__);
      return kErrResponseTimeout;
    }
    PumpWhileWaiting(pumpAll);
    if (pendingCode_ == 0) break;
    std::unique_lock<std::mutex> wait(requestMutex_);
    const auto answered = [&] { return pendingCode_ == 0 || !running_; };
    const uint64_t until = std::min(base::Clock().NowMs() + kPollStepMs, start + limit);
    if (base::ClockIsReal()) {
      const uint64_t now = base::Clock().NowMs();
      requestCvReal_.wait_for(wait, std::chrono::milliseconds(until > now ? until - now : 0),
                              answered);
    } else {
      base::Clock().WaitUntil(requestCv_, wait, until, answered);
    }
  }

  Lock guard(commandLock_);
  if (pendingCode_ != 0) {
    pendingCode_ = 0;
    // The answer may still come; it must then be read and dropped, not taken for frame bytes.
    lateCode_ = answer;
    if (timeoutSeconds > 0) {
      SetError(kErrResponseTimeout, base::Utf8ToWide(name8), std::to_wstring(timeoutSeconds),
               __LINE__, __FILE__);
      return kErrResponseTimeout;
    }
    KV_LOG(LogLevel::kNotice,
           "%s command will not wait for response due to timeout is set to 0 second.",
           name8.c_str());
  }
  SetError(0, nullptr, nullptr, __LINE__, __FILE__);
  return 0;
}

// ---- threads ------------------------------------------------------------------------------------

int ProtocolBase::StartThreads(bool noDispatcher) {
  // Started from a handler, the old dispatcher is the calling thread: its generation is over and it
  // ends after the current handler, joined by the reaper.
  ThreadReaper::JoinOrAdopt(std::move(dispatcherThread_));
  running_ = true;
  brokenError_ = 0;
  const uint64_t generation = ++dispatcherGeneration_;
  try {
    if (threadGroup_) threadGroup_->join_all();  // its network thread has ended
    threadGroup_ = std::make_unique<boost::thread_group>();
  } catch (const std::exception&) {
    CloseConnect();
    SetError(kErrCreateObject, L"m_pThreadGroup", nullptr, __LINE__, __FILE__);
    return kErrCreateObject;
  }
  SetError(0, nullptr, nullptr, __LINE__, __FILE__);
  if (!noDispatcher) {
    try {
      {
        std::lock_guard<std::mutex> guard(queueMutex_);
        eventQueue_.clear();
      }
      dispatcherThread_ =
          std::make_unique<boost::thread>([this, generation] { DispatcherThread(generation); });
    } catch (const std::exception&) {
      CloseConnect();
      SetError(kErrCreateObject, L"m_pDispatcherThread", nullptr, __LINE__, __FILE__);
      return kErrCreateObject;
    }
  }
  try {
    const uint64_t connection = connection_.load();  // the one just adopted (connect lock held)
    threadGroup_->create_thread([this, connection] { NetworkThread(connection); });
  } catch (const std::exception&) {
    CloseConnect();
    SetError(kErrCreateObject, L"m_pThreadGroup", nullptr, __LINE__, __FILE__);
    return kErrCreateObject;
  }
  SetError(0, nullptr, nullptr, __LINE__, __FILE__);
  return 0;
}

void ProtocolBase::DispatcherThread(uint64_t generation) {
  std::atomic<bool> ownerGone{false};
  tlsDispatcher = {this, &ownerGone};
  KV_LOG(LogLevel::kDebug, "DispatcherThread begin sock:%d", channel_.GetSocket());
  auto current = [&] { return running_ && dispatcherGeneration_ == generation; };
  std::unique_lock<std::mutex> lock(queueMutex_);
  while (current()) {
    if (eventQueue_.empty()) {
      // No time-out: a queued event and every stop (WakeWaiters) notify this condition, so an
      // idle channel costs no wake-ups here.
      base::Clock().WaitUntil(dispatcherCv_, lock, kNoDeadline,
                              [&] { return !eventQueue_.empty() || !current(); });
      continue;
    }
    QueuedEvent event = std::move(eventQueue_.front());
    eventQueue_.pop_front();
    lock.unlock();
    if (!current()) {
      lock.lock();
      break;
    }
    // The handler may stop and destroy this object, its own table entry included: hold the
    // entry, and touch nothing of the object afterwards when it went.
    const std::shared_ptr<const Handler> handler = handlers_[event.code];
    const int result = (*handler)(event.payload);
    if (ownerGone.load()) {
      tlsDispatcher = {};
      return;
    }
    HandleRetVal(event.code, result);
    lock.lock();
    RecyclePayload(event.payload);
  }
  if (dispatcherGeneration_ == generation) eventQueue_.clear();
  KV_LOG(LogLevel::kDebug, "DispatcherThread end sock:%d", channel_.GetSocket());
  tlsDispatcher = {};
}

void ProtocolBase::RecyclePayload(Bytes& payload) {
  if (payload.capacity() == 0 || payload.capacity() > kRecycledPayloadBytes ||
      sparePayloads_.size() >= kSparePayloads)
    return;
  payload.clear();
  sparePayloads_.push_back(std::move(payload));
}

void ProtocolBase::NetworkThread(uint64_t connection) {
  networkThreadId_ = std::this_thread::get_id();
  const int sock = channel_.GetSocket();
  KV_LOG(LogLevel::kDebug, "NetworkThread begin sock:%d", sock);
  int error = 0;  // what ended the loop, recorded below
  size_t skipped = 0;
  uint8_t firstSkipped = 0;
  auto reportSkipped = [&] {
    // One line per resynchronisation: garbage costs a line, not a line per byte.
    if (skipped == 0) return;
    KV_LOG(LogLevel::kNotice,
           "NetworkThread unknown prefix data 0x%02X, skipped %d bytes to resync sock:%d",
           firstSkipped, static_cast<int>(skipped), sock);
    skipped = 0;
  };

  // Copies of the prefixes and the peek buffer live across frames: assigning into them reuses
  // their storage, so a frame costs no allocation once the first ones arrived.
  Bytes prefix;
  Bytes custom;
  std::vector<Bytes> extras;
  Bytes peeked;
  while (running_) {
    if (!IsPeerAlive()) {
      KV_LOG(LogLevel::kNotice, "Peer is treated as dead. Kick it out. sock:%d", sock);
      break;
    }
    {
      Lock guard(prefixLock_);
      prefix = cmdPrefix_;
      custom = custPrefix_;
      extras = extraCustPrefixes_;
    }
    const int P = static_cast<int>(prefix.size());
    if (channel_.PeekBuffered() < static_cast<size_t>(std::max(P, 1))) {
      // No time-out: data, a close (shutdown) and every stop or verdict on the peer (wake_) end
      // the wait, so an idle channel costs no wake-ups here.
      int ready = channel_.WaitReadable(net::kWaitForever, &wake_);
      if (ready < 0) {
        error = ready;
        break;
      }
      if (ready == 0) continue;
    }

    Lock prefixGuard(prefixLock_);
    // Find a prefix: slide one byte at a time over anything that is neither prefix.
    bool isCustom = false;
    bool lined = (P == 0);
    peeked.resize(P);
    while (!lined && running_) {
      int got = channel_.PeekAvailable(peeked.data(), P);
      if (got < 0) {
        error = ChannelError();
        break;
      }
      if (got < P) {
        KV_LOG(LogLevel::kDebug, "NetworkThread no enough data to match prefix %d sock:%d", got,
               sock);
        break;  // the next pass waits for the rest
      }
      if (peeked == prefix) {
        lined = true;
      } else if (!custom.empty() && peeked == custom) {
        lined = isCustom = true;
        matchedCustPrefix_ = peeked;
      } else if (std::find(extras.begin(), extras.end(), peeked) != extras.end()) {
        lined = isCustom = true;
        matchedCustPrefix_ = peeked;
      } else {
        if (skipped++ == 0) firstSkipped = peeked[0];
        uint8_t dropped;
        if (channel_.Recv(&dropped, 1) != 1) {
          error = ChannelError();
          break;
        }
      }
    }
    if (error != 0) break;
    if (!lined) continue;
    reportSkipped();

    if (P > 0 && channel_.RecvAll(peeked.data(), P, 0, running_) != P) {
      error = ChannelError();
      break;
    }
    OnPeerAlive();
    if (isCustom) {
      int r = OnCustCommand();
      if (r == 0 || r == -1) {
        error = ReaderError();
        break;
      }
      continue;
    }

    uint8_t code;
    if (channel_.RecvAll(&code, 1, 0, running_) != 1) {
      error = ChannelError();
      break;
    }
    Lock commandGuard(commandLock_);
    if (code == pendingCode_) {
      KV_LOG(LogLevel::kInfo, "<== NetworkThread got response 0x%02X sock:%d", code, sock);
      readPayload_.clear();
      int r = readers_[code](readPayload_);
      if (r == 0 || r == -1) {
        error = ReaderError();
        break;
      }
      {
        std::lock_guard<std::mutex> wake(requestMutex_);
        pendingCode_ = 0;
      }
      // The woken requester takes the command lock next: let go of it first, so it does not
      // wake only to sleep on the lock again.
      commandGuard.unlock();
      requestCvReal_.notify_all();
      requestCv_.notify_all();
      continue;
    }
    if (code != 0 && code == lateCode_) {
      // The answer to a request that gave up waiting: read it whole so the stream stays in
      // frame, and drop it.
      readPayload_.clear();
      int r = readers_[code](readPayload_);
      if (r == 0 || r == -1) {
        error = ReaderError();
        break;
      }
      lateCode_ = 0;
      KV_LOG(LogLevel::kNotice, "<== NetworkThread dropped late response 0x%02X sock:%d", code,
             sock);
      continue;
    }
    if (!hasHandler_[code]) {
      commandGuard.unlock();
      KV_LOG(LogLevel::kNotice, "<== NetworkThread got exceptional event 0x%02X sock:%d", code,
             sock);
      continue;
    }
    commandGuard.unlock();
    readPayload_.clear();
    int r = readers_[code](readPayload_);
    if (r == 0 || r == -1) {
      error = ReaderError();
      break;
    }
    Bytes& payload = readPayload_;
    KV_LOG(LogLevel::kInfo, "<== NetworkThread got event 0x%02X, len=%d sock:%d", code,
           static_cast<int>(payload.size()), sock);
    bool firstDrop = false;
    {
      std::lock_guard<std::mutex> guard(queueMutex_);
      if (!eventQueue_.empty() &&
          CoalesceEvent(eventQueue_.back().code, eventQueue_.back().payload, code, payload)) {
        // Merged into the event the dispatcher has not taken yet.
      } else if (eventQueue_.size() < kMaxQueuedEvents) {
        eventQueue_.push_back({code, std::move(payload)});
        // The moved-from buffer is empty: the next read fills a recycled one.
        payload.clear();
        if (!sparePayloads_.empty()) {
          payload.swap(sparePayloads_.back());
          sparePayloads_.pop_back();
        }
        droppingEvents_ = false;
      } else if (IsDroppableEvent(code)) {
        firstDrop = !droppingEvents_;
        droppingEvents_ = true;
      } else {
        error = -base::kWsaENoBufs;
      }
    }
    if (error != 0) {
      KV_LOG(LogLevel::kNotice, "NetworkThread event queue full (%d) sock:%d",
             static_cast<int>(kMaxQueuedEvents), sock);
      break;
    }
    if (firstDrop) {
      KV_LOG(LogLevel::kWarn,
             "NetworkThread event queue full (%d): dropping input events until it drains sock:%d",
             static_cast<int>(kMaxQueuedEvents), sock);
    }
    dispatcherCv_.notify_all();
  }
  reportSkipped();

  if (brokenError_ != 0) error = brokenError_;  // a failed send said why first
  if (error != 0 && running_) SetError(error, nullptr, nullptr, __LINE__, __FILE__);
  // Exactly one close notice per connection: whoever clears the running flag first owns the
  // end of the channel (CloseConnect, or this thread when the channel broke by itself).
  if (channel_.IsOpen() && running_.exchange(false)) {
    WakeWaiters();
    StartCloseNotice(connection);
  }
  KV_LOG(LogLevel::kDebug, "NetworkThread end sock:%d", sock);
  networkThreadId_ = std::thread::id();
}

void ProtocolBase::WakeNetworkThread() { wake_.Signal(); }

bool ProtocolBase::InRequestLikeWait() const { return false; }

bool ProtocolBase::IsDroppableEvent(uint8_t) const { return false; }

bool ProtocolBase::CoalesceEvent(uint8_t, Bytes&, uint8_t, const Bytes&) const { return false; }

void ProtocolBase::WakeWaiters() {
  { std::lock_guard<std::mutex> guard(requestMutex_); }
  requestCvReal_.notify_all();
  requestCv_.notify_all();
  { std::lock_guard<std::mutex> guard(queueMutex_); }
  dispatcherCv_.notify_all();
}

void ProtocolBase::JoinFinishedCloseNotices() {
  // Caller holds closeNoticeMutex_. Only threads that have ended are joined here; a notice still
  // running (perhaps the one that reconnected us) is left alone.
  const boost::thread::id self = boost::this_thread::get_id();
  for (auto it = closeNoticeThreads_.begin(); it != closeNoticeThreads_.end();) {
    if (it->thread->get_id() != self && it->done->load()) {
      it->thread->join();
      it = closeNoticeThreads_.erase(it);
    } else {
      ++it;
    }
  }
}

void ProtocolBase::StartCloseNotice(uint64_t connection) {
  std::lock_guard<std::mutex> guard(closeNoticeMutex_);
  JoinFinishedCloseNotices();
  try {
    // The body touches nothing after OnConnectClose returns: the hook may destroy the object.
    auto done = std::make_shared<std::atomic<bool>>(false);
    closeNoticeThreads_.push_back({std::make_unique<boost::thread>([this, done, connection] {
                                     tlsCloseNotice = {this, connection};
                                     // The owner may have closed the connection (and opened
                                     // another) before this thread got to run.
                                     if (InStaleCloseNotice()) {
                                       KV_LOG(LogLevel::kDebug,
                                              "OnConnectClose skipped: connection %llu is gone",
                                              static_cast<unsigned long long>(connection));
                                     } else {
                                       OnConnectClose();
                                     }
                                     tlsCloseNotice = {};
                                     done->store(true);
                                   }),
                                   done});
  } catch (const std::exception&) {
    SetError(kErrCreateObject, L"m_pCloseNoticeThread", nullptr, __LINE__, __FILE__);
  }
}
