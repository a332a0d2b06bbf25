#include "ChannelServer.h"

#include <algorithm>

#include "SimFrameParser.h"
#include "beamora/base/SystemError.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/SocketWait.h"

namespace beamora::sim {

namespace {

using Clock = std::chrono::steady_clock;
using Direction = LoggedFrame::Direction;
using Kind = LoggedFrame::Kind;

// How long one pass of the loop may sleep when no timer is due: new work wakes it at once, so
// this only bounds how stale a missed wake-up could make it.
constexpr Millis kIdlePass{500};
// A sender that stops reading must not stall the receiver for ever.
constexpr uint32_t kSendTimeoutMs = 5000;
constexpr size_t kReadChunk = 4096;

// Writes all of bytes on a blocking socket (a send may take fewer bytes than asked).
void SendAll(net::Socket& socket, const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    int n = socket.Send(bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

struct ChannelServer::Connection {
  net::Socket socket;
  SimFrameParser parser;
  bool write_closed = false;
};

ChannelServer::ChannelServer(ChannelServerOptions options) : options_(std::move(options)) {}

ChannelServer::~ChannelServer() { Stop(); }

int ChannelServer::Start() {
  std::optional<uint32_t> address = net::Ipv4FromText(options_.address);
  if (!address) return -base::kWsaEInval;
  if (options_.prefix.empty()) return -base::kWsaEInval;
  std::vector<net::Socket> listeners;
  std::vector<uint16_t> ports;
  for (uint16_t port : options_.ports) {
    int error = 0;
    net::Socket s = net::Socket::Create(net::SocketType::kTcp, &error);
    if (!s.valid()) return error;
    s.SetReuseAddress(true);
    if ((error = s.Bind({*address, port})) < 0) return error;
    if ((error = s.Listen(options_.backlog)) < 0) return error;
    net::SocketAddress bound;
    s.LocalAddress(&bound);
    ports.push_back(bound.port);
    listeners.push_back(std::move(s));
  }
  listeners_ = std::move(listeners);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ports_ = std::move(ports);
  }
  stop_ = false;
  loop_ = std::thread([this] { Loop(); });
  return 0;
}

void ChannelServer::Stop() {
  if (!loop_.joinable()) return;
  stop_ = true;
  wake_.Signal();
  loop_.join();
  connections_.clear();
  listeners_.clear();
  timers_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  posted_.clear();
  open_ = 0;
}

std::vector<uint16_t> ChannelServer::Ports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ports_;
}

void ChannelServer::EditScript(const std::function<void(ChannelScript&)>& edit) {
  std::lock_guard<std::mutex> lock(mutex_);
  edit(script_);
}

int ChannelServer::AcceptedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

int ChannelServer::OpenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool ChannelServer::WaitForAccepted(int count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return accepted_cv_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
}

void ChannelServer::Perform(SimAction action, int connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Clock::time_point due = Clock::now() + action.delay;
    posted_.emplace_back(due, Timed{connection, std::move(action)});
  }
  wake_.Signal();
}

void ChannelServer::Schedule(int connection, const std::vector<SimAction>& actions) {
  Clock::time_point now = Clock::now();
  for (const SimAction& action : actions) {
    timers_.emplace(now + action.delay, Timed{connection, action});
  }
}

void ChannelServer::Loop() {
  std::vector<net::SocketWaitEntry> entries;
  std::vector<int> ids;  // connection id per entry behind the listeners
  while (!stop_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& [due, timed] : posted_) timers_.emplace(due, std::move(timed));
      posted_.clear();
    }
    RunDue();

    Millis wait = kIdlePass;
    if (!timers_.empty()) {
      auto until = std::chrono::ceil<Millis>(timers_.begin()->first - Clock::now());
      wait = std::clamp(until, Millis{0}, kIdlePass);
    }
    entries.clear();
    ids.clear();
    for (net::Socket& l : listeners_) entries.push_back({l.fd(), net::kWaitRead, 0});
    for (auto& [id, c] : connections_) {
      if (entries.size() >= net::kMaxWaitSockets) break;
      entries.push_back({c->socket.fd(), net::kWaitRead, 0});
      ids.push_back(id);
    }
    int ready = net::WaitSockets(entries, static_cast<uint32_t>(wait.count()), &wake_);
    if (ready <= 0) continue;
    for (size_t i = 0; i < listeners_.size(); ++i) {
      if (entries[i].ready) AcceptFrom(listeners_[i]);
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      if (entries[listeners_.size() + i].ready) ReadFrom(ids[i]);
    }
  }
}

void ChannelServer::AcceptFrom(net::Socket& listener) {
  net::Socket s;
  if (listener.Accept(&s) < 0) return;
  s.SetNoDelay(true);
  s.SetSendTimeout(kSendTimeoutMs);
  int id;
  std::vector<SimAction> on_connect;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = ++accepted_;
    ++open_;
    on_connect = script_.ConnectActions();
  }
  auto payload_size = [this](uint8_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    return script_.PayloadSize(code);
  };
  auto custom_size = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return script_.CustomPayloadSize();
  };
  connections_.emplace(
      id, std::make_unique<Connection>(Connection{
              std::move(s),
              SimFrameParser(options_.prefix, options_.custom_prefix, payload_size, custom_size),
              false}));
  accepted_cv_.notify_all();
  Schedule(id, on_connect);
}

void ChannelServer::ReadFrom(int id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  uint8_t chunk[kReadChunk];
  int n = it->second->socket.Receive(chunk, sizeof chunk);
  if (n <= 0) {
    LoggedFrame closed;
    closed.direction = Direction::kIn;
    closed.kind = Kind::kClosed;
    closed.connection = id;
    log_.Add(std::move(closed));
    CloseConnection(id);
    return;
  }
  for (LoggedFrame& item : it->second->parser.Feed(chunk, static_cast<size_t>(n))) {
    item.connection = id;
    std::optional<std::vector<SimAction>> actions;
    if (item.kind == Kind::kFrame) {
      std::lock_guard<std::mutex> lock(mutex_);
      actions = script_.ActionsFor(item.code);
    }
    log_.Add(std::move(item));
    if (actions) Schedule(id, *actions);
  }
}

void ChannelServer::RunDue() {
  // Actions that are due run in the order they became due; one may close the connection the
  // next one names, which then finds nothing to do.
  while (!timers_.empty() && timers_.begin()->first <= Clock::now()) {
    Timed timed = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    int id = timed.connection == kLatest ? ResolveLatest() : timed.connection;
    Execute(id, timed.action);
  }
}

int ChannelServer::ResolveLatest() const {
  return connections_.empty() ? -1 : connections_.rbegin()->first;
}

void ChannelServer::Execute(int id, const SimAction& action) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  // Each entry is logged before its bytes leave, so a peer that has seen them finds the entry.
  LoggedFrame out;
  out.direction = Direction::kOut;
  out.connection = id;
  switch (action.kind) {
    case SimAction::Kind::kFrame: {
      Bytes frame = options_.prefix;
      frame.push_back(action.code);
      frame.insert(frame.end(), action.payload.begin(), action.payload.end());
      out.kind = Kind::kFrame;
      out.code = action.code;
      out.payload = action.payload;
      log_.Add(std::move(out));
      if (!c.write_closed) SendAll(c.socket, frame);
      return;
    }
    case SimAction::Kind::kRaw:
      out.kind = Kind::kStray;
      out.payload = action.payload;
      log_.Add(std::move(out));
      if (!c.write_closed) SendAll(c.socket, action.payload);
      return;
    case SimAction::Kind::kClose:
      out.kind = Kind::kClosed;
      log_.Add(std::move(out));
      CloseConnection(id);
      return;
    case SimAction::Kind::kHalfClose:
      out.kind = Kind::kClosed;
      out.code = 1;
      log_.Add(std::move(out));
      c.socket.Shutdown(net::ShutdownHow::kSend);
      c.write_closed = true;
      return;
  }
}

void ChannelServer::CloseConnection(int id) {
  if (connections_.erase(id) == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  --open_;
}

}  // namespace beamora::sim
