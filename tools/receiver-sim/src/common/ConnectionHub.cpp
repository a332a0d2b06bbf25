/*
 * Runs one loop thread that, on each pass, runs the posted tasks that are due, then waits on the
 * listeners, the connections the read rate allows and a wake object, accepting new sockets and
 * handing the bytes it reads to the ConnectionHandler. Other threads reach the loop only through
 * Post, which queues a task by due time under mutex_ and signals the wake object. Start binds
 * every listener before keeping any and then starts the loop; Stop signals it, joins it, and then
 * clears the loop-thread state.
 */
#include "ConnectionHub.h"

#include <sys/socket.h>

#include <algorithm>

#include "beamora/base/SystemError.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/SocketWait.h"

namespace beamora::sim {

namespace {

// How long one pass of the loop may sleep when no task is due: new work wakes it at once, so
// this only bounds how stale a missed wake-up could make it.
constexpr Millis kIdlePass{500};
// A sender that stops reading must not stall the receiver for ever.
constexpr uint32_t kSendTimeoutMs = 5000;
// Under a read rate, a connection is read once per period, the rate's share of it at most.
constexpr Millis kRatePeriod{100};
// How often a loop that skips connections for the read rate looks at them again.
constexpr Millis kRatePass{10};

}  // namespace

ConnectionHub::ConnectionHub(ConnectionHubOptions options, ConnectionHandler& handler)
    : options_(std::move(options)), handler_(handler), chunk_(options_.read_chunk) {}

ConnectionHub::~ConnectionHub() { Stop(); }

int ConnectionHub::Start() {
  if (loop_.joinable()) return 0;
  const std::optional<uint32_t> address = net::Ipv4FromText(options_.address);
  if (!address) return -base::kWsaEInval;
  // Built in locals: an error on any port returns before listeners_ is touched, and the sockets
  // bound so far close as the locals go.
  std::vector<net::Socket> listeners;
  std::vector<uint16_t> ports;
  for (uint16_t port : options_.ports) {
    int error = 0;
    net::Socket s = net::Socket::Create(net::SocketType::kTcp, &error);
    if (!s.valid()) return error;
    s.SetReuseAddress(true);
    if (options_.receive_buffer > 0) {
      const int bytes = options_.receive_buffer;
      setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    if ((error = s.Bind({*address, port})) < 0) return error;
    if ((error = s.Listen(options_.backlog)) < 0) return error;
    net::SocketAddress bound;
    if ((error = s.LocalAddress(&bound)) < 0) return error;
    ports.push_back(bound.port);
    listeners.push_back(std::move(s));
  }
  listeners_ = std::move(listeners);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ports_ = std::move(ports);
  }
  // Reset so that a hub stopped earlier can be started again.
  stop_ = false;
  loop_ = std::thread([this] { Loop(); });
  return 0;
}

void ConnectionHub::Stop() {
  if (!loop_.joinable()) return;
  stop_ = true;
  // Wakes a WaitSockets that would otherwise sleep up to kIdlePass before it saw stop_.
  wake_.Signal();
  loop_.join();
  // Safe from this thread only because the loop has already been joined.
  connections_.clear();
  listeners_.clear();
  std::multimap<Clock::time_point, Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(tasks_);
    // The connections went without Close, so open_ is zeroed here; accepted_ keeps its count.
    open_ = 0;
  }
  // Tasks hold what their channel captured; they go outside the lock.
  dropped.clear();
}

std::vector<uint16_t> ConnectionHub::Ports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ports_;
}

void ConnectionHub::Post(Millis delay, Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.emplace(Clock::now() + delay, std::move(task));
  }
  wake_.Signal();
}

int ConnectionHub::AcceptedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

int ConnectionHub::OpenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool ConnectionHub::WaitForAccepted(int count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return accepted_cv_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
}

int ConnectionHub::LatestOpen() const {
  // Ids grow in accept order, so the map's last key is the newest open connection.
  return connections_.empty() ? -1 : connections_.rbegin()->first;
}

int ConnectionHub::LastAccepted() const { return last_accepted_; }

std::vector<int> ConnectionHub::OpenIds() const {
  std::vector<int> ids;
  for (const auto& [id, socket] : connections_) ids.push_back(id);
  return ids;
}

bool ConnectionHub::Send(int id, std::span<const uint8_t> bytes) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = it->second.Send(bytes.data() + sent, bytes.size() - sent);
    // An error or the send time-out ends the write; bytes already sent stay sent.
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void ConnectionHub::ShutdownSend(int id) {
  auto it = connections_.find(id);
  if (it != connections_.end()) it->second.Shutdown(net::ShutdownHow::kSend);
}

void ConnectionHub::Close(int id) {
  next_read_.erase(id);
  // open_ drops only when a connection was actually removed, so closing an id twice counts once.
  if (connections_.erase(id) == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  --open_;
}

void ConnectionHub::RunDueTasks() {
  // One task at a time, taken under the lock and run outside it: a task may post more.
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The multimap keeps equal due times in insertion order, which gives the posted-order rule.
      if (tasks_.empty() || tasks_.begin()->first > Clock::now()) return;
      task = std::move(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
    }
    task();
  }
}

Millis ConnectionHub::UntilNextTask() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (tasks_.empty()) return kIdlePass;
  // Rounded up so that the wait does not end just before the task is due: 1.2 ms left waits 2 ms,
  // and an overdue task gives 0.
  const auto until = std::chrono::ceil<Millis>(tasks_.begin()->first - Clock::now());
  return std::clamp(until, Millis{0}, kIdlePass);
}

void ConnectionHub::SetReadRate(int bytes_per_second) {
  read_rate_ = bytes_per_second < 0 ? kUnlimited : bytes_per_second;
  wake_.Signal();
}

bool ConnectionHub::MayRead(int id, Clock::time_point now) const {
  const int rate = read_rate_.load();
  if (rate == kUnlimited) return true;
  if (rate == 0) return false;
  auto it = next_read_.find(id);
  // A connection not yet read under the rate has no entry, so it may read at once.
  return it == next_read_.end() || it->second <= now;
}

size_t ConnectionHub::ReadLimit() const {
  const int rate = read_rate_.load();
  if (rate <= 0) return chunk_.size();
  // For example, 2000 B/s gives 200 bytes per 100 ms period; 5 B/s gives 0, raised to 1; with the
  // default 4096-byte chunk, any rate above 40960 B/s is capped at 4096.
  const size_t share = size_t(rate) * size_t(kRatePeriod.count()) / 1000;
  return std::clamp<size_t>(share, 1, chunk_.size());
}

void ConnectionHub::Loop() {
  std::vector<net::SocketWaitEntry> entries;
  std::vector<int> ids;  // connection id per entry behind the listeners
  while (!stop_) {
    RunDueTasks();
    Millis wait = UntilNextTask();
    entries.clear();
    ids.clear();
    // Listeners come first, so entry i below listeners_.size() is a listener, and ids lines up
    // with the entries after them.
    for (net::Socket& l : listeners_) entries.push_back({l.fd(), net::kWaitRead, 0});
    const Clock::time_point now = Clock::now();
    for (auto& [id, socket] : connections_) {
      if (entries.size() >= net::kMaxWaitSockets) break;
      if (!MayRead(id, now)) continue;
      entries.push_back({socket.fd(), net::kWaitRead, 0});
      ids.push_back(id);
    }
    // Short passes let a connection whose next_read_ time has passed be watched again promptly.
    if (read_rate_.load() != kUnlimited) wait = std::min(wait, kRatePass);
    // A time-out, an error or a wake-up just starts the next pass, so due tasks still run.
    if (net::WaitSockets(entries, static_cast<uint32_t>(wait.count()), &wake_) <= 0) continue;
    for (size_t i = 0; i < listeners_.size(); ++i) {
      if (entries[i].ready) Accept(listeners_[i]);
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      if (entries[listeners_.size() + i].ready) Read(ids[i]);
    }
  }
}

void ConnectionHub::Accept(net::Socket& listener) {
  net::Socket s;
  if (listener.Accept(&s) < 0) return;
  s.SetNoDelay(true);
  s.SetSendTimeout(kSendTimeoutMs);
  int id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = ++accepted_;
    ++open_;
  }
  last_accepted_ = id;
  connections_.emplace(id, std::move(s));
  // A rejected connection still counts as accepted and still wakes the waiters.
  if (!handler_.OnAccepted(id)) Close(id);
  // Waiters act on the connection next, so it is announced once the handler knows it.
  std::lock_guard<std::mutex> lock(mutex_);
  accepted_cv_.notify_all();
}

void ConnectionHub::Read(int id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  const int n = it->second.Receive(chunk_.data(), ReadLimit());
  // Rate 0 never gets here, because MayRead keeps those connections out of the wait.
  if (read_rate_.load() > 0) next_read_[id] = Clock::now() + kRatePeriod;
  if (n <= 0) {
    // A read of 0 or an error means the peer closed or the connection broke; the handler hears of
    // it before the socket goes.
    handler_.OnPeerClosed(id);
    Close(id);
    return;
  }
  // A refusal by the handler closes the connection without OnPeerClosed.
  if (!handler_.OnReceived(id, std::span<const uint8_t>(chunk_.data(), static_cast<size_t>(n)))) {
    Close(id);
  }
}

}  // namespace beamora::sim
