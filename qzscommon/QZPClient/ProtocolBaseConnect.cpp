// Bringing a channel from closed to running and back: connect over a list of candidate ports,
// adopt a socket, reconnect, close.

#include <algorithm>

#include "ErrorMessageTable.h"
#include "LogPrint.h"
#include "MessagePump.h"
#include "ProtocolBase.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/SocketWait.h"

namespace base = beamora::base;
namespace net = beamora::net;
using Lock = boost::recursive_mutex::scoped_lock;

namespace {

// Candidates are started this far apart so the first port in the list gets a head start.
constexpr uint32_t kCandidateStaggerMs = 30;
// The port list in the "no connection" text is cut to this many characters.
constexpr size_t kPortListChars = 131;

struct Candidate {
  net::Socket socket;  // closed on destruction unless it won
  uint16_t port;
  bool connected = false;
  bool failed = false;
};

std::wstring PortListText(const std::vector<uint16_t>& ports) {
  std::wstring text;
  for (uint16_t port : ports) {
    std::wstring item = std::to_wstring(port) + L" ";
    if (text.size() + item.size() > kPortListChars) break;  // whole numbers only
    text += item;
  }
  return text;
}

}  // namespace

void ProtocolBase::SetSocketOptions(net::Socket& socket) {
  const uint32_t ms = static_cast<uint32_t>(std::max(sndRcvTimeout_.load(), 0)) * 1000;
  if (int e = socket.SetOobInline(true); e < 0)
    KV_LOG(LogLevel::kWarn, "InitSocket setsockopt(SO_OOBINLINE) failed %d", -e);
  if (int e = socket.SetNoDelay(true); e < 0)
    KV_LOG(LogLevel::kWarn, "InitSocket setsockopt(TCP_NODELAY) failed %d", -e);
  if (int e = socket.SetSendTimeout(ms); e < 0)
    KV_LOG(LogLevel::kWarn, "InitSocket setsockopt(SO_SNDTIMEO) failed %d", -e);
  if (int e = socket.SetReceiveTimeout(ms); e < 0)
    KV_LOG(LogLevel::kWarn, "InitSocket setsockopt(SO_RCVTIMEO) failed %d", -e);
}

int ProtocolBase::OpenConnect(const char* address, const std::vector<uint16_t>& ports,
                              bool noDispatcher, int timeoutSeconds) {
  CloseConnect();
  std::string addr = address ? address : "";
  {
    Lock guard(connectLock_);
    address_ = addr;
    ports_ = ports;
    noDispatcher_ = noDispatcher;
    connectTimeout_ = timeoutSeconds;
  }
  return ConnectAnyPort(addr, ports, noDispatcher, timeoutSeconds);
}

bool ProtocolBase::IsCancelled(uint64_t closeGeneration) const {
  return closeGeneration_.load() != closeGeneration;
}

int ProtocolBase::ConnectAnyPort(const std::string& address, const std::vector<uint16_t>& ports,
                                 bool noDispatcher, int timeoutSeconds) {
  // A CloseConnect from here on cancels this attempt, even one that comes before the lock is ours.
  const uint64_t generation = closeGeneration_.load();
  KV_LOG(LogLevel::kDebug, "OpenConnect %s %d %d %d", address.c_str(),
         static_cast<int>(ports.size()), noDispatcher ? 1 : 0, timeoutSeconds);
  Lock guard(connectLock_);
  if (IsPumpingThread()) {
    SetError(kErrFunctionReentry, L"ProtocolBase::OpenConnect", nullptr, __LINE__, __FILE__);
    return kErrFunctionReentry;
  }
  if (channel_.IsOpen()) {
    SetError(kErrPreviousThreadBusy, nullptr, nullptr, __LINE__, __FILE__);
    return kErrPreviousThreadBusy;
  }
  if (ports.empty()) {
    SetError(kErrEmptyPortList, nullptr, nullptr, __LINE__, __FILE__);
    return kErrEmptyPortList;
  }
  cancel_ = false;
  ResetHandshakes();

  const std::optional<uint32_t> ip = net::Ipv4FromText(address);
  std::vector<Candidate> candidates;
  candidates.reserve(ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    int error = 0;
    net::Socket s = net::Socket::Create(net::SocketType::kTcp, &error);
    if (!s.valid()) {
      SetError(error, nullptr, nullptr, __LINE__, __FILE__);
      return error;  // the candidates made so far close with the vector
    }
    SetSocketOptions(s);
    if (int e = s.SetNonBlocking(true); e < 0)
      KV_LOG(LogLevel::kWarn, "OpenConnect ioctlsocket(FIONBIO, 1) failed %d", -e);
    Candidate c{std::move(s), ports[i]};
    if (!ip) {
      c.failed = true;  // not an address: no port of it can connect
    } else {
      int r = c.socket.Connect({*ip, ports[i]});
      if (r == 0) {
        c.connected = true;
      } else if (r != -base::kWsaEWouldBlock && r != -base::kWsaEInProgress) {
        c.failed = true;  // refused or unreachable at once
      }
    }
    candidates.push_back(std::move(c));
    if (i + 1 < ports.size() && !IsCancelled(generation)) base::Sleep(kCandidateStaggerMs);
  }

  const uint64_t start = base::Clock().NowMs();
  const uint64_t limit = static_cast<uint64_t>(std::max(timeoutSeconds, 0)) * 1000;
  bool someConnected = false;
  Candidate* winner = nullptr;
  while (!winner && !IsCancelled(generation)) {
    const uint64_t elapsed = base::Clock().NowMs() - start;
    if (elapsed >= limit) break;
    // Connects still under way are watched (at most 64); a connected socket whose handshake
    // failed is not, since it would report writable at once and spin the loop. It is offered to
    // Handshake again after each pass.
    std::vector<net::SocketWaitEntry> entries;
    std::vector<Candidate*> watched;
    for (Candidate& c : candidates) {
      if (c.failed || c.connected || entries.size() == net::kMaxWaitSockets) continue;
      entries.push_back({c.socket.fd(), net::kWaitWrite | net::kWaitError, 0});
      watched.push_back(&c);
    }
    const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(kPollStepMs, limit - elapsed));
    int ready = net::WaitSockets(entries, step, &wake_);
    if (ready > 0) {
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].ready == 0) continue;
        // A refused connect also wakes the wait; only SO_ERROR tells it from a connected one.
        int result = watched[i]->socket.ConnectResult();
        if (result == 0) {
          watched[i]->connected = true;
        } else {
          watched[i]->failed = true;
          KV_LOG(LogLevel::kDebug, "OpenConnect port# %hu failed %d", watched[i]->port, -result);
          watched[i]->socket.Close();
        }
      }
    }
    for (Candidate& c : candidates) {
      if (!c.connected || c.failed) continue;
      someConnected = true;
      if (Handshake(c.socket) >= 0) {
        winner = &c;
        break;
      }
    }
    if (winner) break;
    if (IsCancelled(generation)) break;
    // Every candidate refused: nothing is left that could still connect.
    if (std::all_of(candidates.begin(), candidates.end(),
                    [](const Candidate& c) { return c.failed; }))
      break;
    PumpWhileWaiting(true);
  }

  if (winner) {
    // The winner stays non-blocking: the channel waits by itself (see SocketChannel).
    AdoptConnection(std::move(winner->socket));
    KV_LOG(LogLevel::kInfo, "OpenConnect use port# %hu sock:%d", winner->port,
           channel_.GetSocket());
    candidates.clear();
    return StartThreads(noDispatcher);
  }
  if (someConnected) {
    SetError(kErrHandshakeFailed, nullptr, nullptr, __LINE__, __FILE__);
    return kErrHandshakeFailed;
  }
  SetError(kErrNoTcpConnection, base::Utf8ToWide(address), PortListText(ports), __LINE__, __FILE__);
  return kErrNoTcpConnection;
}

int ProtocolBase::ReConnect() {
  std::string address;
  std::vector<uint16_t> ports;
  bool noDispatcher;
  int timeout;
  {
    Lock guard(connectLock_);
    KV_LOG(LogLevel::kDebug, "ReConnect %s sock:%d", address_.c_str(), channel_.GetSocket());
    if (!channel_.IsOpen() || InStaleCloseNotice()) {
      SetError(kErrInitObject, L"Invalid m_Socket", nullptr, __LINE__, __FILE__);
      return kErrInitObject;
    }
    // The network thread has ended (this runs from OnConnectClose); only the dead socket is left.
    CloseChannel();
    address = address_;
    ports = ports_;
    noDispatcher = noDispatcher_;
    timeout = connectTimeout_;
  }
  return ConnectAnyPort(address, ports, noDispatcher, timeout);
}

int ProtocolBase::InitSocket(net::Socket socket, bool noDispatcher) {
  KV_LOG(LogLevel::kDebug, "InitSocket %d %d", socket.fd(), noDispatcher ? 1 : 0);
  Lock guard(connectLock_);
  if (IsPumpingThread()) {
    SetError(kErrFunctionReentry, L"ProtocolBase::InitSocket", nullptr, __LINE__, __FILE__);
    return kErrFunctionReentry;
  }
  CloseConnect();
  if (channel_.IsOpen()) {
    SetError(kErrPreviousThreadBusy, nullptr, nullptr, __LINE__, __FILE__);
    return kErrPreviousThreadBusy;
  }
  SetSocketOptions(socket);
  AdoptConnection(std::move(socket));
  return StartThreads(noDispatcher);
}

void ProtocolBase::CloseConnect() {
  KV_LOG(LogLevel::kDebug, "CloseConnect %d %d sock:%d", running_ ? 1 : 0, cancel_ ? 1 : 0,
         channel_.GetSocket());
  auto stop = [this] {
    cancel_ = true;
    ++closeGeneration_;
    running_ = false;
    wake_.Signal();
    WakeWaiters();
  };
  // A close notice only ever ends its own connection, so it neither cancels a connect under way
  // on another thread nor touches a connection made after its own was closed.
  const bool notice = OnOwnCloseNoticeThread();
  if (notice && InStaleCloseNotice()) return;
  // Before the lock: a connect holding it on another thread sees this at its next pass.
  if (!notice) stop();
  Lock guard(connectLock_);
  if (InStaleCloseNotice()) return;
  stop();
  if (threadGroup_) {
    if (networkThreadId_.load() == std::this_thread::get_id()) {
      // Joining would wait for ourselves; the thread ends when its hook returns.
      KV_LOG(LogLevel::kWarn, "CloseConnect called on the network thread sock:%d",
             channel_.GetSocket());
    } else {
      channel_.Shutdown();  // ends a read in progress at once
      threadGroup_->join_all();
      threadGroup_.reset();
    }
  }
  CloseChannel();
}
